#include "PlotExport.h"

#include "Palette.h"
#include "runtime/ErrorEntries.h"

PlotExport::PlotExport(int page_width, int page_height, int pen)
    : base_pen(static_cast<uint8_t>(pen)),
      width(page_width),
      height(page_height),
      pen_width(static_cast<int16_t>(pen)),
      palette(&process_palette()) {}

void PlotExport::eps_page(const char*, PageList*) {
    Exec_Error("PlotExport::eps_page not built");
}

void PlotExport::svg_page(const char*, PageList*) {
    Exec_Error("PlotExport::svg_page not built");
}
