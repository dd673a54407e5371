/// The BOUNDARIES forms that take the domain from a file: IMPORT OBJ reads a
/// Wavefront surface mesh into the run's OBJ record; IMPORT FILE is not
/// there.

#include <string>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "domain/ReadOBJ.h"
#include "runtime/TraceStack.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "script/ParseValue.h"

void PDEParserActions::import_obj(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParser::import_obj");
    ScriptRun& run = data.run();
    PDEData& problem = run.problem_data();
    const ParseValue& file = v[4];
    const BString name(file.text.c_str());
    delete problem.obj_reader;  // an earlier IMPORT OBJ of the run is replaced
    problem.obj_reader = nullptr;
    problem.AUTOMESH = 0;

    // Each attempt starts from an empty record, so a failed first read
    // leaves nothing behind in the second.
    auto attempt = [&](const BString& path) {
        auto* record = new ReadOBJ(run.problem_handle());
        bool ok = false;
        try {
            ok = record->read_obj(path, file.loc);
        } catch (...) {
            delete record;
            throw;
        }
        if (ok) {
            problem.obj_reader = record;
            return true;
        }
        delete record;
        return false;
    };
    if (attempt(name) ||
        attempt(BString((std::string(run.script_directory()) + name.c_str()).c_str()))) {
        // The record itself is the run's OBJ-import flag.
        data.boundaries_given = true;
        problem.REJECT_FACELINK = 0;
        return;
    }
    data.boundaries_given = false;
    const std::string message = std::string("Error reading OBJ file : ") + name.c_str();
    Dialog::askok_warning(nullptr, "Read Error", message.c_str());
}

void PDEParserActions::import_file(PDEParserData&, ParseValue*) {
    TRACE("PDEParser::import_file");
    if (!global_data().silent) Dialog::askok(nullptr, "PDEParser", "ImportFile not implemented");
}
