/*
 * Reads a DXF drawing as pairs of a code line and a value line and writes its geometry out as
 * boundaries. `convert` drives it: it resets the state, opens both files, lets `read_tables`
 * collect layer names and `read_entities` fill the `segments` and `texts` tables, and then links
 * and writes them. `next_group` feeds every reader, leaving the value in `svalue`, `rvalue` or
 * `ivalue`; a reader that meets a code it does not take sets `pushback` so that its caller sees it
 * again. Layer names must be read before the entities that use them. Once `errors` is set no
 * further pairs are read, and the loops unwind.
 */
#include "domain/DXFImport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <utility>

#include "host/Dialog.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"
#include "toolkit/mathfn.h"

namespace {

constexpr double two_pi = 2 * std::numbers::pi;
// Degrees per radian: dividing by it turns degrees into radians, multiplying turns radians into
// degrees.
constexpr double degrees = 180 / std::numbers::pi;

// Decides where `next_group` leaves the value: text stays in `svalue`, a real goes to `rvalue`, an
// integer to `ivalue`. An integer_real is written as an integer but kept in `rvalue`, at its full
// size.
enum class ValueType { text, real, integer, integer_real };

/// How the value line of a group code is read.
ValueType value_type(int c) {
    if ((c >= 10 && c <= 59) || (c >= 140 && c <= 149) || (c >= 210 && c <= 239) ||
        (c >= 1010 && c <= 1059))
        return ValueType::real;
    if ((c >= 60 && c <= 79) || (c >= 90 && c <= 99) || (c >= 170 && c <= 179) ||
        (c >= 1060 && c <= 1079))
        return ValueType::integer;
    if ((c >= 280 && c <= 289) || (c >= 370 && c <= 389) || (c >= 400 && c <= 409))
        return ValueType::integer_real;
    return ValueType::text;
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

/// Codes every entity reader passes over.
bool common_ignored(int c, bool geometric) {
    switch (c) {
        case 5:
        case 6:
        case 7:
        case 60:
        case 62:
        case 67:
        case 71:
        case 72:
        case 100:
        case 210:
        case 220:
        case 230:
        case 330:
            return true;
        // Passed over for geometry only; in a text these codes end the entity.
        case 38:
        case 39:
            return geometric;
        default:
            return false;
    }
}

double distance3(const DPoint3& a, const DPoint3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

}  // namespace

// One entry more than the limits, because both tables count from 1. Index 0 means "none" in the
// segment links.
DXFImport::DXFImport() : texts(max_texts + 1), segments(max_segments + 1) {}

void DXFImport::convert_named(const char* base, const char* folder, const char* extension) {
    input_path.concat(folder ? folder : "", base ? base : "", ".dxf");
    const char* ext = extension ? extension : "";
    // The dot is added only when missing, so "pde" and ".pde" give the same name.
    output_path.concat(folder ? folder : "", base ? base : "", ext[0] == '.' ? "" : ".", ext);
}

// ---------------------------------------------------------------------------
// The group-code scanner.

bool DXFImport::value_is(const char* name) const {
    // Writers pad values with blanks; the keywords compare without them.
    const char* s = svalue.text ? svalue.text : "";
    int n = svalue.length;
    int a = 0;
    while (a < n && blank(s[a])) ++a;
    while (n > a && blank(s[n - 1])) --n;
    // The whole value must match: "LINE" does not accept "LINETYPE". Case counts too.
    const size_t len = std::strlen(name);
    return static_cast<size_t>(n - a) == len && std::strncmp(s + a, name, len) == 0;
}

// Besides warning, this stops the conversion: `next_group` returns `no_group` once `errors` is
// set. Callers test `errors` before reporting so that one fault gives one dialog.
void DXFImport::dxf_error(const char* message) {
    char line[200];
    std::snprintf(line, sizeof line, "%s\nat line %d", message, lineno);
    Dialog::askok_warning(nullptr, "DXF ERROR", line);
    errors = 1;
}

int DXFImport::next_group() {
    // The value members still hold the group, so a flag is enough to repeat it. Only one group can
    // be pushed back.
    if (pushback) {
        pushback = false;
        return code;
    }
    if (errors > 0 || file.state != BFile::reading) return no_group;
    // A line that could not be read at all is the end of the data.
    auto read = [this](BString& line) {
        file.read_line(line);
        return !(line.length == 0 && file.at_eof());
    };
    BString line;
    if (!read(line)) return no_group;
    ++lineno;
    {
        const char* s = line.text ? line.text : "";
        while (blank(*s)) ++s;
        char* end = nullptr;
        errno = 0;
        const long c = std::strtol(s, &end, 10);
        const char* rest = end;
        while (blank(*rest)) ++rest;
        // The code must stand alone on its line apart from blanks and fit 16 bits: " 10 " passes,
        // while "10x", an empty line and 40000 are refused.
        if (file.long_line || end == s || *rest != '\0' || errno == ERANGE || c < -32768 ||
            c > 32767) {
            dxf_error("Illegal Group ID");
            return no_group;
        }
        code = static_cast<int16_t>(c);
    }
    if (!read(svalue)) {
        // The data ends inside a pair: a file without its EOF marker.
        dxf_error("Illegal Group ID");
        return no_group;
    }
    ++lineno;
    if (file.long_line) {
        dxf_error("Illegal Group Value");
        return no_group;
    }
    const ValueType type = value_type(code);
    if (type == ValueType::text) return code;
    const char* s = svalue.text ? svalue.text : "";
    while (blank(*s)) ++s;
    char* end = nullptr;
    if (type == ValueType::real) {
        // At most 28 characters take part. strncpy adds no zero when the source is longer, hence
        // the explicit one.
        char number[29];
        std::strncpy(number, s, 28);
        number[28] = '\0';
        const double v = std::strtod(number, &end);
        // strtod also accepts "inf" and "nan"; either would spoil the bounds and the merge
        // distance.
        if (end == number || !std::isfinite(v)) {
            dxf_error("Illegal Group Value");
            return no_group;
        }
        rvalue = v;
        return code;
    }
    const long long v = std::strtoll(s, &end, 10);
    if (end == s) {
        dxf_error("Illegal Group Value");
        return no_group;
    }
    // Integers keep their low 16 bits, as the format's 16-bit fields do.
    const auto low =
        static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned long long>(v)));
    // With the low 16 bits, 70000 becomes 4464 and 65535 becomes -1.
    if (type == ValueType::integer)
        ivalue = low;
    else
        rvalue = static_cast<double>(v);
    return code;
}

// Expects the X group to be the current one. Y must follow directly, as code 20 after 10; Z, code
// 30, is optional, and without it `p.z` keeps what the caller put there.
void DXFImport::read_point(DPoint3& p) {
    // Saved because `next_group` overwrites `code`.
    const int xcode = code;
    p.x = rvalue;
    if (next_group() != xcode + 10) {
        if (errors == 0) dxf_error("Invalid Y-coord code");
        return;
    }
    p.y = rvalue;
    const int c = next_group();
    if (c == xcode + 20)
        p.z = rvalue;
    else if (c != no_group)
        pushback = true;
    extend_bounds(p);
}

// Counterpart of `read_point` for entities whose coordinates may come in any order. It leaves the
// bounds alone, since a single coordinate is not yet a point.
bool DXFImport::coordinate(int c, int xcode, DPoint3& p) {
    if (c == xcode)
        p.x = rvalue;
    else if (c == xcode + 10)
        p.y = rvalue;
    else if (c == xcode + 20)
        p.z = rvalue;
    else
        return false;
    return true;
}

// `convert` starts the minima at 1e37 and the maxima at -1e37, so the first point sets both. The
// merge distance follows the larger extent: a drawing 50 wide and 20 high joins ends closer than
// 0.005.
void DXFImport::extend_bounds(const DPoint3& p) {
    xmin = std::min(xmin, p.x);
    xmax = std::max(xmax, p.x);
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
    xextent = std::max(xextent, xmax - xmin);
    yextent = std::max(yextent, ymax - ymin);
    extent = std::max(xextent, yextent);
    mergedist = 1e-4 * extent;
}

// Names count from 1 and layers from 0, so a name in entry 3 is layer 2. Anything starting with 0
// is layer 0 without a search; an unknown name gives -1.
int DXFImport::layer_index(const BString& name) const {
    if (name.length > 0 && name.text[0] == '0') return 0;
    for (int k = 1; k <= layernames.count; ++k) {
        if (layernames[k].compare(name.text ? name.text : "") == 0 &&
            layernames[k].length == name.length)
            return k - 1;
    }
    return -1;
}

void DXFImport::store_text() {
    if (ntexts >= max_texts) throw RTException("DXF conversion buffer overflow", 1);
    // Descending y; a new text goes after those of equal or larger y.
    int at = ntexts + 1;
    for (int k = 1; k <= ntexts; ++k) {
        if (texts[k].y < text.y) {
            at = k;
            break;
        }
    }
    // Runs from the end downwards, so no entry is overwritten before it has moved.
    for (int k = ntexts; k >= at; --k) texts[k + 1] = std::move(texts[k]);
    ++ntexts;
    DXFText& t = texts[at];
    // A copy, because `mtext_chunk` goes on using `text` for its next paragraph.
    t = text;
    t.segment = 0;
    t.bc = t.point = 0;
    // The first word, which never takes the text's last character, so a
    // bare keyword is no condition.
    const char* s = t.text.text ? t.text.text : "";
    const int n = t.text.length;
    int a = 0;
    while (a < n && s[a] == ' ') ++a;
    int b = a;
    while (b < n - 1 && s[b] != ' ' && s[b] != '(') ++b;
    char word[16] = {};
    // A longer word leaves `word` empty and matches nothing. "Value(u)=0" stops at the bracket,
    // gives "VALUE" and marks the text as a condition.
    if (b - a < static_cast<int>(sizeof word)) {
        for (int k = a; k < b; ++k)
            word[k - a] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[k])));
    }
    if (std::strcmp(word, "VALUE") == 0 || std::strcmp(word, "NATURAL") == 0 ||
        std::strcmp(word, "LOAD") == 0)
        t.bc = 1;
    else if (std::strcmp(word, "POINT") == 0)
        t.point = 1;
}

// Returns the new segment's index, or 0 after reporting a full table; callers must stop on 0. A
// nonzero `prev` links both ways. The links are 16 bits wide, so `max_segments` may not exceed
// 32767.
int DXFImport::add_line(const DPoint3& start, const DPoint3& end, int layer, int prev) {
    if (nsegs >= max_segments) {
        dxf_error("DXF Line buffer overflow!");
        return 0;
    }
    const int n = ++nsegs;
    DXFSegment& s = segments[n];
    s = DXFSegment{};
    s.start = start;
    s.end = end;
    s.layer = static_cast<int16_t>(layer);
    s.kind = segment_line;
    s.ratio = 1;
    if (layer == 0) ++nbase;
    if (prev != 0) {
        segments[prev].next = static_cast<int16_t>(n);
        s.prev = static_cast<int16_t>(prev);
        s.hasprev = 1;
    }
    return n;
}

int DXFImport::add_arc(const DPoint3& start, const DPoint3& end, const DPoint3& centre, int layer,
                       int prev, double radius, double angle, double ratio) {
    const int n = add_line(start, end, layer, prev);
    if (n == 0) return 0;
    DXFSegment& s = segments[n];
    s.centre = centre;
    s.radius = radius;
    s.angle = angle;
    s.ratio = ratio;
    // Exact equality: an ellipse whose ratio is exactly 1 is stored as an arc.
    s.kind = ratio == 1 ? segment_arc : segment_ellipse;
    return n;
}

int DXFImport::add_bulge(const DPoint3& A, const DPoint3& B, int layer, int prev, double bulge) {
    // A straight segment, and also the guard for the division by the bulge below.
    if (bulge == 0) return add_line(A, B, layer, prev);
    // The bulge is the tangent of a quarter of the arc's angle, and k places the centre on the
    // perpendicular bisector of AB. From (0,0) to (2,0), bulge 1 gives k = 0, centre (1,0) and
    // radius 1, a half circle; bulge 0.5 gives k = 0.375, centre (1,0.75) and radius 1.25.
    const double k = (1 - bulge * bulge) / (4 * bulge);
    const DPoint3 C{(A.x + B.x) / 2 + (A.y - B.y) * k, (B.x - A.x) * k + (A.y + B.y) / 2, 0};
    const double r = std::hypot(A.x - C.x, A.y - C.y);
    return add_arc(A, B, C, layer, prev, r, 0, 1);
}

// ---------------------------------------------------------------------------
// Sections and tables.

int DXFImport::find_section() {
    for (;;) {
        const int c = next_group();
        if (c == no_group) {
            // Cleared so that `convert` can tell data that simply stopped from a proper EOF
            // marker, which stays in `svalue`.
            svalue.assign("");
            return 0;
        }
        if (c != 0) continue;
        if (value_is("SECTION")) {
            const int n = next_group();
            if (n == no_group) {
                svalue.assign("");
                return 0;
            }
            return n;
        }
        if (value_is("EOF")) return 0;
    }
}

void DXFImport::read_tables() {
    TraceScope trace("DXFImport::read_tables");
    for (;;) {
        int c = next_group();
        if (c == no_group) return;
        if (c != 0) continue;
        if (value_is("ENDSEC")) return;
        if (!value_is("TABLE")) continue;
        c = next_group();
        if (c == no_group) return;
        // Tables other than the layer table are passed over until the next TABLE or the end of the
        // section.
        if (c != 2 || !value_is("LAYER")) continue;
        int next_entry = 1;
        bool in_entry = false;
        for (;;) {
            c = next_group();
            if (c == no_group) return;
            if (c == 0) {
                if (value_is("ENDTAB")) break;
                if (value_is("ENDSEC")) return;
                // Any other code 0 ends the entry, so names that follow are not taken for layers.
                in_entry = value_is("LAYER");
                continue;
            }
            // Before the first entry code 70 declares the number of layers; inside an entry the
            // same code means something else and is ignored.
            if (c == 70 && !in_entry) {
                const int declared = std::max<int>(ivalue, 0);
                layernames.release_all();
                layernames.create(declared, declared);
                nlayers = declared;
                next_entry = 1;
            } else if (c == 2 && in_entry) {
                // Names starting with "0_" are not stored, since `layer_index` puts them on layer
                // 0 anyway. They were part of the declared count, which therefore drops by one.
                if (svalue.length >= 2 && svalue.text[0] == '0' && svalue.text[1] == '_') {
                    --nlayers;
                    continue;
                }
                // Names beyond the declared count are appended and counted.
                if (next_entry > layernames.count) {
                    layernames.append(svalue);
                    ++nlayers;
                } else {
                    layernames[next_entry].assign(svalue);
                }
                ++next_entry;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Entities.

void DXFImport::read_entities() {
    TraceScope trace("DXFImport::read_entities");
    for (;;) {
        const int c = next_group();
        if (c == no_group) return;
        if (c != 0) continue;
        if (value_is("ENDSEC")) return;
        if (value_is("TEXT"))
            read_text();
        else if (value_is("MTEXT"))
            read_mtext();
        else if (value_is("LINE"))
            read_line_entity();
        else if (value_is("POLYLINE"))
            read_polyline();
        else if (value_is("LWPOLYLINE"))
            read_lwpolyline();
        else if (value_is("ARC") || value_is("CIRCLE"))
            read_arc();
        else if (value_is("ELLIPSE"))
            read_ellipse();
        // Anything else is passed over pair by pair.
    }
}

void DXFImport::read_text() {
    text = DXFText{};
    for (;;) {
        const int c = next_group();
        if (c == no_group) break;
        if (c == 1) {
            text.text.assign(svalue);
        } else if (!text_group(c)) {
            pushback = true;
            break;
        }
    }
    // After a bad group the half-read text is dropped.
    if (errors == 0) store_text();
}

// Puts one group into `text`; false means the code does not belong to a text and the caller must
// push it back. Codes such as 11, 41 and 50 are accepted but their values dropped.
bool DXFImport::text_group(int c) {
    if (c == 8)
        text.layer = static_cast<int16_t>(layer_index(svalue));
    else if (c == 10)
        text.x = rvalue;
    else if (c == 20)
        text.y = rvalue;
    else if (c == 30)
        text.z = rvalue;
    else if (c == 40)
        text.height = rvalue;
    else if (!(c == 41 || c == 50 || c == 51 || c == 11 || c == 21 || c == 31 ||
               common_ignored(c, false)))
        return false;
    return true;
}

// Appends one piece of an MTEXT, storing a text at each paragraph break, written as a backslash
// and P. For other escapes the backslash goes and the character stays. `escaped` belongs to the
// caller because a backslash may end one piece and its letter begin the next.
void DXFImport::mtext_chunk(bool last, bool& escaped) {
    const char* s = svalue.text ? svalue.text : "";
    for (int k = 0; k < svalue.length; ++k) {
        const char ch = s[k];
        if (escaped) {
            escaped = false;
            if (ch == 'P') {
                store_text();
                // Each paragraph sits slightly lower, by 0.0001 for a drawing 100 high, so the
                // descending order in `store_text` keeps the paragraphs in sequence.
                text.y -= 1e-6 * yextent;
                text.text.assign("");
                continue;
            }
            text.text.push_char(ch);
        } else if (ch == '\\') {
            escaped = true;
        } else {
            text.text.push_char(ch);
        }
    }
    if (last) {
        escaped = false;
        if (text.text.length > 0) store_text();
        text.text.assign("");
    }
}

// Code 3 brings the earlier pieces and code 1 the last. Position and layer are copied with each
// stored paragraph, so they apply only when they come before the text.
void DXFImport::read_mtext() {
    text = DXFText{};
    text.text.assign("");
    bool escaped = false;
    for (;;) {
        const int c = next_group();
        if (c == no_group) return;
        if (c == 3 || c == 1) {
            mtext_chunk(c == 1, escaped);
        } else if (!text_group(c)) {
            pushback = true;
            return;
        }
    }
}

void DXFImport::read_line_entity() {
    // The segment is made first and filled by the codes; its layer counts
    // in nbase once it is known.
    const int n = add_line({0, 0, 0}, {0, 0, 0}, -1, 0);
    if (n == 0) return;
    DXFSegment& s = segments[n];
    s.layer = 0;  // the default layer until its code 8
    for (;;) {
        const int c = next_group();
        if (c == no_group) break;
        // `continue` inside the switch goes on with the next group; `break` falls through to the
        // tests below it.
        switch (c) {
            case 8:
                s.layer = static_cast<int16_t>(layer_index(svalue));
                continue;
            case 40:
            case 41:
                continue;
            default:
                break;
        }
        if (coordinate(c, 10, s.start) || coordinate(c, 11, s.end) || common_ignored(c, true))
            continue;
        pushback = true;
        break;
    }
    if (s.layer == 0) ++nbase;
    // Done once the loop is over, when both coordinates of each end have arrived.
    extend_bounds(s.start);
    extend_bounds(s.end);
}

// Joins a new chain to earlier segments of its layer that have no successor and end within the
// merge distance of its start. A `first` of 0, for an entity that made no segment, is ignored.
void DXFImport::link_to_earlier(int first, bool clear_close) {
    if (first == 0) return;
    DXFSegment& f = segments[first];
    for (int k = 1; k < first; ++k) {
        DXFSegment& s = segments[k];
        if (s.layer != f.layer || s.next != 0) continue;
        if (distance3(s.end, f.start) < mergedist) {
            s.next = static_cast<int16_t>(first);
            f.prev = static_cast<int16_t>(k);
            if (clear_close) s.close = 0;
        }
    }
}

void DXFImport::read_polyline() {
    int layer = 0;
    int flags = 0;
    for (;;) {
        const int c = next_group();
        if (c == no_group) return;
        if (c == 8)
            layer = layer_index(svalue);
        else if (c == 70)
            flags = ivalue;
        else if (c == 10 || c == 20 || c == 30 || c == 40 || c == 41 || c == 66 ||
                 common_ignored(c, true))
            continue;
        else {
            pushback = true;
            break;
        }
    }
    // `p` lives outside the vertex loop, so a vertex without Z takes the Z of the one before.
    DPoint3 first_point{}, last{}, p{};
    double last_bulge = 0;
    int count = 0, prev = 0, first = 0;
    bool ended = false;
    while (!ended) {
        int c = next_group();
        if (c == no_group) break;
        if (c != 0 || !value_is("VERTEX")) {
            pushback = true;
            break;
        }
        double bulge = 0;
        bool has_point = false;
        for (;;) {
            c = next_group();
            if (c == no_group) break;
            if (c == 10) {
                read_point(p);
                if (errors) return;
                has_point = true;
            } else if (c == 42) {
                bulge = rvalue;
            } else if (c == 0) {
                pushback = true;  // the next VERTEX, or the SEQEND
                break;
            } else if (c == 8 || c == 40 || c == 41 || c == 50 || c == 70 ||
                       (c != 100 && common_ignored(c, true))) {
                continue;
            } else {
                // A code the vertex cannot take ends it and the polyline. The
                // subclass marker is reported: it drops every later vertex.
                if (c == 100)
                    dxf_error("VERTEX code 100 not supported");
                else
                    pushback = true;
                ended = true;
                break;
            }
        }
        if (errors && !ended) return;
        // A vertex without coordinates adds no segment, and its bulge is lost with it.
        if (!has_point) continue;
        ++count;
        if (count == 1) {
            first_point = p;
        } else {
            // A bulge belongs to the segment that leaves its vertex, hence the previous vertex's
            // value.
            prev = add_bulge(last, p, layer, prev, last_bulge);
            if (prev == 0) return;
            if (first == 0) first = prev;
        }
        last = p;
        last_bulge = bulge;
    }
    // Bit 1 of the flags marks a closed polyline: one more segment runs from the last vertex to
    // the first, with the last vertex's bulge.
    if ((flags & 1) && count >= 2) {
        const int n = add_bulge(last, first_point, layer, prev, last_bulge);
        if (n == 0) return;
        segments[n].close = 1;
        if (first == 0) first = n;
    }
    link_to_earlier(first, false);
}

void DXFImport::read_lwpolyline() {
    int layer = 0;
    int flags = 0;
    int declared = 0;
    int nread = 0;
    // Entry 0 is a filler, so vertices count from 1 like the segments.
    vertices.assign(1, DPoint3{});
    bulges.assign(1, 0.0);
    for (;;) {
        const int c = next_group();
        if (c == no_group) break;
        if (c == 8) {
            layer = layer_index(svalue);
        } else if (c == 90) {
            if (ivalue < 0) {
                dxf_error("DXF Line buffer overflow!");
                return;
            }
            declared = ivalue;
            // A second code 90 with a smaller count drops the vertices beyond it, which keeps
            // `nread` within the resized arrays.
            nread = std::min(nread, declared);
            vertices.resize(declared + 1);
            bulges.resize(declared + 1, 0.0);
        } else if (c == 70) {
            flags = ivalue;
        } else if (c == 10) {
            DPoint3 p{};
            if (nread > 0) p.z = vertices[nread].z;
            read_point(p);
            if (errors) return;
            // Vertices beyond the count from code 90 still widen the bounds in `read_point` but
            // are not kept; without a code 90 none are.
            if (nread < declared) {
                ++nread;
                vertices[nread] = p;
                bulges[nread] = 0;
            }
        } else if (c == 42) {
            // The bulge of the vertex just read; one before any vertex is ignored.
            if (nread > 0) bulges[nread] = rvalue;
        } else if (c == 40 || c == 41 || c == 43 || common_ignored(c, true)) {
            continue;
        } else {
            pushback = true;
            break;
        }
    }
    if (errors) return;
    int prev = 0, first = 0;
    for (int k = 2; k <= nread; ++k) {
        prev = add_bulge(vertices[k - 1], vertices[k], layer, prev, bulges[k - 1]);
        if (prev == 0) return;
        if (first == 0) first = prev;
    }
    if ((flags & 1) && nread >= 2) {
        const int n = add_bulge(vertices[nread], vertices[1], layer, prev, bulges[nread]);
        if (n == 0) return;
        segments[n].close = 1;
    }
    link_to_earlier(first, true);
}

void DXFImport::read_arc() {
    int layer = 0;
    DPoint3 C{};
    // The default angles describe a full turn, so a CIRCLE, which has no angle codes, takes the
    // same path as an ARC.
    double r = 0, a0 = 0, a1 = 360;
    for (;;) {
        const int c = next_group();
        if (c == no_group) break;
        switch (c) {
            case 8:
                layer = layer_index(svalue);
                continue;
            case 40:
                r = rvalue;
                continue;
            case 50:
                a0 = rvalue;
                continue;
            case 51:
                a1 = rvalue;
                continue;
            case 11:
            case 21:
            case 31:
                continue;
            default:
                break;
        }
        if (coordinate(c, 10, C) || common_ignored(c, true)) continue;
        pushback = true;
        break;
    }
    if (errors) return;
    const double t0 = a0 / degrees, t1 = a1 / degrees;
    const DPoint3 S{C.x + r * std::cos(t0), C.y + r * std::sin(t0), 0};
    const DPoint3 E{C.x + r * std::cos(t1), C.y + r * std::sin(t1), 0};
    double angle = a1 - a0;
    // Arcs may pass through zero: from 350 to 10 the difference is -340, which becomes 20.
    if (angle < 0) angle += 360;
    add_arc(S, E, C, layer, 0, r, angle, 1);
}

void DXFImport::read_ellipse() {
    int layer = 0;
    DPoint3 C{}, M{};
    double ratio = 1, t0 = 0, t1 = two_pi;
    for (;;) {
        const int c = next_group();
        if (c == no_group) break;
        switch (c) {
            case 8:
                layer = layer_index(svalue);
                continue;
            case 40:
                ratio = rvalue;
                continue;
            case 41:
                t0 = rvalue;
                continue;
            case 42:
                t1 = rvalue;
                continue;
            default:
                break;
        }
        if (coordinate(c, 10, C) || coordinate(c, 11, M) || common_ignored(c, true)) continue;
        pushback = true;
        break;
    }
    if (errors) return;
    double theta = mathfn::direction_angle(0, 0, M.x, M.y);
    // Brings the direction into the half turn on either side of zero: 270 degrees becomes -90.
    if (theta > std::numbers::pi) theta -= two_pi;
    const double rotation = theta * degrees;
    const double a = std::sqrt(M.x * M.x + M.y * M.y + M.z * M.z);
    const double ct = std::cos(theta), st = std::sin(theta);
    // The point at parameter t: a step along the major axis and one along the minor axis, turned
    // by theta and moved to the centre.
    auto at = [&](double t) {
        const double u = a * std::cos(t), v = ratio * a * std::sin(t);
        return DPoint3{C.x + u * ct - v * st, C.y + u * st + v * ct, 0};
    };
    const double sweep = t1 - t0;
    // Written this way round so that a sweep that is not a number is refused too.
    if (!(sweep > 0)) return;
    // Quarter turns, a remainder under 1e-4 of one dropped; the count is
    // bounded before it becomes an integer, and the table's limit stops
    // the pieces long before that bound.
    const double pieces = std::floor(0.9999 + sweep / (std::numbers::pi / 2));
    // A full ellipse is 4 quarter turns, 4.9999 before rounding down, and gives 4 pieces; a sweep
    // of 3 is about 1.91 quarters and gives 2.
    const int n = static_cast<int>(std::min(pieces, static_cast<double>(max_segments + 1)));
    int prev = 0, first = 0;
    DPoint3 from = at(t0);
    for (int k = 1; k <= n; ++k) {
        // Computed from the start each time, so rounding does not build up and the last piece ends
        // at t1.
        const DPoint3 to = at(t0 + sweep * k / n);
        // A circle drawn as an ellipse is written by its end points.
        prev = add_arc(from, to, C, layer, prev, a, ratio == 1 ? 0 : rotation, ratio);
        if (prev == 0) return;
        if (first == 0) first = prev;
        // Every piece, the first included, names the first piece of its ellipse.
        segments[prev].owner = static_cast<int16_t>(first);
        from = to;
    }
    link_to_earlier(first, false);
}

// ---------------------------------------------------------------------------
// The conversion.

int16_t DXFImport::convert() {
    TraceScope trace("DXFImport::convert");
    xmin = ymin = 1e37;
    xmax = ymax = -1e37;
    xextent = yextent = extent = 0;
    mergedist = 0;
    errors = ntexts = nsegs = nbase = lineno = 0;
    nlayers = 0;
    pushback = false;
    tail_start = 0;
    quote = '\'';
    if (!file.open_read(32768, input_path.c_str())) {
        Dialog::askok_warning(nullptr, "Can't open file", input_path.c_str());
        return 1;
    }
    file.cut_long_lines = true;
    // The file layer reports a failed create by raising it.
    bool created = false;
    try {
        created = out.create(32768, output_path.c_str());
    } catch (const RTException&) {
        created = false;
    }
    if (!created) {
        Dialog::askok_warning(nullptr, "Error", "Can't Open PDE Output File");
        // The input is already open here and must be closed on this way out as well.
        file.close_read();
        return 1;
    }
    while (errors == 0) {
        const int c = find_section();
        if (c == 2) {
            if (value_is("TABLES"))
                read_tables();
            else if (value_is("ENTITIES"))
                read_entities();
            // Sections with other names need no code: `find_section` passes over their pairs on
            // the way to the next SECTION.
            continue;
        }
        // Reached when the data stops without an EOF marker or SECTION is not followed by code 2.
        // An error already reported is not reported twice.
        if (errors == 0 && !value_is("EOF")) dxf_error("Illegal Group ID");
        if (c == 0) break;
    }
    // Waits until all entities are in, because texts and segments may come in any order. It also
    // runs after an error: the output then holds what was read so far, and only the return value
    // tells the caller.
    attach_texts();
    chain_segments();
    write_head();
    put("BOUNDARIES\n");
    write_regions();
    write_tail();
    out.close_write();
    file.close_read();
    return static_cast<int16_t>(errors);
}
