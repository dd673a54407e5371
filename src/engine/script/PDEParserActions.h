#pragma once
/// The semantic actions of the script grammar, by the names the grammar
/// gives them. The reduce dispatch (`PDEParser::call_action`) calls them with
/// the records of a production's right side: $k is `v[k]`, and an action
/// leaves its result in `v[1]`.

class PDEParserData;
class ParseValue;
class TextLoc;
class Tree;

struct PDEParserActions {
    // Pass-through.
    /// $1 := $2 moved, starting where $1 starts.
    static void pass_value(PDEParserData& data, ParseValue* v);
    static void pass_value2(PDEParserData& data, ParseValue* v);
    /// $1's text := $2's text.
    static void pass_text(PDEParserData& data, ParseValue* v);

    // Operators and conditionals.
    static void binary(PDEParserData& data, ParseValue* v, int action);
    static void negate(PDEParserData& data, ParseValue* v);
    static void relation(PDEParserData& data, ParseValue* v);
    static void logical(PDEParserData& data, ParseValue* v, bool conjunction);
    static void logical_not(PDEParserData& data, ParseValue* v);
    static void if_expr(PDEParserData& data, ParseValue* v);
    static void if_else(PDEParserData& data, ParseValue* v);
    static void if_else_strings(PDEParserData& data, ParseValue* v);
    [[noreturn]] static void if_without_else(PDEParserData& data, ParseValue* v);

    // Names, selectors, indices, literals and run values.
    static void name_leaf(PDEParserData& data, ParseValue* v);
    static void time_level(PDEParserData& data, ParseValue* v);
    static void power_selector(PDEParserData& data, ParseValue* v);
    static void index1(PDEParserData& data, ParseValue* v);
    static void index2(PDEParserData& data, ParseValue* v);
    static void index_slice(PDEParserData& data, ParseValue* v, int length);
    static void integer_literal(PDEParserData& data, ParseValue* v);
    static void literal_primary(PDEParserData& data, ParseValue* v);
    static void lambda(PDEParserData& data, ParseValue* v);
    static void special(PDEParserData& data, ParseValue* v);
    static void special_level(PDEParserData& data, ParseValue* v);

    // Constructors.
    static void complex(PDEParserData& data, ParseValue* v);
    static void vector(PDEParserData& data, ParseValue* v, int length);
    static void tensor_points(PDEParserData& data, ParseValue* v, int length);
    static void tensor_rows(PDEParserData& data, ParseValue* v, int length);
    static void unormal(PDEParserData& data, ParseValue* v);

    // SUM.
    static void sum_header(PDEParserData& data, ParseValue* v);
    static void sum_close(PDEParserData& data, ParseValue* v);

    // String terms.
    static void string_append(PDEParserData& data, ParseValue* v);
    static void current_directory(PDEParserData& data, ParseValue* v);
    static void string_ident(PDEParserData& data, ParseValue* v);
    static void dollar_width(PDEParserData& data, ParseValue* v, bool given);
    static void dollar_text(PDEParserData& data, ParseValue* v);

    // COORDINATES and TIME.
    /// COORDINATES system with `names` new axis names (strings at $4, $6, $8).
    static void coordinates_section(PDEParserData& data, ParseValue* v, int names);
    [[noreturn]] static void coordinate_value(PDEParserData& data, ParseValue* v);
    static void time_coordinate_name(PDEParserData& data, ParseValue* v);
    /// FROM t0 (value at $2) or a bare first value (at $1).
    static void time_from(PDEParserData& data, ParseValue* v, int at);
    static void time_to(PDEParserData& data, ParseValue* v);
    static void time_by(PDEParserData& data, ParseValue* v);
    /// HALT = h, or with `relation` HALT followed by a comparison.
    static void time_halt(PDEParserData& data, ParseValue* v, bool relation);
    static void time_limit(PDEParserData& data, ParseValue* v);
    static void time_critical(PDEParserData& data, ParseValue* v);

    // DEFINITIONS.
    static void definitions_header(PDEParserData& data, ParseValue* v);
    static void declare_name(PDEParserData& data, ParseValue* v);
    static void define_parameter(PDEParserData& data, ParseValue* v);
    static void define_onoff(PDEParserData& data, ParseValue* v);
    static void define_flag(PDEParserData& data, ParseValue* v);
    /// N = 'text' with the text at $at.
    static void define_string(PDEParserData& data, ParseValue* v, int at);
    static void define_directory(PDEParserData& data, ParseValue* v);
    static void define_point(PDEParserData& data, ParseValue* v);
    static void define_movable_point(PDEParserData& data, ParseValue* v);
    static void define_cascade(PDEParserData& data, ParseValue* v);
    [[noreturn]] static void redefine_builtin(PDEParserData& data, ParseValue* v);
    static void function_name(PDEParserData& data, ParseValue* v);
    /// One argument name, at $at.
    static void function_argument(PDEParserData& data, ParseValue* v, int at);
    static void function_header(PDEParserData& data, ParseValue* v);
    static void function_body(PDEParserData& data, ParseValue* v);
    static void staged_first(PDEParserData& data, ParseValue* v);
    static void staged_next(PDEParserData& data, ParseValue* v);
    static void staged_range(PDEParserData& data, ParseValue* v);
    /// The closing parenthesis at $at + 1 of the STAGED values at $at.
    static void staged_close(PDEParserData& data, ParseValue* v, int at);

    // BATCH lists, SELECT and INITIAL SELECT, DEBUG, PRINT and RECONNECT lists.
    static void batch_start(PDEParserData& data, ParseValue* v);
    static void batch_name(PDEParserData& data, ParseValue* v);
    static void batch_file(PDEParserData& data, ParseValue* v);
    static void batch_file_entry(PDEParserData& data, ParseValue* v);
    static void batch_delay(PDEParserData& data, ParseValue* v);
    static void batch_end(PDEParserData& data, ParseValue* v);
    /// SELECT (`initial` false) or INITIAL SELECT.
    static void select_header(PDEParserData& data, ParseValue* v, bool initial);
    static void select_flag(PDEParserData& data, ParseValue* v);
    static void select_onoff(PDEParserData& data, ParseValue* v);
    static void select_value(PDEParserData& data, ParseValue* v);
    static void select_string(PDEParserData& data, ParseValue* v);
    static void select_deltat(PDEParserData& data, ParseValue* v);
    static void select_literal(PDEParserData& data, ParseValue* v);
    static void select_alias(PDEParserData& data, ParseValue* v);
    static void select_align_mesh(PDEParserData& data, ParseValue* v);
    static void debug_name(PDEParserData& data, ParseValue* v);
    /// A DEBUG name at level 1, or (`levelled`) name = level.
    static void debug_item(PDEParserData& data, ParseValue* v, bool levelled);
    static void debug_stage(PDEParserData& data, ParseValue* v);
    static void print_item(PDEParserData& data, ParseValue* v);
    static void reconnect_start(PDEParserData& data, ParseValue* v);
    static void reconnect_word(PDEParserData& data, ParseValue* v);

    // TITLE, VARIABLES and INITIAL VALUES.
    static void title(PDEParserData& data, ParseValue* v);
    static void variables_header(PDEParserData& data, ParseValue* v);
    static void global_variables_header(PDEParserData& data, ParseValue* v);
    static void declare_variable(PDEParserData& data, ParseValue* v);
    static void threshold_literal(PDEParserData& data, ParseValue* v);
    static void basis_qualifier(PDEParserData& data, ParseValue* v);
    static void valued_qualifier(PDEParserData& data, ParseValue* v);
    static void variable_array(PDEParserData& data, ParseValue* v);
    static void complex_variable(PDEParserData& data, ParseValue* v);
    /// N = VECTOR ( ... ) with `count` components at $5, $7, $9.
    static void vector_variable(PDEParserData& data, ParseValue* v, int count);
    static void move_warning(PDEParserData& data, ParseValue* v);
    static void move_variable(PDEParserData& data, ParseValue* v);
    static void initial_values_header(PDEParserData& data, ParseValue* v);
    static void initial_value(PDEParserData& data, ParseValue* v);
    static void initial_element(PDEParserData& data, ParseValue* v);
    static void initial_derivative(PDEParserData& data, ParseValue* v);
    static void initial_lambda(PDEParserData& data, ParseValue* v);

    // Points and angles.
    /// A point of `count` coordinates at $1, $2, $3.
    static void bare_point(PDEParserData& data, ParseValue* v, int count);
    /// ( point of `count` coordinates ).
    static void point_literal(PDEParserData& data, ParseValue* v, int count);
    /// The point name at $at.
    static void named_point(PDEParserData& data, ParseValue* v, int at);
    static void const_point(PDEParserData& data, ParseValue* v);
    /// CENTER with the point (a name when `named`) at $at.
    static void center_point(PDEParserData& data, ParseValue* v, int at, bool named);
    static void distance(PDEParserData& data, ParseValue* v);
    static void point_component(PDEParserData& data, ParseValue* v);
    static void val_at_point(PDEParserData& data, ParseValue* v);
    static void val_at_named_point(PDEParserData& data, ParseValue* v);
    static void angle_unit_mark(PDEParserData& data, ParseValue* v, bool degrees);
    static void to_radians(PDEParserData& data, ParseValue* v);
    static void to_degrees(PDEParserData& data, ParseValue* v);

    // Function calls.
    static void fcall0(PDEParserData& data, ParseValue* v);
    static void fcall1(PDEParserData& data, ParseValue* v);
    static void fcall1s(PDEParserData& data, ParseValue* v);
    static void fcall2(PDEParserData& data, ParseValue* v);
    static void fcall2s(PDEParserData& data, ParseValue* v);
    static void fcall2sx(PDEParserData& data, ParseValue* v);
    static void fcall3(PDEParserData& data, ParseValue* v);
    static void fcall3ss(PDEParserData& data, ParseValue* v);
    static void fcall3si(PDEParserData& data, ParseValue* v);
    static void fcall3is(PDEParserData& data, ParseValue* v);
    static void fcall3sxx(PDEParserData& data, ParseValue* v);
    static void fcall4(PDEParserData& data, ParseValue* v);
    static void fcall4sss(PDEParserData& data, ParseValue* v);
    static void fcall4ss(PDEParserData& data, ParseValue* v);
    static void ucall_first(PDEParserData& data, ParseValue* v);
    static void ucall_next(PDEParserData& data, ParseValue* v);
    static void ucall_close(PDEParserData& data, ParseValue* v);
    static void jump_call(PDEParserData& data, ParseValue* v);
    static void sizeof_call(PDEParserData& data, ParseValue* v);
    static void const_call(PDEParserData& data, ParseValue* v);
    /// ASK USER ( 'prompt' ), with the default at $6 when `with_default`.
    static void askuser(PDEParserData& data, ParseValue* v, bool with_default);

    // REPEAT loops.
    static void repeat_to(PDEParserData& data, ParseValue* v);
    static void repeat_by_to(PDEParserData& data, ParseValue* v);
    static void repeat_to_by(PDEParserData& data, ParseValue* v);
    static void end_repeat(PDEParserData& data, ParseValue* v);

    // TABLE and TABLEDEF.
    /// Defines the name at $1 with the tree given (as N = expression).
    static void define_value(PDEParserData& data, ParseValue* v, Tree* tree);
    static void start_table(PDEParserData& data, ParseValue* v);
    static void table_override(PDEParserData& data, ParseValue* v);
    [[noreturn]] static void file_name_expected(PDEParserData& data, ParseValue* v);
    static void tabledef1(PDEParserData& data, ParseValue* v);
    static void tabledef_names(PDEParserData& data, ParseValue* v);
    /// The table statement is complete: name = table.ref ), with the modifier at $3 when `modified`.
    static void tableq(PDEParserData& data, ParseValue* v, bool modified);
    /// definitions [tablemod] tabledef.ref ).
    static void process_tabledef(PDEParserData& data, ParseValue* v, bool modified);
    static void smoothmod(PDEParserData& data, ParseValue* v, bool two);
    static void block_mod(PDEParserData& data, ParseValue* v, bool width);
    static void spline_mod(PDEParserData& data, ParseValue* v);

    // TABULATE.
    static void start_tabulate(PDEParserData& data, ParseValue* v);
    static void start_tabulate_vs(PDEParserData& data, ParseValue* v);
    static void coordrange_list(PDEParserData& data, ParseValue* v);
    static void coordrange_array_map(PDEParserData& data, ParseValue* v);
    static void coordrange_array(PDEParserData& data, ParseValue* v);
    /// name = [tablemod] tabulate.ref : e, with the modifier at $3 when `modified`.
    static void assign_tabulate(PDEParserData& data, ParseValue* v, bool modified);
    /// name = [tablemod] tabulate.ref : LIST ( values ).
    static void assign_tabulatelist(PDEParserData& data, ParseValue* v, bool modified);
    /// name = [tablemod] tabulate.ref : LIST ( rows ).
    static void assign_tabulategrid(PDEParserData& data, ParseValue* v, bool modified);

    // ARRAY and MATRIX definitions and value lists.
    /// N = ARRAY, CONST ARRAY (`constant`) or FUNC ARRAY, the keyword ARRAY at $at.
    static void array_declare(PDEParserData& data, ParseValue* v, bool constant, int at);
    static void array_size(PDEParserData& data, ParseValue* v);
    static void array_values(PDEParserData& data, ParseValue* v);
    static void open_scope(PDEParserData& data, ParseValue* v);
    static void array_range(PDEParserData& data, ParseValue* v);
    static void array_function(PDEParserData& data, ParseValue* v);
    static void list_first(PDEParserData& data, ParseValue* v);
    static void list_next(PDEParserData& data, ParseValue* v);
    static void list_range(PDEParserData& data, ParseValue* v);
    static void array_element(PDEParserData& data, ParseValue* v);
    /// N = MATRIX or CONST MATRIX (`constant`), the keyword MATRIX at $at.
    static void matrix_declare(PDEParserData& data, ParseValue* v, bool constant, int at);
    static void matrix_size(PDEParserData& data, ParseValue* v);
    static void matrix_values(PDEParserData& data, ParseValue* v);
    static void grid_first(PDEParserData& data, ParseValue* v);
    static void grid_next(PDEParserData& data, ParseValue* v);
    static void matrix_range(PDEParserData& data, ParseValue* v);
    static void matrix_function(PDEParserData& data, ParseValue* v);
    static void matrix_element(PDEParserData& data, ParseValue* v);

    // TRANSFER and RESTART.
    static void transfer_file(PDEParserData& data, ParseValue* v);
    static void transfer_mesh_file(PDEParserData& data, ParseValue* v);
    static void transfer_mesh_time_file(PDEParserData& data, ParseValue* v);
    static void transfer_name(PDEParserData& data, ParseValue* v);
    static void transfer_end(PDEParserData& data, ParseValue* v);
    static void restart_default(PDEParserData& data, ParseValue* v);
    static void restart_file(PDEParserData& data, ParseValue* v);
    /// "Missing Transfer File: %s\n" with the path.
    [[noreturn]] static void missing_transfer_file(const TextLoc& where, const char* path);

    // EQUATIONS, CONSTRAINTS, RESOLVE, FRONT, optimisation and the end.
    static void equations_header(PDEParserData& data, ParseValue* v);
    static void lagrangian_header(PDEParserData& data, ParseValue* v);
    static void eulerian_header(PDEParserData& data, ParseValue* v);
    static void initial_equations_header(PDEParserData& data, ParseValue* v);
    static void then_group(PDEParserData& data, ParseValue* v);
    static void finally_group(PDEParserData& data, ParseValue* v);
    [[noreturn]] static void second_equal(PDEParserData& data, ParseValue* v);
    static void start_iteration(PDEParserData& data, ParseValue* v);
    static void end_iteration(PDEParserData& data, ParseValue* v);
    static void untagged_equation(PDEParserData& data, ParseValue* v);
    static void tagged_equation(PDEParserData& data, ParseValue* v);
    static void equation_tag(PDEParserData& data, ParseValue* v);
    static void indexed_equation_tag(PDEParserData& data, ParseValue* v);
    static void check_equations(PDEParserData& data, ParseValue* v);
    static void constraints_header(PDEParserData& data, ParseValue* v);
    /// The constraint left = right with the left side at $at.
    static void constraint(PDEParserData& data, ParseValue* v, int at);
    static void resolve_single(PDEParserData& data, ParseValue* v);
    static void resolve_weighted(PDEParserData& data, ParseValue* v);
    /// ON [REGION | LAYER] name, the name at $at.
    static void resolve_on(PDEParserData& data, ParseValue* v, int at);
    static void front_pair(PDEParserData& data, ParseValue* v);
    static void optexpr(PDEParserData& data, ParseValue* v);
    static void optimize_parameter(PDEParserData& data, ParseValue* v);
    static void optimize_parameter_bounded(PDEParserData& data, ParseValue* v);
    static void end_key(PDEParserData& data, ParseValue* v);
    static void end_key_number(PDEParserData& data, ParseValue* v);
    static void check_eof(PDEParserData& data, ParseValue* v);
    // Sections, regions and materials of the BOUNDARIES section.
    static void end_paragraph(PDEParserData& data, ParseValue* v);
    static void boundaries_start(PDEParserData& data, ParseValue* v);
    static void boundaries_end(PDEParserData& data, ParseValue* v);
    /// BOUNDARIES IMPORT OBJ 'file': the run's OBJ record read from the file
    /// (beside the script when not found as written); a warning box when
    /// it cannot be read.
    static void import_obj(PDEParserData& data, ParseValue* v);
    /// BOUNDARIES IMPORT FILE 'file': only says that it is not there.
    static void import_file(PDEParserData& data, ParseValue* v);
    static void global_surface_bcs(PDEParserData& data, ParseValue* v);
    static void region_end(PDEParserData& data, ParseValue* v);
    /// REGION, EXCLUDE, FEATURE (`RegionKind`), with LIMITED when `limited`.
    static void region_tag(PDEParserData& data, ParseValue* v, int kind, bool limited);
    static void region_number(PDEParserData& data, ParseValue* v);
    static void region_name(PDEParserData& data, ParseValue* v);
    static void use_material(PDEParserData& data, ParseValue* v);
    /// INACTIVE's name at $at.
    static void inactive_var(PDEParserData& data, ParseValue* v, int at);
    static void region_explicit(PDEParserData& data, ParseValue* v);
    static void global_explicit(PDEParserData& data, ParseValue* v);
    static void material_header(PDEParserData& data, ParseValue* v);

    // Boundary paths and segments.
    /// START point, or START 'name' point when `named`.
    static void path_start(PDEParserData& data, ParseValue* v, bool named);
    static void segment_name(PDEParserData& data, ParseValue* v);
    static void to_point(PDEParserData& data, ParseValue* v);
    static void to_close(PDEParserData& data, ParseValue* v);
    static void line_first_point(PDEParserData& data, ParseValue* v);
    static void line_next_point(PDEParserData& data, ParseValue* v);
    /// LINE LIST (xs, ys), or LIST (matrix) when `matrix`.
    static void line_list(PDEParserData& data, ParseValue* v, bool matrix);
    static void line_end(PDEParserData& data, ParseValue* v);
    /// ARC ( center ), the tilt at $tilt_at (0: none).
    static void arc_center_spec(PDEParserData& data, ParseValue* v, int tilt_at);
    static void arc_radius_spec(PDEParserData& data, ParseValue* v);
    static void pass_const_value(PDEParserData& data, ParseValue* v);
    static void arc_angle(PDEParserData& data, ParseValue* v);
    static void arc_center_to(PDEParserData& data, ParseValue* v);
    static void arc_radius_to(PDEParserData& data, ParseValue* v);
    static void arc_three_point(PDEParserData& data, ParseValue* v);
    static void arc_continue(PDEParserData& data, ParseValue* v);
    /// CURVE ( left = right ), or ADAPT CURVE ( F ) when `adapt`.
    static void curve_equation(PDEParserData& data, ParseValue* v, bool adapt);
    static void curve_by(PDEParserData& data, ParseValue* v);
    static void curve_direction(PDEParserData& data, ParseValue* v, bool minus);
    /// The first TO of a CURVE (with its BY clause), or a later one.
    static void curve_segment(PDEParserData& data, ParseValue* v, bool first);
    static void fillet(PDEParserData& data, ParseValue* v);
    static void bevel(PDEParserData& data, ParseValue* v);
    static void segment_end(PDEParserData& data, ParseValue* v);
    static void label_start(PDEParserData& data, ParseValue* v);
    static void label_end(PDEParserData& data, ParseValue* v);
    static void loop_end(PDEParserData& data, ParseValue* v);
    static void node_point(PDEParserData& data, ParseValue* v);
    [[noreturn]] static void fixed_point(PDEParserData& data, ParseValue* v);
    static void node_point_bcs(PDEParserData& data, ParseValue* v);

    // Boundary conditions, BC groups, periodic maps and mesh spacing.
    /// NATURAL ... EXPLICIT (var) of the kind (`BCKind`); 0 for the form
    /// name(var), which must be the time derivative of a mesh mover.
    static void bc_kind(PDEParserData& data, ParseValue* v, int kind);
    static void bc_assign(PDEParserData& data, ParseValue* v);
    static void nobc(PDEParserData& data, ParseValue* v);
    static void freeze(PDEParserData& data, ParseValue* v);
    static void use_bc_group(PDEParserData& data, ParseValue* v);
    [[noreturn]] static void bc_equation(PDEParserData& data, ParseValue* v);
    static void indexed_var_name(PDEParserData& data, ParseValue* v);
    static void bc_group_header(PDEParserData& data, ParseValue* v);
    /// POINT VALUE, LOAD, NATURAL, VELOCITY or CONTACT of the kind.
    static void point_bc(PDEParserData& data, ParseValue* v, int kind);
    static void point_periodic(PDEParserData& data, ParseValue* v);
    /// PERIODIC (+1) or ANTIPERIODIC (-1).
    static void periodic_sign(PDEParserData& data, ParseValue* v, double sign);
    /// PERIODIC ( maps ) with 1 to 3 coordinate maps.
    static void periodic_segment(PDEParserData& data, ParseValue* v, int maps);
    static void map_variable(PDEParserData& data, ParseValue* v);
    /// The source of a MAP: 1 a name, 2 a number, 3 - source.
    static void map_source(PDEParserData& data, ParseValue* v, int form);
    /// MESH_SPACING, or MESH_DENSITY when `density`.
    static void mesh_spacing(PDEParserData& data, ParseValue* v, bool density);
    static void path_merge(PDEParserData& data, ParseValue* v);

    // Layers, surfaces and extrusion.
    static void extrusion_keyword(PDEParserData& data, ParseValue* v);
    static void rotation_keyword(PDEParserData& data, ParseValue* v);
    /// The section's keyword, after PERIODIC (+1) or ANTIPERIODIC (-1) when
    /// `sign` is set.
    static void extrusion_start(PDEParserData& data, ParseValue* v, int sign);
    static void extrusion_tag(PDEParserData& data, ParseValue* v);
    /// A compact-form value: 1 the first (id = value), 2 after a comma, 3
    /// after a name.
    static void extrusion_value(PDEParserData& data, ParseValue* v, int form);
    /// SURFACE [name] id = value.
    static void surface_statement(PDEParserData& data, ParseValue* v, bool named);
    static void layer_name(PDEParserData& data, ParseValue* v);
    static void extrusion_end(PDEParserData& data, ParseValue* v);
    static void lone_surface(PDEParserData& data, ParseValue* v);
    static void plane_surface(PDEParserData& data, ParseValue* v);
    static void sphere_surface(PDEParserData& data, ParseValue* v);
    static void cylinder_surface(PDEParserData& data, ParseValue* v);
    /// LAYER or SURFACE header by number, or by name when `named`.
    static void layer_select(PDEParserData& data, ParseValue* v, bool named);
    static void surface_select(PDEParserData& data, ParseValue* v, bool named);
    static void layer_void(PDEParserData& data, ParseValue* v);
    static void layer_merge(PDEParserData& data, ParseValue* v);
    static void align_mesh(PDEParserData& data, ParseValue* v);
    // PLOTS, MONITORS and HISTORIES.
    static void start_plots(PDEParserData& data, ParseValue* v);
    static void start_monitors(PDEParserData& data, ParseValue* v);
    static void start_histories(PDEParserData& data, ParseValue* v);
    static void finish_plot(PDEParserData& data, ParseValue* v);
    static void finish_history(PDEParserData& data, ParseValue* v);
    static void for_name_time(PDEParserData& data, ParseValue* v);
    static void for_time(PDEParserData& data, ParseValue* v);
    static void add_plot_time(PDEParserData& data, ParseValue* v);
    static void plot_time_series(PDEParserData& data, ParseValue* v);
    /// CONTOUR ( f ) with f at $at; `fieldmap` 1 CONTOUR FIELDMAP, 2 FIELDMAP.
    static void contour_plot(PDEParserData& data, ParseValue* v, int at, int fieldmap);
    static void contour_pair_plot(PDEParserData& data, ParseValue* v);
    static void surface_plot(PDEParserData& data, ParseValue* v);
    static void glsurface_plot(PDEParserData& data, ParseValue* v);
    static void glcontour_plot(PDEParserData& data, ParseValue* v);
    static void grid_plot1(PDEParserData& data, ParseValue* v);
    static void grid_plot2(PDEParserData& data, ParseValue* v);
    /// GRID ( x , y , z ), or GLGRID with `gl`.
    static void grid_plot3(PDEParserData& data, ParseValue* v, bool gl);
    static void vector_plot(PDEParserData& data, ParseValue* v);
    static void vector_pair_plot(PDEParserData& data, ParseValue* v);
    static void elevation_header(PDEParserData& data, ParseValue* v);
    static void elevation_first_item(PDEParserData& data, ParseValue* v);
    /// ELEVATION or export list , f (f at $3).
    static void add_export_item(PDEParserData& data, ParseValue* v);
    static void elevation_close(PDEParserData& data, ParseValue* v);
    /// ELEVATION ... FROM p TO q.
    static void elevation_path(PDEParserData& data, ParseValue* v);
    /// SUMMARY (kind 11) or MODAL SUMMARY (12), with the title at $title (0 none).
    static void summary_plot(PDEParserData& data, ParseValue* v, int kind, int title);
    /// HISTORY, TIME_HISTORY, STAGE_HISTORY: $1's letter.
    static void history_header(PDEParserData& data, ParseValue* v, char letter);
    static void history_start(PDEParserData& data, ParseValue* v);
    static void history_add_item(PDEParserData& data, ParseValue* v);
    static void history_window_range(PDEParserData& data, ParseValue* v);
    static void history_window(PDEParserData& data, ParseValue* v);
    static void history_start_value(PDEParserData& data, ParseValue* v);
    static void history_versus(PDEParserData& data, ParseValue* v);
    /// AT point, with the point at $at.
    static void at_point(PDEParserData& data, ParseValue* v, int at);
    static void export_start(PDEParserData& data, ParseValue* v);
    static void export_empty(PDEParserData& data, ParseValue* v);
    static void export_restart(PDEParserData& data, ParseValue* v);

    // Plot qualifiers, REPORT lines and the SELECT view forms (PlotQualifiers.cpp).
    static void export_stmt(PDEParserData& data, ParseValue* v);
    static void print_only(PDEParserData& data, ParseValue* v);
    static void export_stmt1(PDEParserData& data, ParseValue* v);
    static void export_stmt2(PDEParserData& data, ParseValue* v);
    static void export_file(PDEParserData& data, ParseValue* v);
    static void export_format(PDEParserData& data, ParseValue* v);
    static void export_merge(PDEParserData& data, ParseValue* v);
    static void export_as(PDEParserData& data, ParseValue* v);
    static void export_only(PDEParserData& data, ParseValue* v);
    static void zoom_auto(PDEParserData& data, ParseValue* v);
    static void zoom3(PDEParserData& data, ParseValue* v);
    static void zoom4(PDEParserData& data, ParseValue* v);
    static void zoom6(PDEParserData& data, ParseValue* v);
    static void frame4(PDEParserData& data, ParseValue* v);
    static void frame6(PDEParserData& data, ParseValue* v);
    static void plot_viewpoint(PDEParserData& data, ParseValue* v);
    static void plot_viewangle2(PDEParserData& data, ParseValue* v);
    static void plot_viewangle3(PDEParserData& data, ParseValue* v);
    static void select_viewpoint(PDEParserData& data, ParseValue* v);
    static void select_viewangle2(PDEParserData& data, ParseValue* v);
    static void select_viewangle3(PDEParserData& data, ParseValue* v);
    static void plot_mod_word(PDEParserData& data, ParseValue* v);
    static void plot_mod_assign(PDEParserData& data, ParseValue* v);
    static void plot_mod_onoff(PDEParserData& data, ParseValue* v);
    static void plot_mod_single(PDEParserData& data, ParseValue* v);
    static void plot_mod_pair(PDEParserData& data, ParseValue* v);
    static void set_plot_value(PDEParserData& data, ParseValue* v);
    static void add_plot_value(PDEParserData& data, ParseValue* v);
    static void points_value(PDEParserData& data, ParseValue* v);
    static void points_1(PDEParserData& data, ParseValue* v);
    static void points_2(PDEParserData& data, ParseValue* v);
    static void points_3(PDEParserData& data, ParseValue* v);
    static void range_pair(PDEParserData& data, ParseValue* v);
    static void range_pair_eq(PDEParserData& data, ParseValue* v);
    static void fixed_range_pair(PDEParserData& data, ParseValue* v);
    static void fixed_range_pair_eq(PDEParserData& data, ParseValue* v);
    static void versus_clause(PDEParserData& data, ParseValue* v);
    static void on_name(PDEParserData& data, ParseValue* v);
    static void on_cut(PDEParserData& data, ParseValue* v);
    static void on_surface_cut(PDEParserData& data, ParseValue* v);
    static void on_grid2(PDEParserData& data, ParseValue* v);
    static void on_grid3(PDEParserData& data, ParseValue* v);
    static void on_surface_number(PDEParserData& data, ParseValue* v);
    static void on_surface_name(PDEParserData& data, ParseValue* v);
    static void on_list_start(PDEParserData& data, ParseValue* v);
    static void on_region_number(PDEParserData& data, ParseValue* v);
    static void on_region_name(PDEParserData& data, ParseValue* v);
    static void on_layer_number(PDEParserData& data, ParseValue* v);
    static void on_layer_name(PDEParserData& data, ParseValue* v);
    static void report_value(PDEParserData& data, ParseValue* v);
    static void report_value_as(PDEParserData& data, ParseValue* v);
    static void report_text(PDEParserData& data, ParseValue* v);
    static void report_text_paren(PDEParserData& data, ParseValue* v);
    static void report_list_start(PDEParserData& data, ParseValue* v);
    static void report_list_add(PDEParserData& data, ParseValue* v);
    static void report_list_as(PDEParserData& data, ParseValue* v);
};
