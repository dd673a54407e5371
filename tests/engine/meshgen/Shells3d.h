#pragma once
// Closed shells of face meshes for the 3-D front tests: each face a small
// triangle mesh whose nodes carry the kinds the domain construction gives
// them (joint where three or more faces meet, edge where two do, face
// inside), with uniform spacing; and a target mesh to fill.

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "mesh/CompMesh.h"
#include "meshgen/FrontMesh.h"
#include "meshgen/NodeFront3d.h"

namespace shell_testing {

/// A computational mesh of no run whose pauses are recorded.
class QuietMesh : public CompMesh {
public:
    QuietMesh(int dim, double h) : CompMesh(nullptr, 1, 0) {
        set_basis(dim, 1, dim == 3 ? 0 : 1);
        spacinglimit = h;
        usetags = dim == 3;
    }
    void pause_quit(const char* message, int) override { pauses.emplace_back(message); }
    std::vector<std::string> pauses;
};

struct Tri {
    DPoint3 a, b, c;
};

/// One face of a shell: its triangles and the direction out of the solid.
struct FacePatch {
    std::vector<Tri> tris;
    std::function<DPoint3(const DPoint3&)> outward;
};

inline DPoint3 cross3(const DPoint3& u, const DPoint3& v) {
    return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}
inline DPoint3 minus(const DPoint3& a, const DPoint3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

/// The face meshes of the shell, each triangle turned to face out of the
/// solid, and the volume the shell encloses (sum of a . (b x c) / 6).
struct Shell {
    std::vector<std::unique_ptr<QuietMesh>> faces;
    double volume = 0;
    int triangles = 0;

    Shell(const std::vector<FacePatch>& patches, double h) {
        using Key = std::tuple<long, long, long>;
        auto key = [](const DPoint3& p) {
            return Key{std::lround(p.x * 1e6), std::lround(p.y * 1e6), std::lround(p.z * 1e6)};
        };
        std::map<Key, std::set<int>> owners;
        std::map<Key, int> numbers;
        for (size_t f = 0; f < patches.size(); ++f) {
            for (const Tri& t : patches[f].tris) {
                for (const DPoint3* p : {&t.a, &t.b, &t.c}) {
                    owners[key(*p)].insert(static_cast<int>(f));
                    numbers.emplace(key(*p), static_cast<int>(numbers.size()) + 1);
                }
            }
        }
        std::map<std::pair<int, int>, int> edge_ids;
        for (size_t f = 0; f < patches.size(); ++f) {
            auto mesh = std::make_unique<QuietMesh>(2, h);
            std::map<Key, int> local;
            auto node = [&](const DPoint3& p) {
                auto it = local.find(key(p));
                if (it != local.end()) return it->second;
                const int n = mesh->new_node(p, 0);
                const std::set<int>& o = owners[key(p)];
                if (o.size() >= 3) {
                    mesh->nodekind[n] = static_cast<uint8_t>(EntityKind::Joint);
                    mesh->nbdid[n] = numbers[key(p)];
                } else if (o.size() == 2) {
                    const std::pair<int, int> pair{*o.begin(), *o.rbegin()};
                    edge_ids.emplace(pair, static_cast<int>(edge_ids.size()) + 1);
                    mesh->nodekind[n] = static_cast<uint8_t>(EntityKind::Edge);
                    mesh->nbdid[n] = edge_ids[pair];
                } else {
                    mesh->nodekind[n] = static_cast<uint8_t>(EntityKind::Face);
                    mesh->nbdid[n] = static_cast<int>(f) + 1;
                }
                mesh->nodescale[n] = h;
                local[key(p)] = n;
                return n;
            };
            for (const Tri& t : patches[f].tris) {
                DPoint3 a = t.a, b = t.b, c = t.c;
                const DPoint3 m{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3,
                                (a.z + b.z + c.z) / 3};
                const DPoint3 n = cross3(minus(b, a), minus(c, a));
                const DPoint3 o = patches[f].outward(m);
                if (n.x * o.x + n.y * o.y + n.z * o.z < 0) std::swap(b, c);
                mesh->make_cell2(node(a), node(b), node(c), 1);
                volume += (a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
                           a.z * (b.x * c.y - b.y * c.x)) /
                          6;
                ++triangles;
            }
            faces.push_back(std::move(mesh));
        }
    }
};

/// The triangles of a structured grid over the map (s, t) -> point on
/// [0, 1]^2 with ns x nt squares, each cut along its rising diagonal; cells
/// whose centre the filter refuses are left out.
inline std::vector<Tri> grid_patch(int ns, int nt, const std::function<DPoint3(double, double)>& at,
                                   const std::function<bool(const DPoint3&)>& keep = nullptr) {
    std::vector<Tri> tris;
    for (int j = 0; j < nt; ++j) {
        for (int i = 0; i < ns; ++i) {
            const double s0 = double(i) / ns, s1 = double(i + 1) / ns;
            const double t0 = double(j) / nt, t1 = double(j + 1) / nt;
            if (keep && !keep(at((s0 + s1) / 2, (t0 + t1) / 2))) continue;
            const DPoint3 a = at(s0, t0), b = at(s1, t0), c = at(s1, t1), d = at(s0, t1);
            tris.push_back({a, b, c});
            tris.push_back({a, c, d});
        }
    }
    return tris;
}

/// An axis box [x0, x1] x [y0, y1] x [z0, z1], n squares per unit length.
inline std::vector<FacePatch> box_patches(double x0, double y0, double z0, double x1, double y1,
                                          double z1, int n, bool solid_inside = true) {
    const double sign = solid_inside ? 1 : -1;
    auto count = [n](double l) { return std::max(1, static_cast<int>(std::lround(l * n))); };
    const int nx = count(x1 - x0), ny = count(y1 - y0), nz = count(z1 - z0);
    std::vector<FacePatch> p;
    auto lerp = [](double a, double b, double s) { return a + (b - a) * s; };
    for (const double x : {x0, x1}) {
        const double o = (x == x0 ? -1 : 1) * sign;
        p.push_back({grid_patch(ny, nz,
                                [=](double s, double t) {
                                    return DPoint3{x, lerp(y0, y1, s), lerp(z0, z1, t)};
                                }),
                     [o](const DPoint3&) {
                         return DPoint3{o, 0, 0};
                     }});
    }
    for (const double y : {y0, y1}) {
        const double o = (y == y0 ? -1 : 1) * sign;
        p.push_back({grid_patch(nx, nz,
                                [=](double s, double t) {
                                    return DPoint3{lerp(x0, x1, s), y, lerp(z0, z1, t)};
                                }),
                     [o](const DPoint3&) {
                         return DPoint3{0, o, 0};
                     }});
    }
    for (const double z : {z0, z1}) {
        const double o = (z == z0 ? -1 : 1) * sign;
        p.push_back({grid_patch(nx, ny,
                                [=](double s, double t) {
                                    return DPoint3{lerp(x0, x1, s), lerp(y0, y1, t), z};
                                }),
                     [o](const DPoint3&) {
                         return DPoint3{0, 0, o};
                     }});
    }
    return p;
}

/// The triangles of a disk of radius R at height z: a centre and rings of
/// 6 k nodes, neighbouring rings joined by merging their nodes by angle.
inline std::vector<Tri> disk_patch(double R, double z, int rings) {
    std::vector<Tri> tris;
    auto ring = [&](int k) {
        std::vector<DPoint3> r;
        if (k == 0) return std::vector<DPoint3>{{0, 0, z}};
        for (int i = 0; i < 6 * k; ++i) {
            const double a = 2 * M_PI * i / (6 * k);
            r.push_back({R * k / rings * std::cos(a), R * k / rings * std::sin(a), z});
        }
        return r;
    };
    for (int k = 1; k <= rings; ++k) {
        const std::vector<DPoint3> in = ring(k - 1), out = ring(k);
        const int a = static_cast<int>(in.size()), b = static_cast<int>(out.size());
        if (a == 1) {
            for (int i = 0; i < b; ++i) tris.push_back({in[0], out[i], out[(i + 1) % b]});
            continue;
        }
        int i = 0, j = 0;
        while (i < a || j < b) {
            // Advance the ring whose next node comes first by angle.
            const double ai = double(i + 1) / a, bj = double(j + 1) / b;
            if (j < b && (i >= a || bj <= ai)) {
                tris.push_back({in[i % a], out[j], out[(j + 1) % b]});
                ++j;
            } else {
                tris.push_back({in[i % a], out[j % b], in[(i + 1) % a]});
                ++i;
            }
        }
    }
    return tris;
}

/// A cylinder of radius R about the z axis from 0 to height H.
inline std::vector<FacePatch> cylinder_patches(double R, double H, int rings, int layers) {
    std::vector<FacePatch> p;
    p.push_back({disk_patch(R, 0, rings), [](const DPoint3&) { return DPoint3{0, 0, -1}; }});
    p.push_back({disk_patch(R, H, rings), [](const DPoint3&) { return DPoint3{0, 0, 1}; }});
    const int around = 6 * rings;
    p.push_back({grid_patch(around, layers,
                            [=](double s, double t) {
                                const double a = 2 * M_PI * s;
                                // The seam closes exactly.
                                const double c = s == 1 ? 1 : std::cos(a),
                                             n = s == 1 ? 0 : std::sin(a);
                                return DPoint3{R * c, R * n, H * t};
                            }),
                 [](const DPoint3& m) {
                     return DPoint3{m.x, m.y, 0};
                 }});
    return p;
}

/// A target of uniform spacing h, and a front over it with the shell's
/// faces entered one by one (faces turned into the solid), split and linked.
struct Filling {
    std::unique_ptr<QuietMesh> target;
    std::unique_ptr<NodeFront3d> front;

    /// The run is none, or the test's problem slot.
    Filling(const Shell& shell, double h, PDEData** run = nullptr) {
        target = std::make_unique<QuietMesh>(3, h);
        front = std::make_unique<NodeFront3d>(run, target.get(), nullptr, 1, 1e36, 4);
        for (size_t f = 0; f < shell.faces.size(); ++f) {
            front->activate_face(*shell.faces[f], 0, static_cast<int>(f) + 1, true);
        }
        front->bifurcate(false);
        front->mesh->resolve_nabors2();
    }
};

}  // namespace shell_testing
