// The GUI program's start-up, event loop and shut-down.

#include "Vantrel.h"

#include <cstdlib>
#include <string>
#include <strings.h>
#include <vector>

#include <wx/cmndata.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "About.h"
#include "DeferredOps.h"
#include "FindReplace.h"
#include "GuiDialogs.h"
#include "GuiFonts.h"
#include "GuiWindows.h"
#include "JobSidePanel.h"
#include "MainWindow.h"
#include "PageList.h"
#include "PDEPanel.h"
#include "RotateControls.h"
#include "ViewPage.h"
#include "PageStack.h"
#include "PlotPageDrawing.h"
#include "PlotWindow.h"
#include "PreferencesDialog.h"
#include "ScriptPrint.h"
#include "ProgressGauge.h"
#include "StatusPlots.h"
#include "control/Config.h"
#include "control/ControlStage.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/ProgramStartup.h"
#include "plot/DoPlot.h"
#include "control/RunLinks.h"
#include "control/TaskList.h"
#include "mesh/BasisTable.h"
#include "mesh/DebugMesh.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"
#include "runtime/FaultGuard.h"
#include "runtime/Log.h"
#include "runtime/Platform.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

constexpr uint32_t stack_bytes = 8388608;

bool same_nocase(const BString& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

/// Copies a text into the thread's shared message buffer, cut to its size.
void into_buffer(const std::string& text) {
    std::snprintf(current_context()->buffer, ThreadContext::buffer_size, "%s", text.c_str());
}

void error_box(const std::string& text) {
    wxMessageBox(wxString::FromUTF8(text.c_str()), "Error", wxOK | wxICON_ERROR, nullptr);
}

/// Reports an error that left the event loop or the shut-down: standard
/// output, the log and one "Error" box. The text is built in a growing
/// string, since message and traceback may be of any length.
void report_caught(const char* where, const RTException& error) {
    const char* message = error.message ? error.message.get() : "";
    const char* second = error.traceback ? error.traceback.get() : "";
    const std::string line =
        std::string(where) + " Caught RTException: " + message + "\n" + second + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    Log::write_flush(0, "%s", line.c_str());
    into_buffer(line);
    error_box(line);
}

void report_unknown(const char* where, bool to_stdout) {
    Log::write_flush(0, "%s Caught exception!\n", where);
    if (to_stdout) {
        std::printf("%s Caught exception!\n", where);
        std::fflush(stdout);
    }
    const char* dump = main_trace_stack().dump_to(Log::stream());
    const std::string box =
        std::string("Unknown exception in Vantrel Main\n") + (dump ? dump : "") + "\n";
    into_buffer(box);
    error_box(box);
}

}  // namespace

void install_gui_program() {
    set_program_kind(ProgramKind::gui);
    set_error_style(ErrorStyle::gui);
    set_dialog_front(&gui_dialogs());
    // Before the preferences are read: their EDITFONT goes to the editor.
    install_editor_font_front();
    install_find_replace();
    install_preferences_dialog();
    install_script_printing();
    register_graphics_tasks();
    register_dialog_tasks();
    register_exit_task();
    register_file_tasks();
    register_plot_window_tasks();
    register_plot_panel_tasks();
    register_view_tasks();
    register_rotate_task();
    register_progress_gauge();
    register_side_panel();
    install_status_plot_fronts();
    install_plot_pages();
    install_export_ops();
    install_run_links();
    install_debug_flag_link();
    Control::install();
    DebugMesh::set_views_shown(true);
    DoPlot::install_status_views();
}

bool Vantrel::OnInit() {
    TraceScope trace("Vantrel::OnInit");
    GlobalData& g = global_data();
    ThreadContext* main = context_at(0);
    main->bytes = 0;
    // Silent and minimised are known from the switches when the windows
    // are shown. The console log stays open until the process ends.
    std::vector<std::wstring> wide;
    for (int k = 0; k < argc; ++k) wide.push_back(argv[k].ToStdWstring());
    BString path;
    const ProgramStartup started = start_program(wide, path);
    main_debug_ = started.main_debug;
    Config* preferences = started.preferences;
    if (g.worker_count > 0) {
        preferences->threads = g.worker_count;
        preferences->write_config();
    }
    Platform::raise_stack_limit(stack_bytes);

    GuiWindows& windows = gui_windows();
    const wxRect area = wxDisplay(0u).GetClientArea();
    windows.main_window = new MainWindow(area, "Vantrel8");

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    windows.notebook = new PageStack(windows.main_window);
    sizer->Add(windows.notebook, 1, wxEXPAND, 0);
    windows.main_window->SetSizer(sizer, true);

    if (!g.silent) {
        if (g.minimised) windows.main_window->Iconize(true);
        windows.main_window->Show(true);
    }

    windows.about = new About(windows.main_window);
    if (g.minimised) {
        windows.about->Hide();
    } else {
        windows.about->Show();
        windows.about->Raise();
    }

    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxTIFFHandler);
    wxImage::AddHandler(new wxXPMHandler);

    windows.print_data = new wxPrintData;
    windows.print_data->SetPaperId(wxPAPER_LETTER);
    windows.page_setup = new wxPageSetupDialogData(*windows.print_data);
    windows.page_setup->SetMarginTopLeft(wxPoint(15, 15));
    windows.page_setup->SetMarginBottomRight(wxPoint(15, 15));

    set_process_fonts(preferences->edit_font_set);

    if (g.open_named_file || g.run_it || g.view_plot_file) {
        bool go_on = true;
        try {
            go_on = open_named_file(path, *windows.notebook);
        } catch (const RTException& error) {
            // A job that could not be made leaves the window open without it.
            const char* message = error.message ? error.message.get() : "";
            Log::write_flush(0, "ERROR: %s\n", message);
            Dialog::askok_error(windows.main_window, "Error", message);
        }
        if (!go_on) return false;
    }

    install_drop_target(*windows.notebook, *windows.main_window);
    return true;
}

bool Vantrel::open_named_file(const BString& name, PageStack& notebook) {
    GlobalData& g = global_data();
    hide_about();
    std::string full = name.c_str();
    BString dir, base, ext;
    split_path(name, dir, base, ext);
    if (dir.length == 0) {
        char here[4096] = {};
        Platform::cwd(here, sizeof here);
        full = here + full;
    }
    if (same_nocase(ext, ".OBJ") || same_nocase(ext, ".DXF")) {
        wxArrayString files;
        files.Add(wxString::FromUTF8(full.c_str()));
        notebook.drop->OnDropFiles(10, 10, files);
        return true;
    }
    bool exists = Platform::is_file(full.c_str());
    if (exists && !same_nocase(ext, g.script_extension.c_str())) g.open_named_file = false;
    if (!exists) {
        bool drawing = false;
        if (g.dxf_input) {
            if (!same_nocase(ext, g.drawing_extension.c_str())) full += g.drawing_extension.c_str();
            drawing = true;
        } else if (g.view_plot_file) {
            if (g.plot_file_version == 0) full += g.plot_extensions[3].c_str();
        } else if (g.open_named_file) {
            if (!same_nocase(ext, g.script_extension.c_str())) full += g.script_extension.c_str();
        }
        exists = Platform::is_file(full.c_str());
        if (exists && drawing) {
            // A drawing found only by its added extension is converted like
            // one named in full.
            wxArrayString files;
            files.Add(wxString::FromUTF8(full.c_str()));
            notebook.drop->OnDropFiles(10, 10, files);
            return true;
        }
    }
    if (exists) {
        if (g.view_plot_file) {
            notebook.GUIcreatejob(full.c_str(), job_view, false, false);
        } else if (g.open_named_file) {
            PageItem* job = notebook.GUIcreatejob(full.c_str(), job_script, false, false);
            if (g.run_it) notebook.runjob(job, false);
        } else {
            notebook.GUIcreatejob(full.c_str(), job_text, false, false);
        }
        return true;
    }
    // Built in a growing text: the path may be of any length.
    const std::string message = "File " + full + " Does not exist!";
    into_buffer(message);
    Log::write_flush(0, "ERROR: %s\n", message.c_str());
    Dialog::askok_error(gui_windows().main_window, "Error", message.c_str());
    return !(g.silent || g.minimised);
}

int Vantrel::OnRun() {
    TraceScope trace("Vantrel::OnRun");
    GlobalData& g = global_data();
    g.keep_running = true;
    int status = 0;
    // Each pass arms its own recovery point, so a fault ends the pass as an
    // error instead of the process; only the exit-all task clears the flag,
    // so any other end of the toolkit's loop enters it again. An error that
    // leaves a handler is reported and the loop goes on: ending here would
    // drop the unsaved text of every tab, while the user's Exit asks about
    // each of them.
    while (g.keep_running) {
        try {
            Platform::fault_guard("Vantrel::OnRun", [this] { wxApp::OnRun(); });
        } catch (const RTException& error) {
            report_caught("Vantrel::OnRun", error);
            status = 1;
        } catch (...) {
            report_unknown("Vantrel::OnRun", true);
            status = 1;
        }
    }
    return status;
}

int Vantrel::OnExit() {
    TraceScope trace("Vantrel::OnExit");
    GlobalData& g = global_data();
    GuiWindows& windows = gui_windows();
    try {
        Platform::fault_guard("Vantrel::OnExit", [&] {
            delete windows.print_data;
            windows.print_data = nullptr;
            delete windows.page_setup;
            windows.page_setup = nullptr;
            if (Config* preferences = g.preferences) {
                preferences->write_config();
                preferences->release();
                g.preferences = nullptr;
                delete preferences;
            }
            Log::write_flush(0, "Final WMEM=%d\n", Platform::peak_memory_mb());
            delete windows.about;
            windows.about = nullptr;
            delete windows.main_window;
            windows.main_window = nullptr;
            windows.notebook = nullptr;
            finish_program(main_debug_);
        });
    } catch (const RTException& error) {
        report_caught("Vantrel::OnExit", error);
        return 1;
    } catch (...) {
        report_unknown("Vantrel::OnExit", false);
        return 1;
    }
    return wxApp::OnExit();
}

int gui_main(int argc, char** argv) {
    ThreadTable::start();
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(5);
    install_gui_program();
    return wxEntry(argc, argv);
}
