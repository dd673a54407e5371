/*
 * Keeps the user's preferences between runs in a text file of bracketed keywords and values.
 * Reading first sets the defaults; the parser then pulls tokens from the scanner, and its
 * reductions write straight into the Config record, so entries absent from the file keep their
 * defaults. A fault in the text is thrown as a code, ends the parse and leads to the file being
 * written anew. Writing uses the same keywords and leaves out texts that could not be read back.
 * The editor's font passes in both directions through a front object held in an atomic pointer.
 * The file path must be set, by init or read_config, before anything is written.
 */
#include "control/Config.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control/ConfigGrammarTables.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "runtime/Log.h"
#include "runtime/Platform.h"
#include "runtime/ReadToken.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

// Null means that no editor is attached; fonts are then kept in the record alone. Nothing here
// deletes the object, so it stays with whoever set it.
std::atomic<EditorFontFront*> g_font_front{nullptr};

/// Terminal codes of the grammar file config.grammar.
enum ConfigSymbol : int {
    // These codes, like those of the keywords and the actions below, must agree with
    // config_grammar_tables; a change on one side alone would make the parser misread its input.
    sym_eof = 1,
    sym_identifier = 2,
    sym_integer = 3,
    sym_string = 4,
    sym_open = 5,
    sym_close = 6,
    sym_minus = 7,
};

/// The keywords with their terminal codes, in the grammar's order.
struct Keyword {
    const char* name;
    int code;
};
// The codes carry on from sym_minus, 7. Names are compared without regard to case, so [threads]
// reads as [THREADS].
constexpr Keyword keywords[] = {
    {"ATAN2", 8},           {"TRANSFERMESHTIME", 9}, {"EDITFONT", 10},
    {"EDITCOLORS", 11},     {"WINDOW", 12},          {"DIR", 13},
    {"THREADS", 14},        {"DEFAULTORDER", 15},    {"CONSOLIDATE_OUTPUT", 16},
    {"AUTOLOADMESH", 17},   {"AUTOTRANSFER", 18},    {"AUTOBACKUP", 19},
    {"REMEMBERWINDOW", 20}, {"RECENTFILES", 21},     {"COLORS", 22},
};

/// Semantic actions of the grammar file.
enum ConfigAction : int {
    act_atan2 = 1,
    act_transfer_mesh_time = 2,
    act_edit_font = 3,
    act_edit_colours = 4,
    act_window = 5,
    act_dir = 6,
    act_threads = 7,
    act_default_order = 8,
    act_consolidate_output = 9,
    act_auto_load_mesh = 10,
    act_auto_transfer = 11,
    act_auto_backup = 12,
    act_remember_window = 13,
    act_recent_file = 14,
    act_colour = 15,
    act_number = 16,
    act_negate = 17,
};

/// Code of a syntax error, and of a token the scanner could not finish.
constexpr int syntax_error_code = 0xffff;

/// An error code of the reader, thrown out of the parse.
struct ConfigError {
    int code;
};

/// One entry of the value stack: a number or a text.
struct ConfigValue {
    int64_t number = 0;
    BString text;
};

/// The preferences parser: the "Config" grammar over a `ReadToken` without
/// comments. Errors end the parse with an integer code.
class ConfigParser : public Parser {
public:
    // Both arguments are kept as references and must outlive the parser.
    ConfigParser(Config& record, ReadToken& scanner) : config_(record), scanner_(scanner) {
        load_tables(config_grammar_tables);
    }

    /// Parses the whole stream; 0, or the error code of the first fault.
    int run() {
        try {
            parse();
        } catch (const ConfigError& e) {
            // The throw leaves parse() half-way, so its stacks are released here. Other exceptions
            // are not caught and pass on to the caller.
            release_stacks();
            return e.code;
        }
        return 0;
    }

    int next_token(int position) override {
        // Cleared before the token is read, so that an error seen below belongs to this token and
        // not to an earlier one.
        scanner_.error = 0;
        const int32_t kind = scanner_.next();
        // A text left open, a name or text too long for a string, too many
        // digits: the file is damaged, as after a syntax error.
        if (scanner_.error != 0) throw ConfigError{syntax_error_code};
        // The number or text of the token goes into the value entry at the parser's stack
        // position; the returned code tells the grammar just its kind.
        ConfigValue& v = values_[position];
        switch (kind) {
            case BToken::kind_end:
                return sym_eof;
            case BToken::kind_identifier:
                for (const Keyword& k : keywords) {
                    if (scanner_.word.compare_nocase(k.name) == 0) return k.code;
                }
                // A name that is no keyword is not refused here; whether it may stand at this
                // place is left to the grammar.
                return sym_identifier;
            case BToken::kind_integer:
            // A real number is accepted where an integer is, and its int_value is what counts.
            case BToken::kind_real:
                v.number = scanner_.int_value;
                return sym_integer;
            case BToken::kind_string:
                v.text.assign(scanner_.quoted);
                return sym_string;
            case BToken::kind_char:
                switch (scanner_.char_value) {
                    case '[':
                        return sym_open;
                    case ']':
                        return sym_close;
                    // The sign is a token of its own; act_negate joins it to the number that
                    // follows.
                    case '-':
                        return sym_minus;
                    default:
                        // The character itself becomes the error code. A '(' handed over by the
                        // scanner gives 40, which read_config shows in hexadecimal as err=28.
                        throw ConfigError{static_cast<unsigned char>(scanner_.char_value)};
                }
            default:
                throw ConfigError{syntax_error_code};
        }
    }

    void rpterror(int, int, const uint16_t*, int, int) override {
        // Throwing here gives up at the first syntax error, with no attempt to recover and go on.
        throw ConfigError{syntax_error_code};
    }

    // One more than the capacity, so that positions 0 to capacity are all valid: 50 gives 51
    // entries. Entries already filled keep their values through the resize.
    void grow_values(int capacity) override { values_.resize(static_cast<size_t>(capacity) + 1); }
    void end_parse() override {}
    void copy_value(int to, int from) override {
        values_[to].number = values_[from].number;
        values_[to].text.assign(values_[from].text);
    }
    // Stack positions are used again, so the number and text of an earlier symbol are wiped.
    void init_value(int position) override {
        values_[position].number = 0;
        values_[position].text.assign(nullptr);
    }
    void extend_span(int, int) override {}

    // The argument first is the stack position of the production's first symbol, and the offsets
    // count from there. In "[THREADS] 8" the bracket, keyword and closing bracket are 0, 1 and 2,
    // so the value is number(3).
    void reduce(int action, int first, int) override {
        auto number = [&](int k) { return static_cast<int32_t>(values_[first + k].number); };
        auto flag = [&](int k) { return values_[first + k].number != 0; };
        switch (action) {
            case act_atan2:
                config_.atan2_noticed = true;
                break;
            case act_transfer_mesh_time:
                config_.transfer_mesh_time_noticed = true;
                break;
            case act_edit_font:
                edit_font(number(3), number(4), number(5), values_[first + 6].text);
                break;
            case act_edit_colours:
                config_.edit_colours_set = true;
                // Each colour is already one packed number made by act_colour, so the entries
                // follow each other from offset 3. The lowest byte is component 0: 33023 splits
                // into 255, 128 and 0.
                for (int c = 0; c < Config::colour_count; ++c) {
                    const int64_t value = values_[first + 3 + c].number;
                    for (int b = 0; b < 3; ++b) {
                        config_.edit_colours[c][b] = static_cast<uint8_t>(value >> (8 * b));
                    }
                }
                break;
            case act_window:
                // A negative corner becomes 0 and a size below 200 becomes 200: "-5 10 100 300" is
                // stored as 0, 10, 200, 300. write_config applies the same limits.
                config_.window_x = number(3) < 0 ? 0 : number(3);
                config_.window_y = number(4) < 0 ? 0 : number(4);
                config_.window_width = number(5) < 200 ? 200 : number(5);
                config_.window_height = number(6) < 200 ? 200 : number(6);
                break;
            case act_dir:
                config_.folder.assign(values_[first + 3].text);
                break;
            case act_threads:
                config_.threads = number(3);
                break;
            case act_default_order:
                config_.default_order = number(3);
                break;
            case act_consolidate_output:
                config_.consolidate_output = flag(3);
                break;
            case act_auto_load_mesh:
                config_.auto_load_mesh = flag(3);
                break;
            case act_auto_transfer:
                config_.auto_transfer = flag(3);
                break;
            case act_auto_backup:
                config_.auto_backup = flag(3);
                break;
            case act_remember_window:
                config_.remember_window = flag(3);
                break;
            case act_recent_file:
                // Runs once for each file name, in the order of the file, so the name on the last
                // line is added last.
                config_.recent_files.add(values_[first + 1].text, true);
                break;
            case act_colour:
                // Packs three components into the first entry, which then stands for the whole
                // colour: 255 128 0 gives 255 + 256 * 128 = 33023. Components have to lie in 0 to
                // 255, as a larger one would carry into the next byte.
                values_[first].number = (values_[first].number & 0xffffffff) +
                                        256 * (values_[first + 1].number & 0xffffffff) +
                                        65536 * (values_[first + 2].number & 0xffffffff);
                break;
            case act_negate:
                // Offset 0 is the minus sign and 1 the number; the result replaces the sign's
                // entry, the one that stands for the reduced symbol.
                values_[first].number = -values_[first + 1].number;
                break;
            default:  // act_number and the productions without an action
                break;
        }
    }

private:
    void edit_font(int size, int weight, int italic, const BString& face) {
        // A size of zero or less drops the entry: edit_font_set stays as it was and the editor is
        // not told.
        if (size <= 0) return;
        config_.edit_font_set = true;
        config_.edit_font_face.assign(face);
        config_.edit_font_size = size;
        config_.edit_font_weight = weight;
        config_.edit_font_italic = italic;
        // The font is handed to the editor during the parse, so a front must be set before
        // read_config to receive it.
        if (EditorFontFront* front = editor_font_front()) {
            front->set_font_spec(face, size, weight, italic);
        }
    }

    Config& config_;
    ReadToken& scanner_;
    // Runs parallel to the parser's own stack and is indexed by the positions the parser passes
    // in.
    std::vector<ConfigValue> values_;
};

/// A line for the log and the calling thread's output file.
void report(const char* text) {
    Log::write_current_flush("%s", text);
    // The calling thread may have no output file; the line then goes to the log alone.
    if (FILE* out = current_context()->out) {
        std::fputs(text, out);
        std::fflush(out);
    }
}

/// The quote that lets the text be read back: '"' unless the text holds
/// one, then the apostrophe; 0 when it holds both or a control byte (the
/// tokenizer ends a text there), so that the text cannot be written.
char quote_for(const BString& s) {
    bool has_double = false, has_single = false;
    for (int i = 0; i < s.length; ++i) {
        // Without the unsigned cast, bytes above 127, as in UTF-8 text, could count as negative
        // and be refused as control bytes.
        const unsigned char c = static_cast<unsigned char>(s.text[i]);
        if (c < 32) return 0;
        if (c == '"') has_double = true;
        if (c == '\'') has_single = true;
    }
    if (has_double && has_single) return 0;
    // A text such as 19" rack gets apostrophes; one with an apostrophe or no quote at all gets
    // double quotes.
    return has_double ? '\'' : '"';
}

// The text is written without any escaping, so the quote must be the nonzero result of quote_for
// for this same text.
void write_text(FILE* f, const BString& s, char quote) {
    std::fprintf(f, "%c%s%c", quote, s.c_str(), quote);
}

}  // namespace

void set_editor_font_front(EditorFontFront* front) {
    // The release store pairs with the acquire load below: a thread that sees the pointer also
    // sees what was written to the object before it was set.
    g_font_front.store(front, std::memory_order_release);
}

EditorFontFront* editor_font_front() {
    return g_font_front.load(std::memory_order_acquire);
}

// With create_folder false the path is just put together from the home folder, which must end in a
// slash; with true the folder's name comes from make_user_dir. init uses the first form,
// read_config the second.
void Config::default_path(BString& path, bool create_folder) {
    char folder[256] = {};
    if (create_folder) {
        Platform::make_user_dir(folder, sizeof folder, "Vantrel8user");
    } else {
        char home[256] = {};
        Platform::home_dir(home, sizeof home);
        std::snprintf(folder, sizeof folder, "%sVantrel8user/", home);
    }
    path.concat(folder, "vantrel8.ini");
}

// Sets the folder, font face and file path as well, which reset() leaves alone. After a second
// read_config a folder or face from before therefore remains if the file names none.
void Config::init() {
    reset();
    folder.assign(nullptr);
    edit_font_face.assign(nullptr);
    default_path(file_path, false);
}

void Config::reset() {
    consolidate_output = true;
    remember_window = true;
    auto_load_mesh = true;
    auto_transfer = true;
    transfer_mesh_time_noticed = false;
    auto_backup = true;
    atan2_noticed = false;
    threads = 4;
    default_order = 3;
    // The old list is released before an empty one of recent_capacity is created, so reset() can
    // be called again on a filled record.
    recent_files.entries.release(true);
    recent_files.entries.create(0, recent_capacity);
    recent_files.newest = 0;
    edit_font_size = 0;
    edit_font_weight = 0;
    edit_font_italic = 0;
    edit_font_set = false;
    edit_colours_set = false;
    std::memset(edit_colours, 0, sizeof edit_colours);
    // A window size of 0 means none has been read yet; write_config puts it out as 200.
    window_x = window_y = window_width = window_height = 0;
}

// Gives up file_path too, so anything still to be saved must be written first, as Vantrel::OnExit
// does.
void Config::release() {
    recent_files.entries.release(true);
    recent_files.newest = 0;
    file_path.release();
    folder.release();
    edit_font_face.release();
}

void Config::read_config() {
    TraceScope trace("Config::read_config");
    // Leaves before reset(), so the record keeps the values it already has.
    if (global_data().no_preferences_file) return;
    reset();
    default_path(file_path, true);

    // A folder in the file's place opens on this system but reads as nothing.
    ReadToken scanner('N');
    // When the file is missing the defaults stand, the failure is reported and no file is created
    // here.
    if (!Platform::is_file(file_path.c_str()) || !scanner.open(file_path.c_str())) {
        const std::string line = "Can't Open " + std::string(file_path.c_str()) + "\n";
        report(line.c_str());
        return;
    }
    int code = 0;
    {
        // The block ends the parser, which refers to the scanner, before the scanner is closed.
        ConfigParser parser(*this, scanner);
        code = parser.run();
    }
    scanner.close();
    if (code == 0) return;

    const std::string path = file_path.c_str();
    // The fixed words, the code and the closing zero fit in the 96 extra bytes, so a long path is
    // not cut.
    std::vector<char> message(path.size() + 96);
    std::snprintf(message.data(), message.size(),
                  "Preference File \"%s\" is Corrupt (err=%x).\nIt will be discarded.",
                  path.c_str(), static_cast<unsigned>(code));
    report((std::string(message.data()) + "\n").c_str());
    // The batch program gets the report but no box.
    if (program_kind() != ProgramKind::batch) {
        Dialog::askok_warning(nullptr, "Error", message.data());
    }
    // The reductions made before the fault have already changed the record, so those entries
    // survive in the new file and the later ones return to their defaults.
    write_config();
}

void Config::write_config() {
    TraceScope trace("Config::write_config");
    if (global_data().no_preferences_file) return;
    // Opening for writing empties the old file at once, so everything to be kept must be in the
    // record by now.
    FILE* f = std::fopen(file_path.c_str(), "w");
    if (!f) {
        const std::string message = "Create failed: " + std::string(file_path.c_str()) + "\n";
        Dialog::askok_warning(nullptr, "", message.c_str());
        return;
    }
    if (edit_font_set) {
        // The editor may have changed the font since it was read, so its present one is fetched
        // before the entry is written. If there is no front or it returns false, the recorded font
        // is used.
        if (EditorFontFront* front = editor_font_front()) {
            BString face;
            int size = 0, weight = 0, italic = 0;
            if (front->current_font(face, size, weight, italic)) {
                edit_font_face.assign(face);
                edit_font_size = size;
                edit_font_weight = weight;
                edit_font_italic = italic;
            }
        }
    }

    if (atan2_noticed) std::fprintf(f, "[ATAN2]\n");
    if (transfer_mesh_time_noticed) std::fprintf(f, "[TRANSFERMESHTIME]\n");
    std::fprintf(f, "[CONSOLIDATE_OUTPUT] %d\n", consolidate_output ? 1 : 0);
    if (edit_font_set) {
        // A zero quote leaves the whole entry out, because a text that cannot be read back would
        // make the next read treat the file as corrupt.
        if (const char q = quote_for(edit_font_face)) {
            std::fprintf(f, "[EDITFONT] %d %d %d ", edit_font_size, edit_font_weight,
                         edit_font_italic);
            write_text(f, edit_font_face, q);
            std::fprintf(f, "\n");
        }
    }
    if (edit_colours_set) {
        std::fprintf(f, "[EDITCOLORS]\n");
        for (const auto& c : edit_colours) std::fprintf(f, "  %d %d %d\n", c[0], c[1], c[2]);
    }
    std::fprintf(f, "[THREADS] %d\n", threads);
    std::fprintf(f, "[DEFAULTORDER] %d\n", default_order);
    std::fprintf(f, "[REMEMBERWINDOW] %d\n", remember_window ? 1 : 0);
    std::fprintf(f, "[WINDOW] %d %d %d %d\n", window_x < 0 ? 0 : window_x,
                 window_y < 0 ? 0 : window_y, window_width < 200 ? 200 : window_width,
                 window_height < 200 ? 200 : window_height);
    if (!folder.empty()) {
        if (const char q = quote_for(folder)) {
            std::fprintf(f, "[DIR] ");
            write_text(f, folder, q);
            std::fprintf(f, "\n");
        }
    }
    std::fprintf(f, "[AUTOLOADMESH] %d\n", auto_load_mesh ? 1 : 0);
    std::fprintf(f, "[AUTOTRANSFER] %d\n", auto_transfer ? 1 : 0);
    std::fprintf(f, "[AUTOBACKUP] %d\n", auto_backup ? 1 : 0);
    std::fprintf(f, "[RECENTFILES] %d\n", recent_files.capacity);
    // Goes from the highest index down to 1. As the reader adds names in file order, the one at
    // index 1 is the last to be added again.
    for (int k = recent_files.entries.count; k >= 1; --k) {
        const BString& entry = recent_files.recent(k);
        if (const char q = quote_for(entry)) {
            write_text(f, entry, q);
            std::fprintf(f, "\n");
        }
    }
    // The error flag has to be taken before fclose, after which the stream may not be touched.
    const bool failed = std::ferror(f) != 0;
    // fclose stands first so that it runs even when a write has already failed. It can fail by
    // itself, since buffered output may reach the disk only now.
    if (std::fclose(f) != 0 || failed) {
        const std::string line = "Write failed: " + std::string(file_path.c_str()) + "\n";
        report(line.c_str());
    }
}
