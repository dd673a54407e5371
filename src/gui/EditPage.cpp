/*
 * Implements the script editing control: file loading, saving and backup, the shared editor font,
 * and the keyboard, mouse and menu events. load fills the control, clears the undo history and
 * runs initialize, which applies the colours and font and picks the container lexer, so that the
 * control asks for its colouring through style_evt. The save point ties the file methods together:
 * load and a successful write_file set it, and ask_save reads it through modified(). The font
 * belongs to no single editor; the static font methods change one process-wide object that
 * initialize reads.
 */
#include "EditPage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <wx/colour.h>
#include <wx/ffile.h>
#include <wx/log.h>
#include <wx/menu.h>

#include "GuiFonts.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "PageStack.h"
#include "TabExpansion.h"
#include "control/Config.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "runtime/BString.h"
#include "runtime/TraceStack.h"

namespace {

/// The preferences' way to the editor font.
class EditorFont : public EditorFontFront {
public:
    void set_font_spec(const BString& face, int size, int weight, int italic) override {
        EditPage::set_font_spec(face, size, weight, italic);
    }
    bool current_font(BString& face, int& size, int& weight, int& italic) override {
        return EditPage::get_font_spec(face, size, weight, italic);
    }
};

wxColour dark_grey() {
    return wxTheColourDatabase->Find("DARK GREY");
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(EditPage, wxStyledTextCtrl)
    EVT_CONTEXT_MENU(EditPage::contextmenu_evt)
    EVT_SIZE(EditPage::size_evt)
    EVT_MENU(wxID_CUT, EditPage::cut_evt)
    EVT_MENU(wxID_COPY, EditPage::copy_evt)
    EVT_MENU(wxID_PASTE, EditPage::paste_evt)
    EVT_MENU(wxID_SELECTALL, EditPage::selectall_evt)
    EVT_MENU(wxID_REDO, EditPage::redo_evt)
    EVT_MENU(wxID_UNDO, EditPage::undo_evt)
    EVT_STC_STYLENEEDED(wxID_ANY, EditPage::style_evt)
    EVT_STC_CHARADDED(wxID_ANY, EditPage::charadded_evt)
    EVT_STC_MODIFIED(wxID_ANY, EditPage::text_changed_evt)
    EVT_KEY_DOWN(EditPage::key_evt)
    EVT_LEFT_DOWN(EditPage::leftdown_evt)
    EVT_MENU(cmd_find, EditPage::findreplace_evt)
wxEND_EVENT_TABLE()
// clang-format on

EditPage::EditPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                   long style)
    : wxStyledTextCtrl(parent, id, pos, size, style, "stcwindow") {
    TraceScope trace("EditPage::Constructor");
    // The tokenizer learns the script's quotes and comments before initialize selects the
    // container lexer, because from then on a style request may arrive.
    tokenizer_.set_script_syntax();
    initialize();
    // SetDropTarget hands the object to the control, so drop_ is only a borrowed pointer and must
    // not be deleted here.
    drop_ = new PageStackDrop(gui_windows().notebook);
    SetDropTarget(drop_);
    SetScrollWidthTracking(true);
}

EditPage::~EditPage() {
    TraceScope trace("~EditPage");
    // The control deletes its drop target with itself.
    drop_ = nullptr;
}

// The array is built on the first call and lives until the process ends, so the pointer stays
// valid. The index is the same as in the colours member.
const wxColour* EditPage::default_colours() {
    static const wxColour colours[colour_count] = {
        named_colour("black"), named_colour("red3"), named_colour("mediumblue"),
        named_colour("darkgreen"), named_colour("grey75")};
    return colours;
}

// Runs in the constructor and again after every load, so it must set each option outright and not
// rely on the state it finds. It reads the preferences and the shared font afresh each time.
void EditPage::initialize() {
    TraceScope trace("EditPage::initialize");
    StyleClearAll();
    // With the container lexer the control does no lexing itself; it sends a style-needed event,
    // which style_evt answers.
    SetLexer(wxSTC_LEX_CONTAINER);
    const Config* prefs = global_data().preferences;
    for (int k = 0; k < colour_count; ++k) {
        // Without preferences, or when they carry no colours, all five entries come from
        // default_colours. The result is kept in the member because key_evt and leftdown_evt use
        // entry 4 again later.
        if (prefs && prefs->edit_colours_set) {
            const uint8_t* c = prefs->edit_colours[k];
            colours[k] = wxColour(c[0], c[1], c[2], 255);
        } else {
            colours[k] = default_colours()[k];
        }
    }
    SetViewEOL(false);
    SetIndentationGuides(wxSTC_IV_NONE);
    SetEdgeMode(wxSTC_EDGE_NONE);
    SetViewWhiteSpace(wxSTC_WS_INVISIBLE);
    SetOvertype(false);
    SetReadOnly(false);
    SetWrapMode(wxSTC_WRAP_NONE);

    const wxFont& font = editor_font();
    if (font.IsOk()) StyleSetFont(wxSTC_STYLE_DEFAULT, const_cast<wxFont&>(font));
    StyleSetForeground(wxSTC_STYLE_DEFAULT, *wxBLACK);
    StyleSetBackground(wxSTC_STYLE_DEFAULT, *wxWHITE);
    StyleSetForeground(wxSTC_STYLE_LINENUMBER, dark_grey());
    StyleSetBackground(wxSTC_STYLE_LINENUMBER, *wxWHITE);
    StyleSetForeground(wxSTC_STYLE_INDENTGUIDE, dark_grey());

    StyleSetForeground(style_text, colours[0]);
    StyleSetForeground(style_keyword, colours[1]);
    StyleSetForeground(style_string, colours[2]);
    // style_script gives only style 4 to comments; styles 5 to 9 just get the same colour.
    for (int s = style_comment; s <= 9; ++s) StyleSetForeground(s, colours[3]);
    if (font.IsOk()) {
        // StyleClearAll copied the default style before this call set its font, so styles 0 to 9
        // need the font one by one.
        for (int s = 0; s <= 9; ++s) StyleSetFont(s, const_cast<wxFont&>(font));
    }
    SetSelBackground(true, colours[4]);

    SetTabWidth(4);
    SetUseTabs(false);
    SetTabIndents(true);
    SetBackSpaceUnIndents(true);
    SetIndent(4);

    SetVisiblePolicy(wxSTC_VISIBLE_SLOP | wxSTC_VISIBLE_STRICT, 1);
    SetXCaretPolicy(wxSTC_CARET_SLOP | wxSTC_CARET_STRICT | wxSTC_CARET_EVEN, 1);
    SetYCaretPolicy(wxSTC_CARET_SLOP | wxSTC_CARET_STRICT | wxSTC_CARET_EVEN, 1);
    // Tab is the key handler's: it inserts a tab character. So are the
    // menus' shortcuts, which run their menu commands.
    CmdKeyClear(WXK_TAB, 0);
    SetLayoutCache(wxSTC_CACHE_PAGE);
}

bool EditPage::load(const std::string& path) {
    // Set before the read, so the path is the target of save even when the load fails.
    file_name = path;
    // -U: the file itself loses its tabs before it is read.
    const int32_t tab_width = global_data().tab_width;
    if (tab_width > 0) expand_tabs(path, tab_width);
    wxString text;
    bool read = false;
    {
        // Silences the toolkit's own error messages for this block only; the caller learns of a
        // failure from the return value.
        wxLogNull quiet;
        wxFFile file(wxString::FromUTF8(path), "rb");
        read = file.IsOpened() && file.ReadAll(&text, wxConvAuto());
    }
    SetText(read ? text : wxString());
    // SetText counts as an edit. Emptying the undo buffer keeps Undo from going back to the
    // earlier text, and the save point makes modified() false for the new one.
    EmptyUndoBuffer();
    SetSavePoint();
    initialize();
    return read;
}

bool EditPage::write_file(const std::string& path) {
    // The callers report a failure in their own words.
    wxLogNull quiet;
    wxFFile file(wxString::FromUTF8(path), "wb");
    if (!file.IsOpened()) return false;
    // Close flushes what is still buffered, so an error that shows up only then, such as a full
    // disk, also counts as a failed write.
    const bool written = file.Write(GetText(), wxConvUTF8) && file.Close();
    // After a failure the save point stays where it was, so modified() does not lose track of the
    // unsaved changes.
    if (written) SetSavePoint();
    return written;
}

bool EditPage::save() {
    return write_file(file_name);
}

bool EditPage::ask_save() {
    if (!modified()) return true;
    BString name, folder, extension;
    split_path(BString(file_name.c_str()), folder, name, extension);
    const std::string message = std::string(name.c_str()) + extension.c_str() +
                                " has been modified.\nDo you want to save the changes?";
    const int answer = Dialog::yesnodlg(this, "Vantrel", message.c_str(), "Yes", "No", "Cancel", 1);
    // For answer 1 the result is that of the save, so a failed write returns false just as Cancel
    // does. Of the other answers only 3 returns false; the rest let the caller go on without
    // saving.
    if (answer == 1) return save();
    return answer != 3;
}

bool EditPage::backup(const std::string& path) {
    const Config* prefs = global_data().preferences;
    // Only preferences that turn the backup off stop it here; with no preferences at all the copy
    // is made.
    if (prefs && !prefs->auto_backup) return false;
    // The copy goes to a fresh name beside the script and replaces the old
    // ".bak" only once it is whole, so a failed write keeps the last backup.
    const std::string target = path + ".bak";
    std::string temporary = target + ".XXXXXX";
    // mkstemp replaces the X's inside the string's own buffer, so temporary then holds the real
    // name that rename and remove need below.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    // The document's own UTF-8 bytes, so the copy equals the file just read.
    const wxCharBuffer bytes = GetTextRaw();
    const char* data = bytes.data();
    size_t left = bytes.length();
    bool written = true;
    while (written && left > 0) {
        // write may take fewer bytes than asked: if it takes 4096 of 10000, data moves on by 4096
        // and left becomes 5904. An interrupted call is repeated, while 0 or another error ends
        // the loop as a failure. An empty text skips the loop and gives an empty backup.
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) {
            data += n;
            left -= static_cast<size_t>(n);
        }
    }
    // mkstemp makes the file private; a backup reads like the script.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so this second call puts the old one back.
    umask(mask);
    // With a mask of 022 the mode becomes 0644. The call stands before "&& written" here and in
    // the next line so that it runs even after a failed write; otherwise the descriptor would stay
    // open.
    written = fchmod(fd, 0666 & ~mask) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (written && std::rename(temporary.c_str(), target.c_str()) == 0) return true;
    std::remove(temporary.c_str());
    return false;
}

// ---------------------------------------------------------------------------
// The editor font.

std::string seven_bit_face(const wxString& face) {
    std::string seven;
    for (const wxUniChar c : face) {
        const wxUint32 code = c.GetValue();
        // Each character outside 1 to 127 gives one "_", however many bytes it has in UTF-8:
        // "Café" becomes "Caf_".
        seven += code > 0 && code < 128 ? static_cast<char>(code) : '_';
    }
    return seven;
}

bool EditPage::get_font_spec(BString& face, int& size, int& weight, int& italic) {
    const wxFont& font = editor_font();
    // On this return the four output arguments are left untouched.
    if (!font.IsOk()) return false;
    face.assign(seven_bit_face(font.GetFaceName()).c_str());
    size = font.GetPointSize();
    weight = font.GetNumericWeight();
    italic = font.GetStyle() == wxFONTSTYLE_ITALIC ? 1 : 0;
    return true;
}

void EditPage::set_font_spec(const BString& face, int size, int weight, int italic) {
    // A reference to the shared font, so the setters below act on it directly.
    wxFont& font = editor_font();
    if (!font.IsOk()) font = system_font(400, 10);
    // A size of 0 or less, or a weight outside 1 to 1000, keeps the present value.
    if (size > 0) font.SetPointSize(size);
    if (weight > 0 && weight <= 1000) font.SetNumericWeight(weight);
    font.SetStyle(italic != 0 ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
    // The toolkit drops a font whose face it does not know: keep the old face then.
    wxFont named = font;
    // The face is tried on a copy, so a refused name leaves the shared font with its old face and
    // with the size, weight and style just set.
    if (named.SetFaceName(wxString::FromUTF8(face.c_str())) && named.IsOk()) font = named;
}

void EditPage::install_font_front() {
    // Static because only its address is handed over, and that must stay valid after this method
    // returns.
    static EditorFont front;
    set_editor_font_front(&front);
}

void install_editor_font_front() {
    EditPage::install_font_front();
}

// ---------------------------------------------------------------------------
// Events.

void EditPage::contextmenu_evt(wxContextMenuEvent&) {
    MainWindow* frame = gui_windows().main_window;
    if (!frame) return;
    // The menu is ours to delete. PopupMenu returns only once the menu has closed, so it can go
    // right after.
    wxMenu* menu = frame->editmenu();
    PopupMenu(menu, ScreenToClient(wxGetMousePosition()));
    delete menu;
}

void EditPage::size_evt(wxSizeEvent& event) {
    const int width = GetClientSize().GetWidth();
    // Scroll width tracking only ever widens the range, so each resize starts it again from the
    // window's width. Skip then lets the control handle the resize itself.
    if (width >= 1) SetScrollWidth(width);
    event.Skip();
}

void EditPage::cut_evt(wxCommandEvent&) {
    if (!GetReadOnly() && GetSelectionEnd() != GetSelectionStart()) Cut();
}

void EditPage::copy_evt(wxCommandEvent&) {
    if (GetSelectionEnd() - GetSelectionStart() > 0) Copy();
}

void EditPage::paste_evt(wxCommandEvent&) {
    if (CanPaste()) Paste();
}

void EditPage::selectall_evt(wxCommandEvent&) {
    SetSelection(0, GetTextLength());
}

void EditPage::redo_evt(wxCommandEvent&) {
    if (CanRedo()) Redo();
}

void EditPage::undo_evt(wxCommandEvent&) {
    if (CanUndo()) Undo();
}

void EditPage::style_evt(wxStyledTextEvent&) {
    style_script(*this, tokenizer_);
}

void EditPage::charadded_evt(wxStyledTextEvent& event) {
    // With a two-character line end the newline comes last, so the caret is already on the new
    // line here.
    if (event.GetKey() != '\n') return;
    const int line = GetCurrentLine();
    if (line <= 0) return;
    const int indent = GetLineIndentation(line - 1);
    if (indent == 0) return;
    SetLineIndentation(line, indent);
    // Indentation is counted in columns but positions in bytes. They agree because
    // SetUseTabs(false) makes the new indentation all spaces: below a line that starts with one
    // tab, indent is 4, four spaces are written and the caret goes to the line start plus 4.
    GotoPos(PositionFromLine(line) + indent);
}

void EditPage::key_evt(wxKeyEvent& event) {
    SetSelBackground(true, colours[4]);
    // A menu shortcut runs its menu command, as it does from anywhere else:
    // the control's own binding of the same keys (Ctrl+D duplicates the
    // line, Ctrl+L cuts it) would otherwise take the key first.
    if (MainWindow* frame = gui_windows().main_window; frame && frame->run_shortcut(event))
        return;
    if (event.GetKeyCode() != WXK_TAB) {
        event.Skip();
        return;
    }
    const int from = GetSelectionStart();
    const int to = GetSelectionEnd();
    if (to > from) DeleteRange(from, to - from);
    // InsertText leaves the caret in front of the new text, so it is moved explicitly. With 10 to
    // 14 selected, four bytes go, the tab lands at 10 and the caret at 11.
    InsertText(from, "\t");
    SetEmptySelection(from + 1);
}

void EditPage::leftdown_evt(wxMouseEvent& event) {
    SetSelBackground(true, colours[4]);
    // Without Skip the control would not see the click and could not place the caret or start a
    // selection.
    event.Skip();
}
