/*
 * Writes a mesh with its field coefficients as a text file and reads such a file back into a mesh
 * that can be evaluated. Writing passes from TransferContent through the buffer of Out; long runs
 * of lines may be formatted on workers while the bytes keep their serial order. For reading,
 * read_header comes first, then load_transfer reads the domain and the keyword blocks into content
 * and the coefficient tables and ends in build_mesh. Links are checked against the lists already
 * read, so nodes, sides and legs come before cells. Entity numbers count from 1 in the file, while
 * the vectors holding them start at 0.
 */
#include "plot/TransferFile.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "host/GlobalData.h"
#include "host/Progress.h"
#include "control/TableFile.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEvaluation.h"
#include "runtime/FaultGuard.h"
#include "runtime/Log.h"
#include "runtime/BString.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"

namespace {

/// The number as the formatter writes it, without its sign column (the
/// file's own blanks separate), in `text`: a file of a million numbers
/// makes no string for them.
std::string_view number_view(char (&text)[BString::number_buffer], double x, int digits,
                             bool trim) {
    const std::string_view t(text, size_t(format_double_chars(text, digits, trim, false, x)));
    const size_t first = t.find_first_not_of(' ');
    // The view points into text, so it holds until the next number is formatted there. A text of
    // blanks alone becomes "0", so that the reader still finds a number.
    return first == std::string_view::npos ? std::string_view("0") : t.substr(first);
}

/// The export rule for single-precision values: limited to the float
/// nearest 1e37, 0 below the reference, else rounded to single precision. A
/// NaN is written as 0: the file must stay readable.
double cleaned(double v, double reference) {
    const double bound = static_cast<double>(1e37f);
    // NaN is caught first because every comparison with it is false, so it would pass both the
    // limit and the reference test. With a reference of 1e-6, 5e-7 becomes 0, and 1e40 is brought
    // down to the bound.
    if (std::isnan(v)) return 0.0;
    const double limited = v < -bound ? -bound : v > bound ? bound : v;
    if (std::fabs(limited) < reference) return 0.0;
    return static_cast<double>(static_cast<float>(limited));
}

// The two characters at offset 2 * v are the digits of v, for v from 0 to 99, so one division by
// 100 yields two digits at a time.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/// One to four digits of v < 10000 at p, without leading zeros; the end.
char* up_to_four(char* p, uint32_t v) {
    // For 734 high is 7 and low is 34: one character for the 7, then the pair "34".
    const uint32_t high = v / 100u, low = v - 100u * high;
    if (v < 10u) {
        *p = static_cast<char>('0' + v);
        return p + 1;
    }
    if (v < 100u) {
        std::memcpy(p, digit_pairs + 2 * v, 2);
        return p + 2;
    }
    if (v < 1000u) {
        *p = static_cast<char>('0' + high);
        std::memcpy(p + 1, digit_pairs + 2 * low, 2);
        return p + 3;
    }
    std::memcpy(p, digit_pairs + 2 * high, 2);
    std::memcpy(p + 2, digit_pairs + 2 * low, 2);
    return p + 4;
}

/// Exactly four digits of v < 10000 at p, leading zeros kept; the end.
char* four(char* p, uint32_t v) {
    // The zeros matter in every group after the first: 42 has to come out as "0042" when more
    // digits stand before it.
    const uint32_t high = v / 100u, low = v - 100u * high;
    std::memcpy(p, digit_pairs + 2 * high, 2);
    std::memcpy(p + 2, digit_pairs + 2 * low, 2);
    return p + 4;
}

/// The decimal digits of v at p; the end of them. The same digits as
/// `std::to_chars`, in groups of four: the mesh blocks are millions of
/// integers, nearly all below 10^8.
char* decimal(char* p, uint32_t v) {
    if (v < 10000u) return up_to_four(p, v);
    if (v < 100000000u) {
        // 420007 splits into 42 and 7 and gives "42" followed by "0007".
        const uint32_t high = v / 10000u;
        return four(up_to_four(p, high), v - 10000u * high);
    }
    // Three groups reach the largest 32-bit value: 4294967295 splits into 42, 9496 and 7295.
    const uint32_t top = v / 100000000u, rest = v - 100000000u * top;
    const uint32_t high = rest / 10000u;
    return four(four(up_to_four(p, top), high), rest - 10000u * high);
}

/// The integer as "%lld" writes it, at p; the end of it.
char* decimal_signed(char* p, long long v) {
    // The subtraction is done unsigned, since negating the lowest long long as a signed number
    // would overflow.
    const unsigned long long magnitude =
        v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    // Magnitudes past 32 bits take the library's way. It may use 24 bytes from p, which the spare
    // room behind a chunk in Out covers.
    if (magnitude > 0xffffffffull) return std::to_chars(p, p + 24, v).ptr;
    if (v < 0) *p++ = '-';
    return decimal(p, static_cast<uint32_t>(magnitude));
}

/// The file's text, gathered in a buffer and written in large pieces:
/// numbers go through `std::to_chars` and the reused formatter, never
/// through a format string, since a mesh file holds millions of them.
struct Out {
    std::FILE* f;
    /// Not owned. When set, the text goes here instead of to `f`: a block
    /// of lines formatted on a worker.
    std::string* sink = nullptr;
    bool ok = true;
    static constexpr size_t chunk = size_t(1) << 16;
    /// Room for one more integer past the chunk, so that a number is
    /// written straight into the buffer.
    static constexpr size_t room = chunk + 32;
    std::unique_ptr<char[]> buffer{new char[room]};
    size_t used = 0;
    char number_text[BString::number_buffer];

    explicit Out(std::FILE* file) : f(file) {}
    /// Writes everything held.
    void flush() {
        // After a failed write ok stays false and nothing more goes to the file, but used is still
        // reset, so later calls keep working on the buffer and the failure is reported once at the
        // end.
        if (sink)
            sink->append(buffer.get(), used);
        else if (ok && used > 0 && std::fwrite(buffer.get(), 1, used, f) != used)
            ok = false;
        used = 0;
    }
    /// With a full chunk held: writes exactly that chunk and keeps the rest.
    /// The file then always holds a whole number of chunks, however the text
    /// came (line by line or a block at a time), so a write cut short by an
    /// error leaves the same bytes on either way.
    void spill() {
        if (sink) return flush();
        // One full chunk is written and the few bytes past it move to the front. That restores
        // used < chunk, which put, integer and spaced count on when they write without checking
        // for space.
        if (ok && std::fwrite(buffer.get(), 1, chunk, f) != chunk) ok = false;
        used -= chunk;
        std::memmove(buffer.get(), buffer.get() + chunk, used);
    }
    void put(std::string_view s) {
        // The spare room lets a text run past the chunk. With 65530 bytes held, 20 more make
        // 65550, under the room of 65568: the first 65536 are written and 14 stay.
        if (used + s.size() <= room) {
            std::memcpy(buffer.get() + used, s.data(), s.size());
            used += s.size();
            if (used >= chunk) spill();
            return;
        }
        if (sink) {
            // What is held goes first, so the long text follows it in order.
            flush();
            sink->append(s);
            return;
        }
        // used < chunk here: the chunk is filled up, then whole chunks go
        // straight from the text, and the rest stays held.
        const size_t top = chunk - used;
        std::memcpy(buffer.get() + used, s.data(), top);
        used = chunk;
        spill();
        s.remove_prefix(top);
        // Of 150000 bytes left, 131072 go out directly as two chunks and the last 18928 are kept
        // in the buffer.
        const size_t whole = s.size() - s.size() % chunk;
        if (whole > 0 && ok && std::fwrite(s.data(), 1, whole, f) != whole) ok = false;
        s.remove_prefix(whole);
        std::memcpy(buffer.get(), s.data(), s.size());
        used = s.size();
    }
    void put(char c) {
        buffer[used++] = c;
        if (used >= chunk) spill();
    }
    /// The integer as "%lld" writes it.
    void integer(long long v) {
        // used < chunk here, and 20 characters hold any long long.
        used = static_cast<size_t>(decimal_signed(buffer.get() + used, v) - buffer.get());
        if (used >= chunk) spill();
    }
    /// A blank, then the integer: " %lld".
    void spaced(long long v) {
        buffer[used++] = ' ';
        integer(v);
    }
    /// " %d" for each of the n values, written through one pointer: a blank,
    /// a sign and ten digits hold any of them.
    void spaced(const int32_t* values, size_t n) {
        constexpr size_t widest = 12;
        while (n > 0) {
            // used < chunk here, so at least two fit.
            const size_t k = std::min(n, (room - used) / widest);
            char* p = buffer.get() + used;
            for (size_t i = 0; i < k; ++i) {
                *p++ = ' ';
                p = decimal_signed(p, values[i]);
            }
            used = static_cast<size_t>(p - buffer.get());
            if (used >= chunk) spill();
            values += k;
            n -= k;
        }
    }
    void spaced(const TransferInts& list) { spaced(list.data(), list.size()); }
    /// The number in the formatter's form without its sign column.
    void number(double x, int digits, bool trim) { put(number_view(number_text, x, digits, trim)); }
    void printf_int(const char* format, long long v) {
        char buf[256];
        // The format has to hold exactly one %lld. Text beyond 255 characters would be cut, so a
        // longer header line needs a larger buffer.
        std::snprintf(buf, sizeof buf, format, v);
        put(std::string_view(buf));
    }
    void spaces(const std::vector<int32_t>& list) {
        // No count is written for this list; the reader's read_list goes on to the closing
        // parenthesis.
        put(" (");
        for (int32_t s : list) spaced(s);
        put(")\n");
    }
    void ten_a_line(const std::vector<double>& values) {
        for (size_t k = 0; k < values.size(); ++k) {
            put(' ');
            number(values[k], 12, false);
            // The line ends after each tenth value and after the last: 25 values give lines of 10,
            // 10 and 5. An empty list writes nothing at all.
            if (k % 10 == 9 || k + 1 == values.size()) put('\n');
        }
    }
};

/// Lines per block of a run formatted on a worker, and ring slots per
/// worker: the text formatted and not yet written is at most a ring's.
constexpr size_t run_block = 2048;
constexpr size_t blocks_per_worker = 4;

/// A run's lines on the workers. Each worker takes the next block, formats
/// its lines into the block's slot of a ring of texts and marks it ready;
/// whichever worker holds the writer's turn puts the ready blocks through
/// the body's stream in block order, so the bytes are the serial ones and
/// the writing overlaps the formatting. A worker that meets an error or a
/// fault marks the run: the others stop, and the blocks before the first
/// one not written are all that went to the stream.
template <class Record, class Line>
struct RunRing {
    const Line* line = nullptr;
    Out* out = nullptr;  ///< Not owned. The body's stream; touched only in the writer's turn.
    size_t count = 0;    ///< Lines in the run.
    size_t blocks = 0;   ///< Blocks in the run.
    size_t ring = 0;     ///< Slots in the ring; block b goes to slot b % ring.
    std::vector<std::string>* texts = nullptr;     ///< Not owned. Per slot its text.
    std::unique_ptr<std::atomic<size_t>[]> ready;  ///< Per slot: 1 + the block it holds.
    std::atomic<size_t> next{0};                   ///< The next block to format.
    std::atomic<size_t> written{0};                ///< Blocks written.
    std::atomic<bool> writing{false};              ///< The writer's turn is taken.
    std::atomic<bool> irregular{false};
    /// Changes on every block written and on the mark: a worker waiting for
    /// a free slot waits on it.
    std::atomic<uint32_t> progress{0};

    void mark_irregular() {
        // The mark is stored before the counter changes, so a worker woken by the change finds the
        // mark set and stops.
        irregular.store(true);
        progress.fetch_add(1);
        progress.notify_all();
    }
    /// Writes the ready blocks in order while it holds the turn. A block
    /// made ready while another worker held the turn is looked at again
    /// once the turn is given back, so none is left behind.
    void drain() {
        for (;;) {
            // Only the worker that finds the flag clear becomes the writer; the others go back to
            // formatting. This keeps out, which has no lock of its own, in one thread at a time.
            if (writing.exchange(true)) return;
            size_t w = written.load();
            // Slots are reused, so ready names the block and not just a state. With a ring of 16,
            // slot 3 holds 4 for block 3 and later 20 for block 19; a writer waiting for block 19
            // does not take the old text for it.
            while (w < blocks && !irregular.load() && ready[w % ring].load() == w + 1) {
                out->put((*texts)[w % ring]);
                // written moves on only after the text has gone to the stream, because that step
                // frees the slot for the block one ring later.
                written.store(++w);
                progress.fetch_add(1);
                progress.notify_all();
            }
            writing.store(false);
            if (w >= blocks || irregular.load() || ready[w % ring].load() != w + 1) return;
        }
    }
    static void format(void* data) {
        RunRing& r = *static_cast<RunRing*>(data);
        Record record;
        // Each worker has its own stream and scratch record, so the formatting shares nothing but
        // the slots. The null file is never used, since sink is set before any line is written.
        Out o(nullptr);
        for (;;) {
            if (r.irregular.load()) return;
            // The atomic step gives each block number to one worker. Numbers run past blocks at
            // the end, which is how a worker learns that nothing is left.
            const size_t b = r.next.fetch_add(1);
            if (b >= r.blocks) return;
            // The slot is free once the block a ring before was written.
            for (;;) {
                // The counter is read before the conditions are tested. If a block is written
                // between the test and the wait, the counter no longer equals seen and the wait
                // returns at once; read later, that change could be missed and the worker would
                // sleep on.
                const uint32_t seen = r.progress.load();
                if (r.irregular.load()) return;
                // With a ring of 16, block 20 needs slot 4 and has to wait until block 4 is
                // written: written = 4 gives 20 < 20, false, and written = 5 gives 20 < 21.
                if (b < r.written.load() + r.ring) break;
                r.progress.wait(seen);
            }
            const size_t slot = b % r.ring;
            std::string& text = (*r.texts)[slot];
            text.clear();
            o.sink = &text;
            const size_t from = b * run_block;
            // The last block may be short: 5000 lines make 3 blocks, the last from 4096 to 5000.
            const size_t to = std::min(from + run_block, r.count);
            for (size_t k = from; k < to; ++k) (*r.line)(o, k, record);
            // The tail still in the worker's buffer has to reach the text before the slot is
            // marked ready. The store to ready then makes the finished text visible to whichever
            // worker writes it.
            o.flush();
            r.ready[slot].store(b + 1);
            r.drain();
        }
    }
    /// The pool's job: no error or fault leaves it, so the pool reports
    /// nothing; the run is marked instead.
    static int job(void* data, int32_t, int32_t, int32_t, ThreadIndex thread) {
        RunRing& r = *static_cast<RunRing*>(data);
        try {
            // run_recoverable reports a fault by a result other than 0, while a C++ exception
            // lands in the catch below. Both end in the same mark, so write_run has one condition
            // to look at.
            if (Platform::run_recoverable(current_context(thread), format, data) != 0)
                r.mark_irregular();
        } catch (...) {
            r.mark_irregular();
        }
        return 0;
    }
};

/// The workers a body's runs are formatted on (none: one line at a time).
struct RunPool {
    ServiceThreadVector* workers = nullptr;  ///< Not owned.
    std::vector<std::string> texts;          ///< The ring's texts; reused by every run.
};

/// Lines 0..count-1 of a run: `line(o, k, record)` writes line k, `record`
/// being scratch reused from line to line. With workers the lines are
/// formatted and written a block at a time on the pool, the same bytes as
/// one line at a time. When a worker could not finish its block, the run
/// goes on here line by line from the first block not written, which
/// meets the same error in the same place as one thread does; the rest of
/// the body is then written here too.
template <class Record, class Line>
void write_run(Out& o, RunPool& pool, size_t count, const Line& line) {
    size_t k = 0;
    // Runs shorter than two blocks, 4096 lines, are written here directly, as there would be
    // nothing to share out.
    if (pool.workers && count >= 2 * run_block) {
        RunRing<Record, Line> r;
        r.line = &line;
        r.out = &o;
        r.count = count;
        r.blocks = (count + run_block - 1) / run_block;
        // The ring is never longer than the run. With 4 workers and a long run it has 16 slots, so
        // at most 32768 lines are held as text.
        r.ring = std::min(r.blocks, blocks_per_worker * static_cast<size_t>(pool.workers->workers));
        // The texts grow before r takes their address and are never shrunk, so later runs reuse
        // the room of earlier ones.
        if (pool.texts.size() < r.ring) pool.texts.resize(r.ring);
        r.texts = &pool.texts;
        r.ready.reset(new std::atomic<size_t>[r.ring]);
        // 0 stands for an empty slot, because a filled one holds its block number plus 1.
        for (size_t i = 0; i < r.ring; ++i) r.ready[i].store(0);
        try {
            // r and line live in the caller's frames and the workers use them by pointer, so this
            // call must not return before the workers are done with them.
            pool.workers->parallel_service(&RunRing<Record, Line>::job, &r, pool.workers->workers,
                                           "write_transfer_body");
        } catch (const RTException&) {
            r.irregular.store(true);
        }
        // Blocks are written in order, so the lines already out are a whole number of blocks from
        // the start. The cap is for a short last block: 3 blocks of 5000 lines would give 6144,
        // and k becomes 5000, which leaves the loop below nothing to do.
        k = std::min(count, r.written.load() * run_block);
        if (r.irregular.load()) pool.workers = nullptr;
    }
    Record record;
    for (; k < count; ++k) line(o, k, record);
}

/// A label the reader takes back as one name token. Besides the labels with
/// "+-*()" the format quotes, one such as "2.5" or "u/2" would come back as
/// a number or as several tokens, and the file could not be read again.
bool plain_label(const std::string& name) {
    // The cast is needed because isalpha is undefined for negative values, which a plain char can
    // hold for bytes above 127. An empty name counts as not plain and gets quotes.
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (const char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

}  // namespace

int TransferContent::field_count() const {
    // Variables that are not fields carry a single value of their own and have no coefficient
    // column, so this is also the number of values in each coefficient row.
    int n = 0;
    for (const Variable& v : variables) n += v.field ? 1 : 0;
    return n;
}

std::string transfer_quoted(const std::string& name) {
    // The format has no escape for quotes, so the quote mark the name does not use is taken. A
    // name with both kinds loses its double quotes: a"b'c is written as "a'b'c" and reads back in
    // that form.
    if (name.find('"') == std::string::npos) return "\"" + name + "\"";
    if (name.find('\'') == std::string::npos) return "'" + name + "'";
    std::string t = name;
    for (char& c : t)
        if (c == '"') c = '\'';
    return "\"" + t + "\"";
}

// Writes the blocks in the order read_domain and load_transfer take them. The result is false as
// soon as one write or the final flush has failed. The file is not closed here, and workers may be
// null, which makes the whole body serial.
bool write_transfer_body(std::FILE* file, const TransferContent& c, ServiceThreadVector* workers) {
    Out o(file);
    RunPool pool;
    pool.workers = workers;
    const bool v8 = c.version >= 8;
    // The reader takes the version from the digit after the v. Versions other than 6 and below 8
    // are all labelled v700.
    o.put(v8               ? " Vantrel v800 Transfer File\n"
          : c.version == 6 ? " Vantrel v600 Transfer File\n"
                           : " Vantrel v700 Transfer File\n");
    o.printf_int(" %lld DIMENSIONS\n", c.dimension);
    for (const std::string& n : c.coordinates) o.put(" " + n + "\n");
    o.printf_int(" %lld BASIS ", c.basis);
    o.put(c.basis_name + "\n");
    o.printf_int(" %lld CELLDOF\n", c.celldof);
    o.printf_int(" %lld XBASIS ", c.xbasis);
    o.put(c.xbasis_name + "\n");
    o.printf_int(" %lld MATERIALS\n", c.materials);
    o.printf_int(" %lld NGRID\n", c.ngrid);
    // The block is left out when there are no flags; the reader accepts either FLAGS or MESHDOF at
    // this place.
    if (!c.flags.empty()) {
        o.printf_int(" %lld FLAGS", static_cast<long long>(c.flags.size()));
        for (int32_t f : c.flags) o.spaced(f);
        o.put("\n");
    }
    o.printf_int(" %lld MESHDOF\n", c.meshdof);
    if (c.has_time) {
        char buf[64];
        // %g keeps six significant digits, so a time of 0.12345678 is read back as 0.123457.
        std::snprintf(buf, sizeof buf, " TIME = %g\n", c.time);
        o.put(buf);
        std::snprintf(buf, sizeof buf, " DELTAT = %g\n", c.deltat);
        o.put(buf);
    }
    o.printf_int(" %lld VARIABLES\n", static_cast<long long>(c.variables.size()));
    for (const TransferContent::Variable& v : c.variables) {
        o.put(" " + (plain_label(v.name) ? v.name : transfer_quoted(v.name)));
        // The equals sign is what tells the reader that the variable is a single value and not a
        // field; a field is written as its name alone.
        if (!v.field) {
            o.put(" = ");
            o.number(v.value, 12, true);
            o.put(' ');
        }
        o.put("\n");
    }
    {
        char buf[64];
        // The 4 is the number of tags per control that the reader will expect, so the loop below
        // writes exactly four, filling up with 0.
        std::snprintf(buf, sizeof buf, " %d MESHCONTROLS 4 %g\n",
                      static_cast<int>(c.controls.size()), c.zcurvature);
        o.put(buf);
    }
    for (const TransferContent::Control& m : c.controls) {
        for (int k = 0; k < 4; ++k)
            o.spaced(k < static_cast<int>(m.tags.size()) ? m.tags[size_t(k)] : 0);
        o.put(' ');
        o.number(m.value, 12, true);
        o.put('\n');
    }
    o.printf_int(" %lld JOINTS {#,image,node,sheet,alive,(spaces)}\n",
                 static_cast<long long>(c.joints.size()));
    for (size_t k = 0; k < c.joints.size(); ++k) {
        const TransferContent::Joint& j = c.joints[k];
        char buf[96];
        // The number k + 1 is checked by the reader against its own count, so joints have to be
        // written in sequence without gaps.
        std::snprintf(buf, sizeof buf, " %d %d %d %d %d", int(k + 1), j.image, j.node, j.sheet,
                      j.alive);
        o.put(buf);
        o.spaces(j.spaces);
    }
    o.printf_int(
        " %lld EDGES {#,base,j1,j2,image,sheet,layer,alive,feature,jump,[shape,[ctrx,"
        "ctry,rotx,roty]],names,(spaces)}\n",
        static_cast<long long>(c.edges.size()));
    for (size_t k = 0; k < c.edges.size(); ++k) {
        const TransferContent::Edge& e = c.edges[k];
        o.spaced(static_cast<long long>(k + 1));
        for (int32_t v : e.ints) o.spaced(v);
        o.put(" ");
        if (v8) {
            o.printf_int("%lld ", e.shape);
            // The four arc numbers follow only for shapes 1 and 2. The reader makes the same
            // choice from the shape it has just read, so both places have to name the same shapes.
            if (e.shape == 1 || e.shape == 2) {
                char buf[128];
                std::snprintf(buf, sizeof buf, "%g %g %g %g ", e.arc[0], e.arc[1], e.arc[2],
                              e.arc[3]);
                o.put(buf);
            }
        }
        // The names have no count in front. The reader collects names until it meets the
        // parenthesis of the spaces list, so that list has to come straight after them.
        for (const std::string& n : e.names) o.put(transfer_quoted(n) + " ");
        o.spaces(e.spaces);
    }
    if (c.dimension == 3) {
        o.printf_int(" %lld FACES {#,base,lreg,rreg,image,shape,layer,alive,jump,name,(spaces)}\n",
                     static_cast<long long>(c.faces.size()));
        for (size_t k = 0; k < c.faces.size(); ++k) {
            o.spaced(static_cast<long long>(k + 1));
            for (int32_t v : c.faces[k].ints) o.spaced(v);
            o.put(" " + transfer_quoted(c.faces[k].name));
            o.spaces(c.faces[k].spaces);
        }
    }
    o.printf_int(" %lld REGIONS {#,base,layer,mat,alive,name,(spaces)}\n",
                 static_cast<long long>(c.regions.size()));
    // Unlike joints, edges and faces, no k + 1 is written: the five integers of a region already
    // begin with its number.
    for (const TransferContent::Region& r : c.regions) {
        for (int32_t v : r.ints) o.spaced(v);
        o.put(" " + transfer_quoted(r.name));
        o.spaces(r.spaces);
    }
    const int d = c.dimension;
    // With records set, counts and lines come from it and the vectors of c are not looked at. Its
    // node, side, leg and cell calls may then run on several workers at once, each with its own
    // scratch record.
    const TransferRecords* records = c.records.get();
    const size_t node_count = records ? records->node_count : c.nodes.size();
    const size_t side_count = records ? records->side_count : c.sides.size();
    const size_t leg_count = records ? records->leg_count : c.legs.size();
    const size_t cell_count = records ? records->cell_count : c.cells.size();
    {
        char buf[128];
        std::snprintf(buf, sizeof buf, " %d NODES {#,%dpos,kind,nbdid,%dcofs}\n", int(node_count),
                      d, c.node_slots);
        o.put(buf);
    }
    write_run<TransferContent::Node>(
        o, pool, node_count, [&](Out& o, size_t k, TransferContent::Node& record) {
            if (records) records->node(k, record);
            const TransferContent::Node& n = records ? record : c.nodes[k];
            o.spaced(static_cast<long long>(k + 1));
            o.put(' ');
            for (int a = 0; a < d; ++a) {
                o.number(n.pos[a], 12, false);
                o.put(' ');
            }
            o.spaced(n.kind);
            o.spaced(n.bdid);
            o.spaced(n.slots);
            o.put("\n");
        });
    if (c.has_sides && d >= 2) {
        char buf[160];
        // The two 0 or 1 flags after the keyword tell the reader whether each line carries the ref
        // and image columns, which are written below under the same conditions.
        std::snprintf(buf, sizeof buf,
                      " %d SIDES %d %d {#,flags(kind,jbc,pbc,warp),sbdid,[%dbulge],[sref],[image],"
                      "%dcofs}\n",
                      int(side_count), c.side_refs ? 1 : 0, c.side_images ? 1 : 0, d == 2 ? 2 : 0,
                      c.side_slots);
        o.put(buf);
        write_run<TransferContent::Side>(
            o, pool, side_count, [&](Out& o, size_t k, TransferContent::Side& record) {
                if (records) records->side(k, record);
                const TransferContent::Side& s = records ? record : c.sides[k];
                o.spaced(static_cast<long long>(k + 1));
                o.spaced(s.flags);
                o.spaced(s.bdid);
                // The reader does not find curved in the file but derives it from the order of the
                // XBASIS entry, so c.curved has to agree with c.xbasis or the columns shift. Sides
                // have bulges in 2D only; in 3D the legs carry them.
                if (d == 2 && c.curved)
                    for (int b = 0; b < 2; ++b) {
                        o.put(' ');
                        o.number(s.bulge[b], 12, true);
                    }
                if (c.side_refs) o.spaced(s.ref);
                if (c.side_images) o.spaced(s.image);
                o.spaced(s.slots);
                o.put("\n");
            });
    }
    if (c.has_legs && d == 3) {
        char buf[128];
        std::snprintf(buf, sizeof buf,
                      " %d LEGS %d {#,flags(kind,warp),lbdid,[3bulge],[lref],%dcofs}\n",
                      int(leg_count), c.leg_refs ? 1 : 0, c.leg_slots);
        o.put(buf);
        write_run<TransferContent::Side>(
            o, pool, leg_count, [&](Out& o, size_t k, TransferContent::Side& record) {
                if (records) records->leg(k, record);
                const TransferContent::Side& s = records ? record : c.legs[k];
                o.spaced(static_cast<long long>(k + 1));
                o.spaced(s.flags);
                o.spaced(s.bdid);
                if (c.curved)
                    for (int b = 0; b < 3; ++b) {
                        o.put(' ');
                        o.number(s.bulge[b], 12, true);
                    }
                if (c.leg_refs) o.spaced(s.ref);
                o.spaced(s.slots);
                o.put("\n");
            });
    }
    {
        // Sides per cell, and as many neighbours: 3 in 2D, 4 in 3D, and none in 1D, where the cell
        // line has neither.
        const int ns = d >= 2 ? d + 1 : 0;
        char buf[160];
        std::snprintf(
            buf, sizeof buf,
            " %d CELLS {#,flags(warp,bound),%dnodes,%dsides,%dlegs,%dnabors,reg,mat,%dcof}\n",
            int(cell_count), d + 1, ns, d == 3 ? 6 : 0, ns, c.cell_slots);
        o.put(buf);
    }
    write_run<TransferContent::Cell>(
        o, pool, cell_count, [&](Out& o, size_t k, TransferContent::Cell& record) {
            if (records) records->cell(k, record);
            const TransferContent::Cell& e = records ? record : c.cells[k];
            o.spaced(static_cast<long long>(k + 1));
            o.spaced(e.flags);
            // The four lists follow one another without counts. Their lengths must match what the
            // reader derives from the dimension: d + 1 nodes, ns sides, 6 legs in 3D, ns
            // neighbours.
            for (const auto* list : {&e.nodes, &e.sides, &e.legs, &e.nabors}) o.spaced(*list);
            o.spaced(e.region);
            o.spaced(e.material);
            o.spaced(e.slots);
            o.put("\n");
        });
    if (c.field_count() > 0) {
        for (size_t m = 0; m < c.coefficients.size(); ++m) {
            const auto& rows = c.coefficients[m];
            // A material without rows is left out, because a block count of 0 is what ends the
            // reader's loop; the blocks after it would be lost.
            if (rows.empty()) continue;
            char buf[64];
            std::snprintf(buf, sizeof buf, " %d COEFFICIENTS %d\n", int(rows.size()), int(m + 1));
            o.put(buf);
            // The lines need no scratch record, so char stands in as the smallest type.
            write_run<char>(o, pool, rows.size(), [&](Out& o, size_t k, char&) {
                const TransferContent::Coefficient& row = rows[k];
                o.spaced(row.slot);
                o.put(' ');
                for (double v : row.values) {
                    o.number(v, 12, false);
                    o.put(' ');
                }
                o.put("\n");
            });
        }
    }
    if (!c.histories.empty()) {
        char buf[160];
        std::snprintf(buf, sizeof buf, " %d HISTORIES %d\n", int(c.histories.size()),
                      int(c.history_times.size()));
        o.put(buf);
        o.ten_a_line(c.history_times);
        for (const TransferContent::History& h : c.histories) {
            // The line gives the curve count, the point count, the four window values, the stored
            // count and the axis length. The reader sizes everything that follows from these and
            // from the number of times in the HISTORIES line.
            std::snprintf(buf, sizeof buf, " %d HISTORY %d %g %g %g %g %d %d\n",
                          int(h.curves.size()), int(h.points.size()), h.window[0], h.window[1],
                          h.window[2], h.window[3], h.count, int(h.axis.size()));
            o.put(buf);
            if (!h.axis.empty()) {
                o.put(transfer_quoted(h.versus) + "\n");
                o.ten_a_line(h.axis);
            }
            for (const std::string& p : h.points) o.put(transfer_quoted(p) + "\n");
            for (size_t e = 0; e < h.curves.size(); ++e) {
                o.put(transfer_quoted(h.curves[e]) + "\n");
                if (e < h.values.size())
                    for (const std::vector<double>& at : h.values[e]) o.ten_a_line(at);
            }
        }
    }
    if (v8) {
        // The block is written even with no borders; the reader then takes its count of 0 as the
        // end of the blocks.
        o.printf_int(" %lld BORDERS\n", static_cast<long long>(c.borders.size()));
        for (size_t i = 0; i < c.borders.size(); ++i) {
            const TransferContent::Border& b = c.borders[i];
            const int n = static_cast<int>(b.nodes.size());
            char buf[96];
            std::snprintf(buf, sizeof buf, " %d BNODES %d\n", n, int(i + 1));
            o.put(buf);
            for (int k = 0; k < n; ++k) {
                o.spaced(b.nodes[size_t(k)]);
                if (k % 20 == 19 || k + 1 == n) o.put("\n");
            }
            const int m = static_cast<int>(b.scales.size());
            std::snprintf(buf, sizeof buf, " %d BSCALE %d\n", m, int(i + 1));
            o.put(buf);
            if (m == 0) continue;
            auto value = [&](int p) {
                // Positions here count from 1, as they do in the file, hence the shift by 1 into
                // the vector.
                return cleaned(b.scales[size_t(p - 1)], c.border_reference);
            };
            // Every position is carried: runs of two or more, else single lines.
            auto close_run = [&](int f, int g) {
                // A run is written with its first position negated, then its last position and the
                // value; a single position stays positive. The values 5, 5, 5, 7 give "-1 3" with
                // 5 and then "4" with 7. The sign is how the reader tells the two forms apart.
                if (g > f) {
                    std::snprintf(buf, sizeof buf, " %d %d ", -f, g);
                    o.put(buf);
                    o.number(value(f), 7, false);
                    o.put('\n');
                } else {
                    std::snprintf(buf, sizeof buf, " %d ", f);
                    o.put(buf);
                    o.number(value(f), 7, false);
                    o.put('\n');
                }
            };
            int f = 1;
            for (int p = 2; p <= m; ++p) {
                // The comparison uses the cleaned values, so entries that differ but are both cut
                // to 0 join one run. As cleaned never returns NaN, equal entries do compare as
                // equal.
                if (value(p) != value(f)) {
                    close_run(f, p - 1);
                    f = p;
                }
            }
            // The loop closes a run only when the value changes, so the last one is still open
            // here. With a single scale the loop does not run and this call writes it.
            close_run(f, m);
        }
    }
    // The zero count is the end mark for the reader.
    o.put("0 ENDFILE\n");
    o.flush();
    // The bytes may still sit in the C library's buffer, where a full disk has not shown yet; the
    // flush brings such an error into the result.
    if (std::fflush(file) != 0) o.ok = false;
    return o.ok;
}

// ---- Reader

TransferFile::TransferFile() = default;

// The view and the finder's references go before the mesh.
TransferFile::~TransferFile() {
    mesh = nullptr;
    core_mesh = nullptr;
    own_view.reset();
    own_mesh.reset();
}

void TransferFile::progress_step() {
    // Both the pointer and what it points to may be null, in which case there is no progress to
    // show.
    if (problem && *problem) Progress::increment((*problem)->page_links[4], 1);
}

// Every read in this class comes through here, so comments, such as the column lists of the
// headers, can stand between any two tokens. The old error is cleared first so that the tests
// below see only this token's.
int TransferFile::next_token() {
    reader->error = 0;
    int kind = reader->next();
    while (kind == BToken::kind_comment && reader->error == 0) kind = reader->next();
    if (reader->error == BToken::error_digits) error("Transfer Count Out of Range");
    if (kind == BToken::kind_real && reader->char_value == '#' && reader_file) {
        // A raw real needs its 8 bytes on the escape's own line.
        BString line;
        if (reader_file->holds(reader->start.line)) reader_file->extract(line, reader->start.line);
        // Without this test a line cut short would let the number take bytes that are not its own.
        if (line.length < reader->start.column + 8) error("Number expected");
    }
    return kind;
}

// Returns a value from -2147483647 to 2147483647, which lets the callers narrow it to 32 bits
// without loss; 2147483648 is refused. The minus sign arrives as a token of its own, so it is
// taken first and applied at the end.
int64_t TransferFile::read_integer() {
    int kind = next_token();
    bool negative = false;
    if (kind == BToken::kind_char && reader->char_value == '-') {
        negative = true;
        kind = next_token();
    }
    if (kind != BToken::kind_integer) error("Integer expected");
    // Read as unsigned, a negative int_value becomes a huge number and fails the range test with
    // the rest.
    const uint64_t raw = static_cast<uint64_t>(reader->int_value);
    if (raw > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        error("Transfer Count Out of Range");
    const int64_t v = static_cast<int64_t>(raw);
    return negative ? -v : v;
}

// Both ends are allowed. Callers pass 0 as the low end where a link or slot may be absent, and 1
// where the result is used as an index.
int32_t TransferFile::read_index(int64_t low, int64_t high) {
    const int64_t v = read_integer();
    if (v < low || v > high) error("Transfer Index Out of Range");
    return static_cast<int32_t>(v);
}

int32_t TransferFile::read_count() {
    const int64_t v = read_integer();
    // Every entry takes at least one byte of the file.
    if (v < 0 || v > file_bytes) error("Transfer Count Out of Range");
    return static_cast<int32_t>(v);
}

double TransferFile::read_number() {
    int kind = next_token();
    double sign = 1;
    if (kind == BToken::kind_char && reader->char_value == '-') {
        sign = -1;
        kind = next_token();
    }
    double v = 0;
    if (kind == BToken::kind_integer)
        v = static_cast<double>(static_cast<uint64_t>(reader->int_value));
    else if (kind == BToken::kind_real)
        v = reader->real_value;
    else
        error("Number expected");
    // Infinity and NaN are refused here, so the coefficients, positions and scales that follow are
    // finite numbers.
    if (!std::isfinite(v)) error("Number expected");
    return sign * v;
}

bool TransferFile::read_name(std::string& out) {
    const int kind = next_token();
    if (kind == BToken::kind_identifier) {
        out = reader->word.c_str() ? reader->word.c_str() : "";
        return true;
    }
    if (kind == BToken::kind_string) {
        out = reader->quoted.c_str() ? reader->quoted.c_str() : "";
        return true;
    }
    // A token that is no name is put back, so a caller can try for a name and then read the token
    // as something else. At the end of the file there is nothing to put back.
    if (kind != BToken::kind_end) reader->pushed_back = true;
    return false;
}

std::vector<int32_t> TransferFile::read_list() {
    std::vector<int32_t> list;
    if (next_token() != BToken::kind_char || reader->char_value != '(')
        error("Parenthesized List expected");
    for (;;) {
        const int kind = next_token();
        if (kind == BToken::kind_char && reader->char_value == ')') return list;
        // A character token is let through because it may be the minus sign of a number. The token
        // is put back and read_integer reads it again, sign included: "(3 -2)" gives 3 and -2.
        if (kind != BToken::kind_integer && kind != BToken::kind_char)
            error("Parenthesized List expected");
        reader->pushed_back = true;
        list.push_back(static_cast<int32_t>(read_integer()));
        if (static_cast<int64_t>(list.size()) > file_bytes) error("Transfer Count Out of Range");
    }
}

int64_t TransferFile::read_block_header(std::string& keyword) {
    const int64_t count = read_integer();
    if (next_token() != BToken::kind_identifier) error("Bad Identifier");
    keyword = reader->word.c_str() ? reader->word.c_str() : "";
    // Keywords are compared in upper case, so the case in the file does not matter.
    for (char& ch : keyword) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return count;
}

void TransferFile::expect_block(const char* keyword, std::string& got, int64_t& count) {
    count = read_block_header(got);
    if (got != keyword) error((std::string("Expected ") + keyword).c_str());
}

// False means that the text does not begin like a transfer file; a version from 0 to 4 is an error
// instead, since the file is then of the right kind. It has to run before load_transfer, which
// starts at DIMENSIONS.
bool TransferFile::read_header() {
    int kind = next_token();
    if (kind != BToken::kind_identifier || !reader->word.c_str() ||
        std::strcmp(reader->word.c_str(), "Vantrel") != 0)
        return false;
    kind = next_token();
    const char* v = reader->word.c_str();
    if (kind != BToken::kind_identifier || !v || v[0] != 'v') return false;
    // For "v800" this is '8', giving version 8. A lone "v" has the string's end here and is turned
    // away by the range test.
    const char digit = v[1];
    if (digit >= '0' && digit <= '4') error("Old file format no longer supported");
    if (digit < '5' || digit > '8') return false;
    version = digit - '0';
    content.version = version;
    // The rest of the product line ("Transfer File") is words.
    while (next_token() == BToken::kind_identifier) {
    }
    // The first token that is not a word is the count of the DIMENSIONS block, so it goes back for
    // read_domain.
    reader->pushed_back = true;
    return true;
}

// Reads all that comes before the node list. It stops only after it has read the header of a block
// it does not handle, and hands that header back in key and count for load_transfer to continue
// with.
void TransferFile::read_domain(std::string& key, int64_t& count) {
    TransferContent& c = content;
    expect_block("DIMENSIONS", key, count);
    if (count < 1 || count > 3) error("Wrong number of dimension names");
    c.dimension = static_cast<int32_t>(count);
    c.coordinates.clear();
    for (int k = 0; k < c.dimension; ++k) {
        if (next_token() != BToken::kind_identifier) error("Wrong number of dimension names");
        c.coordinates.push_back(reader->word.c_str() ? reader->word.c_str() : "");
    }
    expect_block("BASIS", key, count);
    std::string name;
    // The range test stands first because count is then used as an index. The name has to match
    // the table entry too, so a file made with another numbering of the bases is refused.
    if (count < 0 || count >= BasisTable::count || !read_name(name) ||
        name != BasisTable::records[count].name)
        error("BASIS Tag mismatch");
    c.basis = static_cast<int32_t>(count);
    c.basis_name = name;
    expect_block("CELLDOF", key, count);
    const Basis& b = BasisTable::records[c.basis];
    if (b.Dim != c.dimension) error("Inconsistent Basis Dimension");
    if (b.Ndof != count) error("Inconsistent Basis designation");
    c.celldof = static_cast<int32_t>(count);
    expect_block("XBASIS", key, count);
    if (count < 0 || count >= BasisTable::count || !read_name(name) ||
        name != BasisTable::records[count].name)
        error("XBASIS Tag mismatch");
    c.xbasis = static_cast<int32_t>(count);
    c.xbasis_name = name;
    // Geometry above first order has curved cells, and the side or leg lines then carry bulge
    // columns.
    c.curved = BasisTable::records[c.xbasis].Ord > 1;
    // The number of slots per node, side, leg and cell comes from the basis. The later blocks do
    // not state it in a form that is read, so these counts decide how many numbers each line
    // takes.
    c.node_slots = b.Nodec;
    c.side_slots = c.dimension == 3 ? b.Sidec : (c.dimension == 2 ? b.Sidec : 0);
    c.leg_slots = b.Legc;
    c.cell_slots = b.Cellc;
    expect_block("MATERIALS", key, count);
    if (count < 1 || count > file_bytes) error("Transfer Count Out of Range");
    c.materials = static_cast<int32_t>(count);
    expect_block("NGRID", key, count);
    c.ngrid = static_cast<int32_t>(count);
    count = read_block_header(key);
    // FLAGS may be left out. When it is there, the next header is read here, so that key holds
    // MESHDOF either way.
    if (key == "FLAGS") {
        if (count < 0 || count > 64) error("Transfer Count Out of Range");
        c.flags.clear();
        for (int k = 0; k < count; ++k) c.flags.push_back(static_cast<int32_t>(read_integer()));
        xflags = c.flags;
        count = read_block_header(key);
    }
    if (key != "MESHDOF") error("Expected MESHDOF");
    if (count < 0 || count > file_bytes) error("Transfer Count Out of Range");
    c.meshdof = static_cast<int32_t>(count);
    // Optional time lines, then VARIABLES.
    for (;;) {
        const int kind = next_token();
        // The two time lines may stand in either order or be absent. The first other token is the
        // count of VARIABLES and goes back.
        if (kind == BToken::kind_identifier && reader->word.compare_nocase("TIME") == 0) {
            if (next_token() != BToken::kind_char || reader->char_value != '=')
                error("Number expected");
            c.time = read_number();
            c.has_time = true;
            continue;
        }
        if (kind == BToken::kind_identifier && reader->word.compare_nocase("DELTAT") == 0) {
            if (next_token() != BToken::kind_char || reader->char_value != '=')
                error("Number expected");
            c.deltat = read_number();
            c.has_deltat = true;
            continue;
        }
        reader->pushed_back = true;
        break;
    }
    has_time = c.has_time ? 1 : 0;
    has_deltat = c.has_deltat ? 1 : 0;
    file_time = c.time;
    file_deltat = c.deltat;
    expect_block("VARIABLES", key, count);
    if (count < 0 || count > file_bytes) error("Transfer Count Out of Range");
    c.variables.clear();
    for (int k = 0; k < count; ++k) {
        TransferContent::Variable v;
        if (!read_name(v.name)) error("Name Expected");
        const int kind = next_token();
        // An equals sign turns the variable into a single value. Any other token belongs to the
        // next variable or block and is put back.
        if (kind == BToken::kind_char && reader->char_value == '=') {
            v.field = false;
            v.value = read_number();
        } else if (kind != BToken::kind_end) {
            reader->pushed_back = true;
        }
        c.variables.push_back(v);
    }
    count = read_block_header(key);
    // From here on each block is optional: when key matches, the block is read and then the next
    // header. The tests run once from top to bottom, so the blocks have to keep this order; one
    // out of place reaches load_transfer as an unknown keyword.
    if (key == "MESHCONTROLS") {
        if (count < 0 || count > file_bytes) error("Transfer Count Out of Range");
        const int64_t codes = read_integer();
        if (codes < 0 || codes > 16) error("Transfer Count Out of Range");
        c.zcurvature = read_number();
        zcurvature = c.zcurvature;
        for (int k = 0; k < count; ++k) {
            TransferContent::Control m;
            for (int t = 0; t < codes; ++t) m.tags.push_back(static_cast<int32_t>(read_integer()));
            m.value = read_number();
            c.controls.push_back(m);
        }
        count = read_block_header(key);
    }
    if (key == "JOINTS") {
        if (count < 0 || count > file_bytes) error("Transfer Count Out of Range");
        for (int k = 1; k <= count; ++k) {
            if (read_integer() != k) error("JOINT Mislabelled");
            TransferContent::Joint j;
            // The image may name a joint further down the list, so it is checked against the
            // announced count and not against the joints read so far. 0 means no image.
            j.image = read_index(0, count);
            j.node = static_cast<int32_t>(read_integer());
            j.sheet = static_cast<int32_t>(read_integer());
            j.alive = static_cast<int32_t>(read_integer());
            j.spaces = read_list();
            if (j.image != 0) periodic_joints = 1;
            c.joints.push_back(j);
        }
        count = read_block_header(key);
    }
    if (key == "EDGES") {
        if (count < 0 || count > file_bytes) error("Transfer Count Out of Range");
        for (int k = 1; k <= count; ++k) {
            if (read_integer() != k) error("EDGE Mislabelled");
            TransferContent::Edge e;
            for (int32_t& v : e.ints) v = static_cast<int32_t>(read_integer());
            if (version >= 8) {
                e.shape = static_cast<int32_t>(read_integer());
                if (e.shape == 1 || e.shape == 2)
                    for (double& a : e.arc) a = read_number();
            }
            std::string n;
            while (read_name(n)) e.names.push_back(n);
            e.spaces = read_list();
            c.edges.push_back(e);
        }
        count = read_block_header(key);
    }
    if (key == "FACES") {
        if (count < 0 || count > file_bytes) error("Transfer Count Out of Range");
        for (int k = 1; k <= count; ++k) {
            if (read_integer() != k) error("FACE Mislabelled");
            TransferContent::Face f;
            for (int32_t& v : f.ints) v = static_cast<int32_t>(read_integer());
            if (!read_name(f.name)) error("Name Expected");
            f.spaces = read_list();
            c.faces.push_back(f);
        }
        count = read_block_header(key);
    }
    if (key == "REGIONS") {
        if (count < 0 || count > file_bytes) error("Transfer Count Out of Range");
        for (int k = 1; k <= count; ++k) {
            TransferContent::Region r;
            for (int32_t& v : r.ints) v = static_cast<int32_t>(read_integer());
            if (!read_name(r.name)) error("Name Expected");
            r.spaces = read_list();
            c.regions.push_back(r);
        }
        count = read_block_header(key);
    }
    // Joint and edge cross-references are only known now.
    for (const TransferContent::Joint& j : c.joints)
        if (j.sheet < 0) error("Transfer Index Out of Range");
    for (const TransferContent::Edge& e : c.edges)
        for (int t = 1; t <= 2; ++t)
            if (e.ints[t] < 0 || e.ints[t] > static_cast<int32_t>(c.joints.size()))
                error("Transfer Index Out of Range");
    // Mirror into the record that mesh import compares.
    jointdata.clear();
    for (const auto& j : c.joints) jointdata.push_back({j.image, j.node, j.sheet, j.alive});
    edgedata.clear();
    arcdata.clear();
    for (const auto& e : c.edges) {
        edgedata.push_back({e.ints[0], e.ints[1], e.ints[2], e.ints[3], e.ints[4], e.ints[5],
                            e.ints[6], e.ints[7], e.ints[8], e.shape});
        // Only edges of shape 1 or 2 add an entry, so arcdata is not indexed by edge: shapes 0, 2,
        // 1 give two entries, for the second and third edge. Whoever reads it has to walk both
        // lists together.
        if (e.shape == 1 || e.shape == 2)
            arcdata.push_back({e.arc[0], e.arc[1], e.arc[2], e.arc[3]});
    }
    facedata.clear();
    for (const auto& f : c.faces)
        facedata.push_back({f.ints[0], f.ints[1], f.ints[2], f.ints[3], f.ints[4], f.ints[5],
                            f.ints[6], f.ints[7]});
    regiondata.clear();
    for (const auto& r : c.regions)
        regiondata.push_back({r.ints[0], r.ints[1], r.ints[2], r.ints[3], r.ints[4]});
    meshcontrols.clear();
    mctags.clear();
    for (const auto& m : c.controls) {
        meshcontrols.push_back(m.value);
        std::array<int32_t, 4> t{0, 0, 0, 0};
        // The file may give up to 16 tags per control, but this record has room for four: further
        // ones are dropped, and absent ones stay 0.
        for (size_t k = 0; k < 4 && k < m.tags.size(); ++k) t[k] = m.tags[k];
        mctags.push_back(t);
    }
    ngrid = c.ngrid;
}

// Stores one material's coefficients. The first material to give a slot puts its values in xdata.
// When a slot comes again, it gets a set in xdupdata with one row per material: the first values
// move into their own row and the new ones into row m. Slot 7 in materials 1 and 3 gives didcof[6]
// = 1, then a set with rows 1 and 3 filled and row 2 left at 0. xdata keeps the first material's
// values.
void TransferFile::read_coefficients(int64_t count) {
    TransferContent& c = content;
    const int m = read_index(1, c.materials);
    const int fields = c.field_count();
    if (count > c.meshdof) error("Transfer Count Out of Range");
    if (c.coefficients.size() < static_cast<size_t>(c.materials))
        c.coefficients.resize(static_cast<size_t>(c.materials));
    for (int64_t k = 0; k < count; ++k) {
        TransferContent::Coefficient row;
        row.slot = read_index(1, c.meshdof);
        for (int j = 0; j < fields; ++j) row.values.push_back(read_number());
        const size_t s = static_cast<size_t>(row.slot - 1);
        if (didcof[s] == 0) {
            didcof[s] = m;
            for (int j = 0; j < fields; ++j) xdata[size_t(j)][s] = row.values[size_t(j)];
        } else {
            if (dupset[s] == 0) {
                xdupdata.emplace_back(static_cast<size_t>(c.materials),
                                      std::vector<double>(static_cast<size_t>(fields), 0.0));
                // The set number counts from 1, so that 0 can mean a slot with one value for all
                // materials.
                dupset[s] = static_cast<int32_t>(xdupdata.size());
                for (int j = 0; j < fields; ++j)
                    xdupdata.back()[size_t(didcof[s] - 1)][size_t(j)] = xdata[size_t(j)][s];
            }
            xdupdata[size_t(dupset[s] - 1)][size_t(m - 1)] = row.values;
        }
        // The move empties row, so it comes after the values have been copied to the tables.
        c.coefficients[size_t(m - 1)].push_back(std::move(row));
    }
}

void TransferFile::read_histories(int64_t count) {
    TransferContent& c = content;
    // The times come first, because every row of samples below has as many values as there are
    // times.
    const int32_t t = read_count();
    c.history_times.clear();
    for (int k = 0; k < t; ++k) c.history_times.push_back(read_number());
    for (int64_t h = 0; h < count; ++h) {
        std::string key;
        const int64_t e = read_block_header(key);
        if (key != "HISTORY") error("Expected HISTORY");
        if (e < 0 || e > file_bytes) error("Transfer Count Out of Range");
        TransferContent::History hist;
        const int32_t p = read_count();
        for (double& w : hist.window) w = read_number();
        hist.count = static_cast<int32_t>(read_integer());
        const int32_t a = read_count();
        if (a > 0) {
            if (!read_name(hist.versus)) error("Name Expected");
            for (int k = 0; k < a; ++k) hist.axis.push_back(read_number());
        }
        for (int k = 0; k < p; ++k) {
            std::string n;
            if (!read_name(n)) error("Name Expected");
            hist.points.push_back(n);
        }
        // Sample counts are bounded by the file before any room is made.
        if ((static_cast<int64_t>(p > 0 ? p : 1) * t) > file_bytes)
            error("Transfer Count Out of Range");
        for (int64_t k = 0; k < e; ++k) {
            std::string n;
            if (!read_name(n)) error("Name Expected");
            hist.curves.push_back(n);
            hist.values.emplace_back();
            // A history without points still has one row of samples per curve.
            for (int at = 0; at < (p > 0 ? p : 1); ++at) {
                std::vector<double> v;
                for (int s = 0; s < t; ++s) v.push_back(read_number());
                hist.values.back().push_back(std::move(v));
            }
        }
        c.histories.push_back(std::move(hist));
    }
    histories.clear();
    history_times = c.history_times;
    for (const auto& h : c.histories) {
        HistoryData d;
        d.curves = h.curves;
        d.points = h.points;
        // The first window value is the time value and the other three become the settings, hence
        // the shift by one.
        d.time_value = h.window[0];
        for (int k = 0; k < 3; ++k) d.settings[k] = h.window[k + 1];
        d.axis = h.axis;
        d.values = h.values;
        d.count = h.count;
        histories.push_back(std::move(d));
    }
}

void TransferFile::read_borders(int64_t count) {
    TransferContent& c = content;
    if (count > file_bytes) error("Transfer Count Out of Range");
    c.borders.assign(static_cast<size_t>(count), {});
    // Border nodes are checked against the nodes read so far, so BORDERS can only follow NODES.
    const int32_t nodes = static_cast<int32_t>(c.nodes.size());
    for (int i = 1; i <= count; ++i) {
        TransferContent::Border& b = c.borders[size_t(i - 1)];
        std::string key;
        int64_t n = read_block_header(key);
        // BNODES may be left out for a region, but BSCALE has to be there, even with a count of 0.
        if (key == "BNODES") {
            if (n < 0 || n > file_bytes) error("Transfer Count Out of Range");
            if (read_integer() != i) error("Bad Border Region Number");
            for (int k = 0; k < n; ++k) b.nodes.push_back(read_index(1, nodes));
            n = read_block_header(key);
        }
        if (key == "BSCALE") {
            if (n < 0 || n > file_bytes) error("Transfer Count Out of Range");
            if (read_integer() != i) error("Bad Border Region Number");
            b.scales.assign(static_cast<size_t>(n), 0.0);
            // next is the first position without a scale. Each entry has to begin there, so the
            // runs cover 1 to n without gap or overlap. For n = 4, "-1 3" moves it from 1 to 4 and
            // "4" moves it to 5, which ends the loop.
            int64_t next = 1;
            while (n > 0 && next <= n) {
                const int64_t f = read_integer();
                // A negative first number opens a run: its last position follows, then one value
                // for the whole of it.
                if (f < 0) {
                    const int64_t g = read_integer();
                    if (-f != next || g < -f || g > n) error("Transfer Index Out of Range");
                    const double v = read_number();
                    for (int64_t p = -f; p <= g; ++p) b.scales[size_t(p - 1)] = v;
                    next = g + 1;
                } else {
                    if (f != next || f > n) error("Transfer Index Out of Range");
                    b.scales[size_t(f - 1)] = read_number();
                    next = f + 1;
                }
            }
        } else {
            error("Bad Identifier");
        }
    }
}

// Reads everything after the product line and builds the mesh. Each pass of the loop handles one
// block and ends by reading the header of the next, so key and count always describe the block
// about to be read.
void TransferFile::load_transfer() {
    TransferContent& c = content;
    const int32_t load_started = GlobalData::timer_ms(0);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path.c_str() ? path.c_str() : "", ec);
    // The file size limits the counts, as no list can have more entries than the file has bytes.
    // If the size cannot be found, the limit is the largest 32-bit number.
    file_bytes = ec ? std::numeric_limits<int32_t>::max() : static_cast<int64_t>(size);
    std::string key;
    int64_t count = 0;
    read_domain(key, count);
    const int fields = c.field_count();
    field_count = static_cast<int32_t>(c.variables.size());
    items.clear();
    for (const auto& v : c.variables) items.push_back({uint8_t(v.field ? 1 : 0), v.value});
    // One row per field, indexed by slot - 1. These tables have to exist before the first
    // COEFFICIENTS block, and the zeros in didcof and dupset mean that no material has given the
    // slot yet.
    xdata.assign(static_cast<size_t>(fields),
                 std::vector<double>(static_cast<size_t>(c.meshdof), 0.0));
    didcof.assign(static_cast<size_t>(c.meshdof), 0);
    dupset.assign(static_cast<size_t>(c.meshdof), 0);
    const int d = c.dimension;
    const int ns = d >= 2 ? d + 1 : 0;
    FILE* log = current_context() ? current_context()->out : nullptr;
    const bool timing = process_switches().timing;
    progress_step();
    // A count of 0 ends the loop whatever the keyword is, so both "0 ENDFILE" and an empty BORDERS
    // block stop it.
    while (count > 0) {
        const int32_t block_started = GlobalData::timer_ms(0);
        const char* timing_text = nullptr;
        if (key == "NODES") {
            timing_text = "Timing: Node Data Time= %d ms\n";
            if (count > file_bytes) error("Transfer Count Out of Range");
            c.nodes.clear();
            for (int k = 1; k <= count; ++k) {
                if (read_integer() != k) error("Node Misnumbered");
                TransferContent::Node n;
                for (int a = 0; a < d; ++a) n.pos[a] = read_number();
                n.kind = static_cast<int32_t>(read_integer());
                n.bdid = static_cast<int32_t>(read_integer());
                // Slot 0 is allowed and stands for no coefficient; cell_values reads it as the
                // value 0.
                for (int s = 0; s < c.node_slots; ++s) n.slots.push_back(read_index(0, c.meshdof));
                c.nodes.push_back(std::move(n));
            }
        } else if (key == "SIDES" || key == "LEGS") {
            const bool sides = key == "SIDES";
            timing_text =
                sides ? "Timing: SIDE Data Time= %d ms\n" : "Timing: LEG Data Time= %d ms\n";
            if (count > file_bytes) error("Transfer Count Out of Range");
            const bool refs = read_integer() != 0;
            // A LEGS header has only one flag. The test of sides comes first so that the second
            // number is not read for legs, where it would swallow the number of the first leg.
            const bool images = sides && read_integer() != 0;
            std::vector<TransferContent::Side>& list = sides ? c.sides : c.legs;
            list.clear();
            // The same rule as in the writer: two bulge numbers for a 2D side, none for a 3D side,
            // three for a leg, and none at all without curved geometry.
            const int bulges = c.curved ? (sides ? (d == 2 ? 2 : 0) : 3) : 0;
            const int slots = sides ? c.side_slots : c.leg_slots;
            for (int k = 1; k <= count; ++k) {
                if (read_integer() != k) error(sides ? "Side Misnumbered" : "Leg Misnumbered");
                TransferContent::Side s;
                s.flags = static_cast<int32_t>(read_integer());
                s.bdid = static_cast<int32_t>(read_integer());
                for (int b = 0; b < bulges; ++b) s.bulge[b] = read_number();
                if (refs) s.ref = read_index(0, static_cast<int64_t>(c.nodes.size()));
                // The image may be a later side of the same block, so the limit is the block's
                // count.
                if (images) s.image = read_index(0, count);
                for (int t = 0; t < slots; ++t) s.slots.push_back(read_index(0, c.meshdof));
                list.push_back(std::move(s));
            }
            if (sides) {
                c.has_sides = true;
                c.side_refs = refs;
                c.side_images = images;
            } else {
                c.has_legs = true;
                c.leg_refs = refs;
            }
        } else if (key == "CELLS") {
            timing_text = "Timing: Cell Data Time= %d ms\n";
            if (count > file_bytes) error("Transfer Count Out of Range");
            c.cells.clear();
            // The link limits are the sizes of the lists as they stand now. A CELLS block before
            // its nodes, sides or legs fails at the first link.
            const int64_t nn = static_cast<int64_t>(c.nodes.size());
            const int64_t nsd = static_cast<int64_t>(c.sides.size());
            const int64_t nl = static_cast<int64_t>(c.legs.size());
            for (int k = 1; k <= count; ++k) {
                if (read_integer() != k) error("Cell Misnumbered");
                TransferContent::Cell e;
                e.flags = static_cast<int32_t>(read_integer());
                for (int t = 0; t <= d; ++t) {
                    const int64_t v = read_integer();
                    // Node, side and leg links may not be 0, unlike neighbours, for which 0 and
                    // negative numbers down to -count are accepted.
                    if (v == 0) error("Illegal Zero node link");
                    if (v < 0 || v > nn) error("Transfer Index Out of Range");
                    e.nodes.push_back(static_cast<int32_t>(v));
                }
                for (int t = 0; t < ns; ++t) {
                    const int64_t v = read_integer();
                    if (v == 0) error("Illegal Zero side link");
                    if (v < 0 || v > nsd) error("Transfer Index Out of Range");
                    e.sides.push_back(static_cast<int32_t>(v));
                }
                if (d == 3)
                    for (int t = 0; t < 6; ++t) {
                        const int64_t v = read_integer();
                        if (v == 0) error("Illegal Zero leg link");
                        if (v < 0 || v > nl) error("Transfer Index Out of Range");
                        e.legs.push_back(static_cast<int32_t>(v));
                    }
                for (int t = 0; t < ns; ++t) {
                    const int64_t v = read_integer();
                    if (v < -count || v > count) error("Transfer Index Out of Range");
                    e.nabors.push_back(static_cast<int32_t>(v));
                }
                e.region = static_cast<int32_t>(read_integer());
                // The material is used as an index into the coefficient sets, so it has to lie
                // between 1 and the number of materials.
                e.material = read_index(1, c.materials);
                for (int t = 0; t < c.cell_slots; ++t) e.slots.push_back(read_index(0, c.meshdof));
                c.cells.push_back(std::move(e));
            }
        } else if (key == "COEFFICIENTS") {
            timing_text = "Timing: Coefficient Data Time= %d ms\n";
            read_coefficients(count);
        } else if (key == "HISTORIES") {
            timing_text = "Timing: History Data Time= %d ms\n";
            read_histories(count);
        } else if (key == "BORDERS") {
            timing_text = "Timing: Border Scale Data Time= %d ms\n";
            read_borders(count);
        } else {
            // A keyword cut off by the file's end is damage, not an unknown block.
            if (next_token() == BToken::kind_end) error("Bad Identifier");
            // An unknown block is logged and ends the reading, as its length is not known. count
            // stays above 0 here, so the test after the loop does not take it for damage, and what
            // was read so far is still checked and used.
            if (log) std::fprintf(log, "Illegal Data Block Header %s\n", key.c_str());
            break;
        }
        if (timing && log && timing_text)
            std::fprintf(log, timing_text, GlobalData::timer_ms(block_started));
        progress_step();
        count = read_block_header(key);
    }
    // The writer ends the blocks with a count of 0; no block has a negative
    // count, so one is damage, not an end.
    if (count < 0) error("Transfer Count Out of Range");
    version = c.version;
    // A zero count ends the blocks; one that comes before the mesh is
    // complete leaves the fields nowhere to be evaluated.
    if (c.field_count() > 0 && (c.nodes.empty() || c.cells.empty()))
        error(c.nodes.empty() ? "Expected NODES" : "Expected CELLS");
    // Every material that has cells has its coefficients written: without
    // them its fields would read as 0 everywhere.
    if (c.field_count() > 0) {
        for (const TransferContent::Cell& e : c.cells) {
            const size_t m = static_cast<size_t>(e.material);
            if (m < 1 || m > c.coefficients.size() || c.coefficients[m - 1].empty())
                error("Expected COEFFICIENTS");
        }
    }
    // The mesh is built last, when the links, slots and border lists can all be resolved against
    // complete blocks.
    build_mesh();
    if (timing && log)
        std::fprintf(log, "Timing: Total Transfer Time= %d ms\n",
                     GlobalData::timer_ms(load_started));
    if (log && process_switches().flush) std::fflush(log);
}

// Collects one field's coefficients for a cell: first those of its nodes, then sides, legs and the
// cell itself. Both numbers count from 1. A cell out of range or an item that is no field gives an
// empty list.
std::vector<double> TransferFile::cell_values(int item, int cell) const {
    std::vector<double> out;
    const TransferContent& c = content;
    if (cell < 1 || cell > static_cast<int>(c.cells.size()) || item < 1 ||
        item > static_cast<int>(c.variables.size()) || !c.variables[size_t(item - 1)].field)
        return out;
    // Coefficient columns exist for the field quantities only.
    size_t field = 0;
    // The item number counts all variables, but xdata has rows for fields only. With a field, a
    // single value and another field, item 3 is row 1, counted from 0.
    for (int k = 1; k < item; ++k) field += c.variables[size_t(k - 1)].field ? 1 : 0;
    if (field >= xdata.size()) return out;
    const TransferContent::Cell& e = c.cells[size_t(cell - 1)];
    auto take = [&](int32_t s) {
        // An absent or invalid slot still adds a 0, so the values after it keep their places.
        if (s < 1 || s > c.meshdof || static_cast<size_t>(s) > dupset.size()) {
            out.push_back(0);
            return;
        }
        const size_t k = static_cast<size_t>(s - 1);
        const int32_t set = dupset[k];
        // A slot with a set has different values on the two sides of a material border, so the
        // cell's own material picks the row.
        if (set != 0 && e.material >= 1 && e.material <= c.materials)
            out.push_back(xdupdata[size_t(set - 1)][size_t(e.material - 1)][field]);
        else
            out.push_back(xdata[field][k]);
    };
    // A later block may have replaced a list: links are checked again.
    auto slots_of = [&](const auto& list, int32_t n) {
        if (n >= 1 && static_cast<size_t>(n) <= list.size())
            for (int32_t s : list[size_t(n - 1)].slots) take(s);
    };
    for (int32_t n : e.nodes) slots_of(c.nodes, n);
    for (int32_t sd : e.sides) slots_of(c.sides, sd);
    for (int32_t l : e.legs) slots_of(c.legs, l);
    for (int32_t s : e.slots) take(s);
    return out;
}

// Puts the coefficients of one field for one cell into context.tslice, counted from 1. The short
// way follows the slots already loaded in ecofix; it is taken only when the context holds this
// very mesh and cell. Otherwise cell_values gathers them from the file's lists, which gives an
// empty slice for a bad item or cell.
void TransferFile::time_slice(ElementContext& context, int item, int cell) {
    const TransferContent& c = content;
    const CompMesh* m = own_mesh.get();
    // A context loaded with the file's cell names each local function's slot.
    if (m && context.mesh == m && context.cell == cell && cell >= 1 && cell <= m->ncells &&
        context.ecofix.length >= m->ndof && item >= 1 &&
        item <= static_cast<int>(c.variables.size()) && c.variables[size_t(item - 1)].field) {
        size_t field = 0;
        for (int k = 1; k < item; ++k) field += c.variables[size_t(k - 1)].field ? 1 : 0;
        const int material = m->cellmat[cell];
        const int n = m->ndof;
        // The slice is resized only when its length changes, so repeated calls for cells of one
        // basis keep the same memory.
        if (context.tslice.length != n) context.tslice.resize(n, n);
        for (int k = 1; k <= n; ++k) {
            const int32_t s = context.ecofix[k];
            double v = 0;
            // Slots outside 1 to meshdof give 0, as in cell_values.
            if (s >= 1 && s <= c.meshdof && field < xdata.size()) {
                const size_t at = static_cast<size_t>(s - 1);
                const int32_t set = dupset[at];
                v = set != 0 && material >= 1 && material <= c.materials
                        ? xdupdata[size_t(set - 1)][size_t(material - 1)][field]
                        : xdata[field][at];
            }
            context.tslice[k] = v;
        }
        return;
    }
    const std::vector<double> v = cell_values(item, cell);
    const int n = static_cast<int>(v.size());
    if (context.tslice.length != n) context.tslice.resize(n, n);
    for (int k = 0; k < n; ++k) context.tslice[k + 1] = v[size_t(k)];
}

// Turns the parsed content into a CompMesh with a view for evaluation. The variables and field
// values are stored first, so they are there even when the file has no mesh. A new mesh replaces
// the old one only after it has passed check_mesh.
void TransferFile::build_mesh() {
    const TransferContent& c = content;
    // The values a restart takes over, in the file's variable order.
    variables.clear();
    for (const TransferContent::Variable& v : c.variables) {
        VariableData d;
        d.name.assign(v.name.c_str());
        d.global = v.field ? 0 : 1;
        d.global_value = v.value;
        variables.push_back(d);
    }
    const int fields = c.field_count();
    field_values.Resize(fields, fields);
    for (int j = 1; j <= fields; ++j) {
        DVector& row = field_values[j];
        row.resize(c.meshdof, c.meshdof);
        // Where materials differ, this is the value of the first material that gave the slot; the
        // others stay in xdupdata.
        for (int s = 1; s <= c.meshdof; ++s) row[s] = xdata[size_t(j - 1)][size_t(s - 1)];
    }
    mesh = nullptr;
    core_mesh = nullptr;
    // The old view refers to the old mesh, so it goes first.
    own_view.reset();
    own_mesh.reset();
    // A file without nodes or cells leaves mesh and core_mesh null.
    if (c.nodes.empty() || c.cells.empty()) return;

    const int d = c.dimension;
    const Basis& b = BasisTable::records[c.basis];
    const Basis& g = BasisTable::records[c.xbasis];
    auto m = std::make_unique<CompMesh>(problem, 0, c.side_images ? 1 : 0);
    m->set_basis(d, b.Ord, g.Ord);
    // Only the bases the program numbers by order can carry the file's slots.
    if (m->basis != &b) error("Inconsistent Basis designation");
    const bool sides = d >= 2 && !c.sides.empty();
    const bool legs = d == 3 && !c.legs.empty();
    m->validsides = sides ? 1 : 0;
    m->validsiderefs = sides && c.side_refs ? 1 : 0;
    m->validlegs = legs ? 1 : 0;
    m->validlegrefs = legs && c.leg_refs ? 1 : 0;
    m->boundaryimages = sides && c.side_images ? 1 : 0;
    // Room for exactly the file's entities.
    m->nodestep = std::max<int32_t>(static_cast<int32_t>(c.nodes.size()), 1);
    m->cellstep = std::max<int32_t>(static_cast<int32_t>(c.cells.size()), 1);
    m->sidestep = std::max<int32_t>(static_cast<int32_t>(c.sides.size()), 1);
    m->legstep = std::max<int32_t>(static_cast<int32_t>(c.legs.size()), 1);
    for (const TransferContent::Node& n : c.nodes) {
        // Entities are added in file order and the file's links are used below without change.
        // This relies on the mesh giving out the numbers 1, 2, 3 in the order of these calls.
        const int v = m->new_node(DPoint3{n.pos[0], n.pos[1], n.pos[2]}, n.bdid);
        m->nodekind[v] = static_cast<uint8_t>(n.kind);
    }
    for (size_t k = 0; sides && k < c.sides.size(); ++k) {
        const TransferContent::Side& e = c.sides[k];
        const int n = m->new_side(0, 0);
        // The low bits of the file's flags are translated one by one, and the kind sits above bit
        // 3. The value 37 gives WARPED from bit 1, JBC from bit 4, and kind 37 >> 4 = 2.
        uint8_t f = SideFlags::LIVE;
        if (e.flags & 1) f |= SideFlags::WARPED;
        if (e.flags & 2) f |= SideFlags::PBC;
        if (e.flags & 4) f |= SideFlags::JBC;
        m->sideflags[n] = f;
        m->sidekind[n] = static_cast<uint8_t>(e.flags >> 4);
        m->sbdid[n] = e.bdid;
        if (m->validsiderefs) m->srefnode[n] = e.ref;
        if (m->boundaryimages) m->sideimage[n] = e.image;
        // The mesh has one bulge array: in 2D it is indexed by side and in 3D by leg, which is why
        // the leg loop fills it only for d == 3.
        if (d == 2 && m->curved && n <= m->bulge.length)
            m->bulge[n] = DPoint3{e.bulge[0], e.bulge[1], 0};
    }
    for (size_t k = 0; legs && k < c.legs.size(); ++k) {
        const TransferContent::Side& e = c.legs[k];
        const int n = m->new_leg(0, 0);
        uint8_t f = LegFlags::LIVE;
        // Legs use the same layout with just the lowest bit and the kind: 17 is a warped leg of
        // kind 1.
        if (e.flags & 1) f |= LegFlags::WARPED;
        m->legflags[n] = f;
        m->legkind[n] = static_cast<uint8_t>(e.flags >> 4);
        m->lbdid[n] = e.bdid;
        if (m->validlegrefs) m->lrefnode[n] = e.ref;
        if (d == 3 && m->curved && n <= m->bulge.length)
            m->bulge[n] = DPoint3{e.bulge[0], e.bulge[1], e.bulge[2]};
    }
    for (const TransferContent::Cell& e : c.cells) {
        const int cell = m->new_cell(e.region);
        m->cellmat[cell] = e.material;
        uint16_t f = CellFlags::LIVE;
        // Cells have their own layout: the lowest bit is bounding and the second is warped.
        if (e.flags & 1) f |= CellFlags::BOUNDING;
        // Only curved geometry carries the bulges a warped cell is mapped by.
        if ((e.flags & 2) && m->curved && d >= 2) f |= CellFlags::WARPED;
        m->cellflags[cell] = f;
        for (int k = 1; k <= d + 1 && k <= static_cast<int>(e.nodes.size()); ++k) {
            m->nodix(cell, k) = e.nodes[size_t(k - 1)];
            // The link is stored both ways: the cell names its nodes, and each node learns of the
            // cell. Sides and legs are linked in the same manner below.
            m->new_nodecell(e.nodes[size_t(k - 1)], cell);
        }
        // Without a side list there is nothing to link to, so the cell's side numbers are left out
        // of the mesh.
        for (int k = 1; sides && k <= static_cast<int>(e.sides.size()); ++k) {
            m->sidix(cell, k) = e.sides[size_t(k - 1)];
            m->add_sidecell(e.sides[size_t(k - 1)], cell);
        }
        for (int k = 1; legs && k <= static_cast<int>(e.legs.size()); ++k) {
            m->legix(cell, k) = e.legs[size_t(k - 1)];
            m->add_legcell(e.legs[size_t(k - 1)], cell);
        }
        for (int k = 1; k <= d + 1 && k <= static_cast<int>(e.nabors.size()); ++k)
            m->nabor(cell, k) = e.nabors[size_t(k - 1)];
    }
    m->validnabors = 1;

    // The file's slot numbers become the mesh's coefficients.
    m->meshdof = c.meshdof;
    m->dof_limit = c.meshdof;
    m->ucofflags.resize(c.meshdof, c.meshdof);
    m->ucofindex.resize(c.meshdof, c.meshdof);
    // Slots that no entity claims below keep flags 0 and index 0.
    for (int s = 1; s <= c.meshdof; ++s) {
        m->ucofflags[s] = 0;
        m->ucofindex[s] = 0;
    }
    // Fills one family of slot lists: lists[k][e] is the k-th slot of entity e. It also records
    // the way back, from a slot to its entity in ucofindex and to its kind, place and degree in
    // ucofflags. When entities share a slot, the last one visited is recorded.
    auto number = [&](LVector2& lists, const char* name, int per, int kind, const auto& list) {
        const int n = static_cast<int>(list.size());
        lists.Resize(per, per);
        lists.name = name;
        for (int k = 1; k <= per; ++k) {
            LVector& row = lists[k];
            row.resize(n, n);
            row.name = name;
            for (int e = 1; e <= n; ++e) {
                const TransferInts& slots = list[size_t(e - 1)].slots;
                const int32_t s = k <= static_cast<int>(slots.size()) ? slots[size_t(k - 1)] : 0;
                row[e] = s;
                if (s < 1 || s > c.meshdof) continue;
                uint16_t degree = 0;
                // Looks up the basis code with the same kind in its low three bits and the same
                // place in bits 6 and 7, to take over its degree bits. The code list ends at the
                // first value that is not positive; without a match the degree stays 0.
                for (const DofCode* code = b.codes; code && static_cast<int16_t>(*code) > 0; ++code)
                    if ((*code & 7) == kind && ((*code >> 6) & 3) == k) {
                        degree = static_cast<uint16_t>(*code & 0x300);
                        break;
                    }
                // Kind 1, place 2 and degree bits 0x100 pack to 0x001 | 0x080 | 0x100 = 0x181.
                uint16_t flags = static_cast<uint16_t>((kind & 7) | ((k & 3) << 6) | degree);
                // Marks a slot whose value depends on the material, that is, one with a set in
                // xdupdata.
                if (dupset[size_t(s - 1)] != 0) flags |= 0x1000;
                m->ucofflags[s] = flags;
                m->ucofindex[s] = e;
            }
        }
    };
    // The slot counts per entity are those that load_transfer used to read the lines, so each list
    // has one row for every slot column of its block.
    number(m->nodecoflist, "nodecoflist", c.node_slots, node_coefficient, c.nodes);
    number(m->cellcoflist, "cellcoflist", c.cell_slots, cell_coefficient, c.cells);
    if (sides) number(m->sidecoflist, "sidecoflist", c.side_slots, side_coefficient, c.sides);
    if (legs) number(m->legcoflist, "legcoflist", c.leg_slots, leg_coefficient, c.legs);
    m->coeffs_built = 1;

    const int lists = static_cast<int>(c.borders.size());
    m->borderlists.Resize(lists, lists);
    m->borderlists.name = "borders";
    for (int r = 1; r <= lists; ++r) {
        const TransferContent::Border& from = c.borders[size_t(r - 1)];
        LDVector& to = m->borderlists[r];
        const int n = static_cast<int>(from.nodes.size());
        to.xresize(n, n);
        for (int i = 1; i <= n; ++i) {
            to.index[i] = from.nodes[size_t(i - 1)];
            // A border may have fewer scales than nodes, as BNODES and BSCALE have separate
            // counts; nodes past the last scale get 0.
            to.value[i] =
                i <= static_cast<int>(from.scales.size()) ? from.scales[size_t(i - 1)] : 0;
        }
    }
    m->node_bounds();
    // The check runs while m is still local, after all links are set. own_mesh, the view and the
    // two plain pointers are set only when it reports nothing, in this order, because the view is
    // built on the owned mesh.
    if (const char* bad = m->check_mesh("LOAD_TRANSFER", CHECK_SIDES | CHECK_LEGS, 0)) error(bad);
    own_mesh = std::move(m);
    core_mesh = own_mesh.get();
    own_view = std::make_unique<MeshEvaluation>(*own_mesh);
    mesh = own_view.get();
}
