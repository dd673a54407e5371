// The relaxation driver of a finished 2-D mesh over a mesh whose smoothing,
// long-leg scan and compression record their calls: how often each runs,
// the scale refresh between rounds, stops, and the lists passed on.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FrontFixtures.h"
#include "control/PDEData.h"

using namespace eval_testing;
using namespace front_testing;

namespace {

/// A target mesh whose passes only record: each scan reports the next
/// count of `splits` (0 once they run out).
class RecordingMesh : public CompMesh {
public:
    explicit RecordingMesh(PDEData** run) : CompMesh(run, 1, 0) {}
    struct Smoothing {
        int method, option;
        double tolerance;
        const LVector* skipped;
        const DVector* scales;
        // The mesh's relaxing flag as it stood during the call; it is expected to be 1 here and
        // back to 0 once the driver returns.
        int relaxing;
    };
    std::vector<Smoothing> smoothings;
    std::vector<const LVector*> scans;
    std::vector<int> splits;
    int compressions = 0;
    /// The node scale of node 5 when each scan ran.
    std::vector<double> scale_at_scan;
    // When set, each scan raises stop code 103 on this run data before returning; null lets the
    // run go on.
    PDEData* stop_after_scan = nullptr;

    void smooth_mesh(int method, int option, DVector& scales, const std::vector<Tree*>&,
                     const std::vector<Tree*>&, double tolerance, Evaluator&,
                     const LVector& skipped) override {
        // No node is moved, so the geometry stays the same from round to round. The list and the
        // scales are kept as addresses, which lets the tests compare identity but not contents.
        smoothings.push_back({method, option, tolerance, &skipped, &scales, relaxing});
    }
    int scan_legs2(LVector& work, const LVector& skipped) override {
        (void)work;
        scans.push_back(&skipped);
        // Sampled during the scan because a later look at the mesh could not tell whether the
        // refresh came before or after it.
        scale_at_scan.push_back(nodescale[5]);
        if (stop_after_scan != nullptr) stop_after_scan->stop_code = 103;
        const size_t k = scans.size() - 1;
        // k counts from 0: with splits {3, 0} the first scan reports 3, the second 0, and a third
        // would also get 0.
        return k < splits.size() ? splits[k] : 0;
    }
    bool mesh_compress() override {
        ++compressions;
        // The real compression still runs, so the driver goes on with a mesh in its proper state.
        return CompMesh::mesh_compress();
    }
};

class Relaxation : public FrontEvalFixture {
protected:
    void SetUp() override {
        FrontEvalFixture::SetUp();
        // The base fixture must be set up first, since the domain, mesh and front are all built on
        // its slot_.
        d = std::make_unique<Domain>(&slot_, nullptr);
        build_shape(*d, Shape::square, 0.5);
        mesh = std::make_unique<RecordingMesh>(&slot_);
        mesh->set_basis(2, 1, 1);
        mesh->domain = d.get();
        mesh->spacinglimit = 0.5;
        mesh->borderlists.Resize(1, 1);
        // A fan of four cells round the interior node 5.
        for (const DPoint2 p : {DPoint2{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}}) {
            const int n = mesh->new_node({p.x, p.y, 0}, 1);
            mesh->nodekind[n] = n < 5 ? static_cast<uint8_t>(EntityKind::Joint) : 0;
            // 7 differs from the spacing limit of 0.5, so a refreshed scale can be told from an
            // untouched one.
            mesh->nodescale[n] = 7;
        }
        // The modulo closes the fan: k = 4 gives 4 % 4 + 1 = 1, hence the cells (1,2,5), (2,3,5),
        // (3,4,5) and (4,1,5).
        for (int k = 1; k <= 4; ++k) mesh->make_cell2(k, k % 4 + 1, 5, 1);
        front = std::make_unique<NodeFront2d>(&slot_, mesh.get(), d.get(), 1e36, 4);
    }
    void TearDown() override {
        // Released in reverse order of building: the front was given pointers to the mesh and the
        // domain, and the mesh points to the domain.
        front.reset();
        mesh.reset();
        d.reset();
        FrontEvalFixture::TearDown();
    }
    int relax() {
        LVector work;
        // 3 and 1 are the smoothing method and option, which must arrive unchanged in each
        // recorded smoothing.
        return front->relax_hooks(work, 3, 1, ev());
    }
    std::unique_ptr<Domain> d;
    std::unique_ptr<RecordingMesh> mesh;
    std::unique_ptr<NodeFront2d> front;
};

}  // namespace

TEST_F(Relaxation, AMeshWithoutLongLegsIsSmoothedAndScannedOnce) {
    EXPECT_EQ(relax(), 0);
    ASSERT_EQ(mesh->smoothings.size(), 1u);
    const auto& s = mesh->smoothings[0];
    EXPECT_EQ(s.method, 3);
    EXPECT_EQ(s.option, 1);
    EXPECT_EQ(s.tolerance, 0.01);
    EXPECT_EQ(s.scales, &mesh->nodescale);
    EXPECT_EQ(s.relaxing, 1);
    ASSERT_EQ(mesh->scans.size(), 1u);
    // The interior node's scale was refreshed before the scan; the joints'
    // were left alone.
    EXPECT_EQ(mesh->scale_at_scan[0], 0.5);
    EXPECT_EQ(mesh->nodescale[1], 7);
    EXPECT_EQ(mesh->compressions, 0);
    EXPECT_EQ(mesh->relaxing, 0);
}

TEST_F(Relaxation, AMeshThatAlwaysSubdividesStopsAfterFiveScans) {
    mesh->splits = {2, 1, 1, 1, 1, 1, 1};
    // Five scans add up to 2 + 1 + 1 + 1 + 1 = 6; the last two entries of splits are not reached.
    EXPECT_EQ(relax(), 6);
    EXPECT_EQ(mesh->scans.size(), 5u);
    // One smoothing goes before each scan, and a sixth follows the fifth subdivision so that the
    // new cells are smoothed too.
    EXPECT_EQ(mesh->smoothings.size(), 6u);
    EXPECT_EQ(mesh->compressions, 1);
}

TEST_F(Relaxation, SubdivisionsThenNoneCompressOnce) {
    mesh->splits = {3, 0};
    EXPECT_EQ(relax(), 3);
    EXPECT_EQ(mesh->scans.size(), 2u);
    EXPECT_EQ(mesh->smoothings.size(), 2u);
    EXPECT_EQ(mesh->compressions, 1);
}

TEST_F(Relaxation, APendingStopReturnsZeroWithoutCompressing) {
    // A count of 0 would end the rounds anyway and 4 would ask for another; the pending stop must
    // override both, and the 4 is not returned.
    for (const int split : {0, 4}) {
        SCOPED_TRACE(split);
        // The framework has already run SetUp once, so each pass first undoes the fixture in
        // place; the last one made is left for the framework's own TearDown.
        TearDown();  // a fresh fixture per case
        SetUp();
        mesh->splits = {split, split};
        mesh->stop_after_scan = problem_.get();
        EXPECT_EQ(relax(), 0);
        EXPECT_EQ(mesh->scans.size(), 1u);
        EXPECT_EQ(mesh->compressions, 0);
        problem_->stop_code = 0;
    }
}

TEST_F(Relaxation, TheProtectedListReachesBothPasses) {
    // One subdivision forces a second round, so each pass runs twice and the list can be compared
    // across rounds.
    mesh->splits = {1, 0};
    relax();
    ASSERT_EQ(mesh->smoothings.size(), 2u);
    ASSERT_EQ(mesh->scans.size(), 2u);
    const LVector* list = mesh->smoothings[0].skipped;
    EXPECT_EQ(mesh->smoothings[1].skipped, list);
    EXPECT_EQ(mesh->scans[0], list);
    EXPECT_EQ(mesh->scans[1], list);
}

TEST_F(Relaxation, WithoutADomainTheScalesAreRefreshedButNothingIsScanned) {
    NodeFront2d bare(&slot_, mesh.get(), nullptr, 0.25, 4);
    LVector work;
    EXPECT_EQ(bare.relax_hooks(work, 1, 0, {}, {}, ev()), 0);
    EXPECT_EQ(mesh->smoothings.size(), 1u);
    EXPECT_EQ(mesh->scans.size(), 0u);
    // The refreshed value equals the mesh's spacinglimit, 0.5, not the 0.25 handed to this front.
    EXPECT_EQ(mesh->nodescale[5], 0.5);
}
