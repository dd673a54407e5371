/*
 * Wraps Linux and POSIX calls for folders, file status, keys, limits and usage, and writes
 * diagnostics to the log. The folder functions, apart from exe_dir, go through put_folder, which
 * writes the whole text with its slash or leaves the buffer empty. State shared by the process
 * includes the toolkit installer, the out-of-memory flag and a block of address space. That block
 * is mapped during static initialisation and unmapped by the first call that reports exhausted
 * memory.
 */
#include "runtime/Platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "runtime/Log.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

// Handed to posix_spawnp so that the child gets this process's environment.
extern char** environ;

namespace {

/// Copies `text` with a trailing slash into the buffer; the empty text when it
/// does not fit. Returns the length written.
int put_folder(char* buffer, int size, const char* text) {
    // Without room for even the NUL the buffer is left alone; past this point it holds a valid
    // string.
    if (!buffer || size < 1) return 0;
    buffer[0] = '\0';
    const size_t length = text ? std::strlen(text) : 0;
    const bool slash = length > 0 && text[length - 1] != '/';
    const size_t total = length + (slash ? 1 : 0);
    // The NUL needs a byte too: "/tmp" becomes 5 characters with its slash and needs a size of 6.
    if (total + 1 > static_cast<size_t>(size)) return 0;
    if (length > 0) std::memcpy(buffer, text, length);
    if (slash) buffer[length] = '/';
    buffer[total] = '\0';
    return static_cast<int>(total);
}

std::atomic<Platform::ToolkitLogInstaller> g_toolkit_log_installer{nullptr};

}  // namespace

namespace Platform {

// Read it straight after the failing call, since later library calls may overwrite errno.
int last_errno() {
    return errno;
}

const char* error_text() {
    return std::strerror(errno);
}

bool exe_dir(char* buffer, int size) {
    char link[4096];
    // readlink adds no NUL, so one byte is kept free for it.
    const ssize_t length = readlink("/proc/self/exe", link, sizeof link - 1);
    if (length < 0) {
        std::fputs("Error resolving symlink /proc/self/exe.\n", stderr);
        std::exit(1);
    }
    // A link that fills all 4095 bytes may have been cut short, so it is refused like one too long
    // for the caller.
    if (!buffer || size < 1 || length > size - 1 ||
        length >= static_cast<ssize_t>(sizeof link) - 1) {
        std::fputs("Path too long. Truncated.\n", stderr);
        std::exit(1);
    }
    std::memcpy(buffer, link, length);
    buffer[length] = '\0';
    // Cuts the program name but keeps the slash: "/opt/app/run" becomes "/opt/app/".
    if (char* slash = std::strrchr(buffer, '/')) slash[1] = '\0';
    return true;
}

char* home_dir(char* buffer, int size) {
    home_dir_length(buffer, size);
    return buffer;
}

int home_dir_length(char* buffer, int size) {
    return put_folder(buffer, size, std::getenv("HOME"));
}

bool make_user_dir(char* buffer, int size, const char* name) {
    const char* home = std::getenv("HOME");
    std::string path = home ? home : "";
    if (!path.empty() && path.back() != '/') path += '/';
    path += name ? name : "";
    // The fit is tested before mkdir, so no folder is created whose name could not be returned.
    if (put_folder(buffer, size, path.c_str()) == 0) return false;  // empty or does not fit
    // mkdir creates only the last component; the folders above it must exist.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    return true;
}

char* cwd(char* buffer, int size) {
    cwd_length(buffer, size);
    return buffer;
}

int cwd_length(char* buffer, int size) {
    char here[4096];
    // getcwd fails when the path exceeds the local buffer or the current folder has been removed.
    if (!::getcwd(here, sizeof here)) return put_folder(buffer, size, "");
    return put_folder(buffer, size, here);
}

int change_dir(const char* path) {
    return ::chdir(path ? path : "");
}

bool stat(const char* path, bool& writable, bool& is_folder, int64_t& size) {
    // The leading :: selects the system's stat, because the plain name here means the function
    // being defined.
    struct ::stat status;
    if (!path || ::stat(path, &status) != 0) return false;
    writable = (status.st_mode & 0x80) != 0;
    is_folder = (status.st_mode & 0x4000) != 0;
    size = static_cast<int64_t>(status.st_size);
    return true;
}

bool is_file(const char* path) {
    struct ::stat status;
    if (!path || ::stat(path, &status) != 0) return false;
    return (status.st_mode & 0x4000) == 0;
}

bool key_pressed() {
    termios saved;
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // In canonical mode the terminal holds input back until a newline, so a single key would
        // go unseen. With VMIN and VTIME at 0 a read returns at once.
        termios raw = saved;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    // The terminal settings do nothing for a pipe or a file, so the descriptor itself is made
    // non-blocking as well.
    const int flags = fcntl(STDIN_FILENO, F_GETFL, 0);
    if (flags >= 0) fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    const int c = std::getchar();
    // Both settings are restored before the result is examined, so either return leaves standard
    // input as it was found.
    if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (flags >= 0) fcntl(STDIN_FILENO, F_SETFL, flags);
    if (c == EOF) {
        std::clearerr(stdin);  // the non-blocking miss must not stick as an error
        return false;
    }
    // The character goes back into the stdio buffer, so only stdio reads will see it, not a direct
    // read of the descriptor.
    std::ungetc(c, stdin);
    return true;
}

void raise_stack_limit(uint32_t bytes) {
    rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
    Log::write_current_flush("Stack size was %d\n", static_cast<int>(limit.rlim_cur));
    if (limit.rlim_cur >= bytes) return;  // also an unlimited soft limit
    limit.rlim_cur = bytes;
    // Fails when bytes exceeds the hard limit, which is not raised here; the failure is only
    // logged.
    const int result = setrlimit(RLIMIT_STACK, &limit);
    if (result != 0) Log::write_current_flush("setrlimit returned result = %d\n", result);
}

int set_cpu_limit(uint32_t seconds) {
    rlimit limit;
    if (getrlimit(RLIMIT_CPU, &limit) != 0) return errno;
    Log::write_current_flush("CPU limit was %d %d\n", static_cast<int>(limit.rlim_cur),
                             static_cast<int>(limit.rlim_max));
    // An unprivileged process can lower its hard limit but not raise it again, so this step cannot
    // be undone. With a soft limit of 600 and seconds = 300, both limits become 300.
    limit.rlim_max = seconds;
    // A soft limit above the new hard one would be refused, and the limit
    // would never apply.
    if (limit.rlim_cur > seconds) limit.rlim_cur = seconds;
    const int result = setrlimit(RLIMIT_CPU, &limit);
    if (result != 0) {
        // Saved first, because the logging below may change errno.
        const int error = errno;
        Log::write_current_flush("setrlimit returned result = %d\n", result);
        return error;
    }
    return 0;
}

int64_t cpu_ms() {
    rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    // Seconds and microseconds are summed apart, and the microseconds may pass a full second: 1.7
    // s user plus 0.6 s system gives 1000 + 1300 = 2300.
    return (static_cast<int64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000 +
           (static_cast<int64_t>(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) / 1000;
}

int64_t cpu_ms_since(int64_t start) {
    return cpu_ms() - start;
}

int peak_memory_mb() {
    rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    // Linux reports ru_maxrss in KiB, so one division gives MiB.
    return static_cast<int>(usage.ru_maxrss / 1024);
}

const char* os_version() {
    // Each call rewrites this one buffer, so an earlier result changes with it.
    static char text[6 * sizeof(utsname::sysname) + 16];
    utsname name;
    if (uname(&name) != 0) {
        std::snprintf(text, sizeof text, "OS Version is unknown");
    } else {
        std::snprintf(text, sizeof text, "%s(%s)  %s  %s  %s", name.sysname, name.nodename,
                      name.release, name.version, name.machine);
    }
    return text;
}

void show_open_files(const char* label) {
    const char* text = label ? label : "";
    Log::write_current_flush("\n%s\n", text);
    std::printf("%s\n", text);
    std::fflush(stdout);

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    const std::string pid = std::to_string(static_cast<long>(getpid()));
    char program[] = "lsof";
    char option[] = "-p";
    std::string pid_arg = pid;
    char* argv[] = {program, option, pid_arg.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in the order added: the pipe must become its standard
    // output before the original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed, or the read loop would never see the end
    // of the output.
    close(pipe_fds[1]);

    std::string listing;
    char chunk[4096];
    for (;;) {
        // The pipe is drained before waitpid, since a child blocked on a full pipe would never
        // exit.
        const ssize_t got = read(pipe_fds[0], chunk, sizeof chunk);
        if (got > 0) {
            listing.append(chunk, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(pipe_fds[0]);
    if (spawned == 0) {
        int status = 0;
        // Reaps the child so that no zombie stays behind, and waits again when a signal
        // interrupts.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    while (!listing.empty() && listing.back() == '\n') listing.pop_back();
    // Trailing newlines are gone by now, so the last one left stands just before the final line.
    // Without one, the whole listing is that line.
    const size_t start = listing.rfind('\n');
    const std::string last = start == std::string::npos ? listing : listing.substr(start + 1);
    if (!last.empty()) std::printf("%s\n", last.c_str());
    std::fflush(stdout);
}

void glogfunc(const char* /*domain*/, int /*level*/, const char* message, void* /*user_data*/) {
    ThreadContext* ctx = current_context(-1);
    const int self = ctx->index;
    const char* text = message ? message : "(null)";
    FILE* log = Log::stream();
    Log::write_flush(self, "Bconsole=%p  Stdout=%p\n", static_cast<void*>(log),
                     static_cast<void*>(stdout));
    Log::write_flush(self, "GLib error %s\n", text);
    ctx->trace->dump_to(log);
    ThreadTable& table = thread_table();
    const int used = table.count.load(std::memory_order_acquire);
    for (int slot = 0; slot < used; ++slot) {
        ThreadContext* other = table.contexts[slot].load(std::memory_order_acquire);
        // A slot below the count may still hold null.
        if (!other) continue;
        Log::write_flush(self, "Thread %d TLS @%p (%d) tb=%p\n", slot, static_cast<void*>(other),
                         other->index, static_cast<void*>(other->trace));
        // Built here, not in the other thread's dump buffer, which that thread
        // may be writing at this moment.
        if (log && other->trace) {
            std::string chain;
            // Takes at most five entries and stops at the first missing one.
            for (int k = 0; k < 5 && other->trace->entry(k); ++k) {
                chain += "<-";
                chain += other->trace->entry(k);
                chain += ' ';
            }
            std::fprintf(log, "%s\n", chain.c_str());
        }
        if (other->out) std::fprintf(other->out, "GLib error %s Thread %d\n", text, self);
        // When both streams are the same file, the message is written there only once.
        if (other->err && other->err != other->out) {
            std::fprintf(other->err, "GLib error %s Thread %d\n", text, self);
        }
    }
    if (log) std::fflush(log);
}

void set_toolkit_log_installer(ToolkitLogInstaller installer) {
    // The release store pairs with the acquire load in toolkit_log_installer, so a reader of the
    // pointer also sees what was written before it was set.
    g_toolkit_log_installer.store(installer, std::memory_order_release);
}

ToolkitLogInstaller toolkit_log_installer() {
    return g_toolkit_log_installer.load(std::memory_order_acquire);
}

std::atomic<bool>& memory_ran_out() {
    static std::atomic<bool> flag{false};
    return flag;
}

namespace {

/// Address space held back from the start: once it is full, even the few
/// bytes of a message or of a thread's exit in the toolkit would fail, and
/// a failure there ends the process or leaves a waiter waiting.
constexpr size_t reserve_bytes = size_t(8) << 20;

// Null when the mapping failed or the block has already been given back.
std::atomic<void*> reserve{nullptr};

/// Made before main, so the reserve is there whatever runs first.
struct MemoryReserve {
    MemoryReserve() {
        // Mapped, not allocated: it costs address space, no memory, and
        // unmapping it returns the space to every allocator path.
        void* block = ::mmap(nullptr, reserve_bytes, PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (block != MAP_FAILED) reserve.store(block);
    }
} memory_reserve;

}  // namespace

void release_memory_reserve() {
    // The exchange gives the pointer to one caller only, so concurrent calls cannot unmap the
    // block twice.
    if (void* block = reserve.exchange(nullptr)) ::munmap(block, reserve_bytes);
}

// May be called repeatedly: later calls find no reserve and set the flag again.
void note_memory_ran_out() {
    release_memory_reserve();
    memory_ran_out() = true;
}

}  // namespace Platform
