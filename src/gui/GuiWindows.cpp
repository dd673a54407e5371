/*
 * Keeps the one shared window record and hides About through it.
 */
#include "GuiWindows.h"

#include "About.h"

GuiWindows& gui_windows() {
    static GuiWindows windows;
    return windows;
}

void hide_about() {
    if (About* about = gui_windows().about) about->Hide();
}
