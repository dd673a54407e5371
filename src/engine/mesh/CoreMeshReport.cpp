// The fixed-width text reports of a mesh: nodes, cells, sides and legs, the
// whole mesh, chosen lists, the entities around a cell, and the flag and
// kind printers. They are read by people when a mesh goes wrong.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "domain/Domain.h"
#include "expr/EvaluatorPool.h"
#include "expr/LocatorRecord.h"
#include "mesh/Basis.h"
#include "mesh/CoreMesh.h"
#include "expr/MeshRunLink.h"
#include "runtime/BString.h"
#include "runtime/TraceStack.h"

namespace {

/// Axis letters at 1..3, kind letters at 4..9.
constexpr const char letters[] = "-XYZijefxp";

// Kinds 0 to 5 pick the second half of the string: kind 0 gives letters[4], 'i', and kind 2 gives
// letters[6], 'e'. The order must match the names in print_kind. The range test keeps a corrupt
// kind from reading outside the string.
char kind_letter(int kind) {
    return kind >= 0 && kind <= 5 ? letters[4 + kind] : '?';
}

/// The calling thread's output file; null when it has none.
FILE* thread_out(int hint) {
    return current_context(hint)->out;
}

const char* basis_name(const Basis* b) {
    return b && b->name ? b->name : "?";
}

/// A double as the reports print it, "%10s" of the default digit count.
class Number {
public:
    // The text lives in this object, so one Number serves one conversion at a time. A print call
    // with several doubles needs a separate Number for each, as the bulge columns do with x, y and
    // z.
    const char* operator()(double x) { return text_.from_double(x).c_str(); }

private:
    BString text_;
};

// A count of zero or less still ends the line, so the rule is then just a newline.
void dashes(FILE* file, int n) {
    for (int i = 0; i < n; ++i) std::fputc('-', file);
    std::fputc('\n', file);
}

char flag(unsigned word, unsigned bit, char letter) {
    return (word & bit) ? letter : ' ';
}

}  // namespace

// ---- the whole mesh

void CoreMesh::print_mesh(FILE* file, const char* title, int region) {
    TraceScope trace("CoreMesh::print_mesh", ThreadIndex);
    const MeshRunLink& link = mesh_run_link();
    // Both levels of pdedata are tested before the double dereference, and the hook itself may be
    // unset. In either case the report shows cycle 0.
    const int cycle = (link.regrid_cycle && pdedata && *pdedata) ? link.regrid_cycle(**pdedata) : 0;
    std::fprintf(file, " %s %dD GRID REPORT(%p)   u%s x%s %s Cycle=%d\n", title ? title : "", dim,
                 static_cast<void*>(this), basis_name(basis), basis_name(gbasis),
                 axis ? "Axial" : "Linear", cycle);
    std::fprintf(file, " %d NODES   %d CELLS   %d SIDES   %d LEGS\n", nnodes, ncells, nsides,
                 nlegs);
    print_nodes(file, region);
    print_cells(file, region);
    // Sides and legs are optional tables, printed only while their validity flags are set. The
    // region filter does not apply to them: they are listed in full even when nodes and cells are
    // limited to one region.
    if (validsides) print_sides(file);
    if (validlegs) print_legs(file);
    if (region == 0) print_extra(file, title);
}

// ---- nodes

int CoreMesh::print_node_header(FILE* file) {
    // The width is counted by hand and must change together with the heading strings. For a
    // two-axis mesh without axis or scale columns it is 8 + 2*11 + 8 = 38, and the rule under it
    // is 38 + 49 = 87 dashes, before anything print_node_extra adds.
    std::fprintf(file, " node  |");
    int width = 8;
    for (int a = 1; a <= maxdim && a <= 3; ++a) {
        std::fprintf(file, "     %c     ", letters[a]);
        width += 11;
    }
    if (axis) {
        std::fprintf(file, " |     R           PHI  ");
        width += 22;
    }
    std::fprintf(file, " | bdry ");
    width += 8;
    if (usenodescale) {
        std::fprintf(file, "|  scale     ");
        width += 13;
    }
    // Node 0 stands for the heading here; print_node makes the same call with a real node number
    // for the row.
    print_node_extra(file, 0, width);
    std::fprintf(file, "| ( #)  cells\n");
    dashes(file, width + 49);
    return width + 49;
}

// Prints one row and, for a dead node, adds to deadnodes. Only print_nodes clears that tally, so
// rows printed through the list functions keep adding to it.
void CoreMesh::print_node(FILE* file, int node) {
    if (node < 1 || node > nnodes) {
        std::fprintf(file, "%6d |", node);
        return;
    }
    if (nodeflags[node] & NodeFlags::LIVE) {
        std::fprintf(file, "%6d |", node);
    } else {
        std::fprintf(file, "%6d*|", node);
        ++deadnodes;
    }
    Number num;
    const DPoint3& p = pos[node];
    const double xyz[3] = {p.x, p.y, p.z};
    // Clamped to 1..3 because it bounds the index into xyz, whatever maxdim holds.
    const int axes = maxdim < 1 ? 1 : maxdim > 3 ? 3 : maxdim;
    std::fprintf(file, " %10s ", num(xyz[0]));
    for (int a = 1; a < axes; ++a) std::fprintf(file, "%10s ", num(xyz[a]));
    // w tracks the columns used so far, so that wrapped cell lists can be indented. The number
    // field takes 8 and the first coordinate 12, giving 20; each further coordinate adds 11,
    // giving 31 and 42.
    int w = axes == 1 ? 20 : axes == 2 ? 31 : 42;
    if (axis) {
        double r = 0, phi = 0;
        Locator::axial_coords(p, axis, r, phi);
        std::fprintf(file, "|");
        std::fprintf(file, " %10s ", num(r));
        // The angle is printed only when the mesh has at least two dimensions; otherwise the
        // radius stands alone and takes 12 columns.
        if (maxdim >= 2) {
            std::fprintf(file, "%10s ", num(phi));
            w += 23;
        } else {
            w += 12;
        }
    }
    // '?' when the joint, edge or face the node lies on is dead.
    char mark = ' ';
    const int id = nbdid[node];
    // The node's kind decides which domain table its id indexes. An id beyond that table's count
    // is not looked up and leaves the mark blank, as does a node of any other kind or a mesh
    // without a domain.
    if (domain && id >= 1) {
        switch (static_cast<EntityKind>(nodekind[node])) {
            case EntityKind::Joint:
                if (id <= domain->joints.count && domain->joints[id]->number == 0) mark = '?';
                break;
            case EntityKind::Edge:
                if (id <= domain->edges.count && !domain->edges[id]->is(edge_alive)) mark = '?';
                break;
            case EntityKind::Face:
                if (id <= domain->faces.count && !domain->faces[id]->alive) mark = '?';
                break;
            default:
                break;
        }
    }
    std::fprintf(file, "| %c%3d%c", kind_letter(nodekind[node]), id, mark);
    // The scale array may be shorter than the node count, so its length is tested per node. The
    // boundary field is 7 columns wide and the scale field 13, hence 20 with a scale and 7
    // without.
    if (node <= nodescale.length) {
        std::fprintf(file, "| %10s ", num(nodescale[node]));
        w += 20;
    } else {
        w += 7;
    }
    int extra = 0;
    w += print_node_extra(file, node, extra);
    const LVector& cells = nodecells[node];
    std::fprintf(file, "| (%2d)", cells.length);
    for (int i = 1; i <= cells.length; ++i) {
        std::fprintf(file, "%7d", cells[i]);
        // Ten cells go on a row. The continuation is indented by w plus the 6 columns of the "|
        // (nn)" field. The second test avoids an empty last row: 20 cells break after the 10th but
        // not after the 20th.
        if (i % 10 == 0 && i < cells.length) std::fprintf(file, "\n%*s", w + 6, "");
    }
    if (history && node <= node_history.count) {
        // Pads a partly filled last row out to ten 7-column fields so that the history starts in a
        // fixed column. With 6 cells, 42 columns are used and 28 are added.
        std::fprintf(file, "%*s |", 70 - 7 * (cells.length % 10), " ");
        const LVector& former = node_history[node];
        // The loop stops before the last entry, so a history holding a single entry prints no
        // numbers.
        for (int i = 1; i < former.length; ++i) std::fprintf(file, "%7d", former[i]);
    }
    std::fputc('\n', file);
}

void CoreMesh::print_node_list(FILE* file, const LVector& nodes) {
    print_node_header(file);
    for (int i = 1; i <= nodes.length; ++i) print_node(file, nodes[i]);
}

void CoreMesh::print_nodes_of(FILE* file, int count, ...) {
    print_node_header(file);
    // The variable arguments are read back as int, exactly count of them. Passing fewer, or values
    // of another width, is undefined behaviour.
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i) print_node(file, va_arg(args, int));
    va_end(args);
}

void CoreMesh::print_nodes(FILE* file, int region) {
    TraceScope trace("CoreMesh::print_nodes", ThreadIndex);
    const int rule = print_node_header(file);
    // Cleared before the loop because print_node does the counting. With a region given, the total
    // covers only the nodes that were shown.
    deadnodes = 0;
    for (int n = 1; n <= nnodes; ++n) {
        // Region 0 shows every node. Otherwise a node is shown as soon as one of its cells lies in
        // the region, so a node on an interface appears in the reports of both regions, and a node
        // without cells appears in neither.
        bool shown = region == 0;
        const LVector& cells = nodecells[n];
        for (int i = 1; i <= cells.length && !shown; ++i) {
            const int c = cells[i];
            // The range test comes first so that a stale cell number in the list cannot index
            // cellreg out of bounds.
            shown = c >= 1 && c <= ncells && cellreg[c] == region;
        }
        if (shown) print_node(file, n);
        // Polled by node number rather than by rows printed, so a long run of filtered nodes can
        // still be interrupted.
        if (n % 256 == 0) test_interrupt();
    }
    dashes(file, rule);
    // The tally goes to the thread's own output, which need not be the report file and may be
    // absent.
    if (FILE* out = thread_out(ThreadIndex)) std::fprintf(out, "%6d DEAD NODES\n", deadnodes);
    print_nodes_extra();
}

// ---- cells

int CoreMesh::print_cell_header(FILE* file) {
    // The width is summed from the character counts that fprintf returns, so the rule drawn from
    // it follows changes to these strings.
    int width = std::fprintf(file, " cell  | *bwcj |      nodes     ");
    // The fixed headings leave room for two vertices. Each further one needs another 7-column
    // field: a triangle adds 7 blanks and a tetrahedron 14.
    const int beyond = nvert > 2 ? nvert - 2 : 0;
    width += std::fprintf(file, "%*s", 7 * beyond, "");
    width += std::fprintf(file, "|    neighbors  ");
    width += std::fprintf(file, "%*s", 7 * beyond, "");
    if (sidix.I > 0 && sidix.J > 0) {
        width += std::fprintf(file, "|     sides     ");
        width += std::fprintf(file, "%*s", 7 * beyond, "");
    }
    if (legix.I > 0 && legix.J > 0) {
        width += std::fprintf(file, "|      legs     ");
        // The leg column is sized for six legs whatever nvert is: two fit under the heading and
        // four more need 7 columns each.
        width += std::fprintf(file, "%*s", 4 * 7, "");
    }
    print_cell_extra(file, 0, width);
    width += std::fprintf(file, "| reg mat | xo ");
    // The tag heading is one wider than the count it adds.
    if (sbdid_tags.I > 0) width += std::fprintf(file, " |  tags         ") - 1;
    width += std::fprintf(file, "| area");
    std::fputc('\n', file);
    return width;
}

// A negative number is accepted: the row shows it with its sign, but the tables are read at its
// absolute value. Zero or a number past ncells prints ILLEGAL and returns 0, which adds nothing to
// a caller's sum. Besides printing, a valid call updates the report statistics or the dead count.
double CoreMesh::print_cell(FILE* file, int cell) {
    const int m = std::abs(cell);
    if (cell == 0 || m > ncells) {
        std::fprintf(file, "%6d | ILLEGAL\n", cell);
        return 0;
    }
    // The calling thread's own context: reports may run on any thread.
    ElementContext& context = EvaluatorPool::of_thread(*current_context(ThreadIndex)).spare;
    const double measure = cell_measure(m, context);
    std::fprintf(file, "%6d | ", cell);
    const unsigned f = cellflags[m];
    const bool live = f & CellFlags::LIVE;
    if (live) {
        ++report.live;
    } else {
        ++deadcells;
    }
    std::fprintf(file, "%c%c%c%c%c", live ? ' ' : '*', flag(f, CellFlags::BOUNDING, 'b'),
                 flag(f, CellFlags::WARPED, 'w'), flag(f, CellFlags::CONST, 'c'),
                 flag(f, CellFlags::JUMP, 'j'));
    std::fprintf(file, " | ");
    for (int k = 1; k <= nvert; ++k) std::fprintf(file, "%7d", nodix(m, k));
    std::fprintf(file, " |");
    for (int k = 1; k <= nvert; ++k) std::fprintf(file, "%7d", nabor(m, k));
    if (sidix.I > 0 && sidix.J > 0) {
        std::fprintf(file, " |");
        // The side table can have fewer rows than there are cells; a cell beyond its end shows
        // zeros instead of reading outside it. The leg and tag columns do the same.
        for (int k = 1; k <= nvert; ++k) std::fprintf(file, "%7d", m <= sidix.I ? sidix(m, k) : 0);
    }
    if (legix.I > 0 && legix.J > 0) {
        std::fprintf(file, " |");
        for (int k = 1; k <= 6; ++k) std::fprintf(file, "%7d", m <= legix.I ? legix(m, k) : 0);
    }
    // The rows have no use for the width, so this only satisfies the parameter that the heading
    // call needs.
    int extra = 0;
    print_cell_extra(file, m, extra);
    std::fprintf(file, " | %3d %3d", cellreg[m], cellmat[m]);
    // A warped cell reports the order of gbasis and any other cell that of lbasis; a missing basis
    // prints as order 0.
    const Basis* shape = (f & CellFlags::WARPED) ? gbasis : lbasis;
    std::fprintf(file, " | x%1d", shape ? shape->Ord : 0);
    if (sbdid_tags.I > 0) {
        std::fprintf(file, " |");
        for (int k = 1; k <= nvert; ++k) {
            std::fprintf(file, " %3d", m <= sbdid_tags.I ? static_cast<int>(sbdid_tags(m, k)) : 0);
        }
    }
    Number num;
    std::fprintf(file, " | %10s", num(measure));
    // Only live cells enter the smallest, largest and sum of squares, so a dead cell's leftover
    // shape cannot distort them. The cell numbers are kept beside the extremes so that the summary
    // can name them.
    if (live) {
        if (measure < report.smallest) {
            report.smallest = measure;
            report.smallest_cell = m;
        }
        if (measure > report.largest) {
            report.largest = measure;
            report.largest_cell = m;
        }
        report.sumsq += measure * measure;
        std::fprintf(file, " (S*%s)", num(cell_scale_ratio(m, measure)));
    }
    if (history && m <= cell_history.count) {
        std::fprintf(file, " |");
        const LVector& former = cell_history[m];
        for (int i = 1; i < former.length; ++i) std::fprintf(file, "%7d", former[i]);
    }
    std::fputc('\n', file);
    return measure;
}

void CoreMesh::print_cell_list(FILE* file, const LVector& cells) {
    print_cell_header(file);
    for (int i = 1; i <= cells.length; ++i) print_cell(file, cells[i]);
    // Pushes the rows out of the stdio buffer, so they are not lost if the program stops
    // abnormally soon afterwards.
    std::fflush(file);
}

void CoreMesh::print_cells_of(FILE* file, int count, ...) {
    print_cell_header(file);
    va_list args;
    // As with the node version, count must equal the number of int arguments that follow.
    va_start(args, count);
    for (int i = 0; i < count; ++i) print_cell(file, va_arg(args, int));
    va_end(args);
}

void CoreMesh::print_cells(FILE* file, int region) {
    TraceScope trace("CoreMesh::print_cells", ThreadIndex);
    std::fprintf(file, "\n\n %d x%s CELLS  (b=boundary, w=warped, c=constraint, j=jump)\n\n",
                 ncells, basis_name(gbasis));
    const int width = print_cell_header(file);
    dashes(file, width);
    // Both the statistics and the dead count must be reset before the loop, since print_cell
    // accumulates into them and earlier single-cell prints will have left values behind.
    report = ReportStats{};
    deadcells = 0;
    for (int c = 1; c <= ncells; ++c) {
        if (region == 0 || cellreg[c] == region) report.total += print_cell(file, c);
        if (c % 4096 == 0) test_interrupt();
    }
    dashes(file, width);
    FILE* out = thread_out(ThreadIndex);
    if (out) std::fprintf(out, "%6d DEAD CELLS", deadcells);
    Number num;
    std::fprintf(file, "%*s | %10s\n", width - 23, " ", num(report.total));
    // The root mean square over live cells, with the empty case kept from dividing by zero. Two
    // live cells of area 3 and 4 give sqrt(25 / 2), about 3.54.
    const double rms = report.live > 0 ? std::sqrt(report.sumsq / report.live) : 0;
    if (out) {
        std::fprintf(out, "AREA MIN(%d)=%g MAX(%d)=%g RMS(%d)=%g\n", report.smallest_cell,
                     report.smallest, report.largest_cell, report.largest, report.live, rms);
    }
    std::fprintf(file, "\n\n");
}

// ---- sides

int CoreMesh::print_side_header(FILE* file) {
    std::fprintf(file,
                 " %d SIDES  (b=boundary, w=warped, v=value, n=natural, p=periodic, j=jump, "
                 "*=dead)\n",
                 nsides);
    std::fprintf(file, "  side | bwvnpj | bdry |     cells     ");
    // The fixed heading is 39 characters long. The optional reference node and bulge fields add 10
    // and 34, which are also the widths of their row formats.
    int width = 39;
    if (validsiderefs) {
        std::fprintf(file, "| refnode ");
        width += 10;
    }
    if (side_bulges()) {
        std::fprintf(file, "|   bulge                         ");
        width += 34;
    }
    print_side_extra(file, 0, width);
    std::fputc('\n', file);
    dashes(file, width);
    return width;
}

void CoreMesh::print_side(FILE* file, int side) {
    std::fprintf(file, "%6d | ", side);
    // The number is printed before this test, so an empty table entry of 0 still yields a row,
    // holding nothing else.
    if (side < 1 || side > nsides) {
        std::fputc('\n', file);
        return;
    }
    const unsigned f = sideflags[side];
    if (f & SideFlags::LIVE) {
        // The 'b' comes from a boundary id of 1 or more, not from a flag bit as the other letters
        // do.
        std::fprintf(file, "%c%c%c%c%c%c", sbdid[side] >= 1 ? 'b' : ' ',
                     flag(f, SideFlags::WARPED, 'w'), flag(f, SideFlags::VBC, 'v'),
                     flag(f, SideFlags::NBC, 'n'), flag(f, SideFlags::PBC, 'p'),
                     flag(f, SideFlags::JBC, 'j'));
    } else {
        // Six characters, the same width as the flag letters, so the columns after it stay aligned
        // for dead sides.
        std::fprintf(file, "  *   ");
        ++deadsides;
    }
    std::fprintf(file, " | %c%3d | %6d %6d ", kind_letter(sidekind[side]), sbdid[side],
                 sidecells(side, 1), sidecells(side, 2));
    if (validsiderefs) std::fprintf(file, "| %6d  ", side <= srefnode.length ? srefnode[side] : 0);
    if (side_bulges()) {
        // The bulge array is shared with print_leg: it is indexed by side when side_bulges() holds
        // and by leg when leg_bulges() holds. A side past its end shows a zero bulge.
        const DPoint3 b = side <= bulge.length ? bulge[side] : DPoint3{0, 0, 0};
        Number x, y, z;
        std::fprintf(file, "| %10s %10s %10s", x(b.x), y(b.y), z(b.z));
    }
    int extra = 0;
    print_side_extra(file, side, extra);
    std::fputc('\n', file);
}

void CoreMesh::print_side_list(FILE* file, const LVector& sides) {
    print_side_header(file);
    for (int i = 1; i <= sides.length; ++i) print_side(file, sides[i]);
}

void CoreMesh::print_sides_of(FILE* file, int count, ...) {
    print_side_header(file);
    va_list args;
    // Each argument must be an int and count must match their number.
    va_start(args, count);
    for (int i = 0; i < count; ++i) print_side(file, va_arg(args, int));
    va_end(args);
}

void CoreMesh::print_side_row(FILE* file, const LMatrix& index, int row) {
    print_side_header(file);
    // Tested after the heading, so a row outside the table prints the heading alone.
    if (row < 1 || row > index.I) return;
    for (int k = 1; k <= index.J; ++k) print_side(file, index(row, k));
}

void CoreMesh::print_sides(FILE* file) {
    TraceScope trace("CoreMesh::print_sides", ThreadIndex);
    const int width = print_side_header(file);
    // print_side counts the dead sides, so the tally has to start from zero here.
    deadsides = 0;
    for (int s = 1; s <= nsides; ++s) print_side(file, s);
    dashes(file, width);
    if (FILE* out = thread_out(ThreadIndex)) std::fprintf(out, "%6d DEAD SIDES\n", deadsides);
}

// ---- legs

int CoreMesh::print_leg_header(FILE* file) {
    std::fprintf(file, " %d LEGS  (b=boundary, w=warped, v=value, n=natural, p=periodic, j=jump)\n",
                 nlegs);
    std::fprintf(file, "   leg | bwvnj | bdry ");
    std::fprintf(file, "|       nodes     ");
    // The two fixed parts of the heading are 22 and 18 characters. The returned width leaves out
    // the trailing cells column; the rules here and in print_legs both add 36 for it and must be
    // changed together.
    int width = 22 + 18;
    if (leg_bulges()) {
        std::fprintf(file, "|             bulge                 ");
        width += 36;
        if (axis) {
            std::fprintf(file, "|       axibulge        ");
            width += 24;
        }
    }
    print_leg_extra(file, 0, width);
    std::fprintf(file, "|     cells     \n");
    dashes(file, width + 36);
    return width;
}

// Prints one leg. Its end nodes are worked out from a cell that contains it: cell_hint when
// positive, otherwise the first cell in the leg's own list. A hint that does not contain the leg
// leaves both ends printed as 0.
void CoreMesh::print_leg(FILE* file, int leg, int cell_hint) {
    if (leg < 1 || leg > nlegs) {
        std::fprintf(file, "%6d |\n", leg);
        return;
    }
    const unsigned f = legflags[leg];
    // A dead leg gets a short row with its kind and id only; its cells and end nodes are not
    // looked up.
    if (!(f & LegFlags::LIVE)) {
        std::fprintf(file, "%6d |   *   | %c%3d | ", leg, kind_letter(legkind[leg]), lbdid[leg]);
        ++deadlegs;
        std::fputc('\n', file);
        return;
    }
    std::fprintf(file, "%6d | %c%c%c%c%c | %c%3d | ", leg, lbdid[leg] >= 1 ? 'b' : ' ',
                 flag(f, LegFlags::WARPED, 'w'), flag(f, LegFlags::VBC, 'v'),
                 flag(f, LegFlags::NBC, 'n'), flag(f, LegFlags::JBC, 'j'),
                 kind_letter(legkind[leg]), lbdid[leg]);
    const LVector& cells = legcells[leg];
    // These values stand when the leg has no cells: both ends print as 0 with a star.
    int a = 0, b = 0;
    char ma = '*', mb = '*';
    if (cells.length > 0) {
        const int c = cell_hint > 0 ? cell_hint : cells[1];
        // leg_index gives the leg's local number in the cell, which selects the pair of corners in
        // tet_leg; 0 means not found. The bound on c protects the lookup from a stale cell number.
        const int k = c <= ncells ? leg_index(c, leg) : 0;
        if (k > 0) {
            a = nodix(c, MeshLocal::tet_leg[k][0]);
            b = nodix(c, MeshLocal::tet_leg[k][1]);
        }
        ma = mb = ' ';
        if (validlegrefs) {
            const int r = leg <= lrefnode.length ? lrefnode[leg] : 0;
            // The end that is the reference node is marked 'r': ends 12 and 30 with reference 30
            // print as 12 and 30r. A reference matching neither end is shown in parentheses ahead
            // of them, which makes a mismatch visible.
            if (r == a) {
                ma = 'r';
            } else if (r == b) {
                mb = 'r';
            } else {
                std::fprintf(file, "(%d)", r);
            }
        }
    }
    std::fprintf(file, "%6d%c %6d%c ", a, ma, b, mb);
    if (leg_bulges()) {
        const DPoint3 g = leg <= bulge.length ? bulge[leg] : DPoint3{0, 0, 0};
        Number x, y, z;
        std::fprintf(file, "| %10s %10s %10s  ", x(g.x), y(g.y), z(g.z));
    }
    int extra = 0;
    print_leg_extra(file, leg, extra);
    std::fprintf(file, "|");
    for (int i = 1; i <= cells.length; ++i) std::fprintf(file, "%6d ", cells[i]);
    std::fputc('\n', file);
}

void CoreMesh::print_leg_list(FILE* file, const LVector& legs, int cell_hint) {
    print_leg_header(file);
    // One hint serves the whole list, so a nonzero one should be a cell containing every leg in
    // it; 0 lets each leg use its own first cell.
    for (int i = 1; i <= legs.length; ++i) print_leg(file, legs[i], cell_hint);
}

void CoreMesh::print_legs_of(FILE* file, int count, ...) {
    print_leg_header(file);
    va_list args;
    va_start(args, count);
    // The zero hint is needed because the legs given need not share a cell.
    for (int i = 0; i < count; ++i) print_leg(file, va_arg(args, int), 0);
    va_end(args);
}

void CoreMesh::print_leg_row(FILE* file, const LMatrix& index, int row) {
    print_leg_header(file);
    if (row < 1 || row > index.I) return;
    // The row number doubles as the cell hint, so the index matrix must have one row per cell, as
    // legix does.
    for (int k = 1; k <= index.J; ++k) print_leg(file, index(row, k), row);
}

void CoreMesh::print_legs(FILE* file) {
    TraceScope trace("CoreMesh::print_legs", ThreadIndex);
    const int width = print_leg_header(file);
    // Reset here because print_leg adds to the tally for each dead leg.
    deadlegs = 0;
    for (int l = 1; l <= nlegs; ++l) print_leg(file, l, 0);
    dashes(file, width + 36);
    if (FILE* out = thread_out(ThreadIndex)) std::fprintf(out, "%6d DEAD LEGS\n", deadlegs);
}

// ---- around a cell

void CoreMesh::print_cell_links(FILE* file, int cell) {
    std::fprintf(file, "=========================================\nCELL ");
    print_cell(file, cell);
    const int m = std::abs(cell);
    // print_cell has already reported the illegal number, and nothing below could be indexed with
    // it.
    if (m < 1 || m > ncells) return;
    for (int k = 1; k <= nvert; ++k) {
        std::fprintf(file, "Node ");
        print_node(file, nodix(m, k));
    }
    if (validnabors) {
        for (int k = 1; k <= nvert; ++k) {
            std::fprintf(file, "Nabor ");
            // A side without a neighbour holds 0 and therefore prints as an ILLEGAL row, keeping
            // the rows in step with the local side numbers.
            print_cell(file, nabor(m, k));
        }
    }
    if (validsides && m <= sidix.I) {
        for (int k = 1; k <= nvert; ++k) {
            std::fprintf(file, "Side ");
            print_side(file, sidix(m, k));
        }
    }
    if (validlegs && m <= legix.I) {
        for (int k = 1; k <= 6; ++k) {
            std::fprintf(file, "Leg ");
            // Passing this cell as the hint takes the end nodes from its own corner numbering, so
            // they can be compared with the node rows above.
            print_leg(file, legix(m, k), m);
        }
    }
}

void CoreMesh::print_cell_environment(FILE* file, const LVector& cells) {
    TraceScope trace("CoreMesh::print_cell_environment", ThreadIndex);
    // The work is done in two passes: first the given cells and their direct neighbours are
    // gathered, then the nodes, sides and legs of that whole set. Entities of a neighbour are thus
    // listed even when the given cell does not touch them.
    LVector around, nodes, sides, legs;
    for (int i = 1; i <= cells.length; ++i) {
        const int c = std::abs(cells[i]);
        if (c < 1 || c > ncells) continue;
        around.push_nonzero(c);
        if (validnabors) {
            // The sign of a neighbour entry is dropped so that the second pass can use it directly
            // as an index.
            for (int k = 1; k <= nvert; ++k) around.push_nonzero(std::abs(nabor(c, k)));
        }
    }
    for (int i = 1; i <= around.length; ++i) {
        const int c = around[i];
        // Neighbour numbers were not range checked when gathered, so one past the last cell is
        // skipped before it is used as an index. It still appears in the cell list, where
        // print_cell marks it ILLEGAL.
        if (c > ncells) continue;
        for (int k = 1; k <= nvert; ++k) nodes.push_nonzero(nodix(c, k));
        if (validsides && c <= sidix.I) {
            for (int k = 1; k <= nvert; ++k) sides.push_nonzero(sidix(c, k));
        }
        if (validlegs && c <= legix.I) {
            for (int k = 1; k <= 6; ++k) legs.push_nonzero(legix(c, k));
        }
    }
    print_cell_list(file, around);
    print_node_list(file, nodes);
    // These lists stay empty when their tables are not valid, and then not even a heading is
    // printed.
    if (sides.length > 0) print_side_list(file, sides);
    if (legs.length > 0) print_leg_list(file, legs, 0);
}

// ---- flags and kinds

namespace {

// Bit i prints names[i], so each table must follow the bit order of its flag set. For a node, the
// word 5 has bits 0 and 2 set and prints LIVE and NBC. Bits from count upwards are ignored.
void print_bits(FILE* file, unsigned word, const char* const names[], int count) {
    for (int i = 0; i < count; ++i) {
        if (word & (1u << i)) std::fputs(names[i], file);
    }
}

}  // namespace

void CoreMesh::print_nodeflags(FILE* file, int node) {
    // The four tables are not interchangeable: PBC sits at bit 4 for nodes and sides but at bit 5
    // for legs, and WARPED at bit 4 for cells but at bit 6 for sides and legs.
    static const char* const names[] = {" LIVE", " VBC", " NBC", " JBC", " PBC", " FROZEN"};
    print_bits(file, nodeflags[node], names, 6);
}

void CoreMesh::print_cellflags(FILE* file, int cell) {
    static const char* const names[] = {" LIVE",   " BOUNDING", " SPLITTED", " MERGED",
                                        " WARPED", " CONST",    " SVAR",     " BC"};
    print_bits(file, cellflags[cell], names, 8);
}

void CoreMesh::print_sideflags(FILE* file, int side) {
    static const char* const names[] = {" LIVE", " VBC", " NBC",    " JBC",
                                        " PBC",  " XBC", " WARPED", " FEATURE"};
    print_bits(file, sideflags[side], names, 8);
}

void CoreMesh::print_legflags(FILE* file, int leg) {
    static const char* const names[] = {" LIVE", " VBC", " NBC", " DBC", " JBC", " PBC", " WARPED"};
    print_bits(file, legflags[leg], names, 7);
}

void CoreMesh::print_kind(FILE* file, int kind) {
    static const char* const names[] = {" Interior ", " Joint ",    " Edge ",
                                        " Face ",     " External ", " Pboundary "};
    // The names cover the same range as kind_letter. Any other value is printed as a number
    // between question marks, so 7 gives ?7?.
    if (kind >= 0 && kind <= 5) {
        std::fputs(names[kind], file);
    } else {
        std::fprintf(file, " ?%d? ", kind);
    }
}

void CoreMesh::print_node_bdry(FILE* file, int node) {
    // Zero means no node and is caught before the arrays are read. There is no upper check, so the
    // caller must pass a number within the mesh.
    if (node == 0) {
        std::fputs(" =0= ", file);
        return;
    }
    print_kind(file, nodekind[node]);
    std::fprintf(file, "%d ", nbdid[node]);
}

void CoreMesh::print_side_bdry(FILE* file, int side) {
    if (side == 0) {
        std::fputs(" =0= ", file);
        return;
    }
    print_kind(file, sidekind[side]);
    std::fprintf(file, "%d ", sbdid[side]);
}

void CoreMesh::print_leg_bdry(FILE* file, int leg) {
    if (leg == 0) {
        std::fputs(" =0= ", file);
        return;
    }
    print_kind(file, legkind[leg]);
    // An interior leg, kind 0, prints without an id, unlike nodes and sides, which print theirs
    // for every kind. A leg of kind 2 with id 7 prints as Edge 7.
    if (legkind[leg] != 0) std::fprintf(file, "%d ", lbdid[leg]);
}
