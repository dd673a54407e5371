#pragma once
/// The engine's one file type for binary and text files: a file descriptor
/// with one buffer, opened for reading or for writing. Plot files, transfer
/// files, exports and the script reader all go through it, so its encoding is
/// theirs: typed values as their raw bytes in the machine's order (reversed
/// when swapping is on), strings as a 16-bit length and their bytes.

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "runtime/BString.h"

/// The write call used for disk files. Tests replace it to count the system
/// writes or to simulate a device that takes nothing.
using BFileWriteCall = ssize_t (*)(int fd, const void* data, size_t n);
BFileWriteCall bfile_write_call();
void set_bfile_write_call(BFileWriteCall call);

/// Reverses the first n bytes in place (nothing for n below 2).
void reverse_bytes(void* bytes, int n);

/// Buffered file of typed values and text lines. Used by one thread at a time.
/// Operating-system failures throw `RTException` category 2 with "%s: %s"
/// (operation, path); misuse raises "Illegal file state (%d)" through `uncle`.
class BFile {
public:
    enum State : int32_t { closed = 0, reading = 1, writing = 2, at_end = 3, full = 4 };
    static constexpr uint8_t end_of_file_char = 26;  ///< ^Z: what `getc` gives past the end.

    int32_t state = closed;
    int32_t kind = 0;  ///< 0 a disk file; anything else a buffer-only file.
    char escape = 0;   ///< `read_line` keeps this byte and the 8 after it raw; 0 none.
    /// `read_line` meeting a line longer than a `BString` holds stops there and
    /// sets `long_line`, leaving the report to the caller, instead of failing.
    bool cut_long_lines = false;
    bool long_line = false;  ///< The last `read_line` stopped at an over-long line.
    bool nul_ended = false;  ///< The last `read_line` ended at a NUL byte.
    bool swap = false;
    int32_t fd = -1;
    uint8_t* buffer = nullptr;  ///< Owned. Zero-filled when allocated; null when closed.
    int32_t buffer_size = 0;
    int32_t fill = 0;    ///< Reading: bytes of data in `buffer`; writing: `buffer_size`.
    int32_t pos = 0;     ///< Index of the next byte in `buffer`.
    int64_t offset = 0;  ///< Reading: bytes read so far; writing: file offset of `buffer`.
    int64_t file_size = 0;
    BString path;
    BString error_text;  ///< The system's text for the last failed open.
    /// Writing a new version of a file under a temporary name, which the
    /// close renames over `path`; empty when written in place.
    std::string temp_path;

    BFile() = default;
    BFile(const BFile&) = delete;
    BFile& operator=(const BFile&) = delete;
    /// Finishes a file still being written (a failure is logged, never thrown)
    /// and closes one still being read.
    ~BFile();

    /// Closed and empty; `path` and `error_text` are kept.
    void reset();
    /// Moves the other's open file here and leaves the other closed and empty.
    /// This file must be closed.
    void take(BFile& other);

    /// Opens for reading and reads the first buffer. False when the file is
    /// missing, is no regular file (a folder, a device, a pipe) or cannot be
    /// opened (`error_text` says why).
    bool open_read(int size, const char* file_path);
    void close_read();
    /// Creates (or truncates) for writing with permission bits 0644. With
    /// `replace`, an existing regular file is not touched until the close:
    /// the new version is written under a temporary name in its folder and
    /// renamed over it when closed without error (removed otherwise).
    bool create(int size, const char* file_path, bool replace = false);
    /// Writes the buffered bytes.
    void flush();
    /// Writes the buffered bytes and closes. The descriptor is closed and the
    /// buffer freed even when the write fails ("Close" is thrown after that).
    void close_write();

    /// Swapping is on when the code differs from the machine's own (0 on a
    /// little-endian machine); the big-endian netCDF writer passes 1.
    void set_swap(int code);
    void set_escape(char ch) { escape = ch; }
    bool at_eof() const { return state == at_end; }

    // Reading.
    /// Next byte as 0..255. At the end the first call gives 0 (and the file is
    /// at its end), every later call 26.
    int getc() {
        if (state == reading && pos < fill) return buffer[pos++];
        return getc_slow();
    }
    /// Up to n bytes; fewer when the file ends. At the end: n zero bytes and 0.
    int read(void* destination, int n);
    uint16_t read_u16();
    uint16_t read_i16() { return read_u16(); }
    int32_t read_i32();
    float read_f32();
    double read_f64();
    /// A 16-bit length and that many bytes.
    void read_bstring(BString& out);
    /// A 16-bit length n; min(n, max) bytes stored (no terminator), the rest
    /// skipped. Returns n.
    int read_cstring(char* destination, int max);
    /// One line: CR LF, LF, CR and NUL each end a line, ^Z ends the file, the
    /// escape byte keeps the next 8 bytes raw. At the end the empty string. A
    /// line longer than a `BString` holds is an error naming the file (see
    /// `cut_long_lines`).
    void read_line(BString& out);
    /// One line into an array: at most max bytes (further characters overwrite
    /// the last one), no terminator, no escape. Returns the count stored.
    int read_line(char* destination, int max);
    /// The file's current size from the system (reading only).
    int64_t size();

    // Writing.
    /// Takes n bytes; fewer only when the file became full.
    int write(const void* source, int n);
    /// One byte; 0 when the file is full (the buffered bytes are kept).
    int putc(int ch);
    void write_u16(uint16_t v);
    void write_i16(int16_t v) { write_u16(static_cast<uint16_t>(v)); }
    void write_i32(int32_t v);
    void write_f32(float v);
    void write_f64(double v);
    /// A counted string from a NUL-terminated text; a text longer than the
    /// 16-bit length is refused, never cut.
    void write_cstring(const char* text);
    void write_bstring(const BString& s);
    /// The string's bytes, no length.
    void write_text(const BString& s);
    /// The text's bytes (all of them), then LF.
    void write_line(const char* text);
    void write_line(const BString& s);

    // Positions.
    /// File position of the next byte.
    int64_t tell() const;
    /// Moves to an absolute file offset.
    void seek(int64_t where);

private:
    /// `error_text` for a path of the given mode that is no regular file; false.
    bool refuse_kind(unsigned mode);
    int getc_slow();
    /// Reads the next buffer; false at the end of the data.
    bool refill(const char* operation);
    /// Writes every buffered byte unless the device stops taking them; what
    /// is left unwritten moves to the front of the buffer. Returns 0, the
    /// system error number, or -1 when a write took nothing.
    int drain();
    /// Makes room for one more byte in a full buffer; false when the file is full.
    bool make_room();
    /// Appends n bytes to a line; a line a `BString` cannot hold is refused,
    /// or with `cut_long_lines` marked in `long_line` (false is returned).
    bool append_to_line(BString& out, const uint8_t* bytes, int n);
    void free_buffer();
    [[noreturn]] void state_error() const;
    [[noreturn]] void system_error(const char* operation, int error_number) const;
    void write_typed(const void* bytes, int n);
    void read_typed(void* bytes, int n);
};
