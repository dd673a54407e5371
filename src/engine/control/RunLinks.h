#pragma once
/// Start-up wiring of run control into the lower layers: the mesh core's and
/// the evaluator's link entries whose data the problem object owns, and the
/// runtime's DEBUG-selector lookup. Each program calls these once at start-up.

/// Fills the mesh-run and evaluator link entries served by `PDEData`, and
/// the fit validation's error-item entry of the error measure.
void install_run_links();
/// Makes the runtime's `debug_flag` answer `PDEData::getdbflag` of the
/// problem the calling thread's evaluator pool is attached to.
void install_debug_flag_link();
