// One plot record of the run's plot file.
#include <algorithm>
#include <cstring>
#include <string>

#include "control/PDEData.h"
#include "domain/DrawingTarget.h"
#include "plot/Plot.h"
#include "runtime/BFile.h"

namespace {

/// Four stored lists without ops: DLstartplot, the id, DLend.
void write_empty_lists(BFile& file, int n) {
    for (int k = 0; k < 4; ++k) {
        file.write_i32(0x0001002A);
        file.write_i32(4 * n + k);
        file.write_i32(0);
    }
}

/// A counted string; a text longer than the 16-bit length holds is cut to
/// 32767 bytes, so the length written stays true.
void write_counted(BFile& file, const std::string& text) {
    const int n = static_cast<int>(std::min<size_t>(text.size(), 32767));
    file.write_i16(static_cast<int16_t>(n));
    if (n > 0) file.write(text.data(), n);
}

}  // namespace

void DrawingTarget::writeplot(BFile& file, int n) {
    write_empty_lists(file, n);
}

void Plot::write_pgx() {
    PDEData* p = problem_data();
    if (!p || !p->plot_file || p->plot_file->state != BFile::writing) return;
    BFile& f = *p->plot_file;
    const int pane = hardcopy_number;
    f.write_i16(static_cast<int16_t>(pane));
    f.write_i16(plot_number);
    f.write_i16(mode);
    f.write_i16(static_cast<int16_t>(draw_count));
    std::string title = titles.count >= 1 ? titles[1].c_str() : "";
    if ((p->eigen || p->MODES > 0) && mode != 0) title += " #" + std::to_string(mode);
    write_counted(f, title);
    f.write_i16(1);
    f.write_i16(static_cast<int16_t>(kind));
    if (drawing) {
        drawing->writeplot(f, pane);
    } else {
        write_empty_lists(f, pane);
    }
}
