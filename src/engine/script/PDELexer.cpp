// The script lexer: tokens with their values and spans, the classification
// of names, and the directives written after "#".
#include <algorithm>
#include <string>

#include "script/ScriptRun.h"
#include "expr/Tree.h"
#include "runtime/CodedText.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/Parser.h"
#include "runtime/SymTable.h"
#include "runtime/TextFile.h"
#include "runtime/TraceStack.h"
#include "script/PDEGrammarTables.h"
#include "script/PDEParserData.h"

namespace {

/// Grammar codes of the one-character operators; 0 for characters that have
/// none (they are read as <character>).
int single_code(int ch) {
    // The codes rise with the character codes from 9 to 32, leaving out 25 and 28, so 0 is free to
    // mean "none". The values 14, 18, 19, 22 and 24 are repeated as literals in character() and
    // must be changed in both places.
    switch (ch) {
        case '$':
            return 9;
        case '%':
            return 10;
        case '&':
            return 11;
        case '(':
            return 12;
        case ')':
            return 13;
        case '*':
            return 14;
        case '+':
            return 15;
        case ',':
            return 16;
        case '-':
            return 17;
        case '.':
            return 18;
        case '/':
            return 19;
        case ':':
            return 20;
        case ';':
            return 21;
        case '<':
            return 22;
        case '=':
            return 23;
        case '>':
            return 24;
        case '@':
            return 26;
        case '[':
            return 27;
        case ']':
            return 29;
        case '^':
            return 30;
        case '|':
            return 31;
        case '~':
            return 32;
        default:
            return 0;
    }
}

void start_decoding(TextFile& file) {
    const CodedTextKeys& keys = coded_text_keys();
    file.begin_decode(keys.power, keys.modulus, keys.block_exponent, keys.block_modulus);
}

IDRecord* find_in(symtab* scopes, const BString& name) {
    // The cast gives null both for a name not found and for an entry that is no IDRecord, so
    // callers need only one test.
    if (!scopes) return nullptr;
    return dynamic_cast<IDRecord*>(scopes->find(name, name.hash()));
}

/// The end of a text that held no character (empty, or only line ends) has
/// no token to stand at: it is placed at the text's last line, column 1.
void place_at_end(TextLoc& where) {
    const int last_line = where.file ? where.file->file_lines : 0;
    where.line = where.end_line = static_cast<uint16_t>(std::clamp(last_line, 1, 65535));
    where.column = where.end_column = 1;
}

}  // namespace

// The cases have no break: they rely on Parse_Error not returning.
void PDEParserData::check_token_error(const TextLoc& where) {
    const int code = token.error;
    if (code == 0) return;
    // Cleared before the report, so that one bad token is not reported again by a later check.
    token.error = 0;
    switch (code) {
        case BToken::error_open_string:
            Parse_Error(where, "Un-terminated String");
        case BToken::error_digits:
            Parse_Error(where, "Integer Overflow (>9 digits)");
        case BToken::error_nesting:
            Parse_Error(where, "Comments Nested Too Deeply");
        case BToken::error_too_long:
            Parse_Error(where, "Name or String Too Long");
        default:
            Parse_Error(where, "Illegal Character");
    }
}

// Fills the value slot at `position` and returns its grammar code. With `rescan` no text is read:
// a plain identifier already in the slot is looked up again, since it may have been declared after
// it was first read. Any other value keeps its code.
int PDEParserData::readsymbol(int position, bool rescan) {
    TRACE("PDEParserData::readsymbol");
    ParseValue& value = values.at(position);
    if (rescan) {
        if (value.code == ScriptToken::identifier && value.ident) {
            // A copy: the classification may replace `ident`.
            const BString name(value.ident->name);
            classify(value, name);
        }
        return static_cast<int>(value.code);
    }

    // Each pass takes one token. Comments, directives that were carried out and the end of a
    // nested file deliver nothing and lead to another pass, which clears the slot again.
    for (;;) {
        value.clear();
        int kind;
        // A token handed back keeps only its kind and place here; its word, number or character is
        // still in `token`. Nothing may call token.next() between setting `pending` and this
        // point.
        if (pending) {
            kind = pending_kind;
            value.loc = pending_loc;
            pending = false;
        } else {
            kind = token.next();
            // Names and keywords are matched in upper case, so "Mesh" and "MESH" are the same. A
            // pending identifier was already raised by directive().
            if (kind == BToken::kind_identifier) token.word.to_upper();
            value.loc = token.loc;
            // No script holds a NUL byte (it ends its line unseen): the text
            // is refused there once the reading reaches its line.
            TextFile* file = files.current_file;
            if (file && file->nul_line > 0 &&
                (kind == BToken::kind_end || value.loc.line >= file->nul_line)) {
                const int line = std::min(file->nul_line, 65535);
                const int column = std::min(file->nul_column, 65535);
                Parse_Error(TextLoc(file, line, column, line, column), "Illegal Character");
            }
        }
        check_token_error(value.loc);

        int code = -1;
        switch (kind) {
            case BToken::kind_end:
                // While an enclosing file remains, reading goes on there, after its include
                // directive. The reader has to be bound again because current_file has changed;
                // only the end of the outermost file reaches the grammar as eof.
                if (files.pop_file()) {
                    bind_reader();
                    continue;
                }
                code = ScriptToken::eof;
                if (value.loc.line == 0) place_at_end(value.loc);
                break;
            case BToken::kind_identifier:
                classify(value, token.word);
                code = static_cast<int>(value.code);
                break;
            case BToken::kind_integer: {
                // Read unsigned: 19 digits may pass the signed 64-bit range.
                const auto magnitude = static_cast<uint64_t>(token.int_value);
                // The limit is 2 to the power 31: 2147483647 is still an integer, while 2147483648
                // becomes a real. A minus sign is a token of its own, so only magnitudes arrive
                // here.
                if (magnitude < 2147483648u) {
                    code = ScriptToken::integer;
                    value.integer = static_cast<int32_t>(magnitude);
                } else {
                    code = ScriptToken::real;
                    value.real = static_cast<double>(magnitude);
                }
                break;
            }
            case BToken::kind_string:
                code = ScriptToken::string;
                value.text.assign(token.quoted);
                break;
            case BToken::kind_real:
                code = ScriptToken::real;
                value.real = token.real_value;
                break;
            case BToken::kind_comment:
                continue;
            default:
                code = character(value);
                break;
        }
        // Negative codes come from directives that directive() has already carried out; the parser
        // never sees them.
        if (code < 0) continue;
        value.code = static_cast<uint32_t>(code);
        return code;
    }
}

int PDEParserData::character(ParseValue& value) {
    // Through unsigned char, a byte such as 0xE9 becomes 233 and not a negative number where char
    // is signed. The byte is kept in value.ch because the code ScriptToken::character does not
    // tell which one it was.
    const int ch = static_cast<unsigned char>(token.char_value);
    value.ch = static_cast<uint8_t>(ch);
    // The second character of a two-character operator, or -1.
    auto pair = [&](int single, int second1, int code1, int second2, int code2) {
        // The second character must follow at once: "<=" is one token, "< =" is two. A character
        // that does not fit goes back to the reader, and one that does widens the span by a
        // column.
        const int next = token.getc();
        if (next != 0 && (next == second1 || next == second2)) {
            ++value.loc.end_column;
            return next == second1 ? code1 : code2;
        }
        token.ungetc(next);
        return single;
    };
    switch (ch) {
        case '#':
            return directive(value);
        case '*':
            return pair(14, '*', ScriptToken::timestimes, '+', ScriptToken::timesplus);
        case '/':
            // "/=" and "<>" share one code, so the grammar sees a single "not equal".
            return pair(19, '=', ScriptToken::neq, '/', ScriptToken::divdiv);
        case '<':
            return pair(22, '=', ScriptToken::leq, '>', ScriptToken::neq);
        case '>':
            return pair(24, '=', ScriptToken::geq, -1, 0);
        case '.': {
            // A period right after a period never starts a number: "1..2" is
            // 1 . . 2, so the second period is taken here, before the
            // tokenizer could read ".2" as a fraction.
            const int next = token.getc();
            if (next == '.') {
                // Only the kind needs to be noted, since token.char_value still holds a period
                // from the first one. The next readsymbol() comes back here with it and looks
                // ahead again, so longer runs of periods are split the same way.
                pending = true;
                pending_kind = BToken::kind_char;
                pending_loc.clear();
                pending_loc.file = token.loc.file;
                pending_loc.mark_start();
                pending_loc.mark_end();
            } else {
                token.ungetc(next);
            }
            return 18;
        }
        default: {
            const int code = single_code(ch);
            return code ? code : ScriptToken::character;
        }
    }
}

void PDEParserData::classify(ParseValue& value, const BString& name) {
    // The order of the lookups sets the precedence: keywords, then built-ins, then the script's
    // own scopes. A script name equal to one of the first two is therefore never found here. The
    // name must already be in upper case.
    const uint32_t hash = name.hash();
    const ParserTables& grammar = pde_grammar_tables;
    // The table counts from 1, and keyword k has the grammar symbol last_special + k, so the table
    // and the grammar's symbol names must keep the same order. The hash is only a quick filter;
    // the comparison of the names decides.
    for (int k = 1; k <= keyword_hash.length; ++k) {
        const int symbol = last_special + k;
        if (keyword_hash[k] == hash && name.compare(grammar.symbol_names[symbol]) == 0) {
            value.code = static_cast<uint32_t>(symbol);
            value.ident = nullptr;
            value.text.assign(name);
            return;
        }
    }
    if (auto* builtin = dynamic_cast<IDRecord*>(builtins.find(name, hash))) {
        value.ident = builtin;
        value.code =
            is_function_kind(builtin->kind) ? ScriptToken::func_ident : ScriptToken::identifier;
        return;
    }
    if (IDRecord* record = find_in(scopes, name)) {
        value.ident = record;
        int code = ScriptToken::identifier;
        if (is_function_kind(record->kind)) {
            code = ScriptToken::func_ident;
        } else if (record->kind == FunctionParameter) {
            code = ScriptToken::ufunc_ident;
        } else if (record->kind == Parameter) {
            // Classes 8 and 7 mark point and string parameters, which have token codes of their
            // own; a parameter of another class stays a plain identifier. get_include_name() tests
            // for the same 7.
            const int value_class = run().parameter_class(record->index);
            if (value_class == 8) code = ScriptToken::point_ident;
            if (value_class == 7) code = ScriptToken::string_ident;
        }
        value.code = static_cast<uint32_t>(code);
        return;
    }
    // Not entered anywhere: declaring it is the task of the semantic action.
    auto* fresh = new IDRecord(name, hash);
    // The record is listed here because it is in no scope. Until an action declares the name, each
    // further use of it makes another record.
    loose_names_.push_back(fresh);
    fresh->value = new Tree(TreeOp::realzero, value.loc);
    value.ident = fresh;
    value.code = ScriptToken::identifier;
}

// Handles what follows "#". The result is -1 when the directive was carried out and reading simply
// goes on, otherwise the code of the token to deliver.
int PDEParserData::directive(ParseValue& value) {
    TRACE("PDEParserData::directive");
    const int kind = token.next();
    check_token_error(token.loc);
    if (kind != BToken::kind_identifier) {
        // The token after "#" has already been read, so it is handed back and becomes the next
        // symbol after the sharp.
        pending = true;
        pending_kind = kind;
        pending_loc = token.loc;
        return ScriptToken::sharp;
    }
    token.word.to_upper();
    // Decoding starts in the middle of the current file, for the text after this word. The run is
    // marked through set_coded_text(), and UNCODED below does not take that mark back.
    if (token.word.compare("CODED") == 0) {
        start_decoding(*files.current_file);
        run().set_coded_text(true);
        return -1;
    }
    if (token.word.compare("UNCODED") == 0) {
        files.current_file->end_decode();
        run().set_decoding(false);
        return -1;
    }
    const bool include_file = token.word.compare("INCLUDE") == 0;
    const bool decode_file = token.word.compare("DECODE") == 0;
    if (include_file || decode_file) {
        // The span now covers "#" and the word, and include() uses it as the place for its errors.
        value.loc.extend_to(token.loc);
        return include(value, decode_file);
    }
    // An unknown directive: "#" is a character no production accepts, and the
    // word follows it.
    pending = true;
    pending_kind = BToken::kind_identifier;
    pending_loc = token.loc;
    return ScriptToken::character;
}

// Enters the named file, so that the next token comes from it; readsymbol() leaves it again at its
// end. Without a name the parser gets ScriptToken::empty and no file is opened.
int PDEParserData::include(ParseValue& value, bool decode) {
    TRACE("PDEParserData::include");
    const TextLoc where = value.loc;
    BString name;
    if (!get_include_name(name)) return ScriptToken::empty;

    ScriptRun& r = run();
    // Taken before the nesting, because current_file is the included file afterwards.
    FILE* listing = files.current_file ? files.current_file->listing : nullptr;
    BString in_folder(r.script_directory());
    in_folder.append(name);
    bool opened = false;
    // The script's folder is tried before the name as written: with folder "/runs/" and name
    // "a.inc", first "/runs/a.inc", then "a.inc". The two are joined without a separator, so the
    // folder has to end with one.
    for (const BString* path : {&in_folder, &name}) {
        // When the folder adds nothing to the name, both paths are equal and a second try would be
        // pointless.
        if (path == &name && name.compare(in_folder) == 0) break;
        r.save_open_page(path->c_str());
        if (files.nest_file(path->c_str(), nullptr, &where)) {
            opened = true;
            break;
        }
        files.pop_file();  // A failed open leaves its level entered.
    }
    if (!opened) {
        const std::string message = std::string("Missing Include File\n") + name.c_str();
        Parse_Error(where, message.c_str());
    }
    bind_reader();
    TextFile& file = *files.current_file;
    // A DECODE file is decoded from its beginning and is not given the listing of the including
    // file; a plain include takes that listing over.
    if (decode) {
        r.set_decoding(true);
        start_decoding(file);
    } else if (file.listing != listing) {
        // Rewound after the listing is set, so that line 1 is listed too.
        file.set_listing(listing);
        file.rewind();
    }
    return -1;
}

// Builds the name from pieces joined by "+": quoted strings, string parameters and numbers written
// with "$". At stage 3, "mesh" + $STAGE + ".inc" gives mesh3.inc. Returns false if the result is
// empty.
bool PDEParserData::get_include_name(BString& name) {
    TRACE("PDEParserData::get_include_name");
    name.assign("");
    for (;;) {
        const int kind = token.next();
        check_token_error(token.loc);
        if (kind == BToken::kind_string) {
            name.append(token.quoted);
        } else if (kind == BToken::kind_identifier) {
            token.word.to_upper();
            IDRecord* record = find_in(scopes, token.word);
            if (!record) Parse_Error(token.loc, "Unknown Identifier");
            BString text;
            // The kind is tested first, because record->index is a parameter's index only for that
            // kind.
            if (record->kind != Parameter || run().parameter_class(record->index) != 7 ||
                !run().parameter_text(record->index, text)) {
                Parse_Error(token.loc, "String Identifier Required");
            }
            name.append(text);
        } else if (kind == BToken::kind_char && token.char_value == '$') {
            const int after = token.next();
            check_token_error(token.loc);
            if (after == BToken::kind_identifier) {
                token.word.to_upper();
                BString number;
                // STAGE is tested before the scopes, so after "$" it means the current stage even
                // if the script declares that name.
                if (token.word.compare("STAGE") == 0) {
                    name.append(number.from_int(run().current_stage()));
                } else if (IDRecord* record = find_in(scopes, token.word);
                           record &&
                           (record->kind == Parameter || record->kind == StagedParameter)) {
                    ScriptRun& r = run();
                    int k = record->index;
                    if (record->kind == StagedParameter) {
                        // The values of a staged parameter lie in consecutive places from its
                        // index: with index 10, stage 1 reads 10 and stage 3 reads 12. Stage 0
                        // also reads the first.
                        if (r.current_stage() > 0) k += r.current_stage() - 1;
                        r.set_stage_dependent_text();
                    }
                    name.append(number.from_int(integer_part(r.parameter_value(k))));
                    BString text;
                    // A string parameter adds its text after the number.
                    if (r.parameter_class(k) == 7 && r.parameter_text(k, text)) name.append(text);
                }
            }
        }
        // Only blanks and tabs are skipped, so a "+" on the next line does not continue the name.
        // The character that ends the name goes back to the reader.
        int next = token.getc();
        while (next == ' ' || next == '\t') next = token.getc();
        if (next == '+') continue;
        token.ungetc(next);
        return name.length > 0;
    }
}
