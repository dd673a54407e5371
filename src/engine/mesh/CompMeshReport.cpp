// What the computational mesh adds to the mesh reports (its columns of
// coefficients and images), its inspection aids, and the contact splitter's
// record stack.

#include <algorithm>
#include <cstdio>

#include "mesh/Basis.h"
#include "mesh/CompMesh.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"

namespace {

/// The coefficient heading "| Coef " padded to 7 characters per list; its
/// counted width is 7 per list. `lead` puts one more blank after the bar.
int coefficient_heading(FILE* file, int lists, bool lead) {
    // The literal text already takes 7 characters, so three lists add 14 blanks for 21. The max
    // keeps the width from going negative, which printf would read as left-justified padding of
    // that size.
    std::fprintf(file, lead ? "|  Coef %*s" : "| Coef %*s", std::max(7 * lists - 7, 0), "");
    return 7 * lists;
}

/// The entity's coefficient in each list, `format` each, after a bar.
/// Returns the width printed.
int coefficient_columns(FILE* file, const LVector2& lists, int entity, const char* format) {
    int width = std::fprintf(file, "|");
    for (int c = 1; c <= lists.count; ++c) {
        const LVector& row = lists[c];
        // A list shorter than the entity number prints 0, so the columns stay aligned and nothing
        // is read past its end.
        width += std::fprintf(file, format, entity <= row.length ? row[entity] : 0);
    }
    return width;
}

}  // namespace

// The heading call adds to the width; a row call prints and leaves it alone.
void CompMesh::print_cell_extra(FILE* file, int cell, int& width) {
    const bool areas = reconnect_on && dim == 2;
    if (cell == 0) {
        width += coefficient_heading(file, cellcoflist.count, false);
        if (areas) {
            std::fprintf(file, "|  RefArea   ");
            width += 13;
        }
        return;
    }
    coefficient_columns(file, cellcoflist, cell, "%7d");
    if (areas) {
        BString text;
        // Cells beyond the stored reference areas show 0.
        text.from_double(cell <= refarea.length ? refarea[cell] : 0.0);
        std::fprintf(file, " | %10s", text.text);
    }
}

// For the heading the printed width is both returned and added to the caller's total. For a node
// row it is only returned, and the total stays as it was.
int CompMesh::print_node_extra(FILE* file, int node, int& width) {
    int printed = 0;
    if (node == 0) {
        if (useimage) {
            std::fprintf(file, "|  image ");
            // Nine characters, the same as a row's bar, blank and seven-digit field.
            printed += 9;
        }
        printed += coefficient_heading(file, nodecoflist.count, false);
        width += printed;
        return printed;
    }
    // A node beyond the image array loses the whole column, not just its value, and the returned
    // width is smaller to match.
    if (useimage && node <= nodeimage.length) {
        printed += std::fprintf(file, "| %7d", nodeimage[node]);
    }
    printed += coefficient_columns(file, nodecoflist, node, "%7d");
    return printed;
}

void CompMesh::print_side_extra(FILE* file, int side, int& width) {
    if (side == 0) {
        if (boundaryimages) {
            std::fprintf(file, "| image ");
            // Eight characters, matching the bar, blank, five-digit field and blank of a row.
            width += 8;
        }
        width += coefficient_heading(file, sidecoflist.count, false);
        return;
    }
    if (boundaryimages && side <= sideimage.length) std::fprintf(file, "| %5d ", sideimage[side]);
    coefficient_columns(file, sidecoflist, side, "%7d");
}

void CompMesh::print_leg_extra(FILE* file, int leg, int& width) {
    if (leg == 0) {
        width += coefficient_heading(file, legcoflist.count, true);
        return;
    }
    coefficient_columns(file, legcoflist, leg, "%7d ");
}

// ---- inspection aids

namespace {

/// "X%d%c" for local function a of the basis: the kind letter, the local
/// entity, and "a" for the entity's first value, "b" for a later one.
void function_name(char (&name)[16], const Basis& basis, int a) {
    // Function numbers start at 1, while the basis codes start at 0.
    const DofCode code = basis.codes[a - 1];
    static const char letters[] = {'X', 'N', 'S', 'L', 'C'};
    // Bits 0-2 hold the kind, bits 3-5 the local entity and bits 6-7 which value it is. Code 74 =
    // 64 + 8 + 2 gives kind 2, entity 1 and value 1, hence S1a. Kinds 5 to 7 have no letter and
    // print X.
    const int kind = code & 7;
    std::snprintf(name, sizeof name, "%c%d%c", kind <= 4 ? letters[kind] : 'X', (code >> 3) & 7,
                  ((code >> 6) & 3) == 1 ? 'a' : 'b');
}

}  // namespace

void CompMesh::print_selection(FILE* file, int cell, const LVector& selected) const {
    std::fprintf(file, "Cell %d ", cell);
    char name[16];
    for (int i = 1; i <= selected.length; ++i) {
        function_name(name, *basis, selected[i]);
        std::fprintf(file, i > 1 ? " %s" : "%s", name);
    }
    std::fprintf(file, "\n");
}

// Appends to the list without emptying it, so names from several calls accumulate.
void CompMesh::selection_names(BStringVector& out, const LVector& selected) const {
    char name[16];
    for (int i = 1; i <= selected.length; ++i) {
        function_name(name, *basis, selected[i]);
        out.append(name);
    }
}

// For nodes and cells the pair is slots in use, then capacity. The array lengths beside them show
// whether an array has fallen out of step with its family.
void CompMesh::print_sizes(FILE* file, const char* label) const {
    std::fprintf(file,
                 "SIZES(%s): NODES(%d,%d) NCELLS(%d,%d) POS(%d) NODEFLAGS(%d) NODEKIND(%d) "
                 "KINDEX(%d) CELLFLAGS(%d) CELLREG(%d) \n",
                 label, nnodes, nodemax, ncells, cellmax, pos.length, nodeflags.length,
                 nodekind.length, nbdid.length, cellflags.length, cellreg.length);
    std::fprintf(file, "      NODIX(%d) NABOR(%d) SIDIX(%d) LEGIX(%d)\n", nodix.I, nabor.I, sidix.I,
                 legix.I);
    std::fprintf(file, "      sideimage(%d) SCALE(%d) CELLMAT(%d) SPLITNODE(%d) MEASURE(%d) \n",
                 sideimage.length, nodescale.length, cellmat.length, splitnode.count,
                 measure.length);
}

// Sets one coefficient across a group of vectors, each taking its own entry of the values. The
// vectors are indexed from 0 and the values from 1, so list[2] receives values[3].
void CompMesh::set_coefficient_values(const std::vector<DVector*>& list, int coefficient,
                                      const DVector& values) {
    if (coefficient < 1) return;
    for (size_t r = 0; r < list.size(); ++r) {
        DVector* v = list[r];
        const int k = static_cast<int>(r) + 1;
        // Null vectors, vectors too short for the coefficient and vectors without a matching value
        // are skipped unchanged.
        if (v != nullptr && coefficient <= v->length && k <= values.length) {
            (*v)[coefficient] = values[k];
        }
    }
}

// ---- the contact splitter's record stack

void CompMesh::modlist_push(int cell, int side, int old_node, int copy) {
    // The four arrays form one stack and must grow and shrink together, since a record is read at
    // the same index in each.
    modcell.push(cell);
    // Stored in one byte, so the side number must fit in 0..255.
    modside.push(static_cast<uint8_t>(side));
    modnode0.push(old_node);
    modnode1.push(copy);
}

void CompMesh::modlist_pop(int& cell, int& side, int& old_node, int& copy) {
    // Cleared first, so popping an empty stack yields four zeros.
    cell = side = old_node = copy = 0;
    modlist_pop_any(cell, side, old_node, copy);
}

// Returns the depth before the pop: with three records it returns 3 and leaves two. On an empty
// stack it returns 0 and does not touch the outputs, so the result can drive a loop.
int CompMesh::modlist_pop_any(int& cell, int& side, int& old_node, int& copy) {
    const int n = modcell.length;
    if (n > 0) {
        cell = modcell[n];
        side = modside[n];
        old_node = modnode0[n];
        copy = modnode1[n];
        modcell.length = modside.length = modnode0.length = modnode1.length = n - 1;
    }
    return n;
}

void CompMesh::modlist_clear() {
    modcell.length = modside.length = modnode0.length = modnode1.length = 0;
}

void CompMesh::print_modlist(FILE* file) const {
    std::fprintf(file, "\nMODLIST\n");
    // Runs from the oldest record to the newest, the reverse of the order in which they are
    // popped.
    for (int k = 1; k <= modcell.length; ++k) {
        std::fprintf(file, "CELL %d SIDE %d NODES (%d,%d)\n", modcell[k], modside[k], modnode0[k],
                     modnode1[k]);
    }
}
