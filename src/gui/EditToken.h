#pragma once
/// The script editor's colouring: the script tokenizer reading the editor's
/// own text, the grammar's keyword names, and the styling pass that turns
/// the tokens into the control's styles.

#include <wx/stc/stc.h>

#include "runtime/BToken.h"

/// Styles the styling pass gives.
enum EditStyle : int {
    style_text = 0,     ///< Text, identifiers, numbers, operators, white space.
    style_string = 1,   ///< A string with its quotes.
    style_keyword = 3,  ///< A keyword of the script grammar.
    style_comment = 4,  ///< A block or line comment (a line comment with its newline).
};

/// `BToken` over a styled text control: reads the control's bytes from a
/// position range and marks where each token starts and ends.
class EditToken : public BToken {
public:
    /// Default character classes: letters, digits and "_" in identifiers,
    /// white space.
    EditToken();
    /// Quotes "'" and the double quote, block comments "{}" and "/**/",
    /// line comment "!".
    void set_script_syntax();
    /// Reads `control` from `start`; `end` is the text length.
    void reset(wxStyledTextCtrl* control, int start, int end);

    /// The byte at the position (0 at the end position itself), then one
    /// on; past the end a blank without moving.
    int getc() override;
    /// One position back (the byte stays in the control).
    void ungetc(int ch) override;
    void token_start() override;
    void token_end() override;

    wxStyledTextCtrl* control = nullptr;  ///< Not owned.
    int position = 0;     ///< Of the next byte.
    int end = 0;          ///< The text length.
    int token_first = 0;  ///< Position of the token's first byte.
    int token_last = 0;   ///< Position of the token's last byte.
    int last_char = 0;    ///< The byte read last.
    int first_char = 0;   ///< The token's first byte.
    int end_char = 0;     ///< The byte read when the token ended.
};

/// Whether the word is one of the script grammar's keywords, in any case.
/// The keywords are the grammar's symbol names from the first that begins
/// with a letter to the end of its table; names in angle brackets never match.
bool is_keyword(const char* word);
/// The number of names `is_keyword` compares with.
int keyword_count();

/// Styles the whole text of the control again from position 0 (every style
/// request does: a comment opened early may reach any later line).
void style_script(wxStyledTextCtrl& control, EditToken& tokenizer);
