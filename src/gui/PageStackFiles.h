#pragma once
/// What the notebook's file commands share between their files.

#include <string>

#include "runtime/BString.h"

/// A path split into folder (with its "/"), name and extension.
struct SplitName {
    BString folder, name, extension;
    explicit SplitName(const std::string& path) {
        split_path(BString(path.c_str()), folder, name, extension);
    }
    /// Folder + name + ".pde".
    std::string script() const { return std::string(folder.c_str()) + name.c_str() + ".pde"; }
};

/// The preference DIR becomes the folder.
void set_folder_preference(const BString& folder);
/// A box of the toolkit's own with the caption "Error": no parent, OK, centred.
void file_error_box(const char* message);
