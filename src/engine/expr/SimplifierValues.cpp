// Hooks of the simplifier's rules for complex values, vectors and tensors.
// Until those rules are in place each returns its node unchanged and leaves
// the pass flag as the operands set it.

#include "expr/Simplifier.h"

Tree* Simplifier::complex_values(Tree* node, bool& /*changed*/) {
    return node;
}

Tree* Simplifier::vector_values(Tree* node, bool& /*changed*/) {
    return node;
}

Tree* Simplifier::v_products(Tree* node, bool& /*changed*/) {
    return node;
}

Tree* Simplifier::v_select(Tree* node, bool& /*changed*/) {
    return node;
}

Tree* Simplifier::t_select(Tree* node, bool& /*changed*/) {
    return node;
}

Tree* Simplifier::transpose(Tree* node, bool& /*changed*/) {
    return node;
}
