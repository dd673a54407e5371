// The transfer record's reading state and the run's list of transfers.

#include <string>

#include "control/DataTables.h"
#include "control/TableFile.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TextFile.h"

Transfer::Transfer() = default;

Transfer::~Transfer() {
    close_reader();
}

// Drops any earlier reader first, so the same transfer can be opened again.
bool Transfer::open_reader(int buffer_bytes, int window_lines) {
    close_reader();
    reader_file = new TextFile();
    reader = new TableToken();
    reader->file = reader_file;
    reader->attach_char('#');
    reader_file->set_buffer_size(buffer_bytes);
    return reader_file->open(path.c_str(), window_lines);
}

// The reader points to the file and therefore goes first. With `keep_file` the file object stays
// in `reader_file` for later use. Cleared pointers make a repeated call harmless.
void Transfer::close_reader(bool keep_file) {
    delete reader;
    reader = nullptr;
    if (keep_file) return;
    delete reader_file;
    reader_file = nullptr;
}

void Transfer::error(const char* detail) {
    // Paths and details have no length limit.
    std::string text = "Invalid Transfer File\n '";
    text += path.c_str();
    text += "':\n ";
    text += detail ? detail : "";
    error_text.assign(text.c_str());
    TextLoc where;
    // The start of the current token is the more exact place; the file's own position serves when
    // no token has been read.
    if (reader && reader->start.file) {
        where = reader->start;
    } else if (reader_file) {
        reader_file->location(where);
    }
    where.end_line = where.line;
    where.end_column = where.column;
    error_loc = where;
    Parse_Error(error_loc, error_text.c_str());
}

Transfer* TransferList::add() {
    if (!make) uncle("NO TRANSFER FILE READER");
    std::unique_ptr<Transfer> fresh = make();
    if (!fresh) uncle("NO TRANSFER FILE READER");
    entries_.push_back(std::move(fresh));
    Transfer* t = entries_.back().get();
    // Taken after the append, so the number already counts this transfer and the first one gets 1.
    t->transfer_number = static_cast<uint16_t>(count());
    return t;
}

// False also for an unknown transfer or an item it lacks, so callers need no test of their own.
bool TransferList::nodal_values_loaded(int transfer, int function) const {
    const Transfer* t = get(transfer);
    const Transfer::Item* item = t ? t->item(function) : nullptr;
    return item && item->field;
}
