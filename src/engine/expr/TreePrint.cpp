// The two written forms of an expression tree: the sideways debug listing of
// every node, and the infix form close to script syntax used in summaries and
// evaluation error reports.

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#include "expr/EvaluatorPool.h"
#include "expr/Tree.h"
#include "expr/BasisNames.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TextFormat.h"

namespace {

// Supplies printable text for a null name, because passing a null pointer to a %s conversion is
// undefined.
const char* name_of(const BString* name) {
    return name ? name->c_str() : "(null)";
}

/// The derivative label of a node with the given base.
std::string derivative_label(const Tree* n, const char* base) {
    // The label is built from the base text and the node's four derivative fields, and returned as
    // a std::string because the buffer behind out.c_str() ends with this function.
    BString out;
    Tree::dlabel(out, base, n->dc1, n->dc2, n->dc3, n->du1);
    return out.c_str();
}

/// Name of a basis record; the printers still show a leaf before the basis
/// table is built.
std::string basis_text(int id) {
    // A null from basis_name is the sign that no name is available yet; id 7 then prints as
    // "basis7".
    const char* name = basis_name(id);
    return name ? std::string(name) : format_string("basis%d", id);
}

/// Name of a summation variable: from the problem, else the leaf's own name.
std::string sum_name(const Tree* n) {
    // Three sources are tried in order: the problem's table by index, the node's refname, then a
    // numbered text such as "sumvar#4". The thread may have no problem names at all, hence the
    // test before the lookup.
    const ProblemNames* names = thread_problem_names();
    const BString* name = names ? names->sum_variable_name(n->index) : nullptr;
    if (!name) name = n->refname;
    return name ? std::string(name->c_str()) : format_string("sumvar#%d", n->index);
}

// The width is a minimum: shorter text is padded on the left, longer text is written whole and
// pushes the rest of its line to the right. Nothing is cut, so long names cost alignment but no
// information.
void put_right(FILE* f, int width, const std::string& text) {
    std::fprintf(f, "%*s", width, text.c_str());
}

// ---------------------------------------------------------------------------
// Listing

/// An unknown's name: "var%d" without a name, "%s#%d" with an instance number.
std::string variable_name(const Tree* n) {
    // A nameless unknown shows only its index, even if it has an instance number. With the name
    // "u", idat 0 gives "u" and idat 2 gives "u#2".
    if (!n->refname) return format_string("var%d", n->index);
    if (n->idat() != 0) return format_string("%s#%d", n->refname->c_str(), n->idat());
    return n->refname->c_str();
}

/// The mark of a time-derivative, jump or time-error unknown; `dot` is the
/// time-derivative's mark, which the listing and the infix form write apart.
const char* kind_mark(const Tree* n, const char* dot) {
    // Plain unknowns such as varble and globalvar reach the default and get no mark, so callers
    // can append the result without testing the operator first.
    switch (n->op) {
        case TreeOp::vardot:
        case TreeOp::globaldot:
            return dot;
        case TreeOp::jump:
            return ".JUMP";
        case TreeOp::timerror:
            return ".TERR";
        default:
            return "";
    }
}

/// The listing label: name, the unknown's kind mark, the number with its
/// suffix when above 0, and the derivative label.
std::string listing_label(const Tree* n, const std::string& name, const char* suffix = "",
                          int number = 0) {
    // The parts have a fixed order: name, mark, number, derivative. With the name "table", suffix
    // "#" and number 12 the text is "table#12"; a number of 0 or below drops the suffix along with
    // the digits.
    std::string out = name + kind_mark(n, ".DOT");
    if (number > 0) out += format_string(number > 9 ? "%s%2d" : "%s%1d", suffix, number);
    if (n->has_derivative()) out += derivative_label(n, ".");
    return out;
}

/// Fixed listing text of an operator, or null.
const char* fixed_text(const Tree* n) {
    // list_own_text asks here only after numbered_label has declined the node, so an operator
    // handled there never takes its text from this switch. The trailing blanks keep the text off
    // the bar that opens the next node.
    switch (n->op) {
        case TreeOp::negateop:
            return "neg ";
        case TreeOp::square:
            return "sqr ";
        case TreeOp::lognot:
            return "not ";
        case TreeOp::passive:
            return "passive ";
        case TreeOp::addop:
            return "+ ";
        case TreeOp::subop:
            return "- ";
        case TreeOp::mulop:
            return "* ";
        case TreeOp::divop:
            return "/ ";
        case TreeOp::powerop:
            return "^";
        case TreeOp::ltnop:
            return "< ";
        case TreeOp::leqop:
            return "<=";
        case TreeOp::equop:
            return "= ";
        case TreeOp::neqop:
            return "<>";
        case TreeOp::geqop:
            return ">=";
        case TreeOp::gtrop:
            return "> ";
        case TreeOp::logor:
            return "OR ";
        case TreeOp::logand:
            return "AND ";
        case TreeOp::complex0:
            return "cplx(0,0) ";
        case TreeOp::nullvector:
            return "nullvec ";
        case TreeOp::vdot:
            return "<.> ";
        case TreeOp::vcross:
            return "<x> ";
        case TreeOp::vecleng:
            return "length ";
        case TreeOp::vecleng2:
            return "vsqr ";
        case TreeOp::unormop:
            return "unormal  ";
        case TreeOp::fuzzop:
            // A nonzero index selects the fatan form and zero the framp form. infix_weird makes
            // the same choice, so the two written forms have to change together.
            return n->index ? "fatan " : "framp ";
        case TreeOp::fuzzdif:
            return n->index ? "dfatan " : "dframp ";
        default:
            return nullptr;
    }
}

/// Name and suffix of the operators listed as a label with a number; false
/// for the others.
bool numbered_label(const Tree* n, std::string& name, const char*& suffix) {
    // The suffix is set before the operator is known, so it is overwritten even when the result is
    // false. A caller may use name and suffix only after a true result.
    const int code = n->code();
    suffix = "#";
    switch (n->op) {
        case TreeOp::tableval:
            name = "table";
            return true;
        case TreeOp::xferval:
            name = "xfer";
            return true;
        case TreeOp::valop:
            name = "val";
            return true;
        case TreeOp::sumvar:
            name = "sumvar";
            return true;
        case TreeOp::upfactor:
            name = "upwind";
            return true;
        case TreeOp::intpower:
            name = "ipower";
            suffix = "^";
            return true;
        case TreeOp::bintegral:
            name = "<S>";
            return true;
        case TreeOp::complexval:
            name = "complex";
            return true;
        case TreeOp::sumop:
            name = "sum";
            return true;
        case TreeOp::subdef:
            name = "def";
            return true;
        case TreeOp::subref:
            name = "ref";
            return true;
        case TreeOp::cylspec:
            name = "cyl";
            return true;
        default:
            break;
    }
    // These are raw operator codes, so renumbering TreeOp silently changes which operators get a
    // numbered label. They keep the "#" suffix: index 3 adds "#3" to the operator's name.
    if (code == 30 || (code >= 32 && code <= 36) || (code >= 39 && code <= 47) || code == 58 ||
        code == 69 || code == 194 || code == 195 || (code >= 208 && code <= 210)) {
        name = n->op_name();
        return true;
    }
    // With an empty suffix the index follows the name directly, so index 3 adds just "3".
    if ((code >= 89 && code <= 92) || code == 106 || code == 107 || code == 136) {
        name = n->op_name();
        suffix = "";
        return true;
    }
    return false;
}

/// Writes the node's own text; false when its operands are not to be listed.
bool list_own_text(const Tree* n, int column, int step, FILE* f) {
    // One column of each step belongs to the bar that print_node writes before this text. With a
    // step of 10 the bar and w = 9 fill the ten columns exactly; w3 = 7 makes a narrower cell.
    const int w = step - 1;
    const int w3 = step - 3;
    switch (n->op) {
        case TreeOp::undef:
            put_right(f, w, "undefined");
            return false;
        case TreeOp::realzero:
            put_right(f, w, "zero ");
            return true;
        case TreeOp::realval:
            print_double(f, step - 3, w, n->val);
            return true;
        case TreeOp::coordop: {
            // A null name and an empty one both count as nameless. Index 2 gives "x_2" for a
            // coordinate named x and "c2" for a nameless one, where the infix form writes "c_2".
            const bool named = n->refname && !n->refname->empty();
            const std::string name = named ? format_string("%s_%d", n->refname->c_str(), n->index)
                                           : format_string("c%d", n->index);
            put_right(f, w, listing_label(n, name));
            return true;
        }
        case TreeOp::varble:
        case TreeOp::vardot:
        case TreeOp::oldvarble:
        case TreeOp::globalvar:
        case TreeOp::globaldot:
        case TreeOp::timerror: {
            // variable_name adds the instance number before listing_label adds the mark, so a time
            // derivative of instance 2 of "u" reads "u#2.DOT", followed by its derivative label if
            // it has one.
            const std::string name = variable_name(n);
            put_right(f, w, listing_label(n, name));
            return true;
        }
        case TreeOp::jump:
        case TreeOp::varrayref:
        case TreeOp::garrayref:
        case TreeOp::arrayref:
        case TreeOp::matrixref:
        case TreeOp::param:
        case TreeOp::stageparam:
            // These take the bare refname, so neither an index nor an instance number shows. Of
            // this group only jump gets a mark, ".JUMP", from listing_label.
            put_right(f, w, listing_label(n, name_of(n->refname)));
            return true;
        case TreeOp::stageval:
            put_right(f, w3, listing_label(n, "stage"));
            return true;
        case TreeOp::fargop: {
            // The index packs two numbers: the low four bits hold the argument, the bits above
            // them the function. Index 35 is 2 * 16 + 3 and prints "arg#2,3". Function 2047 is
            // reserved for table arguments, so 32755 prints "TabArg,3".
            const int function = n->index >> 4;
            const int argument = n->index & 15;
            put_right(f, w3,
                      function == 2047 ? format_string("TabArg,%d", argument)
                                       : format_string("arg#%d,%d", function, argument));
            return true;
        }
        case TreeOp::febasis:
            put_right(f, w, listing_label(n, basis_text(n->index)));
            return true;
        case TreeOp::treestring:
            put_right(f, w, format_string("'%s'", name_of(n->refname)));
            return true;
        case TreeOp::gminspot:
        case TreeOp::gmaxspot: {
            const char* base = n->op == TreeOp::gminspot ? "gmin_" : "gmax_";
            // The number is appended here rather than by listing_label, so it comes after the
            // derivative label and is written even when it is 0.
            put_right(f, w, derivative_label(n, base) + format_string("#%d", n->index));
            return true;
        }
        case TreeOp::jelem:
            put_right(f, w, derivative_label(n, "jelem_"));
            return true;
        case TreeOp::deriv:
            put_right(f, w, derivative_label(n, "D"));
            return true;
        case TreeOp::deltat:
            put_right(f, w,
                      n->index ? format_string("deltat#%d", n->index) : std::string("deltat"));
            return true;
        case TreeOp::varrayix:
        case TreeOp::garrayix:
        case TreeOp::arrayix:
        case TreeOp::matrixix:
            // The brackets only mark a subscripted name; the subscript itself is an operand and is
            // listed as a node of its own.
            put_right(f, w3, std::string(name_of(n->refname)) + "[]");
            return true;
        case TreeOp::urampf:
        case TreeOp::upulsef:
            put_right(f, w3, listing_label(n, n->op_name()));
            return true;
        case TreeOp::integral:
            put_right(f, w, listing_label(n, "<V>"));
            // A weighted integral shows its weight kind in the cell where its operand would have
            // started, and the operand moves to the next line, indented to the same column.
            // Returning false is needed because the operand has been printed here; print_node
            // would otherwise list it a second time.
            if (n->index > 0) {
                std::fprintf(f, "|%*s\n", w, weight_kind_name(n->index));
                std::fprintf(f, "%*s", column, " ");
                Tree::print_node(n->leaf(1), column + step, step, f);
                return false;
            }
            return true;
        default:
            break;
    }
    std::string name;
    const char* suffix = "";
    if (numbered_label(n, name, suffix)) {
        // The transfer operator carries a second number in idat: index 2 with idat 5 gives
        // "xfer#2,5". With index 0 the first number is dropped and the text is "xfer,5".
        std::string text = listing_label(n, name, suffix, n->index);
        if (n->op == TreeOp::xferval) text += format_string(",%d", n->idat());
        put_right(f, w3, text);
        // A reference ends the walk at this node: its label and number are shown, but nothing
        // below it is listed.
        return n->op != TreeOp::subref;
    }
    if (const char* text = fixed_text(n)) {
        put_right(f, w, text);
        return true;
    }
    // Any operator not matched so far shows its table name. The width step - 2 plus the blank
    // after it adds up to the same step - 1 columns as the other cells.
    std::fprintf(f, "%*s ", step - 2, n->op_name());
    return true;
}

// ---------------------------------------------------------------------------
// Infix form

void infix(const Tree* n, FILE* f);

/// Name, the unknown's kind mark and "." with the derivative label.
std::string infix_label(const Tree* n, const std::string& name) {
    // The infix mark is ".T" where the listing has ".DOT". infix_leaf calls this for plain, old
    // and global unknowns and their time derivatives; jumps are written as a call instead.
    std::string out = name + kind_mark(n, ".T");
    if (n->has_derivative()) out += derivative_label(n, ".");
    return out;
}

/// An operand of an infix binary operator, in parentheses above group 1.
void infix_operand(const Tree* n, FILE* f) {
    // Precedence is not consulted: an operand in a group above 1 gets parentheses whatever
    // operator encloses it. The test uses the enum's number, so reordering OpGroup moves the
    // parentheses. A null operand is not wrapped and prints as "Null".
    const bool wrap = n && static_cast<int>(n->group) > 1;
    if (wrap) std::fputc('(', f);
    infix(n, f);
    if (wrap) std::fputc(')', f);
}

/// "<head>(" operands separated by sep ")".
void infix_call(const char* head, const Tree* n, int count, FILE* f, const char* sep = ",") {
    // Operands are numbered from 1, and the separator goes before every one but the first, so none
    // trails. A count of 0 leaves "head()".
    std::fprintf(f, "%s(", head);
    for (int i = 1; i <= count; ++i) {
        if (i > 1) std::fputs(sep, f);
        infix(n->leaf(i), f);
    }
    std::fputc(')', f);
}

// Operators with a form of their own are settled in the switch. The others fall through to the
// tests on the operator code, and what is left prints its table symbol, with the index when that
// is at least 1.
void infix_leaf(const Tree* n, FILE* f) {
    const int code = n->code();
    switch (n->op) {
        case TreeOp::undef:
            std::fputs(" undefined", f);
            return;
        case TreeOp::realzero:
            // The leading blank, also written before other constants, keeps a number apart from
            // the operator text in front of it.
            std::fputs(" 0", f);
            return;
        case TreeOp::realval: {
            const double v = n->val;
            // Whole values below a million in magnitude print without a decimal part: 250000.0
            // gives " 250000", while 2.5 goes to print_double. The magnitude is tested before the
            // cast because converting a double outside int's range is undefined; NaN fails the
            // test and also goes to print_double.
            if (std::fabs(v) < 1000000.0 && v == std::floor(v)) {
                std::fprintf(f, " %d", static_cast<int>(v));
            } else {
                print_double(f, 7, 7, v);
            }
            return;
        }
        case TreeOp::coordop:
            if (!n->refname || n->refname->empty()) {
                std::fprintf(f, "c_%d", n->index);
            } else if (debug_flag("TREES")) {
                std::fprintf(f, "%s_%d", n->refname->c_str(), n->index);
            } else {
                std::fputs(n->refname->c_str(), f);
            }
            return;
        case TreeOp::varble:
        case TreeOp::vardot:
        case TreeOp::oldvarble:
        case TreeOp::globalvar:
        case TreeOp::globaldot: {
            const std::string name = variable_name(n);
            std::fputs(infix_label(n, name).c_str(), f);
            return;
        }
        case TreeOp::varpower: {
            static const char* const powers[4] = {"null", "linear", "quadratic", "cubic"};
            // The range test guards the four-entry table. Index 2 on "u" gives "quadratic(u)",
            // index 4 gives "power4(u)".
            if (n->index >= 0 && n->index <= 3) {
                std::fputs(powers[n->index], f);
            } else {
                std::fprintf(f, "power%d", n->index);
            }
            std::fprintf(f, "(%s)", name_of(n->refname));
            return;
        }
        case TreeOp::jump:
            std::fprintf(f, "jump(%s)", name_of(n->refname));
            return;
        case TreeOp::varrayref:
        case TreeOp::garrayref:
        case TreeOp::arrayref:
        case TreeOp::matrixref:
            std::fprintf(f, "%s[", name_of(n->refname));
            // The subscript is tested first because infix would write "Null" for a missing one;
            // here that case leaves empty brackets.
            if (n->left) infix(n->left, f);
            std::fputc(']', f);
            return;
        case TreeOp::param:
        case TreeOp::stageparam:
            std::fputs(name_of(n->refname), f);
            return;
        case TreeOp::fargop: {
            // The index is unpacked as in the listing, so 35 is argument 3 of function 2, but here
            // the problem's names are preferred.
            const int function = n->index >> 4;
            const int argument = n->index & 15;
            const ProblemNames* names = thread_problem_names();
            const BString* fname = names ? names->function_name(function) : nullptr;
            // A function name can only have come from the problem's table, so names is known to be
            // non-null inside this branch. An argument without a name falls back to its number, as
            // in "f:arg3".
            if (fname) {
                const BString* aname = names->argument_name(function, argument);
                if (aname) {
                    std::fprintf(f, "%s:%s", fname->c_str(), aname->c_str());
                } else {
                    std::fprintf(f, "%s:arg%d", fname->c_str(), argument);
                }
            } else {
                std::fprintf(f, "fun%dzrg%d", function, argument);
            }
            return;
        }
        case TreeOp::febasis:
            std::fputs(basis_text(n->index).c_str(), f);
            if (n->has_derivative()) std::fputs(derivative_label(n, ".").c_str(), f);
            return;
        case TreeOp::treestring:
            std::fprintf(f, "'%s'", name_of(n->refname));
            return;
        case TreeOp::tableval:
            std::fprintf(f, "table#%d", n->index);
            return;
        case TreeOp::xferval:
            // Without a positive index the symbol stands alone and idat is not shown either,
            // unlike in the listing.
            if (n->index >= 1) {
                std::fprintf(f, "%s#%d,%d", n->op_row().symbol, n->index, n->idat());
            } else {
                std::fputs(n->op_row().symbol, f);
            }
            return;
        case TreeOp::sumvar:
            std::fputs(sum_name(n).c_str(), f);
            return;
        default:
            break;
    }
    // These operators leave no text in the infix form, so an enclosing call shows an empty place
    // for them. Like the listing's ranges, the tests here depend on the numbering of TreeOp.
    if (code == 15 || (code >= 62 && code <= 64) || code == 69) return;
    // For these the symbol is the complete text, and an index is left out even when it is
    // positive.
    if (code == 18 || (code >= 20 && code <= 24)) {
        std::fputs(n->op_row().symbol, f);
        return;
    }
    if (n->index >= 1) {
        std::fprintf(f, "%s#%d", n->op_row().symbol, n->index);
    } else {
        std::fputs(n->op_row().symbol, f);
    }
}

// Writes the operators of the weirdops group, whose operand order or punctuation differs from one
// to the next. An operator without a case here appears as its trap name between "#" signs, so the
// rest of the expression still prints.
void infix_weird(const Tree* n, FILE* f) {
    const char* symbol = n->op_row().symbol;
    switch (n->op) {
        case TreeOp::ifthen:
            std::fputs("if(", f);
            // The condition is stored as operand 3, with the two results in 1 and 2, so the
            // operands are written in the order 3, 1, 2 to read as a script would.
            infix(n->leaf(3), f);
            std::fputs(") then(", f);
            infix(n->leaf(1), f);
            std::fputs(") else(", f);
            infix(n->leaf(2), f);
            std::fputc(')', f);
            return;
        case TreeOp::swageif:
        case TreeOp::rampif:
            // The same storage order applies here: the third operand is the condition and is
            // written first.
            std::fprintf(f, "%s(", symbol);
            infix(n->leaf(3), f);
            std::fputc(',', f);
            infix(n->leaf(1), f);
            std::fputc(',', f);
            infix(n->leaf(2), f);
            std::fputc(')', f);
            return;
        case TreeOp::fuzzop:
            infix_call(n->index ? "fatan" : "framp", n, 1, f);
            return;
        case TreeOp::fuzzdif:
            infix_call(n->index ? "dfatan" : "dframp", n, 2, f, ", ");
            return;
        case TreeOp::pointval:
            infix_call("point", n, n->nleaf, f);
            return;
        case TreeOp::function: {
            const ProblemNames* names = thread_problem_names();
            const BString* name = names ? names->function_name(n->index) : nullptr;
            // The text is kept in a local string because infix_call receives only a pointer to its
            // characters. A single operand is passed even for several arguments, since an argchain
            // below it writes the commas.
            const std::string head =
                name ? std::string(name->c_str()) : format_string("fun%d", n->index);
            infix_call(head.c_str(), n, 1, f);
            return;
        }
        case TreeOp::argchain: {
            infix(n->leaf(1), f);
            // Operand 2 holds the remaining arguments, and a realzero or null there ends the
            // chain. Chain(a, chain(b, zero)) therefore prints "a,b", with no comma or zero after
            // the last argument. A zero passed as an argument sits in operand 1 and is still
            // written.
            const Tree* rest = n->leaf(2);
            if (rest && rest->op != TreeOp::realzero) {
                std::fputc(',', f);
                infix(rest, f);
            }
            return;
        }
        case TreeOp::sumop:
            // The summation variable is not an operand; its name is found through this node's
            // index or refname. The three operands follow in stored order.
            std::fprintf(f, "sum(%s,", sum_name(n).c_str());
            infix(n->leaf(1), f);
            std::fputc(',', f);
            infix(n->leaf(2), f);
            std::fputc(',', f);
            infix(n->leaf(3), f);
            std::fputc(')', f);
            return;
        case TreeOp::subdef:
            std::fprintf(f, "def#%d(", n->index);
            infix(n->leaf(1), f);
            std::fputc(')', f);
            return;
        case TreeOp::subref:
            // Only the number is written, and the recursion stops here.
            std::fprintf(f, "ref#%d", n->index);
            return;
        case TreeOp::floorop:
        case TreeOp::ceilop:
        case TreeOp::pointvec:
            return;
        default:
            std::fprintf(f, "#%s#", n->trap_name());
            return;
    }
}

// The centre of the infix form: the node's group selects the layout, and the helpers above call
// back here for each operand. The group read is the node's own field, not the operator table's, so
// a rewrite that changes op has to keep group in step or the node is written in the wrong layout.
void infix(const Tree* n, FILE* f) {
    if (!n) {
        std::fputs("Null", f);
        return;
    }
    // An illegal code is turned away before its operator row is fetched. It leaves no text,
    // whereas print_node reports the code.
    if (n->code() > last_legal_op) return;
    const char* symbol = n->op_row().symbol;
    const int code = n->code();
    switch (n->group) {
        case OpGroup::leafops:
            infix_leaf(n, f);
            return;
        case OpGroup::unops:
            // The exponent lives in index and is not an operand, so index 3 over u gives "(u)^3".
            if (n->op == TreeOp::intpower) {
                std::fputc('(', f);
                infix(n->leaf(1), f);
                std::fprintf(f, ")^%d", n->index);
            } else if (code >= 108 && code <= 110) {
                // These subscripted names keep the name in refname and the subscript in operand 1.
                std::fprintf(f, "%s[", name_of(n->refname));
                infix(n->leaf(1), f);
                std::fputc(']', f);
            } else {
                infix_call(symbol, n, 1, f);
            }
            return;
        case OpGroup::binops:
            if ((code >= 122 && code <= 127) || n->op == TreeOp::gammai) {
                // These take two operands but are written as a call, and the comma makes
                // parentheses around the operands needless.
                infix_call(symbol, n, 2, f);
            } else if (n->op == TreeOp::matrixix) {
                std::fprintf(f, "%s[", name_of(n->refname));
                infix(n->leaf(1), f);
                std::fputs("][", f);
                infix(n->leaf(2), f);
                std::fputc(']', f);
            } else {
                infix_operand(n->leaf(1), f);
                std::fputs(symbol, f);
                infix_operand(n->leaf(2), f);
            }
            return;
        case OpGroup::integrops:
            if (n->op == TreeOp::integral) {
                // The index selects the weight tag: 0 gives "<V>(", 2 gives "<Vu>(", and 5,
                // outside the table, gives "<V5>(". A derivative label goes between the tag and
                // the closing ">".
                static const char* const tags[4] = {"<V", "<Vb", "<Vu", "<Vbu"};
                const std::string tag = (n->index >= 0 && n->index <= 3)
                                            ? std::string(tags[n->index])
                                            : format_string("<V%d", n->index);
                if (n->has_derivative()) {
                    std::fprintf(f, "%s%s>(", tag.c_str(), derivative_label(n, ".").c_str());
                } else {
                    std::fprintf(f, "%s>(", tag.c_str());
                }
            } else if (n->has_derivative()) {
                // The other integrals show only the derivative label, with "0" in its place when
                // there is none; their index is not written.
                std::fprintf(f, "<S%s>(", derivative_label(n, ".").c_str());
            } else {
                std::fputs("<S0>(", f);
            }
            infix(n->leaf(1), f);
            std::fputc(')', f);
            return;
        case OpGroup::derivops:
            if (n->op == TreeOp::deriv) {
                // The temporary string from derivative_label lives until the end of the full
                // expression, so its characters stay valid through the whole nested call.
                infix_call(derivative_label(n, "D").c_str(), n, 1, f);
            } else {
                infix_call(symbol, n, 1, f);
            }
            return;
        case OpGroup::complexops:
            if (n->op == TreeOp::complex0) {
                std::fputs("C(0,0)", f);
            } else if (code == 146 || code == 150 || code == 152 || code == 155 || code == 157 ||
                       code == 159) {
                // The listed codes are the complex operators written with two operands; all others
                // in the group but complex0 are written with one. A new two-operand operator must
                // be added to the test or its second operand goes missing from the text.
                infix_call(symbol, n, 2, f);
            } else {
                infix_call(symbol, n, 1, f);
            }
            return;
        case OpGroup::vectorops:
            // Each branch of this inner switch returns, which is what keeps control from running
            // on into the weirdops case.
            switch (n->op) {
                case TreeOp::nullvector:
                    std::fputs("vector(0,0,0)", f);
                    return;
                case TreeOp::vector:
                    // The operand count comes from the node, so two-component and three-component
                    // vectors both print in full.
                    infix_call("vector", n, n->nleaf, f);
                    return;
                case TreeOp::vdot:
                case TreeOp::vcross:
                case TreeOp::vmul:
                    // Both operands get parentheses whatever their group, unlike those of the
                    // ordinary binary operators, so a product of u and v starts with "(u)" and
                    // ends with "(v)".
                    std::fputc('(', f);
                    infix(n->leaf(1), f);
                    std::fprintf(f, ")%s(", symbol);
                    infix(n->leaf(2), f);
                    std::fputc(')', f);
                    return;
                case TreeOp::unormop:
                case TreeOp::tensor:
                    std::fprintf(f, "#%s#", n->trap_name());
                    return;
                default:
                    infix_call(symbol, n, 1, f);
                    return;
            }
        case OpGroup::weirdops:
            infix_weird(n, f);
            return;
        default:
            std::fprintf(f, "#%s#", n->trap_name());
            return;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries

void Tree::print_node(const Tree* node, int column, int step, FILE* file) {
    if (!file) return;
    // The caller has already moved to this node's cell; column is where the cells of its operands
    // begin, used to indent their later lines.
    std::fputc('|', file);
    if (!node) {
        put_right(file, step - 1, "(null)");
        return;
    }
    // The address comes on top of the fixed cell width, so with this flag set the columns no
    // longer line up.
    if (debug_flag("TREEADRESSES")) std::fprintf(file, "%p", static_cast<const void*>(node));
    // The test comes before the operator or the operands are used, so a damaged node is reported
    // by number and the walk goes no deeper.
    if (node->code() > last_legal_op) {
        std::fprintf(file, "ILLEGAL OP %d", node->code());
        return;
    }
    if (!list_own_text(node, column, step, file)) return;
    // Sideways: the last operand continues this line, each earlier one starts
    // a new line under it, so the first operand ends up at the bottom.
    const int count = node->nleaf < 3 ? node->nleaf : 3;
    // For a + b printed from the root with a step of 10, b is written on the sum's own line; then
    // come a new line, ten blanks and a. Both get column 20 for their own operands. The limit of 3
    // matches the operand slots left, right and extra.
    for (int i = count; i >= 1; --i) {
        if (i != count) {
            std::fputc('\n', file);
            std::fprintf(file, "%*s", column, " ");
        }
        print_node(node->operand(i), column + step, step, file);
    }
}

// The root starts at the left margin and its cell takes ten columns, so its operands begin at
// column 10. A null tree still gets its heading, "(null)" and the closing rule.
void Tree::print_tree(const Tree* tree, FILE* file, const char* heading) {
    if (!file) return;
    if (heading) std::fprintf(file, "%s\n", heading);
    print_node(tree, 10, 10, file);
    std::fputs("\n----------------------------------------\n", file);
}

// Adds no line end of its own; a caller that wants one passes it in the suffix. A null tree prints
// as "Null" between the two texts.
void Tree::pretty_print(const Tree* tree, FILE* file, const char* prefix, const char* suffix) {
    if (!file) return;
    if (prefix) std::fputs(prefix, file);
    infix(tree, file);
    if (suffix) std::fputs(suffix, file);
}

// Also serves as the null-node report of the printers below, which hand their null nodes over
// before reading any field. In that case the pointer is written whatever the address argument
// says.
void Tree::print_op(const Tree* node, FILE* file, const char* text, bool address) {
    if (!file) return;
    const char* t = text ? text : "";
    if (!node) {
        std::fprintf(file, "%p BAD Tree PTR %s", static_cast<const void*>(node), t);
    } else if (address) {
        std::fprintf(file, "%p %s %s", static_cast<const void*>(node), node->op_name(), t);
    } else {
        std::fprintf(file, "%s %s", node->op_name(), t);
    }
}

// Works from a bare code, so no node is needed. The code is written in hexadecimal, while
// dump_node writes it in decimal.
void Tree::print_code(int code, FILE* file, const char* text) {
    if (!file) return;
    std::fprintf(file, "%x %s %s", static_cast<unsigned>(code), OpTable::op_name(code),
                 text ? text : "");
}

void Tree::print_rhs_class(const Tree* node, FILE* file, const char* text, bool address) {
    if (!file) return;
    if (!node) return print_op(node, file, text);
    const char* name = rhs_class_name(static_cast<int>(node->rhsclass));
    if (address) {
        std::fprintf(file, "%p %s %s", static_cast<const void*>(node), name, text ? text : "");
    } else {
        std::fprintf(file, "%s %s", name, text ? text : "");
    }
}

void Tree::print_value_class(const Tree* node, FILE* file, const char* text, bool address) {
    if (!file) return;
    if (!node) return print_op(node, file, text);
    const char* name = value_class_name(static_cast<int>(node->valclass));
    if (address) {
        std::fprintf(file, "%p %s %s", static_cast<const void*>(node), name, text ? text : "");
    } else {
        std::fprintf(file, "%s %s", name, text ? text : "");
    }
}

// Gathers the node's classes on one line, the two class fields by name and the time and space
// orders as plain numbers. The address is always included.
void Tree::print_classes(const Tree* node, FILE* file, const char* text) {
    if (!file) return;
    if (!node) return print_op(node, file, text);
    std::fprintf(file, "%p %s(RHS:%s,TIME:%d,XORDER:%d,VALUE:%s) %s",
                 static_cast<const void*>(node), node->op_name(),
                 rhs_class_name(static_cast<int>(node->rhsclass)), node->Torder, node->Xorder,
                 value_class_name(static_cast<int>(node->valclass)), text ? text : "");
}

void Tree::print_group(const Tree* node, FILE* file, const char* text) {
    if (!file) return;
    if (!node) return print_op(node, file, text);
    std::fprintf(file, "%p %s(%s,I%d,D%d) %s", static_cast<const void*>(node),
                 op_group_name(static_cast<int>(node->group)), node->op_name(), node->index,
                 node->dc1, text ? text : "");
}

void Tree::print_flags(const Tree* node, FILE* file, const char* text) {
    if (!file) return;
    if (!node) return print_op(node, file, text);
    const uint8_t flags = node->bitflags;
    // A node without flags gets a finished line and the caller's text is dropped. With flags set,
    // the names and then the text are written without a line end.
    if (flags == 0) {
        std::fputs("(no flags)\n", file);
        return;
    }
    // Only these four bits have a name here; a node whose set bits are all others prints just the
    // text.
    if (flags & TreeFlags::DONTSIMPLIFY) std::fputs("DONTSIMPLIFY ", file);
    if (flags & TreeFlags::DELETED) std::fputs("DELETED ", file);
    if (flags & TreeFlags::DEGREES) std::fputs("DEGREES ", file);
    if (flags & TreeFlags::RADIANS) std::fputs("RADIANS ", file);
    std::fputs(text ? text : "", file);
}

void Tree::print_op_row(const Tree* node, FILE* file) {
    // Unlike the printers above, a null node gives no report here. The row belongs to the
    // operator, so its leaf count and group can differ from the node's own fields.
    if (!file || !node) return;
    const OpRecord& r = node->op_row();
    std::fprintf(file, "Leaves=%d Group=%d Commute=%d OpName=%s TrapName=%s\n", r.leaves,
                 static_cast<int>(r.group), r.commute, r.OpName, r.TrapName);
}

void Tree::dump_node(const Tree* node, FILE* file, const char* text) {
    if (!file) return;
    if (!node) return print_op(node, file, text);
    std::fprintf(file,
                 "%s:\nop=%d group=%d nleaf=%d RHSClass=%d valueclass=%d Torder=%d Xorder=%d\n",
                 text ? text : "", node->code(), static_cast<int>(node->group), node->nleaf,
                 static_cast<int>(node->rhsclass), static_cast<int>(node->valclass), node->Torder,
                 node->Xorder);
    // The operator's row follows the node's fields, so a mismatch between the two in group or
    // operand count can be seen at once.
    print_op_row(node, file);
}

// Writes the byte offsets of the node's fields, in hexadecimal, for reading raw memory dumps. The
// table is kept by hand, so a field added to Tree appears only once it gets a row here.
void Tree::print_layout(FILE* file) {
    if (!file) return;
    struct Field {
        const char* name;
        size_t offset;
    };
    // The rows idat, jdat and kdat name no members of their own: idat and jdat are placed in the
    // two halves of val, four bytes apart, and kdat on right. Storing one of a pair therefore
    // overwrites the other.
    const Field fields[] = {
        {"this", 0},
        {"group", offsetof(Tree, group)},
        {"nleaf", offsetof(Tree, nleaf)},
        {"bitflags", offsetof(Tree, bitflags)},
        {"rhsclass", offsetof(Tree, rhsclass)},
        {"valclass", offsetof(Tree, valclass)},
        {"Xorder", offsetof(Tree, Xorder)},
        {"Torder", offsetof(Tree, Torder)},
        {"index", offsetof(Tree, index)},
        {"dc1", offsetof(Tree, dc1)},
        {"dc2", offsetof(Tree, dc2)},
        {"dc3", offsetof(Tree, dc3)},
        {"du1", offsetof(Tree, du1)},
        {"where", offsetof(Tree, where)},
        {"refname", offsetof(Tree, refname)},
        {"val", offsetof(Tree, val)},
        {"left", offsetof(Tree, left)},
        {"right", offsetof(Tree, right)},
        {"extra", offsetof(Tree, extra)},
        {"idat", offsetof(Tree, val)},
        {"jdat", offsetof(Tree, val) + 4},
        {"kdat", offsetof(Tree, right)},
        {"cubicp", offsetof(Tree, cubicp)},
    };
    for (const Field& field : fields) {
        std::fprintf(file, "%-9s%x\n", field.name, static_cast<unsigned>(field.offset));
    }
    std::fprintf(file, "total    %x\n", static_cast<unsigned>(sizeof(Tree)));
}
