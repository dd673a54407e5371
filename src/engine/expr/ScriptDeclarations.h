#pragma once
/// The problem as the script declares it: what the TITLE, COORDINATES,
/// DEFINITIONS, VARIABLES, TIME and INITIAL VALUES sections write. The run
/// record is made of it.

#include <cstdint>
#include <vector>

#include "expr/VariableList.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/TextLoc.h"

class Formulas;
class Tree;

struct ScriptDeclarations {
    BString title;
    /// Not owned. The run's equation analysis; null before one exists.
    Formulas* formulas = nullptr;
    /// Where the COORDINATES statement stands.
    TextLoc coords_loc;
    /// Parameters declared by a bare name and not yet defined, in order.
    std::vector<int32_t> declared_params;
    /// The user functions: names, the argument names of each (same order)
    /// and their parameter numbers.
    BStringVector func_names;
    std::vector<std::vector<BString>> func_arg_names;
    std::vector<int32_t> func_params;
    /// SELECT STAGES; 0 when not given.
    int32_t stage_count = 0;
    /// Fewest values of any STAGED definition; 0 before the first.
    int32_t min_staged = 0;
    /// The first ORDER of a staged ORDER selector; 0 none.
    int32_t staged_order = 0;
    /// A geometric value depends on the stage.
    bool staged_geometry = false;
    /// Element order of the problem (1 linear ... 3 cubic).
    int32_t element_order = 2;
    /// The coordinate system's volume factor, multiplied into volume and
    /// surface integrands; null means 1. Owned by the run record.
    Tree* volume_factor = nullptr;
    /// Fit items to update every time step, and the Jacobian-element items.
    std::vector<int32_t> time_items;
    std::vector<int32_t> jacobian_items;
    /// Some expression asks for the spatial error.
    bool want_space_error = false;
    /// Unknown k at entry k (entry 0 unused); see the record's `variable_count`.
    VariableList variables;
    /// Per axis (1-3) the variable that moves it; 0 none.
    int16_t movers[4] = {0, 0, 0, 0};
    uint8_t moving_mesh = 0;
    /// Where the last variable name was declared.
    TextLoc variables_loc;
};
