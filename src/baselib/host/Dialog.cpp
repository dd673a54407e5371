/*
 * Routes dialogs and status lines to whichever front ends are installed, and supplies a fallback
 * when there is none. A dialog call loads the front pointer once and forwards its arguments;
 * without a front, the question or message goes to the log and the caller gets a fixed answer at
 * once. Status lines go to the front's pad if the calling thread has one, and otherwise into a
 * list private to that thread. The two fronts are installed separately, through atomic pointers,
 * and are not owned here, so a front must outlive the calls that may still use it.
 */
#include "host/Dialog.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/Mutex.h"
#include "runtime/TraceStack.h"

namespace {

std::atomic<DialogFront*> g_front{nullptr};

const char* text(const char* t) {
    return t ? t : "";
}

/// The record of a dialog nobody can answer: one log line.
void log_unanswered(const char* title, const char* message) {
    Log::write_current_flush("Dialog %s: %s\n", text(title), text(message));
}

}  // namespace

void set_dialog_front(DialogFront* front) {
    // Release here pairs with the acquire in dialog_front, so a thread that sees the pointer also
    // sees the front's construction. Storing null returns the dialogs to logging.
    g_front.store(front, std::memory_order_release);
}

DialogFront* dialog_front() {
    return g_front.load(std::memory_order_acquire);
}

void Dialog::askok(void* parent, const char* title, const char* message, int kind, bool centred) {
    TraceScope trace("Dialog::askok");
    // The pointer is loaded once and kept for the whole call, so a front swapped in meanwhile
    // cannot come between the test and the use.
    if (DialogFront* front = dialog_front()) {
        front->askok(parent, title, message, kind, centred);
    } else {
        log_unanswered(title, message);
    }
}

void Dialog::askok_warning(void* parent, const char* title, const char* message, bool centred) {
    askok(parent, title, message, dialog_warning, centred);
}

void Dialog::askok_error(void* parent, const char* title, const char* message, bool centred) {
    askok(parent, title, message, dialog_error, centred);
}

bool Dialog::askyesno(void* parent, const char* title, const char* message, bool default_answer,
                      int kind, bool centred) {
    TraceScope trace("Dialog::askyesno");
    if (DialogFront* front = dialog_front()) {
        return front->askyesno(parent, title, message, default_answer, kind, centred);
    }
    log_unanswered(title, message);
    // With nobody to ask, the caller's default stands as the answer, so code that runs unattended
    // must pass the choice it can live with.
    return default_answer;
}

void Dialog::pause_quit(void* parent, const char* title, const char* message, bool centred) {
    TraceScope trace("Dialog::pause_quit");
    if (DialogFront* front = dialog_front()) {
        front->pause_quit(parent, title, message, centred);
    } else {
        // Nothing waits in this case: the call returns as soon as the line is logged.
        log_unanswered(title, message);
    }
}

int Dialog::yesnodlg(void* parent, const char* title, const char* message, const char* label1,
                     const char* label2, const char* label3, bool centred) {
    TraceScope trace("Dialog::yesnodlg");
    if (DialogFront* front = dialog_front()) {
        return front->yesnodlg(parent, title, message, label1, label2, label3, centred);
    }
    log_unanswered(title, message);
    // 0 is the result when no front could show the three choices.
    return 0;
}

void* Dialog::main_window() {
    DialogFront* front = dialog_front();
    return front ? front->main_window() : nullptr;
}

void Dialog::under_construction() {
    trap("UNDER CONSTRUCTION");
}

bool Get_Double(void* window, double* value, const char* caption, const char* message) {
    if (DialogFront* front = dialog_front()) {
        return front->get_double(window, value, caption, message);
    }
    log_unanswered(caption, message);
    // False tells the caller that no number was entered; *value keeps what it held before.
    return false;
}

namespace {

struct PanelLine {
    std::string label;
    std::string value;
};

std::vector<PanelLine>& panel_lines() {
    // One list per thread, so the fallback needs no lock, and lines reported by one thread are not
    // visible to another. The list goes away when its thread ends.
    thread_local std::vector<PanelLine> lines;
    return lines;
}

std::atomic<StatusPadFront*> g_pads{nullptr};

/// The installed front when the calling thread has a pad there.
StatusPadFront* pad_front(void*& pad) {
    StatusPadFront* front = g_pads.load(std::memory_order_acquire);
    pad = front ? front->calling_pad() : nullptr;
    // A front without a pad for this thread counts as no front, so callers test just the result
    // and may then use pad.
    return pad ? front : nullptr;
}

}  // namespace

void set_status_pad_front(StatusPadFront* front) {
    g_pads.store(front, std::memory_order_release);
}

StatusPadFront* status_pad_front() {
    return g_pads.load(std::memory_order_acquire);
}

int SidePanel::report(int line, const char* label, const char* value) {
    void* pad = nullptr;
    if (StatusPadFront* front = pad_front(pad)) return front->report(pad, line, label, value);
    std::vector<PanelLine>& lines = panel_lines();
    if (line <= 0 || static_cast<size_t>(line) > lines.size()) {
        lines.push_back(PanelLine{});
        line = static_cast<int>(lines.size());
    }
    PanelLine& entry = lines[static_cast<size_t>(line - 1)];
    entry.label = text(label);
    entry.value = text(value);
    return line;
}

void SidePanel::report_clear(int line) {
    void* pad = nullptr;
    if (StatusPadFront* front = pad_front(pad)) return front->report_clear(pad, line);
    std::vector<PanelLine>& lines = panel_lines();
    // Blanks this line and those after it but does not remove them: with three lines, clearing
    // from 2 empties 2 and 3 and the count stays 3. Numbers already handed out therefore remain
    // valid.
    for (size_t k = static_cast<size_t>(std::max(line, 1)); k <= lines.size(); ++k) {
        lines[k - 1] = PanelLine{};
    }
}

void SidePanel::report_value(int line, const char* value) {
    void* pad = nullptr;
    if (StatusPadFront* front = pad_front(pad)) {
        // The label goes as null because only the value is being reported. Numbers below 1 are
        // dropped before they reach the front.
        if (line >= 1) front->report(pad, line, nullptr, value);
        return;
    }
    std::vector<PanelLine>& lines = panel_lines();
    // Unlike report, an unknown line is ignored here and not appended.
    if (line < 1 || static_cast<size_t>(line) > lines.size()) return;
    lines[static_cast<size_t>(line - 1)].value = text(value);
}

int SidePanel::count() {
    void* pad = nullptr;
    if (StatusPadFront* front = pad_front(pad)) return front->count(pad);
    return static_cast<int>(panel_lines().size());
}

const char* SidePanel::label(int line) {
    void* pad = nullptr;
    if (StatusPadFront* front = pad_front(pad)) return front->label(pad, line);
    std::vector<PanelLine>& lines = panel_lines();
    if (line < 1 || static_cast<size_t>(line) > lines.size()) return "";
    // The pointer refers to the stored string: it holds until this thread changes the line or
    // appends another, which may move the list. Copy the text to keep it longer.
    return lines[static_cast<size_t>(line - 1)].label.c_str();
}

const char* SidePanel::value(int line) {
    void* pad = nullptr;
    if (StatusPadFront* front = pad_front(pad)) return front->value(pad, line);
    std::vector<PanelLine>& lines = panel_lines();
    // An unknown line reads as empty text, the same as a line that was cleared; count tells the
    // two apart.
    if (line < 1 || static_cast<size_t>(line) > lines.size()) return "";
    return lines[static_cast<size_t>(line - 1)].value.c_str();
}

Mutex& SidePanel::pad_lock() {
    void* pad = nullptr;
    if (StatusPadFront* front = pad_front(pad)) return front->pad_lock(pad);
    // Shared by all threads without a pad, although their lines are separate, so such threads can
    // hold each other up here. A local static is constructed once, on first use, even when threads
    // race to it.
    static Mutex lock;
    return lock;
}
