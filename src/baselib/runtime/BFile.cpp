/*
 * Reads and writes files through one buffer per object: bytes, blocks, typed numbers, counted
 * strings and lines. `state` decides which calls are allowed; at_end marks a used-up source and
 * full a target that takes no more. In reading, `pos` to `fill` is the unread part and `offset`
 * the file position behind the buffer. In writing, `pos` counts the pending bytes, `fill` is the
 * capacity and `offset` the position of the buffer's first byte. With a nonzero `kind` the buffer
 * is neither refilled from nor drained to a descriptor.
 */
#include "runtime/BFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/OutputFile.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

// The function that drain writes through, atomic because it can be exchanged while other threads
// write. drain loads it once per call, so one drain never mixes two functions.
std::atomic<BFileWriteCall> g_write_call{&::write};

/// Byte-order code of this machine: 0 little-endian, 1 big-endian.
constexpr int native_order_code() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return 1;
#else
    return 0;
#endif
}

/// What `BFile::drain` answers when the device took no bytes at all.
constexpr int took_nothing = -1;

/// The system error reported for a device that takes nothing.
int reported_error(int error_number) {
    // The code -1 cannot collide with an errno value, since those are positive; it becomes ENOSPC
    // only for the message.
    return error_number == took_nothing ? ENOSPC : error_number;
}

// Bytes that stop a copied run in read_line. With `escape` at 0 the last test merely repeats the
// NUL test.
bool is_line_special(uint8_t b, uint8_t escape) {
    return b == 0 || b == '\n' || b == '\r' || b == BFile::end_of_file_char || b == escape;
}

}  // namespace

BFileWriteCall bfile_write_call() {
    return g_write_call.load();
}
void set_bfile_write_call(BFileWriteCall call) {
    g_write_call.store(call ? call : &::write);
}

// Swaps the outer pair and moves inwards, so 01 02 03 04 becomes 04 03 02 01. The middle byte of
// an odd count stays, and n below 2 changes nothing.
void reverse_bytes(void* bytes, int n) {
    auto* b = static_cast<uint8_t*>(bytes);
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        const uint8_t t = b[i];
        b[i] = b[j];
        b[j] = t;
    }
}

// ---------------------------------------------------------------- life cycle

BFile::~BFile() {
    // An owner that never called close_write still gets its pending bytes written and its
    // replacement file renamed into place.
    if (state == writing || state == full) {
        try {
            close_write();
        } catch (const RTException&) {
            // The record is already in the log; a destructor must not throw.
        }
    }
    // Still open here when the file was being read; close_write has already set fd to -1.
    if (fd >= 0) ::close(fd);
    fd = -1;
    free_buffer();
}

// Drops everything without writing: pending bytes are lost, unlike in close_write. It accepts any
// state and leaves `path` and `error_text` as they were.
void BFile::reset() {
    free_buffer();
    if (fd >= 0) ::close(fd);
    // A new version not closed is dropped; the old one stays.
    if (!temp_path.empty()) ::unlink(temp_path.c_str());
    temp_path.clear();
    state = closed;
    kind = 0;
    escape = 0;
    cut_long_lines = false;
    long_line = false;
    swap = false;
    fd = -1;
    buffer_size = 0;
    fill = 0;
    pos = 0;
    offset = 0;
    file_size = 0;
}

void BFile::take(BFile& other) {
    if (&other == this) return;
    if (state != closed) state_error();
    free_buffer();
    state = other.state;
    kind = other.kind;
    swap = other.swap;
    fd = other.fd;
    buffer = other.buffer;
    buffer_size = other.buffer_size;
    fill = other.fill;
    pos = other.pos;
    offset = other.offset;
    path.take(other.path);
    temp_path = std::move(other.temp_path);
    other.temp_path.clear();
    // Buffer, descriptor and temporary name must be cleared in `other` before its reset, which
    // would otherwise free, close and delete what this object now owns.
    other.buffer = nullptr;
    other.fd = -1;
    other.reset();
}

void BFile::free_buffer() {
    delete[] buffer;
    buffer = nullptr;
}

// The code names the byte order of the file's data, 0 little-endian and 1 big-endian. On a
// little-endian machine code 1 turns swapping on and code 0 turns it off.
void BFile::set_swap(int code) {
    swap = code != native_order_code();
}

bool BFile::refuse_kind(unsigned mode) {
    error_text.assign(S_ISDIR(mode) ? std::strerror(EISDIR) : "Not a regular file");
    return false;
}

bool BFile::open_read(int size, const char* file_path) {
    TRACE("BFile::open_read");
    if (state != closed) state_error();
    if (buffer) uncle("Duplicate buffer allocation");
    if (size <= 0) uncle("Memory allocation failed");
    path.assign(file_path);
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        error_text.assign(std::strerror(errno));
        return false;
    }
    // Only regular files are read: a folder fails at the first read, a device
    // such as /dev/zero never ends and a pipe may block for ever. They are
    // refused before anything is opened, and once more on the open descriptor
    // in case the name changed in between.
    if (!S_ISREG(status.st_mode)) return refuse_kind(status.st_mode);
    file_size = static_cast<int64_t>(status.st_size);
    // O_NONBLOCK keeps the open from waiting if the name has become a pipe since the stat, and
    // O_NOCTTY keeps a terminal from becoming the controlling one. The check on the descriptor
    // then refuses both.
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (handle < 0) {
        error_text.assign(std::strerror(errno));
        return false;
    }
    if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(handle);
        return refuse_kind(status.st_mode);
    }
    buffer = new (std::nothrow) uint8_t[size]();
    if (!buffer) {
        ::close(handle);
        uncle("Memory allocation failed");
    }
    fd = handle;
    state = reading;
    kind = 0;
    swap = false;
    buffer_size = size;
    fill = 0;
    pos = 0;
    offset = 0;
    ssize_t n;
    // The first block is read at once, so a read error shows while opening; it throws instead of
    // returning false. An empty file still opens: fill is 0, and the first getc or read moves the
    // state to at_end.
    do {
        n = ::read(fd, buffer, static_cast<size_t>(buffer_size));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // Nobody holds a file that failed to open: release it before throwing.
        const int error_number = errno;
        ::close(fd);
        fd = -1;
        free_buffer();
        state = closed;
        system_error("Open", error_number);
    }
    fill = static_cast<int32_t>(n);
    offset = n;
    return true;
}

void BFile::close_read() {
    TRACE("BFile::close_read");
    if (state == closed) return;
    if (state != reading && state != at_end) state_error();
    if (fd >= 0) ::close(fd);
    fd = -1;
    free_buffer();
    state = closed;
    fill = 0;
    pos = 0;
}

// Throws on failure, where open_read mostly answers false. With `replace` and an existing regular
// file, the bytes go to a temporary file that close_write renames over `path`, so the old content
// stays readable under its name until then.
bool BFile::create(int size, const char* file_path, bool replace) {
    TRACE("BFile::create");
    if (state != closed) state_error();
    if (buffer) uncle("Duplicate buffer allocation");
    if (size <= 0) uncle("Memory allocation failed");
    path.assign(file_path);
    temp_path.clear();
    int handle = -1;
    struct stat own {};
    // A link, a device or a pipe is written through, as without `replace`.
    if (replace && ::lstat(path.c_str(), &own) == 0 && S_ISREG(own.st_mode)) {
        std::string temp;
        handle = OutputFile::create_temporary(path.c_str(), temp);
        if (handle >= 0) {
            temp_path = temp;
            // The new version keeps the old one's permission bits.
            if (::fchmod(handle, own.st_mode & 07777) != 0) {
                // Not ours to change: the folder's defaults stand.
            }
        }
    }
    // Also the fallback when no temporary file could be made; the old content is then truncated at
    // once.
    if (handle < 0) handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (handle < 0) system_error("Create", errno);
    buffer = new (std::nothrow) uint8_t[size]();
    if (!buffer) {
        ::close(handle);
        if (!temp_path.empty()) ::unlink(temp_path.c_str());
        temp_path.clear();
        uncle("Memory allocation failed");
    }
    fd = handle;
    buffer_size = size;
    fill = size;
    state = writing;
    kind = 0;
    swap = false;
    pos = 0;
    offset = 0;
    return true;
}

// Writes the pending bytes, repeating after short writes, and returns 0, an errno value or
// took_nothing. What was not written moves to the front: with 100 pending and an error after 60,
// offset grows by 60 and pos becomes 40, so a later drain goes on at the right byte.
int BFile::drain() {
    const BFileWriteCall call = bfile_write_call();
    int written = 0;
    int error_number = 0;
    while (written < pos) {
        const ssize_t n = call(fd, buffer + written, static_cast<size_t>(pos - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            error_number = errno;
            break;
        }
        if (n == 0) {
            error_number = took_nothing;
            break;
        }
        written += static_cast<int>(n);
    }
    if (written > 0 && written < pos) {
        std::memmove(buffer, buffer + written, static_cast<size_t>(pos - written));
    }
    offset += written;
    pos -= written;
    return error_number;
}

// Called when pos has reached fill. True means that drain emptied the buffer and pos is 0 again.
// False leaves the state at full, and the caller stops with what it has stored so far; a device
// error throws instead.
bool BFile::make_room() {
    if (kind != 0) {
        state = full;
        return false;
    }
    const int error_number = drain();
    if (error_number == took_nothing) {
        state = full;
        return false;
    }
    if (error_number != 0) system_error("Write", error_number);
    return true;
}

void BFile::flush() {
    if (state == closed) return;
    if (state != writing) state_error();
    if (kind != 0 || pos == 0) return;
    const int error_number = drain();
    if (error_number == 0) return;
    // make_room can report a full device through its result, but flush returns nothing, so here
    // the same case sets the state and also throws.
    if (error_number == took_nothing) state = full;
    system_error("Write", reported_error(error_number));
}

void BFile::close_write() {
    TRACE("BFile::close_write");
    if (state == closed) return;
    if (state != writing && state != full) state_error();
    // The first error is kept while the clean-up goes on and is thrown only at the end, so buffer,
    // descriptor and temporary file are released on failure too.
    int error_number = 0;
    // A file in state full gets one more try here, since space may have been freed meanwhile.
    if (kind == 0 && pos > 0) error_number = drain();
    // close can report a write error that was held back until now, so the rename has to wait for
    // its result.
    if (fd >= 0 && ::close(fd) != 0 && error_number == 0) error_number = errno;
    fd = -1;
    if (!temp_path.empty()) {
        // Whole, the new version takes the name; cut, the old one stays.
        if (error_number == 0 && std::rename(temp_path.c_str(), path.c_str()) != 0)
            error_number = errno;
        if (error_number != 0) ::unlink(temp_path.c_str());
        temp_path.clear();
    }
    free_buffer();
    state = closed;
    fill = 0;
    pos = 0;
    if (error_number != 0) system_error("Close", reported_error(error_number));
}

// ---------------------------------------------------------------- errors

void BFile::state_error() const {
    char text[48];
    std::snprintf(text, sizeof text, "Illegal file state (%d)", static_cast<int>(state));
    // tell has no return statement after its call of state_error, so this call must not come back.
    uncle(text);
}

void BFile::system_error(const char* operation, int error_number) const {
    ThreadContext* ctx = current_context();
    char local[ThreadContext::buffer_size];
    // Uses the thread's message buffer when there is one, else the local array; a longer message
    // is cut to fit.
    char* text = ctx->buffer ? ctx->buffer : local;
    std::snprintf(text, ThreadContext::buffer_size, "%s: %s", operation, path.c_str());
    // Set after the formatting and just before the throw, because snprintf and the callers'
    // clean-up may have changed errno.
    errno = error_number;
    throw RTException(text, sys_err);
}

// ---------------------------------------------------------------- reading

bool BFile::refill(const char* operation) {
    // Overwrites the buffer from its start, so it may be called only when every byte in it has
    // been used.
    ssize_t n;
    do {
        n = ::read(fd, buffer, static_cast<size_t>(buffer_size));
    } while (n < 0 && errno == EINTR);
    if (n < 0) system_error(operation, errno);
    pos = 0;
    if (n == 0) {
        // pos goes back to 0 with fill so that `tell` stays at the file's end.
        fill = 0;
        state = at_end;
        return false;
    }
    fill = static_cast<int32_t>(n);
    offset += n;
    return true;
}

// The end shows in `state`, not in the value: the call that runs out of data returns 0, which may
// also be a data byte, and later calls return end_of_file_char. Callers therefore test for at_end
// after getc.
int BFile::getc_slow() {
    if (state == at_end) return end_of_file_char;
    if (state != reading) state_error();
    if (pos < fill) return buffer[pos++];
    if (kind != 0) {
        state = at_end;
        return 0;
    }
    if (!refill("Read")) return 0;
    pos = 1;
    return buffer[0];
}

// Returns the number of bytes copied. A call that starts at the end zeroes the destination, but
// one that meets the end on its way leaves the remaining bytes untouched, so callers must clear
// them or check the count.
int BFile::read(void* destination, int n) {
    if (n <= 0) return 0;
    if (state == at_end) {
        std::memset(destination, 0, static_cast<size_t>(n));
        return 0;
    }
    if (state != reading) state_error();
    auto* out = static_cast<uint8_t*>(destination);
    int copied = 0;
    // A request for 100 bytes with 30 left in the buffer copies 30, refills and copies the other
    // 70, in more rounds if the refill brings fewer.
    while (copied < n) {
        if (pos >= fill) {
            if (kind != 0) {
                state = at_end;
                break;
            }
            if (!refill("Read")) break;
        }
        const int run = std::min(n - copied, fill - pos);
        std::memcpy(out + copied, buffer + pos, static_cast<size_t>(run));
        pos += run;
        copied += run;
    }
    return copied;
}

// The typed readers start from a value of 0, which supplies the bytes that a short file does not.
// They do not report the shortage; it shows only in `state`.
void BFile::read_typed(void* bytes, int n) {
    read(bytes, n);
    if (swap) reverse_bytes(bytes, n);
}

uint16_t BFile::read_u16() {
    uint16_t v = 0;
    read_typed(&v, 2);
    return v;
}

int32_t BFile::read_i32() {
    int32_t v = 0;
    read_typed(&v, 4);
    return v;
}

float BFile::read_f32() {
    float v = 0;
    read_typed(&v, 4);
    return v;
}

double BFile::read_f64() {
    double v = 0;
    read_typed(&v, 8);
    return v;
}

// The 16-bit count comes first, so the text may hold NUL bytes and line ends. In a short file
// `length` is still the stored count.
void BFile::read_bstring(BString& out) {
    const int n = read_u16();
    out.reserve(n, n);
    if (n > 0) {
        const int got = read(out.text, n);
        // A short file leaves zeros, never stale text.
        if (got < n) std::memset(out.text + got, 0, static_cast<size_t>(n - got));
    }
    out.length = static_cast<uint16_t>(n);
    out.text[n] = '\0';
}

// Returns the stored count even when it exceeds `max`, and writes no terminator. With a count of
// 300 and max 255, 255 bytes are stored and 45 are read into scratch, so that the next read starts
// at the following item.
int BFile::read_cstring(char* destination, int max) {
    const int n = read_u16();
    const int stored = max < 0 ? 0 : std::min(n, max);
    if (stored > 0) read(destination, stored);
    char scratch[256];
    for (int rest = n - stored; rest > 0;) {
        const int step = std::min(rest, static_cast<int>(sizeof scratch));
        if (read(scratch, step) < step) break;
        rest -= step;
    }
    return n;
}

// False comes only with cut_long_lines set, when the bytes would pass max_length; none of them is
// then appended. Without that setting such a line is a fatal error.
bool BFile::append_to_line(BString& out, const uint8_t* bytes, int n) {
    if (n <= 0) return true;
    const int length = out.length;
    const int grown = length + n;
    if (grown > BString::max_length) {
        if (cut_long_lines) {
            long_line = true;
            return false;
        }
        char text[ThreadContext::buffer_size];
        std::snprintf(text, sizeof text, "Line too long (more than %d characters) in file %s",
                      BString::max_length, path.c_str());
        Fatal_Error(text);
    }
    // With limit 15, length 10 and 8 more bytes, grown is 18 and room becomes the larger of 19 and
    // 32. The cap at max_length still covers grown, which was checked above.
    if (grown >= out.limit) {
        // Doubling keeps long lines linear in their length.
        int room = std::max(grown + 1, 2 * (out.limit + 1));
        if (room > BString::max_length) room = BString::max_length;
        out.reserve(length, room);
    }
    std::memcpy(out.text + length, bytes, static_cast<size_t>(n));
    out.length = static_cast<uint16_t>(grown);
    out.text[grown] = '\0';
    return true;
}

// A line ends at LF, CR, CR LF, NUL, end_of_file_char or the end of the data, and none of these is
// stored. An empty result can be an empty line or the end, so the caller has to look at `state`.
void BFile::read_line(BString& out) {
    if (out.text == nullptr) {
        out.reserve(0, 15);
    } else {
        out.length = 0;
        out.text[0] = '\0';
    }
    long_line = false;
    nul_ended = false;
    if (state == at_end) return;
    if (state != reading) state_error();
    const auto esc = static_cast<uint8_t>(escape);
    for (;;) {
        // Plain characters are copied in runs straight from the buffer.
        if (pos < fill) {
            const int start = pos;
            int end = start;
            while (end < fill && !is_line_special(buffer[end], esc)) ++end;
            // pos moves only after the append, so a run refused as too long stays in the buffer
            // and is what the next call reads.
            if (!append_to_line(out, buffer + start, end - start)) return;
            pos = end;
            if (pos == fill) continue;
        }
        const int c = getc();
        if (state == at_end) return;  // the end of the data ends the line
        if (esc != 0 && c == esc) {
            // The escape byte and the 8 bytes after it are copied as they are, so a value among
            // them that looks like a line end or an escape does not act as one. If the data ends
            // early, the bytes read so far are kept.
            uint8_t raw[9];
            int n = 0;
            raw[n++] = static_cast<uint8_t>(c);
            while (n < 9) {
                const int b = getc();
                if (state == at_end) break;
                raw[n++] = static_cast<uint8_t>(b);
            }
            if (!append_to_line(out, raw, n)) return;
            if (state == at_end) return;
            continue;
        }
        if (c == end_of_file_char) {
            state = at_end;
            return;
        }
        if (c == '\r') {
            const int next = getc();
            // A lone CR ends the line too, so the byte after it is put back. getc leaves pos at 1
            // or more even after a refill, so the step stays inside the buffer; at the end nothing
            // was read and pos must not move.
            if (next != '\n' && state != at_end) --pos;
            return;
        }
        if (c == 0) nul_ended = true;
        if (c == 0 || c == '\n') return;
        // An ordinary byte arrives here when getc had to refill and has already consumed it; the
        // bytes behind it are copied in runs again.
        const auto b = static_cast<uint8_t>(c);
        if (!append_to_line(out, &b, 1)) return;
    }
}

// Same line ends as the other form, but no escape handling and no terminator. Characters beyond
// `max` overwrite the last place: "abcdef" with max 4 gives "abcf" and the result 4. With max 0 or
// less the line is skipped.
int BFile::read_line(char* destination, int max) {
    if (state == at_end) return 0;
    if (state != reading) state_error();
    int count = 0;
    for (;;) {
        const int c = getc();
        if (state == at_end) break;
        if (c == end_of_file_char) {
            state = at_end;
            break;
        }
        if (c == '\r') {
            const int next = getc();
            if (next != '\n' && state != at_end) --pos;
            break;
        }
        if (c == 0 || c == '\n') break;
        if (max <= 0) continue;
        if (count < max) {
            destination[count++] = static_cast<char>(c);
        } else {
            destination[max - 1] = static_cast<char>(c);
        }
    }
    return count;
}

// Asks the descriptor anew rather than using file_size from the opening. It is refused once the
// state is at_end.
int64_t BFile::size() {
    if (kind != 0) uncle("Illegal file kind");
    if (state != reading) state_error();
    struct stat info;
    if (::fstat(fd, &info) != 0) system_error("Read", errno);
    return info.st_size;
}

// ---------------------------------------------------------------- writing

int BFile::write(const void* source, int n) {
    if (state != writing) state_error();
    const auto* in = static_cast<const uint8_t*>(source);
    // Fewer than n bytes are taken only when make_room fails. The state is then full, and a
    // further write or putc ends in state_error.
    int taken = 0;
    while (taken < n) {
        if (pos == fill && !make_room()) break;
        const int run = std::min(n - taken, fill - pos);
        std::memcpy(buffer + pos, in + taken, static_cast<size_t>(run));
        pos += run;
        taken += run;
    }
    return taken;
}

int BFile::putc(int ch) {
    if (state != writing) state_error();
    if (pos == fill && !make_room()) return 0;
    buffer[pos++] = static_cast<uint8_t>(ch);
    return 1;
}

void BFile::write_typed(const void* bytes, int n) {
    // The swap is done on a copy, so the caller's value keeps its order; n may be at most 8.
    uint8_t local[8];
    std::memcpy(local, bytes, static_cast<size_t>(n));
    if (swap) reverse_bytes(local, n);
    write(local, n);
}

void BFile::write_u16(uint16_t v) {
    write_typed(&v, 2);
}
void BFile::write_i32(int32_t v) {
    write_typed(&v, 4);
}
void BFile::write_f32(float v) {
    write_typed(&v, 4);
}
void BFile::write_f64(double v) {
    write_typed(&v, 8);
}

void BFile::write_cstring(const char* text) {
    const char* source = text ? text : "";
    const size_t n = std::strlen(source);
    // Checked before the count goes out, so a refused string leaves no partial item in the file.
    // The largest length a 16-bit count can hold is 65535.
    if (n > 0xFFFF) {
        char message[ThreadContext::buffer_size];
        std::snprintf(message, sizeof message,
                      "String of %zu bytes is too long for a counted string in %s", n,
                      path.c_str());
        uncle(message);
    }
    write_u16(static_cast<uint16_t>(n));
    write(source, static_cast<int>(n));
}

void BFile::write_bstring(const BString& s) {
    write_u16(s.length);
    if (s.length > 0) write(s.text, s.length);
}

// Writes neither count nor newline, so successive calls build up one line.
void BFile::write_text(const BString& s) {
    if (s.length > 0) write(s.text, s.length);
}

void BFile::write_line(const char* text) {
    const char* source = text ? text : "";
    size_t rest = std::strlen(source);
    // Written whole, however long; in steps an int count can carry.
    while (rest > 0) {
        const int step = rest > (1u << 30) ? (1 << 30) : static_cast<int>(rest);
        const int taken = write(source, step);
        // No newline after a cut text: the state is now full, and putc would end in state_error.
        if (taken < step) return;
        source += step;
        rest -= static_cast<size_t>(step);
    }
    putc('\n');
}

void BFile::write_line(const BString& s) {
    if (s.length > 0 && write(s.text, s.length) < s.length) return;
    putc('\n');
}

// ---------------------------------------------------------------- positions

int64_t BFile::tell() const {
    if (kind != 0) uncle("Illegal file kind");
    // With offset 4096, fill 4096 and pos 100, the next byte to read is number 100 of the file. In
    // writing the pending bytes lie behind offset, so pos is simply added.
    if (state == reading || state == at_end) return offset + pos - fill;
    if (state == writing) return offset + pos;
    state_error();
}

void BFile::seek(int64_t where) {
    TRACE("BFile::seek");
    if (state == writing) {
        if (kind == 0 && pos > 0) {
            // The pending bytes belong at the old position, so they must go out before offset
            // changes.
            const int error_number = drain();
            if (error_number != 0) {
                if (error_number == took_nothing) state = full;
                system_error("Seek", reported_error(error_number));
            }
        }
    } else if (state == reading) {
        // Emptying the buffer makes the next read refill from the new position.
        fill = 0;
    } else if (state == at_end) {
        fill = 0;
        // In a 100-byte file read to its end, a seek to 40 allows reading again, while a seek to
        // 100 stays at_end.
        if (where < offset) state = reading;
    } else {
        state_error();
    }
    pos = 0;
    offset = where;
    if (kind == 0 && ::lseek(fd, static_cast<off_t>(where), SEEK_SET) < 0) {
        system_error("Seek", errno);
    }
}
