#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "control/PDEData.h"
#include "host/Progress.h"
#include "domain/ReadOBJ.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TextFormat.h"
#include "runtime/TraceStack.h"

namespace {

constexpr int line_size = 1024;  // a line keeps at most 1023 characters
constexpr int name_limit = 127;
const char* const blanks = " ";
const char* const name_ends = " \r\n";

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

/// One line of the file in `buffer`; 0 at end of file, -1 for a line longer
/// than the buffer holds (such a file is malformed).
int next_line(FILE* f, char* buffer) {
    if (!std::fgets(buffer, line_size, f)) return 0;
    const size_t n = std::strlen(buffer);
    if (n == line_size - 1 && buffer[n - 1] != '\n') {
        const int c = std::fgetc(f);
        if (c != EOF) return -1;
    }
    return 1;
}

/// The tokenizer of a line: each call splits off the next token at the
/// given delimiters, as `strtok` does, but with its own cursor.
class Tokens {
public:
    explicit Tokens(char* line) : at_(line) {}
    char* next(const char* delimiters) {
        at_ += std::strspn(at_, delimiters);
        if (*at_ == '\0') return nullptr;
        char* start = at_;
        at_ += std::strcspn(at_, delimiters);
        if (*at_ != '\0') *at_++ = '\0';
        return start;
    }

private:
    char* at_;
};

/// The leading decimal integer of a corner token ("12/5/7" gives 12), or
/// 0 when it has none. Past 32 bits gives -1, which every check refuses.
int64_t corner_number(const char* token) {
    const char* p = token;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX) return -1;
    }
    return negative ? -value : value;
}

/// A coordinate token as a finite double; false when it holds no number or
/// one that is not finite.
bool coordinate(const char* token, double& value) {
    if (!token) return false;
    char* end = nullptr;
    value = std::strtod(token, &end);
    return end != token && std::isfinite(value);
}

/// The first token of a line compared as the record keywords are: exactly.
bool is(const char* token, const char* keyword) {
    return std::strcmp(token, keyword) == 0;
}

/// Object and group names of a file as both readers keep them: the names in
/// force, and the counter of the generated group names.
struct Naming {
    std::string object, group;
    int unnamed = 0;

    /// The name the group being closed gets.
    std::string closed_group() {
        if (!group.empty()) return group;
        return "Unnamed_Group_" + std::to_string(++unnamed);
    }
};

/// The object name of an "o" record: all its further words run together;
/// false when there are none or the name grows past the limit.
bool object_name(Tokens& tokens, std::string& name) {
    name.clear();
    while (char* word = tokens.next(name_ends)) name += word;
    return !name.empty() && name.size() <= static_cast<size_t>(name_limit);
}

/// The group name of a "g" record: its first further word.
bool group_name(Tokens& tokens, std::string& name) {
    char* word = tokens.next(name_ends);
    name = word ? word : "";
    return !name.empty() && name.size() <= static_cast<size_t>(name_limit);
}

/// The rows' names added to the distinct lists, in row order.
void add_names(const BStringVector& rows, BStringVector& distinct) {
    for (int k = 1; k <= rows.count; ++k) distinct.add_unique(rows[k]);
}

}  // namespace

bool ReadOBJ::read_obj(const BString& path, const TextLoc& where) {
    TraceScope trace("ReadOBJ::read_obj", thread);
    importloc = where;
    File f(std::fopen(path.c_str(), "r"));
    if (!f) return false;
    source.set_name(path.c_str());
    source.named_in_errors = true;
    char line[line_size];

    // First pass: the vertices, and the lines for the gauge.
    int lines = 0;
    for (int got; (got = next_line(f.get(), line)) != 0;) {
        if (got < 0) return false;
        ++lines;
        Tokens tokens(line);
        char* first = tokens.next(blanks);
        if (!first) return false;
        if (!is(first, "v")) continue;
        DPoint3 p{};
        if (!coordinate(tokens.next(blanks), p.x) || !coordinate(tokens.next(blanks), p.y) ||
            !coordinate(tokens.next(blanks), p.z))
            return false;
        vertices.push(p);
    }
    // Corners name the file's vertices only, never the centres added below.
    const int64_t file_vertices = vertices.length;

    void* gauge = pde && *pde ? (*pde)->page_links[4] : nullptr;
    Progress::start(gauge, "Read OBJ", lines, false);
    std::rewind(f.get());

    Naming names;
    LPoint3Vector current;
    auto close_group = [&] {
        if (current.length == 0) return;
        groupfaces.push_row_copy(current);
        groupobject.append(names.object.c_str());
        groupname.append(names.closed_group().c_str());
        // The object stays in force for its further groups; only the group
        // name ends with its faces.
        names.group.clear();
        current.resize(0, -1);
    };
    int number = 0;  // the line being read
    auto corner = [&](const char* token) {
        const int64_t n = corner_number(token);
        if (n >= 1 && n <= file_vertices) return static_cast<int32_t>(n);
        // A place in the file the user can go to, not an internal error.
        const char* text = "OBJ face definition uses illegal vertex index\n";
        if (number > UINT16_MAX) {
            Parse_Error(TextLoc(&source, 0, 0, 0, 0),
                        format_string("%s(line %d)", text, number).c_str());
        }
        const int column = static_cast<int>(token - line) + 1;
        Parse_Error(TextLoc(&source, number, column, number, column), text);
    };

    for (number = 1; next_line(f.get(), line) > 0; ++number) {
        Progress::update(gauge, number);
        Tokens tokens(line);
        char* first = tokens.next(blanks);
        if (!first) return false;
        if (is(first, "o")) {
            close_group();
            if (!object_name(tokens, names.object)) return false;
        } else if (is(first, "g")) {
            close_group();
            if (!group_name(tokens, names.group)) return false;
        } else if (is(first, "f")) {
            char* t1 = tokens.next(blanks);
            char* t2 = t1 ? tokens.next(blanks) : nullptr;
            char* t3 = t2 ? tokens.next(blanks) : nullptr;
            if (!t3) return false;
            const int32_t a = corner(t1), b = corner(t2), c = corner(t3);
            char* t4 = tokens.next(name_ends);
            const int64_t d4 = t4 ? corner_number(t4) : 0;
            if (d4 == 0) {
                current.push(LPoint3{a, b, c});
                continue;
            }
            const int32_t d = corner(t4);
            const DPoint3 &pa = vertices[a], &pb = vertices[b], &pc = vertices[c],
                          &pd = vertices[d];
            const DPoint3 centre{(pa.x + pb.x + pc.x + pd.x) / 4, (pa.y + pb.y + pc.y + pd.y) / 4,
                                 (pa.z + pb.z + pc.z + pd.z) / 4};
            const int32_t m = vertices.push(centre);
            current.push(LPoint3{a, b, m});
            current.push(LPoint3{b, c, m});
            current.push(LPoint3{c, d, m});
            current.push(LPoint3{d, a, m});
        }
    }
    close_group();
    add_names(groupobject, objectnames);
    add_names(groupname, groupnames);
    return true;
}

int ReadOBJ::scan_names(const BString& path, BStringVector& objects, BStringVector& groups) {
    TraceScope trace("ReadOBJ::scan_names");
    File f(std::fopen(path.c_str(), "r"));
    if (!f) return 1;
    char line[line_size];
    Naming names;
    bool faces = false;
    BStringVector row_objects, row_groups;
    auto close_group = [&] {
        if (!faces) return;
        row_objects.append(names.object.c_str());
        row_groups.append(names.closed_group().c_str());
        names.group.clear();
        faces = false;
    };
    for (int got; (got = next_line(f.get(), line)) != 0;) {
        if (got < 0) return 1;
        Tokens tokens(line);
        char* first = tokens.next(blanks);
        if (!first) return 1;
        if (is(first, "o")) {
            close_group();
            if (!object_name(tokens, names.object)) return 1;
        } else if (is(first, "g")) {
            close_group();
            if (!group_name(tokens, names.group)) return 1;
        } else if (is(first, "f")) {
            faces = true;
        }
    }
    close_group();
    add_names(row_objects, objects);
    add_names(row_groups, groups);
    return 0;
}

namespace {

/// A name the starter script can hold between its quotes.
bool quotable(const BString& name, bool title) {
    for (int k = 0; k < name.length; ++k) {
        const unsigned char c = static_cast<unsigned char>(name.c_str()[k]);
        if (c < 0x20 || c == 0x7f || c == '\'' || (title && c == '"')) return false;
    }
    return true;
}

}  // namespace

int ReadOBJ::write_script(const BString& script_path, const BString& base,
                          const BStringVector& objects, const BStringVector& groups) {
    TraceScope trace("ReadOBJ::write_script");
    // A quote would end the script's string early and the rest of the name
    // would be read as script text.
    if (!quotable(base, true)) return 1;
    for (int k = 1; k <= objects.count; ++k)
        if (!quotable(objects[k], false)) return 1;
    for (int k = 1; k <= groups.count; ++k)
        if (!quotable(groups[k], false)) return 1;
    File f(std::fopen(script_path.c_str(), "w"));
    if (!f) return 1;
    FILE* out = f.get();
    const char* b = base.c_str();
    std::fprintf(out, "Title \"Import OBJ mesh '%s.obj'\"\n\n", b);
    std::fputs("Coordinates Cartesian3\n\n", out);
    std::fputs("Variables U\n\n", out);
    std::fputs("Materials\n", out);
    for (int k = 1; k <= objects.count; ++k)
        std::fprintf(out, "  '%s' : k = %d\n", objects[k].c_str(), k);
    std::fputs("  'Default' : k = 0.1\n\n", out);
    std::fputs("Boundary Conditions\n", out);
    for (int k = 1; k <= groups.count; ++k) {
        const char* name = groups[k].c_str();
        if (std::strstr(name, "Unnamed_Group_"))
            std::fprintf(out,
                         "  '%s' : nobc(u) ! this group was not named explicitly in the OBJ file\n",
                         name);
        else
            std::fprintf(out, "  '%s' : value(u) = %d\n", name, k);
    }
    std::fputs("  'Default' : nobc(u)\n\n", out);
    std::fputs("Equations\n  u: div(k*grad(u))=0\n\n", out);
    std::fprintf(out, "Boundaries\n  Import OBJ '%s.obj'\n\n", b);
    std::fputs("Plots\n  grid(x,y,z)\n  contour(u) on x=0\n\n", out);
    std::fputs("End\n", out);
    const bool ok = std::ferror(out) == 0;
    return std::fclose(f.release()) == 0 && ok ? 0 : 1;
}
