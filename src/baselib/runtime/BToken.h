#pragma once
/// Character-class tokenizer: one table of 256 classes decides what every
/// character means, so the same scanner serves the script language, table
/// files, the preferences file and the editor's colouring.

#include <cstdint>

#include "runtime/BString.h"

/// Abstract scanner of identifiers, integers, reals, single characters,
/// quoted strings and (nested) comments. Characters arrive only through the
/// virtual `getc`/`ungetc`; the two hooks tell the subclass where each token
/// starts and ends. Scanning never throws: malformed input and configuration
/// conflicts are reported through `error`. Used by one thread at a time.
class BToken {
  public:
    // Token kinds returned by `next`.
    static constexpr int32_t kind_none = 0;
    static constexpr int32_t kind_end = 1;
    static constexpr int32_t kind_identifier = 2;
    static constexpr int32_t kind_integer = 3;
    static constexpr int32_t kind_char = 4;
    static constexpr int32_t kind_string = 5;
    static constexpr int32_t kind_real = 6;
    static constexpr int32_t kind_comment = 7;

    // Codes left in `error`.
    static constexpr int32_t error_open_string = 1;
    static constexpr int32_t error_digits = 3;
    static constexpr int32_t error_config = 4;
    /// A block-comment close outside any comment, or an exponent without digits.
    static constexpr int32_t error_syntax = 5;
    /// A block comment opened inside `max_nesting` open ones; the opener is
    /// taken as comment text, so the saved nesting word stays exact.
    static constexpr int32_t error_nesting = 6;
    /// An identifier or string longer than a `BString` holds; the rest is dropped.
    static constexpr int32_t error_too_long = 7;

    // Character classes.
    static constexpr uint32_t class_end = 0;
    static constexpr uint32_t class_single = 1;
    static constexpr uint32_t class_white = 2;
    static constexpr uint32_t class_ident = 3;
    static constexpr uint32_t class_ident_cont = 4;
    static constexpr uint32_t class_digit = 5;
    static constexpr uint32_t class_digit_cont = 6;
    static constexpr uint32_t class_quote1 = 7;
    static constexpr uint32_t class_quote2 = 8;
    static constexpr uint32_t class_period = 9;
    static constexpr uint32_t class_open2 = 10;
    static constexpr uint32_t class_close2 = 11;
    static constexpr uint32_t class_open4_first = 12;
    static constexpr uint32_t class_open4_second = 13;
    static constexpr uint32_t class_close4_first = 14;
    static constexpr uint32_t class_close4_second = 15;
    /// First of the opening pair and second of the closing pair ('/' of "/**/").
    static constexpr uint32_t class_open_first_close_second = 16;
    /// Second of the opening pair and first of the closing pair ('*' of "/**/").
    static constexpr uint32_t class_open_second_close_first = 17;
    static constexpr uint32_t class_line1 = 18;
    static constexpr uint32_t class_line2_first = 19;
    static constexpr uint32_t class_line2_second = 20;
    static constexpr uint32_t class_line_doubled = 21;
    static constexpr uint32_t class_escape = 22;

    /// Open block comments whose shapes `nest` (and the saved word) can hold.
    static constexpr int32_t max_nesting = 7;

    BString word;           ///< Text of the last identifier.
    BString quoted;         ///< Text of the last string, without its quotes.
    char char_value = 0;    ///< First character of the last token; blank or 'x' for integers.
    int64_t int_value = 0;  ///< Last integer (wraps); integer part of a real.
    double real_value = 0.0;
    int32_t error = 0;  ///< Last error code; never cleared by scanning.
    int32_t kind = kind_none;
    int32_t depth = 0;   ///< Open block comments.
    int32_t radix = 10;  ///< Radix of integers (read as 16-bit).
    /// Entry k (1..7): shape of the k-th open comment, 1 two-character, 2 four-character.
    int32_t nest[8] = {};
    char quote1 = 0;
    char quote2 = 0;
    char escape = 0;
    bool block_pair_set = false;   ///< Two-character block comment configured.
    bool block_quad_set = false;   ///< Four-character block comment configured.
    bool line_single_set = false;  ///< One-character line comment configured.
    bool line_pair_set = false;    ///< Two-character line comment configured.
    bool pushed_back = false;      ///< The next `next` returns the current token again.
    uint32_t classes[256];

    /// Code 0 ends input, '0'..'9' are digits, every other code a single character.
    BToken();
    BToken(const BToken&) = delete;
    BToken& operator=(const BToken&) = delete;
    virtual ~BToken();

    /// Next character as 0..255; 0 at the end of input.
    virtual int getc() = 0;
    /// Gives a character back; the scanner gives back up to two in a row.
    virtual void ungetc(int ch) = 0;
    /// After white space, once the token's first character (or the end) is read.
    virtual void token_start() {}
    /// After every token, once its lookahead has been given back.
    virtual void token_end() {}

    // Configuration, made once before scanning.
    /// Letters start identifiers, digits and '_' continue them.
    void set_identifier_chars();
    /// Every `isspace` character that is still a single character becomes white.
    void set_white_space();
    void set_defaults();
    void identifier_range(int first, int last);
    void identifier_chars(const char* text);
    void continue_char(int ch);
    void continue_range(int first, int last);
    void continue_chars(const char* text);
    void white_char(int ch);
    void white_range(int first, int last);
    void white_chars(const char* text);
    /// First call sets `quote1`, the second `quote2`; a third is a conflict.
    void add_quote(int ch);
    /// "oc" (open, close) or "ooCC" (opening pair, closing pair); each shape once.
    void add_block_comment(const char* text);
    /// One character, or two (possibly the same character twice); each shape once.
    void add_line_comment(const char* text);
    /// '.' followed by a digit starts a real.
    void allow_leading_period();
    /// The escape character is followed by the 8 bytes of a double.
    void set_binary_escape(int ch);
    void set_radix(int r) { radix = r; }
    /// Bits 0-3 `depth`, bits 4k..4k+3 entry k of `nest`.
    uint32_t save_nesting() const;
    /// Resumes a comment nesting saved by `save_nesting`; a depth beyond
    /// `max_nesting` is cut to it with `error_nesting`.
    void restore_nesting(uint32_t state);

    // Scanning.
    /// Scans the next token and returns its kind.
    int32_t next();
    void push_back() { pushed_back = true; }

  private:
    uint32_t class_of(int ch) const { return classes[ch & 0xff]; }
    /// `getc`, with anything outside 0..255 read as the end of input.
    int read();
    /// Appends a character unless the text is full (then `error_too_long`).
    void add_char(BString& text, int c);
    /// Sets a free (single-character) code to a class; anything else is a conflict.
    void claim(int ch, uint32_t cls);
    void make_identifier(int ch);
    void make_continue(int ch);
    void make_white(int ch);
    /// Consumes a comment until `depth` falls to 0 or the input ends.
    void scan_comment();
    void open_comment(int32_t shape);
    void close_comment();
    void scan_line_comment();
    void scan_number(int first);
    /// `exact_integer`: `int_value` holds the integer digits without
    /// overflow, so the real can be read from its decimal text.
    void scan_fraction(bool exact_integer);
};
