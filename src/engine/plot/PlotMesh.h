#pragma once
/// The mesh plots are computed and drawn on: one per plot base, a copy, cut
/// or path of the computation mesh whose nodes carry plot coordinates.
/// Only its lifetime is declared here; the plot-mesh builders complete it.

#include "mesh/CoreMesh.h"

/// Owned by its plot base and deleted through the virtual destructor.
class PlotMesh : public CoreMesh {
public:
    /// An empty mesh of the problem.
    explicit PlotMesh(PDEData** problem);
    ~PlotMesh() override;
    /// The run's pause question; without a run the caller's run ends.
    void pause_quit(const char* message, int code) override;
};
