// The editor's find-and-replace box: the searches on the control, the box
// opened and closed by the Find command, and its buttons acting on the
// script's text and selection.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "EditPage.h"
#include "FindReplace.h"
#include "GuiTesting.h"
#include "GuiWindows.h"
#include "HeatScript.h"
#include "MainWindow.h"
#include "PageStack.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"

namespace fs = std::filesystem;

namespace {

MainWindow& frame() {
    return *gui_windows().main_window;
}

PageStack& book() {
    return *gui_windows().notebook;
}

/// The message boxes shown since the last call.
std::vector<MessageBoxHook::Shown> boxes() {
    std::vector<MessageBoxHook::Shown> shown;
    shown.swap(message_box_hook().shown);
    return shown;
}

void press(wxWindow* box, int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(box->FindWindow(id));
    box->GetEventHandler()->ProcessEvent(click);
}

std::pair<int, int> selection(EditPage& edit) {
    return {edit.GetSelectionStart(), edit.GetSelectionEnd()};
}

/// One script job "heat.pde" in the test's folder, its editor holding `text`.
class FindReplaceTest : public testing::Test {
protected:
    void SetUp() override {
        global_data().keep_running = true;
        const std::string path = (fs::current_path() / "heat.pde").string();
        std::ofstream(path) << heat_script;
        job = book().GUIcreatejob(path.c_str(), job_script, false, false);
        ASSERT_NE(job, nullptr);
        edit = static_cast<EditPage*>(job->editor_page);
        ASSERT_NE(edit, nullptr);
        boxes();
    }
    void TearDown() override {
        for (PageItem* p = PageItem::chain_head(); p; p = PageItem::chain_head()) {
            const size_t pages = book().GetPageCount();
            if (auto* e = static_cast<EditPage*>(p->editor_page)) e->SetSavePoint();
            book().closefile(p, true);
            ASSERT_TRUE(run_until([&] { return book().GetPageCount() < pages; }));
        }
    }
    /// The Find command of the main window's Edit menu.
    void find_command() {
        wxCommandEvent event(wxEVT_MENU, cmd_find);
        event.SetEventObject(&frame());
        frame().GetEventHandler()->ProcessEvent(event);
    }
    /// Opens the box over `text` with the caret at `caret`.
    FindReplaceDialog& open(const char* text, int caret) {
        edit->SetText(text);
        edit->SetEmptySelection(caret);
        find_command();
        EXPECT_NE(edit->find_dialog, nullptr);
        return *edit->find_dialog;
    }
    PageItem* job = nullptr;
    EditPage* edit = nullptr;
};

}  // namespace

TEST_F(FindReplaceTest, OneSearchFollowsTheDirectionWordAndCaseOptions) {
    struct Case {
        const char* text;
        int from, to;  ///< Selection before the search.
        const char* find;
        int flags;
        bool found;
        int at_from, at_to;  ///< Selection after it.
    };
    // "one Two two twofold": Two 4..7, two 8..11, twofold 12..19.
    const char* words = "one Two two twofold";
    const Case cases[] = {
        {words, 0, 0, "two", find_down, true, 4, 7},  // case ignored
        {words, 0, 0, "two", find_down | find_match_case, true, 8, 11},
        {words, 8, 11, "two", find_down | find_match_case, true, 12, 15},
        {words, 8, 11, "two", find_down | find_whole_word | find_match_case, false, 8, 11},
        // Backward from the selection end less the text's length: a
        // selected match is not found again, nor one ending at a bare caret.
        {words, 8, 11, "two", 0, true, 4, 7},
        {words, 11, 11, "two", 0, true, 4, 7},
        {words, 2, 5, "two", 0, false, 2, 5},
        {words, 0, 0, "", find_down, false, 0, 0},
        // Positions are the document's bytes: "\xC3\xA4" is one character.
        {"W\xC3\xA4rme w\xC3\xA4rme", 0, 0, "w\xC3\xA4rme", find_down | find_match_case, true, 7,
         13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.find) + " flags " + std::to_string(c.flags) + " from " +
                     std::to_string(c.from));
        edit->SetText(wxString::FromUTF8(c.text));
        edit->SetSelection(c.from, c.to);
        EXPECT_EQ(edit->find(wxString::FromUTF8(c.find), c.flags), c.found);
        EXPECT_EQ(selection(*edit), std::make_pair(c.at_from, c.at_to));
        if (c.found) {
            EXPECT_EQ(edit->GetCurrentPos(), c.at_to);
        }
    }
}

TEST_F(FindReplaceTest, FindNextAndReplaceActOnlyOnTheMatchJustFound) {
    FindReplaceDialog& box = open("red green red", 0);
    EXPECT_EQ(box.GetTitle(), "Find and Replace <heat>");
    EXPECT_TRUE(box.IsShown());

    press(&box, FindReplaceDialog::id_find_next);
    auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "No More Matches.");
    EXPECT_EQ(shown[0].title, "Message");

    // Replace without a match selected finds one first and shows it.
    box.find_text->SetValue("red");
    box.replace_text->SetValue("blue");
    press(&box, FindReplaceDialog::id_replace);
    EXPECT_EQ(edit->GetText(), "red green red") << "nothing was found yet";
    EXPECT_EQ(selection(*edit), std::make_pair(0, 3));
    press(&box, FindReplaceDialog::id_replace);
    EXPECT_EQ(edit->GetText(), "blue green red");
    EXPECT_EQ(selection(*edit), std::make_pair(0, 4));
    press(&box, FindReplaceDialog::id_replace);
    EXPECT_EQ(edit->GetText(), "blue green red") << "a replacement needs a new search";
    EXPECT_EQ(selection(*edit), std::make_pair(11, 14));

    // Find->Replace searches first; a failed search replaces nothing.
    edit->SetSelection(4, 4);
    press(&box, FindReplaceDialog::id_find_replace);
    EXPECT_EQ(edit->GetText(), "blue green blue");
    EXPECT_EQ(selection(*edit), std::make_pair(11, 15));
    press(&box, FindReplaceDialog::id_find_replace);
    EXPECT_EQ(edit->GetText(), "blue green blue");
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(FindReplaceTest, AMoveOrAnEditAfterFindNextLeavesReplaceToFindAgain) {
    struct Case {
        const char* name;
        std::function<void(EditPage&)> after_find;  ///< Done between Find Next and Replace.
        const char* text;  ///< After the Replace.
        std::pair<int, int> selected;
    };
    // "red green red": Find Next from 0 selects 0..3; the hand move selects "green".
    const Case cases[] = {
        {"selection moved", [](EditPage& e) { e.SetSelection(4, 9); }, "red green red", {10, 13}},
        {"caret moved", [](EditPage& e) { e.GotoPos(1); }, "red green red", {10, 13}},
        // An edit before the match shifts it: the same positions hold other text.
        {"text typed before", [](EditPage& e) {
             e.InsertText(0, "x");
             e.SetSelection(0, 3);
         },
         "xred green red", {11, 14}},
        // Moved away and back: still the match, replaced.
        {"moved back", [](EditPage& e) {
             e.GotoPos(8);
             e.SetSelection(0, 3);
         },
         "blue green red", {0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FindReplaceDialog& box = open("red green red", 0);
        box.find_text->SetValue("red");
        box.replace_text->SetValue("blue");
        press(&box, FindReplaceDialog::id_find_next);
        ASSERT_EQ(selection(*edit), std::make_pair(0, 3));
        c.after_find(*edit);
        press(&box, FindReplaceDialog::id_replace);
        EXPECT_EQ(edit->GetText(), c.text);
        EXPECT_EQ(selection(*edit), c.selected);
        // Replace All after a hand move searches too: the selected
        // "green" is not replaced.
        edit->SetText("red green red");
        press(&box, FindReplaceDialog::id_find_next);
        edit->SetSelection(4, 9);
        press(&box, FindReplaceDialog::id_replace_all);
        EXPECT_EQ(edit->GetText(), "red green blue");
        boxes();
        find_command();  // closes it
    }
}

TEST_F(FindReplaceTest, ReplaceAllWorksFromTheSelectionOnAndReportsTheCount) {
    struct Case {
        const char* text;
        int caret;
        bool find_first;  ///< Find Next selects a match before Replace All.
        bool backward;
        const char* find;
        const char* replace;
        const char* result;
        const char* report;
    };
    const Case cases[] = {
        {"cat cat cat", 4, false, false, "cat", "dog", "cat dog dog", "2 Matches replaced."},
        {"cat cat cat", 4, false, false, "cow", "dog", "cat cat cat", "0 Matches replaced."},
        // The match Find Next selected is replaced and counted.
        {"cat cat", 0, true, false, "cat", "cats", "cats cats", "2 Matches replaced."},
        // Backward, a replacement holding the find text is not found again.
        {"xa xa xa END", 12, false, true, "xa", "xax", "xax xax xax END", "3 Matches replaced."},
        {"xa xa", 5, false, false, "", "y", "xa xa", "0 Matches replaced."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.find);
        FindReplaceDialog& box = open(c.text, c.caret);
        box.find_text->SetValue(c.find);
        box.replace_text->SetValue(c.replace);
        box.backward->SetValue(c.backward);
        if (c.find_first) {
            press(&box, FindReplaceDialog::id_find_next);
            ASSERT_TRUE(edit->last_find);
        }
        press(&box, FindReplaceDialog::id_replace_all);
        EXPECT_EQ(edit->GetText(), c.result);
        EXPECT_FALSE(edit->last_find);
        const auto shown = boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].message, c.report);
        EXPECT_EQ(shown[0].title, "Message");
        find_command();  // closes it
        EXPECT_EQ(edit->find_dialog, nullptr);
    }
}

TEST_F(FindReplaceTest, TheFindCommandClosesAnOpenBoxAndTheNextOneKeepsItsSettings) {
    FindReplaceDialog& first = open("alpha beta", 0);
    // A fresh editor's box searches forward with empty texts.
    EXPECT_EQ(first.find_text->GetValue(), "");
    EXPECT_FALSE(first.backward->GetValue());
    EXPECT_EQ(first.get_flags(), find_down);
    first.find_text->SetValue("beta");
    first.replace_text->SetValue("gamma");
    first.whole_words->SetValue(true);
    first.match_case->SetValue(true);
    first.backward->SetValue(true);
    EXPECT_EQ(first.get_flags(), find_whole_word | find_match_case);
    press(&first, wxID_CLOSE);
    EXPECT_EQ(edit->find_dialog, nullptr);

    // Reopened at once, before the old box is gone, from the editor's own
    // menu: the last texts and options; opening clears the last-find flag.
    edit->last_find = true;
    wxCommandEvent menu(wxEVT_MENU, cmd_find);
    edit->GetEventHandler()->ProcessEvent(menu);
    FindReplaceDialog* second = edit->find_dialog;
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, &first);
    EXPECT_FALSE(edit->last_find);
    EXPECT_EQ(second->find_text->GetValue(), "beta");
    EXPECT_EQ(second->replace_text->GetValue(), "gamma");
    EXPECT_TRUE(second->whole_words->GetValue());
    EXPECT_TRUE(second->match_case->GetValue());
    EXPECT_TRUE(second->backward->GetValue());

    // The close box only hides it; the next Find command destroys it and
    // the one after opens a new box.
    second->Close();
    EXPECT_TRUE(run_until([&] { return !second->IsShown(); }));
    EXPECT_EQ(edit->find_dialog, second);
    find_command();
    EXPECT_EQ(edit->find_dialog, nullptr);
    find_command();
    ASSERT_NE(edit->find_dialog, nullptr);
    EXPECT_TRUE(edit->find_dialog->IsShown());
}
