#pragma once
/// The one exception type of the system, thrown and caught by value.

#include <cstdint>
#include <cstdio>
#include <memory>

class TextLoc;

/// An immutable heap text shared between copies of an exception. Null or a
/// NUL-terminated string; a null source is copied as the empty text.
class RTText {
public:
    RTText() = default;
    explicit RTText(const char* text);
    const char* get() const { return text_ ? text_.get() : nullptr; }
    explicit operator bool() const { return static_cast<bool>(text_); }

private:
    std::shared_ptr<const char[]> text_;
};

/// Codes of `RTException::category`.
enum RTExceptionCode : int {
    stop_exec = 1,
    sys_err = 2,
    stop_quit = 255,
    stop_parse = 100,
    stop_close = 101,
    stop_stages = 102,
    stop_grids = 103,
    stop_resits = 104,
    stop_modes = 105,
    stop_step = 106,
    stop_solver = 107,
    stop_now = 108,
};

/// One row of the category table: a code and its 15-character name.
struct RTExceptionCategory {
    uint8_t code;
    char name[16];
};

/// The category table in its fixed order, ended by the row {0, "no_more"}.
extern const RTExceptionCategory rt_exception_categories[];

/// A categorised error with its message and the trace of the raising thread.
class RTException {
public:
    int32_t category = 0;
    int32_t error_number = 0;  ///< System error number, category 2 only.
    RTText message;
    RTText detail;
    RTText traceback;  ///< "Called from" text or an origin text.
    std::shared_ptr<const TextLoc> location;  ///< Script place, category 100 only.
    /// The path of the location's file, copied when the error is raised: a
    /// table or include file is freed as its reader unwinds, so the
    /// location's own file pointer must not be followed once it is caught.
    RTText location_file;

    /// An empty record; logs nothing.
    RTException() = default;
    /// From a caught or fault text with its origin (usually a trace dump).
    RTException(const char* msg, const char* origin, int cat);
    /// The usual form: logs its construction, takes the thread's trace; for
    /// category 2 also the system error number and its text.
    RTException(const char* msg, int cat);
    /// A bare category (user stops); category 2 takes the system error text.
    explicit RTException(int cat);

    /// Every field zero or null.
    void clear();
    /// Sets the second text; returns it.
    const char* set_detail(const char* text);
    /// Row of a code in the category table; the terminator's row when absent.
    static int category_index(int code);
    /// Name printed for a category: empty for 1, "no_more" when unknown.
    static const char* category_name(int code);
    /// Writes who caught what as a log line and to `file`, then the message and
    /// traceback to `file`.
    void report(FILE* file, const char* catcher) const;
};

/// Heap copy of a text (malloc; free with free). Null gives the empty text.
char* copy_text(const char* text);
/// Appends `more` to a malloc'ed `text` (may move it); returns the result.
char* append_text(char* text, const char* more);
