#pragma once
/// What the solvers and the mesh import see of the plots, over the plot
/// engine.

/// Installs the solvers' plot observer and the mesh import's history step;
/// safe to call again.
void install_plot_observers();
