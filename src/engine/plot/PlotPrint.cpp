// Print files of plots and exports: their names and folders, opening, the
// brace-comment header, FORMAT lines and column heads, and the picture
// files of a kept drawing.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "domain/DrawingTarget.h"
#include "plot/Plot.h"
#include "plot/PlotOutput.h"
#include "runtime/OutputFile.h"
#include "runtime/BString.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

namespace {

std::string text_of(const BString& s) {
    return s.text ? std::string(s.text, static_cast<size_t>(s.length)) : std::string();
}

/// Texts inside the header's brace comment: a "}" would end the comment
/// early and the file would no longer read back as a table.
std::string comment_safe(std::string s) {
    for (char& c : s)
        if (c == '}') c = ')';
    return s;
}

/// The two-digit list number; a leading blank becomes "0".
std::string two_digits(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%2d", n);
    for (char* c = text; *c; ++c)
        if (*c == ' ') *c = '0';
    return text;
}

/// The script's folder (with its trailing "/"), possibly empty.
std::string script_folder(const PDEData& p) {
    const char* folder = p.run_host().script_folder();
    if (folder && *folder) return folder;
    return text_of(p.job_folder);
}

/// The folder that takes the run's output: the consolidated "<name>_output/"
/// folder when output is consolidated, else the script's folder.
std::string output_folder(const PDEData& p) {
    const char* folder = p.run_host().output_folder();
    if (folder && *folder) return folder;
    return script_folder(p);
}

std::string script_name(const PDEData& p) {
    const char* job = p.run_host().job_name();
    if (job && *job) return job;
    return text_of(p.job_name);
}

std::string script_file(const PDEData& p) {
    const char* path = p.run_host().script_path();
    if (path && *path) return path;
    return script_folder(p) + script_name(p) + text_of(global_data().script_extension);
}

/// A value of a FORMAT code: one blank, then the number with 12 significant
/// digits, trailing zeros dropped and its sign column removed.
void put_value(FILE* f, double v) {
    BString s;
    s.format_double(12, true, false, v);
    const char* t = s.c_str();
    while (*t == ' ') ++t;
    std::fputc(' ', f);
    std::fputs(t, f);
}

[[noreturn]] void illegal_index(const TextLoc& where) {
    Parse_Error(where, "Illegal Argument Index");
}

/// Reads a one- or two-digit value index at fmt[i] (a digit); advances i.
int value_index(const char* fmt, size_t len, size_t& i) {
    int k = fmt[i] - '0';
    if (i + 1 < len && fmt[i + 1] >= '0' && fmt[i + 1] <= '9') {
        ++i;
        k = k * 10 + (fmt[i] - '0');
    }
    return k;
}

}  // namespace

void Plot::print_file_name(const char* ext, bool no_suffix, int style, int seq) {
    TRACE("Plot::print_file_name");
    const PDEData* p = problem_data();
    std::string path = p ? script_folder(*p) : std::string();
    std::string extension = ext ? ext : "";
    if (file_name.length > 0) {
        const std::string given = text_of(file_name);
        const size_t slash = given.rfind('/');
        std::string base = slash == std::string::npos ? given : given.substr(slash + 1);
        if (slash != std::string::npos) {
            const std::string folder = given.substr(0, slash + 1);
            if (folder[0] == '/')
                path = folder;
            else
                path += folder;
        } else if (p) {
            path = output_folder(*p);
        }
        // The FILE's own extension, possibly none, replaces the writer's.
        const size_t dot = base.rfind('.');
        extension = dot == std::string::npos ? std::string() : base.substr(dot);
        if (dot != std::string::npos) base.resize(dot);
        path += base;
    } else {
        if (p) path = output_folder(*p) + script_name(*p);
        const std::string nn = two_digits(list_index);
        if (style == 1)
            extension += nn;
        else
            path += "_" + nn;
    }
    if (!no_suffix && p) {
        char text[48];
        if (p->eigen) {
            if (kind != PlotKinds::summary) {
                std::snprintf(text, sizeof text, "_mode%d", p->eigenmode);
                path += text;
            }
            if (p->stage_count >= 1) {
                std::snprintf(text, sizeof text, "_stage%d", p->stage);
                path += text;
            }
        } else if (p->stage_count > 1) {
            std::snprintf(text, sizeof text, "_%d", p->stage);
            path += text;
        } else if (p->time_dependent) {
            std::snprintf(text, sizeof text, "_%d", seq);
            path += text;
        }
    }
    path += extension;
    output_path.assign(path.c_str());
}

int Plot::report_filename() {
    const std::string path = text_of(output_path);
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return SidePanel::report(0, "Writing:", name.c_str());
}

namespace {

/// Opens `output_path` (appending under MERGE from the second drawing on)
/// through `OutputFile`, so the file reaches its name only when written
/// whole. Without anyone to ask, a refusal stops the run at the statement
/// with the reason; with dialogs it is shown and the export is skipped.
FILE* open_print_stream(Plot& plot) {
    const bool append = plot.merge && plot.draw_count > 1;
    FILE* f = OutputFile::open(plot.output_path.c_str(), append);
    if (f) return f;
    const int error = errno;
    const std::string message = "Can't open Export FILE " + text_of(plot.output_path) + "\n";
    PlotOutput::refuse_open(plot, message.c_str(), error);
    return nullptr;
}

}  // namespace

std::FILE* Plot::get_print_file(int seq) {
    TRACE("Plot::get_print_file");
    print_file_name(".p", merge || kind == PlotKinds::history, 1, seq);
    return open_print_stream(*this);
}

void Plot::write_print_file(const std::function<void(std::FILE*)>& write) {
    FILE* f = print ? get_print_file(1) : nullptr;
    PlotOutput::Guard finish(f);
    write(f);
}

FILE* Plot::get_table_file(int seq) {
    TRACE("Plot::get_table_file");
    print_file_name(".tbl", merge != 0, 2, seq);
    return open_print_stream(*this);
}

void Plot::print_header(std::FILE* f, int n) {
    TRACE("Plot::print_header");
    if (noheader || f == nullptr) return;
    const PDEData* p = problem_data();
    std::fputs("{\n", f);
    std::fprintf(f, "%s\n", comment_safe(text_of(global_data().long_title)).c_str());
    std::fprintf(f, "File: %s\n", comment_safe(p ? script_file(*p) : std::string()).c_str());
    std::fprintf(f, "Title: %s\n", comment_safe(p ? text_of(p->title) : std::string()).c_str());
    std::string labels;
    for (int k = 1; k <= expr_names.count; ++k) {
        if (k > 1) labels += ", ";
        labels += text_of(quote_name(expr_names[k].c_str()));
    }
    std::fprintf(f, "Output: %s\n", comment_safe(labels).c_str());
    if (p) {
        if (p->eigen && p->eigenmode > 0)
            std::fprintf(f, " Mode %d\n", p->eigenmode);
        else if (p->stage_count > 0)
            std::fprintf(f, " Stage %d\n", p->stage);
        else if (p->time_dependent)
            std::fprintf(f, " Time %g\n", p->current_time);
    }
    if (print_format) print_prototype(f, format, format_loc, n);
    std::fputs("}\n", f);
}

namespace {

/// Walks a FORMAT text, writing its plain characters and the codes every
/// writer shares (tab, newline, comma, repeat groups), and hands the rest
/// on: `indexed(k)` for "#k", `counted(c)` for "#I" with the group's
/// counter (0 outside a group), `other(code)` for any other code letter.
/// `limit` is how many times a repeat group runs.
template <class Indexed, class Counted, class Other>
void walk_format(FILE* f, const BString& fmt, int limit, Indexed indexed, Counted counted,
                 Other other) {
    const char* s = fmt.text ? fmt.text : "";
    const size_t len = static_cast<size_t>(fmt.length);
    int counter = 0;
    size_t group = 0;
    for (size_t i = 0;; ++i) {
        if (i >= len) {
            // Running off the end repeats an open group.
            if (counter >= 1 && counter < limit) {
                ++counter;
                i = group;
                if (i >= len) break;
            } else {
                break;
            }
        }
        const char c = s[i];
        if (c != '#') {
            std::fputc(c, f);
            continue;
        }
        if (i + 1 >= len) {
            // A lone "#" at the end is written as it stands.
            std::fputc('#', f);
            continue;
        }
        const char code = s[++i];
        if (code >= '0' && code <= '9') {
            indexed(value_index(s, len, i));
            continue;
        }
        switch (code) {
            case 'I':
            case 'i':
                counted(counter);
                break;
            case 'B':
            case 'b':
                std::fputc('\t', f);
                break;
            case 'N':
            case 'n':
                std::fputc('\n', f);
                break;
            case ',':
                std::fputc(',', f);
                break;
            case 'R':
            case 'r':
                counter = 1;
                group = i + 1;
                break;
            case 'E':
            case 'e':
                if (counter >= 1 && counter < limit) {
                    ++counter;
                    i = group - 1;
                }
                break;
            default:
                other(code);
                break;
        }
    }
}

}  // namespace

void Plot::print_point(FILE* f, const DPoint3& first, const DPoint3& second, const double* values,
                       int n, const BString& fmt, double distance, double time,
                       const TextLoc& where, bool exterior) {
    if (f == nullptr) return;
    if (exterior) std::fputs("{ exterior: ", f);
    walk_format(
        f, fmt, n,
        [&](int k) {
            if (k < 1 || k > n) illegal_index(where);
            put_value(f, values[k - 1]);
        },
        [&](int counter) {
            // Outside a repeat group the counter names no value.
            if (counter >= 1 && counter <= n) put_value(f, values[counter - 1]);
        },
        [&](char code) {
            switch (code) {
                case 'X':
                case 'x':
                    print_double(f, 12, 15, second.x);
                    break;
                case 'Y':
                case 'y':
                    print_double(f, 12, 15, second.y);
                    break;
                case 'Z':
                case 'z':
                    print_double(f, 12, 15, second.z);
                    break;
                case 'P':
                case 'p':
                    print_double(f, 12, 15, first.x);
                    break;
                case 'Q':
                case 'q':
                    print_double(f, 12, 15, first.y);
                    break;
                case 'D':
                case 'd':
                    print_double(f, 12, 15, distance);
                    break;
                case 'T':
                case 't':
                    print_double(f, 12, 15, time);
                    break;
                default:
                    if (n >= 1) put_value(f, values[0]);
                    std::fputc(code, f);
                    break;
            }
        });
    if (exterior) std::fputs(" }", f);
    std::fputc('\n', f);
}

void Plot::print_prototype(FILE* f, const BString& fmt, const TextLoc& where, int n) {
    if (f == nullptr) return;
    const PDEData* p = problem_data();
    const int exprs_n = expr_names.count > 0 ? expr_names.count : 1;
    const int points = at_points.length;
    const int groups = points > 0 ? points : 1;
    // Two values per expression (the components of a vector) share a label.
    const bool two = n == 2 * groups * exprs_n;
    const int limit = groups * exprs_n * (two ? 2 : 1);
    const int dimension = p ? p->dimension : 2;
    auto label = [&](int k) {
        // The label names an expression at an AT point; the value count
        // is not asked (table headers are written for no values).
        if (k < 1) illegal_index(where);
        int h = k - 1;
        if (two) h /= 2;
        const int at = h / exprs_n;
        if (at >= groups) illegal_index(where);
        const int e = h % exprs_n + 1;
        std::fprintf(f, "<%s", e <= expr_names.count ? expr_names[e].c_str() : "");
        if (points > 0) {
            const DPoint3& q = at_points[at + 1];
            std::fprintf(f, "(%g", q.x);
            if (dimension >= 2) std::fprintf(f, ",%g", q.y);
            if (dimension == 3) std::fprintf(f, ",%g", q.z);
            std::fputc(')', f);
        }
        std::fputs("> ", f);
    };
    walk_format(
        f, fmt, limit, label,
        [&](int counter) {
            if (counter >= 1) label(counter);
        },
        [&](char code) {
            switch (code) {
                case 'X':
                case 'x':
                case 'P':
                case 'p':
                    std::fputs("<X> ", f);
                    break;
                case 'Y':
                case 'y':
                case 'Q':
                case 'q':
                    std::fputs("<Y> ", f);
                    break;
                case 'Z':
                case 'z':
                    std::fputs("<Z> ", f);
                    break;
                case 'D':
                case 'd':
                    std::fputs("<Dist> ", f);
                    break;
                case 'T':
                case 't':
                    std::fputs("<Time> ", f);
                    break;
                default:
                    std::fputc(code, f);
                    break;
            }
        });
    std::fputc('\n', f);
}

void Plot::check_bmp() {
    TRACE("Plot::check_bmp");
    print_file_name("", false, 2, draw_count);
    if (drawing == nullptr) return;
    // Sizes and settings are held as PNG, SVG, JPEG, EMF, EPS; the pictures
    // are written EPS, SVG, PNG, JPEG. EMF is not written here.
    const struct { int slot, kind; } order[] = {{4, 2}, {1, 3}, {0, 4}, {2, 5}};
    for (const auto& o : order) {
        if (picture_sizes[o.slot] == 0) continue;
        drawing->exportplot(output_path.c_str(), o.kind, picture_sizes[o.slot],
                            picture_settings[o.slot]);
    }
}

void Plot::show_plot(bool keep, Evaluator& evaluator) {
    if (file_only || drawing == nullptr) return;
    plot_labels(true, evaluator);
    drawing->swap_redraw();
    if (keep) check_bmp();
}
