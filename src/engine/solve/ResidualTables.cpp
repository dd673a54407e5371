// The boundary-condition tabulation over the computational mesh.

#include <cstdio>
#include <vector>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Face.h"
#include "domain/Joint.h"
#include "expr/Equation.h"
#include "expr/Formulas.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"
#include "expr/BCSetList.h"
#include "solve/Residual.h"

// Puts a variable and a BC index into one table entry. The limit is 4095 because readers mask the
// index with 12 bits; a larger one would come back as a different condition. Variable 2 with index
// 5 gives 131077.
int32_t Residual::pack_entry(int variable, int bc_index) {
    if (bc_index < 0 || bc_index > 4095) {
        char text[96];
        std::snprintf(text, sizeof text, "BC index %d exceeds the table entry limit 4095",
                      bc_index);
        Exec_Error(text);
    }
    return variable * 65536 + bc_index;
}

namespace {

/// One entity list with its map: the row of an entity is found through a
/// position table of the tabulation, so an entity enters its list once.
struct EntityTable {
    LVector& list;
    LVector2* map;
    std::vector<int32_t> position;  // entity -> row, 0 none
    // Starts from an empty list and map, dropping any earlier tabulation. The position table has
    // one extra element because entities are numbered from 1.
    EntityTable(LVector& l, LVector2* m, int entities)
        : list(l), map(m), position(entities + 1, 0) {
        list.resize(0, -1);
        if (map) map->Resize(0, 0);
    }
    int row(int entity) {
        // The reference lets the new row number be stored straight into the position table, so the
        // next request for this entity finds it.
        int& r = position[entity];
        if (r == 0) {
            list.push(entity);
            r = list.length;
            if (map) {
                // The map grows together with the list, which keeps row r of the map tied to
                // element r of the list.
                map->Resize(r, 0);
                (*map)[r].resize(0, -1);
            }
        }
        return r;
    }
    // An entity with conditions for several variables gets one row with several entries.
    void add(int entity, int32_t entry) {
        const int r = row(entity);
        if (map) (*map)[r].push(entry);
    }
};

bool value_class(int kind) {
    return kind == bc_value || kind == bc_velocity || kind == bc_normal || kind == bc_tangential;
}

/// The variable's interpolation order (its own, else the problem's).
int order_of(PDEData& pd, int v, const CompMesh& mesh) {
    const VariableRecord& r = pd.variable(v);
    // A positive `degree_class` takes precedence over the variable's `basis`; without either, a
    // mesh that has no basis counts as order 1.
    if (r.degree_class > 0) return r.degree_class;
    if (r.basis > 0) return r.basis;
    return mesh.basis ? mesh.order : 1;
}

// A variable or region beyond the end of the activity table counts as active, so a table that is
// empty or too short switches nothing off. Region 0, used for a missing neighbour, is never
// active.
bool active_in(PDEData& pd, int v, int region) {
    if (region < 1) return false;
    if (v >= static_cast<int>(pd.varactive.size())) return true;
    const auto& row = pd.varactive[v];
    if (region >= static_cast<int>(row.size())) return true;
    return row[region] == 1;
}

// The range test comes first, so numbers outside the set simply count as absent.
bool in_set(const BitVector& set, int k) {
    return k >= 1 && k <= set.length && set.test(k);
}

// The degree is kept in bits 8 and 9 of the coefficient's flags, so it ranges from 0 to 3.
int degree_of(const CompMesh& mesh, int c) {
    return (mesh.ucofflags[c] >> 8) & 3;
}

}  // namespace

// Fills the boundary tables and entity flags in passes over sides, legs, joint nodes and
// constraint cells, then turns the collected tags into coefficient lists. A valid table is kept as
// it is, so whoever changes conditions or mesh must clear `bctables_valid` first. With
// `with_values`, the BC index for each variable and coefficient is stored as well.
void Residual::tabulate_bcs(PDEData& pd, CompMesh& mesh, bool with_values) {
    TRACE("Residual::tabulate_bcs");
    if (pd.bctables_valid) return;
    if (!pd.bc_table || !mesh.domain)
        Exec_Error("Boundary tabulation without conditions or domain");
    const BCSetList& table = *pd.bc_table;
    const Domain& domain = *mesh.domain;
    // The coefficients are built first because `meshdof`, read just below, sizes the tag sets and
    // the arrays here.
    mesh.build_coefficients();
    const int nf = pd.field_count(), n = pd.variable_count, D = mesh.meshdof, d = mesh.dim;
    VariableSetList valcoftag(D, n, "valcoftag"), jumpcoftag(D, n, "jumpcoftag");
    valcoftag.identity();
    jumpcoftag.identity();
    LVector cofimage, cofix;
    cofimage.resize(D, D);
    cofimage.fill(0);
    bool any_jump = false;

    EntityTable vs(pd.bct.vbcsides, &pd.bct.vbcsidemap, mesh.nsides);
    EntityTable ns(pd.bct.nbcsides, &pd.bct.nbcsidemap, mesh.nsides);
    EntityTable xs(pd.bct.xbcsides, &pd.bct.xbcsidemap, mesh.nsides);
    // Periodic entities are nodes in one dimension and sides otherwise. They need no map, since
    // only their numbers are used.
    EntityTable ps(pd.bct.pbcsides, nullptr, d == 1 ? mesh.nnodes : mesh.nsides);
    EntityTable vl(pd.bct.vbclegs, &pd.bct.vbclegmap, mesh.nlegs);
    EntityTable nl(pd.bct.nbclegs, &pd.bct.nbclegmap, mesh.nlegs);
    EntityTable pn(pd.bct.pointbcnodes, &pd.bct.pointbcmap, mesh.nnodes);
    const uint8_t node_clear = NodeFlags::VBC | NodeFlags::NBC | NodeFlags::JBC | NodeFlags::PBC;
    const uint8_t side_clear =
        SideFlags::VBC | SideFlags::NBC | SideFlags::JBC | SideFlags::PBC | SideFlags::XBC;
    // The passes below only add flags, so flags of an earlier tabulation have to be removed here.
    for (int k = 1; k <= mesh.nnodes; ++k) mesh.nodeflags[k] &= static_cast<uint8_t>(~node_clear);
    for (int k = 1; k <= mesh.nsides; ++k) mesh.sideflags[k] &= static_cast<uint8_t>(~side_clear);
    if (with_values) {
        pd.bct.cofvbc.Resize(nf, 0);
        for (int v = 1; v <= nf; ++v) {
            pd.bct.cofvbc[v].resize(D, D);
            // Zero means no value condition on the coefficient; real indices start at 1.
            for (int c = 1; c <= D; ++c) pd.bct.cofvbc[v][c] = 0;
        }
    }
    // Tags the coefficients in `cofix` as held by a condition on variable v. A positive limit
    // leaves out those of higher degree: with limit 2, a coefficient of degree 3 is skipped. Limit
    // 0 takes them all. `cofix` must already hold the entity at hand.
    auto mark_values = [&](int v, int i, int kind, int limit) {
        for (int j = 1; j <= cofix.length; ++j) {
            const int c = cofix[j];
            if (c < 1 || c > D || (limit > 0 && degree_of(mesh, c) > limit)) continue;
            // The last writer wins. Sides come first, then legs, then joint nodes, so on a shared
            // coefficient an edge's own value replaces that of a face, and a point value replaces
            // both.
            if (with_values && kind == bc_value) pd.bct.cofvbc[v][c] = static_cast<uint16_t>(i);
            valcoftag.set(c, v);
        }
    };

    // Sides on the boundary of the domain or between regions.
    for (int s = 1; s <= mesh.nsides; ++s) {
        const int b = mesh.sbdid[s];
        if (!(mesh.sideflags[s] & SideFlags::LIVE) || b <= 0) continue;
        const int c1 = mesh.sidecells(s, 1), c2 = mesh.sidecells(s, 2);
        mesh.cellflags[c1] |= CellFlags::BOUNDING;
        if (c2 > 0) mesh.cellflags[c2] |= CellFlags::BOUNDING;
        int k = 0;
        for (int j = 1; j <= mesh.nvert && k == 0; ++j) {
            // The loop can run to `nvert` because a simplex has as many sides as vertices.
            if (mesh.sidix(c1, j) == s) k = j;
        }
        if (k == 0) Exec_Error("Boundary side missing from its cell");
        // One call per side is enough, as `cofix` stays unchanged for all variables of the loop
        // below.
        mesh.side_dofs(cofix, c1, k);
        if (mesh.boundaryimages && mesh.sideimage.length >= s && mesh.sideimage[s] > 0) {
            // Only the image side of a pair is listed (its partner gets the
            // flag with it): the images are matched from the image side.
            bool partnered = false;
            if (d == 2 && b <= domain.edges.count) {
                partnered = domain.edges[b]->pimage > 0;
            } else if (d == 3 && b <= domain.faces.count) {
                partnered = domain.faces[b]->pimage > 0;
            }
            if (partnered) {
                ps.row(s);
                mesh.sideflags[s] |= SideFlags::PBC;
                mesh.sideflags[mesh.sideimage[s]] |= SideFlags::PBC;
            }
        }
        const int r1 = mesh.cellreg[c1], r2 = c2 > 0 ? mesh.cellreg[c2] : 0;
        for (int v = 1; v <= nf; ++v) {
            // A side between regions is skipped only when the variable is inactive on both of its
            // sides.
            if (!active_in(pd, v, r1) && !(c2 > 0 && active_in(pd, v, r2))) continue;
            const int i = domain.find_surf_bc(b, v, table);
            if (i < 1) continue;
            mesh.cellflags[c1] |= CellFlags::BC;
            if (c2 > 0) mesh.cellflags[c2] |= CellFlags::BC;
            const int32_t entry = pack_entry(v, i);
            const int kind = table.kind_of(i);
            if (value_class(kind)) {
                vs.add(s, entry);
                // Other value-class kinds are listed and tagged too, but only `bc_value` raises
                // the VBC flag.
                if (kind == bc_value) mesh.sideflags[s] |= SideFlags::VBC;
                mark_values(v, i, kind, order_of(pd, v, mesh));
            } else if (kind == bc_explicit) {
                xs.add(s, entry);
                mesh.sideflags[s] |= SideFlags::XBC;
            } else {
                ns.add(s, entry);
                if (kind == bc_natural) mesh.sideflags[s] |= SideFlags::NBC;
                if (kind == bc_jump) {
                    any_jump = true;
                    mesh.sideflags[s] |= SideFlags::JBC;
                    mesh.cellflags[c1] |= CellFlags::JUMP;
                    if (c2 > 0) mesh.cellflags[c2] |= CellFlags::JUMP;
                    const int image = mesh.sideimage.length >= s ? mesh.sideimage[s] : 0;
                    // Each pair is handled once, from the side with the lower number: sides 10 and
                    // 14 are matched when s is 10.
                    if (image > s) {
                        PairList pairs;
                        mesh.find_images(pairs, s, image, 0);
                        for (int p = 1; p <= pairs.count; ++p) {
                            const int a = pairs[p].first, a2 = pairs[p].second;
                            if (a < 1 || a > D || a2 < 1 || a2 > D) continue;
                            jumpcoftag.set(a, v);
                            // Keeps the partner coefficient for the list of jump images built at
                            // the end.
                            cofimage[a] = a2;
                        }
                    }
                }
            }
        }
    }

    // Legs on domain edges of a 3-D mesh, where the edge's own condition
    // differs from the faces around it.
    if (d == 3) {
        for (int l = 1; l <= mesh.nlegs; ++l) {
            const int e = mesh.lbdid[l];
            if (!(mesh.legflags[l] & LegFlags::LIVE) || e <= 0 ||
                mesh.legkind[l] != static_cast<uint8_t>(EntityKind::Edge) ||
                mesh.legcells[l].length < 1)
                continue;
            // Any cell around the leg can supply its coefficients, so the first is taken; 6 is the
            // number of edges of a tetrahedron.
            const int c = mesh.legcells[l][1];
            int k = 0;
            for (int j = 1; j <= 6 && k == 0; ++j) {
                if (mesh.legix(c, j) == l) k = j;
            }
            if (k == 0) continue;
            mesh.leg_dofs(cofix, c, k);
            for (int v = 1; v <= nf; ++v) {
                const int i = domain.find_edge_bc(e, v, table);
                if (i < 1) continue;
                bool same = false;
                if (e <= domain.edges.count) {
                    const LVector& faces = domain.edges[e]->faces;
                    for (int f = 1; f <= faces.length && !same; ++f)
                        same = domain.find_face_bc(faces[f], v, table) == i;
                }
                // If one adjoining face has the very same condition, the side pass has dealt with
                // it and the leg is not listed.
                if (same) continue;
                const int32_t entry = pack_entry(v, i);
                const int kind = table.kind_of(i);
                if (value_class(kind)) {
                    vl.add(l, entry);
                    mesh.legflags[l] |= kind == bc_value ? LegFlags::VBC : LegFlags::DBC;
                    // No degree limit applies on legs, unlike on sides.
                    mark_values(v, i, kind, 0);
                } else if (kind == bc_natural || kind == bc_jump) {
                    nl.add(l, entry);
                    mesh.legflags[l] |= kind == bc_natural ? LegFlags::NBC : LegFlags::JBC;
                }
            }
        }
    }

    // Joint nodes with point conditions.
    for (int node = 1; node <= mesh.nnodes; ++node) {
        if (!(mesh.nodeflags[node] & NodeFlags::LIVE) ||
            mesh.nodekind[node] != static_cast<uint8_t>(EntityKind::Joint))
            continue;
        const int j = mesh.nbdid[node];
        if (j < 1) continue;
        // In one dimension the periodic list is filled here, as nodes, and only from the image
        // joint of a pair.
        if (d == 1 && j <= domain.joints.count && domain.joints[j]->pimage > 0) ps.row(node);
        for (int v = 1; v <= nf; ++v) {
            const int i = domain.find_joint_bc(j, v, table);
            if (i <= 0) continue;
            const int kind = table.kind_of(i);
            if (kind != bc_value_point && kind != bc_load_point && kind != bc_velocity_point &&
                kind != bc_jump)
                continue;
            const int r = pn.row(node);
            // Variable and index go in as two elements, not packed; readers of this map step
            // through it in twos.
            pd.bct.pointbcmap[r].push(v);
            pd.bct.pointbcmap[r].push(i);
            if (kind == bc_value_point || kind == bc_velocity_point) {
                // A point condition holds only the coefficient in the node's first list; a node
                // without a valid one is still listed.
                const int c = mesh.nodecoflist.count >= 1 ? mesh.nodecoflist[1][node] : 0;
                if (c >= 1 && c <= D) {
                    valcoftag.set(c, v);
                    if (with_values) pd.bct.cofvbc[v][c] = static_cast<uint16_t>(i);
                }
            }
            if (kind == bc_jump) mesh.nodeflags[node] |= NodeFlags::JBC;
        }
    }

    // Cells that take part in a constraint: inside one of its volume regions,
    // or in one of its surface regions with a side on one of its boundaries.
    if (pd.formulas) {
        for (int32_t q : pd.constraint_equations) {
            const Equation& eq = pd.formulas->equations.at(q);
            for (int c = 1; c <= mesh.ncells; ++c) {
                if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
                const int r = mesh.cellreg[c];
                bool flagged = in_set(eq.flag_vregions, r);
                if (!flagged && in_set(eq.flag_sregions, r)) {
                    for (int k = 1; k <= mesh.nvert && !flagged; ++k) {
                        // Without valid side tables the side is taken as 0, so only the volume
                        // test can flag a cell.
                        const int s = mesh.validsides ? mesh.sidix(c, k) : 0;
                        const int b = s > 0 ? mesh.sbdid[s] : 0;
                        flagged = b > 0 && (in_set(eq.flag_faces, b) || in_set(eq.flag_edges, b));
                    }
                }
                if (flagged) mesh.cellflags[c] |= CellFlags::CONST;
            }
        }
    }

    // From here the tags become compact lists, with a row only for coefficients that have at least
    // one tagged variable.
    pd.vbccofs.resize(0, n, 100);
    for (int c = 1; c <= D; ++c) {
        if (valcoftag.ids[c] == 0 || !valcoftag.any(c)) continue;
        const int row = pd.vbccofs.push(c);
        // Stops at the field count, as the tag set is sized for all variables.
        for (int v = valcoftag.next(c, 0); v > 0 && v <= nf; v = valcoftag.next(c, v))
            pd.vbccofs.set(row, v);
    }
    pd.nonjumpcofs.resize(0, n, 100);
    pd.bct.nonjumpimages.resize(0, -1);
    if (any_jump) {
        for (int c = 1; c <= D; ++c) {
            if (jumpcoftag.ids[c] == 0 || !jumpcoftag.any(c)) continue;
            const int row = pd.nonjumpcofs.push(c);
            // Pushed together with the row above, so image and row share one index.
            pd.bct.nonjumpimages.push(cofimage[c]);
            for (int v = 1; v <= nf; ++v) {
                // Stores the complement: with three fields and a jump in the second, the row holds
                // variables 1 and 3.
                if (!jumpcoftag.test(c, v)) pd.nonjumpcofs.set(row, v);
            }
        }
    }
    // Has to wait until the side and joint passes have filled `pbcsides`.
    if (pd.bct.pbcsides.length > 0) tabulate_periodic_bcs(pd, mesh);
    if (pd.moving_mesh) tabulate_rigid_coefs(pd, mesh);
    // Set last, so a tabulation that ends in an error is not taken as valid.
    pd.bctables_valid = 1;
}

// Lists the coefficients that are rigid for the moving-coordinate variables. Degree 3 always
// qualifies and degrees below 2 never do. Degree 2 depends on the entity: in 2-D a side counts
// only if it is not warped, and in 3-D the same holds for a leg.
void Residual::tabulate_rigid_coefs(PDEData& pd, CompMesh& mesh) {
    TRACE("Residual::tabulate_rigid_coefs");
    const int nf = pd.field_count(), D = mesh.meshdof, d = mesh.dim;
    pd.rigidcofs.resize(0, pd.variable_count, 100);
    for (int c = 1; c <= D; ++c) {
        // The low three bits give the kind of entity that owns the coefficient, and x is its
        // number, so x may index side or leg flags only after K has been tested.
        const int K = mesh.ucofflags[c] & 7, g = degree_of(mesh, c), x = mesh.ucofindex[c];
        bool rigid = g == 3;
        if (g == 2) {
            if (d == 1)
                rigid = true;
            else if (d == 2)
                rigid = K == cell_coefficient ||
                        (K == side_coefficient && !(mesh.sideflags[x] & SideFlags::WARPED));
            else
                rigid = K == side_coefficient || K == cell_coefficient ||
                        (K == leg_coefficient && !(mesh.legflags[x] & LegFlags::WARPED));
        }
        if (!rigid) continue;
        int row = 0;
        for (int v = 1; v <= nf; ++v) {
            if (pd.variable(v).move_coord == 0) continue;
            // The row is made at the first moving variable, so no empty rows arise.
            if (row == 0) row = pd.rigidcofs.push(c);
            pd.rigidcofs.set(row, v);
        }
    }
}
