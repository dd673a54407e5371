#include "plot/DoPlot.h"

#include <atomic>

#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"

namespace {
std::atomic<DoPlot::FooterSource> g_footer{nullptr};
}  // namespace

void DoPlot::set_footer_source(FooterSource source) {
    g_footer = source;
}

void DoPlot::footer_text(PDEData& problem, BString& text, BString& scratch) {
    scratch.assign("");
    if (FooterSource source = g_footer.load()) {
        source(problem, text);
        return;
    }
    uncle("DoPlot::footer_text not built");
}
