/// The domain an OBJ import describes: a region per object with the
/// material set of its name, a face per group with the boundary-condition
/// set of its name.

#include <cstring>
#include <string>

#include "host/Dialog.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/ReadOBJ.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TextFormat.h"
#include "runtime/TraceStack.h"
#include "domain/ObjImportSets.h"
#include "expr/Parameter.h"
#include "expr/ScriptSymbols.h"
#include "expr/BCSetList.h"

namespace {

/// The parser's OBJ mode, on while a set's conditions are applied to a face
/// (its conditions then go to the OBJ tag vector), off again on any exit.
struct ImportingObj {
    ObjImportSets& data;
    explicit ImportingObj(ObjImportSets& d) : data(d) { data.importing_obj = true; }
    ~ImportingObj() { data.importing_obj = false; }
};

/// The question of a name with no set; true to go on.
bool continue_without(const char* question, const BString& name) {
    const std::string text = format_string(question, name.c_str());
    return Dialog::askyesno(nullptr, "Error", text.c_str(), true);
}

}  // namespace

bool ReadOBJ::build_regions() {
    TraceScope trace("ReadOBJ::build_regions", thread);
    if (objectnames.count == 0) return false;
    if (!domain || !pde || !*pde || !parser) Exec_Error("NO RUN FOR THE OBJ REGIONS");
    PDEData& run = **pde;
    ObjImportSets& data = *parser;
    // The script defines no regions of its own when it imports a surface.
    if (domain->regions.count != 0) return false;

    vertexnode.resize(vertices.length, -1);
    vertexnode.fill(0);
    for (int k = 1; k <= vertices.length; ++k) domain->tolerance.bounds.add_dpoint3(vertices[k]);
    domain->tolerance.derive();
    data.obj_bcs.resize(run.variable_count, -1);

    for (int k = 1; k <= objectnames.count; ++k) {
        const int n = domain->regions.add(includereg, 0, 1);
        if (n != k) return false;
        Region& region = *domain->regions[n];
        const BString& name = objectnames[k];
        region.name.assign(name);
        region.mat = k;
        if (name.length == 0) continue;
        const int m = data.material_names.find_nocase(name);
        if (m > 0) {
            if (!run.definitions) Exec_Error("NO PARAMETER TABLE FOR A MATERIAL");
            const auto& params = data.material_params[static_cast<size_t>(m - 1)];
            const auto& trees = data.material_trees[static_cast<size_t>(m - 1)];
            for (size_t i = 0; i < params.size(); ++i)
                run.definitions->define(params[i], k, 0, Tree::copy(trees[i]));
        } else if (!data.defaults_given &&
                   data.material_names.find_nocase(BString("DEFAULT")) == 0 &&
                   !continue_without(
                       "OBJ mesh contains an object name \"%s\"\nthat does not correspond "
                       "to a defined Material Set name.\n\nContinue anyway?",
                       name)) {
            return false;
        }
        if (!run.definitions) continue;
        const class Parameter& defs = *run.definitions;
        for (int p = 1; p <= defs.count; ++p) {
            // A parameter first named in a material is undefined outside
            // the materials that give it.
            const ParameterRecord& record = defs.record(p);
            const Tree* tree = defs.lookup(p, k, 0);
            if (!tree || tree->op != TreeOp::undef) continue;
            const std::string text = format_string(
                "%s is undefined in material \"%s\"\nProvide a definition in that material or a "
                "default material",
                record.ident ? record.ident->name.c_str() : "?", name.c_str());
            Dialog::askok_warning(nullptr, "Error", text.c_str());
            return false;
        }
    }

    BCSetList* table = run.bc_table;
    for (int f = 1; f <= groupnames.count; ++f) {
        const int n = domain->faces.add(3);
        if (n != f) return false;
        Face& face = *domain->faces[n];
        const BString& name = groupnames[f];
        face.name.assign(name);
        if (run.domain_review) review_group(f);
        if (name.length == 0 || std::strstr(name.c_str(), "Unnamed_Group_")) continue;
        const int g = data.bc_group_names.find_nocase(name);
        if (g == 0) {
            if (!continue_without(
                    "OBJ mesh contains a group name \"%s\"\nthat does not correspond to "
                    "a defined BC Set name.\n\nContinue anyway?",
                    name))
                return false;
            continue;
        }
        if (!table) Exec_Error("NO BC TABLE FOR THE OBJ FACES");
        data.obj_bcs.fill(0);
        {
            ImportingObj importing(data);
            const size_t i = static_cast<size_t>(g - 1);
            const std::vector<int32_t> kinds = data.bc_group_kinds[i];
            const std::vector<IDRecord*> vars = data.bc_group_vars[i];
            for (size_t e = 0; e < kinds.size(); ++e) {
                const Tree* tree = data.bc_group_trees[i][e];
                data.applybc(kinds[e], vars[e], tree ? Tree::copy(tree) : nullptr, importloc);
            }
        }
        face.bcset = table->tags.find_or_add(data.obj_bcs);
    }
    if (table) {
        domain->map_jumps3(*table);
    } else {
        const BCSetList none;
        domain->map_jumps3(none);
    }
    region_count = objectnames.count;
    return true;
}
