// A mesh keeps only its run's slot and reads the run through it: the
// meshing settings, the evaluation state and the switches of the record
// behind the slot, however the record was made, and nothing once the slot
// is empty.

#include "../control/JobTesting.h"

#include <functional>

#include "expr/EvaluationState.h"
#include "mesh/CompMesh.h"

namespace {

class MeshRunView : public ::testing::Test {
protected:
    TempFolder folder;
    IdleJob idle;
};

TEST_F(MeshRunView, TheMeshReadsTheRecordBehindItsSlot) {
    struct Case {
        const char* what;
        std::function<PDEData*(PDEData*& slot)> make;
    };
    PDEThread* job = idle.job;
    // The job's record first: it is the first record this process makes.
    const Case cases[] = {
        // The job's record puts itself in the job's slot.
        {"a job's record",
         [job](PDEData*& slot) {
             PDEData* run = new PDEData(job, "heat", "d/", 1, true);
             EXPECT_EQ(job->problem, run);
             slot = run;
             return run;
         }},
        {"a record of its own",
         [](PDEData*& slot) {
             slot = new PDEData();
             return slot;
         }},
    };
    for (const Case& c : cases) {
        PDEData* slot = nullptr;
        PDEData* run = c.make(slot);
        run->order_in_use = 3;
        run->geometric_order = 2;
        run->contact_given = true;
        run->DOFULLBORDER = 1;
        run->GROW3D = 0.25;
        run->GROW2D = 0.5;
        run->no_dialogs = true;
        {
            CompMesh mesh(&slot, 0, 0);
            const MeshRun* view = mesh.run_view();
            ASSERT_NE(view, nullptr) << c.what;
            EXPECT_EQ(view->mesh_order(), 3) << c.what;
            EXPECT_EQ(view->meshing().geometric_order, 2) << c.what;
            EXPECT_EQ(view->meshing().GROW2D, 0.5) << c.what;
            EXPECT_TRUE(view->mesh_contact()) << c.what;
            EXPECT_EQ(view->full_border(), 1) << c.what;
            EXPECT_EQ(view->grow3d(), 0.25) << c.what;
            EXPECT_TRUE(mesh.run_view()->evaluation().no_dialogs) << c.what;
            EXPECT_EQ(&view->coordinates(), &run->coordinate_list) << c.what;
            // The slot is read at every use.
            slot = nullptr;
            EXPECT_EQ(mesh.run_view(), nullptr) << c.what;
        }
        delete run;
    }
    CompMesh alone(nullptr, 0, 0);
    EXPECT_EQ(alone.run_view(), nullptr);
}

}  // namespace
