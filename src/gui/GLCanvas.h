#pragma once
/// The OpenGL view of a plot pane, in place of its data area for the 3-D
/// plots. Created hidden with its plot window. Drawing the 3-D view, the
/// zoom keys and spinning come with the OpenGL canvas; until then it holds
/// its view settings and forwards the pane's mouse commands.

#include <wx/glcanvas.h>
#include <wx/timer.h>

class PlotWindow;

class GLCanvas : public wxGLCanvas {
public:
    /// A hidden canvas on the plot window, with its own context.
    explicit GLCanvas(PlotWindow* parent);
    ~GLCanvas() override;

    /// Makes the canvas's context current (creating it on first use);
    /// false when the canvas cannot show one yet.
    bool make_current();

    float zoom = 1;   ///< Magnification of the view.
    float polar = 0;  ///< The two view angles, in degrees.
    float azimuth = 0;
    int spin_ms = 0;     ///< Interval of the spin timer; 0 when not spinning.
    wxTimer spin_timer;  ///< Steps the spin.

private:
    void OnDoubleClick(wxMouseEvent& event);
    void OnRightUp(wxMouseEvent& event);

    PlotWindow* window_;              ///< Not owned: the parent.
    wxGLContext* context_ = nullptr;  ///< Owned.
    wxDECLARE_EVENT_TABLE();
};
