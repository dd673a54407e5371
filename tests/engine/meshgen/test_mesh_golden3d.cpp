// The tetrahedral meshes the batch program generates for a table of small
// extruded domains stay exactly what they were: the same node numbering, the
// same coordinates to the bit and the same node list of every cell. Each mesh
// is reduced to its live node and cell counts and a 64-bit FNV-1a hash of
// every live node's number and coordinate bits and every live cell's number
// and node list. Speed-ups of the 3-D mesher must leave these alone; a
// different figure means a different mesh, not a tolerance to widen.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "../control/BatchRunTesting.h"
#include "mesh/CompMesh.h"

namespace {

class Fnv {
public:
    void add(const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) h_ = (h_ ^ p[i]) * 0x100000001b3ull;
    }
    void add_int(int64_t v) { add(&v, sizeof v); }
    void add_double(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        add(&bits, sizeof bits);
    }
    uint64_t value() const { return h_; }

private:
    uint64_t h_ = 0xcbf29ce484222325ull;
};

/// "nodes N cells C hash H" of the mesh's live nodes and cells.
std::string fingerprint(const CompMesh& m) {
    Fnv hash;
    int nodes = 0, cells = 0;
    for (int n = 1; n <= m.nnodes; ++n) {
        if (!(m.nodeflags[n] & NodeFlags::LIVE)) continue;
        ++nodes;
        hash.add_int(n);
        hash.add_double(m.pos[n].x);
        hash.add_double(m.pos[n].y);
        hash.add_double(m.pos[n].z);
    }
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        ++cells;
        hash.add_int(c);
        for (int k = 1; k <= m.nvert; ++k) hash.add_int(m.nodix(c, k));
    }
    char text[120];
    std::snprintf(text, sizeof text, "nodes %d cells %d hash %016llx", nodes, cells,
                  static_cast<unsigned long long>(hash.value()));
    return text;
}

/// The stages up to the analysis; the solve stage only takes the
/// fingerprint of the first mesh and ends the run.
class FingerprintStages : public Control {
public:
    FingerprintStages() { set_control_stages(this); }
    ~FingerprintStages() override { set_control_stages(nullptr); }
    std::string made;
    int do_runjob(PDEData& p) override {
        if (p.comp_mesh && made.empty()) made = fingerprint(*p.comp_mesh);
        return PDEDone;
    }
    void do_close(PDEData&) override {}
};

std::string example(const char* name) {
    return read_file(std::string(TEST_SOURCE_DIR) + "/../../../examples/" + name);
}

/// The sections before the extrusion; `select` adds lines to SELECT.
std::string head(const std::string& select = "") {
    return "COORDINATES\n  CARTESIAN3\nSELECT\n" + select +
           "  ORDER = 1\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n";
}

struct Case {
    const char* name;
    std::string script;
    const char* golden;
};

const Case cases[] = {
    {"cube_two_layers",
     std::string("TITLE 'cube'\n") + head() +
         "EXTRUSION\n  SURFACE 'bottom' Z = 0\n  LAYER 'lower'\n  SURFACE 'middle' Z = 0.4\n"
         "  LAYER 'upper'\n  SURFACE 'top' Z = 1\n"
         "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 0\n  REGION 1\n"
         "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n",
     "nodes 2559 cells 11693 hash 7e5b86b8ffd31662"},
    {"cylinder_one_arc",
     std::string("TITLE 'cylinder'\n") + head("  NGRID = 8\n") +
         "EXTRUSION\n  SURFACE 'bottom' Z = 0\n  LAYER 'can'\n  SURFACE 'top' Z = 1\n"
         "BOUNDARIES\n  REGION 1\n    START(1,0) VALUE(u) = 0 ARC(CENTER=0,0) ANGLE=360\nEND\n",
     "nodes 411 cells 1571 hash b8b2c49154df9079"},
    {"box_with_hole",
     std::string("TITLE 'hole'\n") + head() +
         "EXTRUSION\n  SURFACE 'bottom' Z = 0\n  LAYER 'slab'\n  SURFACE 'top' Z = 0.5\n"
         "BOUNDARIES\n  REGION 1\n"
         "    START(0,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
         "  EXCLUDE 'hole'\n    START(0.6,0.3) VALUE(u) = 0 LINE TO (1.2,0.3) TO (1.2,0.7) "
         "TO (0.6,0.7) TO CLOSE\nEND\n",
     "nodes 469 cells 1634 hash 746192d335a6efd4"},
    // Finer: border boxes and fronts of some thousand entries.
    {"cube_ngrid16",
     std::string("TITLE 'fine'\n") + head("  NGRID = 16\n") +
         "EXTRUSION\n  SURFACE 'bottom' Z = 0\n  LAYER 'all'\n  SURFACE 'top' Z = 1\n"
         "BOUNDARIES\n  REGION 1\n"
         "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n",
     "nodes 5126 cells 24183 hash 243605b53fb46659"},
    {"extruded_cube_example", example("extruded_cube.pde"),
     "nodes 2520 cells 11497 hash 977eb20783baaca0"},
    {"sheared_box_example", example("sheared_box.pde"),
     "nodes 156 cells 514 hash 46ba67acefbfcd60"},
};

class GoldenMesh3d : public BatchRunTest, public testing::WithParamInterface<Case> {
protected:
    FingerprintStages stages;
};

TEST_P(GoldenMesh3d, KeepsItsNodesAndCells) {
    const Case& c = GetParam();
    ASSERT_FALSE(c.script.empty()) << c.name;
    run(c.script, c.name);
    ASSERT_FALSE(stages.made.empty()) << file(std::string(c.name) + "_log.txt");
    EXPECT_EQ(stages.made, c.golden) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Extrusions, GoldenMesh3d, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
