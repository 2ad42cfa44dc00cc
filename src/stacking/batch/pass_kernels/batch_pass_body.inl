// The passes of leave-one-out batch integration over a run of positions of one frame, written
// once: blocks of the target's `Lanes`, then one position at a time for the rest of the run.
// Included inside a target's namespace after it defines `Lanes`; defines the target's
// pass_kernels().

#include "stacking/batch/pass_kernels/leave_one_out_lanes.inl"

namespace {

// With unit weights the weight sum planes are not kept: each weight sum is its count.
template <WeightKind kind, class L>
SampleStatistics<L> load_statistics(const MomentPlanes& planes, std::size_t i) {
    const Lane<L> count = L::load_counts(planes.count + i);
    Lane<L> weight_sum = count;
    if constexpr (kind != WeightKind::unit) weight_sum = L::load_floats(planes.weight_sum + i);
    return {L::load_floats(planes.mean + i), L::load_floats(planes.second_moment + i), weight_sum, count};
}

template <WeightKind kind, class L>
void store_statistics(const MomentPlanes& planes, std::size_t i, const SampleStatistics<L>& s) {
    L::store_floats(planes.mean + i, s.mean);
    L::store_floats(planes.second_moment + i, s.second_moment);
    if constexpr (kind != WeightKind::unit) L::store_floats(planes.weight_sum + i, s.weight_sum);
    L::store_counts(planes.count + i, s.count);
}

// A pass 1 record: with unit weights every extreme weighs 1, so the weight planes are not
// kept until they hold the factors.
template <WeightKind kind, class L>
PeerMoments<L> load_accumulating_moments(const PeerMomentPlanes& planes, std::size_t i) {
    PeerMoments<L> record{load_statistics<kind, L>(planes.moments, i), L::load_floats(planes.high + i),
                          L::load_floats(planes.low + i), L::broadcast(1.0), L::broadcast(1.0)};
    if constexpr (kind != WeightKind::unit) {
        record.high_weight = L::load_floats(planes.high_weight + i);
        record.low_weight = L::load_floats(planes.low_weight + i);
    }
    return record;
}

template <WeightKind kind, class L>
void store_accumulating_moments(const PeerMomentPlanes& planes, std::size_t i, const PeerMoments<L>& record) {
    store_statistics<kind>(planes.moments, i, record.moments);
    L::store_floats(planes.high + i, record.high);
    L::store_floats(planes.low + i, record.low);
    if constexpr (kind != WeightKind::unit) {
        L::store_floats(planes.high_weight + i, record.high_weight);
        L::store_floats(planes.low_weight + i, record.low_weight);
    }
}

// A record after the bounds, its weight planes holding the factors.
template <WeightKind kind, class L>
PeerMoments<L> load_peer_moments(const PeerMomentPlanes& planes, std::size_t i) {
    return {load_statistics<kind, L>(planes.moments, i), L::load_floats(planes.high + i),
            L::load_floats(planes.low + i), L::load_floats(planes.high_weight + i),
            L::load_floats(planes.low_weight + i)};
}

template <WeightKind kind, class L>
void store_peer_moments(const PeerMomentPlanes& planes, std::size_t i, const PeerMoments<L>& record) {
    store_statistics<kind>(planes.moments, i, record.moments);
    L::store_floats(planes.high + i, record.high);
    L::store_floats(planes.low + i, record.low);
    L::store_floats(planes.high_weight + i, record.high_weight);
    L::store_floats(planes.low_weight + i, record.low_weight);
}

// The sum of a block's counts.
template <class L>
std::uint64_t lane_sum(Lane<L> counts) {
    std::uint32_t each[L::width];
    L::store_counts(each, counts);
    std::uint64_t sum = 0;
    for (const std::uint32_t count : each) sum += count;
    return sum;
}

template <class L>
struct WeightLanes {
    Lane<L> weight, reciprocal;
};

// Every frame of a unit table weighs (1, 1): as constants they fold out of the arithmetic.
template <class L>
WeightLanes<L> unit_weight_lanes() {
    return {L::broadcast(1.0), L::broadcast(1.0)};
}

// The weights of every frame of a call, lane by lane in each colour phase: colour runs start on
// a pixel and lane l of a block at position p holds channel (p + l) % 3, so blocks come in three
// phases. Plain doubles: a container of vector registers would not get their alignment here.
template <WeightKind kind>
class RunFrameWeights {
public:
    explicit RunFrameWeights(std::span<const FrameWeight> frames) : frames_(frames.size()) {
        for (std::size_t f = 0; f < frames.size(); ++f)
            for (std::size_t phase = 0; phase < 3; ++phase)
                for (std::size_t l = 0; l < Lanes::width; ++l) {
                    frames_[f].weight[phase][l] = frames[f].weight[channel(phase + l)];
                    frames_[f].reciprocal[phase][l] = frames[f].reciprocal[channel(phase + l)];
                }
    }
    template <class L>
    WeightLanes<L> at(std::size_t frame, std::size_t position) const {
        if constexpr (kind == WeightKind::unit) return unit_weight_lanes<L>();
        const FrameLanes& lanes = frames_[frame];
        const std::size_t phase = channel(position);
        return {L::load_doubles(lanes.weight[phase]), L::load_doubles(lanes.reciprocal[phase])};
    }

private:
    struct FrameLanes {
        double weight[3][Lanes::width];
        double reciprocal[3][Lanes::width];
    };
    static std::size_t channel(std::size_t position) { return kind == WeightKind::colour ? position % 3 : 0; }
    std::vector<FrameLanes> frames_;
};

// block(position, lanes) over [0, length): whole vector blocks, then single positions; `lanes`
// is a value of the block's lane type.
template <class Block>
void for_each_lane_block(std::size_t length, Block&& block) {
    std::size_t i = 0;
    for (; i + Lanes::width <= length; i += Lanes::width) block(i, Lanes{});
    for (; i < length; ++i) block(i, ScalarLanes{});
}

// body(std::bool_constant<checked>{}): a block's frame loop compiled for peer counts checked
// once before it (only ever with unit weights) and for counts it checks itself.
template <bool unit, class Body>
void with_counts_checked(bool checked, Body&& body) {
    if constexpr (unit) {
        if (checked) return body(std::true_type{});
    }
    body(std::false_type{});
}

template <class Body>
decltype(auto) with_weight_kind(WeightKind kind, Body&& body) {
    switch (kind) {
        case WeightKind::unit: return body(std::integral_constant<WeightKind, WeightKind::unit>{});
        case WeightKind::scalar: return body(std::integral_constant<WeightKind, WeightKind::scalar>{});
        case WeightKind::colour: return body(std::integral_constant<WeightKind, WeightKind::colour>{});
    }
    throw std::logic_error("unknown weight table");
}

// Every frame's samples at block i added to the position's record, kept in registers from the
// first frame to the last.
template <WeightKind kind, class L>
void accumulate_block(const PeerMomentPlanes& records, std::size_t i, const RunFrames& frames,
                      const RunFrameWeights<kind>& weights) {
    constexpr bool unit = kind == WeightKind::unit;
    PeerMoments<L> record = load_accumulating_moments<kind, L>(records, i);
    for (std::size_t f = 0; f < frames.samples.size(); ++f) {
        const Lane<L> x = L::load_floats(frames.samples[f] + i);
        const typename L::Mask finite = finite_samples<L>(x);
        const WeightLanes<L> w = weights.template at<L>(f, i);
        // Strict: among equal extremes the earliest frame keeps its weight.
        const typename L::Mask higher = L::both(finite, x > record.high);
        record.high = L::select(higher, x, record.high);
        const typename L::Mask lower = L::both(finite, x < record.low);
        record.low = L::select(lower, x, record.low);
        if constexpr (!unit) {
            record.high_weight = L::select(higher, L::to_float_precision(w.weight), record.high_weight);
            record.low_weight = L::select(lower, L::to_float_precision(w.weight), record.low_weight);
        }
        SampleStatistics<L> added = record.moments;
        add_weighted_sample<unit>(added, x, w.weight);
        // Nearly every frame is finite in every lane: no select on the record's chain of steps.
        if (L::all(finite)) [[likely]]
            record.moments = added;
        else
            record.moments = select_statistics<L>(finite, added, record.moments);
    }
    store_accumulating_moments<kind>(records, i, record);
}

// Every frame's samples at block i against the position's peers, first the verdicts (accepted
// lanes of frame k left in accepted_by_frame[k]), then the screened statistics.
template <WeightKind kind, class L>
void screen_block(const MomentPlanes& statistics, const PeerMomentPlanes& records, const MomentPlanes* untrimmed,
                  std::size_t i, const RunFrames& frames, const RunFrameWeights<kind>& weights,
                  const RejectionThresholds& thresholds, std::uint64_t* membership, std::size_t membership_words,
                  std::uint64_t* accepted_by_frame) {
    constexpr bool unit = kind == WeightKind::unit;
    const TestThresholds limits(thresholds);
    const PeerMoments<L> peer = load_peer_moments<kind, L>(records, i);
    const PeerCountEntries<L> with_own = peer_count_entries<unit, L>(peer.moments.count, limits);
    const PeerCountEntries<L> without_own = peer_count_entries<unit, L>(peer.moments.count - 1.0, limits);
    const bool counts_checked = peer_counts_in_range<L>(peer.moments.count, limits);
    // A local copy: the membership stores may alias the span behind the reference.
    const std::span<const float* const> samples = frames.samples;
    bool every_finite_accepted = true;
    std::uint64_t accepted_total = 0;
    with_counts_checked<unit>(counts_checked, [&](auto checked) {
        constexpr bool checked_before = decltype(checked)::value;
        // Checked counts (unit weights): an extreme sample is tested against the same peers
        // with the same factor and entries wherever it occurs, and a sample equal to an
        // extreme differs from it at most in the sign of a zero, which the test only compares.
        // The block tests its two extremes once; frames test their samples as members alone.
        std::uint64_t high_accepted = 0, low_accepted = 0;
        if constexpr (checked_before) {
            const WeightLanes<L> w = unit_weight_lanes<L>();
            high_accepted = L::bits(leave_one_out_test<unit, true>(peer.moments, peer.high, w.weight, w.reciprocal,
                                                                   peer.extreme_factor(), with_own, limits));
            low_accepted = L::bits(leave_one_out_test<unit, true>(peer.moments, peer.low, w.weight, w.reciprocal,
                                                                  peer.extreme_factor(), with_own, limits));
        }
        for (std::size_t f = 0; f < samples.size(); ++f) {
            accepted_by_frame[f] = 0;
            const Lane<L> x = L::load_floats(samples[f] + i);
            const typename L::Mask finite = finite_samples<L>(x);
            const std::uint64_t finite_bits = L::bits(finite);
            if (finite_bits == 0) continue;
            const WeightLanes<L> w = weights.template at<L>(f, i);
            // A trimmed extreme is already out of the moments; NaN extremes match nothing.
            const typename L::Mask high = x == peer.high, low = x == peer.low;
            std::uint64_t verdict_bits;
            if constexpr (checked_before) {
                const std::uint64_t high_bits = L::bits(high), low_bits = L::bits(low);
                const std::uint64_t member_bits = L::bits(leave_one_out_test<unit, true>(
                    remove_own_sample<unit, true>(peer.moments, x, w.weight), x, w.weight, w.reciprocal,
                    peer.member_factor(), without_own, limits));
                verdict_bits = (member_bits & ~(high_bits | low_bits)) | (high_accepted & high_bits) |
                               (low_accepted & low_bits);
            } else {
                const typename L::Mask extreme = L::either(high, low);
                const SampleStatistics<L> peers =
                    select_statistics<L>(extreme, peer.moments, remove_own_sample<unit>(peer.moments, x, w.weight));
                const Lane<L> factor = L::select(extreme, peer.extreme_factor(), peer.member_factor());
                verdict_bits = L::bits(leave_one_out_test<unit>(peers, x, w.weight, w.reciprocal, factor,
                                                                select_entries<L>(extreme, with_own, without_own),
                                                                limits));
            }
            const std::uint64_t accepted_bits = finite_bits & verdict_bits;
            every_finite_accepted = every_finite_accepted && accepted_bits == finite_bits;
            if (accepted_bits == 0) continue;
            accepted_by_frame[f] = accepted_bits;
            accepted_total += static_cast<std::uint64_t>(std::popcount(accepted_bits));
            membership[f * membership_words + i / 64] |= accepted_bits << (i % 64);
        }
    });
    const SampleStatistics<L> start = load_statistics<kind, L>(statistics, i);
    // Statistics that start empty and take every finite sample, all of them in this call (a
    // call's finite samples are among the untrimmed count, so equal totals mean every lane's are
    // here), repeat pass 1's steps: the same samples in the same order through the same
    // arithmetic. Their bits are the untrimmed moments'.
    if (untrimmed != nullptr && every_finite_accepted && L::all(start.count == 0.0)) {
        const SampleStatistics<L> every_finite = load_statistics<kind, L>(*untrimmed, i);
        if (accepted_total == lane_sum<L>(every_finite.count)) {
            store_statistics<kind>(statistics, i, every_finite);
            return;
        }
    }
    SampleStatistics<L> screened = start;
    for (std::size_t f = 0; f < samples.size(); ++f) {
        if (accepted_by_frame[f] == 0) continue;
        const Lane<L> x = L::load_floats(samples[f] + i);
        SampleStatistics<L> added = screened;
        add_weighted_sample<unit>(added, x, weights.template at<L>(f, i).weight);
        screened = select_statistics<L>(L::from_bits(accepted_by_frame[f]), added, screened);
    }
    store_statistics<kind>(statistics, i, screened);
}

// Every frame's samples at block i integrated or rejected in frame order, first the verdicts
// (integrated lanes of frame k left in integrated_by_frame[k]), then the accumulators.
template <WeightKind kind, class L>
void final_block(const AccumulatorSlice& out, std::size_t i, const RunFrames& frames,
                 const RunFrameWeights<kind>& weights, const MomentPlanes& statistics,
                 const std::uint64_t* membership, std::size_t membership_words,
                 const RejectionThresholds& thresholds, std::uint8_t* codes, std::span<FrameSampleCounts> totals,
                 std::uint64_t* integrated_by_frame) {
    constexpr bool unit = kind == WeightKind::unit;
    constexpr std::uint64_t every_lane = (std::uint64_t{1} << L::width) - 1;
    const TestThresholds limits(thresholds);
    const Lane<L> variance_correction = L::broadcast(limits.variance_correction);
    const SampleStatistics<L> screened = load_statistics<kind, L>(statistics, i);
    const PeerCountEntries<L> with_own = peer_count_entries<unit, L>(screened.count, limits);
    const PeerCountEntries<L> without_own = peer_count_entries<unit, L>(screened.count - 1.0, limits);
    const bool counts_checked = peer_counts_in_range<L>(screened.count, limits);
    Lane<L> rejected = L::load_counts(out.rejected + i);
    Lane<L> coverage = L::load_counts(out.coverage + i);
    // Local copies: the code stores may alias what is behind the references.
    const std::span<const float* const> samples = frames.samples;
    const std::size_t code_stride = out.length;
    bool integrated_as_screened = true;
    std::uint64_t integrated_total = 0;
    with_counts_checked<unit>(counts_checked, [&](auto checked) {
        constexpr bool checked_before = decltype(checked)::value;
        for (std::size_t f = 0; f < samples.size(); ++f) {
            const Lane<L> x = L::load_floats(samples[f] + i);
            const typename L::Mask finite = finite_samples<L>(x);
            const std::uint64_t finite_bits = L::bits(finite);
            const std::uint64_t member_bits = (membership[f * membership_words + i / 64] >> (i % 64)) & every_lane;
            std::uint64_t integrated_bits = 0;
            if (finite_bits != 0) {
                const WeightLanes<L> w = weights.template at<L>(f, i);
                const SampleStatistics<L> without_sample =
                    remove_own_sample<unit, checked_before>(screened, x, w.weight);
                // Most frames are members in every lane: their peers need no select.
                SampleStatistics<L> peers = without_sample;
                PeerCountEntries<L> entries = without_own;
                if (member_bits != every_lane) {
                    const typename L::Mask member = L::from_bits(member_bits);
                    peers = select_statistics<L>(member, without_sample, screened);
                    entries = select_entries<L>(member, without_own, with_own);
                }
                const typename L::Mask accepted = leave_one_out_test<unit, checked_before>(
                    peers, x, w.weight, w.reciprocal, variance_correction, entries, limits);
                integrated_bits = finite_bits & L::bits(accepted);
                // Rejections are rare: most frames leave the counts alone.
                if (const std::uint64_t rejected_bits = finite_bits & ~integrated_bits; rejected_bits != 0)
                    rejected = rejected + L::select(L::from_bits(rejected_bits), L::broadcast(1.0), L::broadcast(0.0));
            }
            integrated_by_frame[f] = integrated_bits;
            integrated_as_screened = integrated_as_screened && integrated_bits == member_bits;
            integrated_total += static_cast<std::uint64_t>(std::popcount(integrated_bits));
            totals[f].examined += static_cast<std::uint64_t>(std::popcount(finite_bits));
            totals[f].integrated += static_cast<std::uint64_t>(std::popcount(integrated_bits));
            if (codes != nullptr)
                for (std::size_t l = 0; l < L::width; ++l)
                    codes[f * code_stride + i + l] =
                        static_cast<std::uint8_t>(((finite_bits >> l) & 1u) + ((integrated_bits >> l) & 1u));
        }
    });
    L::store_counts(out.rejected + i, rejected);
    // Accumulators that start empty and take exactly the samples screening kept, all of them in
    // this call (a call's members are among the screened count, so equal totals mean every lane's
    // are here), repeat the screened statistics' steps: the same samples in the same order
    // through the same arithmetic. Their bits are the screened statistics'.
    if (integrated_as_screened && L::all(coverage == 0.0) &&
        integrated_total == lane_sum<L>(screened.count)) {
        L::store_counts(out.coverage + i, screened.count);
        L::store_floats(out.mean + i, screened.mean);
        L::store_floats(out.second_moment + i, screened.second_moment);
        if constexpr (!unit) L::store_floats(out.weight_sum + i, screened.weight_sum);
        return;
    }
    // Kept in registers, rounded to single as the planes hold them.
    Lane<L> m = L::load_floats(out.mean + i);
    Lane<L> second = L::load_floats(out.second_moment + i);
    Lane<L> sum = unit ? L::broadcast(0.0) : L::load_floats(out.weight_sum + i);
    for (std::size_t f = 0; f < samples.size(); ++f) {
        if (integrated_by_frame[f] == 0) continue;
        const typename L::Mask integrated = L::from_bits(integrated_by_frame[f]);
        const Lane<L> x = L::load_floats(samples[f] + i);
        const WeightLanes<L> w = weights.template at<L>(f, i);
        coverage = coverage + L::select(integrated, L::broadcast(1.0), L::broadcast(0.0));
        Lane<L> mean, added;
        if constexpr (unit) {
            mean = m + (x - m) / coverage;
            added = second + (x - mean) * (x - m);
        } else {
            const Lane<L> total = sum + w.weight;
            mean = m + (x - m) * w.weight / total;
            added = second + (x - mean) * ((x - m) * w.weight);
            sum = L::select(integrated, L::to_float_precision(total), sum);
        }
        second = L::select(integrated, L::to_float_precision(added), second);
        m = L::select(integrated, L::to_float_precision(mean), m);
    }
    L::store_counts(out.coverage + i, coverage);
    L::store_floats(out.mean + i, m);
    L::store_floats(out.second_moment + i, second);
    if constexpr (!unit) L::store_floats(out.weight_sum + i, sum);
}

// Flattened: every lane helper inlined into the loops, the blocks' vectors kept in registers.
[[gnu::flatten]] void accumulate_peer_moments(WeightKind kind, const PeerMomentPlanes& records,
                                              const RunFrames& frames, std::size_t length) {
    with_weight_kind(kind, [&](auto k) {
        const RunFrameWeights<decltype(k)::value> weights(frames.weights);
        for_each_lane_block(length, [&]<class L>(std::size_t i, L) {
            accumulate_block<decltype(k)::value, L>(records, i, frames, weights);
        });
    });
}

[[gnu::flatten]] void estimate_sample_bounds(WeightKind kind, const PeerMomentPlanes& records, std::size_t length,
                                             std::span<const double> max_square_expectation) {
    const TrimmedFactorTable factors(max_square_expectation);
    with_weight_kind(kind, [&](auto k) {
        for_each_lane_block(length, [&]<class L>(std::size_t i, L) {
            PeerMoments<L> record = load_accumulating_moments<decltype(k)::value, L>(records, i);
            estimate_sample_bounds(record, factors);
            store_peer_moments<decltype(k)::value>(records, i, record);
        });
    });
}

[[gnu::flatten]] void screen_against_peers(WeightKind kind, const MomentPlanes& statistics,
                                           const PeerMomentPlanes& records, const MomentPlanes* untrimmed,
                                           const RunFrames& frames, std::size_t length,
                                           const RejectionThresholds& thresholds, std::uint64_t* membership,
                                           std::size_t membership_words) {
    thread_local platform::ThreadScratch<std::uint64_t> verdicts;
    std::uint64_t* accepted_by_frame = verdicts.take(frames.samples.size());
    with_weight_kind(kind, [&](auto k) {
        const RunFrameWeights<decltype(k)::value> weights(frames.weights);
        for_each_lane_block(length, [&]<class L>(std::size_t i, L) {
            screen_block<decltype(k)::value, L>(statistics, records, untrimmed, i, frames, weights, thresholds,
                                                membership, membership_words, accepted_by_frame);
        });
    });
}

[[gnu::flatten]] void final_pass(WeightKind kind, const AccumulatorSlice& out, const RunFrames& frames,
                                 const MomentPlanes& statistics, const std::uint64_t* membership,
                                 std::size_t membership_words, const RejectionThresholds& thresholds,
                                 std::uint8_t* codes, std::span<FrameSampleCounts> totals) {
    thread_local platform::ThreadScratch<std::uint64_t> verdicts;
    std::uint64_t* integrated_by_frame = verdicts.take(frames.samples.size());
    with_weight_kind(kind, [&](auto k) {
        const RunFrameWeights<decltype(k)::value> weights(frames.weights);
        for_each_lane_block(out.length, [&]<class L>(std::size_t i, L) {
            final_block<decltype(k)::value, L>(out, i, frames, weights, statistics, membership, membership_words,
                                               thresholds, codes, totals, integrated_by_frame);
        });
    });
}

}  // namespace

const BatchPassKernels& pass_kernels() {
    static constexpr BatchPassKernels kernels{accumulate_peer_moments, estimate_sample_bounds, screen_against_peers,
                                              final_pass};
    return kernels;
}
