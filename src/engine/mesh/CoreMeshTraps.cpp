// The consistency traps: when a check finds that the mesh contradicts
// itself it hands the entities involved to a trap, which reports them. The
// single-entity traps declare the mesh tangled (one report per tangle: the
// tangle report disarms them); the list traps only warn.

#include <cstdio>

#include "mesh/CoreMesh.h"
#include "expr/MeshRunLink.h"
#include "runtime/Log.h"
#include "runtime/TraceStack.h"

namespace {

/// One line to the job's log, through the run when the mesh has one.
void job_log(PDEData** problem, int thread, const char* text, bool elapsed) {
    // The run's own log is used only when the link supplies a hook and both the problem pointer
    // and what it points at are non-null. Otherwise the text goes to the thread's log with a
    // newline added, and elapsed has no effect there.
    const MeshRunLink& link = mesh_run_link();
    if (link.job_log && problem && *problem) {
        link.job_log(**problem, text, elapsed);
    } else {
        Log::write(thread, "%s\n", text);
    }
}

void caller_text(FILE* out, const char* text) {
    if (text) std::fprintf(out, "%s\n", text);
}

/// The report of a single-entity trap to the thread's output, if it has
/// one: the message, the trace entries, the trap's own rows, then the
/// caller's text (none when null).
template <class Rows>
void write_trap(ThreadContext* ctx, const char* message, Rows rows, const char* text) {
    // Without an output file nothing is printed, but the trap that called goes on to its report
    // all the same.
    if (FILE* out = ctx->out) {
        std::fprintf(out, "%s\n", message);
        ctx->trace->print_chain(out, 10);
        rows(out);
        caller_text(out, text);
        std::fflush(out);
    }
}

/// The rows of a trap about a cell and one of its nodes.
auto cell_node_rows(CoreMesh& mesh, int cell, int node) {
    // The mesh is captured by reference and the two numbers by value, because the lambda runs
    // after this function has returned. The mesh has to outlive it, which holds here since
    // write_trap calls it before returning.
    return [&mesh, cell, node](FILE* out) {
        mesh.print_cell(out, cell);
        mesh.print_node(out, node);
    };
}

const DPoint3 origin{0, 0, 0};

/// Where a node stands, or the origin for a number that names none.
DPoint3 node_point(const CoreMesh& mesh, int node) {
    // Node numbers count from 1, so 0, negative numbers and those above nnodes give the origin
    // instead of indexing pos.
    return node >= 1 && node <= mesh.nnodes ? mesh.pos[node] : origin;
}

}  // namespace

// ---- single entities

const char* CoreMesh::trapnabor(int cell, int neighbour, const char* text) {
    TraceScope trace("CoreMesh::trapnabor", ThreadIndex);
    // A disarmed mesh answers null and leaves trapmessage untouched, so the message of the first
    // tangle is not overwritten by later checks.
    if (!trapping) return nullptr;
    std::snprintf(trapmessage, sizeof trapmessage, "Cell %d Nabor %d Nonreciprocal!", cell,
                  neighbour);
    ThreadContext* ctx = current_context(ThreadIndex);
    DPoint3 mean{0, 0, 0};
    int n = 0;
    // The tangle is placed at the mean of the cell's nodes. Empty slots are neither added nor
    // counted: x values 0 and 6 beside one empty slot give 6 / 2 = 3. A cell number out of range
    // leaves n at 0 and the mean at the origin.
    if (cell >= 1 && cell <= ncells) {
        for (int k = 1; k <= nvert; ++k) {
            const int v = nodix(cell, k);
            if (v < 1) continue;
            mean = {mean.x + pos[v].x, mean.y + pos[v].y, mean.z + pos[v].z};
            ++n;
        }
    }
    if (n > 0) mean = {mean.x / n, mean.y / n, mean.z / n};
    write_trap(
        ctx, trapmessage,
        [&](FILE* out) {
            print_cell(out, cell);
            // A link to a partner cell across a boundary is stored negated, so -12 prints cell 12.
            print_cell(out, neighbour < 0 ? -neighbour : neighbour);
        },
        text);
    return report_tangle(trapmessage, mean);
}

// Unlike the other single-entity traps, this one can print its rows and still return null: when no
// node can be found to point at, the tangle is not declared and trapping keeps its value.
const char* CoreMesh::trapnodix(int cell, int node, bool dead, const char* text) {
    TraceScope trace("CoreMesh::trapnodix", ThreadIndex);
    if (!trapping) return nullptr;
    std::snprintf(trapmessage, sizeof trapmessage,
                  dead ? "Cell %d Live, Vertex %d Dead!" : "Cell %d Vertex %d Nonreciprocal!", cell,
                  node);
    ThreadContext* ctx = current_context(ThreadIndex);
    write_trap(ctx, trapmessage, cell_node_rows(*this, cell, node), text);
    // A node number below 1 cannot place the report, so the cell's first positive node stands in
    // for it. For node 0 in a cell with nodes 0, 17 and 20, the loop stops with at = 17.
    int at = node;
    if (at < 1 && cell >= 1 && cell <= ncells) {
        for (int k = 1; k <= nvert && at < 1; ++k) at = nodix(cell, k);
    }
    // No node to point at: nothing to show the user.
    if (at < 1 || at > nnodes) return nullptr;
    return report_tangle(trapmessage, pos[at]);
}

const char* CoreMesh::trapnodecell(int node, int cell, const char* text) {
    TraceScope trace("CoreMesh::trapnodecell", ThreadIndex);
    if (!trapping) return nullptr;
    // The message carries its own newline, so with the one write_trap adds a blank line follows it
    // in the output.
    std::snprintf(trapmessage, sizeof trapmessage, "Node %d Cell %d Nonreciprocal!\n", node, cell);
    ThreadContext* ctx = current_context(ThreadIndex);
    write_trap(ctx, trapmessage, cell_node_rows(*this, cell, node), text);
    // A node number outside the mesh still declares the tangle, with the origin as its place.
    return report_tangle(trapmessage, node_point(*this, node));
}

// Takes the same steps as trapnodecell with another message: the rows of the cell and the node,
// then the tangle at the node's position or the origin.
const char* CoreMesh::trapdupnodecell(int node, int cell, const char* text) {
    TraceScope trace("CoreMesh::trapdupnodecell", ThreadIndex);
    if (!trapping) return nullptr;
    std::snprintf(trapmessage, sizeof trapmessage, "Node %d Cell %d Listed Twice!\n", node, cell);
    ThreadContext* ctx = current_context(ThreadIndex);
    write_trap(ctx, trapmessage, cell_node_rows(*this, cell, node), text);
    return report_tangle(trapmessage, node_point(*this, node));
}

const char* CoreMesh::trapmidnode(int node, bool as_midnode, const char* text) {
    TraceScope trace("CoreMesh::trapmidnode", ThreadIndex);
    if (!trapping) return nullptr;
    std::snprintf(
        trapmessage, sizeof trapmessage,
        as_midnode ? "Node %d is mislabeled as midnode!" : "Node %d is mislabeled as vertex!",
        node);
    ThreadContext* ctx = current_context(ThreadIndex);
    // No cell is known to this trap, so the node's row is the only one printed.
    write_trap(
        ctx, trapmessage, [&](FILE* out) { print_node(out, node); }, text);
    return report_tangle(trapmessage, node_point(*this, node));
}

const char* CoreMesh::trapskewnode(int cell, int node1, int node2, const char* text) {
    TraceScope trace("CoreMesh::trapskewnode", ThreadIndex);
    if (!trapping) return nullptr;
    std::snprintf(trapmessage, sizeof trapmessage, "Cell %d Node (%d,%d) Segment is Unbalanced!",
                  cell, node1, node2);
    ThreadContext* ctx = current_context(ThreadIndex);
    // The caller's text comes before the links here, the message again after.
    write_trap(
        ctx, trapmessage,
        [&](FILE* out) {
            // Printed from within the rows, which is why write_trap is given null as its text:
            // otherwise the text would appear twice.
            caller_text(out, text);
            print_cell_links(out, cell);
            std::fprintf(out, "%s\n", trapmessage);
        },
        nullptr);
    return report_tangle(trapmessage, node_point(*this, node1));
}

const char* CoreMesh::trapdupnode(int node1, int node2) {
    TraceScope trace("CoreMesh::trapdupnode", ThreadIndex);
    if (!trapping) return nullptr;
    std::snprintf(trapmessage, sizeof trapmessage, "Node %d Duplicates Node %d!", node1, node2);
    ThreadContext* ctx = current_context(ThreadIndex);
    write_trap(
        ctx, trapmessage,
        [&](FILE* out) {
            // The message is repeated after the mesh listing, so it stands at both ends of it.
            print_mesh(out, "DUPLICATE NODE", 0);
            std::fprintf(out, "%s\n", trapmessage);
        },
        nullptr);
    return report_tangle(trapmessage, node_point(*this, node1));
}

// ---- lists

namespace {

// Tells list_trap how to read the numbers in its list: links takes them as cells, legs takes them
// as legs. The value has to match the list that is passed.
enum class Rows { links, legs };

}  // namespace

/// The common body of the list traps that keep `trapping`: message, list,
/// trace entries, the log line, then the rows and the caller's text.
static const char* list_trap(CoreMesh& mesh, const LVector& list, const char* message, bool elapsed,
                             Rows rows, const char* text) {
    ThreadContext* ctx = current_context(mesh.ThreadIndex);
    FILE* out = ctx->out;
    if (out) {
        std::fprintf(out, "%s\n", message);
        list.print_named(out, "", 7, 20);
        ctx->trace->print_chain(out, 10);
    }
    // Logged even when the thread has no output file. With one, the log call falls between the
    // message block and the rows.
    job_log(mesh.pdedata, mesh.ThreadIndex, message, elapsed);
    if (out) {
        if (rows == Rows::links) {
            // Lists count from 1. An empty list prints no rows here, though its message is still
            // written, logged and returned.
            for (int i = 1; i <= list.length; ++i) mesh.print_cell_links(out, list[i]);
        } else {
            mesh.print_leg_list(out, list, 0);
        }
        caller_text(out, text);
        std::fflush(out);
    }
    // The callers format the message in the thread context's buffer, so the returned pointer holds
    // this text only until that buffer is next written.
    return message;
}

const char* CoreMesh::trapbdid(const LVector& cells, const char* text) {
    TraceScope trace("CoreMesh::trapbdid", ThreadIndex);
    if (!trapping) return nullptr;
    // The thread's buffer is used rather than trapmessage, so a warning does not overwrite the
    // message of a declared tangle.
    char* message = current_context(ThreadIndex)->buffer;
    std::snprintf(message, ThreadContext::buffer_size,
                  "%d Cells have Inconsistent Boundary Identifiers!\nBoundary Conditions may be "
                  "mis-applied.",
                  cells.length);
    return list_trap(*this, cells, message, false, Rows::links, text);
}

const char* CoreMesh::trapbadside(const LVector& cells, const char* text) {
    TraceScope trace("CoreMesh::trapbadside", ThreadIndex);
    if (!trapping) return nullptr;
    char* message = current_context(ThreadIndex)->buffer;
    std::snprintf(message, ThreadContext::buffer_size, "%d Cells With Inconsistent Side Links!",
                  cells.length);
    // The one list trap that asks for the elapsed time in the job's log.
    return list_trap(*this, cells, message, true, Rows::links, text);
}

const char* CoreMesh::trapbowtie(const LVector& cells, const char* text) {
    TraceScope trace("CoreMesh::trapbowtie", ThreadIndex);
    if (!trapping) return nullptr;
    char* message = current_context(ThreadIndex)->buffer;
    std::snprintf(message, ThreadContext::buffer_size, "%d BOWTIE LEG LINK CELLS!", cells.length);
    return list_trap(*this, cells, message, false, Rows::links, text);
}

const char* CoreMesh::trapbadleg(const LVector& legs, const char* description, const char* text) {
    TraceScope trace("CoreMesh::trapbadleg", ThreadIndex);
    if (!trapping) return nullptr;
    char* message = current_context(ThreadIndex)->buffer;
    // A null description leaves only the count: three legs give "3 !".
    std::snprintf(message, ThreadContext::buffer_size, "%d %s!", legs.length,
                  description ? description : "");
    return list_trap(*this, legs, message, false, Rows::legs, text);
}

// Kept apart from list_trap for three reasons: the count is printed even when the trap is
// disarmed, areatrap has to be set as well as trapping, and trapping is cleared at the end.
const char* CoreMesh::traparea(const LVector& cells, const char* text) {
    TraceScope trace("CoreMesh::traparea", ThreadIndex);
    ThreadContext* ctx = current_context(ThreadIndex);
    FILE* out = ctx->out;
    if (out) {
        std::fprintf(out, " %d Cells Are Inverted! trapping=%d areatrap=%d\n", cells.length,
                     trapping, areatrap);
    }
    if (!trapping || !areatrap) return nullptr;
    char* message = ctx->buffer;
    std::snprintf(message, ThreadContext::buffer_size, " %d Cells Are Inverted!\n", cells.length);
    if (out) {
        // fputs adds no newline, and the message already ends in one.
        std::fputs(message, out);
        cells.print_named(out, "", 7, 20);
        ctx->trace->print_chain(out, 10);
        for (int i = 1; i <= cells.length; ++i) print_cell_links(out, cells[i]);
    }
    job_log(pdedata, ThreadIndex, message, false);
    if (out) {
        caller_text(out, text);
        std::fflush(out);
    }
    // Silences the other traps along with this one, since they test the same flag, until trapping
    // is set again elsewhere.
    trapping = 0;
    return message;
}
