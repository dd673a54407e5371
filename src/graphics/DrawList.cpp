/*
 * Records drawing ops as 32-bit words in chained blocks and reads them back. Writers fill the load
 * chain with an op header followed by its argument words; swap then makes that chain the display
 * chain, while merge and flush append its words to the existing one. Readers call rewind, then
 * get_op and as many reads as its count says, since a wrong number of reads turns arguments into
 * headers. Each change of the display chain gives it a new version number. Block memory is charged
 * to the thread context in which the list was made.
 */
#include "DrawList.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "runtime/BString.h"

namespace {

// Indexed by op code, so the order must match the enumeration; an entry left out in the middle
// would shift every name after it.
constexpr const char* op_names[DLlast + 1] = {
    "DLend",
    "DLpenwidthop",
    "DLpenstyleop",
    "DLpencolorop",
    "DLbrushcolorop",
    "DLcolorop",
    "DLcolorop6",
    "DLdot",
    "DLdotp",
    "DLmove",
    "DLmovep",
    "DLdraw",
    "DLdrawp",
    "DLline",
    "DLlinep",
    "DLrect",
    "DLrectp",
    "DLrectfill",
    "DLrectfillp",
    "DLellipse",
    "DLellipsep",
    "DLellipsefill",
    "DLellipsefillp",
    "DLarc",
    "DLarcp",
    "DLarcfill",
    "DLarcfillp",
    "DLpoly",
    "DLpolyp",
    "DLpolyfill",
    "DLpolyfillp",
    "DLflood",
    "DLfloodp",
    "DLgetimage",
    "DLputimage",
    "DLprint",
    "DLclipwin",
    "DLclipwinp",
    "DLunclip",
    "DLtxfont",
    "DLtxcenter",
    "DLtxcolor",
    "DLstartplot",
    "DLsetplotmap",
    "DLglBegin",
    "DLglEnd",
    "DLglLineWidth",
    "DLglColor4",
    "DLglLineList",
    "DLglBoundBox",
    "DLglColorIndexedVerts",
    "DLglVertIndexedCells",
    "DLglVertIndexedLines",
    "DLlast",
};

// Keeps the bit pattern instead of converting the number, so get_float returns exactly the value
// that was put.
uint32_t word_of(float v) {
    return std::bit_cast<uint32_t>(v);
}

uint32_t word_of(int v) {
    return static_cast<uint32_t>(v);
}

/// A polyline as ops of at most `max_poly_points` points each, since an op's
/// word count is bounded; float and integer points alike.
template <class Points>
void put_poly(DrawList& list, int op, const Points& points) {
    int k = 1;
    int remaining = points.length;
    while (remaining > 0) {
        // A list of max_poly_points + 5 points becomes two ops, the second with 5 points and a
        // count of 10 words. k runs on across the ops, and an empty list writes none.
        const int m = remaining < DrawList::max_poly_points ? remaining : DrawList::max_poly_points;
        list.put_op(op, 2 * m);
        for (int j = 0; j < m; ++j, ++k) {
            list.put(word_of(points[k].x));
            list.put(word_of(points[k].y));
        }
        remaining -= m;
    }
}

}  // namespace

const char* draw_list_op_name(int code) {
    // DLlast is the bound of the codes and not an op, so it gets no name although the table has an
    // entry for it.
    if (code < 0 || code >= DLlast) return nullptr;
    return op_names[code];
}

DrawList::DrawList() {
    // The index is kept beside the pointer so that free_chain can look the context up again and
    // need not follow a pointer that may have gone stale. A list made without a context charges
    // nothing.
    owner = current_context();
    owner_index = owner ? owner->index : 0;
    init_viewport();
}

DrawList::~DrawList() {
    clear();
}

DrawBlock* DrawList::new_block() {
    auto* block = new DrawBlock;
    // The total is a statistic: updated without a lock by whichever thread
    // allocates or frees.
    if (owner) owner->bytes += DrawBlock::charge;
    return block;
}

// Deletes the whole chain but leaves the caller's pointers as they are; the callers reset or
// replace them.
void DrawList::free_chain(DrawBlock* first) {
    // The owner's context may be gone (its thread ended) or its slot reused:
    // give the bytes back only to the very context that was charged.
    ThreadContext* ctx = context_at(owner_index);
    while (first) {
        DrawBlock* next = first->next;
        delete first;
        if (ctx && ctx == owner) ctx->bytes -= DrawBlock::charge;
        first = next;
    }
}

// Works on either chain through the references. On an empty chain the count restarts at 1,
// whatever it was before.
void DrawList::append(DrawBlock*& first, DrawBlock*& last, uint16_t& count, DrawBlock* block) {
    if (!first) {
        first = last = block;
        count = 1;
        return;
    }
    block->prior = last;
    last->next = block;
    last = block;
    ++count;
}

void DrawList::put(uint32_t word) {
    // A block is allocated only when a word needs it, so a list without words owns no blocks.
    if (!load_last || load_last->fill >= DrawBlock::words) {
        append(load_first, load_last, load_count, new_block());
    }
    load_last->data[load_last->fill++] = word;
}

namespace {

/// Display chains change on the GUI thread, but lists are made everywhere.
uint64_t next_display_version() {
    // One counter serves all lists, so no two changes get the same number, even in different
    // lists. Relaxed order is enough because only the number itself has to be unique.
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

void DrawList::put_display(uint32_t word) {
    // The display cursor is the last-block field; a reader that stopped short
    // of the end leaves it inside the chain, so find the true last block
    // rather than write into the middle of the picture.
    while (display_last && display_last->next) display_last = display_last->next;
    if (!display_last || display_last->fill >= DrawBlock::words) {
        append(display_first, display_last, display_count, new_block());
    }
    display_last->data[display_last->fill++] = word;
    display_version = next_display_version();
}

void DrawList::put_op(int op, int count) {
    // The short form holds op and count in one word: DLmove, code 9, with 2 arguments gives
    // 0x00020009. Larger counts take a second word behind a header marked with long_form, which
    // get_op recognizes by its size.
    if (count <= max_short_count) {
        put((static_cast<uint32_t>(op) & 0xFFFF) | (static_cast<uint32_t>(count) << 16));
    } else {
        put((static_cast<uint32_t>(op) & 0xFFFF) | long_form);
        put(static_cast<uint32_t>(count));
    }
}

void DrawList::clear_display() {
    free_chain(display_first);
    display_first = display_last = nullptr;
    display_count = 0;
    display_version = next_display_version();
}

void DrawList::clear_load() {
    free_chain(load_first);
    // The read cursor goes too, as it would otherwise point into a freed block.
    load_first = load_last = load_cursor = nullptr;
    load_count = 0;
}

void DrawList::clear() {
    clear_display();
    clear_load();
}

// Hands the load blocks over without copying and frees the old picture. display_last is now the
// last block and also the read position, so a reader must call rewind before the first get.
void DrawList::swap() {
    DrawBlock* old = display_first;
    display_first = load_first;
    display_last = load_last;
    display_count = load_count;
    load_first = load_last = load_cursor = nullptr;
    load_count = 0;
    free_chain(old);
    display_version = next_display_version();
}

// Steps through the load chain and returns false at its end. The cursor then stays on the last
// block, so words put later are found by the next call.
bool DrawList::next_load(uint32_t& word) {
    DrawBlock* b = load_cursor;
    if (!b) {
        // Never read: start at the first block.
        b = load_first;
        if (!b) return false;
        load_cursor = b;
    }
    while (b->load_read >= b->fill) {
        if (!b->next) return false;
        b = b->next;
        // Each block's read position is reset on entry, which is why rewind_load has to reset only
        // the first.
        b->load_read = 0;
        load_cursor = b;
    }
    word = b->data[b->load_read++];
    return true;
}

// Returns 0 at the end as well as for a stored 0; next_load tells the two apart.
uint32_t DrawList::get_load() {
    uint32_t word = 0;
    return next_load(word) ? word : 0;
}

void DrawList::rewind_load() {
    load_cursor = load_first;
    if (load_first) load_first->load_read = 0;
}

// Moves only the words not yet read; those already taken with get_load are dropped when the load
// chain is cleared. merge rewinds first and so appends everything.
void DrawList::flush() {
    uint32_t word = 0;
    while (next_load(word)) put_display(word);
    clear_load();
}

void DrawList::merge() {
    // With nothing loaded the display chain and its version stay unchanged.
    if (!load_first) return;
    rewind_load();
    flush();
}

void DrawList::set_viewport(float vx0, float vy0, float vx1, float vy1) {
    x0 = vx0;
    y0 = vy0;
    x1 = vx1;
    y1 = vy1;
}

// Reading.

void DrawList::rewind() {
    // display_last serves as the read cursor. put_display moves it back to the true end before it
    // writes, so the reading position is lost when words are appended.
    display_last = display_first;
    if (display_first) display_first->display_read = 0;
}

// Past the end this returns 0, which get_op turns into DLend with count 0. Loops that read up to
// DLend therefore stop even when no end op was stored.
uint32_t DrawList::get() {
    DrawBlock* b = display_last;
    if (!b) return 0;
    while (b->display_read >= b->fill) {
        if (!b->next) return 0;
        b = b->next;
        b->display_read = 0;
        display_last = b;
    }
    return b->data[b->display_read++];
}

// Needed because a 0 from get may also be a real word. It looks past empty blocks without moving
// the cursor.
bool DrawList::at_end() const {
    const DrawBlock* b = display_last;
    if (!b) return true;
    if (b->display_read < b->fill) return false;
    for (b = b->next; b; b = b->next) {
        if (b->fill > 0) return false;
    }
    return true;
}

float DrawList::get_float() {
    return std::bit_cast<float>(get());
}

int DrawList::get_op(int& count) {
    const uint32_t w = get();
    if (w >= long_form) {
        count = static_cast<int>(get());
    } else {
        count = static_cast<int>(w >> 16);
    }
    // The mask removes the count of the short form and the marker of the long form alike.
    return static_cast<int>(w & 0xFFFF);
}

void DrawList::get3(uint32_t out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = get();
}

void DrawList::get4(uint32_t out[4]) {
    for (int k = 0; k < 4; ++k) out[k] = get();
}

void DrawList::get4(uint64_t out[2]) {
    uint32_t w[4];
    get4(w);
    // Joins the words in pairs in the machine's own byte order; on a little-endian machine the
    // first word of a pair is the low half.
    std::memcpy(out, w, sizeof(w));
}

void DrawList::get4(float out[4]) {
    for (int k = 0; k < 4; ++k) out[k] = get_float();
}

void DrawList::get_rect(SRect2& rect) {
    rect.xmin = get_float();
    rect.ymin = get_float();
    rect.xmax = get_float();
    rect.ymax = get_float();
}

void DrawList::get_words(int n, LVector& out) {
    out.resize(n > 0 ? n : 0, -1);
    for (int k = 1; k <= n; ++k) out[k] = static_cast<int32_t>(get());
}

void DrawList::get_spoint3(int n, SPoint3Vector& out) {
    // n counts points here and takes three words for each, unlike get_points, where n counts
    // words. A negative n gives an empty vector.
    out.resize(n > 0 ? n : 0, -1);
    for (int k = 1; k <= n; ++k) {
        out[k].x = get_float();
        out[k].y = get_float();
        out[k].z = get_float();
    }
}

void DrawList::get_quads(int n, SPoint4Vector& out) {
    out.resize(n > 0 ? n : 0, -1);
    for (int k = 1; k <= n; ++k) {
        out[k].x = get_float();
        out[k].y = get_float();
        out[k].z = get_float();
        out[k].w = get_float();
    }
}

void DrawList::get_triples(int n, LPoint3Vector& out) {
    out.resize(n > 0 ? n : 0, -1);
    for (int k = 1; k <= n; ++k) {
        out[k].x = static_cast<int32_t>(get());
        out[k].y = static_cast<int32_t>(get());
        out[k].z = static_cast<int32_t>(get());
    }
}

void DrawList::get_pairs(int n, LPointVector& out) {
    out.resize(n > 0 ? n : 0, -1);
    for (int k = 1; k <= n; ++k) {
        out[k].x = static_cast<int32_t>(get());
        out[k].y = static_cast<int32_t>(get());
    }
}

void DrawList::get_points(int n, SPointVector& out) {
    out.resize(0, -1);
    // n is the word count of the op, so 10 words give 5 points. An odd n would leave one word
    // unread, and the next get_op would take it for a header.
    for (int k = 0; k < n / 2; ++k) {
        SPoint p;
        p.x = get_float();
        p.y = get_float();
        out.push(p);
    }
}

void DrawList::get_points_l(int n, LPointVector& out) {
    out.resize(0, -1);
    for (int k = 0; k < n / 2; ++k) {
        LPoint p;
        p.x = static_cast<int32_t>(get());
        p.y = static_cast<int32_t>(get());
        out.push(p);
    }
}

void DrawList::get_string(int n, BString& out) {
    if (n <= 0) {
        out.assign("");
        return;
    }
    // Every word is consumed; text beyond what a counted string holds is cut.
    std::vector<char> bytes(static_cast<size_t>(n) * 4 + 1, '\0');
    for (int k = 0; k < n; ++k) {
        const uint32_t w = get();
        std::memcpy(bytes.data() + 4 * k, &w, 4);
    }
    // The last word is counted byte by byte up to its first zero. "hello" comes as two words, so
    // the length is 4 + 1 = 5.
    int length = 4 * (n - 1);
    for (int j = 0; j < 4 && bytes[4 * (n - 1) + j] != 0; ++j) ++length;
    if (length > BString::max_length) length = BString::max_length;
    if (length == 0) {
        out.assign("");
    } else {
        out.assign(bytes.data(), length);
    }
}

// Writing ops.

void DrawList::penwidth(int width) {
    put_op(DLpenwidthop, 1);
    // Only the low 16 bits are kept: 65537 is stored as 1.
    put(word_of(width) & 0xFFFF);
}

void DrawList::penstyle(int style) {
    put_op(DLpenstyleop, 1);
    put(word_of(style));
}

void DrawList::pencolor(int index) {
    put_op(DLpencolorop, 1);
    put(word_of(index) & 0xFFFF);
}

void DrawList::brushcolor(int index) {
    put_op(DLbrushcolorop, 1);
    put(word_of(index) & 0xFFFF);
}

void DrawList::color(int pen, int brush) {
    put_op(DLcolorop, 1);
    // Pen goes into the upper half and brush into the lower: pen 2 and brush 5 give 0x00020005.
    // Without the mask a negative brush would overwrite the pen.
    put((word_of(pen) << 16) | (word_of(brush) & 0xFFFF));
}

void DrawList::move(float x, float y) {
    put_op(DLmove, 2);
    put(word_of(x));
    put(word_of(y));
}

void DrawList::draw(float x, float y) {
    put_op(DLdraw, 2);
    put(word_of(x));
    put(word_of(y));
}

void DrawList::line(float xa, float ya, float xb, float yb) {
    put_op(DLline, 4);
    put4(xa, ya, xb, yb);
}

void DrawList::rect_op(int op, const SRect2& r) {
    put_op(op, 4);
    put4(r.xmin, r.ymin, r.xmax, r.ymax);
}

void DrawList::arc_op(int op, const SRect2& r, float a, float b) {
    put_op(op, 6);
    put4(r.xmin, r.ymin, r.xmax, r.ymax);
    put_float(a);
    put_float(b);
}

void DrawList::poly_op(int op, const SPointVector& points) {
    put_poly(*this, op, points);
}

void DrawList::flood(int index, float x, float y) {
    put_op(DLflood, 3);
    put(word_of(index) & 0xFFFF);
    put(word_of(x));
    put(word_of(y));
}

void DrawList::unclip() {
    put_op(DLunclip, 0);
}

// Packs the font into one word: angle in bits 0 to 11, style in 12 to 14, the eighths mark in 15,
// size in 16 to 23 and family in 24 to 31. An angle of -90 is stored as 270.
void DrawList::txfont(int family, int style, int angle, float size) {
    int a = angle % 360;
    if (a < 0) a += 360;
    uint32_t size_bits;
    uint32_t eighths = 0;
    // Sizes below 16 are kept in eighths, which stay under 128 and so fit the 8 bits: 10.5 is
    // stored as 84 with the mark set. From 16 on only whole sizes are kept, so 20.7 becomes 20.
    if (size < 16) {
        size_bits = static_cast<uint32_t>(static_cast<int>(8 * size));
        eighths = 1u << 15;
    } else {
        size_bits = static_cast<uint32_t>(static_cast<int>(size));
    }
    const uint32_t word =
        (static_cast<uint32_t>(a) & 0xFFF) | ((static_cast<uint32_t>(style) & 7) << 12) | eighths |
        ((size_bits & 0xFF) << 16) | ((static_cast<uint32_t>(family) & 0xFF) << 24);
    put_op(DLtxfont, 1);
    put(word);
}

void DrawList::txcenter(float h, float v) {
    put_op(DLtxcenter, 2);
    put(word_of(h));
    put(word_of(v));
}

void DrawList::txcolor(int index, int flag) {
    put_op(DLtxcolor, 1);
    // Any nonzero flag sets bit 16, just above the 16 bits of the color index.
    put((word_of(index) & 0xFFFF) | (flag ? 1u << 16 : 0u));
}

void DrawList::print(const char* text) {
    if (!text) return;
    size_t length = std::strlen(text);
    if (length == 0) return;
    if (length > 255) length = 255;
    // Adding 4 before the division leaves room for at least one zero byte: 3 characters take 1
    // word, 4 take 2. get_string uses the zeros to find the length. Text is cut at 255 characters,
    // which take 64 words.
    const int count = static_cast<int>((length + 4) / 4);
    put_op(DLprint, count);
    for (int k = 0; k < count; ++k) {
        unsigned char c[4] = {0, 0, 0, 0};
        for (int j = 0; j < 4; ++j) {
            const size_t at = static_cast<size_t>(k) * 4 + j;
            if (at < length) c[j] = static_cast<unsigned char>(text[at]);
        }
        uint32_t w;
        std::memcpy(&w, c, 4);
        put(w);
    }
}

void DrawList::setplotmap(int flags, float mx0, float my0, float xrange, float yrange) {
    put_op(DLsetplotmap, 5);
    put(word_of(flags));
    put4(mx0, my0, xrange, yrange);
}

void DrawList::glbegin(int mode) {
    put_op(DLglBegin, 1);
    put(word_of(mode));
}

// The integer ops store coordinates as plain integer bits, so the reader must choose between get
// and get_float by the op code.
void DrawList::movep(int x, int y) {
    put_op(DLmovep, 2);
    put(word_of(x));
    put(word_of(y));
}

void DrawList::drawp(int x, int y) {
    put_op(DLdrawp, 2);
    put(word_of(x));
    put(word_of(y));
}

void DrawList::linep(int xa, int ya, int xb, int yb) {
    put_op(DLlinep, 4);
    put(word_of(xa));
    put(word_of(ya));
    put(word_of(xb));
    put(word_of(yb));
}

void DrawList::rectp_op(int op, const LRect2& r) {
    put_op(op, 4);
    put(word_of(r.xmin));
    put(word_of(r.ymin));
    put(word_of(r.xmax));
    put(word_of(r.ymax));
}

void DrawList::polyp_op(int op, const LPointVector& points) {
    put_poly(*this, op, points);
}

void DrawList::floodp(int index, int x, int y) {
    put_op(DLfloodp, 3);
    put(word_of(index) & 0xFFFF);
    put(word_of(x));
    put(word_of(y));
}

void DrawList::clipwinp(const LRect2& r) {
    rectp_op(DLclipwinp, r);
}

// Bulk appenders.

void DrawList::put_float(float v) {
    put(word_of(v));
}

void DrawList::put4(float a, float b, float c, float d) {
    put(word_of(a));
    put(word_of(b));
    put(word_of(c));
    put(word_of(d));
}

// n counts words of 4 bytes. Copying through memcpy lets p have any alignment and element type.
void DrawList::put_words(const void* p, int n) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (int k = 0; k < n; ++k) {
        uint32_t w;
        std::memcpy(&w, bytes + 4 * k, 4);
        put(w);
    }
}

void DrawList::put3_words(const void* p) {
    put_words(p, 3);
}

void DrawList::put4_words(const void* p) {
    put_words(p, 4);
}

// Writes the elements only, without their number; the caller must put the count into the op header
// or a word of its own.
void DrawList::put_vector(const LVector& v) {
    for (int k = 1; k <= v.length; ++k) put(word_of(v[k]));
}

void DrawList::put_spoint3(const SPoint3Vector& v) {
    // Copies the first 12 bytes of each element, so x, y and z must lead the type in the order
    // get_spoint3 reads them.
    for (int k = 1; k <= v.length; ++k) put_words(&v[k], 3);
}

void DrawList::put_quads(const SPoint4Vector& v) {
    for (int k = 1; k <= v.length; ++k) put_words(&v[k], 4);
}

void DrawList::put_triples(const LPoint3Vector& v) {
    for (int k = 1; k <= v.length; ++k) put_words(&v[k], 3);
}

void DrawList::put_pairs(const LPointVector& v) {
    for (int k = 1; k <= v.length; ++k) put_words(&v[k], 2);
}

// Diagnostics.

void DrawList::outline(FILE* file, const char* name, const DrawList* list) {
    if (!file) return;
    std::fprintf(file, "DrawList::outline %s(%p)\n", name ? name : "",
                 static_cast<const void*>(list));
    if (!list) return;
    std::fprintf(file, "LOAD LIST (%d Buffers) uflag=%x:\n", list->load_count, list->map_flags);
    for (const DrawBlock* b = list->load_first; b; b = b->next) {
        // rindex is the display read position, in the load blocks too; how far the load cursor has
        // read is not shown.
        std::fprintf(file, "  LBLOCK(%p) Prior=%p Next=%p windex=%d rindex=%d\n",
                     static_cast<const void*>(b), static_cast<const void*>(b->prior),
                     static_cast<const void*>(b->next), b->fill, b->display_read);
    }
    std::fprintf(file, "DISPLAY LIST (%d Buffers):\n", list->display_count);
    for (const DrawBlock* b = list->display_first; b; b = b->next) {
        std::fprintf(file, "  DBLOCK(%p) Prior=%p Next=%p windex=%d rindex=%d\n",
                     static_cast<const void*>(b), static_cast<const void*>(b->prior),
                     static_cast<const void*>(b->next), b->fill, b->display_read);
    }
}

void DrawList::write(FILE* file, const char* name, DrawList* list) {
    if (!file) return;
    outline(file, name, list);
    if (!list) return;
    if (list->display_first) {
        // Printing moves the display cursor, so a reader in the middle of the list has to rewind
        // afterwards.
        list->rewind();
        int count = 0;
        int code;
        while ((code = list->get_op(count)) != DLend) {
            std::fprintf(file, "%d ", code);
            if (code < DLlast) {
                std::fprintf(file, "%s(%d) ", op_names[code], count);
                // A count read from a damaged list stops at the end of the chain.
                for (int k = 0; k < count && !list->at_end(); ++k) {
                    std::fprintf(file, "%x ", list->get());
                }
                std::fputc('\n', file);
            } else {
                std::fprintf(file, "Illegal Drawlist OP %d\n", code);
            }
        }
    }
    std::fprintf(file, "%s\n", "DLend");
    std::fprintf(file, "End Drawlist\n");
}
