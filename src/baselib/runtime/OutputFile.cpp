#include "runtime/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

namespace {

/// One open output: its descriptor, where it goes, and the first error any
/// write met (the C stream keeps only a flag).
struct Target {
    int fd = -1;
    std::string temp;  ///< Empty when written in place.
    std::string path;
    int first_error = 0;
    bool dropped = false;  ///< Closed to be thrown away.
    std::FILE* stream = nullptr;
};

std::mutex& registry_lock() {
    static std::mutex m;
    return m;
}

std::map<std::FILE*, Target*>& registry() {
    static std::map<std::FILE*, Target*> files;
    return files;
}

/// The stream's write: the count taken, or 0 (never negative, which the C
/// library does not expect of it) with the error kept.
ssize_t write_target(void* cookie, const char* data, size_t n) {
    Target& t = *static_cast<Target*>(cookie);
    if (t.first_error != 0) {
        errno = t.first_error;
        return 0;
    }
    size_t done = 0;
    while (done < n) {
        const ssize_t k = ::write(t.fd, data + done, n - done);
        if (k < 0) {
            if (errno == EINTR) continue;
            t.first_error = errno;
            return 0;
        }
        if (k == 0) {
            t.first_error = EIO;
            errno = EIO;
            return 0;
        }
        done += static_cast<size_t>(k);
    }
    return static_cast<ssize_t>(n);
}

void forget(std::FILE* f);

/// The stream's close, also reached by a plain `fclose`: the file is put in
/// place when every write and the close succeeded, else the temporary file
/// goes. -1 with `errno` on a failure.
int close_target(void* cookie) {
    Target* t = static_cast<Target*>(cookie);
    int error = t->first_error;
    if (t->fd >= 0 && ::close(t->fd) != 0 && error == 0) error = errno;
    t->fd = -1;
    if (!t->temp.empty()) {
        if (error == 0 && !t->dropped && std::rename(t->temp.c_str(), t->path.c_str()) != 0)
            error = errno;
        if (error != 0 || t->dropped) ::unlink(t->temp.c_str());
    }
    forget(t->stream);
    delete t;
    if (error == 0) return 0;
    errno = error;
    return -1;
}

/// Copies the whole of `from` to descriptor `to`; 0 or the error number.
int copy_into(const char* from, int to) {
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno == ENOENT ? 0 : errno;
    char buffer[65536];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (n == 0) break;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t k = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (k < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            done += k;
        }
        if (error != 0) break;
    }
    ::close(in);
    return error;
}

/// Creates a fresh temporary file in the folder of `path`; its name is
/// short, so a final name near the length limit still fits.
int create_temp(const std::string& path, std::string& temp) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder + ".vtmp" + std::to_string(::getpid()) + "_" +
               std::to_string(counter.fetch_add(1));
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

std::FILE* wrap(Target* t) {
    const cookie_io_functions_t calls{nullptr, write_target, nullptr, close_target};
    std::lock_guard<std::mutex> hold(registry_lock());
    std::FILE* f = fopencookie(t, "w", calls);
    if (!f) {
        const int error = errno;
        if (t->fd >= 0) ::close(t->fd);
        if (!t->temp.empty()) ::unlink(t->temp.c_str());
        delete t;
        errno = error;
        return nullptr;
    }
    t->stream = f;
    registry()[f] = t;
    return f;
}

void forget(std::FILE* f) {
    std::lock_guard<std::mutex> hold(registry_lock());
    registry().erase(f);
}

Target* find(std::FILE* f) {
    std::lock_guard<std::mutex> hold(registry_lock());
    auto it = registry().find(f);
    return it == registry().end() ? nullptr : it->second;
}

}  // namespace

namespace OutputFile {

std::FILE* open(const char* path, bool append) {
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    const std::string name = path;
    const size_t slash = name.rfind('/');
    const size_t base = slash == std::string::npos ? name.size() : name.size() - slash - 1;
    if (base > NAME_MAX || name.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    auto* t = new Target;
    t->path = name;
    struct stat info {};
    const bool exists = ::stat(path, &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        delete t;
        errno = EISDIR;
        return nullptr;
    }
    // A link is written through, as before: renaming would replace the link.
    struct stat own {};
    const bool link = exists && ::lstat(path, &own) == 0 && S_ISLNK(own.st_mode);
    int fd = -1;
    if (!exists || (S_ISREG(info.st_mode) && !link)) fd = create_temp(name, t->temp);
    if (fd < 0) {
        const int error = errno;
        t->temp.clear();
        // A device, a pipe or a link, or a folder that takes no new names
        // (but whose file may still be written): write in place.
        const bool in_place =
            exists && (!S_ISREG(info.st_mode) || link || error == EACCES || error == EPERM);
        if (!in_place) {
            delete t;
            errno = error;
            return nullptr;
        }
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
        fd = ::open(path, flags, 0666);
        if (fd < 0) {
            const int open_error = errno;
            delete t;
            errno = open_error;
            return nullptr;
        }
    } else if (append && exists) {
        const int error = copy_into(path, fd);
        if (error != 0) {
            ::close(fd);
            ::unlink(t->temp.c_str());
            delete t;
            errno = error;
            return nullptr;
        }
    }
    if (!t->temp.empty() && exists) {
        // The new version keeps the old one's permission bits.
        if (::fchmod(fd, info.st_mode & 07777) != 0) {
            // Not ours to change: the file takes the folder's defaults.
        }
    }
    t->fd = fd;
    return wrap(t);
}

int close(std::FILE* f) {
    if (!f) return 0;
    // The close reports the first failure of any write, of the close and of
    // the rename.
    return std::fclose(f) == 0 ? 0 : errno;
}

void discard(std::FILE* f) {
    if (!f) return;
    if (Target* t = find(f)) t->dropped = true;
    std::fclose(f);
}

std::string name_of(std::FILE* f) {
    std::lock_guard<std::mutex> hold(registry_lock());
    auto it = registry().find(f);
    return it == registry().end() ? std::string() : it->second->path;
}

int create_temporary(const std::string& path, std::string& temp) {
    return create_temp(path, temp);
}

std::string failure_text(const char* path, int error_number) {
    return std::string(path ? path : "") + ": " + std::strerror(error_number);
}

}  // namespace OutputFile
