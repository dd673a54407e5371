#include "TabExpansion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "runtime/Log.h"

std::string tab_expansion_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= name) return path + ".xtab";
    const std::string cut = path.substr(0, dot) + ".xtab";
    // A script named "*.xtab" must not be its own temporary.
    return cut == path ? path + ".xtab" : cut;
}

bool expand_tabs(const std::string& path, int width) {
    if (width < 1) return false;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    const std::string temporary = tab_expansion_name(path);
    // Made only when no such file is there: a file of that name beside the
    // script may be the user's, and is neither overwritten nor removed.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    std::FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!out) {
        if (fd >= 0) {
            ::close(fd);
            std::remove(temporary.c_str());
        } else if (errno == EEXIST) {
            Log::write_flush(0, "Tabs of %s not expanded: %s exists\n", path.c_str(),
                             temporary.c_str());
        }
        std::fclose(in);
        return false;
    }
    bool ok = true;
    long column = 0;
    bool in_line = false;  // characters since the last newline
    for (int c = std::getc(in); c != EOF && ok; c = std::getc(in)) {
        if (c == '\n') {
            ok = std::putc('\n', out) != EOF;
            column = 0;
            in_line = false;
            continue;
        }
        in_line = true;
        if (c == '\t') {
            do {
                ok = std::putc(' ', out) != EOF;
                ++column;
            } while (ok && column % width != 0);
            continue;
        }
        ok = std::putc(c, out) != EOF;
        if ((c & 0xC0) != 0x80) ++column;  // UTF-8 continuation bytes share a column
    }
    if (ok && std::ferror(in)) ok = false;
    if (ok && in_line) ok = std::putc('\n', out) != EOF;
    // The rewritten script keeps the script's permissions.
    struct stat mode {};
    if (ok && ::stat(path.c_str(), &mode) == 0) ::chmod(temporary.c_str(), mode.st_mode & 07777);
    std::fclose(in);
    ok = std::fclose(out) == 0 && ok;
    // Renamed over the script without deleting it first: a failed rename
    // keeps the script.
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    std::remove(temporary.c_str());
    return false;
}
