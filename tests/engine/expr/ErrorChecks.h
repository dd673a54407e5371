#pragma once
// The error checks the evaluator fixtures share.

#include <string>

#include "runtime/RTException.h"

/// Reads the message of the error a call raises.
struct ErrorChecks {
    /// The message of the error the call raises; "" when none.
    template <class F>
    static std::string error_of(F call) {
        try {
            call();
        } catch (const RTException& e) {
            return e.message.get() ? e.message.get() : "";
        }
        return "";
    }
    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};
