// The script written from a drawing read by `DXFImport`: condition texts
// attached to their segments, segments merged into chains, then the head,
// the regions with their paths and the tail.

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "host/Dialog.h"
#include "domain/DXFImport.h"
#include "runtime/TraceStack.h"
#include "toolkit/geom.h"
#include "toolkit/mathfn.h"

namespace {

constexpr double two_pi = 2 * std::numbers::pi;

double distance3(const DPoint3& a, const DPoint3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

}  // namespace

void DXFImport::put(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (n < static_cast<int>(sizeof small)) {
        out.write(small, n);
    } else {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        out.write(big.data(), n);
    }
    va_end(again);
}

void DXFImport::put_number(double value) {
    BString s;
    s.format_double(8, true, true, value);
    out.write(s.c_str(), s.length);
}

void DXFImport::put_pair(const DPoint3& p) {
    put_number(p.x);
    put(",");
    put_number(p.y);
}

void DXFImport::put_to(const DPoint3& p) {
    put("to (");
    put_pair(p);
    put(")\n");
}

void DXFImport::put_text_line(const char* indent, const DXFText& t) {
    put("%s%s\n", indent, t.text.c_str());
}

double DXFImport::text_distance(const DPoint3& P, const DXFSegment& s) const {
    if (s.kind == segment_line) return geom::segment_distance3(P, s.start, s.end);
    const DPoint3& C = s.centre;
    const double aP = mathfn::direction_angle(C.x, C.y, P.x, P.y);
    const double a0 = mathfn::direction_angle(C.x, C.y, s.start.x, s.start.y);
    const double a1 = mathfn::direction_angle(C.x, C.y, s.end.x, s.end.y);
    double sweep = a1 - a0, offset = aP - a0;
    if (sweep < 0) sweep += two_pi;
    if (offset < 0) offset += two_pi;
    if (offset > 0 && offset < sweep) {
        double u = P.x - C.x, v = P.y - C.y;
        if (s.kind == segment_ellipse && s.angle != 0) {
            const double t = -s.angle * std::numbers::pi / 180;
            const double c = std::cos(t), sn = std::sin(t);
            const double ru = u * c - v * sn, rv = u * sn + v * c;
            u = ru;
            v = rv;
        }
        const double rho = std::sqrt(u * u + v * v);
        const double a = s.radius, b = s.ratio * a;
        const double denominator = std::sqrt((b * u) * (b * u) + (a * v) * (a * v));
        // At the centre every direction is as near: the minor half axis.
        if (denominator == 0) return std::fabs(b);
        return std::fabs(rho - a * b * rho / denominator);
    }
    return std::min(distance3(P, s.start), distance3(P, s.end));
}

void DXFImport::attach_texts() {
    TraceScope trace("DXFImport::attach_texts");
    // A pass f takes the first segment of the layer nearer than f heights.
    // Texts do not compete for segments, so each text's pass is found at
    // once: the smallest f that some segment meets, then the first segment
    // in index order within f heights. That is what a hundred passes over
    // every text give, at one pass's cost.
    constexpr int passes = 100;
    for (int t = 1; t <= ntexts; ++t) {
        DXFText& x = texts[t];
        if (!(x.bc || x.point) || x.segment != 0) continue;
        if (!(x.height > 0)) continue;  // within no multiple of a zero height
        const DPoint3 P{x.x, x.y, x.z};
        int best_pass = passes + 1;
        for (int s = 1; s <= nsegs; ++s) {
            if (segments[s].layer != x.layer) continue;
            const double d = text_distance(P, segments[s]);
            if (!(d < passes * x.height)) continue;
            int f = static_cast<int>(std::floor(d / x.height)) + 1;
            // f heights must exceed d strictly; rounding may leave it one short.
            while (f <= passes && !(d < f * x.height)) ++f;
            while (f > 1 && d < (f - 1) * x.height) --f;
            best_pass = std::min(best_pass, f);
        }
        if (best_pass > passes) continue;
        for (int s = 1; s <= nsegs; ++s) {
            if (segments[s].layer != x.layer) continue;
            if (text_distance(P, segments[s]) < best_pass * x.height) {
                x.segment = static_cast<int16_t>(segments[s].owner != 0 ? segments[s].owner : s);
                break;
            }
        }
    }
}

void DXFImport::chain_segments() {
    TraceScope trace("DXFImport::chain_segments");
    double value = mergedist;
    if (Get_Double(nullptr, &value, "Input", "Enter a minimum separation for merging points:"))
        mergedist = std::min(std::max(value, 1e-6 * extent), 0.01 * extent);
    for (int i = 1; i <= nsegs; ++i) {
        if (segments[i].next != 0) continue;
        int tail = i;
        for (;;) {
            const DPoint3 end = segments[tail].end;
            const int layer = segments[tail].layer;
            int found = 0;
            for (int a = 1; a <= nsegs && found == 0; ++a) {
                DXFSegment& s = segments[a];
                if (a == tail || s.layer != layer || s.prev != 0) continue;
                if (distance3(s.start, end) < mergedist) {
                    found = a;
                } else if (distance3(s.end, end) < mergedist) {
                    std::swap(s.start, s.end);
                    if (s.kind == segment_arc) s.angle = -s.angle;
                    found = a;
                }
            }
            if (found == 0) break;
            segments[tail].next = static_cast<int16_t>(found);
            segments[found].prev = static_cast<int16_t>(tail);
            tail = found;
            // The new end already leads on: the chain is complete.
            if (segments[tail].next != 0) break;
        }
    }
}

void DXFImport::write_head() {
    for (int t = 1; t <= ntexts; ++t) {
        const DXFText& x = texts[t];
        if (x.layer != 0 || x.bc || x.point) continue;
        if (x.text.compare_nocase("TIME") == 0 || x.text.compare_nocase("MONITORS") == 0 ||
            x.text.compare_nocase("PLOTS") == 0 || x.text.compare_nocase("HISTORIES") == 0) {
            tail_start = t;
            break;
        }
        put_text_line("", x);
    }
    put("SELECT MERGEDIST=%g\n", mergedist);
}

void DXFImport::write_tail() {
    if (tail_start > 0) {
        for (int t = tail_start; t <= ntexts; ++t) {
            const DXFText& x = texts[t];
            if (x.layer != 0 || x.bc || x.point) continue;
            put_text_line("", x);
        }
    }
    put("END\n");
}

void DXFImport::write_regions() {
    TraceScope trace("DXFImport::write_regions");
    // Per walk the segments already met, so that a chain that loops back
    // into itself anywhere but at its first segment still ends.
    std::vector<int> met(static_cast<size_t>(nsegs) + 1, 0);
    int walk = 0;
    std::vector<int> after;
    int region = 0;
    for (int k = 0; k < nlayers; ++k) {
        if (k == 0 && nbase == 0) continue;
        ++region;
        // The script reads a quote or a control character as the end of the
        // name: those are written as "_".
        BString name;
        if (k + 1 <= layernames.count) name.assign(layernames[k + 1]);
        for (int c = 0; c < name.length; ++c) {
            const auto ch = static_cast<unsigned char>(name.text[c]);
            if (ch < 0x20 || ch == static_cast<unsigned char>(quote)) name.text[c] = '_';
        }
        put("  REGION %d %c%s%c\n", region, quote, name.c_str(), quote);
        if (k > 0) {
            for (int t = 1; t <= ntexts; ++t) {
                const DXFText& x = texts[t];
                if (x.layer == k && !x.bc && !x.point) put_text_line("    ", x);
            }
        }
        for (int j = 1; j <= nsegs; ++j) {
            if (segments[j].layer != k || segments[j].written) continue;
            ++walk;
            int c = j;
            met[static_cast<size_t>(c)] = walk;
            while (segments[c].prev != 0) {
                const int p = segments[c].prev;
                if (p == j) {
                    c = j;
                    break;
                }
                if (met[static_cast<size_t>(p)] == walk) break;
                met[static_cast<size_t>(p)] = walk;
                c = p;
            }
            put("    start(");
            put_pair(segments[c].start);
            put(")\n");
            ++walk;
            int d = c;
            for (;;) {
                DXFSegment& s = segments[d];
                met[static_cast<size_t>(d)] = walk;
                after.clear();
                for (int t = 1; t <= ntexts; ++t) {
                    const DXFText& x = texts[t];
                    if (x.segment != d) continue;
                    if (x.bc) {
                        put_text_line("    ", x);
                    } else if (x.point) {
                        const DPoint3 P{x.x, x.y, x.z};
                        if (distance3(P, s.start) < distance3(P, s.end))
                            put_text_line("    ", x);
                        else
                            after.push_back(t);
                    }
                }
                if (s.kind == segment_line) {
                    put("    line ");
                    if (s.close) {
                        put("to close\n");
                    } else {
                        put_to(s.end);
                    }
                } else {
                    put("    arc(center=");
                    put_pair(s.centre);
                    if (s.kind == segment_ellipse) {
                        if (s.angle != 0) {
                            put(" rotate=");
                            put_number(s.angle);
                        }
                        put(") ");
                    } else {
                        put(") ");
                    }
                    if (s.kind == segment_arc && s.angle != 0) {
                        put("angle=");
                        put_number(s.angle);
                        put("\n");
                    } else {
                        put_to(s.end);
                    }
                }
                for (int t : after) put_text_line("    ", texts[static_cast<size_t>(t)]);
                s.written = 1;
                const int n = s.next;
                // The walk ends back at its start, at a chain's end, before a
                // written segment, or where the chain loops into itself.
                if (n == 0 || n == c || segments[n].written || met[static_cast<size_t>(n)] == walk)
                    break;
                d = n;
            }
        }
    }
}
