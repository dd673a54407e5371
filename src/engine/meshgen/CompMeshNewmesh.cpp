// The 2-D construction of the computational mesh around the advancing
// front: fill, smooth, materials, basis, sides, bulges, images, contact
// splits and boundary lists; and its form for one surface sheet.

#include <cstdio>
#include <string>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "mesh/Basis.h"
#include "mesh/CompMesh.h"
#include "meshgen/MeshGeneration.h"
#include "meshgen/NodeFront2d.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "expr/BCSetList.h"

#include <cstring>

// Builds a two-dimensional mesh, from a height table or with an advancing front, and then finishes
// both kinds alike. The finishing steps run in a set order: basis, side lists, curved sides,
// periodic maps, contact splits, and last the node lists, which thus see the nodes as the splits
// leave them. grid_surface wraps this for one sheet: it makes a title, stops if meshing fails, and
// otherwise widens the domain's bounds by the sheet's nodes before showing it.
bool CompMesh::newmesh2(const char* name, int smoothing, int smooth_switch, int sheet,
                        Evaluator& evaluator) {
    TraceScope trace("CompMesh::newmesh2", ThreadIndex);
    PDEData* run = pdedata != nullptr ? *pdedata : nullptr;
    MeshStatusViews* views = mesh_status_views();
    FILE* out = current_context()->out;
    const int debug = debug_level;
    // Set before either way of meshing, since tablemesh records a node's scale only while this is
    // on.
    usenodescale = 1;
    if (domain != nullptr && domain->tablesurface) {
        tablemesh();
    } else {
        NodeFront2d front(pdedata, this, domain, 1e36, 4);
        if (!front.meshgen(name, sheet, evaluator)) {
            if (out != nullptr) {
                std::fputs("\n\nMESHGEN FAILED!!\n", out);
                current_context()->trace->print_chain(out, 10);
            }
            return false;
        }
        if (ncells > 0 && domain != nullptr) {
            for (int c = 1; c <= ncells; ++c) {
                const int r = cellreg[c];
                // A region outside the material map leaves the cell's material as it was. The
                // table branch needs no such loop, because tablemesh assigns the materials itself.
                if (r >= 1 && r <= domain->matmap.length) cellmat[c] = domain->matmap[r];
            }
        }
        if (run != nullptr && run->RELAX2_on) {
            LVector work;
            front.relax_hooks(work, smoothing, smooth_switch, evaluator);
        }
        CoreMesh::check_mesh("AFTER RELAX_HOOKS", 9, debug);
        if (out != nullptr && ((run != nullptr && run->print_grid) || debug > 1)) {
            print_mesh(out, "RELAXED", 0);
            if (run != nullptr && run->bc_table) run->bc_table->tags.print(out, *run);
        }
    }
    if (debug != 0 && views != nullptr) views->status_mesh(*this, 0, nullptr);
    // The images of the periodic edge copy are not kept once cells exist.
    if (useimage) {
        nodeimage.release();
        useimage = 0;
    }
    set_basis(2, run != nullptr ? run->order_in_use : 0,
              run != nullptr ? run->geometric_order : 0);
    build_side_lists(dim == 2 && run != nullptr && run->order_in_use > 2);
    if (gbasis != nullptr && std::strcmp(gbasis->name, "tri3") == 0) {
        // A three-node triangle has straight sides, so there are no midside nodes to move and the
        // curved flag is dropped.
        curved = 0;
    } else if (curved) {
        midsides2();
    }
    if (domain != nullptr && domain->periodics.count > 0) map_2d_periodics();
    if (run != nullptr && run->contact_given) split_jumps();
    build_jnodelist();
    build_enodelist();
    // A sheet with a nonzero number is not shown here; grid_surface shows it under its own title.
    if (sheet == 0 && run != nullptr && (run->stage < 2 || run->STAGEGRID) && views != nullptr) {
        views->status_mesh(*this, 0, nullptr);
        views->explode(0);
    }
    return true;
}

bool CompMesh::grid_surface(int sheet, Evaluator& evaluator) {
    TraceScope trace("CompMesh::grid_surface", ThreadIndex);
    PDEData* run = pdedata != nullptr ? *pdedata : nullptr;
    char title[256];
    if (domain != nullptr && !domain->name.empty()) {
        std::snprintf(title, sizeof title, "Surface %d '%s' Mesh", sheet, domain->name.c_str());
    } else {
        std::snprintf(title, sizeof title, "Surface %d Mesh", sheet);
    }
    // A failed sheet must not pass as meshed.
    if (!newmesh2(title, 1, 0, sheet, evaluator)) return false;
    if (domain != nullptr) {
        for (int n = 1; n <= nnodes; ++n) {
            // Nodes no longer live keep a slot below nnodes but must not stretch the bounds.
            if (nodeflags[n] & NodeFlags::LIVE) domain->tolerance.bounds.add_dpoint3(pos[n]);
        }
        domain->tolerance.bounds.update();
    }
    if (MeshStatusViews* views = mesh_status_views()) views->status_mesh(*this, 3, title);
    const bool review = run != nullptr && run->domain_review;
    if (review || debug_level != 0) {
        // The newline is added only after the title has gone to the status view. The limit leaves
        // room for the terminator: a title of 255 characters gives 256 - 255 - 1 = 0, and nothing
        // is appended.
        std::strncat(title, "\n", sizeof title - std::strlen(title) - 1);
        if (FILE* out = current_context()->out) {
            std::fprintf(out, "GRID_SURFACE Domainonly=%d db=%d\n", review ? 1 : 0, debug_level);
        }
        pause_quit(title, 0);
    }
    return true;
}
