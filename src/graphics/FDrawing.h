#pragma once
/// The drawing a plot embeds and the job page uses for its status views:
/// a `Drawing` bound to a GUI plot pane and its plot panel, or to nothing.
/// In the batch program there are no panes and its redraw does nothing.

#include "Drawing.h"

class PDEPanel;

class FDrawing : public Drawing {
public:
    PDEPanel* panel = nullptr;  ///< Not owned. The pane's plot panel.
    int16_t creator = 0;        ///< Index of the thread that made the drawing.

    /// A drawing without a pane, for the creating thread.
    FDrawing();
    FDrawing(DrawingPane* connect_pane, PDEPanel* pane_panel);

    /// Binds the drawing to a plot pane and remembers the pane's panel.
    void connect(DrawingPane* connect_pane, PDEPanel* pane_panel);
    /// Asks the pane to repaint; nothing in the batch program.
    void redraw() override;
    /// The finished load lists become the displayed lists (task 43 from a
    /// thread other than the GUI thread, waiting), then the pane repaints.
    void swap_redraw();
    /// The finished load lists are appended to the displayed lists (task 44,
    /// waiting), then the pane repaints.
    void merge_redraw();
    /// Shows the connected pane enlarged (does not wait); nothing without
    /// a pane.
    void explode();
    /// The drawing as a picture: kind 2 EPS and 3 SVG through the page
    /// writers on the GUI thread (the batch program's main thread), 4 PNG
    /// and 5 JPEG through the pane's window (GUI program only: the batch
    /// program writes no such file). `size` is the width, `setting` the pen
    /// width or picture flag.
    void exportplot(const char* path, int kind, int size, int setting);
};
