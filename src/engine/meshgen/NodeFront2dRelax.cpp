// Relaxation of a finished 2-D mesh: smoothing and long-leg subdivision in
// alternation, with the node scales refreshed between rounds.
#include "domain/Domain.h"
#include "mesh/CompMesh.h"
#include "meshgen/CoreRefine.h"
#include "meshgen/NodeFront2d.h"
#include "runtime/TraceStack.h"

int NodeFront2d::relax_hooks(LVector& work, int kind, int option, Evaluator& evaluator) {
    static const std::vector<Tree*> none;
    return relax_hooks(work, kind, option, domain != nullptr ? domain->sheetreg : none,
                       domain != nullptr ? domain->gradsheet : none, evaluator);
}

int NodeFront2d::relax_hooks(LVector& work, int kind, int option,
                             const std::vector<Tree*>& surfaces,
                             const std::vector<Tree*>& gradients, Evaluator& evaluator) {
    TraceScope trace("NodeFront2d::relax_hooks", thread);
    // No border grid outlives the scan it was built for.
    struct Dropper {
        NodeFront2d& front;
        ~Dropper() { front.drop_border_indexes(); }
    } dropper{*this};
    target->relaxing = 1;
    CoreRefine::link();
    // The domain keeps no regions whose mesh follows another sheet, so no
    // region is protected from the smoothing.
    LVector protect;
    const double factor = 0.01;
    auto smooth = [&] {
        target->smooth_mesh(kind, option, target->nodescale, surfaces, gradients, factor, evaluator,
                            protect);
    };
    smooth();
    int count = 0;
    for (int cycle = 1; cycle <= 5; ++cycle) {
        // Smoothing and splitting move and add nodes: the border grids are
        // built again for each scan, which changes neither.
        drop_border_indexes();
        for (int r = 1; r <= target->borderlists.count; ++r) index_border(r);
        for (int i = 1; i <= target->nnodes; ++i) {
            if (!(target->nodeflags[i] & NodeFlags::LIVE) || target->nodekind[i] != 0) continue;
            region = target->nbdid[i] < 1 ? 1 : target->nbdid[i];
            if (domain != nullptr && region <= domain->regions.count) {
                features = domain->regions[region]->spaces;
            }
            double h = 0;
            fspace_feature2(h, target->pos[i], evaluator);
            if (target->usenodescale) target->nodescale[i] = h;
        }
        if (domain == nullptr) {
            if (stop_code() > 0) return 0;
            break;
        }
        const int split = target->scan_legs2(work, protect);
        count += split;
        if (split == 0) {
            if (stop_code() > 0) return 0;
            break;
        }
        smooth();
        if (stop_code() > 0) return 0;
    }
    if (count > 0) target->mesh_compress();
    target->relaxing = 0;
    return count;
}
