#pragma once
/// The Wavefront OBJ importer as the 3-D mesh driver runs it: the steps
/// from the file's surfaces to the regions, the fronts and the meshes. The
/// steps are virtual so that a run (and a test) can put its own in; their
/// bodies belong to the OBJ import and each raises "<name> not built"
/// until then.

#include <cstdint>

class ReadOBJ {
public:
    ReadOBJ() = default;
    ReadOBJ(const ReadOBJ&) = delete;
    ReadOBJ& operator=(const ReadOBJ&) = delete;
    virtual ~ReadOBJ() = default;

    int32_t region_count = 0;  ///< Regions the OBJ data describe.

    /// The regions of the OBJ data; false when they cannot be formed.
    virtual bool build_regions();
    /// The connectivity of the OBJ data; false when it is broken.
    virtual bool validate_import();
    virtual void init_nodefronts();
    virtual void build_frontmeshes();
    virtual void refine_frontmeshes();
    virtual void build_compmeshes();
    virtual void build_shared_edges();
};
