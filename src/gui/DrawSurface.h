#pragma once
/// The drawing surface a display-list player draws on: the few calls it
/// makes on a device context and in OpenGL. The program's form draws on a
/// `wxDC` and into the current OpenGL context (`DCSurface`).

#include <cstdint>
#include <string>
#include <vector>

#include <wx/dc.h>
#include <wx/font.h>
#include <wx/pen.h>

#include "plot/X11ColorTable.h"

/// Pen styles of the surface.
enum SurfaceStyle : int {
    surface_solid = 0,
    surface_long_dash = 1,
    surface_short_dash = 2,
    surface_dot_dash = 3,
};

/// Font families of the surface (text sizes are in pixels).
enum SurfaceFamily : int {
    surface_sans = 0,
    surface_serif = 1,
    surface_fixed = 2,
};

struct SurfacePoint {
    int x;
    int y;
};

class DrawSurface {
public:
    DrawSurface() = default;
    DrawSurface(const DrawSurface&) = delete;
    DrawSurface& operator=(const DrawSurface&) = delete;
    virtual ~DrawSurface() = default;

    /// Sets the pen on the context.
    virtual void pen(RGBColor colour, int width, int style) = 0;
    /// Sets the solid fill brush on the context.
    virtual void fill_brush(RGBColor colour) = 0;
    /// Sets the transparent brush for outlines.
    virtual void outline_brush() = 0;
    /// Clips to the pixel rectangle; `unclip` removes any clipping.
    virtual void clip(int x, int y, int width, int height) = 0;
    virtual void unclip() = 0;
    virtual void line(int x1, int y1, int x2, int y2) = 0;
    virtual void rectangle(int x, int y, int width, int height) = 0;
    virtual void polyline(const std::vector<SurfacePoint>& points) = 0;
    /// Filled with the odd-even rule.
    virtual void polygon(const std::vector<SurfacePoint>& points) = 0;
    virtual void font(int family, bool italic, bool bold, int pixel_height) = 0;
    virtual void text_extent(const std::string& text, int& width, int& height) = 0;
    /// Text with its top-left corner at (x, y), turned by `angle` degrees
    /// counter-clockwise when `rotated`.
    virtual void text(const std::string& text, int x, int y, bool rotated, double angle) = 0;
    /// Text colour; an opaque background when `opaque`.
    virtual void text_colour(RGBColor colour, bool opaque) = 0;

    // OpenGL, into the current context.
    virtual void gl_begin(int mode) = 0;
    virtual void gl_end() = 0;
    virtual void gl_line_width(float width) = 0;
    virtual void gl_colour4(float r, float g, float b, float a) = 0;
    virtual void gl_colour3(uint8_t r, uint8_t g, uint8_t b) = 0;
    virtual void gl_vertex(float x, float y, float z) = 0;
};

/// The surface over a device context (window, bitmap, printer page) and the
/// current OpenGL context. Holds the pen, brushes and font it set; the
/// context must outlive it.
class DCSurface : public DrawSurface {
public:
    explicit DCSurface(wxDC& dc);
    ~DCSurface() override;

    void pen(RGBColor colour, int width, int style) override;
    void fill_brush(RGBColor colour) override;
    void outline_brush() override;
    void clip(int x, int y, int width, int height) override;
    void unclip() override;
    void line(int x1, int y1, int x2, int y2) override;
    void rectangle(int x, int y, int width, int height) override;
    void polyline(const std::vector<SurfacePoint>& points) override;
    void polygon(const std::vector<SurfacePoint>& points) override;
    void font(int family, bool italic, bool bold, int pixel_height) override;
    void text_extent(const std::string& text, int& width, int& height) override;
    void text(const std::string& text, int x, int y, bool rotated, double angle) override;
    void text_colour(RGBColor colour, bool opaque) override;
    void gl_begin(int mode) override;
    void gl_end() override;
    void gl_line_width(float width) override;
    void gl_colour4(float r, float g, float b, float a) override;
    void gl_colour3(uint8_t r, uint8_t g, uint8_t b) override;
    void gl_vertex(float x, float y, float z) override;

private:
    wxDC& dc_;
    wxPen pen_;
    wxBrush fill_;
    wxBrush outline_;
    wxFont font_;
    std::vector<wxPoint> work_;
};
