#pragma once
/// What the commands that close a job page's rotate controls see of them;
/// `RotateControls` is the real form.

#include <cstdint>

class RotateWindow {
public:
    virtual ~RotateWindow() = default;
    /// Closes the controls, dropping what they changed.
    virtual void cancel() = 0;

    uint8_t active = 0;  ///< The controls are open.
};
