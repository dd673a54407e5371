#pragma once
/// The job's progress gauge. The engine calls the static operations of
/// `Progress`; each program installs its own gauge (the GUI's status bar, or
/// nothing in the batch program) as a `ProgressFront` at start-up. The
/// handle names the job whose gauge it is.

/// The program's form of the progress gauge.
class ProgressFront {
public:
    ProgressFront() = default;
    ProgressFront(const ProgressFront&) = delete;
    ProgressFront& operator=(const ProgressFront&) = delete;
    virtual ~ProgressFront() = default;

    /// Shows the gauge with the message over `total` steps (as a percentage
    /// when asked).
    virtual void start(void* handle, const char* message, int total, bool percent) = 0;
    virtual void update(void* handle, int value) = 0;
    virtual void increment(void* handle, int n) = 0;
    /// Clears the message and the value.
    virtual void idle(void* handle) = 0;
};

/// Installs the program's gauge (not owned); null removes it.
void set_progress_front(ProgressFront* front);
ProgressFront* progress_front();

/// The engine's progress requests; without an installed gauge they do
/// nothing. Callable from any thread.
class Progress {
public:
    static void start(void* handle, const char* message, int total, bool percent = false);
    static void update(void* handle, int value);
    /// Steps of n > 0; other n do nothing.
    static void increment(void* handle, int n);
    static void idle(void* handle);
};
