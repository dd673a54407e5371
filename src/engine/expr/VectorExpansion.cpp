// Hooks of the vector-calculus expansions that the simplifier calls on
// literal vectors and tensors. They keep the operator node as it is until the
// expansions into components are in place.

#include "expr/Modifier.h"

Tree* Modifier::dervec(Tree* node) {
    return node;
}

Tree* Modifier::expand_vdiv(Tree* node) {
    return node;
}

Tree* Modifier::expand_grad(Tree* node) {
    return node;
}

Tree* Modifier::expand_vcurl(Tree* node) {
    return node;
}

Tree* Modifier::del2vec(Tree* node) {
    return node;
}
