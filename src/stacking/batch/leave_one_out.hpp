#pragma once

// The per-sample records of the three batch passes and the leave-one-out test. Fields are
// single precision; every update computes in double precision and rounds when it stores.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>

#include "stacking/batch/rejection_thresholds.hpp"

namespace vantu::stacking {

// Mean, second moment, weight sum and count of a set of samples.
struct SampleStatistics {
    float mean = 0.0f;
    float second_moment = 0.0f;
    float weight_sum = 0.0f;
    std::uint32_t count = 0;
};

// Pass 1: the moments of every finite sample of a position, with its extremes. After
// estimate_sample_bounds the moments are trimmed, high and low are NaN when nothing was
// trimmed, and the two weight fields hold the member and extreme variance factors.
struct PeerMoments {
    SampleStatistics moments;
    float high = -std::numeric_limits<float>::infinity();
    float low = std::numeric_limits<float>::infinity();
    float high_weight = 0.0f;  // then the member factor
    float low_weight = 0.0f;   // then the extreme factor

    float member_factor() const { return high_weight; }
    float extreme_factor() const { return low_weight; }
};
static_assert(sizeof(PeerMoments) == 32);

// Pass 2: the moments of the samples the screening accepted.
using PassStatistics = SampleStatistics;
static_assert(sizeof(PassStatistics) == 16);

// Finite: magnitude at most the largest finite float (NaN fails the comparison).
inline bool finite_sample(float x) { return std::fabs(x) <= std::numeric_limits<float>::max(); }

inline void add_weighted_sample(SampleStatistics& s, double x, double w) {
    const double total = static_cast<double>(s.weight_sum) + w;
    const double m = s.mean;
    const double mean = m + (x - m) * w / total;
    s.second_moment = static_cast<float>(static_cast<double>(s.second_moment) + (x - mean) * ((x - m) * w));
    s.mean = static_cast<float>(mean);
    s.weight_sum = static_cast<float>(total);
    ++s.count;
}

// The statistics without sample x of weight w; the caller checks that weight remains.
inline SampleStatistics remove_weighted_sample(const SampleStatistics& s, double x, double w) {
    const double total = static_cast<double>(s.weight_sum) - w;
    const double m = s.mean;
    const double mean = m + (m - x) * w / total;
    const double second = std::max(static_cast<double>(s.second_moment) - (x - mean) * ((x - m) * w), 0.0);
    return {static_cast<float>(mean), static_cast<float>(second), static_cast<float>(total), s.count - 1};
}

// Empty when fewer than two samples or no weight would remain.
inline SampleStatistics remove_own_sample(const SampleStatistics& s, double x, double w) {
    if (s.count < 2 || static_cast<double>(s.weight_sum) - w <= 0.0) return {};
    return remove_weighted_sample(s, x, w);
}

inline double max_ignoring_nan(double value, double floor) { return std::isnan(value) || value < floor ? floor : value; }

// Whether x (frame weight w, reciprocal r) belongs with peers `s`; `factor` scales their
// second moment.
inline bool leave_one_out_test(const SampleStatistics& s, double x, double w, double r, double factor,
                               const RejectionThresholds& thresholds) {
    const std::uint32_t k = s.count;
    const double total = s.weight_sum;
    if (k < 2 || !(total > 0.0)) return true;
    if (k + 1 >= thresholds.predictive_bounds.size()) throw std::logic_error("a sample has more peers than frames");
    const double scale = w == 1.0 && total == static_cast<double>(k)
                             ? 1.0
                             : std::sqrt((1.0 / total + r) / thresholds.unit_predictive_variance[k]);
    const double spread = static_cast<float>(static_cast<double>(s.second_moment) * factor);
    double sigma = std::sqrt(spread / static_cast<double>(k - 1)) * scale;
    sigma = max_ignoring_nan(sigma, thresholds.minimum_sigma);
    sigma = max_ignoring_nan(sigma, std::fabs(static_cast<double>(s.mean)) * 8.0 * 0x1p-23);
    const double d = x - static_cast<double>(s.mean);
    const auto [lo, hi] = thresholds.predictive_bounds[k + 1];
    return !(d < -lo * sigma || d > hi * sigma);
}

// Takes the highest and lowest sample out of a record of 10 or more and sets the factors.
inline void estimate_sample_bounds(PeerMoments& record, std::span<const double> max_square_expectation) {
    const std::uint32_t c = record.moments.count;
    if (c < 10) {
        record.high = record.low = std::numeric_limits<float>::quiet_NaN();
        record.high_weight = record.low_weight = 1.0f;
        return;
    }
    if (c >= max_square_expectation.size()) throw std::logic_error("a sample has more peers than frames");
    SampleStatistics& s = record.moments;
    const double w_high = record.high_weight, w_low = record.low_weight;
    if (static_cast<double>(s.weight_sum) - w_high <= 0.0) {
        s = {};
    } else {
        const SampleStatistics without_high = remove_weighted_sample(s, record.high, w_high);
        if (static_cast<double>(without_high.weight_sum) - w_low <= 0.0) s = {};
        else s = remove_weighted_sample(without_high, record.low, w_low);
    }
    const double e = 2.0 * max_square_expectation[c];
    const double cd = c;
    record.high_weight = static_cast<float>(cd - 2.0 - e > 0.0 ? (cd - 4.0) / (cd - 2.0 - e) : 1.0);
    record.low_weight = static_cast<float>(cd - 1.0 - e > 0.0 ? (cd - 3.0) / (cd - 1.0 - e) : 1.0);
}

// estimate_sample_bounds on every record, on the pool in runs of `chunk` records.
void estimate_bounds_parallel(std::span<PeerMoments> records, std::size_t chunk,
                              std::span<const double> max_square_expectation);

}  // namespace vantu::stacking
