#pragma once
/// Operating-system services of the engine on Linux and POSIX: folders, file
/// status, the raw key test, resource limits and usage, the system's version
/// line and the routing of the toolkit's own log messages. Fault signals are
/// in FaultGuard.h.

#include <atomic>
#include <cstdint>

namespace Platform {

/// The current system error number.
int last_errno();
/// The system's text for the current error number.
const char* error_text();

// Folders. Every folder text ends in "/": a slash is appended to a text that
// is not empty and does not end in one. A text that does not fit the caller's
// buffer (size counts the terminating NUL) gives the empty text.

/// Folder of the running program from "/proc/self/exe". Ends the process with
/// status 1 when the link cannot be read or does not fit in size - 1
/// characters; otherwise true.
bool exe_dir(char* buffer, int size);
/// $HOME with the slash, or the empty text when HOME is not set.
char* home_dir(char* buffer, int size);
/// As `home_dir`, returning the length of the text.
int home_dir_length(char* buffer, int size);
/// The home folder followed by `name`, created with mode 0755 (an existing
/// folder is fine), with the slash. False when it cannot be made or does not fit.
bool make_user_dir(char* buffer, int size, const char* name);
/// The current folder with the slash (empty when it cannot be read or does not fit).
char* cwd(char* buffer, int size);
/// As `cwd`, returning the length of the text.
int cwd_length(char* buffer, int size);
/// Makes `path` the current folder; the system's result (0 on success).
int change_dir(const char* path);

// Files and keys.

/// False when the path cannot be examined (outputs untouched). Else true with
/// the owner-write bit, bit 0x4000 of the mode (folders, also block devices
/// and sockets) and the size in bytes.
bool stat(const char* path, bool& writable, bool& is_folder, int64_t& size);
/// True when the path exists and bit 0x4000 of its mode is clear.
bool is_file(const char* path);
/// A pending character on standard input, tested without waiting (terminal
/// briefly non-canonical without echo, descriptor non-blocking). A character
/// found is pushed back onto standard input.
bool key_pressed();

// Limits and usage.

/// Raises the soft stack limit to `bytes` when it is lower; logs the old limit.
void raise_stack_limit(uint32_t bytes);
/// Limits the process to `seconds` of CPU time (hard limit, and the soft limit
/// too when it is higher). 0, or the system's error number.
int set_cpu_limit(uint32_t seconds);
/// User plus system CPU time of the process in milliseconds.
int64_t cpu_ms();
int64_t cpu_ms_since(int64_t start);
/// Peak resident memory of the process in MiB (truncated).
int peak_memory_mb();
/// "%s(%s)  %s  %s  %s" from the system's name record, or
/// "OS Version is unknown". Lives in a process-wide buffer.
const char* os_version();

// Diagnostics.

/// Logs the label, prints it and the last line of the open-file lister run for
/// this process. The lister is started with an argument list, never a shell.
void show_open_files(const char* label);

/// Handler of the toolkit's log messages ("Gtk", "Gdk"): writes the message,
/// the caller's trace and every thread's newest entries to the log, and the
/// message to every thread's output and error streams. The arguments are the
/// toolkit's (domain, level flags, message, user data).
void glogfunc(const char* domain, int level, const char* message, void* user_data);

/// Installs `glogfunc` as the toolkit's log handler. The GUI program sets it
/// (the base library does not link the toolkit's display layer); the batch
/// program leaves it null.
using ToolkitLogInstaller = void (*)();
void set_toolkit_log_installer(ToolkitLogInstaller installer);
ToolkitLogInstaller toolkit_log_installer();

/// Set once an allocation has failed anywhere in the process. A program
/// then ends without the libraries' exit handlers, which may wait for
/// threads of theirs that cannot get memory either.
std::atomic<bool>& memory_ran_out();

/// Gives back the memory the process keeps for ending a run whose memory
/// ran out (its messages, its close, the threads' exits). Called where an
/// allocation failure ends a job or a worker's call, not where one is only
/// a cue to take a leaner path; the first call frees it, later ones do
/// nothing.
void release_memory_reserve();

/// An allocation failure ends a job or a worker's call: the reserve is
/// given back and `memory_ran_out` set.
void note_memory_ran_out();

/// The error a worker's call reports when its memory ran out; the job
/// thread adds the stage it was in.
inline constexpr const char* out_of_memory_text = "Out of memory";

}  // namespace Platform
