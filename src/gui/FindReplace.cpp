/*
 * Searches and replaces text in the script editor and runs the modeless box that drives this. The
 * box's buttons read the texts and flags from its controls and call the editor, where find_from
 * does the searching and selects what it finds. The editor remembers its last match in last_find
 * and two bounds, and replace_selection acts only while that match is still selected. The texts
 * and options outlive the box in the editor's find_data, so they must be stored before the box is
 * destroyed.
 */
#include "FindReplace.h"

#include <cstdio>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DeferredOps.h"
#include "EditPage.h"
#include "runtime/BString.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

/// The text's length in the document's positions (UTF-8 bytes).
int document_length(const wxString& text) {
    // The editor control counts positions in bytes while wxString counts characters, so a text of
    // 3 characters with one accented letter can span 4 positions.
    return static_cast<int>(text.utf8_str().length());
}

void message_box(const wxString& text) {
    wxMessageBox(text, "Message", wxOK | wxCENTRE, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// The searches.

bool EditPage::find(const wxString& text, int flags) {
    // Forward, starting at the selection's end steps over the selected match. Backward, with a
    // 3-byte match selected at 10 to 13, the search starts at 10 and can only find text that ends
    // there or earlier.
    const int to = GetSelectionEnd();
    // Backward, the selected match itself must not be found again.
    return find_from((flags & find_down) ? to : to - document_length(text), text, flags);
}

bool EditPage::find_from(int start, const wxString& text, int flags) {
    // Empty text counts as not found, which also keeps OnReplaceAll from looping on matches of no
    // length.
    if (text.empty()) return false;
    // A backward start goes negative when the selection ends nearer the beginning than the text is
    // long, for example 2 - 5 = -3.
    if (start < 0) start = 0;
    // FindText searches backward when its end lies before its start, so the 0 sets the direction
    // as well as the limit. The length is read afresh for each search because replacements change
    // it.
    const int end = (flags & find_down) ? GetTextLength() : 0;
    int options = 0;
    if (flags & find_whole_word) options |= wxSTC_FIND_WHOLEWORD;
    if (flags & find_match_case) options |= wxSTC_FIND_MATCHCASE;
    int found_end = 0;
    const int found = FindText(start, end, text, options, &found_end);
    if (found < 0) return false;
    SetSelection(found, found_end);
    EnsureCaretVisible();
    return true;
}

void EditPage::find_next(const wxString& text, int flags) {
    last_find = find(text, flags);
    if (last_find) {
        match_from_ = GetSelectionStart();
        match_to_ = GetSelectionEnd();
    } else {
        message_box("No More Matches.");
    }
}

// Clears last_find as well as reading it: once a call has seen the selection elsewhere, putting it
// back does not revive the match.
bool EditPage::match_selected() {
    // A selection moved by hand since the search is no longer its match.
    if (last_find && (GetSelectionStart() != match_from_ || GetSelectionEnd() != match_to_))
        last_find = false;
    return last_find;
}

void EditPage::text_changed_evt(wxStyledTextEvent& event) {
    // An edit may have changed the matched text or moved it.
    if (event.GetModificationType() & (wxSTC_MOD_INSERTTEXT | wxSTC_MOD_DELETETEXT))
        last_find = false;
    event.Skip();
}

void EditPage::replace_selection(const wxString& text) {
    if (!match_selected()) return;
    // ReplaceSelection leaves the caret behind the new text, so the start is taken beforehand to
    // select the replacement afterwards.
    const int start = GetSelectionStart();
    ReplaceSelection(text);
    SetSelection(start, start + document_length(text));
    // The selection now holds the replacement and not a match, so a second Replace searches on
    // instead of replacing it again.
    last_find = false;
}

void EditPage::find_replace(const wxString& find_text, const wxString& replace_text, int flags) {
    // A failed search clears last_find, and replace_selection then does nothing.
    find_next(find_text, flags);
    replace_selection(replace_text);
}

// Works from the selection to the end of the document in the search direction, without wrapping
// round to the other side. The count is reported even when it is 0.
void EditPage::OnReplaceAll(const wxString& find_text, const wxString& replace_text, int flags) {
    TraceScope trace("EditPage::OnReplaceAll");
    int count = 0;
    // A match that is still selected is replaced first; a new search would step over it.
    bool found = match_selected() || find(find_text, flags);
    while (found) {
        // Needed for the backward case. Forward, the caret behind the replacement is the next
        // start: replacing "a" by "aa" at 4 goes on from 6.
        const int start = GetSelectionStart();
        ReplaceSelection(replace_text);
        ++count;
        // Backward, the search goes on before the replaced match, so a
        // replacement that holds the find text is not found again.
        found = find_from((flags & find_down) ? GetCurrentPos() : start, find_text, flags);
    }
    last_find = false;
    message_box(wxString::Format("%d Matches replaced.", count));
}

// ---------------------------------------------------------------------------
// The box.

// clang-format off
wxBEGIN_EVENT_TABLE(FindReplaceDialog, wxDialog)
    EVT_BUTTON(FindReplaceDialog::id_find_next, FindReplaceDialog::findnext_evt)
    EVT_BUTTON(FindReplaceDialog::id_replace, FindReplaceDialog::replace_evt)
    EVT_BUTTON(FindReplaceDialog::id_find_replace, FindReplaceDialog::find_replace_evt)
    EVT_BUTTON(FindReplaceDialog::id_replace_all, FindReplaceDialog::replaceall_evt)
    EVT_BUTTON(wxID_CLOSE, FindReplaceDialog::close_evt)
wxEND_EVENT_TABLE()
// clang-format on

FindReplaceDialog::FindReplaceDialog(EditPage* editor_, wxFindReplaceData* settings_,
                                     const wxString& title)
    : wxDialog(editor_, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               "dialog"),
      editor(editor_),
      settings(settings_) {
    const int flags = settings->GetFlags();
    auto* outer = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* column = new wxBoxSizer(wxVERTICAL);

    auto row = [&](const char* label, const wxString& text) {
        auto* line = new wxBoxSizer(wxHORIZONTAL);
        line->Add(new wxStaticText(this, wxID_ANY, label, wxDefaultPosition, wxSize(75, -1), 0,
                                   "staticText"),
                  0, wxALL, 5);
        auto* field = new wxTextCtrl(this, wxID_ANY, text, wxDefaultPosition, wxSize(150, -1), 0,
                                     wxDefaultValidator, "text");
        line->Add(field, 0, wxALL, 5);
        left->Add(line, 0, wxALL, 5);
        return field;
    };
    find_text = row("Find text :", settings->GetFindString());
    replace_text = row("Replace with :", settings->GetReplaceString());

    auto* options =
        new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Options : ", wxDefaultPosition,
                                             wxDefaultSize, 0, "groupBox"),
                             wxVERTICAL);
    auto check = [&](const char* label, bool ticked) {
        auto* box = new wxCheckBox(options->GetStaticBox(), wxID_ANY, label, wxDefaultPosition,
                                   wxDefaultSize, 0, wxDefaultValidator, "check");
        box->SetValue(ticked);
        options->Add(box, 0, wxALL, 5);
        return box;
    };
    whole_words = check("Whole words only", (flags & find_whole_word) != 0);
    match_case = check("Case sensitive", (flags & find_match_case) != 0);
    // The tick is the inverse of the flag: find_down leaves the box empty, and get_flags turns it
    // round again.
    backward = check("Search Backward", (flags & find_down) == 0);
    left->Add(options, 0, wxALL | wxEXPAND, 25);

    struct Entry {
        int id;
        const char* label;
    };
    const Entry entries[5] = {{id_find_next, "Find Next"},
                              {id_replace, "Replace"},
                              {id_find_replace, "Find->Replace"},
                              {id_replace_all, "Replace All"},
                              {wxID_CLOSE, "Close"}};
    for (int k = 0; k < 5; ++k) {
        buttons[k] = new wxButton(this, entries[k].id, entries[k].label, wxDefaultPosition,
                                  wxSize(100, -1), 0, wxDefaultValidator, "button");
        column->Add(buttons[k], 0, wxALL, 5);
        if (k == 1 || k == 3) column->Add(0, 5, 0, wxALL, 5);
    }
    outer->Add(left, 0, 0, 0);
    outer->Add(column, 0, 0, 0);
    SetSizerAndFit(outer);
}

int FindReplaceDialog::get_flags() const {
    int flags = 0;
    if (whole_words->GetValue()) flags |= find_whole_word;
    if (match_case->GetValue()) flags |= find_match_case;
    if (!backward->GetValue()) flags |= find_down;
    return flags;
}

void FindReplaceDialog::store_settings() {
    settings->SetFindString(find_text->GetValue());
    settings->SetReplaceString(replace_text->GetValue());
    settings->SetFlags(get_flags());
}

void FindReplaceDialog::findnext_evt(wxCommandEvent&) {
    editor->find_next(find_text->GetValue(), get_flags());
}

void FindReplaceDialog::replace_evt(wxCommandEvent&) {
    // Without a match of the last search under the selection, Replace
    // finds one first and shows it; the next Replace replaces it.
    if (editor->match_selected()) {
        editor->replace_selection(replace_text->GetValue());
    } else {
        editor->find_next(find_text->GetValue(), get_flags());
    }
}

void FindReplaceDialog::find_replace_evt(wxCommandEvent&) {
    editor->find_replace(find_text->GetValue(), replace_text->GetValue(), get_flags());
}

void FindReplaceDialog::replaceall_evt(wxCommandEvent&) {
    editor->OnReplaceAll(find_text->GetValue(), replace_text->GetValue(), get_flags());
}

void FindReplaceDialog::close_evt(wxCommandEvent&) {
    // The texts have to be read while the controls still exist, so storing comes before Destroy.
    store_settings();
    if (editor->find_dialog == this) editor->find_dialog = nullptr;
    Destroy();
}

// ---------------------------------------------------------------------------
// The Find command.

void toggle_find_dialog(EditPage& editor) {
    TraceScope trace("EditPage::findreplace_evt");
    if (FindReplaceDialog* open = editor.find_dialog) {
        open->store_settings();
        editor.find_dialog = nullptr;
        open->Destroy();
        return;
    }
    try {
        // Made once for each editor and kept from one box to the next; the first box starts with a
        // forward search and no other option.
        if (!editor.find_data) editor.find_data = std::make_unique<wxFindReplaceData>(find_down);
        BString folder, name, extension;
        split_path(BString(editor.file_name.c_str()), folder, name, extension);
        const wxString title = wxString::Format("Find and Replace <%s>", name.c_str());
        editor.find_dialog = new FindReplaceDialog(&editor, editor.find_data.get(), title);
        editor.find_dialog->Show();
        // A new box starts without a match, so its first Replace searches instead of replacing
        // what happens to be selected.
        editor.last_find = false;
    } catch (...) {
        // A failure is written to the context's output when there is one. The editor is left with
        // no box and no match, so the next Find command tries to open a box again.
        if (ThreadContext* context = current_context(); context && context->out) {
            std::fprintf(context->out, "Find_evt failure.  FindDLG=%p FindData=%p filename=%s\n",
                         static_cast<void*>(editor.find_dialog),
                         static_cast<void*>(editor.find_data.get()), editor.file_name.c_str());
        }
        editor.last_find = false;
        editor.find_dialog = nullptr;
    }
}

void install_find_replace() {
    deferred_ops().findreplace = [](EditPage& editor) { toggle_find_dialog(editor); };
}
