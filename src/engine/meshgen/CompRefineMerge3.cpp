// Coarsening of tetrahedral meshes: the ring of cells around a split leg is
// joined with the partners the split made, when every cell of the ring
// still carries that split as its last one and lies below the threshold.
// A ring on a periodic boundary is joined together with its image ring.

#include "mesh/CellEnvironment.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CompRefine.h"
#include "meshgen/CoreRefine.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

/// Pops the split stack when the scope ends, however it ends.
class StackEntry {
public:
    explicit StackEntry(CompMesh& mesh) : mesh_(mesh), env_(CoreRefine::push_splitnest(mesh, 0)) {}
    ~StackEntry() { CoreRefine::pop_splitnest(mesh_); }
    StackEntry(const StackEntry&) = delete;
    StackEntry& operator=(const StackEntry&) = delete;
    CellEnvironment& env() { return env_; }

private:
    CompMesh& mesh_;
    CellEnvironment& env_;
};

bool in_ring(const LVector& ring, int cell) {
    return cell > 0 && ring.find(cell) > 0;
}

/// The neighbour of an open fan's end cell across its face on the leg that
/// leads out of the ring; 0 when there is none.
int fan_end_outside(const CompMesh& mesh, const CellEnvironment& env, int position, int& face) {
    const int cell = env.kcells[position];
    const int faces[2] = {env.leftnab[position], env.rightnab[position]};
    for (int k : faces) {
        if (k < 1 || k > 4) continue;
        const int across = mesh.nabor(cell, k);
        if (!in_ring(env.kcells, across)) {
            face = k;
            return across;
        }
    }
    face = 0;
    return 0;
}

}  // namespace

int CompRefine::merge3_ring(CompMesh& mesh, CellEnvironment& env, int e, int s, double t) {
    const int shape = CoreRefine::leg_environment(mesh, e, s, env);
    if (shape < 0) return -1;
    env.lcells.resize(0, env.lcells.limit);
    int far = 0;
    for (int i = 1; i <= env.kcells.length; ++i) {
        const int h = env.kcells[i];
        if (h <= 0) return -1;
        if (!merge_candidate(mesh, h, s, t)) return -1;
        const int entry = CoreRefine::last_split_entry(mesh, h);
        const int e_local = entry >> 4;
        if (e_local < 1 || e_local > 4 || mesh.nodix(h, e_local) != e) return -1;
        const int v = mesh.nabor(h, e_local);
        if (v <= 0) return -1;
        const int v_local = CoreRefine::last_split_entry(mesh, v) & 15;
        if (v_local < 1 || v_local > 4 || mesh.nodix(v, v_local) != s) return -1;
        int v_far = 0;
        for (int k = 1; k <= 4; ++k)
            if (mesh.node_index(h, mesh.nodix(v, k)) == 0) v_far = mesh.nodix(v, k);
        if (v_far == 0 || (far != 0 && v_far != far)) return -1;
        far = v_far;
        env.lcells.push(v);
    }
    return env.kcells.length > 0 ? shape : -1;
}

int CompRefine::merge3(CompMesh& mesh, int a, double t) {
    TraceScope trace("CompRefine::merge3", mesh.ThreadIndex);
    if (!merge_entry_ok(mesh, a)) return 0;
    const int entry = CoreRefine::last_split_entry(mesh, a);
    const int e_local = entry >> 4, s_local = entry & 15;
    if (e_local < 1 || e_local > 4 || s_local < 1 || s_local > 4) return 0;
    const int e = mesh.nodix(a, e_local), s = mesh.nodix(a, s_local);
    StackEntry own(mesh);
    CellEnvironment& env = own.env();
    const int shape = merge3_ring(mesh, env, e, s, t);
    if (shape < 0) return 0;
    int done = 0;
    if (shape == 0 && mesh.boundaryimages) {
        int images[2] = {0, 0}, image_faces[2] = {0, 0}, image_cells[2] = {0, 0};
        const int ends[2] = {1, env.kcells.length};
        for (int k = 0; k < 2; ++k) {
            int face = 0;
            const int across = fan_end_outside(mesh, env, ends[k], face);
            if (across >= 0) continue;
            if (-across <= mesh.measure.length && mesh.measure[-across] > t) return 0;
            images[k] = -across;
            image_faces[k] = face;
            image_cells[k] = env.kcells[ends[k]];
        }
        for (int k = 0; k < 2; ++k) {
            if (images[k] == 0 || (k == 1 && images[1] == images[0])) continue;
            int ei = 0, si = 0, pair = 0;
            if (!match_image_split(mesh, image_cells[k], image_faces[k], e, s, ei, si, pair))
                return done;
            StackEntry second(mesh);
            CellEnvironment& image_env = second.env();
            if (merge3_ring(mesh, image_env, ei, si, t) < 0) return done;
            const bool kept_first = image_env.kcells[1] < image_env.lcells[1];
            done += CoreRefine::unsplit3(mesh, kept_first ? image_env.kcells : image_env.lcells,
                                         kept_first ? image_env.lcells : image_env.kcells);
        }
    }
    const bool kept_first = env.kcells[1] < env.lcells[1];
    done += CoreRefine::unsplit3(mesh, kept_first ? env.kcells : env.lcells,
                                 kept_first ? env.lcells : env.kcells);
    return done;
}
