#pragma once
/// The geometric description of one 2-D domain (or of one extrusion surface
/// of a 3-D domain): it owns the joint, edge, region and periodic lists,
/// numbered from 1, and the settings the records read of it.

#include <cstdint>

#include "domain/Edge.h"
#include "domain/Joint.h"
#include "domain/Periodic.h"
#include "domain/Region.h"
#include "mesh/MeshTolerance.h"
#include "runtime/ThreadContext.h"

class BStringVector;

/// A domain. Its lists know it (the joints their owner, the edges their
/// joints) from construction on, so it is neither copied nor moved.
class Domain {
public:
    uint8_t dimension = 0;  ///< 1, 2 or 3 once the coordinates are known.
    ThreadIndex thread;     ///< Owner of the domain's containers.
    /// The joint-matching setting: when positive a joint added near an
    /// existing one is that joint.
    int32_t feature_induction = 2;
    /// The domain's box and the point tolerances derived from its size.
    MeshTolerance tolerance;
    /// Not owned: the problem's coordinate names, entries 1 to 5 the space
    /// coordinates (x, y, z, r, phi). None: the default names.
    const BStringVector* coordinate_names = nullptr;
    /// Not owned: the problem's variable names. None: variable numbers.
    const BStringVector* variable_names = nullptr;
    JointList joints;
    EdgeList edges;
    RegionList regions;
    PeriodicList periodics;

    Domain();
    Domain(const Domain&) = delete;
    Domain& operator=(const Domain&) = delete;
    virtual ~Domain() = default;

    /// Name of space coordinate k (1..5) for the prints.
    const char* coordinate_name(int k) const;
    /// "X", "Y", "Z", "R", "PHI" for k = 1..5; "" otherwise.
    static const char* default_coordinate_name(int k);
};
