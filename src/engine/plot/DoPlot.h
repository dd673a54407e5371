#pragma once
/// The plot driver's services that plot pages read while they are drawn.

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
};
