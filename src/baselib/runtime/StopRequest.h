#pragma once
/// Which caught errors are a request to stop rather than a failure.

#include <cstring>

#include "runtime/RTException.h"

/// True for the requests that end or halt a run: a close, the finish and
/// stop codes, a quit, and the interrupt that `test_stop` raises. Such an
/// error is no fault of the expression or the file being worked on, so a
/// catcher that turns failures into errors of its own passes it on as it is,
/// and the job's state loop decides what follows from its category.
inline bool is_stop_request(const RTException& e) {
    if (e.category >= stop_close && e.category <= stop_now) return true;
    if (e.category == stop_quit) return true;
    const char* text = e.message.get();
    return e.category == stop_exec && text && std::strcmp(text, "TEST_STOP INTERRUPT") == 0;
}

/// True for a failure raised while evaluating: category 1 and no stop.
inline bool is_evaluation_error(const RTException& e) {
    return e.category == stop_exec && !is_stop_request(e);
}
