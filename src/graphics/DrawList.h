#pragma once
/// A device-independent record of drawing operations: a stream of 32-bit
/// words, each op one op word (code in the low 16 bits, operand count in the
/// high 16 bits, or 0xFFFF and a second word with the count) followed by its
/// operands. Coordinates are page fractions of the list's viewport, colours
/// palette indices.
///
/// A list has two chains of blocks: the load chain that the drawing thread
/// fills, and the display chain that viewers, the plot file and the picture
/// writers read. Neither has a lock: the load chain belongs to the drawing
/// thread, the display chain (swap, merge, reading, clearing) to the GUI
/// thread.

#include <cstdint>
#include <cstdio>

#include "DrawListOp.h"
#include "ViewRect.h"
#include "containers/LPointVector.h"
#include "containers/LVector.h"
#include "containers/Rect.h"
#include "containers/SPointVector.h"
#include "runtime/ThreadContext.h"

class BFile;
class BString;

/// One unit of storage of either chain.
struct DrawBlock {
    static constexpr int words = 32768;
    /// What a block counts against its owning thread's byte total.
    static constexpr int64_t charge = 131096;

    DrawBlock* next = nullptr;
    DrawBlock* prior = nullptr;
    uint16_t fill = 0;  ///< Words written; the block is full at 32768.
    uint16_t display_read = 0;
    uint16_t load_read = 0;
    uint32_t data[words];
};

class DrawList {
public:
    static constexpr uint32_t long_form = 0xFFFF0000u;
    static constexpr int max_short_count = 65534;
    static constexpr int max_poly_points = 16383;

    // Display chain; `display_last` is also the display reading cursor.
    DrawBlock* display_first = nullptr;
    DrawBlock* display_last = nullptr;
    // Load chain.
    DrawBlock* load_first = nullptr;
    DrawBlock* load_last = nullptr;
    ThreadContext* owner = nullptr;  ///< Not owned. Charged for the blocks.
    ThreadIndex owner_index = 0;
    DrawBlock* load_cursor = nullptr;  ///< Block read by `get_load`.
    uint16_t display_count = 0;
    uint16_t load_count = 0;
    /// Changes with every change of the display chain, unique across all
    /// lists, so that a window may keep the picture it replayed last.
    uint64_t display_version = 0;
    float x0 = 0, y0 = 0, x1 = 1, y1 = 1;  ///< Viewport, page fractions of the whole page.
    ViewRect view;                         ///< The GUI's zoom and pan of this list.
    // Operands of the last DLsetplotmap met while reading the display chain.
    uint16_t map_flags = 0;
    float map_x0 = 0, map_y0 = 0, map_xrange = 0, map_yrange = 0;
    // Pixel mapping on the current picture, set by its writer.
    int32_t pixel_ox = 0, pixel_oy = 0, pixel_sx = 0, pixel_sy = 0;

    /// Empty list owned by the calling thread, viewport 0, 0, 1, 1.
    DrawList();
    DrawList(const DrawList&) = delete;
    DrawList& operator=(const DrawList&) = delete;
    /// Frees both chains.
    ~DrawList();

    // Storage and chains.
    void put(uint32_t word);
    void put_display(uint32_t word);
    void put_op(int op, int count);
    void clear_display();
    void clear_load();
    void clear();
    /// The load chain becomes the display chain; the old display is freed.
    void swap();
    /// Appends the load chain from its reading cursor to the display chain,
    /// zero words included, then frees the load chain.
    void flush();
    /// Rewinds the load reading cursor and flushes; nothing without load blocks.
    void merge();
    bool is_empty() const { return display_first == nullptr; }
    static bool is_empty(const DrawList* list) { return !list || list->is_empty(); }
    void set_viewport(float vx0, float vy0, float vx1, float vy1);
    void init_viewport() { view.init(); }

    // Reading the display chain.
    /// Sets the cursor to the first display block, read index 0.
    void rewind();
    /// Next word; 0 at the end of the chain, and it stays at the end.
    uint32_t get();
    float get_float();
    /// True when no word of the display chain is left to read.
    bool at_end() const;
    /// Reads an op word: the code, and the count in `count`; 0 at the end.
    int get_op(int& count);
    void get3(uint32_t out[3]);
    void get4(uint32_t out[4]);
    void get4(uint64_t out[2]);
    void get4(float out[4]);
    void get_rect(SRect2& rect);
    void get_words(int n, LVector& out);
    void get_spoint3(int n, SPoint3Vector& out);
    void get_quads(int n, SPoint4Vector& out);
    void get_triples(int n, LPoint3Vector& out);
    void get_pairs(int n, LPointVector& out);
    /// n/2 (x, y) pairs into the emptied vector.
    void get_points(int n, SPointVector& out);
    void get_points_l(int n, LPointVector& out);
    /// n words of text: length 4(n - 1) plus the leading non-zero bytes of
    /// the last word.
    void get_string(int n, BString& out);
    /// Next word of the load chain, with the same end rules.
    uint32_t get_load();
    void rewind_load();

    // Writing ops into the load chain.
    void penwidth(int width);
    void penstyle(int style);
    void pencolor(int index);
    void brushcolor(int index);
    void color(int pen, int brush);
    void move(float x, float y);
    void draw(float x, float y);
    void line(float xa, float ya, float xb, float yb);
    /// Ops DLrect, DLrectfill, DLellipse, DLellipsefill and DLclipwin.
    void rect_op(int op, const SRect2& r);
    /// Ops DLarc and DLarcfill.
    void arc_op(int op, const SRect2& r, float a, float b);
    /// Ops DLpoly and DLpolyfill, split into ops of at most 16383 points;
    /// an empty vector writes nothing.
    void poly_op(int op, const SPointVector& points);
    void flood(int index, float x, float y);
    void unclip();
    /// Size in text lines per viewport height: below 16 in eighths.
    void txfont(int family, int style, int angle, float size);
    void txcenter(float h, float v);
    void txcolor(int index, int flag);
    /// At most 255 characters, NUL-terminated inside the last word; an
    /// empty or null text writes nothing.
    void print(const char* text);
    void setplotmap(int flags, float mx0, float my0, float xrange, float yrange);
    void glbegin(int mode);
    // Device-coordinate twins: same layouts, integer pixels.
    void movep(int x, int y);
    void drawp(int x, int y);
    void linep(int xa, int ya, int xb, int yb);
    void rectp_op(int op, const LRect2& r);
    void polyp_op(int op, const LPointVector& points);
    void floodp(int index, int x, int y);
    void clipwinp(const LRect2& r);

    // Bulk appenders of operand words.
    void put_float(float v);
    void put4(float a, float b, float c, float d);
    void put3_words(const void* p);
    void put4_words(const void* p);
    void put_vector(const LVector& v);
    void put_spoint3(const SPoint3Vector& v);
    void put_quads(const SPoint4Vector& v);
    void put_triples(const LPoint3Vector& v);
    void put_pairs(const LPointVector& v);

    // ---- The plot file's stored lists.
    /// Writes the display chain as one stored list: DLstartplot with the id,
    /// every op up to the first DLend, then DLend. A null or empty list is
    /// stored as DLstartplot, id, 0. An op above 52 raises "Illegal Drawlist OP".
    static void write_list(DrawList* list, BFile& file, int id);
    /// Appends one stored list with the id to the load chain; a wrong first
    /// op, a wrong id, a null list or a list cut off by the file's end traps.
    static void read_list(DrawList* list, BFile& file, int id);

    // Diagnostics.
    /// The list's address and both chains' blocks; nothing more for an absent list.
    static void outline(FILE* file, const char* name, const DrawList* list);
    /// The outline, then every op of the display chain.
    static void write(FILE* file, const char* name, DrawList* list);

private:
    DrawBlock* new_block();
    void free_chain(DrawBlock* first);
    static void append(DrawBlock*& first, DrawBlock*& last, uint16_t& count, DrawBlock* block);
    bool next_load(uint32_t& word);
    void put_words(const void* p, int n);
};
