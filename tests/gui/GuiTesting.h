#pragma once
// Helpers of the GUI tests: running the event loop until something holds,
// acting on a box while its modal loop runs, and the toolkit's own message
// boxes, which the tests answer through the modal hook.

#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

/// Runs the GUI thread's event loop (idle events and the task queue
/// included) until `done` holds or `timeout_ms` has passed; whether it held.
inline bool run_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    if (done()) return true;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool held = false;
    wxGUIEventLoop loop;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        held = done();
        if (held || std::chrono::steady_clock::now() > limit) loop.Exit();
    });
    timer.Start(10);
    loop.Run();
    timer.Stop();
    return held;
}

/// Runs `act` once on the GUI thread as soon as `ready` holds (polled every
/// 20 ms, also inside modal loops) until it is stopped.
class WhenReady : public wxTimer {
public:
    WhenReady(std::function<bool()> ready, std::function<void()> act)
        : ready_(std::move(ready)), act_(std::move(act)) {
        Start(20);
    }
    void Notify() override {
        if (fired || !ready_()) return;
        fired = true;
        Stop();
        act_();
    }
    bool fired = false;

private:
    std::function<bool()> ready_;
    std::function<void()> act_;
};

/// The shown top-level box of class T (the newest first), or null.
template <class T>
T* shown_box() {
    for (auto node = wxTopLevelWindows.rbegin(); node != wxTopLevelWindows.rend(); ++node) {
        if (auto* box = dynamic_cast<T*>(*node); box && box->IsShown()) return box;
    }
    return nullptr;
}

/// The toolkit's native message boxes (`wxMessageBox`): recorded and
/// answered OK without showing them, since they have no window of the
/// toolkit's own to act on.
class MessageBoxHook : public wxModalDialogHook {
public:
    struct Shown {
        std::string title;
        std::string message;
        long style;
    };
    std::vector<Shown> shown;

protected:
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
        if (!box) return wxID_NONE;
        shown.push_back({box->GetTitle().utf8_string(), box->GetMessage().utf8_string(),
                         box->GetMessageDialogStyle()});
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

/// The process's hook, registered on first use.
inline MessageBoxHook& message_box_hook() {
    static MessageBoxHook* hook = [] {
        auto* h = new MessageBoxHook;
        h->Register();
        return h;
    }();
    return *hook;
}
