// Stored display lists of the plot file: op words and operands bit for bit.
#include "DrawList.h"
#include "runtime/BFile.h"
#include "runtime/ErrorEntries.h"

namespace {
constexpr uint32_t start_word = 0x0001002Au;  // DLstartplot with one operand.
}

void DrawList::write_list(DrawList* list, BFile& file, int id) {
    file.write_i32(static_cast<int32_t>(start_word));
    file.write_i32(id);
    if (list) {
        list->rewind();
        while (!list->at_end()) {
            int count = 0;
            const int op = list->get_op(count);
            if (op < 0 || op >= DLlast) Exec_Error("Illegal Drawlist OP");
            if (op == DLend) break;
            if (count > max_short_count) {
                file.write_i32(static_cast<int32_t>(long_form | static_cast<uint32_t>(op)));
                file.write_i32(count);
            } else {
                file.write_i32(static_cast<int32_t>(static_cast<uint32_t>(op) |
                                                    (static_cast<uint32_t>(count) << 16)));
            }
            for (int k = 0; k < count; ++k) file.write_i32(static_cast<int32_t>(list->get()));
        }
    }
    file.write_i32(0);
}

void DrawList::read_list(DrawList* list, BFile& file, int id) {
    if (!list) trap("Bad Drawlist");
    const uint32_t first = static_cast<uint32_t>(file.read_i32());
    if ((first & 0xFFFF) != DLstartplot) trap("Bad View Header : Op not DLstartplot");
    const int32_t got = file.read_i32();
    if (got != id) trap("Bad View Header : u != xid");
    // A list cut off by the end of the file would otherwise read zeros for
    // as many operands as a damaged count says.
    auto word = [&file]() {
        const uint32_t w = static_cast<uint32_t>(file.read_i32());
        if (file.at_eof()) trap("Bad Drawlist");
        return w;
    };
    for (;;) {
        const uint32_t w = word();
        const int op = static_cast<int>(w & 0xFFFF);
        const uint32_t count = w >= long_form ? word() : w >> 16;
        list->put_op(op, static_cast<int>(count));
        for (uint32_t k = 0; k < count; ++k) list->put(word());
        if (op == DLend) break;
    }
}
