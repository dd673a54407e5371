#pragma once
/// The drawing calls the domain makes when it draws its boundary pieces. The
/// graphics layer owns the drawing itself (display lists and pages), so the
/// engine declares only the calls it needs and the graphics drawing
/// implements them.

#include "toolkit/DPoint.h"

/// Where 3-D line work and labels go, in world coordinates.
class DrawingTarget {
public:
    /// A line piece from a to b.
    virtual void line3(const DPoint3& a, const DPoint3& b) = 0;
    /// A text at a point.
    virtual void text3(const DPoint3& at, const char* text) = 0;

protected:
    ~DrawingTarget() = default;
};
