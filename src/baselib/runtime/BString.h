#pragma once
/// The engine's counted 8-bit string: 16-bit length and capacity, positions
/// from 1, always NUL-terminated so its text can go straight to the C library
/// and printf-style formatting.

#include <cstdint>
#include <cstdio>

/// Counted, growable, NUL-terminated character buffer. The capacity
/// (`limit` + 1) is always a multiple of 16 and never shrinks; a string
/// without a buffer (`limit` 0, `text` null) reads as the empty text.
/// No owner thread, no byte accounting, no trace entries.
class BString {
  public:
    /// Longest text the 16-bit capacity can hold (capacity 65520). Longer
    /// lengths or reservations are refused with an error, never wrapped.
    static constexpr int max_length = 65519;
    /// Size of the stack buffer of the number formatter.
    static constexpr int number_buffer = 43;

    uint16_t length = 0;   ///< Characters in use.
    uint16_t limit = 0;    ///< Capacity minus 1; 0 means no buffer.
    char* text = nullptr;  ///< Owned. `limit` + 1 bytes; null when `limit` is 0.

    BString() = default;
    /// Empty fields, then `allocate` (len, limit).
    BString(int len, int limit);
    /// Copy of a plain text (a 16-byte buffer for the empty or null text).
    explicit BString(const char* source);
    /// Same capacity as the other; a source without a buffer gives 16 bytes.
    BString(const BString& other);
    /// Takes the other's buffer (as `take`).
    BString(BString&& other) noexcept;
    BString& operator=(const BString& other) { return assign(other); }
    BString& operator=(BString&& other) noexcept;
    ~BString() { release(); }

    // Storage.
    /// On a string without a buffer: capacity for max(n, m), zero-filled;
    /// `length` := n.
    void allocate(int n, int m);
    /// Grows to the capacity for max(n, m) when that is not below `limit`
    /// (old text kept, new bytes zero); then `length` := n with a NUL there.
    void reserve(int n, int m);
    /// Frees the buffer and zeroes all fields; a buffer count without a
    /// buffer is logged ("BAD RELEASE ...") instead of freed.
    void release();
    /// Releases this buffer, takes over the other's fields, empties the other.
    void take(BString& other);

    // Assignment and editing; positions are 1-based.
    BString& assign(const BString& other);
    /// First len characters of the text (len 0: all of it); null gives "".
    BString& assign(const char* source, int len = 0);
    /// t1, then t2, then every one of t3..t6 that is not null.
    BString& concat(const char* t1, const char* t2, const char* t3 = nullptr,
                    const char* t4 = nullptr, const char* t5 = nullptr, const char* t6 = nullptr);
    BString& append(const BString& other);
    /// len characters of the text (len 0: all of it).
    BString& append(const char* source, int len = 0);
    /// Grows by one 16-byte block when full, so building a text character by
    /// character reallocates once every 16 characters.
    BString& push_char(char ch);
    /// Removes and returns the last character (unsigned); 0 when empty.
    int pop_char();
    /// Inserts the other's text before position p (1..`length`+1).
    BString& insert(const BString& other, int p);
    /// Deletes up to n characters from position p; past the end deletes nothing.
    BString& erase(int p, int n);
    /// Deletes the first occurrence of the text, if any.
    BString& remove_text(const char* pattern);
    /// this := at most n characters of source from position p.
    BString& substring(const BString& source, int p, int n);
    /// this := source from p up to the first character found in set; returns
    /// the run's length.
    int span(const BString& source, int p, const char* set);
    BString& fill(char ch);
    BString& replace_char(char from, char to);
    BString& to_upper();
    BString& to_lower();
    /// Removes trailing then leading blanks, never below one character.
    BString& trim();
    /// this := the line of the text starting at position p; returns the
    /// position after its line end (CR LF is one end) or of the closing NUL;
    /// 0 for a null text.
    int take_line(const char* source, int p);

    // Comparison, search and parsing.
    /// Length first (shorter orders first), then `strncmp`. The symbol tables
    /// rely on this order.
    int compare(const BString& other) const;
    /// Length first, then `strcasecmp`.
    int compare_nocase(const BString& other) const;
    /// Plain `strcmp` against a text (no length rule).
    int compare(const char* other) const;
    /// Plain `strcasecmp` against a text (no length rule).
    int compare_nocase(const char* other) const;
    /// 1-based position of the first occurrence; 0 when absent.
    int find(const char* pattern) const;
    /// An other without text is found at 1.
    int find(const BString& other) const;
    /// Case-blind search; an empty other is found at 1.
    int find_nocase(const BString& other) const;
    /// Signed 32-bit value of the text in the radix; wraps on overflow.
    int32_t to_int_radix(int radix) const;
    int32_t to_int() const { return to_int_radix(10); }
    int32_t to_hex_int() const { return to_int_radix(16); }

    // Hashes over all `length` bytes.
    /// Rotating hash used by the symbol tables.
    uint32_t hash() const;
    uint32_t hash_seeded(uint32_t seed) const;
    /// Shifting hash with a final fold.
    uint32_t hash_fold() const;
    uint32_t hash_fold_seeded(uint32_t seed) const;

    // Number texts; each replaces the text.
    /// Decimal text of x in w characters after a sign column (w outside
    /// 1..18 counts as 18); fixed or exponent form, optionally trimmed of
    /// trailing zeros. Every printer of the system goes through this.
    BString& format_double(int w, bool trim, bool wide_exponent, double x);
    /// `format_double` with the default digit count, untrimmed, narrow exponent.
    BString& from_double(double x);
    /// The same, trimmed.
    BString& from_double_trim(double x);
    /// Sets the process-wide default digit count (initially 8); returns the old one.
    static int set_default_digits(int w);
    static int default_digits();
    BString& from_int(int v);
    BString& from_int_width(int v, int width);
    BString& from_hex(unsigned v);
    /// At least width hexadecimal digits, zero-padded.
    BString& from_hex_width(unsigned v, int width);

    // Printing.
    void print(FILE* stream, const char* prefix, const char* suffix) const;
    void println(FILE* stream) const;
    /// Text, blanks up to width characters, then suffix.
    void print_padded(FILE* stream, int width, const char* suffix) const;
    /// "(length,limit,buffer)" and the text; a newline when suffix is null.
    void print_info(FILE* stream, const char* prefix, const char* suffix) const;

    /// The text, or "" for a string without a buffer.
    const char* c_str() const { return text ? text : ""; }
    bool empty() const { return length == 0; }
};

/// Rotating hash of a plain text (the same as `BString::hash`).
uint32_t hash_text(const char* source);
uint32_t hash_text_seeded(const char* source, uint32_t seed);
/// Shifting hash of a plain text (the same as `BString::hash_fold`).
uint32_t hash_fold_text(const char* source);
uint32_t hash_fold_text_seeded(const char* source, uint32_t seed);

/// Converts a plain text in place.
void uppercase_text(char* source);
void lowercase_text(char* source);

/// The text of `BString::format_double` written at `out`, which has room
/// for `BString::number_buffer` characters (not NUL-ended); its length.
/// For writers of many numbers that need no string of their own.
int format_double_chars(char* out, int w, bool trim, bool wide_exponent, double x);

/// `format_double` (w, untrimmed, narrow exponent) written with "%*s" in width.
void print_double(FILE* stream, int w, int width, double x);
/// The same followed by a newline.
void println_double(FILE* stream, int w, int width, double x);

/// Splits a path (trailing blanks ignored) into directory (separator kept),
/// name and extension (point kept); ':' also ends a directory.
void split_path(const BString& path, BString& dir, BString& name, BString& ext,
                char separator = '/');
