#pragma once
/// The iteration budget of the QZ step of `DMatrix::rgg`: sweeps per order
/// of the pencil, after which the step reports the place of the eigenvalue
/// it was seeking. Tests lower it to make the step fail on any pencil that
/// needs a sweep, so that the failure's path can be followed.
namespace qz_limits {
inline int sweeps_per_order = 30;
}  // namespace qz_limits
