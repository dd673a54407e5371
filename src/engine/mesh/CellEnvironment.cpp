/*
 * Readies and prints the vectors that hold the cells around one leg; construct may be run again on
 * a used record, since it sets only names and lengths and leaves axisleg as it was.
 */
#include "mesh/CellEnvironment.h"

void CellEnvironment::construct() {
    LVector* vectors[] = {&kcells, &lcells, &llegs, &leftnab, &rightnab, &kflags, &lflags};
    const char* names[] = {"kcells", "lcells", "llegs", "leftnab", "rightnab", "kflags", "lflags"};
    for (int k = 0; k < 7; ++k) {
        vectors[k]->name = names[k];
        if (vectors[k]->length > 0) vectors[k]->length = 0;
    }
}

void CellEnvironment::print(FILE* file, const char* label) const {
    std::fprintf(file, "CellEnvironment %p %s axis leg=%d\n", static_cast<const void*>(this), label,
                 axisleg);
    const LVector* vectors[] = {&kcells, &lcells, &llegs, &leftnab, &rightnab, &kflags, &lflags};
    for (const LVector* v : vectors) v->print_named(file, v->name, 6, 10);
}
