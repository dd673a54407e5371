// The BOUNDARIES section's frame and its regions: opening the section,
// region headers with their numbers and names, definitions local to a
// region (USE MATERIAL, INACTIVE, EXPLICIT), closing a region with its
// completeness check, the MATERIALS headers, the mesh-control keywords and
// EXPLICIT for global variables.
#include <algorithm>
#include <string>

#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "domain/DomainSpec.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TextFormat.h"
#include "runtime/TraceStack.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "expr/Parameter.h"
#include "script/ParseValue.h"
#include "expr/ScriptSymbols.h"
#include "expr/BCSetList.h"
#include "script/ActionHelpers.h"

using script_actions::grow;
using script_actions::take;

namespace {

/// The variable numbers a variable name stands for: a plain variable its
/// own, an array all its elements, a complex variable both parts, a vector
/// variable its declared components.
std::vector<int> numbers_of(const IDRecord& name, PDEData& problem) {
    std::vector<int> numbers;
    switch (name.kind) {
        case VariableArray:
            // A size below 1 still yields one number. An array with index 4 and size 3 gives 4, 5
            // and 6.
            for (int k = 0; k < std::max<int>(name.size, 1); ++k) numbers.push_back(name.index + k);
            break;
        case ComplexVariable: {
            numbers.push_back(name.index);
            // The imaginary part's number comes from the real part's variable entry. If none is
            // recorded there, the number right after the real part is used, so index 6 gives 6 and
            // 7.
            const int imaginary = problem.variable(name.index).complex_imag;
            numbers.push_back(imaginary > 0 ? imaginary : name.index + 1);
            break;
        }
        case VectorVariable:
            for (int slot = 1; slot <= 3; ++slot) {
                // component_flags holds a variable number per slot, counted from 1. Zero marks a
                // component that was not declared, so a vector with two components yields two
                // numbers.
                if (name.component_flags[slot] != 0) numbers.push_back(name.component_flags[slot]);
            }
            break;
        default:
            numbers.push_back(name.index);
            break;
    }
    return numbers;
}

/// Region-local statements need a region to belong to.
Region& region_for(PDEParserData& data, DomainSpec& domain, const TextLoc& where) {
    // Outside a region current_region is 0, which is refused here. The reference returned below
    // relies on the error call not coming back.
    if (data.current_region < 1 || data.current_region > domain.regions.count) {
        Parse_Error(where, "INACTIVE and EXPLICIT belong inside a REGION");
    }
    return *domain.regions[data.current_region];
}

/// Mesh-control codes of the words SWAP, SPLIT, INSERT, PURGE, RECENTER.
int mesh_code(const BString& word) {
    // The position in this list plus one is the code, so SWAP is 1 and RECENTER is 5. layer_marks,
    // problem_switch and region_mark repeat the same numbering in their switches, so a change of
    // order here must be made in all of them.
    static const char* const words[] = {"SWAP", "SPLIT", "INSERT", "PURGE", "RECENTER"};
    for (int k = 0; k < 5; ++k) {
        if (word.compare_nocase(words[k]) == 0) return k + 1;
    }
    // Zero means no operation word; mesh_control then tests the word for ON, ALL and OFF.
    return 0;
}

/// The five per-layer mesh-control vectors, by code.
std::vector<std::vector<uint8_t>>* layer_marks(DomainSpec& domain, int code) {
    // Any code outside 1 to 4 lands on recenter, including 0, so callers must have ruled out the
    // zero of mesh_code first.
    switch (code) {
        case 1:
            return &domain.layerregswap;
        case 2:
            return &domain.layerregsplit;
        case 3:
            return &domain.layerreginsert;
        case 4:
            return &domain.layerregpurge;
        default:
            return &domain.layerregrecenter;
    }
}

/// The problem switch of a code.
uint8_t& problem_switch(PDEData& problem, int code) {
    // The result is a reference into the problem data, so callers both read the switch and assign
    // through it.
    switch (code) {
        case 1:
            return problem.SWAP;
        case 2:
            return problem.SPLIT;
        case 3:
            return problem.INSERT;
        case 4:
            return problem.PURGE;
        default:
            return problem.RECENTER;
    }
}

/// The region's own mark of a code.
uint8_t& region_mark(Region& region, int code) {
    switch (code) {
        case 1:
            return region.swap;
        case 2:
            return region.split;
        case 3:
            return region.insert;
        case 4:
            return region.purge;
        default:
            return region.recenter;
    }
}

/// Grows the per-layer mesh-control vectors to every surface and region.
void grow_layer_marks(DomainSpec& domain, int surfaces, int regions) {
    for (int code = 1; code <= 5; ++code) {
        // The rows are indexed by surface and then by region, both counted from 1, which is why
        // each size is one larger than the count. With 3 surfaces and 2 regions there are 4 rows
        // of 3 entries, and row 0 and column 0 stay unused.
        auto& rows = *layer_marks(domain, code);
        grow(rows, static_cast<size_t>(surfaces) + 1);
        for (auto& row : rows) grow(row, static_cast<size_t>(regions) + 1);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TagRows.

void TagRows::shape(int32_t rows, int32_t width) {
    // Earlier rows are dropped first, so a second call rebuilds the table instead of adding to it.
    // Each row is a separately owned vector with one entry per variable.
    rows_.clear();
    for (int32_t k = 0; k < rows; ++k) {
        auto row = std::make_unique<NVector>();
        row->create(width, width);
        rows_.push_back(std::move(row));
    }
}

// Rows are numbered from 1 like surfaces, while the storage starts at 0: row 1 is rows_[0]. Row 0
// or a row past the end is treated as an internal error rather than a script error.
NVector& TagRows::operator[](int32_t k) {
    if (k < 1 || k > rows()) uncle("BC CONTEXT ROW OUT OF RANGE");
    return *rows_[static_cast<size_t>(k - 1)];
}

const NVector& TagRows::operator[](int32_t k) const {
    if (k < 1 || k > rows()) uncle("BC CONTEXT ROW OUT OF RANGE");
    return *rows_[static_cast<size_t>(k - 1)];
}

// Clears the entries but keeps the shape, so the rows can be filled again without another call to
// shape.
void TagRows::zero() {
    for (auto& row : rows_) {
        for (int32_t i = 1; i <= row->length; ++i) (*row)[i] = 0;
    }
}

// Copies the rows both tables have and leaves further rows of the target as they were. A target
// row longer than its source is padded with zeros: with 5 entries against 3, entries 4 and 5
// become 0.
void TagRows::copy_from(const TagRows& other) {
    for (int32_t k = 1; k <= rows() && k <= other.rows(); ++k) {
        NVector& to = (*this)[k];
        const NVector& from = other[k];
        for (int32_t i = 1; i <= to.length; ++i) to[i] = i <= from.length ? from[i] : 0;
    }
}

// ---------------------------------------------------------------------------
// The section.

void PDEParserData::reset_boundaries() {
    for (auto& trees : material_trees) {
        // The material trees are held as raw pointers, so they must be freed before the vectors
        // holding them are cleared. use_material hands out copies, so definitions made from a
        // material are not affected.
        for (Tree*& tree : trees) Free_Tree(&tree);
    }
    material_trees.clear();
    material_params.clear();
    material_names.release_all();
    material_mode = default_material = defaults_given = false;
    current_material = 0;
    bc_group_mode = false;
    reset_bc_groups();
    surface_count = 0;
    current_surface = current_map = current_map_var = current_loop = 0;
    first_joint = pen_joint = 0;
    spline_mode = false;
    spline_joints.resize(0, -1);
    spline_edges.resize(0, -1);
    path_label.assign("");
    in_feature = boundaries_given = false;
    mesh_control_deferred = false;
    bc_side = pending_point_bcs = path_spacing = 0;
    merge_layers.clear();
    for (TagRows* rows : {&curbcid, &curpvalid, &curdurfbcid, &gsurfbcid, &cursheetbcid}) {
        rows->clear();
    }
    layerspace.clear();
    sheetspace.clear();
    labels.release_all();
    label_loops.clear();
    label_active.clear();
}

// Sizes the per-surface tables of the parser and the domain for the whole section. The surface
// list has to be complete before this runs, because the row counts are taken from it here and
// nextregion later adds just the region entries.
void PDEParserData::boundstart(const TextLoc& where) {
    TRACE("PDEParserData::boundstart");
    build_coords();
    ScriptRun& r = run();
    PDEData& problem = r.problem_data();
    DomainSpec& domain = r.domain_spec();
    domain.dimension = static_cast<uint8_t>(problem.dimension);
    if (domain.sheetfuns.count < 1) {
        // No extrusion: the one surface is the plane z = 0.
        domain.sheetfuns.push(new Tree(TreeOp::realzero, where));
    }
    // Read after the default plane has been pushed, so it is at least 1. Layers lie between
    // surfaces: 3 surfaces give layers 1 and 2.
    surface_count = domain.sheetfuns.count;
    // A 3D problem without an extrusion has just the default plane at this point, so it ends here
    // too.
    if (problem.dimension == 3 && surface_count < 2) {
        Parse_Error(where, "3D Requires at least two surfaces\nin the EXTRUSION section");
    }
    const int32_t variables = problem.variable_count;
    for (TagRows* rows : {&curbcid, &curpvalid, &curdurfbcid, &gsurfbcid, &cursheetbcid}) {
        // One row per surface and one entry per variable. This gives all five tables the same
        // shape, which lets reset_bc_context and global_surface_bcs copy between them without
        // losing entries.
        rows->shape(surface_count, variables);
    }
    mergbcid.create(surface_count, surface_count);
    // Slot 0 is unused, so the surface or layer number can serve directly as the index.
    layerspace.assign(static_cast<size_t>(surface_count) + 1, 0);
    sheetspace.assign(static_cast<size_t>(surface_count) + 1, 0);

    const size_t per_surface = static_cast<size_t>(surface_count) + 1;
    for (auto* rows : {&domain.layerspaces, &domain.sheetspaces, &domain.void_regions,
                       &domain.align_regions, &domain.merged_regions}) {
        grow(*rows, per_surface);
    }
    for (auto* rows :
         {&domain.layerregspaces, &domain.sheetregspaces, &domain.layerreginactive,
          &domain.layerregexplicit, &domain.layeredgespaces, &domain.sheetedgespaces}) {
        grow(*rows, per_surface);
    }
    grow(domain.layerregexplicit_trees, per_surface);
    for (auto* rows : {&domain.sheetregbc, &domain.layeredgebc, &domain.sheetedgebc}) {
        grow(*rows, per_surface);
    }
    grow(domain.bmerge, per_surface);
    grow(domain.sheetbc, per_surface);
    // These two maps are indexed by region first and surface second, the reverse of the layerreg
    // and sheetreg vectors. No region exists yet, so just the unused entry 0 is made.
    grow(domain.layermap, 1);
    grow(domain.sheetmap, 1);
    for (auto* rows : {&domain.regspaces, &domain.reginactive, &domain.regexplicit}) grow(*rows, 1);
    if (problem.region_mesh_control) grow_layer_marks(domain, surface_count, 0);

    // Region 0 means the section is open but no region is. mesh_control takes its words as
    // problem-wide in this state, and region_for refuses region-local statements.
    current_region = 0;
    r.set_analysis_region(0);
    current_loop = 0;
    path_spacing = 0;
    boundaries_given = true;
    section = ScriptSection::boundaries;
}

// Run by nextregion so that conditions and spacings of one region do not carry over into the next.
// The surface conditions are the exception: they restart from the tags saved by
// global_surface_bcs, not from zero.
void PDEParserData::reset_bc_context() {
    curbcid.zero();
    cursheetbcid.zero();
    curdurfbcid.copy_from(gsurfbcid);
    path_spacing = 0;
    std::fill(layerspace.begin(), layerspace.end(), 0);
    std::fill(sheetspace.begin(), sheetspace.end(), 0);
    merge_layers.clear();
}

// Saves the surface tags in force now as the starting point of later regions. A region already
// opened has had its copy made and does not pick up the change.
void PDEParserData::global_surface_bcs() {
    gsurfbcid.copy_from(curdurfbcid);
}

// Appends a region, makes it current and extends each table that is indexed by region. The
// returned number is the region's index, counted from 1, and is separate from the tag that
// region_number may assign.
int PDEParserData::nextregion(int kind, const ParseValue& header) {
    TRACE("PDEParserData::nextregion");
    ScriptRun& r = run();
    PDEData& problem = r.problem_data();
    DomainSpec& domain = r.domain_spec();
    const int32_t n = domain.regions.add(kind, 0, 1);
    Region& region = *domain.regions[n];
    current_region = n;
    r.set_analysis_region(n);
    // region_limit keeps the highest region number reached, while region_count follows the present
    // length of the list.
    problem.region_limit = std::max(problem.region_limit, n);
    problem.region_count = domain.regions.count;
    region.where = header.loc;
    if (kind == excludereg) domain.excluded.push(n);
    in_feature = kind == featurereg;

    // The previous region's surface tags are overwritten here, so endregion must have stored them
    // before the next header is handled.
    reset_bc_context();
    current_layer = 0;
    current_surface = 0;
    current_loop = 0;

    const size_t regions = static_cast<size_t>(n) + 1;
    grow(domain.layermap, regions);
    grow(domain.sheetmap, regions);
    // A new region starts out present in every layer and on every surface. region_tag turns these
    // entries off again for a limited region. Entry 0 is set false because numbering starts at 1.
    domain.layermap[n].assign(static_cast<size_t>(surface_count) + 1, true);
    domain.sheetmap[n].assign(static_cast<size_t>(surface_count) + 1, true);
    domain.layermap[n][0] = domain.sheetmap[n][0] = false;

    if (domain.global_spacing != 0) region.spaces.push(domain.global_spacing);
    while (domain.regionnames.count < n) domain.regionnames.append("");
    for (auto* rows : {&domain.regspaces, &domain.reginactive, &domain.regexplicit}) {
        grow(*rows, regions);
    }
    for (int32_t k = 1; k <= surface_count; ++k) {
        // These vectors are indexed by layer or surface first, so the new region needs a column in
        // each of their rows. With 3 surfaces, region 2 gets entry 2 in rows 1, 2 and 3.
        for (auto* rows : {&domain.layerregspaces, &domain.sheetregspaces, &domain.layerreginactive,
                           &domain.layerregexplicit}) {
            grow((*rows)[k], regions);
        }
        grow(domain.layerregexplicit_trees[k], regions);
        grow(domain.sheetregbc[k], regions);
    }

    const int32_t variables = problem.variable_count;
    region.varactive.create(variables, variables);
    // Every variable starts active; inactive_var and region_explicit overwrite single entries when
    // they apply to the whole region.
    for (int32_t i = 1; i <= variables; ++i) region.varactive[i] = region_active;

    // The second test covers vectors that already exist from earlier marks: they need a column for
    // this region too, or indexing by its number would run past the row.
    if (problem.region_mesh_control || !domain.layerregswap.empty()) {
        grow_layer_marks(domain, surface_count, n);
        for (int code = 1; code <= 5; ++code) {
            // The region inherits the problem switches as they stand now. An operation word inside
            // an earlier region also sets the problem switch, so after SPLIT in region 2, region 3
            // starts with split on unless a problem-wide OFF came between.
            const uint8_t on = problem_switch(problem, code);
            for (int32_t k = 1; k <= surface_count; ++k) (*layer_marks(domain, code))[k][n] = on;
            region_mark(region, code) = on;
        }
    }
    return n;
}

// Stores, for each surface, the number of its tag row in the condition table. It works on
// current_region and the current surface tags, so it has to run before nextregion replaces both.
// Without a current region it does nothing.
void PDEParserData::endregion() {
    TRACE("PDEParserData::endregion");
    ScriptRun& r = run();
    DomainSpec& domain = r.domain_spec();
    const int32_t n = current_region;
    if (n < 1 || n > domain.regions.count) return;
    BCSetList& bcs = r.bc_table();
    grow(domain.sheetbc, static_cast<size_t>(surface_count) + 1);
    for (int32_t k = 1; k <= surface_count; ++k) {
        domain.sheetregbc[k][n] = bcs.tags.find_or_add(curdurfbcid[k]);
    }
}

// Has to run once the regions and their definitions are in place, since it looks up what each one
// ended up with. Just regions of kind includereg are checked; features and excluded regions need
// no definitions.
void PDEParserData::check_region_definitions() {
    TRACE("PDEParserData::check_region_definitions");
    ScriptRun& r = run();
    DomainSpec& domain = r.domain_spec();
    PDEData& problem = r.problem_data();
    if (!problem.definitions || problem.declared_params.empty()) return;
    for (int32_t n = 1; n <= domain.regions.count; ++n) {
        if (domain.regions[n] && domain.regions[n]->kind == includereg) check_region(n);
    }
}

// Looks up every declared parameter for region n and reports the first one without a usable
// definition. The error is placed at the region's header.
void PDEParserData::check_region(int32_t n) {
    ScriptRun& r = run();
    DomainSpec& domain = r.domain_spec();
    const Region& region = *domain.regions[n];
    PDEData& problem = r.problem_data();
    const class Parameter& table = *problem.definitions;
    auto missing = [&](int number, int layer) {
        const Tree* t = table.lookup(number, n, layer);
        // A parameter that was declared without a value can still have a tree, whose operator is
        // undef. That counts as missing just like no tree at all.
        return !t || t->op == TreeOp::undef;
    };
    auto name_of = [&](int number) -> std::string {
        const IDRecord* ident = table.record(number).ident;
        return ident ? ident->name.c_str() : "";
    };
    for (const int32_t number : problem.declared_params) {
        // With a single surface there are no layers, so the lookup uses layer 0, the same layer
        // number that is current after a region header.
        if (surface_count <= 1) {
            if (!missing(number, 0)) continue;
            const std::string message = format_string(
                "%s is undefined in region %d\nProvide a definition in that region,or declare a "
                "default value in Definitions",
                name_of(number).c_str(), n);
            Parse_Error(region.where, message.c_str());
        }
        // Layers run from 1 to one less than the number of surfaces. With 4 surfaces, layers 1, 2
        // and 3 are checked, each on its own, because a definition may be given for a single
        // layer.
        for (int32_t j = 1; j < surface_count; ++j) {
            auto listed = [&](const std::vector<DomainSpec::NumberList>& lists) {
                // A list that does not reach layer j names no region there, so the answer is no
                // instead of a read past the end.
                if (static_cast<size_t>(j) >= lists.size()) return false;
                const auto& list = lists[static_cast<size_t>(j)];
                return std::find(list.begin(), list.end(), n) != list.end();
            };
            // A region that is void or merged in this layer needs no definitions of its own there.
            // The next test skips layers a limited region was not given.
            if (listed(domain.void_regions) || listed(domain.merged_regions)) continue;
            if (!domain.layermap[n][static_cast<size_t>(j)]) continue;
            if (!missing(number, j)) continue;
            BString label;
            domain.region_label(label, n, j);
            const std::string message = format_string(
                "%s is undefined in %s\nProvide a definition in that region/layer,or declare a "
                "default value in Definitions",
                name_of(number).c_str(), label.c_str());
            Parse_Error(region.where, message.c_str());
        }
    }
}

// Accepts the four kinds of variable and gives back the index. A name without a record counts as
// Nullid and is refused, so callers that ignore the result can still use the record afterwards.
int PDEParserData::forcevar(const ParseValue& name) {
    const IDRecord* record = name.ident;
    const int kind = record ? record->kind : Nullid;
    if (kind != Variable && kind != VariableArray && kind != ComplexVariable &&
        kind != VectorVariable) {
        Parse_Error(name.loc, "The name of a VARIABLE is required");
    }
    return record->index;
}

// ---------------------------------------------------------------------------
// Mesh control.

void PDEParserData::mesh_control_defaults() {
    PDEData& problem = run().problem_data();
    const int d = problem.dimension;
    problem.PURGE = 1;
    problem.SWAP = 1;
    // Codes are listed in the order the operations are added: 4, 1, 2 in 3D and 4, 1, 3 in 2D. In
    // one dimension neither SPLIT nor INSERT is turned on.
    problem.mesh_control_ops.push_back(4);
    problem.mesh_control_ops.push_back(1);
    problem.SPLIT = d == 3;
    if (d == 3) problem.mesh_control_ops.push_back(2);
    problem.INSERT = d == 2;
    if (d == 2) problem.mesh_control_ops.push_back(3);
    problem.RECENTER = 0;
    mesh_control_deferred = false;
}

// Handles one mesh-control word. Outside a region it changes the problem switches; inside one it
// marks the region or the current layer and may also raise problem switches.
void PDEParserData::mesh_control(const BString& word) {
    TRACE("PDEParserData::mesh_control");
    ScriptRun& r = run();
    PDEData& problem = r.problem_data();
    const int code = mesh_code(word);
    const bool on = word.compare_nocase("ON") == 0 || word.compare_nocase("ALL") == 0;
    const bool off = word.compare_nocase("OFF") == 0;
    auto& ops = problem.mesh_control_ops;
    if (current_region == 0) {
        if (code) {
            problem_switch(problem, code) = 1;
            ops.push_back(code);
        } else if (off) {
            // OFF clears the five switches but leaves the list of operations as it is.
            for (int k = 1; k <= 5; ++k) problem_switch(problem, k) = 0;
        } else if (on) {
            // The defaults depend on the problem's dimension. Until the metric is built the
            // request is just remembered, and mesh_control_defaults clears the flag when it is
            // finally carried out.
            if (problem.metric.built) {
                mesh_control_defaults();
            } else {
                mesh_control_deferred = true;
            }
        }
        return;
    }
    DomainSpec& domain = r.domain_spec();
    if (current_region > domain.regions.count) return;
    // Regions declared from now on take their own switches.
    problem.region_mesh_control = true;
    Region& region = *domain.regions[current_region];
    // Marks first given inside a region: the per-layer vectors start now.
    grow_layer_marks(domain, surface_count, domain.regions.count);
    // A word outside a layer is the region's in every layer: an extruded
    // region's cells take their layer's switches.
    auto mark = [&](int k, uint8_t value) {
        const auto n = static_cast<size_t>(current_region);
        auto& rows = *layer_marks(domain, k);
        // Inside a layer just that layer's entry changes, and the region's own mark keeps its
        // value.
        if (current_layer >= 1 && current_layer <= surface_count) {
            rows[static_cast<size_t>(current_layer)][n] = value;
            return;
        }
        region_mark(region, k) = value;
        for (int32_t layer = 1; layer <= surface_count; ++layer)
            rows[static_cast<size_t>(layer)][n] = value;
    };
    const bool three = problem.dimension == 3;
    if (code) {
        // The problem switch goes on as well as the mark, while the region decides where it
        // applies. Inside a region an operation already in the list is not added a second time.
        problem_switch(problem, code) = 1;
        if (std::find(ops.begin(), ops.end(), code) == ops.end()) ops.push_back(code);
        mark(code, 1);
    } else if (off) {
        // Inside a region OFF touches the marks alone. The problem switches stay, since other
        // regions may still have the operation on.
        for (int k = 1; k <= 5; ++k) mark(k, 0);
    } else if (on) {
        // The same choice as in mesh_control_defaults, by code: swap and purge on, split in 3D,
        // insert in 2D and recenter off. In a 2D problem this writes 1, 1, 0, 1, 0 for codes 1, 4,
        // 2, 3, 5.
        mark(1, 1);
        mark(4, 1);
        mark(2, three);
        mark(3, problem.dimension == 2);
        mark(5, 0);
        problem.SWAP = problem.PURGE = 1;
        if (three) problem.SPLIT = 1;
        if (problem.dimension == 2) problem.INSERT = 1;
    }
}

// ---------------------------------------------------------------------------
// Actions.

void PDEParserActions::end_paragraph(PDEParserData& data, ParseValue*) {
    // Ends the mode material_header opened, so the last material does not stay open into the
    // following paragraph.
    data.material_mode = false;
    data.bc_group_mode = false;
}

void PDEParserActions::boundaries_start(PDEParserData& data, ParseValue* v) {
    data.boundstart(v[1].loc);
}

void PDEParserActions::boundaries_end(PDEParserData& data, ParseValue*) {
    TRACE("PDEParserActions::boundaries_end");
    data.run().filletize();
}

void PDEParserActions::global_surface_bcs(PDEParserData& data, ParseValue*) {
    data.global_surface_bcs();
}

void PDEParserActions::region_end(PDEParserData& data, ParseValue*) {
    data.endregion();
}

// Opens the region and leaves its number in v[1], where region_number and region_name read it to
// find the region they belong to.
void PDEParserActions::region_tag(PDEParserData& data, ParseValue* v, int kind, bool limited) {
    TRACE("PDEParserActions::region_tag");
    const int n = data.nextregion(kind, v[1]);
    v[1].integer = n;
    // A limited region starts in no layer and on no surface. Layers that stay off are passed over
    // by check_region, so they need no parameter definitions.
    if (limited) {
        DomainSpec& domain = data.run().domain_spec();
        std::fill(domain.layermap[n].begin(), domain.layermap[n].end(), false);
        std::fill(domain.sheetmap[n].begin(), domain.sheetmap[n].end(), false);
    }
}

void PDEParserActions::region_number(PDEParserData& data, ParseValue* v) {
    DomainSpec& domain = data.run().domain_spec();
    if (v[1].integer >= 1 && v[1].integer <= domain.regions.count) {
        // The tag is the number written in the script. It need not match the region's index, which
        // the tables keep using.
        domain.regions[v[1].integer]->tag = v[2].integer;
    }
}

void PDEParserActions::region_name(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::region_name");
    data.uniquename(v[2].text, v[2].loc);
    DomainSpec& domain = data.run().domain_spec();
    const int n = v[1].integer;
    if (n < 1 || n > domain.regions.count) return;
    while (domain.regionnames.count < n) domain.regionnames.append("");
    domain.regionnames[n].assign(v[2].text);
    domain.regions[n]->name.assign(v[2].text);
}

// Defines each parameter of the material for the current region and layer, as if its definitions
// had been written there. Names are found without regard to case.
void PDEParserActions::use_material(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::use_material");
    const int k = data.material_names.find_nocase(v[3].text);
    if (k == 0) Parse_Error(v[3].loc, "Undefined Material Name");
    PDEData& problem = data.run().problem_data();
    if (!problem.definitions) uncle("NO PARAMETER TABLE FOR A MATERIAL");
    // Material numbers start at 1 and 0 means not found, while these vectors start at 0: material
    // 2 is at position 1. Entry i of the parameters belongs to entry i of the trees.
    const auto& params = data.material_params[static_cast<size_t>(k - 1)];
    const auto& trees = data.material_trees[static_cast<size_t>(k - 1)];
    for (size_t i = 0; i < params.size(); ++i) {
        // Each use gets its own copy, because one material can serve several regions and the
        // originals are freed by reset_boundaries.
        problem.definitions->define(params[i], data.current_region, data.current_layer,
                                    Tree::copy(trees[i]));
    }
}

// Marks every number behind the name, so an array or complex variable is switched off as a whole.
// The name is checked before the region, and nothing is recorded if either check fails.
void PDEParserActions::inactive_var(PDEParserData& data, ParseValue* v, int at) {
    TRACE("PDEParserActions::inactive_var");
    data.forcevar(v[at]);
    ScriptRun& r = data.run();
    PDEData& problem = r.problem_data();
    DomainSpec& domain = r.domain_spec();
    Region& region = region_for(data, domain, v[at].loc);
    problem.inactive_given = true;
    const size_t n = static_cast<size_t>(data.current_region);
    for (const int number : numbers_of(*v[at].ident, problem)) {
        // Within a layer just the layer's list is extended. varactive speaks for the whole region,
        // so it stays as it is while other layers may still solve for the variable.
        if (data.current_layer >= 1 && data.current_layer <= data.surface_count) {
            domain.layerreginactive[static_cast<size_t>(data.current_layer)][n].push_back(number);
        } else {
            if (number >= 1 && number <= region.varactive.length) {
                region.varactive[number] = region_inactive;
            }
            domain.reginactive[n].push_back(number);
        }
    }
}

// Takes over the definition tree from the parse value. From then on each error path must free it,
// and each normal path stores it in the domain or the region.
void PDEParserActions::region_explicit(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::region_explicit");
    Tree* definition = take(v[6]);
    try {
        data.forcevar(v[3]);
        // forcevar also lets arrays, complex and vector variables through. One tree defines one
        // variable, so those kinds are refused here.
        if (v[3].ident->kind != Variable) Parse_Error(v[3].loc, "Illegal EXPLICIT variable");
    } catch (...) {
        Free_Tree(&definition);
        throw;
    }
    ScriptRun& r = data.run();
    PDEData& problem = r.problem_data();
    DomainSpec& domain = r.domain_spec();
    // The same test as in region_for, made beforehand so that the tree is freed before region_for
    // raises the error.
    if (data.current_region < 1 || data.current_region > domain.regions.count) {
        Free_Tree(&definition);
        region_for(data, domain, v[3].loc);
    }
    Region& region = *domain.regions[data.current_region];
    problem.explicit_given = true;
    const int c = v[3].ident->index;
    const size_t n = static_cast<size_t>(data.current_region);
    if (data.current_layer >= 1 && data.current_layer <= data.surface_count) {
        const size_t layer = static_cast<size_t>(data.current_layer);
        // The number and its tree are appended together, so the two lists stay parallel: entry i
        // of one belongs to entry i of the other.
        domain.layerregexplicit[layer][n].push_back(c);
        domain.layerregexplicit_trees[layer][n].push_back(definition);
        return;
    }
    const int32_t variables = problem.variable_count;
    // The tree array is made at the first region-wide EXPLICIT and brought up to one slot per
    // variable, so that c can index it directly.
    if (region.explicit_trees.capacity == 0) {
        region.explicit_trees.allocate(variables, variables);
    } else if (region.explicit_trees.count < variables) {
        region.explicit_trees.resize(variables, variables);
    }
    if (c >= 1 && c <= region.varactive.length) region.varactive[c] = RegionState::region_explicit;
    // A repeated EXPLICIT for the same variable replaces the earlier tree, which is freed first
    // because the slot owns it.
    Free_Tree(&region.explicit_trees[c]);
    region.explicit_trees[c] = definition;
    domain.regexplicit[n].push_back(c);
}

void PDEParserActions::global_explicit(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::global_explicit");
    Tree* definition = take(v[7]);
    const IDRecord* name = v[4].ident;
    if (!name || name->kind != Global) {
        Free_Tree(&definition);
        Parse_Error(v[4].loc, "Illegal EXPLICIT variable");
    }
    PDEData& problem = data.run().problem_data();
    problem.explicit_given = true;
    // Global variables share one numbering with the others, but their tables count from the first
    // global. This loop finds that first number and how many there are.
    int first = 0, globals = 0;
    for (int k = 1; k <= problem.variable_count; ++k) {
        if (!problem.variable(k).global) continue;
        if (first == 0) first = k;
        ++globals;
    }
    const size_t slots = static_cast<size_t>(globals) + 1;
    grow(problem.gvaractive, slots);
    grow(problem.gexpliciteq, slots);
    // With variables 4 and 5 global, first is 4 and globals is 2, so index 5 gives entry 2. This
    // relies on the globals being numbered one after another.
    const int entry = name->index - first + 1;
    if (entry < 1 || entry > globals) {
        Free_Tree(&definition);
        uncle("GLOBAL VARIABLE OUT OF RANGE");
    }
    problem.gvaractive[static_cast<size_t>(entry)] = RegionState::region_explicit;
    // The slot owns its tree, so an earlier definition is freed before the new one takes its
    // place.
    Free_Tree(&problem.gexpliciteq[static_cast<size_t>(entry)]);
    problem.gexpliciteq[static_cast<size_t>(entry)] = definition;
}

void PDEParserActions::material_header(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::material_header");
    const BString& name = v[1].text;
    // DEFAULT opens no material: it switches material mode off and marks what follows as default
    // definitions. defaults_given stays set until reset_boundaries, while default_material ends at
    // the next named header.
    if (name.compare_nocase("DEFAULT") == 0) {
        data.material_mode = false;
        data.default_material = true;
        data.defaults_given = true;
        return;
    }
    data.material_mode = true;
    data.default_material = false;
    // A name that comes up again reopens the same material, so its parameters and trees are kept.
    const int k = data.material_names.find(name);
    if (k != 0) {
        data.current_material = k;
        return;
    }
    // The three lists must grow together. use_material takes the position of the name and reads
    // both vectors at one less, so a name without its two entries would lead past their end.
    data.current_material = data.material_names.append(name);
    data.material_params.emplace_back();
    data.material_trees.emplace_back();
}
