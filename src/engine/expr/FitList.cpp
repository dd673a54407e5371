#include "expr/FitList.h"

#include "expr/Tree.h"

FitItem::~FitItem() {
    Free_Tree(&argument);
    Free_Tree(&second);
}

FitList::~FitList() {
    for (int32_t i = 1; i <= count; ++i) delete items[i];
    delete[] items;
    items = nullptr;
    count = capacity = 0;
}

int FitList::new_item() {
    if (count + 1 > capacity) {
        const int32_t grown = capacity + 16;
        auto** list = new FitItem*[grown + 1]();
        for (int32_t i = 1; i <= count; ++i) list[i] = items[i];
        delete[] items;
        items = list;
        capacity = grown;
    }
    auto* f = new FitItem;
    f->number = ++count;
    items[count] = f;
    return count;
}

Tree* FitList::item_tree(int number, int region, int variable) const {
    const FitItem* f = item(number);
    if (!f) return nullptr;
    if (region >= 1 && region <= f->region_trees.count && f->region_trees[region]) {
        Tree* tree = f->region_trees[region];
        if (variable > 0 && region <= f->fitjterms.count) {
            const treeVECTOR& terms = f->fitjterms[region];
            if (variable <= terms.count && terms[variable]) return terms[variable];
        }
        return tree;
    }
    return f->argument;
}
