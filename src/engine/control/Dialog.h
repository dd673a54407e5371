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

/// The status lines of a job's side panel. These are the console forms: the
/// lines are kept per calling thread (each job reads its script on its own
/// thread) and shown nowhere; the GUI shell shows them in its panel.
class SidePanel {
public:
    /// Sets status line `line` (0 appends a new line) to the label and value;
    /// returns the line's number (from 1).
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
