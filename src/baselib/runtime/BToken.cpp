/*
 * Turns a stream of characters into tokens by looking up each character's class in a 256-entry
 * table. Configuration calls fill that table first, and each character holds one class, so a clash
 * between roles is recorded in `error` instead of overwriting the earlier role. `next` then reads
 * a first character, picks a branch by its class and gives back lookahead that belongs to the
 * following token. Comment state lives in `depth` and `nest`, which can be packed into one word
 * and restored so that scanning resumes inside a comment. Numbers pass from `scan_number` to
 * `scan_fraction` when a point or exponent follows.
 */
#include "runtime/BToken.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "runtime/NumericUtils.h"

namespace {

/// Value of a digit character in any radix up to 16; 99 for anything else.
int digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Larger than the supported radixes, so the single test `v < r` in `scan_number` rejects both
    // non-digits and digits too big for the radix.
    return 99;
}

bool is_decimal(int c) {
    return c >= '0' && c <= '9';
}

/// 10^e for a 32-bit exponent. Leading zeros of a long fraction can push the
/// exponent below what the 16-bit `ten_to` takes; such powers are 0 anyway.
double ten_to_wide(int32_t e) {
    // The range checks must come before the cast: an exponent such as -70000 would wrap in 16 bits
    // and select an unrelated power.
    if (e < -400) return 0.0;
    if (e > 400) return HUGE_VAL;
    return ten_to(static_cast<int16_t>(e));
}

/// Fraction digits beyond this magnitude no longer change a double, and
/// accumulating them would overflow to infinity (and infinity * 0 to NaN).
constexpr double fraction_limit = 1e18;
/// Exponent digits saturate here; anything above 299 is treated alike.
constexpr int32_t exponent_limit = 100000;

}  // namespace

BToken::BToken() {
    // The digit loop must run after the fill with `class_single`, which would otherwise overwrite
    // it. Until configuration adds more, letters and blanks are single-character tokens.
    classes[0] = class_end;
    for (int c = 1; c < 256; ++c) classes[c] = class_single;
    for (int c = '0'; c <= '9'; ++c) classes[c] = class_digit;
}

BToken::~BToken() = default;

// ------------------------------------------------------------ configuration

void BToken::claim(int ch, uint32_t cls) {
    // Only an unassigned character can be claimed. On a conflict the existing class stays, so the
    // first role given to a character wins.
    if (ch < 0 || ch > 255 || classes[ch] != class_single) {
        error = error_config;
        return;
    }
    classes[ch] = cls;
}

void BToken::make_identifier(int ch) {
    if (ch < 0 || ch > 255) {
        error = error_config;
        return;
    }
    const uint32_t cls = classes[ch];
    // Repeating the call is harmless, and a character that could only continue an identifier is
    // promoted to one that can start it. Digits are refused, because they already start numbers.
    if (cls == class_single || cls == class_ident || cls == class_ident_cont) {
        classes[ch] = class_ident;
    } else {
        error = error_config;
    }
}

void BToken::make_continue(int ch) {
    if (ch < 0 || ch > 255) {
        error = error_config;
        return;
    }
    switch (classes[ch]) {
        case class_single:
            classes[ch] = class_ident_cont;
            break;
        case class_digit:
            // A digit keeps its role as the start of a number and gains the right to continue an
            // identifier: `a1` is then one identifier, while `1a` still begins with a number.
            classes[ch] = class_digit_cont;
            break;
        case class_ident:
        // These classes already continue an identifier, so there is nothing to change and no
        // conflict to report.
        case class_ident_cont:
        case class_digit_cont:
            break;
        default:
            error = error_config;
    }
}

void BToken::make_white(int ch) {
    if (ch < 0 || ch > 255) {
        error = error_config;
        return;
    }
    if (classes[ch] == class_single) {
        classes[ch] = class_white;
    } else if (classes[ch] != class_white) {
        error = error_config;
    }
}

namespace {

/// Runs f over the codes of [first, last] that exist; reports whether the
/// range reached outside 0..255.
template <class F>
bool for_codes(int first, int last, F f) {
    // An empty range does nothing and is no conflict. Otherwise the bounds are clamped, so -5..300
    // still handles codes 0 to 255 before the excess is reported.
    if (first > last) return false;
    const bool outside = first < 0 || last > 255;
    const int lo = first < 0 ? 0 : first;
    const int hi = last > 255 ? 255 : last;
    for (int c = lo; c <= hi; ++c) f(c);
    return outside;
}

template <class F>
void for_text(const char* text, F f) {
    if (!text) return;
    // Without the unsigned cast, bytes above 127 could arrive as negative codes where `char` is
    // signed and be refused as out of range.
    for (const char* p = text; *p; ++p) f(static_cast<unsigned char>(*p));
}

}  // namespace

void BToken::set_identifier_chars() {
    // Starts at 1 because code 0 must stay `class_end`. Which codes above 127 count as letters
    // depends on the current C locale.
    for (int c = 1; c < 256; ++c) {
        if (std::isalpha(c)) {
            make_identifier(c);
        } else if (std::isdigit(c) || c == '_') {
            make_continue(c);
        }
    }
}

void BToken::set_white_space() {
    for (int c = 1; c < 256; ++c) {
        // Newline becomes white here too, yet line comments still end at it, since
        // `scan_line_comment` compares the character itself and not its class.
        if (std::isspace(c)) make_white(c);
    }
}

void BToken::set_defaults() {
    set_identifier_chars();
    set_white_space();
}

void BToken::identifier_range(int first, int last) {
    if (for_codes(first, last, [this](int c) { make_identifier(c); })) error = error_config;
}

void BToken::identifier_chars(const char* text) {
    for_text(text, [this](int c) { make_identifier(c); });
}

void BToken::continue_char(int ch) {
    make_continue(ch);
}

void BToken::continue_range(int first, int last) {
    if (for_codes(first, last, [this](int c) { make_continue(c); })) error = error_config;
}

void BToken::continue_chars(const char* text) {
    for_text(text, [this](int c) { make_continue(c); });
}

void BToken::white_char(int ch) {
    make_white(ch);
}

void BToken::white_range(int first, int last) {
    if (for_codes(first, last, [this](int c) { make_white(c); })) error = error_config;
}

void BToken::white_chars(const char* text) {
    for_text(text, [this](int c) { make_white(c); });
}

void BToken::add_quote(int ch) {
    // A non-zero `quote2` means both places are taken. Code 0 is refused by the class test, which
    // keeps zero free to mean "not set".
    if (quote2 || ch < 0 || ch > 255 || classes[ch] != class_single) {
        error = error_config;
        return;
    }
    if (!quote1) {
        quote1 = static_cast<char>(ch);
        classes[ch] = class_quote1;
    } else {
        quote2 = static_cast<char>(ch);
        classes[ch] = class_quote2;
    }
}

void BToken::add_block_comment(const char* text) {
    const size_t n = text ? std::strlen(text) : 0;
    const auto at = [text](int i) { return static_cast<unsigned char>(text[i]); };
    if (n == 2 && !block_pair_set) {
        // The flag is set before the claims, so a shape counts as used even when one of its
        // characters conflicts.
        block_pair_set = true;
        claim(at(0), class_open2);
        claim(at(1), class_close2);
    } else if (n == 4 && !block_quad_set) {
        block_quad_set = true;
        const bool outer_same = at(0) == at(3);
        const bool inner_same = at(1) == at(2);
        claim(at(0), outer_same ? class_open_first_close_second : class_open4_first);
        claim(at(1), inner_same ? class_open_second_close_first : class_open4_second);
        if (!inner_same) claim(at(2), class_close4_first);
        if (!outer_same) claim(at(3), class_close4_second);
    } else {
        error = error_config;
    }
}

void BToken::add_line_comment(const char* text) {
    const size_t n = text ? std::strlen(text) : 0;
    const auto at = [text](int i) { return static_cast<unsigned char>(text[i]); };
    if (n == 1 && !line_single_set) {
        line_single_set = true;
        claim(at(0), class_line1);
    } else if (n == 2 && !line_pair_set) {
        line_pair_set = true;
        // A doubled character such as "//" gets one class that stands for both positions; claiming
        // it twice would be reported as a conflict.
        if (at(0) == at(1)) {
            claim(at(0), class_line_doubled);
        } else {
            claim(at(0), class_line2_first);
            claim(at(1), class_line2_second);
        }
    } else {
        error = error_config;
    }
}

void BToken::allow_leading_period() {
    // Lets the call be repeated; `claim` would treat the second one as a conflict.
    if (classes[static_cast<int>('.')] == class_period) return;
    claim('.', class_period);
}

void BToken::set_binary_escape(int ch) {
    if (ch < 0 || ch > 255 || (classes[ch] != class_single && classes[ch] != class_escape)) {
        error = error_config;
        return;
    }
    classes[ch] = class_escape;
    escape = static_cast<char>(ch);
}

uint32_t BToken::save_nesting() const {
    uint32_t state = static_cast<uint32_t>(depth) & 15u;
    // Depth and seven entries of four bits each fill the 32-bit word exactly. Two open comments,
    // shape 1 outside and shape 2 inside, give 2 + (1 << 4) + (2 << 8) = 0x212.
    for (int k = 1; k <= max_nesting; ++k) {
        state |= (static_cast<uint32_t>(nest[k]) & 15u) << (4 * k);
    }
    return state;
}

void BToken::restore_nesting(uint32_t state) {
    depth = static_cast<int32_t>(state & 15u);
    // Four bits can carry a depth up to 15, but `nest` is indexed by depth and ends at entry 7.
    if (depth > max_nesting) {
        depth = max_nesting;
        error = error_nesting;
    }
    for (int k = 1; k <= max_nesting; ++k) {
        nest[k] = static_cast<int32_t>((state >> (4 * k)) & 15u);
    }
}

// ------------------------------------------------------------ scanning

int BToken::read() {
    const int c = getc();
    // A source that breaks the 0..255 contract (say, EOF as -1) reads as the end.
    return (c < 0 || c > 255) ? 0 : c;
}

void BToken::add_char(BString& text, int c) {
    if (text.length >= BString::max_length) {
        error = error_too_long;
        return;
    }
    text.push_char(static_cast<char>(c));
}

int32_t BToken::next() {
    // The token's fields are still in place, so the kind is simply returned again; nothing is read
    // and the two hooks are not called.
    if (pushed_back) {
        pushed_back = false;
        return kind;
    }
    // An open nesting, for example from `restore_nesting`, means the input continues inside a
    // comment, so its rest is scanned as one comment token before anything else is recognised.
    if (depth > 0) {
        token_start();
        kind = kind_comment;
        scan_comment();
        token_end();
        return kind;
    }

    int c = read();
    while (class_of(c) == class_white) c = read();
    token_start();
    if (c == 0) {
        kind = kind_end;
        token_end();
        return kind;
    }
    // Defaults for a single-character token. Branches that find no longer token, such as a comment
    // opener without its second character, leave these values standing.
    char_value = static_cast<char>(c);
    kind = kind_char;

    switch (class_of(c)) {
        case class_ident: {
            word.assign(nullptr);
            add_char(word, c);
            int d = read();
            for (uint32_t k = class_of(d);
                 k == class_ident || k == class_ident_cont || k == class_digit_cont;
                 k = class_of(d)) {
                add_char(word, d);
                d = read();
            }
            // The loop ends one character too late by design; that character belongs to the next
            // token.
            ungetc(d);
            kind = kind_identifier;
            break;
        }
        case class_digit:
        case class_digit_cont:
            scan_number(c);
            break;
        case class_quote1:
        case class_quote2: {
            quoted.assign(nullptr);
            for (;;) {
                const int d = read();
                // Only the character that opened the string closes it, so the other quote may
                // appear inside as text. A control character below 32, newline and tab included,
                // ends the string with an error, and the text so far is kept.
                if (d == c) break;
                if (d < 32) {
                    error = error_open_string;
                    break;
                }
                add_char(quoted, d);
            }
            kind = kind_string;
            break;
        }
        case class_period: {
            const int d = read();
            ungetc(d);
            const uint32_t k = class_of(d);
            if (k == class_digit || k == class_digit_cont) {
                // `scan_fraction` adds the fraction to `int_value`, which may still hold an
                // earlier integer. With 0 here, ".5" is converted from the text "0.5e0".
                int_value = 0;
                scan_fraction(true);
            }
            break;
        }
        case class_open2:
            kind = kind_comment;
            open_comment(1);
            scan_comment();
            break;
        case class_close2:
            // The kind remains `kind_char`, so the stray closer is still delivered as a token.
            error = error_syntax;
            break;
        case class_open4_first:
        case class_open_first_close_second: {
            const int d = read();
            const uint32_t k = class_of(d);
            if (k == class_open4_second || k == class_open_second_close_first) {
                kind = kind_comment;
                open_comment(2);
                scan_comment();
            } else {
                ungetc(d);
            }
            break;
        }
        case class_line1:
            scan_line_comment();
            break;
        case class_line2_first:
        case class_line_doubled: {
            const uint32_t second =
                class_of(c) == class_line2_first ? class_line2_second : class_line_doubled;
            const int d = read();
            if (class_of(d) == second) {
                scan_line_comment();
            } else {
                ungetc(d);
            }
            break;
        }
        case class_escape: {
            unsigned char bytes[sizeof(double)];
            // The eight bytes are taken as raw data: their classes are not consulted, and a zero
            // among them does not end the token. They must be in the machine's own byte order for
            // a double.
            for (unsigned char& b : bytes) b = static_cast<unsigned char>(read());
            std::memcpy(&real_value, bytes, sizeof(double));
            kind = kind_real;
            break;
        }
        default:
            break;
    }
    token_end();
    return kind;
}

void BToken::open_comment(int32_t shape) {
    if (depth >= max_nesting) {
        error = error_nesting;
        return;
    }
    ++depth;
    nest[depth] = shape;
}

void BToken::close_comment() {
    // Clearing the entry keeps unused fields of the saved nesting word at zero. Callers must make
    // sure that `depth` is above 0.
    nest[depth] = 0;
    --depth;
}

void BToken::scan_comment() {
    while (depth > 0) {
        const int c = read();
        if (c == 0) {
            ungetc(c);
            while (depth > 0) close_comment();
            break;
        }
        const uint32_t k = class_of(c);
        if (k == class_open2) {
            open_comment(1);
        } else if (k == class_close2) {
            if (nest[depth] == 1) close_comment();
        } else if (k == class_open4_first || k == class_open_first_close_second) {
            const int d = read();
            const uint32_t kd = class_of(d);
            if (kd == class_open4_second || kd == class_open_second_close_first) {
                open_comment(2);
            } else {
                ungetc(d);
            }
        } else if ((k == class_close4_first || k == class_open_second_close_first) &&
                   nest[depth] == 2) {
            const int d = read();
            const uint32_t kd = class_of(d);
            if (kd == class_close4_second || kd == class_open_first_close_second) {
                close_comment();
            } else {
                ungetc(d);
            }
        }
    }
}

void BToken::scan_line_comment() {
    for (;;) {
        const int c = read();
        // The newline is consumed as part of the comment, whereas the end of input is given back
        // so that the next read meets it again.
        if (c == '\n') break;
        if (c == 0) {
            ungetc(c);
            break;
        }
    }
    kind = kind_comment;
}

void BToken::scan_number(int first) {
    // Unsigned so that overflow wraps instead of being undefined.
    uint64_t value = static_cast<uint64_t>(first - '0');
    kind = kind_integer;
    char_value = ' ';
    int r = static_cast<int16_t>(radix);
    // Leading zeros do not count towards the digit limit: "007" has one significant digit.
    int significant = first == '0' ? 0 : 1;
    for (;;) {
        const int c = read();
        const int v = digit_value(c);
        // Testing for a digit first makes 'e' a digit in radix 16, so "0x1e5" is one hexadecimal
        // integer and not a real with an exponent.
        if (v < r) {
            if (significant > 0 || v != 0) ++significant;
            if (significant > 19) error = error_digits;
            value = static_cast<uint64_t>(r) * value + static_cast<uint64_t>(v);
            continue;
        }
        // Any run of zeros may precede the 'x'. For "0x1F" the value is 0 at this point, the radix
        // becomes 16, and the digits then give 1 and 1 * 16 + 15 = 31.
        if ((c == 'x' || c == 'X') && value == 0) {
            char_value = 'x';
            r = 16;
            significant = 0;
            continue;
        }
        int_value = static_cast<int64_t>(value);
        if (c == '.') {
            const int d = read();
            ungetc(d);
            // Two points are not a decimal point: "1..5" yields the integer 1. The characters go
            // back in reverse order, the later one first, so that both points are read again in
            // sequence.
            if (d == '.') {
                ungetc(c);
                return;
            }
            // The decimal text is usable only if the integer part was read in radix 10 and did not
            // wrap; 19 decimal digits always fit in 64 unsigned bits.
            scan_fraction(r == 10 && significant <= 19);
        } else if (c == 'e' || c == 'E') {
            ungetc(c);
            scan_fraction(r == 10 && significant <= 19);
        } else {
            ungetc(c);
        }
        return;
    }
}

void BToken::scan_fraction(bool exact_integer) {
    kind = kind_real;
    double f = 0.0;
    int32_t n = 0;
    // The literal's own digits, for a correctly rounded value: the product
    // of powers of ten below can miss by a bit (0.3 as 3 * 0.1).
    char text[160];
    int length = 0;
    const bool exact = exact_integer;
    if (exact) {
        length = static_cast<int>(std::to_chars(text, text + 24, static_cast<uint64_t>(int_value)).ptr - text);
        text[length++] = '.';
    }
    int c = read();
    for (; is_decimal(c); c = read()) {
        if (f < fraction_limit) {
            f = 10.0 * f + (c - '0');
            // `n` counts just the digits taken into `f`, so the later scaling by 10^(x - n) stays
            // right when further digits are dropped. "2.5e1" gives f = 5, n = 1, x = 1, hence 2 *
            // 10 + 5 * 1 = 25.
            ++n;
        }
        // Digits this far past the point cannot change a double's rounding.
        if (length < 140) text[length++] = static_cast<char>(c);
    }
    int32_t x = 0;
    if (c == 'e' || c == 'E') {
        c = read();
        const bool negative = c == '-';
        if (c == '-' || c == '+') c = read();
        if (!is_decimal(c)) {
            // The 'e' and its sign stay consumed and the exponent counts as 0, so "1e+" reports an
            // error but still yields 1.0.
            error = error_syntax;
            ungetc(c);
        } else {
            for (; is_decimal(c); c = read()) {
                // Stops growing once the limit is reached, which bounds `x` at 999999 and avoids
                // overflow, while the loop goes on consuming the remaining digits.
                if (x < exponent_limit) x = 10 * x + (c - '0');
            }
            ungetc(c);
            if (x > 299) {
                real_value = negative ? 0.0 : 1e299;
                return;
            }
            if (negative) x = -x;
        }
    } else {
        ungetc(c);
    }
    if (exact) {
        // There is room for this: the digits stop at 140 characters, and 'e' with an exponent
        // between -299 and 299 adds at most five more to the 160-byte buffer.
        text[length++] = 'e';
        length = static_cast<int>(std::to_chars(text + length, text + sizeof text, x).ptr - text);
        double value = 0;
        const auto [end, status] = std::from_chars(text, text + length, value);
        // The conversion counts only if it succeeded and used the whole text; otherwise control
        // falls through to the sum of scaled parts.
        if (status == std::errc() && end == text + length) {
            real_value = value;
            return;
        }
    }
    // Out of a double's range, or digits the exact text cannot hold.
    real_value = static_cast<double>(int_value) * ten_to_wide(x) + f * ten_to_wide(x - n);
}
