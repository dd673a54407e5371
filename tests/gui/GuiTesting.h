#pragma once
// Helpers of the GUI tests: running the event loop until something holds,
// acting on a box while its modal loop runs, and the toolkit's own message
// boxes, which the tests answer through the modal hook.

#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "GuiDialogs.h"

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

/// Presses the button `id` of an engine dialog.
inline void press(innerDialog* box, int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(box->FindWindow(id));
    box->GetEventHandler()->ProcessEvent(click);
}

/// The message of an engine dialog.
inline std::string label_of(innerDialog* box) {
    for (wxWindow* child : box->GetChildren()) {
        if (auto* t = dynamic_cast<wxStaticText*>(child)) return t->GetLabel().utf8_string();
    }
    return {};
}

/// The name an answered engine box is given: a box opened for a worker stays
/// on the screen after its press until the worker has it closed, which on a
/// busy machine may take longer than a poll, and must not count twice.
inline const char* const answered_box_name = "answered dialog";

/// The newest shown engine box that `answer_box` has not pressed, or null.
inline innerDialog* unanswered_box() {
    for (auto node = wxTopLevelWindows.rbegin(); node != wxTopLevelWindows.rend(); ++node) {
        auto* box = dynamic_cast<innerDialog*>(*node);
        if (box && box->IsShown() && box->GetName() != answered_box_name) return box;
    }
    return nullptr;
}

/// Presses `id` on the box once: it is marked as answered first.
inline void answer_box(innerDialog* box, int id) {
    box->SetName(answered_box_name);
    press(box, id);
}

/// Presses `button` on each engine dialog that shows while `act` runs (a
/// number entry keeps the number it offers); the boxes' titles and messages.
template <class Act>
std::vector<std::pair<std::string, std::string>> answering(int button, Act act) {
    std::vector<std::pair<std::string, std::string>> seen;
    wxTimer poll;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (auto* entry = shown_box<wxTextEntryDialog>(); entry && entry->IsModal()) {
            entry->EndModal(wxID_OK);
        } else if (innerDialog* box = unanswered_box()) {
            seen.emplace_back(box->GetTitle().utf8_string(), label_of(box));
            answer_box(box, button);
        }
    });
    poll.Start(20);
    act();
    poll.Stop();
    return seen;
}

/// The toolkit's file dialogs: each is answered with the next queued path
/// (OK) or, when none is queued, Cancel, without showing it; what each was
/// opened with is recorded.
class FileDialogHook : public wxModalDialogHook {
public:
    struct Shown {
        std::string message, folder, file, wildcard;
        long style;
    };
    FileDialogHook() { Register(); }
    ~FileDialogHook() override { Unregister(); }
    std::deque<std::string> answers;
    std::vector<Shown> shown;

protected:
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxFileDialog*>(dialog);
        if (!box) return wxID_NONE;
        shown.push_back({box->GetMessage().utf8_string(), box->GetDirectory().utf8_string(),
                         box->GetFilename().utf8_string(), box->GetWildcard().utf8_string(),
                         box->GetWindowStyle()});
        if (answers.empty()) return wxID_CANCEL;
        box->SetPath(wxString::FromUTF8(answers.front()));
        answers.pop_front();
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

/// A picture of the whole test display, taken with ImageMagick's `import`.
struct ScreenPicture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    /// Pixels of exactly this colour inside the rectangle.
    int count(const wxRect& r, int red, int green, int blue) const {
        int n = 0;
        for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, height); ++y) {
            for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, width); ++x) {
                const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
                n += p[0] == red && p[1] == green && p[2] == blue ? 1 : 0;
            }
        }
        return n;
    }
};

/// The display as it is now (after pending paints); empty when it could not be taken.
inline ScreenPicture screen_picture() {
    ScreenPicture picture;
    const std::string file = "screen_" + std::to_string(::getpid()) + ".ppm";
    if (std::system(("import -window root -depth 8 ppm:" + file + " 2>/dev/null").c_str()) != 0)
        return picture;
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) return picture;
    int maxval = 0;
    if (std::fscanf(in, "P6 %d %d %d", &picture.width, &picture.height, &maxval) == 3 &&
        maxval == 255) {
        std::fgetc(in);
        picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
        if (std::fread(picture.rgb.data(), 1, picture.rgb.size(), in) != picture.rgb.size())
            picture.rgb.clear();
    }
    std::fclose(in);
    std::remove(file.c_str());
    if (picture.rgb.empty()) picture.width = picture.height = 0;
    return picture;
}
