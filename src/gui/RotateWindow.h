#pragma once
/// The rotate controls of a job page's "View" pane. Declared here for the
/// commands that close them; the controls themselves come with the view
/// pane's rotation work.

#include <cstdint>

class RotateWindow {
public:
    virtual ~RotateWindow() = default;
    /// Closes the controls, dropping what they changed.
    virtual void cancel();

    uint8_t active = 0;  ///< The controls are open.
};
