/*
 * Reads table files into Table objects and derives from each the form that is interpolated.
 * TableReader::read runs a TableParser, which takes tokens from the TableToken and turns grammar
 * reductions into begin_coordinate, coordinate_value, begin_data and data_value calls. Those steps
 * share the reader's counters, so a coordinate is announced before its points and the coordinates
 * before the data. Values lie in one flat array, first coordinate fastest, and Table::value reads
 * the same layout. Table::apply_modifiers then builds a linear copy, a spline, a smoothed table or
 * a stepped one from that array.
 */
#include "control/TableFile.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "containers/DVector.h"
#include "containers/DVector2.h"
#include "control/TableGrammarTables.h"
#include "expr/Tree.h"
#include "runtime/ParseError.h"
#include "runtime/Parser.h"
#include "runtime/RTException.h"
#include "runtime/StopRequest.h"

namespace {
/// Values one table may hold (8 GB of doubles).
constexpr size_t max_table_values = size_t(1) << 30;
}  // namespace

namespace {

/// Terminal codes of table.grammar.
enum TableSymbol : int {
    // next_token hands these numbers to the parser, so they must agree with table_grammar_tables;
    // renumbering one side alone would make it take one terminal for another.
    sym_eof = 1,
    sym_identifier = 2,
    sym_integer = 3,
    sym_string = 4,
    sym_real = 5,
    sym_plus = 6,
    sym_minus = 7,
    sym_data = 8,
};

/// Semantic actions of table.grammar.
enum TableAction : int {
    act_header = 1,
    act_coordinate_value = 2,
    act_data_block = 3,
    act_data_value = 4,
    act_integer = 5,
    act_real = 6,
    act_plus = 7,
    act_negate = 8,
};

constexpr const char* repair_text = "\nPlease EXIT Vantrel to repair the file.";

// Semantic value of one parser stack slot. Integers fill both number fields, so a rule may read
// `number` whichever way the value was written, while a header takes its count from `integer`.
struct TableValue {
    double number = 0;
    int64_t integer = 0;
    BString text;
};

/// The "Table" grammar bound to one reader.
class TableParser : public Parser {
public:
    explicit TableParser(TableReader& reader) : reader_(reader) {
        load_tables(table_grammar_tables);
    }

    // A script error raised by a token or an action unwinds through parse(); the parser stacks are
    // released here and the same exception travels on.
    void run() {
        try {
            parse();
        } catch (...) {
            release_stacks();
            throw;
        }
    }

    int next_token(int position) override {
        TableToken& t = reader_.token;
        t.error = 0;
        int32_t kind = t.next();
        while (kind == BToken::kind_comment && t.error == 0) kind = t.next();
        if (t.error == BToken::error_digits) reader_.fail("Integer Overflow (>9 digits)");
        if (t.error != 0) reader_.fail("Illegal Symbol");
        TableValue& v = values_[static_cast<size_t>(position)];
        switch (kind) {
            case BToken::kind_end:
                return sym_eof;
            case BToken::kind_identifier:
                // DATA in any letter case is the keyword, so a coordinate cannot carry that name.
                if (t.word.compare_nocase("DATA") == 0) return sym_data;
                v.text.assign(t.word);
                return sym_identifier;
            case BToken::kind_integer:
                // Up to 19 digits fit the unsigned word the scanner wraps in.
                v.integer = t.int_value;
                // The detour through the unsigned type matters above the signed range:
                // 9999999999999999999 is held as a negative int64 and would otherwise become a
                // negative double.
                v.number = static_cast<double>(static_cast<uint64_t>(t.int_value));
                return sym_integer;
            case BToken::kind_real:
                v.number = t.real_value;
                return sym_real;
            case BToken::kind_string:
                v.text.assign(t.quoted);
                return sym_string;
            case BToken::kind_char:
                if (t.char_value == '+') return sym_plus;
                if (t.char_value == '-') return sym_minus;
                // fail does not return, so this case never runs on into the default.
                reader_.fail("Illegal Character");
            default:
                reader_.fail("Illegal Symbol");
        }
    }

    void rpterror(int, int, const uint16_t*, int, int) override { reader_.fail("Illegal Symbol"); }
    // The extra slot makes position `capacity` itself valid; resizing keeps the values already on
    // the stack.
    void grow_values(int capacity) override { values_.resize(static_cast<size_t>(capacity) + 1); }
    void end_parse() override {}
    void copy_value(int to, int from) override {
        values_[static_cast<size_t>(to)].number = values_[static_cast<size_t>(from)].number;
        values_[static_cast<size_t>(to)].integer = values_[static_cast<size_t>(from)].integer;
        values_[static_cast<size_t>(to)].text.assign(values_[static_cast<size_t>(from)].text);
    }
    // `text` is left alone, since next_token assigns it whenever an identifier or string arrives.
    void init_value(int position) override {
        values_[static_cast<size_t>(position)].number = 0;
        values_[static_cast<size_t>(position)].integer = 0;
    }
    void extend_span(int, int) override {}

    // `first` is the slot of the rule's first symbol and also receives the result. In a header v
    // is the name and w the count; in a signed number v is the sign and w the magnitude, so "-
    // 2.5" leaves -2.5 in v.
    void reduce(int action, int first, int) override {
        TableValue& v = values_[static_cast<size_t>(first)];
        TableValue& w = values_[static_cast<size_t>(first) + 1];
        switch (action) {
            case act_header:
                reader_.begin_coordinate(v.text, w.integer);
                break;
            case act_coordinate_value:
                reader_.coordinate_value(w.number);
                break;
            case act_data_block:
                reader_.begin_data();
                break;
            case act_data_value:
                reader_.data_value(w.number);
                break;
            case act_plus:
                v.number = w.number;
                break;
            case act_negate:
                v.number = -w.number;
                break;
            // Unsigned numbers need no work: next_token has already put the value into the slot
            // that becomes the result.
            default:
                break;
        }
    }

private:
    TableReader& reader_;
    std::vector<TableValue> values_;
};

// Replaces each "%d" with the next number, in order; once the numbers run out, further "%d" stay
// as text. "[%d] of [%d]" with {6, 5} gives "[6] of [5]".
std::string format(const char* pattern, std::initializer_list<int64_t> numbers) {
    std::string out;
    auto it = numbers.begin();
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 'd' && it != numbers.end()) {
            out += std::to_string(*it++);
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- TableToken

TableToken::TableToken() {
    set_identifier_chars();
    set_white_space();
    add_quote('\'');
    add_quote('"');
    add_block_comment("{}");
    add_block_comment("/**/");
    add_line_comment("!");
    allow_leading_period();
}

void TableToken::attach_char(char ch) {
    // The file hears of the escape only if it is already attached, so `file` has to be set before
    // this call.
    if (file) file->set_escape(ch);
    set_binary_escape(static_cast<unsigned char>(ch));
}

void TableToken::token_start() {
    if (file) {
        file->location(start);
        // The first character of the token has been read already.
        if (start.column > 1) --start.column;
    }
}

// --------------------------------------------------------------- TableReader

TableReader::TableReader(TableList& into, Table* first) : list(&into) {
    tables.push_back(first->number);
    // The tokenizer points into this very object, so a copied or moved reader would still read
    // from the old one's file.
    token.file = &file;
    file.named_in_errors = true;
    place = first->place;
}

bool TableReader::open(const char* path) {
    file.set_buffer_size(TextFile::default_buffer_size);
    return file.open(path, window_lines);
}

void TableReader::load_text(const char* path, const char* text) {
    file.set_name(path);
    file.load_text(text);
}

void TableReader::fail(const char* text) {
    TextLoc where = token.start;
    // A start without a file means no token has been located yet; the file's current position then
    // serves as the error's place.
    if (!where.file) file.location(where);
    where.end_line = where.line;
    where.end_column = where.column;
    Parse_Error(where, text);
}

// The last DATA block has no successor whose begin_data would check it, hence the final check_data
// after the parse.
void TableReader::read() {
    TableParser parser(*this);
    parser.run();
    check_data();
}

void TableReader::check_data() {
    if (!filling) return;
    const size_t total = filling->data.size();
    if (values_read >= total) return;
    // A file cut short would otherwise read its missing values as 0.
    fail(format("Too few data points: expected %d values, found %d",
                {static_cast<int64_t>(total), static_cast<int64_t>(values_read)})
             .append(repair_text)
             .c_str());
}

void TableReader::check_coordinate() {
    // Only a shortage is tested here, when the next coordinate or the data begins; a surplus is
    // caught point by point in coordinate_value.
    if (coordinate > 0 && read_points < expected) {
        fail((std::string("Wrong Number of Coordinate Points") + repair_text).c_str());
    }
}

// Starts coordinate c (0-based) after confirming that the previous one is complete. The name must
// be known to the lookup even if the statement has preset the dependency.
void TableReader::begin_coordinate(const BString& name, int64_t count) {
    check_coordinate();
    if (coordinate >= 3) fail("Tables have at most three coordinates");
    const int c = coordinate++;
    BString upper(name);
    upper.to_upper();
    const bool unset = dependencies[c] == 0;
    int code = 0;
    if (lookup)
        code = lookup(upper, unset);
    else
        code = -2;
    if (code == -2) fail("NO NAME TABLE SELECTED.");
    if (code < 0) fail("Unknown Dependency");
    // Zero and negative counts end here too, so an accepted coordinate announces at least two
    // points and has an interval to interpolate over.
    if (count <= 1) {
        const Table* t = list->get(tables.front());
        std::string text = "Table <";
        text += t && t->name.text ? t->name.text : "";
        text += "> Has NO DATA\nPlease EXIT Vantrel and repair it.";
        fail(text.c_str());
    }
    // Clamped because plain narrowing would wrap: 3000000000 becomes 2147483647 instead of a
    // negative count.
    expected = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    counts[c] = expected;
    read_points = 0;
    // A preset code wins over the file's name. The looked-up code counts only when nothing was
    // preset, and 0 is then an undefined name.
    if (unset) dependencies[c] = static_cast<int16_t>(code);
    if (dependencies[c] == 0) fail("UNDEFINED NAME");
    coordinates[c].clear();
}

void TableReader::coordinate_value(double v) {
    const int c = coordinate - 1;
    // Before any coordinate has begun `expected` is 0, so the first value faults here and c = -1
    // is never used as an index.
    if (++read_points > expected) fail("Too Many Coordinate Points");
    std::vector<double>& axis = coordinates[c];
    // Equal neighbours pass and only a decrease faults: 1, 2, 2 is accepted, 1, 3, 2 is not.
    if (!axis.empty() && v < axis.back()) fail("Table coordinates must be monotonic increasing.");
    axis.push_back(v);
}

void TableReader::begin_data() {
    // Has to precede the change of `filling`, as it judges the previous block by its table and
    // values_read.
    check_data();
    check_coordinate();
    if (coordinate == 0) fail("TABLE has zero dimension");
    if (next_table >= tables.size()) fail("Too many DATA blocks");
    filling = list->get(tables[next_table++]);
    filling->dimension = coordinate;
    // The product is kept twice because `total` can wrap: three counts of 4194304 multiply to
    // 2^66, which is 0 in 64 bits, while `wanted` holds about 7.4e19 and trips the limit.
    size_t total = 1;
    double wanted = 1;
    for (int c = 0; c < 3; ++c) {
        // Coordinates past the dimension are emptied, so a table filled before keeps no leftovers.
        // The reader's own axes stay, and a following DATA block can use them again.
        filling->dependencies[c] = c < coordinate ? dependencies[c] : 0;
        filling->coordinates[c] = c < coordinate ? coordinates[c] : std::vector<double>();
        if (c < coordinate) {
            total *= static_cast<size_t>(counts[c]);
            wanted *= static_cast<double>(counts[c]);
        }
    }
    // Each count is bounded by the points in the file, but their product is
    // not: a small file can ask for more values than memory holds.
    if (wanted > static_cast<double>(max_table_values)) fail("TABLE has too many data values");
    try {
        filling->data.assign(total, 0.0);
    } catch (const std::bad_alloc&) {
        fail("TABLE has too many data values");
    }
    // data_value advances before it stores, so starting the first index at 0 puts the first value
    // at (1, 1, 1).
    index[0] = 0;
    index[1] = 1;
    index[2] = 1;
    values_read = 0;
}

// Counts like an odometer, first index fastest. With counts 3 and 2 the fourth value overflows
// index[0], which returns to 1 while index[1] becomes 2. Overflow of the table's last index is a
// fault.
void TableReader::data_value(double v) {
    const int dim = filling ? filling->dimension : 0;
    // Also covers a value arriving before any DATA block, when `filling` is null.
    if (dim == 0) fail("TABLE has zero dimension");
    if (++index[0] > counts[0]) {
        if (dim == 1) {
            fail(format("Too many data points [%d] of [%d]", {index[0], counts[0]})
                     .append(repair_text)
                     .c_str());
        }
        index[0] = 1;
        if (++index[1] > counts[1]) {
            if (dim == 2) {
                // Messages list the slowest index first, the reverse of the order in `index` and
                // `counts`.
                fail(format("Too many data points [%d][%d] of [%d][%d]",
                            {index[1], 1, counts[1], counts[0]})
                         .append(repair_text)
                         .c_str());
            }
            index[1] = 1;
            if (++index[2] > counts[2]) {
                fail(format("Too many data points [%d][%d][%d] of [%d][%d][%d]",
                            {index[2], 1, 1, counts[2], counts[1], counts[0]})
                         .append(repair_text)
                         .c_str());
            }
        }
    }
    // Turns the 1-based indices into the flat position: with counts 3, 2, 2 the indices (2, 1, 2)
    // give ((2 - 1) * 2 + 0) * 3 + 1 = 7.
    const size_t at =
        (static_cast<size_t>(index[2] - 1) * static_cast<size_t>(dim > 1 ? counts[1] : 1) +
         static_cast<size_t>(index[1] - 1)) *
            static_cast<size_t>(counts[0]) +
        static_cast<size_t>(index[0] - 1);
    filling->data[at] = v;
    ++values_read;
}

// --------------------------------------------------------------------- Table

double Table::value(int i, int j, int k) const {
    const size_t n1 = static_cast<size_t>(points(0));
    const size_t n2 = dimension > 1 ? static_cast<size_t>(points(1)) : 1;
    const size_t at =
        (static_cast<size_t>(k) * n2 + static_cast<size_t>(j)) * n1 + static_cast<size_t>(i);
    return at < data.size() ? data[at] : 0.0;
}

namespace {

// Shifts 0-based values to the 1-based positions 1..n of a DVector.
void set_axis(DVector& axis, const std::vector<double>& values) {
    axis.resize(static_cast<int32_t>(values.size()), -1);
    for (size_t i = 0; i < values.size(); ++i) axis[static_cast<int32_t>(i) + 1] = values[i];
}

}  // namespace

// Fills `linear` with the unmodified data. Its arrays are indexed slowest coordinate first: with 3
// X and 2 Y points F2 has 2 rows of 3, and value(2, 1) lands in F2[2][3].
void Table::copy_plain() {
    linear.dimension = dimension;
    set_axis(linear.X, coordinates[0]);
    set_axis(linear.Y, coordinates[1]);
    set_axis(linear.Z, coordinates[2]);
    const int n1 = points(0), n2 = points(1), n3 = points(2);
    if (dimension == 1) {
        linear.F1.resize(n1, -1);
        for (int i = 0; i < n1; ++i) linear.F1[i + 1] = value(i);
    } else if (dimension == 2) {
        linear.F2.Resize_rows(n2, n1);
        for (int j = 0; j < n2; ++j)
            for (int i = 0; i < n1; ++i) linear.F2[j + 1][i + 1] = value(i, j);
    } else if (dimension == 3) {
        linear.F3.Resize(n3, 0);
        for (int k = 0; k < n3; ++k) {
            linear.F3[k + 1].Resize_rows(n2, n1);
            for (int j = 0; j < n2; ++j)
                for (int i = 0; i < n1; ++i) linear.F3[k + 1][j + 1][i + 1] = value(i, j, k);
        }
    }
}

// The table owns its argument trees, which keep_arguments stores as copies.
Table::~Table() {
    for (Tree*& t : arguments) Free_Tree(&t);
}

void Table::keep_arguments(const Tree* first, const Tree* second) {
    // Copied before the old ones go: the trees given may be those kept.
    Tree* copies[2] = {Tree::copy(first), Tree::copy(second)};
    for (Tree*& t : arguments) Free_Tree(&t);
    arguments[0] = copies[0];
    arguments[1] = copies[1];
    arguments[2] = nullptr;
}

void Table::apply_modifiers(int32_t kind_code, Tree* first, Tree* second,
                            const ArgumentEvaluator& evaluate) {
    modifier = kind_code;
    auto argument = [&](Tree* t, double otherwise) {
        // Without a tree or an evaluator the caller's default applies: 0 for smoothing, which
        // leaves the data plain, and 0.1 for a block.
        return t && evaluate ? evaluate(t) : otherwise;
    };
    // The spline path returns early and does not touch `linear`; value lookups of this form rest
    // on `curve` or `surface`.
    if (kind_code == modifier_spline) {
        if (dimension == 3) Parse_Error(place, "3D Spline Tables are not supported");
        spline = 1;
        try {
            if (dimension == 1) {
                kind = 1;
                DVector x, f;
                set_axis(x, coordinates[0]);
                set_axis(f, data);
                curve.fit(x, f, 3, 0);
            } else if (dimension == 2) {
                kind = 2;
                DVector x, y;
                set_axis(x, coordinates[0]);
                set_axis(y, coordinates[1]);
                DVector2 grid;
                grid.Resize_rows(points(1), points(0));
                for (int j = 0; j < points(1); ++j)
                    for (int i = 0; i < points(0); ++i) grid[j + 1][i + 1] = value(i, j);
                surface.fit(x, y, grid, 3, 0);
            }
        } catch (const RTException& e) {
            // The table file accepts equal coordinates, a spline cannot pass
            // through them: the fault lies in the data the statement names.
            if (!is_evaluation_error(e)) throw;
            Parse_Error(place, e.message.get() ? e.message.get() : "");
        }
        return;
    }
    // A table that was a spline before goes back to its linear form.
    spline = 0;
    switch (kind_code) {
        case modifier_none:
            copy_plain();
            break;
        case modifier_smooth:
            if (dimension == 3) Parse_Error(place, "3D Table smoothing is not implemented.");
            smooth(argument(first, 0.0), dimension == 2 ? argument(second, 0.0) : 0.0);
            break;
        case modifier_block:
            if (dimension != 1) Parse_Error(place, "Only 1D Tables can be BLOCKed");
            block(argument(first, 0.1));
            break;
        default:
            Parse_Error(place, "Illegal table modifier");
    }
}

namespace {

/// One relaxed update toward `target`; returns the squared change.
inline double relax(double& u, double target) {
    // Over-relaxation, u + 1.8 * (target - u): from u = 1 toward 2 it lands on 2.8 and returns 1.8
    // squared, 3.24.
    const double next = 1.8 * target - 0.8 * u;
    const double change = next - u;
    u = next;
    return change * change;
}

/// The 1-D smoothing target at interior point k of a line through `u`
/// (strided), with w the squared width.
inline double target_1d(const std::vector<double>& x, const double* u, size_t stride, int k,
                        double u0, double w) {
    // Solves u - u0 = w * u'' for u at point k, with the second difference on uneven spacing,
    // multiplied through by p. With unit spacing and w = 1 the target is the mean of both
    // neighbours and u0; with w = 0 it is u0.
    const double d1 = x[static_cast<size_t>(k)] - x[static_cast<size_t>(k - 1)];
    const double d2 = x[static_cast<size_t>(k + 1)] - x[static_cast<size_t>(k)];
    const double d = d1 + d2;
    const double p = d1 * d * d2;
    const double den = 2 * w * d + p;
    // Happens when coordinates coincide and no width or distance is left to weigh with; returning
    // the current value avoids dividing by zero.
    if (den == 0) return u[static_cast<size_t>(k) * stride];
    return (2 * w *
                (d1 * u[static_cast<size_t>(k + 1) * stride] +
                 d2 * u[static_cast<size_t>(k - 1) * stride]) +
            p * u0) /
           den;
}

}  // namespace

void Table::smooth(double wx, double wy) {
    // Sets the axes and array sizes first, so zero widths can return at once and the end of the
    // method only overwrites values.
    copy_plain();
    if (wx == 0 && wy == 0) return;
    wx *= wx;
    wy *= wy;
    const int n1 = points(0);
    const int n2 = dimension == 2 ? points(1) : 1;
    std::vector<double> u(data.begin(), data.end());
    u.resize(static_cast<size_t>(n1) * static_cast<size_t>(n2), 0.0);
    // The original values stay fixed as the pull of each target, while `u` is updated in place and
    // later points of a sweep see the new neighbours.
    const std::vector<double> u0 = u;
    double norm = 0;
    for (double v : u0) norm += v * v;
    const std::vector<double>& x = coordinates[0];
    const std::vector<double>& y = coordinates[1];
    auto at = [n1](int i, int j) {
        return static_cast<size_t>(j) * static_cast<size_t>(n1) + static_cast<size_t>(i);
    };
    // If 1000 sweeps do not settle, the last state is used without an error.
    for (int sweep = 0; sweep < 1000; ++sweep) {
        double change = 0;
        for (int j = 0; j < n2; ++j) {
            // Edge rows are smoothed along X only and edge columns along Y only, so the corners
            // keep their values. A 1-D table is a single edge row whose two end points stay fixed.
            const bool edge_row = j == 0 || j == n2 - 1;
            if (edge_row) {
                for (int i = 1; i + 1 < n1; ++i) {
                    change +=
                        relax(u[at(i, j)], target_1d(x, &u[at(0, j)], 1, i, u0[at(i, j)], wx));
                }
                continue;
            }
            for (int i = 0; i < n1; ++i) {
                double t;
                if (i == 0 || i == n1 - 1) {
                    t = target_1d(y, &u[at(i, 0)], static_cast<size_t>(n1), j, u0[at(i, j)], wy);
                } else {
                    const double dx1 = x[static_cast<size_t>(i)] - x[static_cast<size_t>(i - 1)];
                    const double dx2 = x[static_cast<size_t>(i + 1)] - x[static_cast<size_t>(i)];
                    const double dy1 = y[static_cast<size_t>(j)] - y[static_cast<size_t>(j - 1)];
                    const double dy2 = y[static_cast<size_t>(j + 1)] - y[static_cast<size_t>(j)];
                    const double dx = dx1 + dx2, dy = dy1 + dy2;
                    // The two-direction form of target_1d, multiplied through by px * py. With
                    // unit spacing and both widths 1 it is the mean of the four neighbours and the
                    // original value.
                    const double px = dx1 * dx * dx2, py = dy1 * dy * dy2;
                    const double den = 2 * (wx * py * dx + wy * px * dy) + px * py;
                    t = den == 0
                            ? u[at(i, j)]
                            : (2 * (wx * py * (dx1 * u[at(i + 1, j)] + dx2 * u[at(i - 1, j)]) +
                                    wy * px * (dy1 * u[at(i, j + 1)] + dy2 * u[at(i, j - 1)])) +
                               px * py * u0[at(i, j)]) /
                                  den;
                }
                change += relax(u[at(i, j)], t);
            }
        }
        // Relative change below 1e-6; an all-zero table is settled once nothing moves.
        if (norm > 0 ? change < 1e-12 * norm : change == 0) break;
    }
    // Only `linear` receives the result; `data` keeps the values read, so smoothing again starts
    // from them.
    if (dimension == 1) {
        for (int i = 0; i < n1; ++i) linear.F1[i + 1] = u[static_cast<size_t>(i)];
    } else {
        for (int j = 0; j < n2; ++j)
            for (int i = 0; i < n1; ++i) linear.F2[j + 1][i + 1] = u[at(i, j)];
    }
}

// Turns the points into steps joined by short ramps. For x = 0, 1, 2 with values 10, 20, 30 and
// fraction 0.1 the result is (0, 10), (0.95, 10), (1.05, 20), (1.95, 20), (2.05, 30): n points
// become 2n - 1, and the last lies past the final coordinate.
void Table::block(double fraction) {
    const int n = points(0);
    const std::vector<double>& x = coordinates[0];
    std::vector<double> bx, bv;
    bx.reserve(2 * static_cast<size_t>(n));
    bv.reserve(2 * static_cast<size_t>(n));
    bx.push_back(x[0]);
    bv.push_back(value(0));
    for (int i = 1; i < n; ++i) {
        const size_t s = static_cast<size_t>(i);
        double e = 0.5 * fraction * (x[s] - x[s - 1]);
        // The narrower neighbouring interval sets the half-width, so ramps do not overlap for
        // fractions up to 1: spacings 1 and 0.2 at fraction 0.1 give 0.01.
        if (i + 1 < n) e = std::min(e, 0.5 * fraction * (x[s + 1] - x[s]));
        bx.push_back(x[s] - e);
        bv.push_back(value(i - 1));
        bx.push_back(x[s] + e);
        bv.push_back(value(i));
    }
    linear.dimension = 1;
    set_axis(linear.X, bx);
    set_axis(linear.F1, bv);
}
