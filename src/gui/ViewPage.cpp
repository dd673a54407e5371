/*
 * Replays a stored plot file on a worker thread that sleeps on `go`, acts on one request word per
 * wake-up and drives the page's panel, gauge, status pad and mesh drawing. A load reads the file
 * once to index its plot groups, has the GUI side build the selector from that index, then shows
 * group 1; later moves seek to a stored offset and read the group again. A requester stores the
 * request word first and posts `go` second. A close request ends the loop by queueing a
 * job-closing task, while deletion without one raises a quit flag and joins.
 */
#include "ViewPage.h"

#include "plot/PlotStyle.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "GuiWindows.h"
#include "JobSidePanel.h"
#include "MainWindow.h"
#include "PDEPanel.h"
#include "PageStack.h"
#include "PlotPane.h"
#include "RotateWindow.h"
#include "ViewFile.h"
#include "PlotPageDrawing.h"
#include "containers/LVector.h"
#include "containers/NVector.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"
#include "host/Progress.h"
#include "control/TaskList.h"
#include "expr/EvaluatorHooks.h"
#include "mesh/CoreMesh.h"
#include "plot/DoPlot.h"
#include "plot/TransferFile.h"
#include "plot/ViewPoint.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/Mutex.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

/// The most panes a page shows: the 1999 plot panes a run in this program
/// may have, and the Debug pane.
constexpr int page_pane_limit = 2000;

// Falls back to stdout when thread 0 has no context or no output stream, so the base class gets a
// usable stream before the job's own debug file is open.
FILE* main_debug_file() {
    ThreadContext* main = context_at(0);
    return main && main->out ? main->out : stdout;
}

// Text made only of blanks gives an empty string, and inner blanks stay: " my run.x \n" becomes
// "my run.x".
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Follows symbolic links and accepts regular files alone, so a directory with the mesh file's name
// counts as missing.
bool file_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

/// A counted string of the file.
std::string read_text(BFile& file) {
    // The 16-bit count limits the string to 65535 bytes; an empty string takes just the two count
    // bytes from the file.
    const uint16_t length = file.read_u16();
    std::string text(length, '\0');
    if (length > 0) file.read(text.data(), length);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// The view thread.

ViewThread::ViewThread(const char* given, PageItem* owner)
    : BThread(main_debug_file(), main_debug_file()), file_name(given ? given : ""), item(owner) {
    TraceScope trace("ViewThread::ViewThread");
    // Pictures of a view job go beside the plot file, not to an output folder.
    if (item) item->consolidated = false;
    // The last slash ends the folder and the last dot after it starts the extension: "
    // /data/run.v2.pg7 " gives folder "/data/", name "run.v2" and extension ".pg7". A dot in a
    // folder name does not count, because the search covers only the part after the slash.
    const std::string whole = trimmed(file_name);
    const size_t slash = whole.rfind('/');
    folder = slash == std::string::npos ? "" : whole.substr(0, slash + 1);
    const std::string rest = slash == std::string::npos ? whole : whole.substr(slash + 1);
    const size_t dot = rest.rfind('.');
    name = dot == std::string::npos ? rest : rest.substr(0, dot);
    extension = dot == std::string::npos ? "" : rest.substr(dot);
    // Only a bare file name gets the working directory; "sub/run.pg7" keeps its relative folder
    // "sub/". When the directory does not fit the 121 bytes with its terminator, getcwd fails and
    // the folder stays empty, which leaves the path relative.
    if (folder.empty()) {
        char here[121] = "";
        if (::getcwd(here, sizeof here)) folder = std::string(here) + "/";
    }
    path = folder + name + extension;
    // The fourth character of the extension, dot included, carries the digit: ".pg7" gives 7. A
    // shorter extension gives 0.
    version_digit = extension.size() >= 4 ? extension[3] - '0' : 0;
    debug_path_ = folder + name + "_view_debug.txt";
    debug_ = std::fopen(debug_path_.c_str(), "w");
    if (debug_ && context) {
        context->out = debug_;
        context->err = debug_;
    }
    // Leaving here keeps `running` false. force_close() then has the notebook close the job
    // directly, and the destructor does not wait for a loop that never began.
    if (index == 0 || start() != 0) return;
    running = true;
    started.wait("ViewThread::constructor");
}

ViewThread::~ViewThread() {
    if (running && !handed_over_.load()) {
        // Deleted without its close: end the loop, serving the queue the
        // thread may be waiting on meanwhile, and join it.
        quit_ = true;
        // The flag is raised before the post because run() tests it right after waking, ahead of
        // the request word.
        go.post("ViewThread::Destruct");
        // A plain join could hang: loadview() may be blocked until the GUI side has built the
        // selector, which happens only when queued tasks are run. The polling ends once run() has
        // set `finished_` on its way out, and the join follows.
        while (!finished_.load()) {
            task_list().run_all(::thread_index());
            sleep_ms(2);
        }
        wait();
    }
    // The context gets stdout back before the debug file is closed, so that later output of this
    // context does not go to a closed stream.
    if (context) {
        context->out = stdout;
        context->err = stdout;
    }
    if (debug_) {
        std::fflush(debug_);
        std::fclose(debug_);
        debug_ = nullptr;
    }
    // The debug text lasts only as long as this object; the file is removed even when the job
    // ended normally.
    if (!debug_path_.empty()) std::remove(debug_path_.c_str());
    if (file.state != BFile::closed) file.close_read();
}

// Looked up anew at each call, as are the panel, side panel and gauge derived from the item, so
// callers have to test for null each time they fetch one.
ViewPage* ViewThread::view_page() const {
    return item ? static_cast<ViewPage*>(item->view_page) : nullptr;
}

JobSidePanel* ViewThread::side_panel() const {
    ViewPage* page = view_page();
    return page ? page->side_panel : nullptr;
}

void* ViewThread::gauge() const {
    return item ? item->gauge : nullptr;
}

PDEPanel* ViewThread::panel() const {
    ViewPage* page = view_page();
    return page ? page->plot_panel : nullptr;
}

void ViewThread::run() {
    TraceScope trace("ViewThread::run");
    started.post("ViewThread::run");
    // Sets the flag on every way out of the loop, since the destructor polls it before joining.
    struct Finish {
        std::atomic<bool>& flag;
        ~Finish() { flag = true; }
    } finish{finished_};
    for (;;) {
        go.wait("ViewThread::run->goview");
        if (quit_.load()) return;
        // The word is copied once, so the switch and the return to idle below judge the same
        // request even if another thread stores a new one meanwhile.
        const int word = request.load();
        try {
            switch (word) {
                case view_init: {
                    // The gauge shows and the status plots hide once the
                    // side panel exists; the file is read either way. As a
                    // load, so that Stop and Pause reach the index pass.
                    int expected = view_init;
                    // The exchange succeeds only while the word is still view_init, so a close
                    // stored since the wake-up is not overwritten by the load.
                    request.compare_exchange_strong(expected, view_load);
                }
                    [[fallthrough]];
                case view_load:
                    // This thread's status lines go to the page's pad.
                    if (JobSidePanel* side = side_panel()) side->bind_thread(::thread_index());
                    // An exception from loadview() skips the mesh. Its plain returns for an
                    // unopened or empty file do not, and the mesh path is ready by then because
                    // the constructor has split the name.
                    loadview();
                    loadmesh();
                    break;
                case view_back:
                case view_next:
                    // get_view() returns false when the current group stays the same, for instance
                    // on "next" at the last group; only stepping back or forward reports that to
                    // the user.
                    if (!get_view(word == view_back ? move_previous : move_next))
                        Dialog::askok(item, "", "No More Plot Data", dialog_information);
                    break;
                case view_first:
                    get_view(move_first);
                    break;
                case view_last:
                    get_view(move_last);
                    break;
                case view_select:
                    get_view(move_selected);
                    break;
                case view_movie:
                    movie();
                    break;
                case view_close:
                    if (file.state != BFile::closed) file.close_read();
                    if (PDEPanel* p = panel()) p->deletepagelists();
                    if (JobSidePanel* side = side_panel()) side->unbind_thread(::thread_index());
                    // Set before the push, so that the destructor, when the queued task leads to
                    // it, finds the flag and does not try to end the loop a second time.
                    handed_over_ = true;
                    task_list().push(task_closejob, item, 0, static_cast<BThread*>(this), 0,
                                     nullptr, nullptr, ::thread_index());
                    return;
                case view_end:
                    return;
                default:
                    break;
            }
            // A load is absent from this list because loadview() sets the word itself: idle once
            // there is a group to show, close when the file cannot be opened or holds nothing.
            if (word == view_back || word == view_next || word == view_first ||
                word == view_movie || word == view_last || word == view_select) {
                request = view_idle;
            }
        } catch (const RTException& error) {
            report(error);
        } catch (int code) {
            char text[64];
            std::snprintf(text, sizeof text, "PDEThread Catches INT %d\n", code);
            if (context && context->buffer)
                std::snprintf(context->buffer, ThreadContext::buffer_size, "%s", text);
            Dialog::askok(item, "", text, dialog_error);
        } catch (...) {
            Dialog::askok(item, "", "PDEThread Catches ...\n", dialog_error);
        }
        // Counted after errors too, so the number tells that a request is over, not that it
        // succeeded. Close, end and quit return earlier and are not counted.
        ++handled;
    }
}

// Both texts may be null, so each is tested before it is printed. The log gets every category; the
// box and the return to idle are for execution and parse stops, and the traceback is added to the
// box for execution stops alone.
void ViewThread::report(const RTException& error) {
    const char* message = error.message.get();
    const char* trace = error.traceback.get();
    Log::write_flush(::thread_index(), "ViewThread Catches RTException (%d,%p,%p) (dbf=%p)\n",
                     error.category, static_cast<const void*>(message),
                     static_cast<const void*>(trace), static_cast<void*>(debug_));
    Log::write_flush(::thread_index(), "errmsg=%p  tracelist=%p\n",
                     static_cast<const void*>(message), static_cast<const void*>(trace));
    if (message) Log::write_flush(::thread_index(), "errmsg: %s\n", message);
    if (trace) Log::write_flush(::thread_index(), "Traceback: %s\n", trace);
    // Nobody is left to answer a box once the job is being deleted.
    if (quit_.load() || (error.category != stop_exec && error.category != stop_parse)) return;
    std::string text = std::string(message ? message : "") + "\n";
    if (error.category == stop_exec) text += trace ? trace : "";
    Dialog::askok(item, "Error", text.c_str(), dialog_error);
    request = view_idle;
}

// Plays from the group after the current one. With group 2 of 5 current it shows 3, 4 and 5; the
// next call leaves 5 in place, returns false and ends the loop. A changed request word is noticed
// after the group in progress has been shown.
void ViewThread::movie() {
    Progress::start(gauge(), "Movie...", count, false);
    for (;;) {
        const bool moved = get_view(move_next);
        if (!moved || request.load() != view_movie) break;
        Progress::update(gauge(), current);
        const int delay = MainWindow::movie_delay_ms();
        if (delay > 0) sleep_ms(delay);
    }
    // Cleared so that a later single step with an enlarged pane does not write another frame.
    movie_export = 0;
    Progress::idle(gauge());
}

void ViewThread::loadview() {
    TraceScope trace("ViewThread::loadview");
    if (debug_) {
        const GlobalData& g = global_data();
        std::time_t now = std::time(nullptr);
        char stamp[64] = "";
        std::strftime(stamp, sizeof stamp, "%c", std::localtime(&now));
        const std::string rule(64, '=');
        std::fprintf(debug_, "\n%s\n===  %s %s\n===  %s%s%s %s\n%s\n", rule.c_str(),
                     g.version_line.c_str() ? g.version_line.c_str() : "",
                     g.build_line.c_str() ? g.build_line.c_str() : "", folder.c_str(), name.c_str(),
                     extension.c_str(), stamp, rule.c_str());
        std::fflush(debug_);
    }
    // A reload uses the same object, so the file of the earlier load is closed and the byte order
    // is worked out afresh.
    if (file.state != BFile::closed) file.close_read();
    file.swap = false;
    if (!file.open_read(1048576, path.c_str())) {
        const std::string text = "Can't open file " + path;
        Dialog::askok_warning(item, "", text.c_str());
        request = view_close;
        return;
    }
    const int64_t size = file.size();
    if (size == 0) {
        request = view_close;
        Dialog::askok(Dialog::main_window(), "", "Empty Plot File", dialog_information);
        return;
    }
    // The file starts with the header string's 16-bit length. It is read once with swapping off,
    // as a probe from which plot_file_swapped() judges the byte order; the seek back to 0 lets
    // read_text() read the same count again in the right order.
    const uint16_t first = file.read_u16();
    if (file.at_eof()) Parse_Error("Empty View File.");
    file.seek(0);
    if (plot_file_swapped(first)) file.swap = true;
    header_text = read_text(file);
    // An empty answer means the version is accepted; other text becomes the parse error that the
    // user sees.
    const std::string refusal = plot_version_refusal(plot_version_tag(header_text), version_digit);
    if (!refusal.empty()) Parse_Error(refusal.c_str());
    PlotFileHeader header;
    read_plot_header_rest(file, header);
    title = header.title;
    // A damaged header could ask for up to 32767 windows; no page made by a
    // run shows more than its 1999 plot panes and the Debug pane.
    if (header.panes > page_pane_limit) {
        const std::string text = "CORRUPTED PLOTFILE " + path + ": " +
                                 std::to_string(header.panes) + " panes (at most " +
                                 std::to_string(page_pane_limit) + ")";
        Parse_Error(text.c_str());
    }
    // A negative count is taken as 0, and with 0 panes the end of this method shows no first
    // group.
    panes = std::max(header.panes, 0);
    modes = header.modes;
    timed = header.timed ? 1 : 0;
    stages = header.stages;
    staged = stages != 0 ? 1 : 0;

    PDEPanel* p = panel();
    if (p) {
        // The panel has to be set up before the index pass, because read_group() hands it mode
        // maps, captions and plot data even while indexing. Hiding goes through CallAfter, since
        // wxWidgets windows may be touched only on the GUI thread.
        p->createplotpanel(panes, version_digit);
        p->createpagelists();
        p->CallAfter([p] { p->Hide(); });
    }
    // The side panel shows the gauge alone.
    if (JobSidePanel* side = side_panel()) side->resizesidepanel(1, 0);
    Progress::start(gauge(), "Reading...", 100, true);
    steps.clear();
    labels.clear();
    offsets.clear();
    panes_of_group.clear();
    // Pane numbers start at 1 and index this list directly, so it has one entry more than there
    // are panes.
    groups_of_pane.assign(static_cast<size_t>(panes) + 1, {});
    current = count = 0;
    int n = 0;
    size_t capacity = 0;
    // A damaged group ends the index; the groups before it stay usable.
    std::unique_ptr<RTException> failure;
    try {
        for (;;) {
            // Space is added 100 groups at a time for all four lists, which are filled together
            // and must stay equally long.
            if (static_cast<size_t>(n) >= capacity) {
                capacity += 100;
                steps.reserve(capacity);
                labels.reserve(capacity);
                offsets.reserve(capacity);
                panes_of_group.reserve(capacity);
            }
            // The offset is taken before the read moves the file on, and stored only after the
            // group has been read whole. A group that fails or throws therefore leaves no entry in
            // the index.
            const int64_t at = file.tell();
            if (read_group(n + 1, false) == 0) break;
            ++n;
            offsets.push_back(at);
            labels.push_back(group_label(timed, staged, stage, time, n));
            steps.push_back(step);
            panes_of_group.push_back(reading);
            for (int pane : reading) groups_of_pane[static_cast<size_t>(pane)].push_back(n);
            count = n;
            // Progress is the share of bytes read: 3,000,000 of 12,000,000 gives 25. The size
            // cannot be 0 here, as an empty file has already returned.
            Progress::update(gauge(), static_cast<int>(file.tell() * 100 / size));
            viewstatus();
            // A finish order stops the pass early and keeps the groups indexed so far.
            if (file.at_eof() || control_word.load() == control_finish) break;
        }
    } catch (const RTException& error) {
        // The error is held back rather than passed on, so the selector is still built and the
        // first group still shown; the end of this method throws it again for run() to report.
        failure = std::make_unique<RTException>(error);
    }
    count = n;
    if (ViewPage* page = view_page()) {
        // `count` and the lists must be final by now, because the selector's constructor reads
        // them on the GUI side. This thread stays blocked meanwhile, so they do not change under
        // the reader.
        task_list().push(task_build_selector, page, 0, nullptr, 0, nullptr, nullptr,
                         ::thread_index());
        page->selector_ready.wait("ViewThread::run->selectsem");
    }
    Progress::idle(gauge());
    if (p) p->CallAfter([p] { p->Show(); });
    // `current` is still 0, so moving to the first group counts as a change and makes it 1. The
    // group is read a second time here, now with repainting on.
    if (count >= 1 && panes >= 1) {
        request = view_idle;
        get_view(move_first);
    } else if (!failure) {
        request = view_close;
        Dialog::askok(Dialog::main_window(), "", "Empty Plot File", dialog_information);
    }
    if (failure) throw *failure;
}

// Reads from wherever the file stands; the group number is ignored, so the caller must have placed
// the file. The header values go into members, which group_label() and viewstatus() use
// afterwards. A result of 0 ends the index pass, but show_group() treats it as a corrupted file.
int ViewThread::read_group(int, bool repaint) {
    TraceScope trace("ViewThread::read_group");
    PlotGroupHeader group;
    if (!read_group_header(file, panes, group)) return 0;
    nodes = group.nodes;
    cells = group.cells;
    rms_error = group.rms_error;
    time = group.time;
    step = group.step;
    stage = group.stage;
    grid = group.grid;
    reading.clear();
    PDEPanel* p = panel();
    for (int k = 0; k < group.plots; ++k) {
        PlotRecordHeader record;
        read_plot_record(file, panes, record);
        reading.push_back(record.pane);
        // The panel's readplot() consumes the plot data that follows the record, so without a
        // panel the file could not be moved to the next record.
        if (!p) return 0;  // the page is going: nothing to show the plots in
        p->setmodemap(record.pane, record.plot, record.mode, record.frame);
        p->setcaption(record.pane, record.caption.c_str());
        p->readplot(file, record.pane, repaint, gl_plot_kind(record.kind));
    }
    // A group must close with a 16-bit zero; another value makes the whole group count as
    // unreadable.
    if (static_cast<int16_t>(file.read_i16()) != 0) return 0;
    return group.plots;
}

void ViewThread::show_group(int group, int pane) {
    TraceScope trace("ViewThread::show_group");
    // Numbers outside the index are ignored silently, such as the 0 that stands for no selection.
    if (group < 1 || group > count) return;
    file.seek(offsets[static_cast<size_t>(group - 1)]);
    if (read_group(group, true) == 0) Exec_Error("CORRUPTED PLOTFILE");
    PDEPanel* p = panel();
    if (!p) return;
    if (pane < 1) {
        NVector shown{"ViewThread::show_group", ::thread_index()};
        for (int number : panes_of_group[static_cast<size_t>(group - 1)]) shown.push(number);
        p->displayplotgroup(shown);
        return;
    }
    // Frames are written for an enlarged pane only, as the grid case has returned above. The group
    // has been read by now, so the frame holds its data.
    if (movie_export && p->big_pane) {
        BString frame;
        p->big_pane->add_frame_suffix(frame, movie_name);
        frame_name = frame.c_str() ? frame.c_str() : "";
        PlotWindow::exportplot(p->big_pane, frame_name.c_str(), movie_format, movie_width,
                               movie_pen);
    }
    p->redraw_pane(pane);
}

bool ViewThread::holds(int group, int pane) const {
    // The range test comes first because the list is indexed with group - 1.
    if (group < 1 || group > count) return false;
    const std::vector<int>& list = panes_of_group[static_cast<size_t>(group - 1)];
    return std::find(list.begin(), list.end(), pane) != list.end();
}

// Without an enlarged pane the moves count groups; with one they look for groups that hold that
// pane. `current` changes only after the group has been shown, so an exception on the way leaves
// it at the old group.
bool ViewThread::get_view(int move) {
    TraceScope trace("ViewThread::get_view");
    const int c = current;
    const int n = count;
    PDEPanel* p = panel();
    const int pane = p ? p->exploded : -1;
    ViewPage* page = view_page();
    const int selected = page ? page->selected_group : 0;
    int g = c;
    if (pane < 1) {
        switch (move) {
            case move_first:
                g = 1;
                break;
            case move_previous:
                // Both steps stop at the ends instead of wrapping round: at group 1 "previous"
                // stays 1, and with 5 groups "next" at 5 stays 5. The grid is shown again even
                // then.
                g = c > 1 ? c - 1 : c;
                break;
            case move_next:
                g = std::min(c + 1, n);
                break;
            case move_last:
                g = n;
                break;
            case move_selected:
                g = selected;
                break;
            default:
                break;
        }
        show_group(g, 0);
    } else {
        switch (move) {
            case move_first:
                g = findgroup(pane, 1, search_forward);
                break;
            case move_previous:
                // The search starts beside the current group so that it does not find that group
                // again: at group 5 it begins with 4 going back and with 6 going forward.
                g = c >= 2 ? findgroup(pane, c - 1, search_backward) : c;
                break;
            case move_next:
                g = c < n ? findgroup(pane, c + 1, search_forward) : c;
                break;
            case move_last:
                g = findgroup(pane, n, search_backward);
                break;
            case move_selected:
                g = selected;
                break;
            default:
                break;
        }
        if (move == move_selected && !holds(g, pane)) {
            // The chosen group lacks the enlarged pane: the whole group in the grid.
            show_group(g, 0);
            // `p` is not null here, since a pane of 1 or more can only have come from it. If pane
            // 3 is enlarged and the chosen group holds panes 1 and 2, the grid is filled first and
            // pane 3 is then reduced.
            if (g >= 1 && g <= n) p->implode(pane);
        } else if (g != c) {
            show_group(g, pane);
        }
    }
    // A group outside 1 to n, such as an empty selection or a move in an empty index, falls back
    // to the old one, so `current` stays valid and the result is false.
    if (g < 1 || g > n) g = c;
    const bool changed = g != c;
    if (changed) current = g;
    viewstatus();
    return changed;
}

int ViewThread::findgroup(int pane, int start, int direction) const {
    return find_group(panes_of_group, pane, start, direction, current);
}

// Shows the header values of the group read last, which during indexing is the group just added.
// The values are gathered before the lock is taken; the lock then covers clearing and writing
// together, so users of the same lock do not see a half-filled pad.
void ViewThread::viewstatus() {
    TraceScope trace("ViewThread::viewstatus");
    ViewStatus status;
    status.file_name = name + extension;
    status.stage = stage;
    status.grid = grid;
    status.modes = modes;
    status.timed = timed != 0;
    status.step = step;
    status.time = time;
    status.nodes = nodes;
    status.cells = cells;
    status.rms_error = rms_error;
    Locker hold(SidePanel::pad_lock(), "ViewThread::viewstatus", ::thread_index());
    SidePanel::report_clear(0);
    status_lines.clear();
    for (const auto& [label, value] : view_status_lines(status))
        status_lines.push_back(SidePanel::report(0, label.c_str(), value.c_str()));
}

void ViewThread::loadmesh() {
    TraceScope trace("ViewThread::loadmesh");
    PDEPanel* p = panel();
    // The drawings of the side panel's "Mesh" and "View" panes, made once
    // per page and kept by its side panel (by the thread without one).
    JobSidePanel* side = side_panel();
    // Either choice is an array of two, entry 0 for the mesh and entry 1 for the view. Entries
    // that already exist are used again on a reload.
    std::unique_ptr<PlotStyle>* styles = side ? side->status_styles : own_styles;
    std::unique_ptr<PlotPageDrawing>* drawings = side ? side->status_drawings : own_drawings;
    for (int k = 0; k < 2; ++k) {
        if (!drawings[k]) {
            styles[k] = std::make_unique<PlotStyle>(0, 0, 0, 0);
            drawings[k] = std::make_unique<PlotPageDrawing>(styles[k].get());
            PlotPane* pane = side ? (k == 0 ? side->mesh_pane : side->view_pane) : nullptr;
            drawings[k]->FDrawing::connect(pane, p);
        }
    }
    mesh_drawing = drawings[0].get();
    view_drawing = drawings[1].get();
    mesh_style = styles[0].get();
    mesh_drawing->select_list(1);
    // The mesh kept from an earlier load is released before the new one is read.
    transfer.reset();
    auto reader = std::make_unique<TransferFile>();
    const std::string mesh_path = folder + name + global_data().initial_mesh_suffix.c_str();
    reader->path.assign(mesh_path.c_str());
    // A null message means that a mesh was drawn; `keep` tells whether the reader stays. A missing
    // or unreadable file sets a message and drops the reader, a 1D mesh sets a message but keeps
    // it, and 2D and 3D meshes are kept and drawn.
    const char* message = nullptr;
    bool keep = false;
    if (!file_exists(mesh_path)) {
        message = "No Mesh File Found";
    } else if (!reader->open_reader(131072, 10000)) {
        message = "Mesh File Read Error";
    } else {
        try {
            if (!reader->read_header()) reader->error("Version Error");
            reader->load_transfer();
        } catch (...) {
            // The error's place points into the file: keep it until the next load.
            reader->close_reader(true);
            transfer = std::move(reader);
            throw;
        }
        reader->close_reader();
        CoreMesh* mesh = reader->core_mesh;
        if (mesh) mesh->finder.build_finder(*mesh, "Transferer");
        if (reader->mesh) reader->context.bind_mesh(reader->mesh->element_mesh());
        // Menu entry 0 is switched off for every mesh first and on again only after a 3D one has
        // been drawn.
        if (p) p->set_menu_enabled(0, false);
        keep = true;
        const int dimension = mesh ? mesh->dim : reader->content.dimension;
        // A reader without a core mesh ends in the same message as a 1D mesh, so the branches
        // below can use `mesh` without a test.
        if (!mesh || dimension == 1) {
            message = "1D Mesh Not Shown";
        } else if (dimension == 2) {
            // The bounds are computed first because the frame is built from them.
            mesh->node_bounds();
            const DRect2 frame{mesh->bounds.xmin, mesh->bounds.ymin, mesh->bounds.xmax,
                               mesh->bounds.ymax};
            const std::vector<std::string>& names = reader->content.coordinates;
            LVector colours{"ViewThread::loadmesh", ::thread_index()};
            mesh->show_mesh(*mesh_drawing, frame, names.size() > 0 ? names[0].c_str() : "X",
                            names.size() > 1 ? names[1].c_str() : "Y", colours, false);
        } else {
            mesh->node_bounds();
            DoPlot::show_3d_mesh(*mesh, *mesh_drawing, ViewPoint(), nullptr, true, false, true, 0,
                                 0, 0, 0, 0);
            if (p) p->set_menu_enabled(0, true);
        }
    }
    if (message) {
        if (!keep) reader->close_reader();
        if (p) p->set_menu_enabled(0, false);
        // The unit window makes (0.5, 0.5) the middle, where the centred message goes.
        mesh_drawing->set_window(DRect2{0, 0, 1, 1}, false);
        mesh_drawing->txcenter(0.5, 0.5);
        mesh_drawing->txfont(20, 0, 0);
        mesh_drawing->txcolor(mesh_style->text_color, 0);
        mesh_drawing->text(DPoint2{0.5, 0.5}, message);
    }
    if (keep) transfer = std::move(reader);
    mesh_drawing->swap_redraw();
}

// ---------------------------------------------------------------------------
// The page and its selector.

ViewPage::ViewPage(wxWindow* parent, PageItem* owner, const wxPoint& pos, const wxSize& size)
    : GUIPage(parent, owner, false, pos, size) {
    SetName("ViewPage");
    Show();
}

ViewPage::~ViewPage() {
    TraceScope trace("ViewPage::destruct");
    // The view thread deleted the page lists the BigPane may point at.
    if (plot_panel && plot_panel->big_pane) plot_panel->big_pane->set_page_handle(nullptr);
}

void ViewPage::force_close() {
    TraceScope trace("ViewPage::force_close");
    // An open rotation is cancelled before the thread is told to close, while the job's data still
    // exists.
    if (rotate_controls && rotate_controls->active) rotate_controls->cancel();
    auto* reader = item ? static_cast<ViewThread*>(item->view_thread) : nullptr;
    if (!reader) return;
    if (!reader->running) {
        // A thread that never started cannot close the job itself.
        if (PageStack* notebook = gui_windows().notebook) notebook->GUIclosejob(item);
        return;
    }
    // The word is stored before the post, because the thread reads it as soon as it wakes.
    reader->request = view_close;
    reader->go.post("ViewPage::force_close");
}

void ViewPage::build_selector() {
    TraceScope trace("ViewPage::build_selector");
    // A file read again gets the lines of its new index.
    if (selector) selector->Destroy();
    selector = new SelectList(this);
    // Posted last, since loadview() waits for it and goes on as soon as it comes.
    selector_ready.post("ViewPage::build_selector");
}

// The number 1322 must match the id given to the list box in the constructor, or double clicks
// would not arrive.
wxBEGIN_EVENT_TABLE(SelectList, wxDialog) EVT_LISTBOX_DCLICK(1322, SelectList::OnDoubleClick)
    EVT_BUTTON(wxID_CANCEL, SelectList::OnCancel) EVT_CLOSE(SelectList::OnClose)
        EVT_CHAR_HOOK(SelectList::OnCharHook) wxEND_EVENT_TABLE()

            SelectList::SelectList(ViewPage* view)
    : wxDialog(view, wxID_ANY, "Plot Group Selector", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog"),
      page(view),
      reader(view && view->item ? static_cast<ViewThread*>(view->item->view_thread) : nullptr) {
    sizer = new wxBoxSizer(wxVERTICAL);
    text = new wxStaticText(this, wxID_ANY, "Double-click to Select Time", wxDefaultPosition,
                            wxDefaultSize, 0, "staticText");
    sizer->Add(text, 0, wxALL, 15);
    list = new wxListBox(this, 1322, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE,
                         wxDefaultValidator, "listBox");
    sizer->Add(list, 0, wxALL, 15);
    SetSizer(sizer);
    if (reader) {
        // Rows follow the index order, so row 0 is group 1; OnDoubleClick() relies on this when it
        // turns a row into a group number.
        for (int g = 1; g <= reader->count; ++g) {
            const size_t k = static_cast<size_t>(g - 1);
            list->Append(wxString::FromUTF8(selector_line(reader->steps[k], reader->labels[k])));
        }
    }
    // The toolkit's own guess of a line's height is short of the lines it
    // draws, which cut the fourth line off: room for up to ten whole lines.
    const int shown = std::clamp(static_cast<int>(list->GetCount()), 3, 10);
    // Two groups still get room for 3 lines and 40 groups get 10. With a character height of 16,
    // four lines take 4 * 28 + 4 = 116 pixels.
    list->SetMinSize(wxSize(list->GetBestSize().x, shown * (list->GetCharHeight() + 12) + 4));
    sizer->Fit(this);
}

void SelectList::OnDoubleClick(wxCommandEvent&) {
    const int row = list->GetSelection();
    Log::write_flush(::thread_index(), "SelectGroup %d\n", row);
    // wxWidgets reports no selection as -1, which becomes 0, the value for no group. The choice is
    // stored before the modal loop ends, so the caller finds it when the dialog returns.
    if (page) page->selected_group = row + 1;
    EndModal(1);
}

void SelectList::OnCancel(wxCommandEvent&) {
    Log::write_flush(::thread_index(), "Cancel Select\n");
    // EndModal() is valid only for a dialog shown modally, so one shown otherwise is hidden.
    if (IsModal()) {
        EndModal(0);
    } else {
        Hide();
    }
}

void SelectList::OnClose(wxCloseEvent&) {
    // The box has no Cancel button: its close box and Escape would end it
    // with the toolkit's cancel code, which is not 0, and choose a group.
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    // The close event is not skipped, so the dialog is not destroyed and the page's pointer to it
    // stays good.
    OnCancel(cancel);
}

void SelectList::OnCharHook(wxKeyEvent& event) {
    // Only Escape without modifiers cancels; other keys are passed on so that the list keeps its
    // own key handling.
    if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers()) {
        wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
        OnCancel(cancel);
        return;
    }
    event.Skip();
}

namespace {

void build_selector_task(TaskRecord& task) {
    // `ptr1` is the page that loadview() pushed with the task; a null one is ignored.
    if (auto* page = static_cast<ViewPage*>(task.ptr1)) page->build_selector();
}

}  // namespace

// Has to run before the first load, because loadview() waits for the selector that this handler
// builds.
void register_view_tasks() {
    TaskList::set_side(task_build_selector, build_selector_task);
}
