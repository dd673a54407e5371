#pragma once
/// Running mean p-norm of a stream of samples, with the largest sample and
/// the two integers that locate it (for example a node and a variable).

#include <cstdint>

/// Sums |x|^p for p from 1 to 16. Samples whose p-th power would overflow
/// set the sum to 1e300, which it never exceeds. Not locked: partial
/// accumulators of several workers are combined with `merge`.
class NormAccumulator {
public:
    /// The saturation value of `sum` and the limit for p <= 1.
    static constexpr double huge = 1e300;

    int32_t type = 0;     ///< The power p, 1 to 16.
    int32_t count = 0;    ///< Number of samples added.
    double limit = huge;  ///< Largest |x| whose p-th power is accumulated.
    double sum = 0.0;     ///< Sum of |x|^p, saturating at 1e300.
    double max = 0.0;     ///< Largest |x| seen.
    int32_t where1 = 0;   ///< Location of the largest sample.
    int32_t where2 = 0;

    NormAccumulator() = default;
    explicit NormAccumulator(int p) { init(p); }

    /// Clears the sums and the location, sets the power and its limit.
    void init(int p);
    void reset(int p) { init(p); }
    /// Clears the sums and the location, keeping the power and its limit.
    void clear();
    /// limit := 1e300^(1/p) for p > 1, 1e300 otherwise.
    void set_limit();

    /// Counts x and adds |x|^p; a new largest |x| takes the location (ties keep
    /// the earlier one). "Bad Norm Selector" for a power outside 1..16.
    void add(int32_t w1, int32_t w2, double x);
    /// |x|^p by repeated multiplication; 1e300 when |x| exceeds the limit.
    /// "Bad Norm Selector" for a power outside 1..16.
    double power(double x) const;

    /// (sum / count)^(1/p); 0 when nothing was added.
    double norm() const;
    /// sum / count; the sum itself when nothing was added.
    double mean() const;
    /// Adds another accumulator's count and sum; the maximum stays this one's.
    void merge(const NormAccumulator& other);
};

/// The p-th root of m >= 0: square roots for p = 2, 4, 8 and 16, Newton cube
/// roots for 3 and 6, exp(ln(m) / p) for any other p.
double norm_root(int p, double m);
