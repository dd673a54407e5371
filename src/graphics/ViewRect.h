#pragma once
/// The visible part of one display list in the GUI's zoom and pan, in unit
/// page coordinates.

/// Zoom factor, span (width and height of the visible part), lower-left
/// corner and centre.
struct ViewRect {
    float zoom = 1;
    float span = 1;
    float corner_x = 0;
    float corner_y = 0;
    float centre_x = 0.5f;
    float centre_y = 0.5f;

    /// The defaults: zoom 1, span 1, corner (0, 0), centre (0.5, 0.5).
    void init();
    /// Centres on (x, y) at twice the zoom.
    void zoom_in(float x, float y);
    /// Only when zoomed in: half the zoom, centred on (x, y), then moved to
    /// lie within 0 to 1 on each axis.
    void zoom_out(float x, float y);
    void zoom_out_centre();
    /// A tenth of the corner-to-centre distance, stopping exactly at the
    /// page edge.
    void pan_left();
    void pan_right();
    void pan_up();
    void pan_down();

private:
    void set_corner(float x, float y);
};
