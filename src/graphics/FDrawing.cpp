/*
 * Ties a drawing to its pane and panel and passes picture changes on to the GUI side: lists are
 * swapped or merged before the repaint, and exports leave as posted work chosen by file kind.
 */
#include "FDrawing.h"

#include "DrawingPane.h"
#include "host/GlobalData.h"
#include "control/TaskList.h"
#include "runtime/BThread.h"

FDrawing::FDrawing() : creator(static_cast<int16_t>(thread_index())) {}

FDrawing::FDrawing(DrawingPane* connect_pane, PDEPanel* pane_panel)
    : creator(static_cast<int16_t>(thread_index())) {
    connect(connect_pane, pane_panel);
}

void FDrawing::connect(DrawingPane* connect_pane, PDEPanel* pane_panel) {
    Drawing::connect(connect_pane);
    panel = pane_panel;
}

void FDrawing::redraw() {
    if (program_kind() == ProgramKind::batch) return;
    Drawing::redraw();
}

void FDrawing::swap_redraw() {
    if (page) page->show_swap();
    redraw();
}

void FDrawing::merge_redraw() {
    if (page) page->show_merge();
    redraw();
}

void FDrawing::explode() {
    if (pane) pane->explode();
}

void FDrawing::exportplot(const char* path, int kind, int size, int setting) {
    if (kind == 2 || kind == 3) {
        post_export_page(path, kind, size, setting);
        return;
    }
    if ((kind == 4 || kind == 5) && pane && program_kind() == ProgramKind::gui) {
        // Two values share one task argument: size takes 16 bits above the 8 bits of setting, so
        // 800 and 1 give 204801, and larger values lose their upper bits.
        const int packed = ((size & 0xFFFF) << 8) | (setting & 0xFF);
        task_list().push_wait("FDrawing::exportplot", task_exportplot, pane, kind,
                              const_cast<char*>(path), packed, nullptr, thread_index());
    }
}
