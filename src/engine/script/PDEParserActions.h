#pragma once
/// The semantic actions of the script grammar, by the names the grammar
/// gives them. The reduce dispatch (`PDEParser::call_action`) calls them with
/// the records of a production's right side: $k is `v[k]`, and an action
/// leaves its result in `v[1]`.

class PDEParserData;
class ParseValue;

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

    // REPEAT loops.
    static void repeat_to(PDEParserData& data, ParseValue* v);
    static void repeat_by_to(PDEParserData& data, ParseValue* v);
    static void repeat_to_by(PDEParserData& data, ParseValue* v);
    static void end_repeat(PDEParserData& data, ParseValue* v);
};
