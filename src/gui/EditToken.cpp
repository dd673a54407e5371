/*
 * Colours script text by running a tokenizer directly over the bytes of a styled text control.
 * style_script resets the tokenizer to the whole text and draws tokens from it one by one; the
 * tokenizer reads through getc and ungetc and notes each token's limits in token_start and
 * token_end. Those limits become styled spans, with identifiers looked up among the grammar's
 * symbol names.
 */
#include "EditToken.h"

#include <strings.h>

#include <cctype>

#include "script/PDEGrammarTables.h"

EditToken::EditToken() {
    set_defaults();
}

void EditToken::set_script_syntax() {
    add_quote('\'');
    add_quote('"');
    add_block_comment("{}");
    add_block_comment("/**/");
    add_line_comment("!");
}

void EditToken::reset(wxStyledTextCtrl* c, int start, int length) {
    control = c;
    position = start;
    end = length;
    token_first = token_last = start;
    last_char = first_char = end_char = 0;
    pushed_back = false;
}

int EditToken::getc() {
    // For a text of 5 bytes, positions 0 to 4 give the bytes, 5 gives 0 and moves to 6, and from
    // there every read gives a blank.
    if (position > end) {
        last_char = ' ';
        return last_char;
    }
    // The mask keeps bytes above 127 from arriving as negative numbers.
    last_char = position == end || !control ? 0 : (control->GetCharAt(position) & 0xff);
    ++position;
    return last_char;
}

void EditToken::ungetc(int) {
    --position;
}

void EditToken::token_start() {
    // getc has already stepped past the byte, hence the minus one.
    token_first = position - 1;
    first_char = last_char;
}

void EditToken::token_end() {
    token_last = position - 1;
    end_char = last_char;
}

namespace {

struct KeywordTable {
    const char (*first)[parser_name_size] = nullptr;
    int count = 0;
};

const KeywordTable& keywords() {
    static const KeywordTable table = [] {
        KeywordTable t;
        const ParserTables& grammar = pde_grammar_tables;
        const int records = grammar.last_symbol + 1;
        for (int k = 0; k < records; ++k) {
            if (std::isalpha(static_cast<unsigned char>(grammar.symbol_names[k][0]))) {
                // Points into the grammar's own table; no names are copied.
                t.first = grammar.symbol_names + k;
                t.count = records - k;
                break;
            }
        }
        return t;
    }();
    return table;
}

}  // namespace

bool is_keyword(const char* word) {
    const KeywordTable& table = keywords();
    for (int k = 0; k < table.count; ++k) {
        if (strcasecmp(word, table.first[k]) == 0) return true;
    }
    return false;
}

int keyword_count() {
    return keywords().count;
}

void style_script(wxStyledTextCtrl& control, EditToken& t) {
    const int length = control.GetTextLength();
    control.StartStyling(0);
    t.reset(&control, 0, length);
    t.depth = 0;
    int previous = 0;
    do {
        int kind = t.next();
        // Whatever the tokenizer skipped between two tokens is styled as text, so the styled spans
        // join without gaps.
        if (t.token_first > previous) control.SetStyling(t.token_first - previous, style_text);
        // A string left open at the end reads the end itself: style only text.
        int size = t.token_last - t.token_first + 1;
        // In a text of 10 bytes, a string opened at 6 and never closed can end at 10, giving size
        // 5; it is cut to 4.
        if (size > length - t.token_first) size = length - t.token_first;
        if (size < 1) kind = BToken::kind_end;
        switch (kind) {
            case BToken::kind_end:
                break;
            case BToken::kind_identifier:
                control.SetStyling(size, is_keyword(t.word.c_str()) ? style_keyword : style_text);
                break;
            case BToken::kind_string:
                control.SetStyling(size, style_string);
                break;
            case BToken::kind_comment:
                control.SetStyling(size, style_comment);
                break;
            default:
                control.SetStyling(size, style_text);
                break;
        }
        previous = control.GetEndStyled();
    } while (t.position < length);
}
