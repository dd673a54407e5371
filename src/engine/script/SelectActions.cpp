// BATCH lists and the SELECT and INITIAL SELECT sections with their DEBUG,
// PRINT and RECONNECT lists.

#include <cstdio>
#include <string>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "host/JobSettings.h"
#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "domain/DomainSpec.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TextFormat.h"
#include "runtime/TraceStack.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "script/Switches.h"

namespace {

/// The job's BATCH members: the job thread's, or the problem's stand-in
/// when no job thread runs it.
BStringVector& batch_entries(PDEData& problem) {
    BStringVector* entries = problem.run_host().batch_entries();
    return entries ? *entries : problem.job_standin.batch_list;
}

bool readable(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    std::fclose(f);
    return true;
}

/// The record's name: an identifier's, or a keyword's spelling.
const BString& name_of(const ParseValue& value) {
    return value.ident ? value.ident->name : value.text;
}

/// ON (1) or OFF (0) of an <onoff> record.
int onoff_value(const ParseValue& value) {
    // Only ON, in capitals or not, gives 1; any other text counts as OFF.
    return value.text.compare_nocase("ON") == 0 ? 1 : 0;
}

/// The item is a definition of the name with the tree (taken) as its value,
/// as in DEFINITIONS.
void define_selector(PDEParserData& data, ParseValue& name, Tree* tree) {
    // The records are laid out as define_parameter expects them from the grammar: the name at 1
    // and its value at 3. Entries 0 and 2 stay empty.
    ParseValue item[4];
    item[1].move_from(name);
    item[3].tree = tree;
    item[3].loc = tree ? tree->where : name.loc;
    PDEParserActions::define_parameter(data, item);
    // A tree still held by either record after the definition is released here, since the caller
    // has already given up its own pointer.
    Free_Tree(&item[1].tree);
    Free_Tree(&item[3].tree);
}

// For these three names select_value passes the expression tree on as a definition, where any
// other item is reduced to a number at once.
bool error_limit(const ParseValue& name) {
    return name.ident &&
           (name.ident->name.compare("ERRLIM") == 0 || name.ident->name.compare("XERRLIM") == 0 ||
            name.ident->name.compare("TERRLIM") == 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// BATCH lists.

void PDEParserActions::batch_start(PDEParserData& data, ParseValue*) {
    TRACE("PDEParserActions::batch_start");
    ScriptRun& run = data.run();
    PDEData& problem = run.problem_data();
    BStringVector& list = batch_entries(problem);
    list.release_all();
    list.create(0, 8);
    problem.job_standin.delay = 1;
    problem.job_standin.end_batch.store(false);
    problem.run_host().reset_batch();
    SidePanel::report(0, "Check File:", "");
    // The line number is kept for the whole list: batch_file rewrites this line for each name it
    // checks, and batch_end passes the number before it to report_clear.
    data.batch_line = SidePanel::report(0, "", "");
    // The folder ends in its separator, or is empty, so batch_file can put a file name straight
    // after it.
    data.batch_folder.assign(run.script_directory());
}

void PDEParserActions::batch_name(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::batch_name");
    if (v[1].code != ScriptToken::string) {
        Parse_Error(v[1].loc, "Batch file name must be a string");
    }
    std::string entry = v[1].text.c_str();
    for (char& c : entry) {
        // One kind of separator is stored whichever the script uses: runs\a becomes runs/a.
        if (c == '\\') c = '/';
    }
    batch_entries(data.run().problem_data()).append(entry.c_str());
}

void PDEParserActions::batch_file(PDEParserData& data, ParseValue*) {
    TRACE("PDEParserActions::batch_file");
    ScriptRun& run = data.run();
    BStringVector& list = batch_entries(run.problem_data());
    // Entries are numbered from 1, so list[list.count] is the name appended last. An empty list
    // has nothing to check.
    if (list.count < 1) return;
    BString folder, name, extension;
    split_path(list[list.count], folder, name, extension);
    // The extension written in the script is dropped and the program's own script extension is put
    // in its place, so a.txt and a lead to the same candidate.
    std::string candidate = folder.c_str();
    candidate += name.c_str();
    candidate += global_data().script_extension.c_str();
    SidePanel::report(data.batch_line, candidate.c_str(), "");
    // The script's folder is tried first, so a file there wins over one of the same name in the
    // current directory. A full path fails this test and is found by the second one, which takes
    // the candidate as it stands.
    const std::string beside = std::string(data.batch_folder.c_str()) + candidate;
    if (readable(beside.c_str())) {
        list[list.count].assign(beside.c_str());
        return;
    }
    if (readable(candidate.c_str())) {
        list[list.count].assign(candidate.c_str());
        return;
    }
    // Dropped before asking: "Edit" ends the parse with the list clean.
    list.remove_at(list.count);
    const std::string message = format_string("Missing File:\n%s", candidate.c_str());
    // The name is already off the list, so if this call returns, the batch goes on without it.
    Dialog::pause_quit(nullptr, run.script_base_name(), message.c_str());
}

void PDEParserActions::batch_file_entry(PDEParserData& data, ParseValue* v) {
    batch_file(data, v);
}

void PDEParserActions::batch_delay(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::batch_delay");
    int n = PDEParserData::integer_part(data.constize(v[3], false));
    // The batch delay is at least 1: a value of 0 or a negative one is raised to it.
    if (n <= 0) n = 1;
    PDEData& problem = data.run().problem_data();
    problem.job_standin.delay = n;
    problem.run_host().set_batch_delay(n);
    problem.stage_delay = n;
}

void PDEParserActions::batch_end(PDEParserData& data, ParseValue*) {
    TRACE("PDEParserActions::batch_end");
    PDEData& problem = data.run().problem_data();
    problem.job_standin.is_batch_list = true;
    problem.run_host().mark_batch_list();
    SidePanel::report_clear(data.batch_line - 1);
}

// ---------------------------------------------------------------------------
// SELECT items.

void PDEParserActions::select_header(PDEParserData& data, ParseValue*, bool initial) {
    // The section is remembered because later items depend on it: flags are skipped in INITIAL
    // SELECT, and Switches picks the load list by it.
    data.section = initial ? ScriptSection::initial_select : ScriptSection::select;
}

void PDEParserActions::select_flag(PDEParserData& data, ParseValue* v) {
    // Flag items of INITIAL SELECT have no effect.
    if (data.section == ScriptSection::initial_select) return;
    // A bare name means ON, hence the fixed 1.
    Switches::selectflag(data, v[2], 1);
}

void PDEParserActions::select_onoff(PDEParserData& data, ParseValue* v) {
    if (data.section == ScriptSection::initial_select) return;
    Switches::selectflag(data, v[2], onoff_value(v[3]));
}

void PDEParserActions::select_value(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::select_value");
    if (error_limit(v[2])) {
        Tree* tree = v[4].tree;
        // The record gives the tree up before define_selector takes it. If both kept the pointer,
        // the tree could be freed twice.
        v[4].tree = nullptr;
        define_selector(data, v[2], tree);
        return;
    }
    // INITIAL SELECT is not skipped here as it is for flags: Switches::selectvalue accepts its
    // recorded numbers in either section and refuses the others itself.
    const double x = data.constize(v[4], false);
    Switches::selectvalue(data, v[2], x);
}

void PDEParserActions::select_string(PDEParserData& data, ParseValue* v) {
    if (v[2].ident && v[2].ident->name.compare("FONT") == 0) {
        data.run().problem_data().namedfont(v[3].text.c_str());
        return;
    }
    Exec_Error("BAD SELECT ITEM");
}

void PDEParserActions::select_deltat(PDEParserData& data, ParseValue* v) {
    data.run().problem_data().DELTAT = data.constize(v[4], false);
}

void PDEParserActions::select_literal(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::select_literal");
    if (v[2].ident && v[2].ident->name.compare("ERRLIM") == 0) {
        // A literal arrives as a plain number, so it is wrapped in a leaf tree to be stored as a
        // definition, the form select_value uses for ERRLIM.
        define_selector(data, v[2], new Tree(v[3].loc, v[3].real));
        return;
    }
    Switches::selectvalue(data, v[2], v[3].real);
}

void PDEParserActions::select_alias(PDEParserData& data, ParseValue* v) {
    // The order matches the index of alias_labels: X is label 0 and T is label 3. A name that is
    // not listed changes no label.
    static const char* const axes[] = {"X", "Y", "Z", "T"};
    const BString& axis = name_of(v[4]);
    for (int k = 0; k < 4; ++k) {
        if (axis.compare(axes[k]) == 0) {
            data.run().problem_data().alias_labels[k].assign(v[6].text);
            return;
        }
    }
}

void PDEParserActions::select_align_mesh(PDEParserData& data, ParseValue*) {
    data.run().domain_spec().align_mesh = 1;
}

// ---------------------------------------------------------------------------
// DEBUG, PRINT and RECONNECT lists.

void PDEParserActions::debug_name(PDEParserData& data, ParseValue* v) {
    // The name is kept in the parser data because the action that uses it, debug_item, debug_stage
    // or print_item, runs later.
    data.debug_name.assign(name_of(v[1]));
}

void PDEParserActions::debug_item(PDEParserData& data, ParseValue* v, bool levelled) {
    // v[4] is read only in the form with a level; without one the level is 1.
    Switches::debugflag(data, data.debug_name, levelled ? v[4].integer : 1);
}

void PDEParserActions::debug_stage(PDEParserData& data, ParseValue* v) {
    // A staged entry sets no switch.
    data.run().problem_data().add_debug(data.debug_name, v[2].integer, v[4].integer);
}

void PDEParserActions::print_item(PDEParserData& data, ParseValue*) {
    PDEData& problem = data.run().problem_data();
    const BString& name = data.debug_name;
    if (name.compare("MATRIX") == 0 || name.compare("MATRIX15") == 0) {
        problem.print_matrix = 1;
        // MATRIX and MATRIX15 turn on the same printout and differ in precision only, 10 against
        // 16. When both are listed, the later one decides.
        problem.print_precision = name.compare("MATRIX") == 0 ? 10 : 16;
    } else if (name.compare("GRID") == 0 || name.compare("MESH") == 0) {
        problem.print_grid = 1;
    } else if (name.compare("DOMAIN") == 0) {
        problem.print_domain = 1;
    }
}

void PDEParserActions::reconnect_start(PDEParserData& data, ParseValue*) {
    PDEData& problem = data.run().problem_data();
    problem.reconnect_list = 1;
    problem.REGRID = 0;
    // Regions declared from now on take the run's switches as their own.
    problem.region_mesh_control = true;
    // Outside any region the run's five switches are cleared before the words of the list are
    // read. Inside a region the run's switches keep their values.
    if (data.current_region == 0) {
        problem.INSERT = problem.PURGE = problem.SPLIT = problem.SWAP = problem.RECENTER = 0;
    }
}

void PDEParserActions::reconnect_word(PDEParserData& data, ParseValue* v) {
    const ParseValue& word = v[2];
    if (word.ident) {
        data.mesh_control(word.ident->name);
    } else {
        // ON and OFF come as keywords without an identifier. They are handed on in capitals, since
        // mesh_control takes a name.
        data.mesh_control(BString(onoff_value(word) ? "ON" : "OFF"));
    }
}
