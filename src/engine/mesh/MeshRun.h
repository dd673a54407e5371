#pragma once
/// What the mesh core reads of the run behind its slot: the meshing
/// settings, the evaluation state (dialog switch, random generator), the
/// order and contact switches, the border settings of 3-D spacing, the
/// service point of long loops and what the debug views label and turn.
/// The run record is such a view and names the way to it when it is made;
/// the mesh keeps only the run's slot and reads through it at every use.

#include <cstdint>

class BStringVector;
class DrawingTarget;
class PDEData;
class ViewPoint;
struct EvaluationState;
struct MeshingSettings;

class MeshRun {
public:
    virtual ~MeshRun() = default;

    virtual const MeshingSettings& meshing() const = 0;
    virtual EvaluationState& evaluation() = 0;
    /// The interpolation order in use.
    virtual int32_t mesh_order() const = 0;
    /// Some CONTACT condition is given: jumps split the mesh.
    virtual bool mesh_contact() const = 0;
    /// SELECT DOFULLBORDER and GROW3D.
    virtual uint8_t full_border() const = 0;
    virtual double grow3d() const = 0;
    /// Serves the job from inside a long loop.
    virtual void serve() = 0;
    /// The 3-D view of SELECT VIEWPOINT and VIEWANGLE, and the coordinate names.
    virtual const ViewPoint& debug_view() const = 0;
    virtual const BStringVector& coordinates() const = 0;
    /// The job's status drawing; null when it has none.
    virtual DrawingTarget* status_target() const = 0;
    /// The pause question with the message ("Continue"/"Edit").
    virtual void pause_question(const char* message, bool may_continue) = 0;
};

/// The view of the run a slot holds.
using MeshRunOf = MeshRun* (*)(PDEData* run);
/// Names the way from a run to its view; the run record does it when one is made.
void set_mesh_run_of(MeshRunOf of);
/// The view of the run; null for no run (or none named yet).
MeshRun* mesh_run_of(PDEData* run);
