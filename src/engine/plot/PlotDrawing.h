#pragma once
/// How a plot gets the drawing it embeds. Plots live in the engine, their
/// drawings (a pane's `FDrawing`) in the graphics layer above it, so the
/// graphics layer installs a maker at start-up and every plot made after
/// that draws through the engine's `DrawingTarget`.

class DrawingTarget;
class PlotStyle;

/// Makes and frees plot drawings; installed once, used by every thread.
class PlotDrawingMaker {
public:
    PlotDrawingMaker() = default;
    PlotDrawingMaker(const PlotDrawingMaker&) = delete;
    PlotDrawingMaker& operator=(const PlotDrawingMaker&) = delete;

    /// A new drawing whose style is the plot's own `style` (not owned).
    virtual DrawingTarget* make(PlotStyle& style) = 0;
    /// Frees a drawing `make` returned.
    virtual void destroy(DrawingTarget* drawing) = 0;

protected:
    ~PlotDrawingMaker() = default;
};

/// Installs the maker (not owned); null: plots made afterwards have no
/// drawing, and their pages draw nothing.
void set_plot_drawing_maker(PlotDrawingMaker* maker);
PlotDrawingMaker* plot_drawing_maker();
