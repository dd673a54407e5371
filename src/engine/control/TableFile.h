#pragma once
/// Table files: the tokenizer shared with transfer files and the reader that
/// fills the run's tables from a file (or, for TABULATE, from script values)
/// through the "Table" grammar. All faults are script errors placed in the
/// table file.

#include <cstdint>
#include <functional>
#include <vector>

#include "control/DataTables.h"
#include "runtime/BToken.h"
#include "runtime/TextFile.h"
#include "runtime/TextLoc.h"

/// Tokenizer of table and transfer files over a `TextFile`: identifiers,
/// integers, reals (a leading period allowed), strings in either quote, "+",
/// "-", comments in braces, "/* */" or from "!" to the line's end.
class TableToken : public BToken {
public:
    TextFile* file = nullptr;  ///< Not owned.
    TextLoc start;             ///< Where the latest token begins.

    TableToken();
    /// Makes `ch` the escape of the text file and of the scanner: it and the
    /// eight bytes after it are one real taken as stored.
    void attach_char(char ch);

    int getc() override { return file ? file->getc() : 0; }
    void ungetc(int ch) override {
        if (ch != 0 && file) file->ungetc(ch);
    }
    void token_start() override;
};

/// Resolves a coordinate name of a table file (upper case) to its dependency
/// code. `unset` says the coordinate has no code yet (the time name may then
/// be registered). Returns the code, 0 for an undefined name, -1 for a name of
/// another kind, -2 when the run has no symbol table.
using TableDependencyLookup = std::function<int(const BString& name, bool unset)>;

/// The reader of one table statement: the tables to fill (one per DATA
/// block), the file and tokenizer, and the coordinates being read.
class TableReader {
public:
    /// Lines of a table file held at once.
    static constexpr int window_lines = 10000;

    TableList* list = nullptr;    ///< Not owned.
    std::vector<int32_t> tables;  ///< Table numbers, one per DATA block.
    size_t next_table = 0;
    TextFile file;
    TableToken token;
    TableDependencyLookup lookup;
    int32_t coordinate = 0;   ///< Coordinates begun, 0 to 3.
    int32_t expected = 0;     ///< Points announced for the current coordinate.
    int32_t read_points = 0;  ///< Points read for it.
    int32_t counts[3] = {0, 0, 0};
    int32_t index[3] = {0, 0, 0};  ///< Data indices, 1-based, first fastest.
    std::vector<double> coordinates[3];
    int16_t dependencies[3] = {0, 0, 0};  ///< Preset by the statement's selectors.
    Table* filling = nullptr;             ///< Table of the current DATA block.
    size_t values_read = 0;               ///< Values read into it.
    TextLoc place;                        ///< The table statement.

    /// Prepares the reader for `first` (already in `list`).
    TableReader(TableList& into, Table* first);
    /// Opens the file; false (nothing thrown) when it cannot be opened.
    bool open(const char* path);
    /// Reads the text given instead of a file (named `path` in messages).
    void load_text(const char* path, const char* text);
    /// Parses the whole file into the tables; script errors on faults.
    void read();
    /// Script error at the latest token of the file.
    [[noreturn]] void fail(const char* text);

    // Steps of the grammar's actions, also used to fill a table from values.
    void begin_coordinate(const BString& name, int64_t count);
    void coordinate_value(double v);
    void begin_data();
    void data_value(double v);
    /// Faults when the current coordinate misses points.
    void check_coordinate();
    /// Faults when the current DATA block holds fewer values than its
    /// coordinates announce.
    void check_data();
};
