// The domain's debug dump and the boundary-condition conflict error.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "expr/Tree.h"
#include "runtime/ParseError.h"

// Writes a readable dump of the domain and reports boundary-condition conflicts as parse errors.
// The dump goes from the totals and bounds to the extrusion stack and then to the regions, loops,
// faces, edges and joints, which print themselves. A null file makes it do nothing, and null
// captions print as empty text.
void Domain::print_domain(FILE* file, const char* text1, const char* text2) const {
    if (!file) return;
    std::fprintf(file, "%s %s ", text1 ? text1 : "", text2 ? text2 : "");
    std::fprintf(file,
                 "%dD DOMAIN @%p has %5d Regions, %5d Loops, %5d Faces, %5d Edges, %5d Joints, %d "
                 "Periodics, %s %s\n",
                 dimension, static_cast<const void*>(this), regions.count, loops.count, faces.count,
                 edges.count, joints.count, periodics.count, zperiodic ? "ZPeriodic" : "",
                 axial ? "Axial" : "");
    const DBounds& b = tolerance.bounds;
    std::fprintf(file, "Bounds (%g,%g,%g) (%g,%g,%g)\n\n", b.min.x, b.min.y, b.min.z, b.max.x,
                 b.max.y, b.max.z);
    if (sheetnames.count > 0) {
        int width = 0;
        // The widest surface name sets the column width, which the layer names share.
        for (int i = 1; i <= sheetnames.count; ++i)
            width = std::max(width, static_cast<int>(sheetnames[i].length));
        const PDEData* run = problem();
        const bool coded = run && run->coded_text;
        for (int i = 1; i <= sheetnames.count; ++i) {
            std::fprintf(file, "Extrusion Surface %d %-*s ", i, width, sheetnames[i].c_str());
            // Scripts with coded text never show their expressions.
            if (!coded && i <= sheetfuns.count && sheetfuns.items[i]) {
                std::fputs(": ", file);
                Tree::pretty_print(sheetfuns.items[i], file, "", "");
            }
            std::fputc('\n', file);
            // Layer i is printed under surface i, the surface below it. The last surface of a
            // stack has no layer above it, hence the check.
            if (i <= layernames.count) {
                std::fprintf(file, "          Layer     %-*s\n", width, layernames[i].c_str());
            }
        }
        std::fputc('\n', file);
    }
    for (int i = 1; i <= regions.count; ++i) regions[i]->print(file, this);
    for (int i = 1; i <= loops.count; ++i) loops[i]->print(file, "", dimension);
    for (int i = 1; i <= faces.count; ++i) faces[i]->print(file, this);
    for (int i = 1; i <= edges.count; ++i) edges[i]->print_edge(file, this);
    for (int i = 1; i <= joints.count; ++i) joints[i]->print_joint(file, this);
}

// Takes the number of the variable with clashing conditions, as found by replace_edge when it
// merges two sets, and reports it at the given script location.
void Domain::bc_conflict(int variable, const TextLoc& where) {
    const std::string text =
        "Domain Boundary Condition Conflict!\nMore than one definition of the BC\nfor variable " +
        std::to_string(variable) + " at a point or on a boundary.";
    Parse_Error(where, text.c_str());
}
