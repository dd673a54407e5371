// The script editor: colouring by the script tokenizer and the grammar's
// keywords, the extension test of the file commands, and the editor control
// itself in a real window.
#include <gtest/gtest.h>

#include <wx/stc/stc.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "EditPage.h"
#include "EditToken.h"
#include "FileKinds.h"
#include "GuiFonts.h"
#include "GuiTesting.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "PageStack.h"
#include "control/Config.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"
#include "runtime/BString.h"

namespace {

/// The style of every byte of the text after one styling pass, as digits.
std::string styles_of(wxStyledTextCtrl& control, const std::string& text) {
    control.SetText(wxString::FromUTF8(text.c_str()));
    EditToken tokenizer;
    tokenizer.set_script_syntax();
    style_script(control, tokenizer);
    std::string out;
    for (int k = 0; k < control.GetTextLength(); ++k) {
        out += static_cast<char>('0' + control.GetStyleAt(k));
    }
    return out;
}

namespace fs = std::filesystem;

PageStack& book() {
    return *gui_windows().notebook;
}

/// A text job showing `text`, the selected page; its editor.
EditPage* text_job(const std::string& name, const std::string& text) {
    const fs::path path = fs::current_path() / name;
    std::ofstream(path) << text;
    global_data().keep_running = true;
    PageItem* item = book().GUIcreatejob(path.string().c_str(), job_text, false, false);
    return item ? static_cast<EditPage*>(item->editor_page) : nullptr;
}

void close_jobs() {
    while (PageItem* p = PageItem::chain_head()) {
        if (auto* edit = static_cast<EditPage*>(p->editor_page)) edit->SetSavePoint();
        const size_t pages = book().GetPageCount();
        book().closefile(p, true);
        if (!run_until([&] { return book().GetPageCount() < pages; })) return;
    }
}

void key(EditPage* edit, int code) {
    wxKeyEvent down(wxEVT_KEY_DOWN);
    down.m_keyCode = code;
    down.SetEventObject(edit);
    edit->GetEventHandler()->ProcessEvent(down);
}

/// The editor's rectangle on the screen once everything pending is painted.
wxRect painted(EditPage* edit) {
    hide_about();
    edit->Refresh();
    edit->Update();
    run_until([] { return false; }, 300);
    return edit->GetScreenRect();
}

}  // namespace

TEST(ScriptColouring, StylesPerCharacter) {
    auto* control = new wxStyledTextCtrl(gui_windows().main_window, wxID_ANY);
    control->SetLexer(wxSTC_LEX_CONTAINER);
    const struct {
        const char* text;
        const char* styles;
    } rows[] = {
        // keyword, string with its quotes, nested brace comment, line comment
        // with its newline, then plain text
        {"ACUMESH 'a' { c { d } e } ! f\nx",
         "3333333" "0" "111" "0" "4444444444444" "0" "4444" "0"},
        {"acuMesh End", "33333330333"},
        {"<identifier>", "000000000000"},
        {"identifier", "0000000000"},
        {"{ a\nEND", "4444444"},              // an unclosed brace runs to the end
        {"/* { */ x", "444444444"},            // "*/" does not close the "{"
        {"/* { } */ END", "4444444440333"},    // closed in order, both forms
        {"x/y END", "0000333"},                // a slash without a star is text
        {"! note\nEND", "4444444333"},         // the newline ends the comment
        {"TITLE 'open", "33333011111"},         // a string left open at the end
        {"\"ab\" END", "11110333"},              // the double quote
        {"x = 1.5e3 ! c", "0000000000444"},
        {"", ""},
        {"  END  ", "0033300"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(styles_of(*control, row.text), row.styles) << row.text;
    }
    // A second pass over changed text starts again at position 0.
    EXPECT_EQ(styles_of(*control, "{ END"), "44444");
    EXPECT_EQ(styles_of(*control, "END }"), "33300");
    control->Destroy();
}

TEST(ScriptColouring, KeywordsAreTheGrammarNamesFromTheFirstLetteredOne) {
    // 463 names, of which the first 44 are punctuation and token classes.
    EXPECT_EQ(keyword_count(), 463 - 44);
    const struct {
        const char* word;
        bool keyword;
    } rows[] = {
        {"ACUMESH", true}, {"acumesh", true},     {"AcUmEsH", true},     {"END", true},
        {"TODEGREES", true}, {"STAGE_HISTORY", true}, {"VTKLIN", true},  {"ROTATION", true},
        {"<identifier>", false}, {"identifier", false}, {"<eof>", false}, {"ACUMESHX", false},
        {"", false},       {"u", false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_keyword(row.word), row.keyword) << row.word;
}

TEST(FileKinds, ExtensionTestInOrderOnTheUpperCasedExtension) {
    const struct {
        const char* path;
        FileKind kind;
    } rows[] = {
        {"/a/heat.pde", file_script}, {"/a/HEAT.PDE", file_script}, {"heat.Pde", file_script},
        {"/a/run.pg8", file_plot},    {"run.pg7", file_plot},       {"run.PG", file_plot},
        {"plan.dxf", file_dxf},       {"plan.DXF", file_dxf},       {"part.obj", file_obj},
        {"part.Obj", file_obj},       {"notes.txt", file_other},    {"noextension", file_other},
        {"/a.pde/notes", file_other}, {"heat.pde.bak", file_other}, {"a.b.obj", file_obj},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(file_kind_of(BString(row.path)), row.kind) << row.path;
    }
}

TEST(FileKinds, EachFilterPutsItsOwnKindFirst) {
    EXPECT_STREQ(file_filter(0),
                 "Scripts(*.pde)|*.pde|Graphics(*.pg8)|*.pg8|DXF(*.dxf)|*.dxf|OBJ(*.obj)|*.obj|"
                 "All Files(*)|*.*");
    EXPECT_EQ(std::string(file_filter(1)).rfind("Graphics(*.pg8)|*.pg8|Scripts", 0), 0u);
    EXPECT_EQ(std::string(file_filter(2)).rfind("DXF(*.dxf)|*.dxf|Scripts", 0), 0u);
    EXPECT_EQ(std::string(file_filter(3)).rfind("OBJ(*.obj)|*.obj|Scripts", 0), 0u);
    EXPECT_STREQ(file_filter(4),
                 "All Files(*)|*.*|Scripts(*.pde)|*.pde|Graphics(*.pg8)|*.pg8|DXF(*.dxf)|*.dxf");
    EXPECT_STREQ(file_filter(9), file_filter(4));
}

TEST(ScriptEditor, SetUpOfStylesColoursAndEditing) {
    EditPage* edit = text_job("setup.txt", "TITLE 'a'\n");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->GetName(), "stcwindow");
    EXPECT_EQ(edit->GetLexer(), wxSTC_LEX_CONTAINER);
    EXPECT_EQ(edit->StyleGetForeground(0), wxColour(0, 0, 0));
    EXPECT_EQ(edit->StyleGetForeground(3), wxColour(205, 0, 0));
    EXPECT_EQ(edit->StyleGetForeground(1), wxColour(0, 0, 205));
    for (int s = 4; s <= 9; ++s) EXPECT_EQ(edit->StyleGetForeground(s), wxColour(0, 100, 0)) << s;
    EXPECT_EQ(edit->colours[4], wxColour(191, 191, 191));
    EXPECT_EQ(edit->StyleGetForeground(wxSTC_STYLE_LINENUMBER), wxColour(47, 47, 47));
    EXPECT_EQ(edit->StyleGetBackground(wxSTC_STYLE_DEFAULT), wxColour(255, 255, 255));
    EXPECT_EQ(edit->GetTabWidth(), 4);
    EXPECT_EQ(edit->GetIndent(), 4);
    EXPECT_FALSE(edit->GetUseTabs());
    EXPECT_TRUE(edit->GetTabIndents());
    EXPECT_EQ(edit->GetLayoutCache(), wxSTC_CACHE_PAGE);
    EXPECT_EQ(edit->GetWrapMode(), wxSTC_WRAP_NONE);

    // A style request styles the whole text from position 0.
    edit->SetText("END { x\ny }");
    edit->Colourise(0, -1);
    EXPECT_EQ(edit->GetStyleAt(0), style_keyword);
    EXPECT_EQ(edit->GetStyleAt(10), style_comment);

    // The preferences' colours, when they carry them.
    Config* prefs = global_data().preferences;
    ASSERT_NE(prefs, nullptr);
    const uint8_t triples[5][3] = {{1, 2, 3}, {200, 10, 20}, {10, 20, 200}, {10, 150, 30},
                                   {220, 220, 100}};
    std::memcpy(prefs->edit_colours, triples, sizeof triples);
    prefs->edit_colours_set = true;
    book().initialize_editors();
    EXPECT_EQ(edit->StyleGetForeground(0), wxColour(1, 2, 3));
    EXPECT_EQ(edit->StyleGetForeground(3), wxColour(200, 10, 20));
    EXPECT_EQ(edit->StyleGetForeground(1), wxColour(10, 20, 200));
    EXPECT_EQ(edit->StyleGetForeground(9), wxColour(10, 150, 30));
    EXPECT_EQ(edit->colours[4], wxColour(220, 220, 100));
    prefs->edit_colours_set = false;
    book().initialize_editors();
    EXPECT_EQ(edit->StyleGetForeground(3), wxColour(205, 0, 0));
    close_jobs();
}

TEST(ScriptEditor, TabReplacesTheSelectionAndEnterKeepsTheIndentation) {
    EditPage* edit = text_job("keys.txt", "one\ntwo\nthree\nfour\n");
    ASSERT_NE(edit, nullptr);
    edit->SetSelection(0, edit->PositionFromLine(3));  // three lines
    key(edit, WXK_TAB);
    EXPECT_EQ(edit->GetText().utf8_string(), "\tfour\n");
    EXPECT_EQ(edit->GetCurrentPos(), 1);
    EXPECT_EQ(edit->GetSelectionStart(), edit->GetSelectionEnd());
    edit->GotoPos(3);
    key(edit, WXK_TAB);  // no selection: a tab character, not spaces
    EXPECT_EQ(edit->GetText().utf8_string(), "\tfo\tur\n");
    EXPECT_EQ(edit->GetCurrentPos(), 4);
    // Other keys go to the control.
    key(edit, WXK_END);
    EXPECT_EQ(edit->GetText().utf8_string(), "\tfo\tur\n");

    edit->SetText("      x = 1");
    edit->GotoPos(edit->GetTextLength());
    edit->CmdKeyExecute(wxSTC_CMD_NEWLINE);
    EXPECT_EQ(edit->GetText().utf8_string(), "      x = 1\n      ");
    EXPECT_EQ(edit->GetCurrentPos(), edit->PositionFromLine(1) + 6);
    edit->SetText("x = 1");
    edit->GotoPos(5);
    edit->CmdKeyExecute(wxSTC_CMD_NEWLINE);
    EXPECT_EQ(edit->GetText().utf8_string(), "x = 1\n");
    EXPECT_EQ(edit->GetCurrentPos(), 6);
    close_jobs();
}

TEST(ScriptEditor, ScreenShowsTheColoursAndAClickRestoresTheGreySelection) {
    // A large bold font, so that glyphs have pixels of their full colour.
    wxFont before = editor_font();
    EditPage::set_font_spec(BString("DejaVu Sans Mono"), 28, 700, 0);
    EditPage* edit = text_job("colours.txt", "END 'quoted' { note }\nxxxxxxxx\n");
    ASSERT_NE(edit, nullptr);
    edit->Colourise(0, -1);
    wxRect area = painted(edit);
    ScreenPicture shot = screen_picture();
    ASSERT_GT(shot.width, 0);
    EXPECT_GT(shot.count(area, 205, 0, 0), 20);
    EXPECT_GT(shot.count(area, 0, 0, 205), 20);
    EXPECT_GT(shot.count(area, 0, 100, 0), 20);
    // With EDITCOLORS the preferences' triples are drawn.
    Config* prefs = global_data().preferences;
    const uint8_t triples[5][3] = {{1, 2, 3}, {200, 10, 20}, {10, 20, 200}, {10, 150, 30},
                                   {191, 191, 191}};
    std::memcpy(prefs->edit_colours, triples, sizeof triples);
    prefs->edit_colours_set = true;
    book().initialize_editors();
    edit->Colourise(0, -1);
    area = painted(edit);
    shot = screen_picture();
    prefs->edit_colours_set = false;
    book().initialize_editors();
    EXPECT_EQ(shot.count(area, 205, 0, 0), 0);
    EXPECT_GT(shot.count(area, 200, 10, 20), 20);
    EXPECT_GT(shot.count(area, 10, 20, 200), 20);
    EXPECT_GT(shot.count(area, 10, 150, 30), 20);
    EXPECT_GT(shot.count(area, 1, 2, 3), 20);

    // A script error is marked in red until the next click.
    edit->SetSelBackground(true, wxColour(255, 0, 0));
    edit->SetSelection(edit->PositionFromLine(1), edit->PositionFromLine(1) + 6);
    area = painted(edit);
    shot = screen_picture();
    EXPECT_GT(shot.count(area, 255, 0, 0), 100);
    EXPECT_EQ(shot.count(area, 191, 191, 191), 0);
    wxMouseEvent click(wxEVT_LEFT_DOWN);
    click.SetEventObject(edit);
    edit->GetEventHandler()->ProcessEvent(click);
    edit->SetSelection(edit->PositionFromLine(1), edit->PositionFromLine(1) + 6);
    area = painted(edit);
    shot = screen_picture();
    EXPECT_EQ(shot.count(area, 255, 0, 0), 0);
    EXPECT_GT(shot.count(area, 191, 191, 191), 100);
    // A key press restores it too.
    edit->SetSelBackground(true, wxColour(255, 0, 0));
    key(edit, WXK_SHIFT);
    area = painted(edit);
    shot = screen_picture();
    EXPECT_EQ(shot.count(area, 255, 0, 0), 0);
    close_jobs();
    editor_font() = before;
}

TEST(ScriptEditor, FontSpecRoundTripAndSevenBitFaces) {
    wxFont before = editor_font();
    EditPage::set_font_spec(BString("DejaVu Sans Mono"), 13, 700, 1);
    BString face;
    int size = 0, weight = 0, italic = 0;
    ASSERT_TRUE(EditPage::get_font_spec(face, size, weight, italic));
    EXPECT_STREQ(face.c_str(), "DejaVu Sans Mono");
    EXPECT_EQ(size, 13);
    EXPECT_EQ(weight, 700);
    EXPECT_EQ(italic, 1);
    // A face the system does not have leaves the font usable, with its old face.
    EditPage::set_font_spec(BString("No Such Face At All"), 9, 400, 0);
    ASSERT_TRUE(EditPage::get_font_spec(face, size, weight, italic));
    EXPECT_TRUE(editor_font().IsOk());
    EXPECT_EQ(size, 9);
    EXPECT_EQ(italic, 0);
    EXPECT_EQ(seven_bit_face(wxString::FromUTF8("D\xc3\xa9tente Sans")), "D_tente Sans");
    EXPECT_EQ(seven_bit_face("Plain"), "Plain");
    editor_font() = before;
}

TEST(ScriptEditor, LoadsByMarkOrFallbackAndWritesUtf8WithoutAMark) {
    EditPage* edit = text_job("marked.txt", "\xEF\xBB\xBFTITLE '\xC3\xBC'\n");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->GetText().utf8_string(), "TITLE '\xC3\xBC'\n");
    EXPECT_FALSE(edit->modified());
    EXPECT_FALSE(edit->CanUndo());
    const std::string copy = (fs::current_path() / "copy.txt").string();
    edit->AppendText("x");
    ASSERT_TRUE(edit->write_file(copy));
    EXPECT_FALSE(edit->modified());  // whatever path it wrote
    std::ifstream in(copy, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "TITLE '\xC3\xBC'\nx");
    // Not UTF-8: the converter's fallback reads it as Latin-1.
    {
        std::ofstream(fs::current_path() / "latin.txt", std::ios::binary) << "TITLE '\xFC'\n";
    }
    EXPECT_TRUE(edit->load((fs::current_path() / "latin.txt").string()));
    EXPECT_EQ(edit->GetText().utf8_string(), "TITLE '\xC3\xBC'\n");
    // A write that fails keeps the text marked as changed.
    edit->AppendText("y");
    fs::create_directories("folder.txt");
    EXPECT_FALSE(edit->write_file((fs::current_path() / "folder.txt").string()));
    EXPECT_TRUE(edit->modified());
    // A file that cannot be read loads as an empty text.
    EXPECT_FALSE(edit->load((fs::current_path() / "nosuch.txt").string()));
    EXPECT_EQ(edit->GetTextLength(), 0);
    close_jobs();
}
