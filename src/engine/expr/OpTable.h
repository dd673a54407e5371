#pragma once
/// The fixed, read-only descriptor table of the expression operators: operand
/// count, evaluation group, commutativity and the three names of every code.
/// It lives for the whole process and is never written.

#include <cstdint>

#include "expr/TreeOp.h"

class BString;

/// One row of the operator table, in its record order.
struct OpRecord {
    uint8_t leaves;     ///< Operands a node of the operator owns (0..3); a maximum
                        ///< for vector, tensor and point nodes.
    OpGroup group;      ///< Evaluation group.
    uint8_t commute;    ///< Bit 0 set for a commutative operator; only bit 0 is read.
    char OpName[15];    ///< Internal name.
    char TrapName[32];  ///< Name in error messages and in the operator listing.
    char symbol[17];    ///< Text the infix printer writes for the operator.
};

/// The table itself and its lookups. Name lookups map any code above 210 to
/// the sentinel row 211 ("Illegal op"), so a corrupted code never reads past
/// the table.
class OpTable {
  public:
    /// Rows by operator code.
    static const OpRecord rows[op_table_rows];

    /// The row of a code; codes above 210 give row 211.
    static const OpRecord& row(int code) {
        return rows[(code >= 0 && code <= last_legal_op) ? code : op_code(TreeOp::lastop)];
    }
    static const OpRecord& row(TreeOp op) { return row(op_code(op)); }

    static int leaves(TreeOp op) { return row(op).leaves; }
    static OpGroup group(TreeOp op) { return row(op).group; }
    static bool commutes(TreeOp op) { return (row(op).commute & 1) != 0; }

    static const char* op_name(int code) { return row(code).OpName; }
    static const char* trap_name(int code) { return row(code).TrapName; }
    static const char* symbol(int code) { return row(code).symbol; }
    static const char* op_name(TreeOp op) { return row(op).OpName; }
    static const char* trap_name(TreeOp op) { return row(op).TrapName; }
    static const char* symbol(TreeOp op) { return row(op).symbol; }
    /// The OpName of a code copied into a string.
    static void op_name(int code, BString& out);
};

/// Name of an evaluation group; "BADGROUP" for a group above 7.
const char* op_group_name(int group);
