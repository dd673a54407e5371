// Values of trees that are not plain scalars: vectors and points, complex
// numbers and strings, and the scalar results of the vector operators.

#include <cmath>

#include "containers/DComplex.h"
#include "control/PDEData.h"
#include "expr/EdgeDistance.h"
#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"
#include "expr/Parameter.h"

namespace {

// Raised when an operand's evaluated class is not Vector. The failure is reported at the operand's
// node, not at the operator above it.
constexpr const char* vector_required = "A Vector Value is required.";
constexpr const char* scalar_components = "Vector requires scalar components";

/// The current node for the scope of one evaluation call.
class CurrentNode {
public:
    // The old node is saved before the slot is overwritten, so nested evaluations restore their
    // parent's node on return. The destructor also runs when an error unwinds the call, so the
    // slot goes back to what it held before the outermost evaluation.
    CurrentNode(const Tree*& slot, const Tree* node) : slot_(slot), saved_(slot) { slot = node; }
    ~CurrentNode() { slot_ = saved_; }
    // A copy would restore the slot a second time, at the end of its own scope, so copying is
    // ruled out.
    CurrentNode(const CurrentNode&) = delete;
    CurrentNode& operator=(const CurrentNode&) = delete;

private:
    const Tree*& slot_;
    const Tree* saved_;
};

double dot3(const DPoint3& a, const DPoint3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

/// A condition selects THEN when it is non-zero or NaN.
bool takes_then(double c) {
    // Both 0.0 and -0.0 compare equal to zero and select ELSE; any other number, however small,
    // selects THEN.
    return c != 0 || std::isnan(c);
}

/// Table growth of the vector common subexpressions: multiples of 8.
void grow_vector_table(DPoint3Vector& table, int n) {
    // Slots are numbered from 1, so a table of length n already holds slot n. The table is not
    // shrunk here, and an index of 0 or below changes nothing.
    if (n <= table.length) return;
    // Integer division rounds up to the next multiple: n = 8 gives 15 / 8 * 8 = 8, and n = 9 gives
    // 16 / 8 * 8 = 16.
    const int length = (n + 7) / 8 * 8;
    table.resize(length, length);
}

}  // namespace

// Reuses the locator's normal when it is already marked valid; otherwise computes it, but just for
// a point on a side. False means there is no normal, and the callers turn that into their own
// error message.
bool Evaluator::current_normal(Locator& at) {
    if (at.normal_ok) return true;
    return at.side >= 1 && at.face_normal();
}

// Works like current_normal, except that a point on a leg qualifies as well as one on a side.
bool Evaluator::current_tangent(Locator& at) {
    if (at.tangent_ok) return true;
    return (at.leg >= 1 || at.side >= 1) && at.edge_tangent();
}

int Evaluator::eval_vec(DPoint3& out, const Tree* t) {
    // Clearing comes first because later branches rely on it: a two-component vector leaves z at
    // 0, the null vector writes nothing, and a reference outside the table returns this zero.
    out = DPoint3{0, 0, 0};
    if (!t) return 0;
    CurrentNode mark(current_node, t);
    // A scalar tree is accepted with its value in x and class 0. Callers that need a real vector
    // must therefore test the returned class.
    if (t->valclass == ValueClass::Scalar) {
        out.x = eval(t);
        return 0;
    }
    if (t->valclass != ValueClass::Vector && t->valclass != ValueClass::Point) illegal_operator(t);
    const int own = static_cast<int>(t->valclass);
    switch (t->group) {
        // A parameter has no value of its own: its definition is looked up by index and region,
        // with region 0 when no cell is bound, and then evaluated. The class returned is the
        // definition's, which may differ from this node's.
        case OpGroup::leafops: {
            if (t->op != TreeOp::param && t->op != TreeOp::stageparam) illegal_operator(t);
            PDEData* pd = run();
            Parameter* table = pd ? pd->definitions : nullptr;
            if (!table) Exec_Error("UNDEFINED PARAM");
            return eval_vec(out, table->get(t->index, element.cell ? element.region : 0));
        }
        case OpGroup::unops: {
            if (t->op != TreeOp::negateop && t->op != TreeOp::passive) illegal_operator(t);
            // The operand is evaluated straight into out and negated in place. Points and scalars
            // are refused here, even where the node's own class is Point.
            if (eval_vec(out, t->left) != static_cast<int>(ValueClass::Vector)) {
                fail(t->left, vector_required);
            }
            if (t->op == TreeOp::negateop) out = DPoint3{-out.x, -out.y, -out.z};
            return own;
        }
        case OpGroup::binops: {
            // A missing operand counts as Scalar, so a scalar multiplier that is absent evaluates
            // to 0 instead of being an error.
            const ValueClass ca = t->left ? t->left->valclass : ValueClass::Scalar;
            const ValueClass cb = t->right ? t->right->valclass : ValueClass::Scalar;
            // With the scalar on the left only multiplication has a meaning; 2 / v is rejected.
            if (ca == ValueClass::Scalar && cb == ValueClass::Vector) {
                if (t->op != TreeOp::mulop) illegal_operator(t);
                const double a = eval(t->left);
                eval_vec(out, t->right);
                out = DPoint3{a * out.x, a * out.y, a * out.z};
                return own;
            }
            if (ca == ValueClass::Vector && cb == ValueClass::Scalar) {
                if (t->op != TreeOp::mulop && t->op != TreeOp::divop) illegal_operator(t);
                eval_vec(out, t->left);
                double b = eval(t->right);
                // Division becomes multiplication by the reciprocal: (2, 4, 6) / 2 uses b = 0.5
                // and gives (1, 2, 3).
                if (t->op == TreeOp::divop) b = 1 / b;
                out = DPoint3{out.x * b, out.y * b, out.z * b};
                return own;
            }
            // Both operands must be of the same kind. A point paired with a vector matches none of
            // the cases and ends in the illegal operator error below.
            const bool points = ca == ValueClass::Point && cb == ValueClass::Point;
            if ((ca == ValueClass::Vector && cb == ValueClass::Vector) || points) {
                if (t->op != TreeOp::addop && t->op != TreeOp::subop) illegal_operator(t);
                DPoint3 b;
                if (points) {
                    // Point operands need a dimension: the problem's when one is bound, otherwise
                    // that of the element context.
                    PDEData* pd = run();
                    const int dim = pd ? pd->dimension : element.NDIM;
                    eval_point(out, t->left, dim);
                    eval_point(b, t->right, dim);
                } else {
                    eval_vec(out, t->left);
                    eval_vec(b, t->right);
                }
                // One formula serves both operators through the sign: (5, 1, 0) - (2, 3, 0) uses s
                // = -1 and gives (3, -2, 0).
                const double s = t->op == TreeOp::addop ? 1.0 : -1.0;
                out = DPoint3{out.x + s * b.x, out.y + s * b.y, out.z + s * b.z};
                return own;
            }
            // This call is declared noreturn, so control does not run on into the next case.
            illegal_operator(t);
        }
        case OpGroup::vectorops:
            return vector_group(out, t);
        case OpGroup::weirdops:
            switch (t->op) {
                case TreeOp::ifthen:
                    // The condition is evaluated first and then just the selected branch, so
                    // errors in the other branch do not arise. The class returned is that of the
                    // selected branch.
                    return eval_vec(out, takes_then(eval(t->extra)) ? t->left : t->right);
                case TreeOp::pointval:
                case TreeOp::movepoint: {
                    PDEData* pd = run();
                    eval_point(out, t, pd ? pd->dimension : element.NDIM);
                    return static_cast<int>(ValueClass::Point);
                }
                case TreeOp::subdef: {
                    // Evaluates the subexpression, stores it under its number and also returns it,
                    // so the definition serves as its own first use. It must be evaluated before a
                    // reference to the same number, which merely reads the slot.
                    const int c = eval_vec(out, t->left);
                    grow_vector_table(vector_cse, t->index);
                    if (t->index >= 1) vector_cse[t->index] = out;
                    return c;
                }
                case TreeOp::subref:
                    if (t->index >= 1 && t->index <= vector_cse.length) out = vector_cse[t->index];
                    // The table keeps no class, so a reference reports Vector even if the
                    // definition evaluated to another class.
                    return static_cast<int>(ValueClass::Vector);
                case TreeOp::cubicg: {
                    // The cast is not checked at run time: a node with this operator must carry an
                    // EdgeDistance in cubicp. A null pointer is reported as an illegal operator.
                    const auto* surface = static_cast<const EdgeDistance*>(t->cubicp);
                    if (!surface) illegal_operator(t);
                    surface->normal(out, DPoint3{locator->x, locator->y, locator->z});
                    return static_cast<int>(ValueClass::Vector);
                }
                default:
                    illegal_operator(t);
            }
        default:
            illegal_operator(t);
    }
}

// Relies on eval_vec having cleared out and recorded the current node; the branches below write
// just the components they have.
int Evaluator::vector_group(DPoint3& out, const Tree* t) {
    const int own = static_cast<int>(t->valclass);
    switch (t->op) {
        case TreeOp::vector: {
            // Every component's class is checked before the first is evaluated. A null leaf passes
            // the check and evaluates to 0.
            for (int i = 1; i <= t->nleaf; ++i) {
                const Tree* c = t->leaf(i);
                if (c && c->valclass != ValueClass::Scalar) fail(c, scalar_components);
            }
            out.x = eval(t->leaf(1));
            // Components beyond nleaf keep the zero set by eval_vec, so two leaves a and b give
            // (a, b, 0). Leaves after the third are checked but not used.
            if (t->nleaf >= 2) out.y = eval(t->leaf(2));
            if (t->nleaf >= 3) out.z = eval(t->leaf(3));
            return own;
        }
        case TreeOp::unormop:
            if (!current_normal(*locator)) fail(t, "NORMAL must be Evaluated on a Boundary.");
            out = DPoint3{locator->nx, locator->ny, locator->nz};
            return own;
        case TreeOp::vtcomp: {
            if (!current_normal(*locator)) fail(t, "TANGENTIAL must be Evaluated on a Boundary.");
            const DPoint3 n{locator->nx, locator->ny, locator->nz};
            DPoint3 v;
            const int c = eval_vec(v, t->left);
            if (c != static_cast<int>(ValueClass::Vector)) fail(t->left, vector_required);
            const double vn = dot3(v, n);
            // Subtracts the part of v along the normal. With v = (3, 4, 0) and n = (1, 0, 0), vn
            // is 3 and the result is (0, 4, 0). The result is perpendicular to n only if n has
            // unit length.
            out = DPoint3{v.x - vn * n.x, v.y - vn * n.y, v.z - vn * n.z};
            return c;
        }
        case TreeOp::nullvector:
            return own;
        default:
            illegal_operator(t);
    }
}

// The operators are handled in one branch for dimensions 2 and 3 and in another for dimension 1.
// The node itself must not be null, since its operator is read without a test.
double Evaluator::vscalar(const Tree* t) {
    CurrentNode mark(current_node, t);
    const int dim = element.NDIM;
    const int vector_class = static_cast<int>(ValueClass::Vector);
    DPoint3 a, b;
    if (dim == 2 || dim == 3) {
        switch (t->op) {
            case TreeOp::vxcomp:
            case TreeOp::vycomp:
            case TreeOp::vzcomp: {
                const int k = t->op == TreeOp::vxcomp ? 1 : (t->op == TreeOp::vycomp ? 2 : 3);
                if (k == 3 && dim == 2) illegal_operator(t);
                // A literal vector gives its component without being built.
                if (t->left && t->left->op == TreeOp::vector) return eval(t->left->leaf(k));
                // The class is not tested here, so a scalar operand yields its value as the x
                // component and 0 for the others.
                eval_vec(a, t->left);
                return k == 1 ? a.x : (k == 2 ? a.y : a.z);
            }
            case TreeOp::vecleng:
            case TreeOp::vecleng2: {
                const int c = eval_vec(a, t->left);
                // VECLENG takes vectors, and in two dimensions points too. The squared form takes
                // only vectors in three dimensions but does not test the class in two.
                const bool point_ok = dim == 2 && t->op == TreeOp::vecleng &&
                                      c == static_cast<int>(ValueClass::Point);
                if (c != vector_class && !point_ok && (dim == 3 || t->op == TreeOp::vecleng)) {
                    fail(t->left, vector_required);
                }
                // In two dimensions z is left out. For (3, 4) s is 25, so the length is 5 and the
                // squared form returns 25.
                const double s = a.x * a.x + a.y * a.y + (dim == 3 ? a.z * a.z : 0.0);
                return t->op == TreeOp::vecleng ? std::sqrt(s) : s;
            }
            case TreeOp::vncomp: {
                if (eval_vec(a, t->left) != vector_class) fail(t->left, vector_required);
                // In three dimensions a point on no side, with no normal set, gets this more
                // specific message; the general one below covers the remaining cases.
                if (dim == 3 && !locator->normal_ok && locator->side == 0) {
                    fail(t,
                         "NORMAL() has been called, but it is unclear\nwhat reference surface is "
                         "intended.");
                }
                if (!current_normal(*locator)) fail(t, "NORMAL must be Evaluated on a Boundary.");
                // Zeroing the normal's z in two dimensions keeps a z component of the operand out
                // of the product.
                const DPoint3 n{locator->nx, locator->ny, dim == 3 ? locator->nz : 0.0};
                return dot3(n, a);
            }
            case TreeOp::vtcomp: {
                if (eval_vec(a, t->left) != vector_class) fail(t->left, vector_required);
                if (dim == 2) {
                    if (!current_tangent(*locator)) {
                        fail(t, "TANGENTIAL must be Evaluated on a Boundary.");
                    }
                    // tangent_sign carries the direction of the boundary path: with tangent (0,
                    // 1), vector (3, 4) and sign -1 the result is -4.
                    return (locator->tx * a.x + locator->ty * a.y) * tangent_sign;
                }
                // An edge tangent is preferred because it gives a signed component along a
                // definite direction; the face normal is tried after it.
                if (current_tangent(*locator)) {
                    return dot3(DPoint3{locator->tx, locator->ty, locator->tz}, a) * tangent_sign;
                }
                if (current_normal(*locator)) {
                    const DPoint3 n{locator->nx, locator->ny, locator->nz};
                    const double vn = dot3(a, n);
                    const DPoint3 r{a.x - vn * n.x, a.y - vn * n.y, a.z - vn * n.z};
                    // A face alone fixes no single tangent direction, so the size of the
                    // in-surface part is returned, with tangent_sign as its sign. For a = (3, 4,
                    // 12) and n = (0, 0, 1), r is (3, 4, 0) and the size is 5.
                    return std::sqrt(dot3(r, r)) * tangent_sign;
                }
                fail(t, "Tangential is Ambiguous");
            }
            case TreeOp::vdot:
                eval_vec(a, t->left);
                eval_vec(b, t->right);
                return a.x * b.x + a.y * b.y + (dim == 3 ? a.z * b.z : 0.0);
            case TreeOp::vcross:
                // In two dimensions the cross product is the single number a.x * b.y - a.y * b.x:
                // (1, 2) and (3, 4) give 4 - 6 = -2. In three dimensions it is not a scalar, so it
                // is refused here.
                if (dim == 3) illegal_operator(t);
                eval_vec(a, t->left);
                eval_vec(b, t->right);
                return a.x * b.y - a.y * b.x;
            default:
                illegal_operator(t);
        }
    }
    if (dim == 1) {
        // One-component vectors: the value is the first component.
        const Tree* first = t->left;
        // For a vector node the component is its own left child; for the other operators it is the
        // left child of the operand. A missing operand leaves it null, which evaluates to 0.
        const Tree* component = t->op == TreeOp::vector || !first ? first : first->left;
        if (component && component->valclass != ValueClass::Scalar) {
            fail(component, scalar_components);
        }
        switch (t->op) {
            case TreeOp::vector:
                return eval(first);
            case TreeOp::vdot:
                return eval(first ? first->left : nullptr) *
                       eval(t->right ? t->right->left : nullptr);
            case TreeOp::vecleng:
            case TreeOp::vxcomp:
            case TreeOp::vncomp:
                return eval(component);
            case TreeOp::vecleng2: {
                const double v = eval(component);
                return v * v;
            }
            // The y, z and tangential components and the cross product are 0 in one dimension, not
            // an error.
            default:
                return 0;
        }
    }
    return 0;
}

int Evaluator::eval_complex(DComplex& out, const Tree* t) {
    out = DComplex{0, 0};
    // Unlike eval_vec, a null tree here reports the full class, Complex, with the value 0.
    if (!t) return static_cast<int>(ValueClass::Complex);
    CurrentNode mark(current_node, t);
    // Scalar trees are refused, so a caller with a real operand must promote it itself, as the
    // binary operators below do.
    if (t->valclass != ValueClass::Complex) illegal_operator(t);
    const int own = static_cast<int>(ValueClass::Complex);
    switch (t->group) {
        case OpGroup::leafops: {
            if (t->op != TreeOp::Lambda) illegal_operator(t);
            PDEData* pd = run();
            if (pd) {
                // Modes count from 1. The two parts are bounded separately, so a mode with no
                // imaginary entry keeps an imaginary part of 0; without a problem both parts are
                // 0.
                const int m = pd->eigenmode;
                if (m >= 1 && m <= pd->eigenvalues_real.length) out.re = pd->eigenvalues_real[m];
                if (m >= 1 && m <= pd->eigenvalues_imag.length) out.im = pd->eigenvalues_imag[m];
            }
            return own;
        }
        case OpGroup::unops: {
            if (t->left && t->left->valclass != ValueClass::Complex) illegal_operator(t->left);
            DComplex z;
            eval_complex(z, t->left);
            switch (t->op) {
                case TreeOp::negateop:
                    out = DComplex{-z.re, -z.im};
                    return own;
                case TreeOp::square:
                    // Squares by (x + iy)² = x² - y² + 2xyi: 1 + 2i gives -3 + 4i.
                    out = DComplex{z.re * z.re - z.im * z.im, 2 * z.re * z.im};
                    return own;
                case TreeOp::passive:
                    out = z;
                    return own;
                default:
                    illegal_operator(t);
            }
        }
        case OpGroup::binops: {
            // Records which operands are truly complex. The others are evaluated as scalars with
            // imaginary part 0, and the flags later pick the form of multiplication and division.
            const bool ca = t->left && t->left->valclass == ValueClass::Complex;
            const bool cb = t->right && t->right->valclass == ValueClass::Complex;
            DComplex a, b;
            if (ca) {
                eval_complex(a, t->left);
            } else {
                a = DComplex{eval(t->left), 0};
            }
            if (cb) {
                eval_complex(b, t->right);
            } else {
                b = DComplex{eval(t->right), 0};
            }
            switch (t->op) {
                case TreeOp::addop:
                    out = a + b;
                    return own;
                case TreeOp::subop:
                    out = a - b;
                    return own;
                case TreeOp::mulop:
                    out = ca && cb ? a * b
                                   : DComplex{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
                    return own;
                case TreeOp::divop:
                    // A real divisor divides both parts directly. This case also takes two real
                    // operands, since only the divisor is tested.
                    if (!cb) {
                        out = DComplex{a.re / b.re, a.im / b.re};
                    } else if (!ca) {
                        // A zero divisor gives NaN parts, unreported.
                        const double d = b.re * b.re + b.im * b.im;
                        // A real number over a complex one is multiplied by the conjugate and
                        // divided by the squared modulus: 10 / (3 + 4i) has d = 25 and gives 1.2 -
                        // 1.6i.
                        out = DComplex{a.re * b.re / d, -a.re * b.im / d};
                    } else {
                        out = a / b;
                    }
                    return own;
                default:
                    illegal_operator(t);
            }
        }
        case OpGroup::complexops: {
            DComplex z;
            switch (t->op) {
                case TreeOp::complex0:
                    return own;
                case TreeOp::complexval:
                    out = DComplex{eval(t->left), eval(t->right)};
                    return own;
                case TreeOp::cexpop:
                    eval_complex(z, t->left);
                    out = DComplex::exp(z.re, z.im);
                    return own;
                case TreeOp::cexpop2:
                    // The two-operand forms take the real and imaginary parts as separate scalar
                    // trees. C++ leaves the order in which the two arguments are evaluated open,
                    // so neither may depend on the other having run first.
                    out = DComplex::exp(eval(t->left), eval(t->right));
                    return own;
                case TreeOp::conjg:
                    eval_complex(z, t->left);
                    out = DComplex{z.re, -z.im};
                    return own;
                case TreeOp::clogop:
                    eval_complex(z, t->left);
                    out = DComplex::log(z.re, z.im);
                    return own;
                case TreeOp::clog2:
                    out = DComplex::log(eval(t->left), eval(t->right));
                    return own;
                case TreeOp::csqrtop:
                    eval_complex(z, t->left);
                    out = DComplex::sqrt(z.re, z.im);
                    return own;
                case TreeOp::csqrtop2:
                    out = DComplex::sqrt(eval(t->left), eval(t->right));
                    return own;
                default:
                    illegal_operator(t);
            }
        }
        case OpGroup::weirdops:
            switch (t->op) {
                case TreeOp::ifthen:
                    // The selected branch must itself be Complex or null; a scalar branch is
                    // refused by the nested call.
                    return eval_complex(out, takes_then(eval(t->extra)) ? t->left : t->right);
                case TreeOp::subdef: {
                    const int c = eval_complex(out, t->left);
                    grow_vector_table(vector_cse, t->index);
                    // Complex values share the table with vectors, real part in x and imaginary
                    // part in y. A number used for both kinds would overwrite the one stored
                    // earlier.
                    if (t->index >= 1) vector_cse[t->index] = DPoint3{out.re, out.im, 0};
                    return c;
                }
                case TreeOp::subref:
                    if (t->index >= 1 && t->index <= vector_cse.length) {
                        out = DComplex{vector_cse[t->index].x, vector_cse[t->index].y};
                    }
                    return own;
                default:
                    illegal_operator(t);
            }
        default:
            illegal_operator(t);
    }
}

const BString* Evaluator::stringeval(const Tree* t) {
    if (!t) return nullptr;
    CurrentNode mark(current_node, t);
    // Hands out the node's own string without copying it, so the caller must not free it.
    if (t->op == TreeOp::treestring) return t->refname;
    if (t->op == TreeOp::ifthen) {
        // Nested conditions are followed by recursion until a string or a null branch is reached;
        // a null branch gives no string.
        return stringeval(takes_then(eval(t->extra)) ? t->left : t->right);
    }
    illegal_operator(t);
}
