#pragma once
// Status views for the meshing tests that only need to know which pictures
// were asked for.

#include <string>
#include <vector>

#include "mesh/CompMesh.h"
#include "meshgen/MeshGeneration.h"

namespace meshgen_testing {

/// Records the captions of the status pictures.
class CaptionViews : public MeshStatusViews {
public:
    std::vector<std::string> captions;
    int traces() const override { return 0; }
    double last_x(int) const override { return 0; }
    void reset(int) override {}
    void push_xy(int, double, double) override {}
    void sync() override {}
    void status_mesh(const CoreMesh&, int, const char* title) override {
        captions.emplace_back(title ? title : "");
    }
    void explode(int) override {}
    void clear() override {}
};

}  // namespace meshgen_testing
