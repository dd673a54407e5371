// Hooks of the simplifier's rules for negations, sums, differences, products
// and quotients. Until those rules are in place each returns its node
// unchanged and leaves the pass flag as the operands set it.

#include "expr/Simplifier.h"

Tree* Simplifier::negations(Tree* node, bool& /*changed*/) {
    return node;
}

Tree* Simplifier::sums(Tree* node, bool& /*changed*/) {
    return node;
}

Tree* Simplifier::differences(Tree* node, bool& /*changed*/) {
    return node;
}

Tree* Simplifier::products(Tree* node, bool& /*changed*/) {
    return node;
}

Tree* Simplifier::quotients(Tree* node, bool& /*changed*/) {
    return node;
}
