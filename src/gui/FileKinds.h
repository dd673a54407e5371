#pragma once
/// What the notebook's file commands make of a file by its name: the kind
/// its extension names and the file dialogs' filters.

#include "runtime/BString.h"

/// Kinds of file, in the order of the open dialog's filters.
enum FileKind : int {
    file_script = 0,  ///< ".pde": a script job.
    file_plot = 1,    ///< ".pg8" (any ".pg"): a view job.
    file_dxf = 2,     ///< A DXF drawing, turned into a script.
    file_obj = 3,     ///< An OBJ surface mesh, turned into a starter script.
    file_other = 4,   ///< Anything else: a text job.
};

/// The kind the upper-cased extension names: it is tested for ".PDE",
/// ".PG", ".DXF" and ".OBJ" in this order, else `file_other`.
FileKind file_kind_of(const BString& path);
/// The open dialog's wildcard for a kind (0 to 4; other values give 4),
/// its own kind first.
const char* file_filter(int kind);
