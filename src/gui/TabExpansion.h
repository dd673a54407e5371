#pragma once
/// The -U rewrite of a script's tab characters into blanks, done to the
/// file before the editor reads it.

#include <string>

/// The temporary beside the script: the file name cut before its last "."
/// (a leading "." does not count), then ".xtab" ("scripts/heat.pde" gives
/// "scripts/heat.xtab", "run.1/heat" gives "run.1/heat.xtab").
std::string tab_expansion_name(const std::string& path);

/// Rewrites the file with every tab replaced by blanks up to the next
/// column (from 0) that is a multiple of `width`, at least one blank; every
/// line, the last one too, ends with a newline. Columns count characters,
/// not the bytes of a UTF-8 sequence. The new text goes to
/// `tab_expansion_name` and is renamed over the file. False, with the file
/// unchanged and no temporary left, when it cannot be read, the temporary
/// cannot be written or the rename fails. A file already there by the
/// temporary's name is left as it is, and so is the script (false).
bool expand_tabs(const std::string& path, int width);
