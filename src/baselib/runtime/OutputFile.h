#pragma once
/// Text output files that reach their name whole or not at all.
///
/// A file opened here is written under a temporary name in the same folder
/// and renamed over its own name when it is closed without error, so a kill
/// or a full disk never leaves a cut file where the last good one stood,
/// and a reader holding the old file keeps reading the old one. Appending
/// copies the present file to the temporary name first, then adds to it.
/// A name that is not a regular file (a device, a pipe) is written in place.
///
/// Streams come from the C library, so the writers keep their `fprintf`s;
/// the temporary name is looked up by the stream when it is closed.

#include <cstdio>
#include <string>

namespace OutputFile {

/// Opens `path` for writing (anew, or to append to what it holds). Null on
/// failure, with `errno` set.
std::FILE* open(const char* path, bool append);

/// Flushes and closes `f` and, when every write and the close succeeded,
/// puts it in place under its name. Returns 0 or the system error number
/// of the first failure (the temporary file is then removed and the
/// previous file, if any, stays as it was). A null stream returns 0. A
/// plain `fclose` of the stream does the same; this only hands back the
/// reason.
int close(std::FILE* f);

/// Closes `f` and drops what was written to it: the previous file stays.
void discard(std::FILE* f);

/// The name `f` will take when closed (empty for a stream not opened here).
std::string name_of(std::FILE* f);

/// Creates a fresh temporary file in the folder of `path` for a writer of
/// its own that puts it in place by renaming; its descriptor (write only),
/// or -1 with `errno` set. The temporary's name is left in `temp`.
int create_temporary(const std::string& path, std::string& temp);

/// "<path>: <system error text>", the form failures are reported in.
std::string failure_text(const char* path, int error_number);

}  // namespace OutputFile
