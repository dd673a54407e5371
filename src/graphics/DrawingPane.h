#pragma once
/// What a drawing needs of the GUI plot pane it is connected to. The GUI
/// program's pane implements it; the batch program has no panes.

class PageList;

class DrawingPane {
public:
    virtual ~DrawingPane() = default;
    /// The page the pane replays from now on; null when the drawing's page is
    /// gone.
    virtual void show_page(PageList* page) = 0;
    /// Repaints the pane from its page; callable from any thread (the pane
    /// posts the repaint to the GUI thread itself).
    virtual void redraw() = 0;
    /// Which view the pane redraws after a rotation (1 to 4 the mesh and
    /// status views, 5 the plot).
    virtual void set_pane_flag(int value) = 0;
    /// Enables or disables the pane's popup plot menu; panes without one
    /// ignore it.
    virtual void set_menu_enabled(bool on) { (void)on; }
    /// Shows the pane enlarged; queued without waiting, so a job thread
    /// never blocks on it. Panes that cannot be enlarged ignore it.
    virtual void explode() {}
};
