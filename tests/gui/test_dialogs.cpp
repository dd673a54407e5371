// The engine's dialogs as boxes: placement, icon and buttons of a box,
// silent mode, the pause question, number entry, and a worker thread's
// question shown by the GUI thread through the task queue.
#include <gtest/gtest.h>

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/uiaction.h>

#include <atomic>
#include <string>
#include <vector>

#include "GuiDialogs.h"
#include "GuiTesting.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "ThreadTesting.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "runtime/RTException.h"

namespace {

wxWindow* main_window() {
    return gui_windows().main_window;
}

/// What a shown box looked like, and the press that closed it.
struct Seen {
    wxPoint position;
    wxSize size;
    std::string title;
    std::string message;
    std::vector<std::pair<int, std::string>> buttons;
    wxImage icon;
};

// Copies what the checks need while the box still exists, because the press that follows ends it.
// Buttons are listed in child order, which the tests compare too.
Seen look_at(innerDialog* box) {
    Seen seen;
    seen.position = box->GetPosition();
    seen.size = box->GetSize();
    seen.title = box->GetTitle().utf8_string();
    for (wxWindow* child : box->GetChildren()) {
        if (auto* b = dynamic_cast<wxButton*>(child)) {
            seen.buttons.emplace_back(b->GetId(), b->GetLabel().utf8_string());
        } else if (auto* t = dynamic_cast<wxStaticText*>(child)) {
            seen.message = t->GetLabel().utf8_string();
        } else if (auto* i = dynamic_cast<wxStaticBitmap*>(child)) {
            seen.icon = i->GetBitmap().ConvertToImage();
        }
    }
    return seen;
}

bool same_image(const wxImage& a, const wxImage& b) {
    // Equal sizes are required before the comparison, since it reads as many bytes from b as a
    // holds. Only the three colour bytes per pixel count; a mask or alpha channel is not compared.
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return false;
    const size_t n = static_cast<size_t>(a.GetWidth()) * a.GetHeight() * 3;
    return std::equal(a.GetData(), a.GetData() + n, b.GetData());
}

wxImage art(const wxArtID& id) {
    return wxArtProvider::GetBitmap(id, wxART_MESSAGE_BOX).ConvertToImage();
}

/// Runs `ask` on the GUI thread while a poller looks at the box and
/// presses `button` (0: closes it by its close box).
template <class Ask>
Seen answer_modal(Ask ask, int button) {
    Seen seen;
    // The poller has to be running before ask is called: ask blocks in the box's modal loop, and
    // only the timer firing inside that loop can press a button and let it return.
    WhenReady poller([] { return shown_box<innerDialog>() != nullptr; },
                     [&] {
                         innerDialog* box = shown_box<innerDialog>();
                         seen = look_at(box);
                         if (button) {
                             press(box, button);
                         } else {
                             box->Close();
                         }
                     });
    ask();
    // If ask returned without showing a box, the poller never fired and the returned Seen is
    // empty.
    EXPECT_TRUE(poller.fired);
    return seen;
}

// Sets the global silent flag for one scope. The destructor restores the earlier value, also when
// a failed ASSERT leaves the test early.
class SilentScope {
public:
    explicit SilentScope(bool on) : kept_(global_data().silent) { global_data().silent = on; }
    ~SilentScope() { global_data().silent = kept_; }

private:
    bool kept_;
};

}  // namespace

TEST(Dialogs, PlacementBesideTheParentOrOnTheScreenCentre) {
    main_window()->Show();
    const wxSize parent = main_window()->GetSize();
    // The three rows cover a box beside its parent, one without a parent, and one centred on its
    // parent.
    const struct {
        wxWindow* parent;
        bool centred;
    } rows[] = {{main_window(), false}, {nullptr, false}, {main_window(), true}};
    for (const auto& row : rows) {
        Seen seen = answer_modal(
            [&] {
                Dialog::askok(row.parent, "Place", "Where am I?", dialog_information, row.centred);
            },
            wxID_YES);
        const wxRect screen = wxDisplay(0u).GetGeometry();
        const int cx = (screen.width - seen.size.x) / 2;
        const int cy = (screen.height - seen.size.y) / 2;
        if (row.centred) {
            const wxRect p = main_window()->GetRect();
            // The tolerance of 1 here and below allows for different rounding of the halves and
            // fractions.
            EXPECT_NEAR(seen.position.x, p.x + (p.width - seen.size.x) / 2, 1);
            EXPECT_NEAR(seen.position.y, p.y + (p.height - seen.size.y) / 2, 1);
        } else if (row.parent) {
            // A box with a parent is shifted from the screen centre by a third of the parent's
            // width to the right and a fifth of its height up. A parent of 900 x 500 gives 300
            // right and 100 up.
            EXPECT_NEAR(seen.position.x, cx + parent.x / 3, 1);
            EXPECT_NEAR(seen.position.y, cy - parent.y / 5, 1);
        } else {
            EXPECT_NEAR(seen.position.x, cx, 1);
            EXPECT_NEAR(seen.position.y, cy, 1);
        }
    }
}

TEST(Dialogs, IconsByKindAndButtonsByLabel) {
    const struct {
        int kind;
        wxArtID art;
    } kinds[] = {{1, wxART_INFORMATION},
                 {2, wxART_WARNING},
                 {3, wxART_QUESTION},
                 {4, wxART_ERROR},
                 {7, wxART_INFORMATION}};
    for (const auto& row : kinds) {
        Seen seen =
            answer_modal([&] { Dialog::askok(main_window(), "Kind", "icon", row.kind); }, wxID_YES);
        EXPECT_TRUE(same_image(seen.icon, art(row.art))) << row.kind;
        ASSERT_EQ(seen.buttons.size(), 1u);
        // The single OK button carries the id wxID_YES, which is why these boxes are answered with
        // that id.
        EXPECT_EQ(seen.buttons[0], std::make_pair(int(wxID_YES), std::string("OK")));
        EXPECT_EQ(seen.message, "icon");
        EXPECT_EQ(seen.title, "Kind");
    }
    int answer = 0;
    Seen seen = answer_modal(
        [&] { answer = Dialog::yesnodlg(main_window(), "", "three", "One", "Two", "Three"); },
        wxID_NO);
    // The answer is the button's place counted from 1, so the second button, wxID_NO, gives 2.
    EXPECT_EQ(answer, 2);
    // An empty title is replaced by the program's name.
    EXPECT_EQ(seen.title, "Vantrel");
    const std::vector<std::pair<int, std::string>> buttons = {
        {wxID_YES, "One"}, {wxID_NO, "Two"}, {wxID_CANCEL, "Three"}};
    EXPECT_EQ(seen.buttons, buttons);
}

TEST(Dialogs, AnswersOfTheQuestions) {
    bool yes = false;
    // The last argument is the opposite of the button pressed, here and in the next question, so
    // the result can only come from the press.
    Seen seen =
        answer_modal([&] { yes = Dialog::askyesno(main_window(), "Q", "sure?", false); }, wxID_YES);
    EXPECT_TRUE(yes);
    const std::vector<std::pair<int, std::string>> buttons = {{wxID_YES, "YES"}, {wxID_NO, "NO"}};
    EXPECT_EQ(seen.buttons, buttons);
    answer_modal([&] { yes = Dialog::askyesno(main_window(), "Q", "sure?", true); }, wxID_NO);
    EXPECT_FALSE(yes);

    int answer = 0;
    answer_modal([&] { answer = Dialog::yesnodlg(main_window(), "Q", "m", "A", "B", "C"); },
                 wxID_CANCEL);
    EXPECT_EQ(answer, 3);
    // The close box of a modal box is no button: 3.
    answer_modal([&] { answer = Dialog::yesnodlg(main_window(), "Q", "m", "A", "B", ""); }, 0);
    EXPECT_EQ(answer, 3);

    seen = answer_modal([&] { Dialog::pause_quit(main_window(), "Paused", "go on?"); }, wxID_YES);
    const std::vector<std::pair<int, std::string>> pause = {{wxID_YES, "Continue"},
                                                            {wxID_NO, "Edit"}};
    EXPECT_EQ(seen.buttons, pause);
    EXPECT_TRUE(same_image(seen.icon, art(wxART_QUESTION)));
    int category = 0;
    answer_modal(
        [&] {
            // "Edit" makes pause_quit throw instead of return. Catching inside the lambda lets
            // answer_modal finish its own check and return; category stays 0 if nothing was
            // thrown.
            try {
                Dialog::pause_quit(main_window(), "Paused", "go on?");
            } catch (const RTException& e) {
                category = e.category;
            }
        },
        wxID_NO);
    EXPECT_EQ(category, 255);
}

TEST(Dialogs, SilentAsksNothingButThePause) {
    SilentScope silent(true);
    Dialog::askok(main_window(), "T", "not shown");
    // In silent mode the last argument is itself the answer, so true and false are both tried.
    EXPECT_TRUE(Dialog::askyesno(main_window(), "T", "m", true));
    EXPECT_FALSE(Dialog::askyesno(main_window(), "T", "m", false));
    // No button yields 0, so a silent call can be told from an answered one.
    EXPECT_EQ(Dialog::yesnodlg(main_window(), "T", "m", "A", "B", "C"), 0);
    EXPECT_EQ(shown_box<innerDialog>(), nullptr);
    int category = 0;
    // The pause question still opens a box in silent mode and therefore needs the poller to answer
    // it.
    Seen seen = answer_modal(
        [&] {
            try {
                Dialog::pause_quit(main_window(), "Paused", "still asked");
            } catch (const RTException& e) {
                category = e.category;
            }
        },
        wxID_NO);
    EXPECT_EQ(seen.message, "still asked");
    EXPECT_EQ(category, 255);
}

TEST(Dialogs, GetDoubleAsksUntilANumber) {
    double value = 2.5;
    std::vector<std::string> offered;
    std::vector<bool> has_cancel;
    const char* typed[] = {"abc", "7"};
    int step = 0;
    wxTimer poller;
    poller.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        auto* box = shown_box<wxTextEntryDialog>();
        // EndModal is valid only once the modal loop runs, and the step check keeps the index
        // inside the two typed texts. A third box would stay open unanswered.
        if (!box || !box->IsModal() || step >= 2) return;
        offered.push_back(box->GetValue().utf8_string());
        has_cancel.push_back(box->FindWindow(wxID_CANCEL) != nullptr);
        box->SetValue(typed[step++]);
        box->EndModal(wxID_OK);
    });
    poller.Start(20);
    // Blocks until a number is entered while the timer answers: the first box offers 2.5 and gets
    // "abc", which is refused; the second offers "abc" and gets "7", which ends the call.
    EXPECT_TRUE(Get_Double(main_window(), &value, "Input", "Enter a value"));
    poller.Stop();
    EXPECT_EQ(value, 7.0);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0], "2.5");
    EXPECT_EQ(offered[1], "abc");  // shown again with the text as typed
    // The entry has no Cancel button, so the only way on is a text that reads as a number.
    EXPECT_FALSE(has_cancel[0]);
}

TEST(Dialogs, WorkerQuestionThroughTheQueue) {
    const struct {
        // In the first row the question's default is true but No is pressed, so 0 proves the press
        // was used. In the second, closing the box gives 3, as for a modal box.
        int button;  // 0: the close box
        int expected_yesno;
    } rows[] = {{wxID_NO, 0}, {0, 3}};
    for (const auto& row : rows) {
        // Written by the worker while the GUI thread polls it, hence atomic. -1 lies outside the
        // answers 0 to 3 and means none has arrived.
        std::atomic<int> answer{-1};
        std::atomic<ThreadContext*> context{nullptr};
        Worker worker([&] {
            // Stored before the question is asked, so it is set by the time the GUI thread sees
            // the box.
            context = current_context();
            if (row.button == wxID_NO) {
                answer = Dialog::askyesno(main_window(), "Worker", "from a job", true) ? 1 : 0;
            } else {
                answer = Dialog::yesnodlg(main_window(), "Worker", "close me", "A", "B", "");
            }
        });
        ASSERT_EQ(worker.start(), 0);
        // Running the loop also runs the task queue, through which the worker's request reaches
        // the GUI thread and opens the box.
        ASSERT_TRUE(run_until([] { return shown_box<innerDialog>() != nullptr; }));
        innerDialog* box = shown_box<innerDialog>();
        // The box is not modal: the GUI thread carries on with this test while the worker waits,
        // which its context shows by a waiting mark of 1.
        EXPECT_FALSE(box->IsModal());
        ASSERT_NE(context.load(), nullptr);
        EXPECT_EQ(context.load()->waiting_mark.load(), 1);
        EXPECT_EQ(answer.load(), -1);
        if (row.button) {
            // A real click of the pointer on the button.
            wxWindow* button = box->FindWindow(row.button);
            // The pointer acts on screen positions, so the button must really be visible before
            // its rectangle is read.
            ASSERT_TRUE(run_until([&] { return button->IsShownOnScreen(); }));
            const wxRect r = button->GetScreenRect();
            wxUIActionSimulator pointer;
            pointer.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
            // Gives the loop 100 ms to handle the pointer's move before the click; the condition
            // never holds.
            run_until([] { return false; }, 100);
            pointer.MouseClick();
        } else {
            box->Close();
        }
        // The loop has to keep turning until the answer is in, because the click and the closing
        // of the box are handled on this thread. Only then is the worker waited for.
        ASSERT_TRUE(run_until([&] { return answer.load() != -1; }));
        worker.wait();
        EXPECT_EQ(answer.load(), row.expected_yesno);
        EXPECT_EQ(shown_box<innerDialog>(), nullptr);  // task 47 took it away
    }
}

TEST(Dialogs, GetDoubleFromAWorkerIsRefused) {
    std::string message;
    Worker worker([&] {
        double value = 1;
        try {
            Get_Double(main_window(), &value, "c", "m");
        } catch (const RTException& e) {
            // The message may be null, and building a string from a null pointer is undefined, so
            // an empty text stands in.
            message = e.message ? e.message.get() : "";
        }
    });
    ASSERT_EQ(worker.start(), 0);
    worker.wait();
    // The worker has ended by now, so the plain string can be read without a lock. It would be
    // empty had no exception been thrown.
    EXPECT_EQ(message, "Call Get_Double from wrong thread!");
}
