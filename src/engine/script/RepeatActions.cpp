// The REPEAT ... ENDREPEAT actions: a loop is run by the parser itself, which
// reads the body once per value, moving the reader back to the end of the
// loop's header each time ENDREPEAT is reduced.
#include "script/ScriptRun.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/SymTable.h"
#include "runtime/TextFile.h"
#include "runtime/TraceStack.h"
#include "script/PDEParser.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "script/ParseValue.h"
#include "script/RepeatStack.h"
#include "expr/ScriptSymbols.h"

namespace {

/// Opens a loop: the name at $2 and the records of its start, step (none:
/// 1) and limit; the body resumes after `last`.
void open_loop(PDEParserData& data, ParseValue* v, ParseValue& start, ParseValue* step,
               ParseValue& limit, const ParseValue& last) {
    TRACE("PDEParserActions::repeat");
    IDRecord* name = v[2].ident;
    if (!name || name->kind != Nullid) Parse_Error(v[2].loc, "Name has already been defined");
    if (!data.scopes) uncle("REPEAT WITHOUT A SCOPE STACK");
    SymTable* scope = data.scopes->nest();
    name = data.enter_name(*scope, name);
    v[2].ident = name;
    const TextLoc resume = last.loc;
    const double first = data.constize(start, false);
    double increment = 1.0;
    if (step) {
        const TextLoc where = step->loc;
        increment = data.constize(*step, false);
        if (increment == 0.0) Parse_Error(where, "Loop Increment is ZERO");
    }
    const double end = data.constize(limit, false);
    const int depth = data.run().repeat_stack().push(name->name, resume, first, increment, end);
    name->kind = RepeatVariable;
    name->index = static_cast<uint16_t>(depth);
}

}  // namespace

void PDEParserActions::repeat_to(PDEParserData& data, ParseValue* v) {
    open_loop(data, v, v[4], nullptr, v[6], v[6]);
}

void PDEParserActions::repeat_by_to(PDEParserData& data, ParseValue* v) {
    open_loop(data, v, v[4], &v[6], v[8], v[8]);
}

void PDEParserActions::repeat_to_by(PDEParserData& data, ParseValue* v) {
    open_loop(data, v, v[4], &v[8], v[6], v[8]);
}

void PDEParserActions::end_repeat(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::end_repeat");
    RepeatStack& loops = data.run().repeat_stack();
    if (loops.depth < 1) Parse_Error(v[1].loc, "ENDREPEAT has no matching REPEAT");
    // A step lost in rounding against the value would never reach the
    // limit: the loop would read its body for ever.
    const RepeatRecord& loop = loops.at(loops.depth);
    if (loop.value + loop.step == loop.value) Parse_Error(v[1].loc, "Loop Increment is ZERO");
    if (!loops.advance()) {
        loops.pop();
        if (data.scopes && data.scopes->top >= 1) {
            data.forget_names(*data.scopes->scopes[data.scopes->top]);
            data.scopes->unnest();
        }
        return;
    }
    const TextLoc& resume = loops.at(loops.depth).resume;
    TextFile* file = resume.file;
    // The header was read from another file (an include file that has
    // ended): this file holds no REPEAT for the ENDREPEAT.
    if (!file || file != data.files.current_file) {
        Parse_Error(v[1].loc, "ENDREPEAT has no matching REPEAT");
    }
    // ENDREPEAT is reduced as it is read, so no token lies read ahead; the
    // characters the tokenizer gave back belong to the text left behind.
    if (data.parser && data.parser->held != 0) uncle("REPEAT RESUMES WITH A TOKEN READ AHEAD");
    file->seek(resume.end_line, resume.end_column + 1);
    file->pushback.assign("");
    file->decoded_pushback.assign("");
    data.token.pushed_back = false;
    data.pending = false;
}
