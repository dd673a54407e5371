#pragma once
/// Turns a 2-D DXF drawing into a new script: every layer becomes a region,
/// the lines, polylines, arcs, circles and ellipses of a layer its boundary
/// path, the base layer's texts the script's own lines, and texts beginning
/// with VALUE, NATURAL, LOAD or POINT conditions at the segment they stand
/// next to. One object per conversion; nothing outlives the call but the
/// written script.
///
/// The drawing is outside input: every reading loop stops at the first
/// error, which is reported with its line through `dxf_error`, and the
/// script is still written from what was read.

#include <cstdint>
#include <vector>

#include "runtime/BFile.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "toolkit/DPoint.h"

/// One text of the drawing.
struct DXFText {
    double x = 0, y = 0, z = 0;  ///< Insertion point.
    double height = 0;
    BString text;
    int16_t layer = 0;    ///< `DXFImport::layer_index` of its layer.
    int16_t segment = 0;  ///< The segment a condition is attached to; 0 none.
    uint8_t bc = 0;       ///< A boundary condition (VALUE, NATURAL, LOAD).
    uint8_t point = 0;    ///< A point condition (POINT).
};

enum SegmentKind : int32_t { segment_line = 0, segment_arc = 1, segment_ellipse = 2 };

/// One piece of boundary.
struct DXFSegment {
    DPoint3 start{}, end{}, centre{};
    /// Arc radius; for an ellipse arc the length of the major axis.
    double radius = 0;
    /// Circle arc: swept degrees (0 when given by its end point); ellipse
    /// arc: the rotation of the major axis in degrees.
    double angle = 0;
    int16_t owner = 0;  ///< Pieces of one ellipse: the first piece; else 0.
    int16_t layer = 0;
    int16_t prev = 0;  ///< The segment ending where this one starts; 0 none.
    int16_t next = 0;  ///< The segment starting where this one ends; 0 none.
    int32_t kind = segment_line;
    uint8_t close = 0;    ///< Closes a closed polyline ("line to close").
    uint8_t hasprev = 0;  ///< prev was set when the segment was made.
    uint8_t written = 0;
    double ratio = 1;  ///< Minor-to-major axis ratio.
};

class DXFImport {
public:
    static constexpr int max_texts = 8000;
    static constexpr int max_segments = 8000;
    /// What `next_group` answers at the end of the data or after an error.
    static constexpr int no_group = -100000;

    bool pushback = false;
    BFile file;
    int16_t code = 0;
    int16_t ivalue = 0;
    double rvalue = 0;
    BString svalue;
    int32_t errors = 0;
    int32_t ntexts = 0;
    int32_t nlayers = 0;
    int32_t nsegs = 0;
    int32_t nbase = 0;
    int32_t lineno = 0;
    double xmin = 1e37, ymin = 1e37, xmax = -1e37, ymax = -1e37;
    double xextent = 0, yextent = 0, extent = 0;
    double mergedist = 0;
    DXFText text;                      ///< The text being read.
    std::vector<DXFText> texts;        ///< Entries 1..max_texts, by descending y.
    std::vector<DXFSegment> segments;  ///< Entries 1..max_segments.
    BFile out;                         ///< The script being written.
    BStringVector layernames;          ///< The LAYER table's names, from 1.
    std::vector<DPoint3> vertices;     ///< LWPOLYLINE work, from 1.
    std::vector<double> bulges;
    char quote = '\'';
    BString input_path, output_path;

    /// Both tables at their full size, empty.
    DXFImport();
    DXFImport(const DXFImport&) = delete;
    DXFImport& operator=(const DXFImport&) = delete;

    /// input := folder + base + ".dxf"; output := folder + base + the
    /// extension, a "." put in front when it has none.
    void convert_named(const char* base, const char* folder, const char* extension);
    /// Reads the drawing and writes the script; the number of errors (0 =
    /// success). A full text table throws category 1.
    int16_t convert();

    // ---- reading
    /// The next pair's code; `no_group` at the end of the data or after an error.
    int next_group();
    /// The point whose code 10 (or 11 ...) is current, with its y and optional z.
    void read_point(DPoint3& p);
    /// Codes xcode, xcode + 10 and xcode + 20 give the point's x, y and z,
    /// in any order; false for any other code.
    bool coordinate(int code, int xcode, DPoint3& p);
    void extend_bounds(const DPoint3& p);
    /// Stores the text being read in y order and classifies it.
    void store_text();
    int layer_index(const BString& name) const;
    void dxf_error(const char* message);
    /// A new segment; 0 (reported) when the table is full.
    int add_line(const DPoint3& start, const DPoint3& end, int layer, int prev);
    int add_arc(const DPoint3& start, const DPoint3& end, const DPoint3& centre, int layer,
                int prev, double radius, double angle, double ratio);
    /// One polyline step from A to B with A's bulge.
    int add_bulge(const DPoint3& A, const DPoint3& B, int layer, int prev, double bulge);
    /// The code of the pair after the next SECTION, or 0 at EOF or the end.
    int find_section();
    void read_tables();
    void read_entities();

    // ---- writing
    /// Distance from a point to a segment, as the texts are attached.
    double text_distance(const DPoint3& P, const DXFSegment& s) const;
    void attach_texts();
    void chain_segments();
    void write_head();
    void write_regions();
    void write_tail();

private:
    int tail_start = 0;  ///< The text where the tail begins; 0 none.

    bool value_is(const char* name) const;
    void read_text();
    void read_mtext();
    /// Takes a code TEXT and MTEXT share (layer, place, height, or one passed
    /// over); false for any other.
    bool text_group(int code);
    void mtext_chunk(bool last, bool& escaped);
    void read_line_entity();
    void read_polyline();
    void read_lwpolyline();
    void read_arc();
    void read_ellipse();
    /// Links every earlier segment of the layer ending at the first one's start.
    void link_to_earlier(int first, bool clear_close);
    void skip_entity();
    /// printf into the script.
    void put(const char* format, ...);
    void put_number(double value);
    /// "x,y" of the point.
    void put_pair(const DPoint3& p);
    /// "to (x,y)" and the line's end.
    void put_to(const DPoint3& p);
    void put_text_line(const char* indent, const DXFText& t);
};
