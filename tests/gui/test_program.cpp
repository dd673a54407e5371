// The program `Vantrel8` itself on the test's display: its first window as
// the X server reports it and as a screenshot shows it, the keyboard's way
// out, the stored window place, the command lines that end it at once, and
// a regridded run filling the side panel's plots and "Mesh" pane.
#include <gtest/gtest.h>

#include "HeatScript.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Output of a shell command (standard error dropped).
std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

/// The program running in a folder of its own, which is also its HOME.
class Program {
public:
    explicit Program(const std::string& tag) {
        folder = fs::temp_directory_path() / ("vantrel8_" + tag + "_" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "Vantrel8user");
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void start(const std::vector<std::string>& args) {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(folder.c_str()) != 0) _exit(127);
            setenv("HOME", folder.c_str(), 1);
            const std::string out = (folder / "stdout.txt").string();
            freopen(out.c_str(), "w", stdout);
            std::vector<std::string> copies = args;
            std::vector<char*> argv;
            std::string program = VANTREL8;
            argv.push_back(program.data());
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    /// The exit status, or -1 when it did not end within the time.
    int wait_end(int seconds = 20) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < limit) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    fs::path user(const std::string& name) const { return folder / "Vantrel8user" / name; }
    fs::path folder;

private:
    pid_t pid_ = -1;
};

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
    std::string id;
};

int field(const std::string& text, const std::string& name) {
    const std::regex pattern(name + ":\\s+(-?\\d+)");
    std::smatch m;
    return std::regex_search(text, m, pattern) ? std::stoi(m[1]) : -1;
}

/// The mapped window named `name`, as xwininfo reports it, waited for.
bool find_window(const std::string& name, Geometry& g, int seconds = 20) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < limit) {
        // The toolkit's hidden leader window bears the name too.
        const std::string ids = shell("xdotool search --onlyvisible --name '^" + name + "$'");
        std::istringstream first(ids);
        std::string id;
        first >> id;
        const std::string info = id.empty() ? "" : shell("xwininfo -id " + id);
        if (info.find("IsViewable") != std::string::npos) {
            g = {field(info, "Absolute upper-left X"), field(info, "Absolute upper-left Y"),
                 field(info, "Width"), field(info, "Height"), id};
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

/// A binary PPM (P6, 8 bits) as rows of RGB bytes.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    bool white(int x, int y) const {
        const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return p[0] == 255 && p[1] == 255 && p[2] == 255;
    }
    /// Neither white nor a shade of grey.
    bool coloured(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return p[0] != p[1] || p[1] != p[2];
    }
};

bool read_ppm(const fs::path& path, Picture& picture) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> picture.width >> picture.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255) return false;
    picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    in.read(reinterpret_cast<char*>(picture.rgb.data()), picture.rgb.size());
    return static_cast<bool>(in);
}

/// What a window manager sends for the close box: WM_DELETE_WINDOW.
bool press_close_box(const std::string& id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Window window = std::stoul(id);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

/// Alt+F, then X, with the pointer over the frame. Without a window
/// manager nothing gives the frame the keyboard, so the test does.
void exit_by_keyboard(const Geometry& g) {
    shell("xdotool mousemove " + std::to_string(g.x + 300) + " " +
          std::to_string(g.y + g.height - 100));
    shell("xdotool windowfocus " + g.id);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    shell("xdotool key alt+f");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    shell("xdotool key x");
}

}  // namespace

TEST(Program, FirstWindowScreenshotAndKeyboardExit) {
    Program program("first");
    program.start({});
    Geometry g;
    ASSERT_TRUE(find_window("Vantrel8", g));
    EXPECT_EQ(g.x, 30);
    EXPECT_EQ(g.y, 30);
    EXPECT_EQ(g.width, 1540);
    EXPECT_EQ(g.height, 1130);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NE(read_text(program.user("Q8console_debug.txt"))
                  .find("Create MAINWIN 1540 x 1130 @(30,30) (debug=Off)"),
              std::string::npos);

    const fs::path shot = program.folder / "screen.ppm";
    shell("import -window root -depth 8 ppm:" + shot.string());
    Picture picture;
    ASSERT_TRUE(read_ppm(shot, picture));
    ASSERT_EQ(picture.width, 1600);
    // The toolbar stands at the frame's left edge, below the menu bar.
    int marked = 0;
    for (int y = 60; y < 400; ++y) {
        for (int x = 30; x < 60; ++x) marked += picture.white(x, y) ? 0 : 1;
    }
    EXPECT_GT(marked, 100);

    exit_by_keyboard(g);
    EXPECT_EQ(program.wait_end(), 0);
    EXPECT_TRUE(fs::exists(program.user("vantrel8.ini")));
    EXPECT_TRUE(fs::exists(program.user("Vantrel8_debug.txt")));
    EXPECT_NE(read_text(program.user("Q8console_debug.txt")).find("Final WMEM="),
              std::string::npos);
}

TEST(Program, StoredWindowPlace) {
    Program program("stored");
    std::ofstream(program.user("vantrel8.ini")) << "[REMEMBERWINDOW] 1\n[WINDOW] 100 80 900 700\n";
    program.start({});
    Geometry g;
    ASSERT_TRUE(find_window("Vantrel8", g));
    EXPECT_EQ(g.x, 100);
    EXPECT_EQ(g.y, 80);
    EXPECT_EQ(g.width, 900);
    EXPECT_EQ(g.height, 700);
    exit_by_keyboard(g);
    EXPECT_EQ(program.wait_end(), 0);
}

TEST(Program, AMovedAndSizedWindowIsRememberedAtExit) {
    Program program("moved");
    program.start({});
    Geometry g;
    ASSERT_TRUE(find_window("Vantrel8", g));
    shell("xdotool windowmove " + g.id + " 100 80");
    shell("xdotool windowsize " + g.id + " 900 700");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit &&
           !(g.x == 100 && g.y == 80 && g.width == 900 && g.height == 700)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(find_window("Vantrel8", g));
    }
    EXPECT_EQ(g.x, 100);
    EXPECT_EQ(g.width, 900);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    exit_by_keyboard(g);
    EXPECT_EQ(program.wait_end(), 0);
    const std::string ini = read_text(program.user("vantrel8.ini"));
    EXPECT_NE(ini.find("[WINDOW] 100 80 900 700\n"), std::string::npos) << ini;
}

TEST(Program, TheCloseBoxEndsItTheSameWay) {
    Program program("closebox");
    program.start({});
    Geometry g;
    ASSERT_TRUE(find_window("Vantrel8", g));
    shell("xdotool windowmove " + g.id + " 100 80");
    shell("xdotool windowsize " + g.id + " 900 700");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit &&
           !(g.x == 100 && g.y == 80 && g.width == 900 && g.height == 700)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(find_window("Vantrel8", g));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(press_close_box(g.id));
    EXPECT_EQ(program.wait_end(), 0);
    const std::string ini = read_text(program.user("vantrel8.ini"));
    EXPECT_NE(ini.find("[WINDOW] 100 80 900 700\n"), std::string::npos) << ini;
}

TEST(Program, CommandLinesThatEndAtOnce) {
    const struct {
        std::vector<std::string> args;
        bool ini;
        const char* threads;
    } rows[] = {
        {{"-S", "nosuch"}, false, nullptr},
        {{"-T8", "-S", "nosuch"}, true, "[THREADS] 8"},
        {{"-T0", "-S", "nosuch"}, false, nullptr},
    };
    for (const auto& row : rows) {
        Program program("ends");
        program.start(row.args);
        const int status = program.wait_end();
        EXPECT_NE(status, 0);
        EXPECT_NE(status, -1) << "did not end";
        const std::string log = read_text(program.user("Q8console_debug.txt"));
        const std::string folder = fs::canonical(program.folder).string();
        EXPECT_NE(log.find("ERROR: File " + folder + "/nosuch.pde Does not exist!"),
                  std::string::npos)
            << log;
        EXPECT_EQ(fs::exists(program.user("vantrel8.ini")), row.ini);
        if (row.threads) {
            EXPECT_NE(read_text(program.user("vantrel8.ini")).find(row.threads), std::string::npos);
        }
        EXPECT_EQ(shell("xdotool search --onlyvisible --name '^Vantrel8$'"), "");
    }
}

TEST(Program, RunsANamedScriptAndExitsWhenDone) {
    Program program("runx");
    std::ofstream(program.folder / "heat.pde") << heat_script;
    program.start({"-X", "-R", "heat.pde"});
    EXPECT_EQ(program.wait_end(60), 0);
    EXPECT_TRUE(fs::exists(program.folder / "heat_output" / "heat.pg8"));
    EXPECT_NE(read_text(program.folder / "heat_output" / "heat_log.txt").find("--DONE--"),
              std::string::npos);
}

TEST(Program, RunsANamedScriptOnItsTabAndEndsByKeyboard) {
    Program program("runr");
    std::ofstream(program.folder / "heat.pde") << heat_script;
    program.start({"-R", "heat.pde"});
    Geometry g;
    ASSERT_TRUE(find_window("Vantrel8", g));
    const fs::path log = program.folder / "heat_output" / "heat_log.txt";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The run's last log line comes once the job is idle again.
    while (read_text(log).find(" Problem Time:") == std::string::npos &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(read_text(log).find(" Problem Time:"), std::string::npos);
    EXPECT_NE(read_text(log).find("--DONE--"), std::string::npos);
    EXPECT_TRUE(fs::exists(program.folder / "heat_output" / "heat.pg8"));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));

    const fs::path shot = program.folder / "screen.ppm";
    shell("import -window root -depth 8 ppm:" + shot.string());
    Picture picture;
    ASSERT_TRUE(read_ppm(shot, picture));
    // The tab strip stands above the job's page, right of the toolbar.
    int marked = 0;
    for (int y = g.y + 60; y < g.y + 120; ++y) {
        for (int x = g.x + 60; x < g.x + 200; ++x) marked += picture.white(x, y) ? 0 : 1;
    }
    EXPECT_GT(marked, 50);
    // The plot shows in pane 1 of the job's plot panel: coloured pixels
    // (neither white nor grey) below the tab strip.
    int coloured = 0;
    for (int y = g.y + 130; y < g.y + g.height - 40; y += 2) {
        for (int x = g.x + 10; x < g.x + g.width - 10; x += 2) coloured += picture.coloured(x, y);
    }
    EXPECT_GT(coloured, 500);

    exit_by_keyboard(g);
    EXPECT_EQ(program.wait_end(), 0);
    const std::string ini = read_text(program.user("vantrel8.ini"));
    EXPECT_NE(ini.find("[RECENTFILES]"), std::string::npos);
    EXPECT_NE(ini.find("heat.pde\""), std::string::npos) << ini;
}

TEST(Program, EditorColoursAndTheStoredEditorFont) {
    Program program("editor");
    const std::string font = "[EDITFONT] 24 700 0 \"DejaVu Sans Mono\"\n";
    std::ofstream(program.user("vantrel8.ini")) << font;
    std::ofstream(program.folder / "colours.pde")
        << "TITLE 'coloured words'  { a comment on the title }\n" << heat_script;
    program.start({"colours.pde"});
    Geometry g;
    ASSERT_TRUE(find_window("Vantrel8", g));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const fs::path shot = program.folder / "screen.ppm";
    shell("import -window root -depth 8 ppm:" + shot.string());
    Picture picture;
    ASSERT_TRUE(read_ppm(shot, picture));
    auto count = [&](int r, int gr, int b) {
        int n = 0;
        for (size_t k = 0; k + 2 < picture.rgb.size(); k += 3) {
            n += picture.rgb[k] == r && picture.rgb[k + 1] == gr && picture.rgb[k + 2] == b;
        }
        return n;
    };
    EXPECT_GT(count(205, 0, 0), 50);  // keywords
    EXPECT_GT(count(0, 0, 205), 50);  // strings
    EXPECT_GT(count(0, 100, 0), 50);  // comments
    exit_by_keyboard(g);
    EXPECT_EQ(program.wait_end(), 0);
    EXPECT_NE(read_text(program.user("vantrel8.ini")).find(font), std::string::npos)
        << read_text(program.user("vantrel8.ini"));
}

TEST(Program, TypedTabAndTextAreSavedWhenTheExitAsks) {
    Program program("typed");
    std::ofstream(program.folder / "typed.pde") << "TITLE 'typed'\nEND\n";
    program.start({"typed.pde"});
    Geometry g;
    ASSERT_TRUE(find_window("Vantrel8", g));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    shell("xdotool windowfocus " + g.id);
    shell("xdotool mousemove " + std::to_string(g.x + 300) + " " + std::to_string(g.y + 200) +
          " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Tab is the editor's own: one tab character, not spaces.
    shell("xdotool key ctrl+Home Tab");
    shell("xdotool type --delay 50 '{t}'");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    exit_by_keyboard(g);
    // The exit asks whether to save the changed script: Yes, the default.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    shell("xdotool key Return");
    EXPECT_EQ(program.wait_end(), 0);
    EXPECT_EQ(read_text(program.folder / "typed.pde"), "\t{t}TITLE 'typed'\nEND\n");
}

/// A time run that steps for minutes (the forcing keeps its steps small),
/// on a mesh whose workers poll for a stop inside their cell loops.
const char* const long_time_script =
    "TITLE 'long run'\n"
    "SELECT\n  NGRID = 30\n  ORDER = 1\n"
    "VARIABLES\n  u\n"
    "INITIAL VALUES\n  u = sin(pi*x)*sin(pi*y)\n"
    "EQUATIONS\n  u: dt(u) = div(grad(u)) + sin(30*t)\n"
    "BOUNDARIES\n  REGION 1\n"
    "    START(0, 0) VALUE(u) = 0\n"
    "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "TIME 0 TO 1000\n"
    "PLOTS\n  FOR cycle = 10\n    CONTOUR(u)\n"
    "END\n";

// Exit while the run steps, with YES to "Do you want to interrupt": the job
// closes at its next poll as a close, not as an error of the script (no
// "*****" line, no box to answer), and the program ends. The exit meets the
// run in a different place on each try.
TEST(Program, ExitDuringATimeRunEndsTheProgramEveryTime) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        Program program("exitrun" + std::to_string(attempt));
        std::ofstream(program.folder / "long.pde") << long_time_script;
        program.start({"-R", "long.pde"});
        Geometry g;
        ASSERT_TRUE(find_window("Vantrel8", g));
        const fs::path log = program.folder / "long_output" / "long_log.txt";
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The options line opens the solve: the run steps from there on.
        while (read_text(log).find(" Threads ") == std::string::npos &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300 * attempt));
        exit_by_keyboard(g);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        shell("xdotool key Return");
        EXPECT_EQ(program.wait_end(15), 0);
        const std::string text = read_text(log);
        EXPECT_NE(text.find(" Threads "), std::string::npos) << text;
        EXPECT_EQ(text.find("*****"), std::string::npos) << text;
    }
}

TEST(Program, TheTabSwitchExpandsANamedScriptBeforeItRuns) {
    Program program("tabs");
    fs::create_directories(program.folder / "scripts");
    // The heat script with its lines indented by a tab.
    std::string tabbed;
    std::string expected;
    std::istringstream lines(heat_script);
    for (std::string line; std::getline(lines, line);) {
        tabbed += "\t" + line + "\n";
        expected += "    " + line + "\n";
    }
    std::ofstream(program.folder / "scripts" / "heat.pde", std::ios::binary) << tabbed;
    program.start({"-U", "-X", "-R", "scripts/heat.pde"});
    EXPECT_EQ(program.wait_end(60), 0);
    EXPECT_EQ(read_text(program.folder / "scripts" / "heat.pde"), expected);
    EXPECT_FALSE(fs::exists(program.folder / "scripts" / "heat.xtab"));
}

TEST(Program, ARegriddedRunShowsItsStatusPlotsAndMesh) {
    Program program("side");
    std::ofstream(program.folder / "regrid.pde") << regrid_script;
    program.start({"-R", "regrid.pde"});
    Geometry g;
    ASSERT_TRUE(find_window("Vantrel8", g));
    const fs::path log = program.folder / "regrid_output" / "regrid_log.txt";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (read_text(log).find(" Problem Time:") == std::string::npos &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(read_text(log).find(" Problem Time:"), std::string::npos);
    // The side panel is the column at the frame's left, right of the
    // toolbar: the status plots draw their first trace in red, which
    // nothing else in the column uses (the pad writes blue and black, the
    // gauge is blue); the "Mesh" pane at its foot draws the mesh in green.
    // Screenshots are taken until both show, the repaint following the run.
    const fs::path shot = program.folder / "screen.ppm";
    int red = 0, green = 0;
    const auto shown_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        shell("import -window root -depth 8 ppm:" + shot.string());
        Picture picture;
        ASSERT_TRUE(read_ppm(shot, picture));
        auto count = [&](int top, int bottom, auto&& wanted) {
            int n = 0;
            for (int y = g.y + top; y < g.y + bottom; ++y) {
                for (int x = g.x + 40; x < g.x + 230; ++x) {
                    const unsigned char* c =
                        &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
                    n += wanted(c[0], c[1], c[2]) ? 1 : 0;
                }
            }
            return n;
        };
        red = count(60, 940, [](int r, int gr, int b) { return r > 150 && gr < 90 && b < 90; });
        green = count(960, g.height - 10,
                      [](int r, int gr, int b) { return gr > r + 60 && gr > b + 60; });
    } while ((red <= 100 || green <= 500) && std::chrono::steady_clock::now() < shown_by);
    EXPECT_GT(red, 100) << "status plots in the side panel";
    EXPECT_GT(green, 500) << "the mesh on the \"Mesh\" pane";
    exit_by_keyboard(g);
    EXPECT_EQ(program.wait_end(), 0);
}
