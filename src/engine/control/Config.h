#pragma once
/// The user's preferences: the defaults every run starts from. One record
/// lives for the whole process; the process settings point to it. It is read
/// and written on the main thread only; job threads read it during a parse
/// without locking.

#include <cstdint>

/// The preferences record. `read_config`, `write_config`, `reset` and
/// `release` are defined with the preferences file "vantrel8.ini", which
/// also brings the record's remaining fields.
class Config {
public:
    bool consolidate_output = true;  ///< CONSOLIDATE_OUTPUT: job files go to "<script>_output/".
    bool auto_transfer = true;       ///< AUTOTRANSFER: write the restart file at the end of a run.
    int32_t threads = 4;             ///< THREADS: worker count of new jobs.
    int32_t default_order = 3;       ///< DEFAULTORDER: the ORDER a parse starts from.

    /// Sets the defaults.
    void init();
    /// Fills the record from the preferences file (nothing with -NI).
    void read_config();
    /// Writes the preferences file from the record (nothing with -NI).
    void write_config();
    /// Every field back to its default, texts excepted.
    void reset();
    /// Frees the record's lists and texts.
    void release();
};
