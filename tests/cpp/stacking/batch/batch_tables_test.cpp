// Thresholds against SciPy (scripts/make_batch_threshold_constants.py), the leave-one-out
// cases, the frame hash against the Python form of it, and the option refusals.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "platform/memory/thread_scratch.hpp"
#include "stacking/batch/batch_accumulators.hpp"
#include "stacking/batch/batch_options.hpp"
#include "stacking/batch/frame_sample_hash.hpp"
#include "stacking/batch/frame_weight_table.hpp"
#include "stacking/batch/pass_kernels/batch_pass_kernels.hpp"
#include "stacking/batch/pass_kernels/scalar_lanes.hpp"
#include "stacking/batch/rejection_thresholds.hpp"
#include "stacking/batch/two_bit_codes.hpp"

namespace vantu::stacking {
namespace {

// The record math at one lane, as the baseline build runs it.
namespace one_lane {
#include "stacking/batch/pass_kernels/leave_one_out_lanes.inl"
}
using SampleStatistics = one_lane::SampleStatistics<ScalarLanes>;
using PeerMoments = one_lane::PeerMoments<ScalarLanes>;
using one_lane::add_weighted_sample;
using one_lane::remove_own_sample;

// Lets the tests pass the thresholds directly. It works on the record in place: the moments become
// the trimmed ones and the weights give way to spread factors.
void estimate_sample_bounds(PeerMoments& record, const RejectionThresholds& t) {
    one_lane::estimate_sample_bounds(record, one_lane::TrimmedFactorTable(t.max_square_expectation));
}

// Judges the value x, of weight w and reciprocal r = 1 / w, against peers whose spread is first
// multiplied by factor. The caller must already have taken x out of the peers or, for a trimmed
// extreme, know that it is not among them. The result is true when x is accepted.
bool leave_one_out_test(const SampleStatistics& s, double x, double w, double r, double factor,
                        const RejectionThresholds& t) {
    const one_lane::TestThresholds limits(t);
    const auto entries = one_lane::peer_count_entries<false, ScalarLanes>(s.count, limits);
    return one_lane::leave_one_out_test(s, x, w, r, factor, entries, limits);
}

BatchStackOptions sigmas(float low, float high) {
    BatchStackOptions options;
    options.sigma_low = low;
    options.sigma_high = high;
    return options;
}

TEST(RejectionThresholds, MatchSciPy) {
    struct Bound {
        std::size_t entry;
        double sigma_3, sigma_2_5;
    };
    const RejectionThresholds three = build_rejection_thresholds(40, sigmas(3.0f, 3.0f));
    const RejectionThresholds mixed = build_rejection_thresholds(40, sigmas(2.5f, 3.0f));
    // An entry counts the sample together with its peers, so entry 3 belongs to two peers. The
    // pair holds the low limit first and the high one second, which the mixed options tell apart:
    // 2.5 sigma changes only the first. The tolerance is relative because the limits run from
    // about 289 down to 2.8.
    for (const Bound& b : {Bound{3, 288.7966752935372, 62.772939258911464}, Bound{11, 4.294091191819874, 3.26698696509782},
                           Bound{21, 3.532362837302006, 2.8297664005659744}}) {
        EXPECT_NEAR(three.predictive_bound(b.entry).first, b.sigma_3, 1e-9 * b.sigma_3) << b.entry;
        EXPECT_NEAR(three.predictive_bound(b.entry).second, b.sigma_3, 1e-9 * b.sigma_3) << b.entry;
        EXPECT_NEAR(mixed.predictive_bound(b.entry).first, b.sigma_2_5, 1e-9 * b.sigma_2_5) << b.entry;
        EXPECT_NEAR(mixed.predictive_bound(b.entry).second, b.sigma_3, 1e-9 * b.sigma_3) << b.entry;
    }
    // Up to entry 2 there is at most one peer and so no spread to measure; an infinite limit
    // accepts any finite distance.
    for (std::size_t j = 0; j < 3; ++j) EXPECT_TRUE(std::isinf(three.predictive_bound(j).first)) << j;
    // Indexed by the number of samples. The value for 10 is the expected square of the largest of
    // ten standard normal draws, and the 0 at 9 marks a count too small to trim.
    EXPECT_NEAR(three.max_square_expectation[10], 2.7121037899130016, 1e-12);
    EXPECT_NEAR(three.max_square_expectation[40], 4.896949835852842, 1e-12);
    EXPECT_EQ(three.max_square_expectation[9], 0.0);
    // The inverse variance of a standard normal cut at the sigma limits. At 3 sigma the cut normal
    // keeps a variance of about 0.97334, and 1 / 0.97334 gives 1.0274.
    EXPECT_NEAR(three.variance_correction, 1.027393469477902, 1e-12);
    // Limits of 0.2 sigma would give a correction of about 75, so this pins the cap of 20.
    EXPECT_EQ(build_rejection_thresholds(3, sigmas(0.2f, 0.2f)).variance_correction, 20.0);
    EXPECT_NEAR(build_rejection_thresholds(3, sigmas(2.0f, 4.0f)).variance_correction, 1.1287758477389704, 1e-12);
    EXPECT_TRUE(std::isinf(three.unit_predictive_variance[0]));
    // The variance of a new sample about the mean of k peers is 1 + 1 / k: 1.25 for four peers,
    // infinite for none.
    EXPECT_EQ(three.unit_predictive_variance[4], 1.25);
}

// With two frames each sample has a single peer, so every entry of the table stays infinite.
TEST(RejectionThresholds, TwoFramesNeverReject) {
    const RejectionThresholds t = build_rejection_thresholds(2, sigmas(3.0f, 3.0f));
    for (const double bound : t.predictive_bounds) EXPECT_TRUE(std::isinf(bound));
}

SampleStatistics unit_peers(const std::vector<float>& values) {
    SampleStatistics s;
    for (const float v : values) add_weighted_sample(s, v, 1.0);
    return s;
}

TEST(LeaveOneOut, TrimmingTenSamplesSetsTheFactors) {
    const RejectionThresholds t = build_rejection_thresholds(11, sigmas(3.0f, 3.0f));
    PeerMoments nine;
    for (int i = 0; i < 9; ++i) add_weighted_sample(nine.moments, 10.0 + i, 1.0);
    estimate_sample_bounds(nine, t);
    // Nine samples are left untrimmed. The NaN extremes then compare unequal to every sample, so
    // none is later taken for a trimmed extreme, and the factor 1 leaves the spread as it is.
    EXPECT_TRUE(std::isnan(nine.high) && std::isnan(nine.low));
    EXPECT_EQ(nine.member_factor(), 1.0f);
    EXPECT_EQ(nine.moments.count, 9u);

    PeerMoments ten;
    for (int i = 0; i < 10; ++i) add_weighted_sample(ten.moments, 10.0 + i, 1.0);
    // add_weighted_sample updates only the moments, so the extremes and their weights, which
    // trimming relies on, are set by hand.
    ten.high = 19.0f, ten.low = 10.0f, ten.high_weight = ten.low_weight = 1.0f;
    estimate_sample_bounds(ten, t);
    // Taking 10 and 19 out leaves 11 to 18: eight samples with mean 14.5.
    EXPECT_EQ(ten.moments.count, 8u);
    EXPECT_FLOAT_EQ(ten.moments.mean, 14.5f);
    // The factors make up for the spread lost by trimming. With 2.712 the expected square of an
    // extreme, 9 - 2 * 2.712 = 3.576 is left: 7 / 3.576 gives 1.957 for an extreme, and 6 / (3.576
    // - 1) gives 2.329 for a member, whose own share is removed as well.
    EXPECT_NEAR(ten.member_factor(), 2.329, 2e-3);
    EXPECT_NEAR(ten.extreme_factor(), 1.957, 2e-3);
    // The extreme's value outlives the trimming, because screening recognises extremes by
    // comparing samples with it.
    EXPECT_EQ(ten.high, 19.0f);
}

TEST(LeaveOneOut, TheOutlierAmongTenEqualValues) {
    const RejectionThresholds t = build_rejection_thresholds(11, sigmas(3.0f, 3.0f));
    PeerMoments record;
    std::vector<float> values(10, 10.0f);
    values.insert(values.begin() + 4, 1000.0f);
    for (const float v : values) {
        // The strict comparisons keep the weight of the first sample to reach an extreme. The
        // first 10.0 sets both ends, and 1000.0 then replaces the high one.
        if (v > record.high) record.high = v, record.high_weight = 1.0f;
        if (v < record.low) record.low = v, record.low_weight = 1.0f;
        add_weighted_sample(record.moments, v, 1.0);
    }
    estimate_sample_bounds(record, t);
    // Of the eleven values, 1000 and a single 10 are trimmed, leaving nine equal peers with no
    // spread at all.
    EXPECT_EQ(record.moments.count, 9u);
    EXPECT_EQ(record.moments.mean, 10.0f);
    EXPECT_EQ(record.moments.second_moment, 0.0f);
    // Spread 0 is raised to the floor |m| 8 2^-23 = 10 2^-20, so 10.0 passes and 1000.0 fails.
    EXPECT_TRUE(leave_one_out_test(record.moments, 10.0, 1.0, 1.0, record.extreme_factor(), t));
    EXPECT_FALSE(leave_one_out_test(record.moments, 1000.0, 1.0, 1.0, record.extreme_factor(), t));
    // In units of the floor, 10 * 2^-20, the two distances are 0.9 and 6. The limit for nine peers
    // is about 4.5, so the first passes and the second fails.
    EXPECT_TRUE(leave_one_out_test(record.moments, 10.0 + 9.0 * 0x1p-20, 1.0, 1.0, 1.0, t));
    EXPECT_FALSE(leave_one_out_test(record.moments, 10.0 + 60.0 * 0x1p-20, 1.0, 1.0, 1.0, t));
}

// body(target, kernels) for every processor build this machine runs.
template <class Body>
void for_each_pass_build(Body&& body) {
    // Builds that yield no kernel table are skipped, so the number of builds tested depends on the
    // machine.
    for (const platform::CpuTarget target :
         {platform::CpuTarget::baseline, platform::CpuTarget::avx2, platform::CpuTarget::avx512})
        if (const BatchPassKernels* kernels = batch_pass_kernels_for(target)) body(target, kernels);
}

TEST(LeaveOneOut, ATieAtTheTopKeepsTheFirstWeightAndTestsBothAsExtremes) {
    const RejectionThresholds t = build_rejection_thresholds(12, sigmas(3.0f, 3.0f));
    const std::vector<float> values = {20.0f, 20.0f, 10.0f, 11.0f, 9.0f, 10.5f, 9.5f, 10.2f, 9.8f, 10.1f, 9.9f, 10.0f};
    // The two tied frames get different weights, which shows whose weight the record keeps. A
    // weight and its reciprocal must be set together, as the kernels take both.
    std::vector<FrameWeight> weights(values.size());
    weights[0].weight[0] = 2.0, weights[0].reciprocal[0] = 0.5;
    weights[1].weight[0] = 4.0, weights[1].reciprocal[0] = 0.25;
    // The same position 19 times over: vector blocks and the single positions after them.
    constexpr std::size_t length = 19;
    for_each_pass_build([&](platform::CpuTarget target, const BatchPassKernels* kernels) {
        PeerMomentRecords peer_records(length);
        MomentRecords screened_records(length);
        const PeerMomentPlanes records = peer_records.planes();
        const MomentPlanes screened = screened_records.planes();
        for (std::size_t f = 0; f < values.size(); ++f) {
            const std::vector<float> run(length, values[f]);
            // RunFrames wants a span of sample pointers, so the single pointer needs a variable
            // whose address can be taken.
            const float* samples = run.data();
            kernels->accumulate_peer_moments(WeightKind::scalar, records,
                                             RunFrames{std::span(&samples, 1), std::span(&weights[f], 1)}, length);
        }
        EXPECT_EQ(records.high_weight[length - 1], 2.0f);  // the first frame that reached 20
        kernels->estimate_sample_bounds(WeightKind::scalar, records, length, t.max_square_expectation);
        // Twelve samples less one high and one low leave ten, although two of them shared the high
        // value.
        EXPECT_EQ(records.moments.count[0], 10u);
        // Nineteen positions fit in one 64-bit word, hence one word for each of the two frames and
        // a stride of 1 in the call.
        std::uint64_t membership[2] = {0, 0};
        const std::vector<float> first(length, values[0]), second(length, values[1]);
        const float* const samples[] = {first.data(), second.data()};
        kernels->screen_against_peers(WeightKind::scalar, screened, records, nullptr,
                                      RunFrames{samples, std::span(weights).first(2)}, length, t, membership, 1);
        // Both are judged against the same trimmed moments, which still hold the second 20, and
        // neither is left out of them: one verdict for both.
        const std::uint64_t all = (std::uint64_t{1} << length) - 1;
        // Without both 20s the other nine would average 91 / 9, about 10.1, so a mean above 10.5
        // shows that the second 20 is still in.
        EXPECT_GT(records.moments.mean[length - 1], 10.5f) << platform::cpu_target_name(target);
        EXPECT_EQ(membership[0], all) << platform::cpu_target_name(target);
        EXPECT_EQ(membership[1], all) << platform::cpu_target_name(target);
        // Only the two tied frames were screened, so a count of 2 means that both samples were
        // added to the screened moments.
        EXPECT_EQ(screened.count[length - 1], 2u) << platform::cpu_target_name(target);
    });
}

// Unit weights, every position of the run with the same values: screening's verdict for each
// frame against the one-lane test, the trimmed moments for samples equal to an extreme (a zero
// of either sign against a zero extreme too) and the moments without the sample for the rest.
TEST(LeaveOneOut, UnitScreeningJudgesSamplesEqualToAnExtremeAsTheExtreme) {
    const std::vector<std::vector<float>> cases = {
        {-0.0f, 0.0f, 0.0f, 10.0f, 11.0f, 9.0f, 10.5f, 9.5f, 10.2f, 9.8f, 10.1f, 30.0f, 30.0f},
        {20.0f, 20.0f, 10.0f, 11.0f, 9.0f, 10.5f, 9.5f, 10.2f, 9.8f, 10.1f, 9.9f, 10.0f},
        {10.0f, 11.0f, 9.0f, 10.5f, 9.5f, 10.2f, 9.8f, 10.1f, 9.9f, 10.4f, 12.5f, 9.0f},
        {0.0f, -0.0f, -0.0f, 0.0f, 1e-6f, -1e-6f, 0.0f, -0.0f, 2e-6f, 0.0f, -0.0f, 0.0f}};
    constexpr std::size_t length = 19;  // vector blocks and the single positions after them
    for (const std::vector<float>& values : cases) {
        const std::size_t n = values.size();
        const RejectionThresholds t = build_rejection_thresholds(n, sigmas(3.0f, 3.0f));
        const std::vector<FrameWeight> weights(n);
        std::vector<std::vector<float>> runs;
        for (const float value : values) runs.emplace_back(length, value);
        std::vector<const float*> samples;
        for (const auto& run : runs) samples.push_back(run.data());
        for_each_pass_build([&](platform::CpuTarget target, const BatchPassKernels* kernels) {
            PeerMomentRecords peer_records(length);
            MomentRecords screened_records(length);
            const PeerMomentPlanes records = peer_records.planes();
            const RunFrames frames{samples, weights};
            kernels->accumulate_peer_moments(WeightKind::unit, records, frames, length);
            kernels->estimate_sample_bounds(WeightKind::unit, records, length, t.max_square_expectation);
            std::vector<std::uint64_t> membership(n, 0);
            kernels->screen_against_peers(WeightKind::unit, screened_records.planes(), records, nullptr, frames,
                                          length, t, membership.data(), 1);
            const double count = records.moments.count[0];
            // With unit weights the weight sum equals the count, so the same number fills both
            // fields.
            const SampleStatistics trimmed{records.moments.mean[0], records.moments.second_moment[0], count, count};
            for (std::size_t f = 0; f < n; ++f) {
                const double x = values[f];
                // Floating-point equality makes -0.0 match an extreme of 0.0, which a comparison
                // of bits would miss.
                const bool extreme = x == records.high[0] || x == records.low[0];
                // An extreme has already been trimmed from the moments, so removing it again would
                // distort them. Any other sample is still inside and has to come out before it is
                // judged.
                const SampleStatistics peers = extreme ? trimmed : remove_own_sample(trimmed, x, 1.0);
                // After the bounds are estimated, the two weight planes hold spread factors: the
                // low one for extremes and the high one for the remaining members.
                const double factor = extreme ? records.low_weight[0] : records.high_weight[0];
                const bool expected = leave_one_out_test(peers, x, 1.0, 1.0, factor, t);
                // All positions hold the same values, so the frame's word is either the lowest 19
                // bits all set or zero. A differing bit would show a vector block and a single
                // position disagreeing.
                EXPECT_EQ(membership[f], expected ? (std::uint64_t{1} << length) - 1 : 0)
                    << platform::cpu_target_name(target) << " frame " << f << " of " << n;
            }
        });
    }
}

TEST(LeaveOneOut, AFloorOfOneMillionTimesTwoToTheMinusTwenty) {
    BatchStackOptions options = sigmas(3.0f, 3.0f);
    options.minimum_sigma = 1e-6f;
    const RejectionThresholds t = build_rejection_thresholds(11, options);
    // Equal peers have no spread, so sigma comes from a floor. The one relative to the mean, 1e6 *
    // 2^-20 or about 0.954, far exceeds the minimum sigma of 1e-6 and decides.
    const SampleStatistics flat = unit_peers(std::vector<float>(10, 1e6f));
    const double hi = t.predictive_bound(11).second;
    const double sigma = 1e6 * 0x1p-20;
    // Ten peers use entry 11, whose high limit is about 4.294, so the edge lies near 4.1 above the
    // mean. The two checks sit 1% inside and 1% outside it.
    EXPECT_TRUE(leave_one_out_test(flat, 1e6 + 0.99 * hi * sigma, 1.0, 1.0, 1.0, t));
    EXPECT_FALSE(leave_one_out_test(flat, 1e6 + 1.01 * hi * sigma, 1.0, 1.0, 1.0, t));
}

TEST(LeaveOneOut, AValueOnTheLimitIsAcceptedAndOneBeyondRejected) {
    const RejectionThresholds t = build_rejection_thresholds(11, sigmas(3.0f, 3.0f));
    // Peers 0 and 2 twice over: mean 1, second moment 4, s = sqrt(4 / 3) for 4 peers.
    const SampleStatistics peers = unit_peers({0.0f, 2.0f, 0.0f, 2.0f});
    // Four peers use entry 5. The limit itself is accepted, and the next representable double
    // above it is rejected.
    const double limit = t.predictive_bound(5).second * std::sqrt(4.0 / 3.0);
    EXPECT_TRUE(leave_one_out_test(peers, 1.0 + limit, 1.0, 1.0, 1.0, t));
    EXPECT_FALSE(leave_one_out_test(peers, std::nextafter(1.0 + limit, 1e9), 1.0, 1.0, 1.0, t));
    EXPECT_TRUE(leave_one_out_test(unit_peers({5.0f}), 1e30, 1.0, 1.0, 1.0, t));  // one peer accepts all
}

// The verdict of unit-weight peers by the division and square root, as the exact form takes it.
bool square_root_verdict(const SampleStatistics& s, double x, double factor, const RejectionThresholds& t) {
    const double k = s.count;
    // The scaled spread is rounded to float before the division. Keeping it in double could move
    // the limit by more than the tiny steps the tests below take.
    const double spread = static_cast<float>(s.second_moment * factor);
    double sigma = std::sqrt(spread / (k - 1.0));
    // The NaN check comes first because a comparison with NaN is false and would let a NaN sigma
    // through. The minimum and then the floor relative to the mean replace it.
    sigma = std::isnan(sigma) || sigma < t.minimum_sigma ? t.minimum_sigma : sigma;
    const double floor = std::fabs(s.mean) * 8.0 * 0x1p-23;
    sigma = std::isnan(sigma) || sigma < floor ? floor : sigma;
    const auto [lo, hi] = t.predictive_bound(s.count + 1);
    const double d = x - s.mean;
    // Written as a negation so that a NaN distance, for which both comparisons are false, is
    // accepted, as is a value exactly on a limit.
    return !(d < -lo * sigma || d > hi * sigma);
}

TEST(LeaveOneOut, VerdictsAroundTheLimitsMatchTheSquareRootForm) {
    BatchStackOptions options = sigmas(2.5f, 3.0f);
    const RejectionThresholds t = build_rejection_thresholds(11, options);
    // A spread that sets the limit, and flat peers whose limit is the floor |m| 8 2^-23.
    for (const SampleStatistics& peers : {unit_peers({9.0f, 11.5f, 10.25f, 8.75f, 10.0f, 12.0f}),
                                          unit_peers(std::vector<float>(7, 1e6f))})
        for (const double factor : {1.0, t.variance_correction}) {
            const double mean = peers.mean;
            double sigma = std::sqrt(static_cast<double>(static_cast<float>(peers.second_moment * factor)) /
                                     (peers.count - 1.0));
            // Rebuilds the sigma that decides for these peers, so that the probes below start
            // right at the low and high limits.
            sigma = std::max({sigma, static_cast<double>(t.minimum_sigma), std::fabs(mean) * 8.0 * 0x1p-23});
            const auto [lo, hi] = t.predictive_bound(static_cast<std::size_t>(peers.count) + 1);
            for (const double limit : {mean - lo * sigma, mean + hi * sigma}) {
                double below = limit, above = limit;
                for (int step = 0; step < 40; ++step) {
                    // Two kinds of probe: below and above move one representable double a step, up
                    // to 39 away, while the relative steps of 1e-13 reach about 4e-12. Rounding
                    // differences between the two forms would show up here first.
                    for (const double x : {below, above, limit * (1.0 + step * 1e-13), limit * (1.0 - step * 1e-13)})
                        EXPECT_EQ(leave_one_out_test(peers, x, 1.0, 1.0, factor, t), square_root_verdict(peers, x, factor, t))
                            << x;
                    below = std::nextafter(below, -1e300);
                    above = std::nextafter(above, 1e300);
                }
            }
        }
}

// Spreads that tie with the floors at zero (no minimum sigma, a zero mean), that are not a
// number or that are infinite: the verdicts of the square root form.
TEST(LeaveOneOut, ZeroNanAndInfiniteSpreadsMatchTheSquareRootForm) {
    BatchStackOptions options = sigmas(3.0f, 3.0f);
    // With no minimum and a zero mean both floors are 0, so zero-spread peers get limits of zero
    // width: 0.0 passes and even 0x1p-149, the smallest positive float, is rejected.
    options.minimum_sigma = 0.0f;
    const RejectionThresholds t = build_rejection_thresholds(11, options);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (const SampleStatistics& peers :
         {unit_peers(std::vector<float>(6, 0.0f)), unit_peers(std::vector<float>(6, -0.0f)),
          SampleStatistics{5.0, nan, 6.0, 6.0}, SampleStatistics{0.0, nan, 6.0, 6.0},
          SampleStatistics{5.0, inf, 6.0, 6.0}})
        for (const double x : {0.0, -0.0, 0x1p-149, -0x1p-149, 5.0, 5.0 + 0x1p-20, 1e38})
            EXPECT_EQ(leave_one_out_test(peers, x, 1.0, 1.0, 1.0, t), square_root_verdict(peers, x, 1.0, t))
                << peers.mean << " " << peers.second_moment << " " << x;
}

TEST(LeaveOneOut, AWeightOfTwoScalesTheSpread) {
    const RejectionThresholds t = build_rejection_thresholds(11, sigmas(3.0f, 3.0f));
    SampleStatistics peers;
    add_weighted_sample(peers, 0.0, 1.0);
    add_weighted_sample(peers, 2.0, 2.0);  // weight sum 3, count 2
    // The limit for two peers already contains the unit-weight variance 1 + 1 / 2 = 1.5. It is
    // divided out and replaced by 1 / 3 for the peers' weight sum plus 1 / 2 for the sample's own
    // weight: sqrt(0.8333 / 1.5) = 0.745.
    const double scale = std::sqrt((1.0 / 3.0 + 0.5) / 1.5);
    EXPECT_NEAR(scale, 0.745, 1e-3);
    // Two peers leave a divisor of k - 1 = 1, so the root of the second moment is already their
    // standard deviation.
    const double s = std::sqrt(static_cast<double>(peers.second_moment)) * scale;
    const double hi = t.predictive_bound(3).second;
    EXPECT_TRUE(leave_one_out_test(peers, peers.mean + 0.999 * hi * s, 2.0, 0.5, 1.0, t));
    EXPECT_FALSE(leave_one_out_test(peers, peers.mean + 1.001 * hi * s, 2.0, 0.5, 1.0, t));
}

TEST(LeaveOneOut, RemovingTheOwnSampleOfTooFewPeersLeavesNothing) {
    // A single peer that is the sample itself leaves a count of 0, not a division by the remaining
    // weight of zero.
    EXPECT_EQ(remove_own_sample(unit_peers({3.0f}), 3.0, 1.0).count, 0u);
    SampleStatistics heavy;
    add_weighted_sample(heavy, 1.0, 1.0);
    add_weighted_sample(heavy, 2.0, 1.0);
    // Two samples are held, but the weight given for removal equals their whole weight sum of 2,
    // so the result is empty despite the count.
    EXPECT_EQ(remove_own_sample(heavy, 2.0, 2.0).count, 0u);  // no weight would remain
    // The values 1, 2 and 6 have mean 3 and second moment 4 + 1 + 9 = 14. Removing 6 takes away 3
    // * 3 * 3 / 2 = 13.5, which leaves 0.5 around the mean 1.5.
    const SampleStatistics rest = remove_own_sample(unit_peers({1.0f, 2.0f, 6.0f}), 6.0, 1.0);
    EXPECT_EQ(rest.count, 2u);
    EXPECT_FLOAT_EQ(rest.mean, 1.5f);
    EXPECT_FLOAT_EQ(rest.second_moment, 0.5f);
}

TEST(FrameSampleHash, MatchesThePythonForm) {
    struct Case {
        std::size_t count;
        std::uint64_t hash;
    };
    // The cases cover an empty frame, whose hash is 0, a single sample, and the lengths 2^16 and
    // 2^16 + 1.
    for (const Case c : {Case{0, 0}, Case{1, 0xf3a4212f0e1da677}, Case{65536, 0x9e0b0fb0727fbe04},
                         Case{65537, 0x5d45b02b60411c9a}}) {
        std::vector<float> samples(c.count);
        // Every value is a multiple of 0.25 small enough for a float to hold exactly, so both
        // languages hash the same bits.
        for (std::size_t i = 0; i < c.count; ++i) samples[i] = static_cast<float>(i) * 0.25f - 7.0f;
        EXPECT_EQ(hash_frame_samples(samples), c.hash) << c.count;
    }
}

TEST(BatchOptions, Refusals) {
    const auto text = [](std::size_t frames, const BatchStackOptions& options) {
        // Validation takes the frame count as a number, so counts near 2^32 can be tried without
        // any frames. Accepted options come back as an empty text.
        const auto checked = validate_batch_stack_options(frames, options);
        return checked ? std::string() : checked.error().display();
    };
    BatchStackOptions options;
    EXPECT_EQ(text(0, options), "stacking error: batch stack frame count must fit a nonzero u32");
    EXPECT_EQ(text(4294967296u, options), "stacking error: batch stack frame count must fit a nonzero u32");
    // An engaged but empty weight list differs from no list at all. The count 4294967295 is the
    // largest u32 and passes the first check, so the refusal comes from the 0 weights.
    options.frame_weights.emplace();
    EXPECT_EQ(text(4294967295u, options), "stacking error: batch stack has 0 frame weights for 4294967295 frames");
    options.frame_weights.reset();
    for (const float bad : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        BatchStackOptions refused;
        refused.sigma_low = bad;
        EXPECT_EQ(text(3, refused), "stacking error: invalid batch rejection options");
    }
    // The first frame sets the channel count to 1, and frame 1, counted from zero, disagrees with
    // its two weights.
    const auto refit = collect_scalar_frame_weights({{1.0f}, {1.0f, 2.0f}});
    ASSERT_FALSE(refit);
    EXPECT_EQ(refit.error().display(), "stacking error: frame 1 has 2 weights for 1 channel(s)");
}

TEST(BatchAccumulators, FinishingCoverageZeroOneAndARoundedNegativeMoment) {
    BatchAccumulators a = new_batch_accumulators(3, false);
    // Three pixels, one for each edge: no coverage gives a NaN mean, a single sample keeps its
    // mean but has no spread, and a moment rounded to just below zero must not give a negative
    // variance. All three variances come out as 0.
    a.coverage = base::copied_buffer<std::uint32_t>(std::vector<std::uint32_t>{0, 1, 3});
    a.mean = base::copied_buffer<float>(std::vector<float>{0.0f, 5.0f, 2.0f});
    a.second_moment = base::copied_buffer<float>(std::vector<float>{0.0f, 0.0f, -1e-7f});
    const auto finished = finish_batch_accumulators(std::move(a), 3, 1, 1, 3, {});
    ASSERT_TRUE(finished);
    EXPECT_TRUE(std::isnan(finished->mean.samples()[0]));
    EXPECT_EQ(finished->mean.samples()[1], 5.0f);
    for (const float v : finished->variance.samples()) EXPECT_EQ(v, 0.0f);
}

TEST(BatchAccumulators, StartAtZeroInTheBlocksOfAnEarlierIntegration) {
    // Large enough for the allocator to keep and hand the freed blocks on.
    constexpr std::size_t n = std::size_t{3} << 20;
    {
        // The inner scope fills each buffer with nonzero values and frees them before the next
        // allocation. If the allocator hands the same blocks back, a buffer that was not cleared
        // would show the old values.
        BatchAccumulators used = new_batch_accumulators(n, true);
        std::fill(used.coverage.begin(), used.coverage.end(), 7u);
        std::fill(used.rejected.begin(), used.rejected.end(), 9u);
        std::fill(used.weight_sum.begin(), used.weight_sum.end(), 2.0f);
        std::fill(used.mean.begin(), used.mean.end(), 1.0f);
        std::fill(used.second_moment.begin(), used.second_moment.end(), 1.0f);
    }
    const BatchAccumulators fresh = new_batch_accumulators(n, true);
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_TRUE(fresh.coverage[i] == 0 && fresh.rejected[i] == 0 && fresh.weight_sum[i] == 0.0f &&
                    fresh.mean[i] == 0.0f && fresh.second_moment[i] == 0.0f)
            << i;
}

TEST(TwoBitCodes, PackingKeepsBitsAlreadySetAndStartsMidWord) {
    std::uint64_t words[2] = {0x3, 0};
    const std::uint8_t codes[] = {2, 1, 2};
    // Code 31 starts at bit 62, so the first code, 2, fills the top two bits of word 0 and the
    // other two go to the bottom of word 1. The bits 0x3 set beforehand have to survive, so
    // packing may only add bits.
    pack_two_bit_codes(words, 2, 31, codes, 3);
    EXPECT_EQ(words[0], 0x3 | (std::uint64_t{2} << 62));
    EXPECT_EQ(words[1], 0x1u | (2u << 2));
}

}  // namespace
}  // namespace vantu::stacking
