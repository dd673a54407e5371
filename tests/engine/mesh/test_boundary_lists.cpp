// The boundary entity lists of the computational mesh: joint nodes, edge
// chains (with a joint holding two nodes), edge sides, face lists on a 2-D
// mesh and the edge-node report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "MeshTesting.h"
#include "domain/Domain.h"
#include "mesh/CompMesh.h"

using mesh_testing::grid3;
using testing::HasSubstr;

namespace {

constexpr uint8_t JointK = static_cast<uint8_t>(EntityKind::Joint);
constexpr uint8_t EdgeK = static_cast<uint8_t>(EntityKind::Edge);

/// The 3 x 3 grid over [0, 2]² with the top row (nodes 7, 8, 9) along edge 1
/// from joint 1 to joint 2. Joint 1 also holds node 1 (a contact copy that no
/// edge node neighbours), which comes first in its node list.
class BoundaryLists : public ::testing::Test {
protected:
    std::unique_ptr<Domain> domain_ = std::make_unique<Domain>();
    std::unique_ptr<CompMesh> mesh_ = std::make_unique<CompMesh>(nullptr, 0, 0);
    Domain& d = *domain_;
    CompMesh& m = *mesh_;

    void SetUp() override {
        d.tolerance.init();
        d.dimension = 2;
        grid3(m, true);
        m.domain = &d;
        const int a = d.joints.add({0, 2, 0}, 0), b = d.joints.add({2, 2, 0}, 0);
        d.edges.make_line_edge(a, b, d.tolerance, "top");
        d.edges.joinings();
        kind(1, JointK, a);
        kind(7, JointK, a);
        kind(8, EdgeK, 1);
        kind(9, JointK, b);
    }
    void kind(int node, uint8_t k, int id) {
        m.nodekind[node] = k;
        m.nbdid[node] = id;
    }
    std::vector<int> row(const LVector& v) {
        std::vector<int> out;
        for (int k = 1; k <= v.length; ++k) out.push_back(v[k]);
        return out;
    }
};

}  // namespace

TEST_F(BoundaryLists, JointNodesInNodeOrder) {
    m.build_jnodelist();
    ASSERT_EQ(m.jnodelist.count, 2);
    EXPECT_THAT(row(m.jnodelist[1]), testing::ElementsAre(1, 7));
    EXPECT_THAT(row(m.jnodelist[2]), testing::ElementsAre(9));
}

TEST_F(BoundaryLists, AChainTriesTheSecondStartWhenTheFirstCannotGoOn) {
    LogCapture log;
    m.build_jnodelist();
    m.build_enodelist();
    EXPECT_THAT(row(m.enodelist[1]), testing::ElementsAre(7, 8, 9));
    EXPECT_THAT(log.text(), testing::Not(HasSubstr("Failed to connect")));
    m.build_esidelist(0);
    ASSERT_EQ(m.esidelist[1].length, 2);
    for (int k = 1; k <= 2; ++k) {
        int a = 0, b = 0;
        ASSERT_GT(m.side_cell_nodes(m.esidelist[1][k], a, b), 0);
        EXPECT_EQ(std::min(a, b), 6 + k);
        EXPECT_EQ(std::max(a, b), 7 + k);
    }
}

TEST_F(BoundaryLists, AnUnconnectableChainIsReportedInTheLogOnly) {
    LogCapture log;
    kind(8, 0, 0);  // the middle node left the edge
    m.build_jnodelist();
    m.build_enodelist();
    EXPECT_THAT(log.text(), HasSubstr("Failed to connect Edge Nodes on Edge 1 Joints (1,2)!"));
    EXPECT_THAT(row(m.enodelist[1]), testing::ElementsAre(7));  // the last attempt
}

TEST_F(BoundaryLists, ATwoDimensionalMeshHasNoFaceLists) {
    m.build_jnodelist();
    m.build_fnodelist();
    m.build_fsidelist();
    m.build_fleglist();
    EXPECT_EQ(m.fnodelist.count, 0);
    EXPECT_EQ(m.fsidelist.count, 0);
    EXPECT_EQ(m.fleglist.count, 0);
    EXPECT_EQ(m.enodelist.count, 1);  // built on the way
}

TEST_F(BoundaryLists, FaceNodesStartWithTheLoopChainsThenSpreadOverTheFace) {
    m.build_jnodelist();
    m.build_enodelist();
    const int l = d.loops.new_loop();
    d.loops.set_edge(l, -1);
    const int f = d.faces.add(face_surface);
    d.faces[f]->loops.push(l);
    kind(5, static_cast<uint8_t>(EntityKind::Face), f);
    kind(2, static_cast<uint8_t>(EntityKind::Face), f);
    m.build_fnodelist();
    ASSERT_EQ(m.fnodelist.count, 1);
    // 5 is next to the chain; 2 only next to 5.
    EXPECT_THAT(row(m.fnodelist[1]), testing::ElementsAre(7, 8, 9, 5, 2));
    d.faces[f]->merge = 1;
    m.build_fnodelist();
    EXPECT_EQ(m.fnodelist[1].length, 0);
}

TEST_F(BoundaryLists, PrintEdgenodesReportsTheChain) {
    m.build_jnodelist();
    m.build_enodelist();
    m.enodelist[1][2] = 0;  // as node compression leaves a removed node
    MemoryFile file;
    m.print_edgenodes(file.get(), 1, "TOP");
    const std::string text = file.text();
    EXPECT_THAT(text, HasSubstr("\nTOP Edge    1 joints(1,2)'top' , 3 Boundary Nodes\n"));
    EXPECT_THAT(text, HasSubstr("     1 |       7 | (X,Y,Z)=( 0.000000, 2.000000, 0.000000)  |  "
                                "Joint   1 | BCSET  0\n"));
    EXPECT_THAT(text, HasSubstr("     2 |       0 | <<<<<<<<<<<<<<<< BAD ENTRY! n == 0\n"));
    d.edges[1]->flags &= ~edge_alive;
    MemoryFile dead;
    m.print_edgenodes(dead.get(), 1, "TOP");
    EXPECT_EQ(dead.text(), "\nTOP Edge    1 joints(1,2)'top' DEAD)\n");
}

TEST_F(BoundaryLists, TheExtraReportGivesTheDomainTheChainsAndThePeriodicRecords) {
    m.build_jnodelist();
    m.build_enodelist();
    MemoryFile plain;
    m.print_extra(plain.get(), "MESH");
    const std::string text = plain.text();
    EXPECT_THAT(text, HasSubstr("2D DOMAIN @"));
    EXPECT_THAT(text, HasSubstr("\nMESH Edge    1 joints(1,2)'top' , 3 Boundary Nodes\n"));
    EXPECT_LT(text.find("DOMAIN @"), text.find("MESH Edge"));
    EXPECT_THAT(text, testing::Not(HasSubstr("PERIODIC RECORDS")));
    d.periodics.one_more();
    MemoryFile periodic;
    m.print_extra(periodic.get(), "MESH");
    const std::string with = periodic.text();
    EXPECT_THAT(with, HasSubstr("PERIODIC RECORDS"));
    EXPECT_GT(with.find("PERIODIC RECORDS"), with.find("MESH Edge"));
    m.domain = nullptr;  // a mesh made without a domain has nothing extra
    MemoryFile none;
    m.print_extra(none.get(), "MESH");
    EXPECT_EQ(none.text(), "");
}

TEST_F(BoundaryLists, SideBoundaryValueNamesThePeriodicRecordOfTheSidesEdge) {
    // The top side from node 7 to node 8.
    const int cell = m.common_cell(7, 8);
    const int k = m.side_index(cell, 7, 8);
    ASSERT_GT(k, 0);
    m.set_cell_sbdid(cell, k, 1);
    Edge& top = *d.edges[1];
    EXPECT_EQ(m.side_boundary_value(cell, k), 0);  // a plain boundary
    top.pmaster1 = 3;
    EXPECT_EQ(m.side_boundary_value(cell, k), 3);  // a periodic master
    top.pimage = 2;
    top.pimage2 = 4;
    EXPECT_EQ(m.side_boundary_value(cell, k), 4);  // a periodic image
    m.set_cell_sbdid(cell, k, 0);
    EXPECT_EQ(m.side_boundary_value(cell, k), 0);  // an interior side
    m.set_cell_sbdid(cell, k, 1);
    m.domain = nullptr;
    EXPECT_EQ(m.side_boundary_value(cell, k), 0);
}
