#pragma once
/// ARRAY and MATRIX values as doubles: the recursive evaluators that the
/// parameter locking and the plot engine use for trees whose value class is
/// Array or Matrix. Scalar sub-expressions go through the evaluator's scalar
/// evaluation at its current point; work vectors, matrices and pivot lists
/// come from the evaluator's pools and are back there when a call returns.
/// Errors are script errors at the offending node.

class DMatrix;
class DVector;
class Evaluator;
class Tree;

namespace arrays {
/// The array value of the tree into out (resized as needed). Returns the
/// value class made: 0 for a scalar tree (out of length 1), 4 for an array,
/// 5 when the value is a matrix times an array, 9 when a two-operand node has
/// no array or matrix operand (out untouched); a null tree gives 0 and leaves
/// out alone.
int eval_array(Evaluator& evaluator, DVector& out, const Tree* tree);
/// One-operand node: the operand into out, then every element mapped in place.
int array_unop(Evaluator& evaluator, DVector& out, const Tree* node);
/// Two-operand node: element-wise, matrix times array and array // matrix.
int array_binop(Evaluator& evaluator, DVector& out, const Tree* node);
}  // namespace arrays

namespace Matrices {
/// The matrix value of the tree into out. Returns 0 for a scalar tree (out
/// 1 by 1), 5 for a matrix; a null tree gives 0 and leaves out alone.
int eval_matrix(Evaluator& evaluator, DMatrix& out, const Tree* tree);
int matrix_unop(Evaluator& evaluator, DMatrix& out, const Tree* node);
int matrix_binop(Evaluator& evaluator, DMatrix& out, const Tree* node);
}  // namespace Matrices
