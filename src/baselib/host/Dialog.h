#pragma once
/// The engine's questions, warnings and error boxes. The engine calls the
/// static operations of `Dialog`; each program installs its own form of them
/// (boxes on the GUI thread in the GUI program, console lines in the batch
/// program) as a `DialogFront` at start-up.

/// Icon kinds of an engine dialog.
enum DialogKind : int {
    dialog_information = 1,
    dialog_warning = 2,
    dialog_question = 3,
    dialog_error = 4,
};

/// The program's form of the engine dialogs. Silent mode (-S) is the front's
/// business, since the two programs treat it differently. A parent of null
/// means no parent window.
class DialogFront {
public:
    DialogFront() = default;
    DialogFront(const DialogFront&) = delete;
    DialogFront& operator=(const DialogFront&) = delete;
    virtual ~DialogFront() = default;

    /// A box with one "OK" button and the icon of `kind`.
    virtual void askok(void* parent, const char* title, const char* message, int kind,
                       bool centred) = 0;
    /// A "YES"/"NO" question; true for YES.
    virtual bool askyesno(void* parent, const char* title, const char* message, bool default_answer,
                          int kind, bool centred) = 0;
    /// The "Continue"/"Edit" question; "Edit" throws `RTException` stop_quit.
    virtual void pause_quit(void* parent, const char* title, const char* message, bool centred) = 0;
    /// A question with up to three buttons; the button chosen (1 to 3), 0 when
    /// no question was asked.
    virtual int yesnodlg(void* parent, const char* title, const char* message, const char* label1,
                         const char* label2, const char* label3, bool centred) = 0;
    /// Number entry that edits `*value` in place; true when a number was taken.
    virtual bool get_double(void* window, double* value, const char* caption,
                            const char* message) = 0;
    /// The window that boxes "on the main window" take as parent; null when
    /// the program has none.
    virtual void* main_window() { return nullptr; }
};

/// Installs the program's dialog form (not owned); null removes it.
void set_dialog_front(DialogFront* front);
DialogFront* dialog_front();

/// The engine's dialog requests. Every operation may be called from any
/// thread. Without an installed front the message goes to the log and every
/// question takes its default answer (askyesno its default, pause_quit
/// continues, yesnodlg 0, Get_Double keeps the value).
class Dialog {
public:
    static void askok(void* parent, const char* title, const char* message,
                      int kind = dialog_information, bool centred = false);
    static void askok_warning(void* parent, const char* title, const char* message,
                              bool centred = false);
    static void askok_error(void* parent, const char* title, const char* message,
                            bool centred = false);
    static bool askyesno(void* parent, const char* title, const char* message, bool default_answer,
                         int kind = dialog_question, bool centred = false);
    static void pause_quit(void* parent, const char* title, const char* message,
                           bool centred = false);
    static int yesnodlg(void* parent, const char* title, const char* message, const char* label1,
                        const char* label2, const char* label3, bool centred = false);
    /// The installed front's main window (null without one).
    static void* main_window();
    /// A feature that is not there: the trap report of "UNDER CONSTRUCTION",
    /// then `RTException` of category 1.
    [[noreturn]] static void under_construction();
};

/// Number entry on `window`: edits `*value` in place; true when a number was
/// entered.
bool Get_Double(void* window, double* value, const char* caption, const char* message);

/// The program's status pads. The GUI shell installs one that writes the
/// pad of the job or view thread that calls; a thread with no pad of its
/// own keeps the console form.
class StatusPadFront {
public:
    StatusPadFront() = default;
    StatusPadFront(const StatusPadFront&) = delete;
    StatusPadFront& operator=(const StatusPadFront&) = delete;
    virtual ~StatusPadFront() = default;

    /// The calling thread's pad, or null.
    virtual void* calling_pad() = 0;
    /// Line 0 appends; 1 to the count replaces the label (when not null)
    /// and the value (when not null); returns the line, 0 for a line beyond
    /// the count, which changes nothing.
    virtual int report(void* pad, int line, const char* label, const char* value) = 0;
    /// Removes line `line` (below 1: line 1) and every line after it.
    virtual void report_clear(void* pad, int line) = 0;
    virtual int count(void* pad) = 0;
    virtual const char* label(void* pad, int line) = 0;
    virtual const char* value(void* pad, int line) = 0;
    /// The pad's own lock; a caller that holds it may still report.
    virtual class Mutex& pad_lock(void* pad) = 0;
};

/// Installs the pads (not owned); null removes them.
void set_status_pad_front(StatusPadFront* front);
StatusPadFront* status_pad_front();

/// The status lines of a job's side panel. Without a pad for the calling
/// thread these are the console forms: the lines are kept per calling
/// thread (each job reads its script on its own thread) and shown nowhere.
class SidePanel {
public:
    /// Sets status line `line` (0 appends a new line) to the label and value;
    /// returns the line's number (from 1). On a pad a line beyond the count
    /// changes nothing and gives 0; the console form appends it.
    static int report(int line, const char* label, const char* value);
    /// Blanks line `line` and every line after it.
    static void report_clear(int line);
    /// Changes the value of line `line` only; nothing for a line not shown.
    static void report_value(int line, const char* value);
    /// Lines of the calling thread; for 1..`count` label and value.
    static int count();
    static const char* label(int line);
    static const char* value(int line);
    /// The status pad's lock: a status builder holds it, named after
    /// itself, for a whole rebuild of the rows.
    static class Mutex& pad_lock();
};
