/*
 * Implements a counted text whose 16-bit length and heap buffer travel together, along with number
 * formatting, hashing, printing and path splitting built on it. Editing goes mostly through two
 * helpers, one replacing the text and one appending, which call `reserve` for room and write the
 * characters, the length and the closing NUL. The buffer holds `limit` + 1 bytes; a string whose
 * buffer was taken has a null `text` and gets a new buffer at the next growth. Character positions
 * are 1-based, so searches can return 0 for no match. Text after an embedded NUL is kept by the
 * counted operations but ignored by those that use C library string calls.
 */
#include "runtime/BString.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <strings.h>

#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/NumericUtils.h"

namespace {

// Digit width shared by `from_double` and `from_double_trim` in all threads. Relaxed access is
// enough because the number stands alone and publishes no other data.
std::atomic<int> g_default_digits{8};

/// Capacity for room of n characters: the smallest multiple of 16 above n.
int capacity_for(int n) {
    // 0 to 15 give 16 and 16 gives 32, so there is room for the NUL even when n is itself a
    // multiple of 16. The largest length, 65519, gives 65520, whose `limit` of 65519 still fits in
    // 16 bits.
    return (n + 16) & ~15;
}

/// Refuses lengths the 16-bit model cannot hold, before anything is changed.
void check_size(int n, int m) {
    if (n < 0 || n > BString::max_length || m > BString::max_length) {
        uncle("BSTRING LENGTH OUTSIDE 0..65519");
    }
}

uint32_t rotate_left(uint32_t h) {
    return (h << 1) | (h >> 31);
}

/// Sets the text to n characters at source, which may lie inside the
/// string's own buffer; grows to room for exactly n.
void set_text(BString& s, const char* source, int n) {
    check_size(n, 0);
    // With no buffer `limit` is 0, so even an empty text enters here and gets a buffer; the write
    // to text[n] below depends on that.
    if (n >= s.limit) {
        // Growing moves the buffer, so a source inside it is re-based.
        const bool inside = s.text && source >= s.text && source <= s.text + s.limit;
        const ptrdiff_t offset = inside ? source - s.text : 0;
        const int old = s.length;
        // The old length is passed, not n, because `reserve` puts a NUL at the length it is given
        // and could otherwise overwrite a source character inside the buffer.
        s.reserve(old, n);
        if (inside) source = s.text + offset;
    }
    // Source and target can overlap, as when a string is set to a part of itself, so memcpy would
    // not do.
    if (n) std::memmove(s.text, source, static_cast<size_t>(n));
    s.length = static_cast<uint16_t>(n);
    s.text[n] = '\0';
}

/// Appends n characters at source (possibly inside the own buffer), growing
/// to room for the new length + 1.
void add_text(BString& s, const char* source, int n) {
    if (n <= 0) return;
    const int old = s.length;
    const int grown = old + n;
    check_size(grown, 0);
    if (grown >= s.limit) {
        const bool inside = s.text && source >= s.text && source <= s.text + s.limit;
        const ptrdiff_t offset = inside ? source - s.text : 0;
        // Asking for one more than needed leaves slack for the next append: 15 characters added to
        // an empty string with limit 15 request room for 16 and get 32 bytes. Near the maximum the
        // request is capped, since a larger one would be refused although the text itself fits.
        s.reserve(old, grown + 1 > BString::max_length ? BString::max_length : grown + 1);
        if (inside) source = s.text + offset;
    }
    std::memmove(s.text + old, source, static_cast<size_t>(n));
    s.length = static_cast<uint16_t>(grown);
    s.text[grown] = '\0';
}

/// Length of a plain text as far as len (0: the whole text), never reading
/// past its NUL.
int text_length(const char* source, int len) {
    if (!source) return 0;
    // The bound lies above the largest legal length, so an over-long text is recognised and
    // refused without scanning all of it.
    const size_t bound = len > 0 ? static_cast<size_t>(len) : 65536;
    const size_t n = strnlen(source, bound);
    if (n > static_cast<size_t>(BString::max_length)) {
        uncle("BSTRING LENGTH OUTSIDE 0..65519");
    }
    return static_cast<int>(n);
}

}  // namespace

// ---------------------------------------------------------------- storage

BString::BString(int len, int lim) {
    allocate(len, lim);
}

BString::BString(const char* source) {
    const int n = text_length(source, 0);
    allocate(n, 0);
    if (n) std::memcpy(text, source, static_cast<size_t>(n));
}

BString::BString(const BString& other) {
    // Passing the other's limit gives the copy the same capacity. A source without a buffer has
    // limit 0, and the copy then still gets 16 bytes.
    allocate(other.length, other.limit);
    if (other.length) std::memcpy(text, other.text, other.length);
}

BString::BString(BString&& other) noexcept {
    take(other);
}

BString& BString::operator=(BString&& other) noexcept {
    take(other);
    return *this;
}

void BString::allocate(int n, int m) {
    if (text) {
        // A string that already has a buffer keeps it; only the room grows.
        reserve(n, m);
        return;
    }
    check_size(n, m);
    const int cap = capacity_for(n > m ? n : m);
    text = new char[cap]();
    limit = static_cast<uint16_t>(cap - 1);
    length = static_cast<uint16_t>(n);
    text[n] = '\0';
}

// Sets the length to n and makes room for the larger of n and m. Callers that want to keep their
// text pass the current length; reserve(0, 0) empties the string but keeps its buffer. The buffer
// never shrinks here. When n exceeds the old length, the added characters are whatever the buffer
// already held, or zeros in new space.
void BString::reserve(int n, int m) {
    check_size(n, m);
    const int big = n > m ? n : m;
    if (big >= limit) {
        const int cap = capacity_for(big);
        // A request equal to `limit` arrives here but already fits: limit 15 and big 15 need 16
        // bytes, which is the present size, so nothing is moved.
        if (!text || cap > limit + 1) {
            char* grown = new char[cap]();
            if (text) {
                // The whole old buffer is copied, not just `length` characters, so offsets into it
                // stay valid for callers that re-base a source pointer.
                std::memcpy(grown, text, static_cast<size_t>(limit) + 1);
                delete[] text;
            }
            text = grown;
            limit = static_cast<uint16_t>(cap - 1);
        }
    }
    length = static_cast<uint16_t>(n);
    text[n] = '\0';
}

// Frees the buffer and leaves the string without one. A nonzero limit with no buffer breaks the
// class's invariant; it is logged and the fields are cleared all the same.
void BString::release() {
    if (limit != 0 && text == nullptr) {
        Log::write_current_flush("BAD RELEASE BString(%p) LIMIT=%d ACCESS=%p\n",
                                 static_cast<void*>(this), static_cast<int>(limit),
                                 static_cast<void*>(text));
    } else {
        delete[] text;
    }
    text = nullptr;
    length = 0;
    limit = 0;
}

// Hands over the buffer without copying characters, which is what lets the move operations be
// noexcept. Clearing the other's pointer keeps the buffer from being freed twice.
void BString::take(BString& other) {
    if (&other == this) return;
    if (text) release();
    length = other.length;
    limit = other.limit;
    text = other.text;
    other.length = 0;
    other.limit = 0;
    other.text = nullptr;
}

// ----------------------------------------------------- assignment, editing

BString& BString::assign(const BString& other) {
    if (&other == this) return *this;
    set_text(*this, other.text, other.length);
    return *this;
}

BString& BString::assign(const char* source, int len) {
    // A null source empties the string without allocating, so `text` can still be null afterwards.
    if (!source) {
        length = 0;
        if (text) text[0] = '\0';
        return *this;
    }
    set_text(*this, source, text_length(source, len));
    return *this;
}

BString& BString::concat(const char* t1, const char* t2, const char* t3, const char* t4,
                         const char* t5, const char* t6) {
    // The first text is stored before the others are read, so t2 to t6 must not point into this
    // string's own buffer. A null t1 counts as empty.
    assign(t1);
    append(t2);
    for (const char* t : {t3, t4, t5, t6}) {
        if (t) append(t);
    }
    return *this;
}

BString& BString::append(const BString& other) {
    if (other.length == 0) return *this;
    add_text(*this, other.text, other.length);
    return *this;
}

BString& BString::append(const char* source, int len) {
    add_text(*this, source, text_length(source, len));
    return *this;
}

BString& BString::push_char(char ch) {
    if (length + 1 > max_length) uncle("BSTRING LENGTH OUTSIDE 0..65519");
    // Grows one 16-byte step at a time: with limit 15, the 15th character asks for room of 31 and
    // gets 32 bytes. At the maximum size the capped request leaves the buffer as it is, and the
    // last character and its NUL still fit.
    if (length + 1 >= limit) {
        const int room = limit + 16;
        reserve(length, room > max_length ? max_length : room);
    }
    text[length] = ch;
    ++length;
    text[length] = '\0';
    return *this;
}

// Removes the last character and returns it as 0..255. An empty string also gives 0, so test
// `length` where NUL characters can occur.
int BString::pop_char() {
    if (length == 0) return 0;
    --length;
    const int ch = static_cast<unsigned char>(text[length]);
    text[length] = '\0';
    return ch;
}

BString& BString::insert(const BString& other, int p) {
    if (other.length == 0) return *this;
    // The own text would shift while it is being copied from, so inserting a string into itself
    // works from a copy.
    if (&other == this) {
        const BString copy(other);
        return insert(copy, p);
    }
    // Positions outside 1..length+1 are outside the contract; clamp so they
    // can never write outside the buffer.
    if (p < 1) p = 1;
    if (p > length + 1) p = length + 1;
    const int old = length;
    const int grown = old + other.length;
    check_size(grown, 0);
    if (grown >= limit) reserve(old, grown);
    // Opens the gap from position p on: "XY" inserted into "abcd" at 3 moves the two bytes "cd"
    // from index 2 to index 4, giving "abXYcd". The NUL is not moved but written again below.
    std::memmove(text + p - 1 + other.length, text + p - 1, static_cast<size_t>(old - p + 1));
    std::memcpy(text + p - 1, other.text, other.length);
    length = static_cast<uint16_t>(grown);
    text[grown] = '\0';
    return *this;
}

// Positions outside the text and counts below 1 change nothing, and a count running past the end
// is cut. Erasing 3 characters at position 2 of "abcdef" moves the last 6 - 1 - 3 = 2 bytes down
// and leaves "aef".
BString& BString::erase(int p, int n) {
    if (p < 1 || p > length || n <= 0) return *this;
    const int available = length - p + 1;
    if (n > available) n = available;
    std::memmove(text + p - 1, text + p - 1 + n, static_cast<size_t>(length - (p - 1) - n));
    length = static_cast<uint16_t>(length - n);
    text[length] = '\0';
    return *this;
}

// Removes the first occurrence only; call it again for further ones.
BString& BString::remove_text(const char* pattern) {
    if (!pattern || !*pattern || length == 0) return *this;
    const char* hit = std::strstr(text, pattern);
    if (hit) erase(static_cast<int>(hit - text) + 1, static_cast<int>(std::strlen(pattern)));
    return *this;
}

// A start outside the source or a count below 1 gives the empty string, and a count past the end
// is cut. The source may be this string itself, since `set_text` copes with overlap.
BString& BString::substring(const BString& source, int p, int n) {
    if (p < 1 || p > source.length || n <= 0) {
        reserve(0, 0);
        return *this;
    }
    const int available = source.length - p + 1;
    if (n > available) n = available;
    set_text(*this, source.text + p - 1, n);
    return *this;
}

// Takes the characters from position p up to the first one found in `set`, or to the end when none
// is found or `set` is null. Returns how many were taken.
int BString::span(const BString& source, int p, const char* set) {
    if (p < 1 || p > source.length) {
        reserve(0, 0);
        return 0;
    }
    const char* start = source.text + p - 1;
    const int available = source.length - p + 1;
    // The loop tests for NUL before calling strchr, because strchr also matches the terminator of
    // `set` and would stop at an embedded NUL.
    int run = 0;
    while (run < available && !(set && start[run] && std::strchr(set, start[run]))) ++run;
    set_text(*this, start, run);
    return run;
}

BString& BString::fill(char ch) {
    if (length) std::memset(text, ch, length);
    return *this;
}

BString& BString::replace_char(char from, char to) {
    if (from == to) return *this;
    for (int i = 0; i < length; ++i) {
        if (text[i] == from) text[i] = to;
    }
    return *this;
}

BString& BString::to_upper() {
    for (int i = 0; i < length; ++i) {
        // The cast to unsigned char is required: toupper is undefined for negative values, which
        // bytes above 127 become where char is signed.
        text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
    return *this;
}

BString& BString::to_lower() {
    for (int i = 0; i < length; ++i) {
        text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
    return *this;
}

// Strips blanks, but not tabs, from both ends and always leaves at least one character of a
// non-empty string: three blanks become one blank, not the empty string.
BString& BString::trim() {
    while (length > 1 && text[length - 1] == ' ') {
        --length;
        text[length] = '\0';
    }
    int lead = 0;
    while (length - lead > 1 && text[lead] == ' ') ++lead;
    if (lead) {
        std::memmove(text, text + lead, static_cast<size_t>(length - lead));
        length = static_cast<uint16_t>(length - lead);
        text[length] = '\0';
    }
    return *this;
}

// Copies the line starting at position p and returns the position where the next one starts. For
// "ab\r\ncd" and p = 1 it stores "ab" and returns 5; from 5 it stores "cd" and returns 7, the
// position of the NUL, where a caller's loop can stop. p must not lie beyond that NUL. The source
// must not be this string's buffer, because the line end is examined after the copy. A null source
// returns 0 and leaves the string unchanged.
int BString::take_line(const char* source, int p) {
    if (!source) return 0;
    if (p < 1) p = 1;
    const char* start = source + p - 1;
    int n = 0;
    while (start[n] != '\0' && start[n] != '\n' && start[n] != '\r') ++n;
    set_text(*this, start, n);
    const int end = p + n;  // position of the line end
    if (start[n] == '\0') return end;
    if (start[n] == '\r' && start[n + 1] == '\n') return end + 2;
    return end + 1;
}

void uppercase_text(char* source) {
    if (!source) return;
    for (; *source; ++source) {
        *source = static_cast<char>(std::toupper(static_cast<unsigned char>(*source)));
    }
}

void lowercase_text(char* source) {
    if (!source) return;
    for (; *source; ++source) {
        *source = static_cast<char>(std::tolower(static_cast<unsigned char>(*source)));
    }
}

// ------------------------------------------------ comparison and searching

namespace {
// The C comparison functions promise only the sign of their result; this reduces it to -1, 0 or 1.
int sign_of(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}
}  // namespace

// Orders by length first, so "b" comes before "aa". The overload for plain text orders
// alphabetically and puts "aa" first, so the two must not be mixed within one sorted sequence.
int BString::compare(const BString& other) const {
    if (length != other.length) return length < other.length ? -1 : 1;
    if (length == 0) return 0;
    return sign_of(std::strncmp(text, other.text, length));
}

int BString::compare_nocase(const BString& other) const {
    if (length != other.length) return length < other.length ? -1 : 1;
    return sign_of(strcasecmp(c_str(), other.c_str()));
}

int BString::compare(const char* other) const {
    return sign_of(std::strcmp(c_str(), other ? other : ""));
}

int BString::compare_nocase(const char* other) const {
    return sign_of(strcasecmp(c_str(), other ? other : ""));
}

// Gives the 1-based position of the first match or 0. A null or empty pattern matches at 1.
int BString::find(const char* pattern) const {
    if (!pattern) return 1;
    const char* hay = c_str();
    const char* hit = std::strstr(hay, pattern);
    return hit ? static_cast<int>(hit - hay) + 1 : 0;
}

int BString::find(const BString& other) const {
    return find(other.c_str());
}

// Works by the stored lengths rather than by NULs, so unlike `find` it also searches past an
// embedded NUL.
int BString::find_nocase(const BString& other) const {
    if (other.length == 0) return 1;
    if (other.length > length) return 0;
    for (int i = 0; i + other.length <= length; ++i) {
        int j = 0;
        while (j < other.length && std::toupper(static_cast<unsigned char>(text[i + j])) ==
                                       std::toupper(static_cast<unsigned char>(other.text[j]))) {
            ++j;
        }
        if (j == other.length) return i + 1;
    }
    return 0;
}

// Reads an optional minus sign and then digits up to the first character that is no digit of the
// radix. "-1F" in radix 16 gives 1 * 16 + 15 = 31, negated to -31; "12x" in radix 10 gives 12;
// "FFFFFFFF" in radix 16 wraps to -1. An empty string or one without digits gives 0.
int32_t BString::to_int_radix(int radix) const {
    if (length == 0) return 0;
    int i = 0;
    const bool negative = text[0] == '-';
    if (negative) i = 1;
    // Unsigned arithmetic gives the wrap-around of 32-bit overflow without
    // undefined behaviour.
    uint32_t value = 0;
    for (; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int digit;
        if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            digit = c - '0';
        }
        if (digit < 0 || digit >= radix) break;
        value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit);
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

// ------------------------------------------------------------------ hashes

namespace {

// Rotating keeps the bits that leave at the top, so early characters still count in long texts.
// "ab" gives 97, then 194 ^ 98 = 160. An empty text gives 0 whatever the seed.
uint32_t rotating(const unsigned char* p, size_t n, uint32_t seed) {
    uint32_t h = 0;
    for (size_t i = 0; i < n; ++i) h = rotate_left(h) ^ seed ^ p[i];
    return h;
}

// Bits shifted out at the top are lost, so a character no longer counts once 32 more have followed
// it. The last step folds the high half into the low half, which helps when only low bits are used
// as a table index.
uint32_t shifting(const unsigned char* p, size_t n, uint32_t seed) {
    uint32_t h = 0;
    for (size_t i = 0; i < n; ++i) h = (h << 1) ^ seed ^ p[i];
    return h ^ (h >> 16);
}

const unsigned char* bytes(const char* p) {
    return reinterpret_cast<const unsigned char*>(p);
}
size_t text_size(const char* p) {
    return p ? std::strlen(p) : 0;
}

}  // namespace

uint32_t BString::hash() const {
    return rotating(bytes(text), length, 0);
}
uint32_t BString::hash_seeded(uint32_t seed) const {
    return rotating(bytes(text), length, seed);
}
uint32_t BString::hash_fold() const {
    return shifting(bytes(text), length, 0);
}
uint32_t BString::hash_fold_seeded(uint32_t seed) const {
    return shifting(bytes(text), length, seed);
}
// Gives the same value as `BString::hash` for the same characters, provided the string holds no
// NUL, so either form can look up an entry stored under the other.
uint32_t hash_text(const char* source) {
    return rotating(bytes(source), text_size(source), 0);
}
uint32_t hash_text_seeded(const char* source, uint32_t seed) {
    return rotating(bytes(source), text_size(source), seed);
}
uint32_t hash_fold_text(const char* source) {
    return shifting(bytes(source), text_size(source), 0);
}
uint32_t hash_fold_text_seeded(const char* source, uint32_t seed) {
    return shifting(bytes(source), text_size(source), seed);
}

// ------------------------------------------------------------ number texts

namespace {

/// 10^n for 0 <= n <= 22, the powers a double holds exactly: the same
/// values `ten_to` multiplies out, without the calls.
constexpr double exact_tens[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

double power_of_ten(int n) {
    return n >= 0 && n <= 22 ? exact_tens[n] : ten_to(static_cast<int16_t>(n));
}

}  // namespace

BString& BString::format_double(int w, bool trim, bool wide_exponent, double x) {
    char buf[number_buffer];
    set_text(*this, buf, format_double_chars(buf, w, trim, wide_exponent, x));
    return *this;
}

// Writes a sign column and then about w characters of number into buf, which must hold
// `number_buffer` bytes, and returns the length. No NUL is written. A w outside 1..18 counts as
// 18. 1234.5 with w = 8 gives " 1234.500", or " 1234.5" with trim.
int format_double_chars(char* buf, int w, bool trim, bool wide_exponent, double x) {
    if (w < 1 || w > 18) w = 18;
    std::memset(buf, ' ', BString::number_buffer);

    // Sign column.
    buf[0] = ' ';
    // signbit also catches negative zero, which loses its sign but keeps a blank sign column.
    if (std::signbit(x) && !std::isnan(x)) {
        if (x < 0) buf[0] = '-';
        x = -x;
    }
    if (!std::isfinite(x)) {
        // The scaling below stops at the exponent limits and would produce
        // digits of no meaning; these get a text of their own.
        const char* word = std::isnan(x) ? "nan" : "inf";
        std::memcpy(buf + 1, word, 3);
        return 4;
    }

    // Normalise to 1 <= m < 10 with exponent n.
    int n = 0;
    double m = x;
    if (m >= 1) {
        while (m >= 10 && n < 308) {
            m /= 10;
            ++n;
        }
    } else if (m > 0) {
        while (m < 1 && n > -308) {
            m *= 10;
            --n;
        }
    }

    const int an = n < 0 ? -n : n;
    const int e = an <= 9 ? 3 : (an <= 99 ? 4 : 5);
    const int s = wide_exponent ? 0 : e;
    // Fixed notation needs room for the n + 1 integer digits and the point: 123456 has n = 5, so w
    // = 6 takes the exponent form and w = 7 the fixed one. Values from 1e9 up use the exponent
    // form at any width, as do small ones: below 0.001, or below 0.01 with a wide exponent.
    const bool exponent_form = w <= n + 1 || (wide_exponent ? n + 2 < 0 : n + e < 0) || n > 8;

    int area;         // characters of the digit area
    int point_after;  // digits before the point
    if (exponent_form) {
        // A narrow exponent needs one mantissa digit before it; a smaller w
        // is widened to that rather than writing over the sign column.
        if (!wide_exponent && w < e + 1) w = e + 1;
        // k is the number of mantissa digits that will show, and adding 5 / 10^k rounds at the
        // last of them, since the digit loop only truncates. 1.5e10 with w = 10 has 6 characters
        // left beside "e+10", which is 5 digits and the point, so 0.00005 is added.
        const int k = (w - s == 1) ? 1 : w - s - 1;
        m += 5.0 / power_of_ten(k);
        if (m >= 10) {
            m /= 10;
            ++n;
        }
        point_after = 1;
        area = w + e - s;
        // Rounding into a longer exponent (9.99e9 to 1e10) leaves no mantissa
        // digit in the narrowest areas; those keep one digit before it.
        const int needed = (n < -9 || n > 9) ? ((n < -99 || n > 99) ? 5 : 4) : 3;
        if (area < needed + 1) area = needed + 1;
    } else {
        // Leading zeros of a value below 1 use up digits, hence the n in the second case: 0.00123
        // with w = 8 has n = -3 and k = 4, so 0.0005 is added to 1.23 and the text becomes
        // 0.001230.
        const int k = n >= 0 ? w - 1 : n + w - 1;
        m += 5.0 / power_of_ten(k);
        if (m >= 10) {
            m /= 10;
            ++n;
        }
        // Tested only after the rounding carry, which can lift a value to 1: 0.99996 with w = 5
        // goes from n = -1 to n = 0 and prints as 1.000.
        if (n < 0) {
            m /= power_of_ten(-n);
            point_after = 1;
        } else {
            point_after = n + 1;
        }
        area = w;
    }

    // Digits; the point may land just past the area, where it stops the
    // trimming below and is cut off.
    int pos = 1;
    int digits = 0;
    while (pos <= area) {
        // Clamped before the conversion: a mantissa that rounding pushed out
        // of range must not overflow the integer cast.
        const int d = m >= 9.0 ? 9 : (m > 0.0 ? static_cast<int>(m) : 0);
        buf[pos++] = static_cast<char>('0' + d);
        m = (m - d) * 10;
        if (++digits == point_after) buf[pos++] = '.';
    }
    int len = 1 + area;  // text length including the sign column

    if (trim) {
        // The exponent is not written yet and will cover the last t characters, so zeros are
        // sought in front of that space. The test for a point keeps integer zeros: 99.99 with w =
        // 3 rounds to 100 with its point just past the area, and must not shrink to 1.
        const int t = exponent_form ? e : 0;
        while (len - 1 - t >= 1 && buf[len - 1 - t] == '0' && buf[len - t] != '.') --len;
    }
    if (len > 1 && buf[len - 1] == '.') --len;

    if (exponent_form) {
        // Written backwards over the end of the mantissa, never over the sign.
        int at = len - 1;
        int v = n < 0 ? -n : n;
        do {
            if (at >= 1) buf[at] = static_cast<char>('0' + v % 10);
            --at;
            v /= 10;
        } while (v > 0);
        if (at >= 1) buf[at] = n < 0 ? '-' : '+';
        --at;
        if (at >= 1) buf[at] = 'e';
    }
    return len;
}

BString& BString::from_double(double x) {
    return format_double(g_default_digits.load(std::memory_order_relaxed), false, false, x);
}

BString& BString::from_double_trim(double x) {
    return format_double(g_default_digits.load(std::memory_order_relaxed), true, false, x);
}

// Returns the former width so that a caller can restore it. The value is not checked here; one
// outside 1..18 acts as 18 when a number is formatted.
int BString::set_default_digits(int w) {
    return g_default_digits.exchange(w, std::memory_order_relaxed);
}

int BString::default_digits() {
    return g_default_digits.load(std::memory_order_relaxed);
}

namespace {

/// printf into the string through a 32-character stack buffer; a wider
/// result (a large field width) is formatted straight into the string.
void format_into(BString& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void format_into(BString& s, const char* format, ...) {
    char buf[32];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up its argument list, so the second pass needs a copy made
    // beforehand.
    va_copy(again, args);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) {
        set_text(s, "", 0);
    } else if (n < static_cast<int>(sizeof buf)) {
        set_text(s, buf, n);
    } else {
        // Sets the length to n and guarantees n + 1 bytes, which the second call fills including
        // its NUL.
        s.reserve(n, 0);
        std::vsnprintf(s.text, static_cast<size_t>(n) + 1, format, again);
    }
    va_end(again);
}

}  // namespace

BString& BString::from_int(int v) {
    format_into(*this, "%d", v);
    return *this;
}

BString& BString::from_int_width(int v, int width) {
    format_into(*this, "%*d", width, v);
    return *this;
}

BString& BString::from_hex(unsigned v) {
    format_into(*this, "%x", v);
    return *this;
}

// The width also serves as the precision, which pads with zeros: 0x1f at width 4 gives "001f". A
// value with more digits is not cut.
BString& BString::from_hex_width(unsigned v, int width) {
    format_into(*this, "%*.*x", width, width, v);
    return *this;
}

// ---------------------------------------------------------------- printing

void BString::print(FILE* stream, const char* prefix, const char* suffix) const {
    if (prefix) std::fputs(prefix, stream);
    // The length test also keeps a null `text` away from fputs.
    if (length) std::fputs(text, stream);
    if (suffix) std::fputs(suffix, stream);
}

void BString::println(FILE* stream) const {
    std::fprintf(stream, "%s\n", c_str());
}

void BString::print_padded(FILE* stream, int width, const char* suffix) const {
    std::fputs(c_str(), stream);
    // Pads with blanks up to the width; a longer text is printed whole.
    for (int i = length; i < width; ++i) std::fputc(' ', stream);
    if (suffix) std::fputs(suffix, stream);
}

void BString::print_info(FILE* stream, const char* prefix, const char* suffix) const {
    if (prefix) std::fputs(prefix, stream);
    std::fprintf(stream, "(%d,%d,%p)", static_cast<int>(length), static_cast<int>(limit),
                 static_cast<void*>(text));
    if (length) std::fputs(text, stream);
    std::fputs(suffix ? suffix : "\n", stream);
}

// w is the digit width used for formatting, while width is the field the result is right-aligned
// in, counting the sign column.
void print_double(FILE* stream, int w, int width, double x) {
    BString s;
    s.format_double(w, false, false, x);
    std::fprintf(stream, "%*s", width, s.c_str());
}

void println_double(FILE* stream, int w, int width, double x) {
    BString s;
    s.format_double(w, false, false, x);
    std::fprintf(stream, "%*s\n", width, s.c_str());
}

// ------------------------------------------------------------ path splitting

void split_path(const BString& path, BString& dir, BString& name, BString& ext, char separator) {
    // Working on a copy lets the caller pass the path object itself as one of the results.
    // "/a/b.txt " splits into "/a/", "b" and ".txt": the directory keeps its separator and the
    // extension its dot.
    BString copy(path);
    while (copy.length > 0 && copy.text[copy.length - 1] == ' ') copy.pop_char();

    ext.assign("");
    const int len = copy.length;
    if (len > 0) {
        const char last = copy.text[len - 1];
        if (last == '.') {
            ext.assign(".");
            copy.pop_char();
        } else if (last != separator) {
            // Searching from the end finds the last dot, so "a.b.c" has the extension ".c".
            // Stopping at a separator keeps a dot in a folder name from counting.
            for (int i = len - 2; i >= 0; --i) {
                if (copy.text[i] == separator) break;
                if (copy.text[i] == '.') {
                    // The extension must be copied out before the erase on the next line removes
                    // it from the copy.
                    ext.assign(copy.text + i);
                    copy.erase(i + 1, len - i);
                    break;
                }
            }
        }
    }

    // Position (1-based) just after the last separator or ':'; 0 when none.
    int cut = 0;
    for (int i = copy.length - 1; i >= 0; --i) {
        if (copy.text[i] == separator || copy.text[i] == ':') {
            cut = i + 1;
            break;
        }
    }
    // `cut` doubles as the number of characters in the directory part, so a path without a
    // separator or colon yields an empty directory and the whole rest as the name.
    name.assign(copy.c_str() + cut);
    dir.substring(copy, 1, cut);
}
