/*
 * Writes one edge as text without changing the edge or the domain. The first part runs from
 * dimension, number and joints through state, lists and length to flags and names; a second line
 * adds regions, faces, spaces and the geometry that belongs to the shape. Optional items are left
 * out when unset, so a missing label means a zero, empty or false value.
 */
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "runtime/BString.h"

namespace {

/// " lead(a,b,c)" of a non-empty list.
void print_members(FILE* file, const char* lead, const LVector& v) {
    // Lists count from 1, so an empty one has no v[1] to read; returning here also drops the label
    // and brackets.
    if (v.length == 0) return;
    std::fprintf(file, "%s%d", lead, v[1]);
    for (int32_t k = 2; k <= v.length; ++k) std::fprintf(file, ",%d", v[k]);
    std::fputc(')', file);
}

}  // namespace

void Edge::print_edge(FILE* file, const Domain* domain) const {
    std::fprintf(file, "%dD Edge%5d Joints(%d %d) ", domain ? domain->dimension : 0, number, j1,
                 j2);
    // A dead edge prints MERGE with the number when merge is set and *DEAD* otherwise. A live edge
    // with merge set shows it only through the lower-case label further down.
    if (!is(edge_alive)) {
        if (merge > 0) {
            std::fprintf(file, " MERGE %d ", merge);
        } else {
            std::fputs("*DEAD* ", file);
        }
    }
    std::fprintf(file, "BCSET=%d ", bcset);
    std::fprintf(file, " type=%s ", edge_type_name(shape));
    print_members(file, " base=(", base);
    print_members(file, " bloops=(", bloops);
    if (layer > 0) std::fprintf(file, " layer=%d", layer);
    if (sheet > 0) std::fprintf(file, " sheet=%d", sheet);
    BString len;
    len.from_double(length);
    std::fprintf(file, " length=%s", len.c_str());
    if (is(edge_feature)) {
        std::fputs(" feature", file);
    } else if (is(edge_alive)) {
        std::fputs(" interior", file);
    }
    // Without a domain there are no periodic records or variable names to look up, so this part is
    // skipped and the dimension above reads 0.
    if (domain) {
        for (const int32_t p : {pmaster1, pmaster2}) {
            // A record number the list does not hold has no pairs to show.
            if (p <= 0 || p > domain->periodics.count) continue;
            const Periodic& record = *domain->periodics[p];
            std::fprintf(file, " pmaster->%d(#%d)", record.edge_pairs.lookup(number), p);
            record.print_map(file, domain->variable_names);
        }
    }
    if (pimage > 0) std::fprintf(file, " pimage=%d(%d)", pimage, pimage2);
    if (is(edge_jump)) std::fputs(" jump", file);
    if (is(edge_curve)) std::fputs(" curve", file);
    if (merge > 0) std::fprintf(file, " merge %d", merge);
    if (is(edge_hour)) std::fputs(" hour", file);
    for (int k = 1; k <= names.count; ++k) {
        // The first name opens the label and later ones follow a comma: names a and b give
        // name="a","b".
        std::fprintf(file, k == 1 ? " name=\"%s\"" : ",\"%s\"", names[k].c_str());
    }
    std::fprintf(file, "\n%13s Regions=(", "");
    for (int32_t k = 1; k <= regions.length; ++k) std::fprintf(file, "%d ", regions[k]);
    std::fputs(") Faces=(", file);
    for (int32_t k = 1; k <= faces.length; ++k) std::fprintf(file, "%d ", faces[k]);
    std::fputc(')', file);
    if (spaces.length > 0) {
        std::fputs(" Spaces=(", file);
        for (int32_t k = 1; k <= spaces.length; ++k) std::fprintf(file, "%d ", spaces[k]);
        std::fputs(") ", file);
    }
    // Here ang is the parametric start angle and dang the signed sweep, both in radians.
    if (shape == edge_arc || shape == edge_erc || shape == edge_arc3) {
        std::fprintf(file, " Center=(%g,%g,%g) rad=(%g,%g,%g) ang=%g dang=%g", arc.cx, arc.cy,
                     arc.cz, arc.a, arc.b, arc.c, arc.t0, arc.sweep);
        if (arc.tilted) {
            std::fprintf(file, " tilt=(%g,%g)", arc.tilt_cos, arc.tilt_sin);
        } else {
            std::fputs(" no tilt ", file);
        }
    } else if (shape == edge_vline) {
        std::fprintf(file, " Midpoint(%g,%g,%g)", midpoint.x, midpoint.y, midpoint.z);
    }
    std::fputc('\n', file);
}
