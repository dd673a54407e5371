#pragma once
/// The plot driver's services that plot pages read while they are drawn.

#include <cstdint>

class BString;
class PDEData;

/// Operations of the plot driver.
class DoPlot {
public:
    /// The one-line run status in the footer of every plot page.
    static void footer_text(PDEData& problem, BString& text, BString& scratch);

    /// Until the driver builds the status line, a source installed here
    /// answers `footer_text`; with none it raises "DoPlot::footer_text not built".
    using FooterSource = void (*)(PDEData& problem, BString& text);
    static void set_footer_source(FooterSource source);

    // ---- Plot-mesh validation on the worker pool.
    /// Validates the plot bases at positions first..last of the problem's
    /// build list with an evaluator of the calling thread; the worker
    /// pool's job form. Returns 0.
    static int plotbasethread(void* problem, int32_t first, int32_t last, int32_t worker,
                              int16_t thread);
};
