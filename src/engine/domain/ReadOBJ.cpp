/*
 * Sets up and tears down the import record, and checks the imported triangles without rejecting
 * them. The check indexes the triangles of each group by leg, then walks them again and looks up
 * their legs, so reports follow triangle order. It needs the vertices and groups already read.
 */
#include "domain/ReadOBJ.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "domain/Domain.h"

#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

ReadOBJ::ReadOBJ() : ReadOBJ(nullptr) {}

ReadOBJ::ReadOBJ(PDEData* const* run) : pde(run), thread(thread_index()) {}

ReadOBJ::~ReadOBJ() {
    TraceScope trace("ReadOBJ::~OBJData", thread);
    release_fronts();
    pde = nullptr;
}

bool ReadOBJ::validate_import() {
    TraceScope trace("ReadOBJ::validate_import", thread);
    if (domain) {
        for (int k = 1; k <= vertices.length; ++k)
            domain->tolerance.bounds.add_dpoint3(vertices[k]);
    }
    FILE* out = current_context(thread)->out;
    // With no output file only the report is skipped; the box is already widened.
    if (!out) return true;
    static const char* const leg_names[3] = {"XY", "YZ", "ZX"};
    for (int g = 1; g <= groupfaces.count; ++g) {
        const LPoint3Vector& cells = groupfaces[g];
        // The triangles of the group on each leg, its ends in ascending order.
        std::map<std::pair<int32_t, int32_t>, std::vector<int>> on_leg;
        // Sorted ends make (7,3) and (3,7) one key, so triangles running a leg in opposite
        // directions meet in one list.
        auto leg = [](int32_t a, int32_t b) {
            return std::make_pair(std::min(a, b), std::max(a, b));
        };
        for (int t = 1; t <= cells.length; ++t) {
            const LPoint3& c = cells[t];
            std::pair<int32_t, int32_t> legs[3] = {leg(c.x, c.y), leg(c.y, c.z), leg(c.z, c.x)};
            for (int e = 0; e < 3; ++e) {
                // A triangle counts once on a leg, even when degenerate.
                std::vector<int>& list = on_leg[legs[e]];
                // Since t only rises, a repeat can only be the last entry: (5,5,8) yields leg
                // (5,8) twice but is listed once.
                if (list.empty() || list.back() != t) list.push_back(t);
            }
        }
        for (int t = 1; t <= cells.length; ++t) {
            const LPoint3& c = cells[t];
            const int32_t ends[4] = {c.x, c.y, c.z, c.x};
            for (int e = 0; e < 3; ++e) {
                const std::vector<int>& list = on_leg[leg(ends[e], ends[e + 1])];
                // A leg shared by three ordinary triangles is reported three times, once from
                // each.
                if (list.size() <= 2) continue;
                // The leg name tells which corners of triangle t it joins, not a coordinate plane.
                std::fprintf(out, "OBJ file error - %scells found %d faces sharing a leg :\n",
                             leg_names[e], static_cast<int>(list.size()));
                for (int s : list) {
                    const LPoint3& f = cells[s];
                    std::fprintf(out, "    f %d (%d,%d,%d)\n", s, f.x, f.y, f.z);
                    for (int32_t v : {f.x, f.y, f.z}) {
                        const DPoint3& p = vertices[v];
                        std::fprintf(out, "          v %d (%g,%g,%g)\n", v, p.x, p.y, p.z);
                    }
                }
            }
        }
    }
    return true;
}
