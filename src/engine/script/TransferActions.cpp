// TRANSFER, TRANSFERMESH, TRANSFERMESHTIME and RESTART: a transfer file of an
// earlier run is found, read into a new transfer of the run's list, and its
// data fields bound to script names; a mesh transfer replaces mesh generation.

#include <cstdio>
#include <string>

#include "control/DataTables.h"
#include "host/GlobalData.h"
#include "host/ParsePreferences.h"
#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "control/TableFile.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Tree.h"
#include "mesh/CoreMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/StopRequest.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "script/ParseValue.h"
#include "expr/ScriptSymbols.h"

namespace {

/// Transfer files are read in large blocks and held up to this many lines at once.
constexpr int transfer_buffer_bytes = 131072;
constexpr int transfer_window_lines = 10000;

/// Token codes of the file name of a TRANSFER form.
constexpr uint32_t string_literal = 5;
constexpr uint32_t plain_identifier = 2;

/// The file name of TRANSFER ( s: a string literal's text, or the string a
/// plain name's parameter holds (the stage's own value of a staged name).
std::string transfer_name_of(PDEParserData& data, ParseValue* v, const char* form) {
    ParseValue& s = v[3];
    ScriptRun& run = data.run();
    if (s.code == string_literal) return s.text.c_str() ? s.text.c_str() : "";
    if (s.code == plain_identifier) {
        const IDRecord* name = s.ident;
        if (!name || (name->kind != Parameter && name->kind != StagedParameter))
            Parse_Error(s.loc, "File Name Expected");
        int k = name->index;
        if (name->kind == StagedParameter) {
            run.problem_data().staged_transfer = 1;
            const int stage = run.current_stage();
            if (stage > 0) k += stage - 1;
        }
        BString text;
        if (!run.parameter_text(k, text)) Parse_Error(s.loc, "File Name Expected");
        return text.c_str() ? text.c_str() : "";
    }
    const std::string message =
        std::string(form) + " sees ILLEGAL " + std::to_string(s.code) + "\n";
    Parse_Error(v[1].loc, message.c_str());
}

/// Resolves the name and reads the file as the statement at $1; the new
/// transfer, or an error.
Transfer* read_named(PDEParserData& data, ParseValue& statement, const TextLoc& name_at,
                     const std::string& name, Transfer** slot, bool time_flag) {
    ScriptRun& run = data.run();
    BString path;
    if (!run.resolve_file_name(name.c_str(), path))
        PDEParserActions::missing_transfer_file(name_at, path.c_str() ? path.c_str() : "");
    if (!data.transferer(statement, path.c_str() ? path.c_str() : "", slot, time_flag, false))
        Parse_Error(statement.loc, "Error Opening Transfer File");
    return run.transfer_list().get(statement.integer);
}

/// TRANSFER, TRANSFERMESH and TRANSFERMESHTIME ( s.
void transfer_statement(PDEParserData& data, ParseValue* v, const char* form, bool mesh,
                        bool time_flag) {
    const std::string name = transfer_name_of(data, v, form);
    PDEData& problem = data.run().problem_data();
    read_named(data, v[1], v[3].loc, name, mesh ? &problem.mesh_transfer : nullptr, time_flag);
    if (mesh) problem.autoload_mesh = 0;
}

/// RESTART with the file's name: the run's mesh transfer, with its time.
void restart_from(PDEParserData& data, ParseValue* v, const TextLoc& name_at,
                  const std::string& name) {
    PDEData& problem = data.run().problem_data();
    Transfer* t = read_named(data, v[1], name_at, name, &problem.mesh_transfer, true);
    if (t) t->restart_flag = 1;
    problem.autoload_mesh = 0;
}

}  // namespace

bool PDEParserData::transferer(ParseValue& v, const char* path, Transfer** slot, bool time_flag,
                               bool quiet) {
    TRACE("PDEParserData::transferer");
    ScriptRun& r = run();
    PDEData& problem = r.problem_data();
    TransferList& list = r.transfer_list();
    problem.transfers = &list;
    Transfer* t = list.add();
    r.start_progress("Transfer", 10);
    t->names_bound = 0;
    t->statement_loc = v.loc;
    t->transfer_number = static_cast<uint16_t>(list.count());
    t->path.assign(path);
    if (slot) {
        if (*slot) Parse_Error(v.loc, "Conflicting Mesh Transfers");
        t->mesh_flag = 1;
        *slot = t;
        t->time_flag = time_flag ? 1 : 0;
    }
    r.save_open_page(path);
    if (!t->open_reader(transfer_buffer_bytes, transfer_window_lines)) {
        t->close_reader();
        if (slot) *slot = nullptr;
        return false;
    }
    try {
        if (!t->read_header()) t->error("Version Error");
        t->load_transfer();
        if (t->core_mesh) t->core_mesh->finder.build_finder(*t->core_mesh, "Transferer");
        if (t->mesh) t->context.bind_mesh(t->mesh->element_mesh());
        t->close_reader();
    } catch (const RTException& e) {
        // The error names its place in the file (raised by the reader's error
        // routine, already reported there); the file outlives it.
        if (!quiet || is_stop_request(e)) {
            t->close_reader(true);
            throw;
        }
        t->close_reader();
        const bool own = t->error_text.c_str() && t->error_text.c_str()[0];
        const char* message = own ? t->error_text.c_str() : e.message.get() ? e.message.get() : "";
        std::fprintf(current_context()->out, "Abort Transfer: %s\n", message);
        if (slot) *slot = nullptr;
        return false;
    }
    v.integer = t->transfer_number;
    return true;
}

void PDEParserActions::missing_transfer_file(const TextLoc& where, const char* path) {
    const std::string message = std::string("Missing Transfer File: ") + path + "\n";
    Parse_Error(where, message.c_str());
}

void PDEParserActions::transfer_file(PDEParserData& data, ParseValue* v) {
    transfer_statement(data, v, "Transfer1", false, false);
}

void PDEParserActions::transfer_mesh_file(PDEParserData& data, ParseValue* v) {
    transfer_statement(data, v, "TransferMesh1", true, false);
}

void PDEParserActions::transfer_mesh_time_file(PDEParserData& data, ParseValue* v) {
    // The notice stops the first run that uses the form on this machine; the
    // preference, written at once, lets later runs read the file.
    ParsePreferences* preferences = data.run().preferences();
    if (preferences && !preferences->transfer_mesh_time_noticed) {
        preferences->transfer_mesh_time_noticed = true;
        preferences->write_config();
        Parse_Error(v[1].loc,
                    "\"TRANSFERMESHTIME\" is deprecated. \n"
                    "Consider using the RESTART facility instead.\n"
                    "TRANSFERMESHTIME will continue to be accepted for compatibility.\n"
                    "(this warning will not be repeated)");
    }
    transfer_statement(data, v, "TransferMeshT", true, true);
}

void PDEParserActions::transfer_name(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::transfer_name");
    Transfer* t = data.run().transfer_list().get(v[1].integer);
    if (!t) uncle("TRANSFER NAME WITHOUT ITS FILE");
    const int n = ++t->names_bound;
    if (n > t->field_count) Parse_Error(v[3].loc, "No Data For This Name");
    Tree* leaf = new Tree(TreeOp::xferval, v[3].loc);
    leaf->index = t->transfer_number;
    leaf->set_idat(n);
    // $1 of the definition is slot 1 of a record pair (slot 0 is never read).
    ParseValue pair[2];
    ParseValue& name = pair[1];
    name.move_from(v[3]);
    try {
        define_value(data, pair, leaf);
    } catch (...) {
        Free_Tree(&name.tree);
        throw;
    }
    Free_Tree(&name.tree);
}

void PDEParserActions::transfer_end(PDEParserData&, ParseValue*) {}

void PDEParserActions::restart_default(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::restart_default");
    const GlobalData& g = global_data();
    const std::string base = data.run().script_base_name();
    std::string name = base;
    const ParsePreferences* preferences = data.run().preferences();
    if (preferences && preferences->consolidate_output) {
        name += g.output_folder_suffix.c_str() ? g.output_folder_suffix.c_str() : "";
        name += base;
    }
    name += g.restart_suffix.c_str() ? g.restart_suffix.c_str() : "";
    restart_from(data, v, v[1].loc, name);
}

void PDEParserActions::restart_file(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::restart_file");
    restart_from(data, v, v[3].loc, v[3].text.c_str() ? v[3].text.c_str() : "");
}
