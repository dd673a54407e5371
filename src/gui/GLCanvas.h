#pragma once
/// The OpenGL view of a plot pane, in place of its data area for the 3-D
/// plots. Created hidden with its plot window. It keeps its own camera
/// (zoom, two angles, pan), changes it from the keys, mouse drags, the wheel
/// and a spin timer, and paints the page's data list into OpenGL.

#include <wx/dc.h>
#include <wx/glcanvas.h>
#include <wx/timer.h>

#include "toolkit/DBounds.h"

class PlotWindow;

/// The projection a page's box asks for: the eye on the z axis at
/// `eye`, near and far planes of the perspective.
struct GLProjection {
    float eye = 0;
    float near_plane = 0;
    float far_plane = 0;
};

namespace glcamera {
/// The box with sizes, centre and largest size; a box that was never set
/// (no bounding-box op in the page) is the unit cube.
DBounds view_box(const DBounds& box);
/// The eye distance 2 x largest size + maximum z (single precision), near
/// 0.5 and far 50 times it, for the `view_box` of `box`.
GLProjection projection(const DBounds& box);
/// An angle in degrees brought into [0, 360).
float reduce_angle(float degrees);

/// What a key does to the canvas.
enum class KeyAction {
    pass,  ///< not the canvas's: passed on
    repaint,
    yaw_down,
    yaw_up,
    pitch_down,
    pitch_up,
    zoom_in,
    zoom_out,
    zoom_reset,
    pan_reset,
    pan_left,
    pan_right,
    pan_up,
    pan_down,
    spin_toggle,
    spin_slower,
    spin_faster,
};
/// The action of a key-down event's key code with the modifiers held.
KeyAction key_action(int key_code, bool ctrl, bool alt, bool shift);
/// The spin interval after comma (slower: x 1.2, at most 1000) or period
/// (faster: / 1.2, at least 1).
float slower(float interval_ms);
float faster(float interval_ms);
}  // namespace glcamera

/// The canvas's rendering context: the OpenGL state of the 3-D view is set
/// up the first time it is current on its canvas (a hidden canvas cannot
/// take a current context yet).
class GLContext : public wxGLContext {
public:
    explicit GLContext(wxGLCanvas* canvas);
    /// Makes the context current on `canvas`, setting up its state the first
    /// time; false when the canvas cannot show it.
    bool make_current_on(wxGLCanvas* canvas);

private:
    void setup();
    bool set_up_ = false;
};

/// Reports pending OpenGL errors to the toolkit's error log.
void CheckGLError();

class GLCanvas : public wxGLCanvas {
public:
    static constexpr int spin_timer_id = 6000;
    static constexpr float default_zoom = 1.3f;

    /// A hidden canvas on the plot window, with its own context.
    explicit GLCanvas(PlotWindow* parent, wxWindowID id = wxID_ANY);
    ~GLCanvas() override;

    /// Makes the canvas's context current; false when the canvas is not on
    /// screen yet.
    bool make_current();
    void setcurrent() { make_current(); }
    /// n = 0: the default zoom; n > 0 zooms in n steps of 1.1, n < 0 out;
    /// then repaints.
    void zoom(int n);
    /// Sets up the projection and camera and replays the page's data list
    /// into the canvas's context (2-D ops of the list onto `dc`), without
    /// swapping the buffers. False, and nothing drawn, without a page or a
    /// context.
    bool render(wxDC& dc);

    void OnSize(wxSizeEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnMouse(wxMouseEvent& event);
    void OnWheel(wxMouseEvent& event);
    void OnRightUp(wxMouseEvent& event);
    void OnDoubleClick(wxMouseEvent& event);
    void OnSpin(wxTimerEvent& event);

    float zoom_factor = default_zoom;  ///< Uniform scale of the model.
    float yaw = 5;                     ///< Degrees about the vertical (y) axis.
    float pitch = 300;                 ///< Degrees about the horizontal (x) axis.
    wxTimer spin_timer;                ///< Steps the spin; owner the canvas.
    float spin_interval = 100;         ///< Milliseconds between spin steps.
    float pan_x = 0;
    float pan_y = 0;

private:
    /// Repaints at once, without erasing the background.
    void repaint();

    PlotWindow* window_;            ///< Not owned: the parent.
    GLContext* context_ = nullptr;  ///< Owned.
    bool painted_ = false;
    wxDECLARE_EVENT_TABLE();
};
