#pragma once
/// The built-in images of the main window: the tools' 18 x 18 images in a
/// normal and a greyed form, and the frame's 32 x 32 icon (XPM data).

/// Index of each tool's images.
enum ToolImageIndex : int {
    image_new_script,
    image_open_script,
    image_save_script,
    image_print_script,
    image_domain_review,
    image_run_script,
    image_stop,
    image_show_editor,
    image_show_plots,
    image_help,
    tool_image_count,
};

struct ToolImage {
    const char* const* normal;
    const char* const* disabled;
};

extern const ToolImage tool_images[tool_image_count];
const char* const* frame_image();
