// The boundary-condition context of a path: setting a BC index for a
// variable, point BCs becoming a joint's tag set, and an edge filed with the
// tag sets and spacings in force.
#include <algorithm>

#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "domain/DomainSpec.h"
#include "expr/Tree.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"
#include "script/PDEParserData.h"
#include "expr/ScriptSymbols.h"
#include "expr/BCSetList.h"
#include "script/ActionHelpers.h"

using script_actions::grow;

namespace {

/// Entry c of a row, the row grown to hold it.
uint16_t& entry(NVector& row, int c) {
    // Entries count from 1 and length is the highest one present. Asking for entry 5 of a row of
    // length 2 grows it to 5 and zeroes 3 to 5, so a variable that was given no condition reads as
    // 0. Callers rule out c below 1 before they come here.
    if (c > row.length) {
        const int32_t old = row.length;
        row.resize(c, c);
        for (int32_t i = old + 1; i <= c; ++i) row[i] = 0;
    }
    return row[c];
}

/// The tag set of `tags` merged into the edge's present set (when it has
/// one), interned; a conflict is the domain's BC conflict at `where`.
int32_t merged_set(PDEParserData& data, int32_t present, const NVector& tags,
                   const TextLoc& where) {
    // Sets are interned, so an edge holds an index into bcs.tags and 0 means that it has no set
    // yet.
    BCSetList& bcs = data.run().bc_table();
    if (present == 0) return bcs.tags.find_or_add(tags);
    // The merge is worked out in data.mergbcid and then interned, because other edges may hold the
    // same index as this one. The edge may therefore come away with a different index from the one
    // it had.
    data.mergbcid = bcs.tags[present];
    const int32_t conflict = bcs.tags.merge_into(data.mergbcid, tags);
    if (conflict) data.run().domain_spec().bc_conflict(conflict, where);
    return bcs.tags.find_or_add(data.mergbcid);
}

// Keeps the order of first arrival. A value of 0 means that no spacing is in force and is not
// stored.
void add_unique(std::vector<int32_t>& list, int32_t value) {
    if (value != 0 && std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(value);
    }
}

}  // namespace

// Files a BC index under variable number c in the first context that applies: an object being
// imported, a selected surface, a selected layer, or else each layer row. The order of the tests
// is what decides, since several of these can be set at once.
void PDEParserData::setbc(int c, int index, const TextLoc& where) {
    if (c < 1) return;
    if (importing_obj) {
        entry(obj_bcs, c) = static_cast<uint16_t>(index);
        return;
    }
    // Inside a loop the index belongs to the sheet rows, outside one to the surface itself. This
    // test has to precede the check for a path, because a surface condition may be given with no
    // loop open.
    if (current_surface >= 1 && current_surface <= surface_count) {
        TagRows& rows = current_loop ? cursheetbcid : curdurfbcid;
        entry(rows[current_surface], c) = static_cast<uint16_t>(index);
        return;
    }
    if (!current_loop) {
        Parse_Error(where,
                    "Boundary conditions must be placed\ninside the boundary path\n(after START)");
    }
    if (current_layer >= 1 && current_layer <= curbcid.rows()) {
        entry(curbcid[current_layer], c) = static_cast<uint16_t>(index);
        return;
    }
    // With no layer selected, the condition holds in each layer, so each row gets the same index.
    // log_seg_bcs later reads row 1 alone or one row per surface.
    for (int32_t k = 1; k <= curbcid.rows(); ++k)
        entry(curbcid[k], c) = static_cast<uint16_t>(index);
}

namespace {

/// Frees a taken tree unless it was handed on.
class HeldTree {
public:
    explicit HeldTree(Tree* tree) : tree_(tree) {}
    // Two holders of one tree would both free it, so copying is ruled out.
    HeldTree(const HeldTree&) = delete;
    HeldTree& operator=(const HeldTree&) = delete;
    // Runs on a null pointer as well, after take() or when applybc was given no value.
    ~HeldTree() { Free_Tree(&tree_); }
    Tree* get() const { return tree_; }
    /// Hands the tree on.
    Tree* take() {
        Tree* t = tree_;
        tree_ = nullptr;
        return t;
    }

private:
    Tree* tree_;
};

/// The component operator of slot 1..3 of a vector.
TreeOp component_op(int slot) {
    // Any slot other than 1 or 2 yields the third component, so callers keep to 1..3.
    return slot == 1 ? TreeOp::vxcomp : slot == 2 ? TreeOp::vycomp : TreeOp::vzcomp;
}

/// Where a message about the value points: the value's own place when it has one.
const TextLoc& value_place(const Tree* value, const TextLoc& where) {
    return value && value->where.file ? value->where : where;
}

}  // namespace

// Splits a condition into one table record per scalar variable number and files each through
// setbc. Complex variables use two consecutive numbers, and vector variables take theirs from
// component_flags. The value tree belongs to this method from the call on.
void PDEParserData::applybc(int kind, const IDRecord* variable, Tree* value, const TextLoc& where) {
    TRACE("PDEParserData::applybc");
    // Taken first, so that each early return, and an exception out of Parse_Error, still frees the
    // value.
    HeldTree held(value);
    if (!variable) return;
    const int c = variable->index;
    if (c == 0) return;
    BCSetList& bcs = run().bc_table();
    // find_or_add may return an existing record for the same tree, kind, number and side, so equal
    // conditions on different edges can share an index.
    auto record = [&](int number, Tree* tree) {
        setbc(number, bcs.find_or_add(tree, kind, number, bc_side), where);
    };
    // Without a value, a condition is accepted for a scalar variable alone, and its record carries
    // a null tree.
    if (!value) {
        if (variable->kind == ComplexVariable) Parse_Error(where, "Complex value required");
        if (variable->kind == VectorVariable) Parse_Error(where, "Vector value required");
        if (variable->kind != Variable) {
            Parse_Error(where, "Cannot generate BC for this variable type");
        }
        record(c, nullptr);
        return;
    }
    const int value_class = run().classify_value(value);
    // This may refer to a place inside the value tree, so it is used only before held.take() gives
    // the tree away.
    const TextLoc& at = value_place(value, where);
    switch (variable->kind) {
        case ComplexVariable: {
            if (value_class != static_cast<int>(ValueClass::Complex)) {
                Parse_Error(at, "Complex value required");
            }
            // The copy must be made before held gives up the original. Holding it also frees it
            // should recording the real part raise an error.
            HeldTree imaginary(Tree::wrap(Tree::copy(value), TreeOp::imagpart));
            record(c, Tree::wrap(held.take(), TreeOp::realpart));
            // A complex variable with index 3 has its real part filed under 3 and its imaginary
            // part under 4.
            record(c + 1, imaginary.take());
            return;
        }
        case VectorVariable:
            if (value_class != static_cast<int>(ValueClass::Vector)) {
                Parse_Error(at, "Vector value required");
            }
            for (int slot = 1; slot <= 3; ++slot) {
                const int number = variable->component_flags[slot];
                // A slot of 0 has no variable behind it. Flags of 4, 5, 0 give records for 4 and 5
                // and skip the third component.
                if (number == 0) continue;
                // Each component needs a tree of its own, so each wraps a copy. The original stays
                // with held and is freed on return.
                record(number, Tree::wrap(Tree::copy(held.get()), component_op(slot)));
            }
            return;
        case Variable:
            if (value_class != static_cast<int>(ValueClass::Scalar)) {
                Parse_Error(at, "Scalar value required");
            }
            record(c, held.take());
            return;
        default:
            Parse_Error(where, "Cannot generate BC for this variable type");
    }
}

// Gathers point conditions in row 1 of curpvalid until apply_pointbcs gives them to a joint.
// Unlike applybc, it does not check the class of the value against the kind of variable.
void PDEParserData::pointbc(int kind, const IDRecord* variable, Tree* value) {
    TRACE("PDEParserData::pointbc");
    HeldTree held(value);
    BCSetList& bcs = run().bc_table();
    // Point conditions are never shared: each is a record of its own.
    auto record = [&](int number, Tree* tree) {
        const int k = bcs.append();
        bcs.set(k, tree, kind, number, 3);
        // Without a row to file it in, the record stays in the table but is not tied to the coming
        // joint.
        if (curpvalid.rows() >= 1 && number >= 1) {
            entry(curpvalid[1], number) = static_cast<uint16_t>(k);
        }
    };
    const int c = variable ? variable->index : 0;
    // A null variable is treated as Nullid and falls to the default case, where held frees the
    // value.
    switch (variable ? variable->kind : Nullid) {
        case Variable:
            record(c, held.take());
            break;
        case ComplexVariable: {
            HeldTree imaginary(Tree::wrap(Tree::copy(value), TreeOp::imagpart));
            record(c, Tree::wrap(held.take(), TreeOp::realpart));
            record(c + 1, imaginary.take());
            break;
        }
        case VectorVariable:
            for (int slot = 1; slot <= 3; ++slot) {
                const int number = variable->component_flags[slot];
                if (number == 0) continue;
                record(number, Tree::wrap(Tree::copy(held.get()), component_op(slot)));
            }
            break;
        default:  // an array of variables stores nothing
            break;
    }
    // Counts calls, not records: a vector condition with three components adds 1. apply_pointbcs
    // asks only whether the count is above zero.
    ++pending_point_bcs;
}

void PDEParserData::apply_pointbcs(int32_t joint) {
    // Leaving here keeps the pending conditions for a later call with a usable joint.
    if (pending_point_bcs <= 0 || joint < 1 || curpvalid.rows() < 1) return;
    DomainSpec& domain = run().domain_spec();
    if (joint > domain.joints.count) return;
    // The joint's set is replaced, not merged as an edge's is.
    domain.joints[joint]->bcset = run().bc_table().tags.find_or_add(curpvalid[1]);
    // Must follow the interning. Otherwise the next point would inherit these conditions.
    curpvalid.zero();
    pending_point_bcs = 0;
}

void PDEParserData::log_seg_bcs(int32_t edge, const TextLoc& where) {
    TRACE("PDEParserData::log_seg_bcs");
    DomainSpec& domain = run().domain_spec();
    // A negative number names the same edge, so the sign is dropped before it is used as an index.
    const int32_t n = edge < 0 ? -edge : edge;
    Edge& e = *domain.edges[n];
    // With at most one surface, the set and the spacing are kept on the edge itself. Otherwise
    // they go into tables indexed by surface and then by edge.
    if (surface_count <= 1) {
        if (curbcid.rows() >= 1) e.bcset = merged_set(*this, e.bcset, curbcid[1], where);
        if (path_spacing != 0) e.spaces.push_unique(path_spacing);
        return;
    }
    // Edge numbers start at 1, so 7 edges need 8 slots.
    const size_t edges = static_cast<size_t>(domain.edges.count) + 1;
    for (int32_t k = 1; k <= surface_count; ++k) {
        const size_t s = static_cast<size_t>(k);
        for (auto* rows : {&domain.layeredgespaces, &domain.sheetedgespaces}) {
            grow(*rows, s + 1);
            grow((*rows)[s], edges);
        }
        for (auto* rows : {&domain.layeredgebc, &domain.sheetedgebc}) {
            grow(*rows, s + 1);
            grow((*rows)[s], edges);
        }
        grow(domain.bmerge, s + 1);
        grow(domain.bmerge[s], edges);
        // A surface's own spacing wins over that of the path. If layerspace[2] is 0 and
        // path_spacing is 4, surface 2 gets 4; if both are 0, add_unique stores nothing.
        const int32_t layer_space = s < layerspace.size() ? layerspace[s] : 0;
        const int32_t sheet_space = s < sheetspace.size() ? sheetspace[s] : 0;
        add_unique(domain.layeredgespaces[s][static_cast<size_t>(n)],
                   layer_space != 0 ? layer_space : path_spacing);
        add_unique(domain.sheetedgespaces[s][static_cast<size_t>(n)],
                   sheet_space != 0 ? sheet_space : path_spacing);
        // The reference is taken after the tables have grown, so it stays good through the merge.
        // Row k is read for each surface, hence curbcid and cursheetbcid need surface_count rows.
        int32_t& layer_set = domain.layeredgebc[s][static_cast<size_t>(n)];
        layer_set = merged_set(*this, layer_set, curbcid[k], where);
        int32_t& sheet_set = domain.sheetedgebc[s][static_cast<size_t>(n)];
        sheet_set = merged_set(*this, sheet_set, cursheetbcid[k], where);
    }
    for (const int16_t layer : merge_layers) {
        if (layer < 1) continue;  // MERGE outside a LAYER header marks no layer
        const size_t l = static_cast<size_t>(layer);
        // A layer number is not limited to surface_count here, so the table may have to grow
        // beyond what the loop above made.
        grow(domain.bmerge, l + 1);
        grow(domain.bmerge[l], edges);
        domain.bmerge[l][static_cast<size_t>(n)] = 1;
        domain.merge_given = true;
    }
}
