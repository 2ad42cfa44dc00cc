// The per-position records of the three batch passes and the leave-one-out test, over lanes `L`
// (ScalarLanes, or a target's vector lanes). Fields are of single precision, held in double
// lanes; every update computes in double precision and rounds when it keeps a value, so each
// lane gives the bits of the one-position form. Included inside a target's namespace.

namespace {

template <class L>
using Lane = typename L::Vector;

// Mean, second moment, weight sum and count of a set of samples.
template <class L>
struct SampleStatistics {
    Lane<L> mean{}, second_moment{}, weight_sum{}, count{};
};

template <class L>
SampleStatistics<L> select_statistics(typename L::Mask mask, const SampleStatistics<L>& a,
                                      const SampleStatistics<L>& b) {
    return {L::select(mask, a.mean, b.mean), L::select(mask, a.second_moment, b.second_moment),
            L::select(mask, a.weight_sum, b.weight_sum), L::select(mask, a.count, b.count)};
}

// Pass 1: the moments of every finite sample of a position, with its extremes; see
// PeerMomentPlanes for what estimate_sample_bounds leaves in them.
template <class L>
struct PeerMoments {
    SampleStatistics<L> moments;
    Lane<L> high = L::broadcast(-std::numeric_limits<double>::infinity());
    Lane<L> low = L::broadcast(std::numeric_limits<double>::infinity());
    Lane<L> high_weight{}, low_weight{};

    Lane<L> member_factor() const { return high_weight; }
    Lane<L> extreme_factor() const { return low_weight; }
};

// Finite: magnitude at most the largest finite float (NaN fails the comparison).
template <class L>
typename L::Mask finite_samples(Lane<L> x) {
    return L::abs(x) <= static_cast<double>(std::numeric_limits<float>::max());
}

// Weight sums are rounded to single as the planes hold them. With `unit_weights` (every weight
// 1) each weight sum equals its count, a whole number that is exact below 2^24 frames: the
// rounding and the tests a weight could decide are left out.
template <bool unit_weights = false, class L>
void add_weighted_sample(SampleStatistics<L>& s, Lane<L> x, Lane<L> w) {
    const Lane<L> total = s.weight_sum + w;
    const Lane<L> m = s.mean;
    const Lane<L> mean = m + (x - m) * w / total;
    s.second_moment = L::to_float_precision(s.second_moment + (x - mean) * ((x - m) * w));
    s.mean = L::to_float_precision(mean);
    s.weight_sum = unit_weights ? total : L::to_float_precision(total);
    s.count = s.count + 1.0;
}

// The statistics without sample x of weight w; the caller checks that weight remains.
template <bool unit_weights = false, class L>
SampleStatistics<L> remove_weighted_sample(const SampleStatistics<L>& s, Lane<L> x, Lane<L> w) {
    const Lane<L> total = s.weight_sum - w;
    const Lane<L> m = s.mean;
    const Lane<L> mean = m + (m - x) * w / total;
    const Lane<L> second = s.second_moment - (x - mean) * ((x - m) * w);
    return {L::to_float_precision(mean), L::to_float_precision(L::select(second < 0.0, L::broadcast(0.0), second)),
            unit_weights ? total : L::to_float_precision(total), s.count - 1.0};
}

// Empty when fewer than two samples or no weight would remain (with unit weights, two
// samples leave one). `counts_checked`: the caller knows every lane has two or more samples
// (with unit weights).
template <bool unit_weights = false, bool counts_checked = false, class L>
SampleStatistics<L> remove_own_sample(const SampleStatistics<L>& s, Lane<L> x, Lane<L> w) {
    if constexpr (unit_weights && counts_checked) return remove_weighted_sample<unit_weights>(s, x, w);
    typename L::Mask empty = s.count < 2.0;
    if constexpr (!unit_weights) empty = L::either(empty, s.weight_sum - w <= 0.0);
    if (L::all(empty)) return {};
    return select_statistics<L>(empty, SampleStatistics<L>{}, remove_weighted_sample<unit_weights>(s, x, w));
}

// The larger of the two, the floor for a NaN value and for an equal one. Taking the floor on a
// tie matches the processors' max instruction, so this compiles to one; it differs from taking
// the value only in the sign of a zero, which the test only compares.
template <class L>
Lane<L> max_ignoring_nan(Lane<L> value, Lane<L> floor) {
    return L::select(value > floor, value, floor);
}

// What the test reads of the thresholds, taken out before a block's frame loop: as locals they
// stay in registers, where the fields behind a reference would be read again after every store
// of outcome code bytes (which may alias anything).
struct TestThresholds {
    explicit TestThresholds(const RejectionThresholds& thresholds)
        : predictive_bounds(thresholds.predictive_bounds.data()),
          unit_predictive_variance(thresholds.unit_predictive_variance.data()),
          entries(static_cast<double>(thresholds.unit_predictive_variance.size())),
          minimum_sigma(thresholds.minimum_sigma),
          variance_correction(thresholds.variance_correction) {}

    const double* predictive_bounds;
    const double* unit_predictive_variance;
    double entries;
    double minimum_sigma;
    double variance_correction;
};

// The table entries the test reads for each lane's count of peers. A block's counts stay the
// same while its frames go by, so a block reads them once rather than a gather each sample.
template <class L>
struct PeerCountEntries {
    Lane<L> below, above;      // the multipliers of s below and above the mean
    Lane<L> unit_variance{};   // the predictive variance factor of unit-weight peers
};

template <class L>
PeerCountEntries<L> select_entries(typename L::Mask mask, const PeerCountEntries<L>& a, const PeerCountEntries<L>& b) {
    return {L::select(mask, a.below, b.below), L::select(mask, a.above, b.above),
            L::select(mask, a.unit_variance, b.unit_variance)};
}

// Counts the test refuses read entry 0 (the test throws before it uses them); with unit weights
// the variance factor is never read.
template <bool unit_weights = false, class L>
PeerCountEntries<L> peer_count_entries(Lane<L> count, const TestThresholds& thresholds) {
    const Lane<L> peers =
        L::select(L::both(count >= 0.0, count + 1.0 < thresholds.entries), count, L::broadcast(0.0));
    // Entry peers + 1 of the bounds keeps the multiplier below the mean; the one above follows.
    const Lane<L> below = 2.0 * peers + 2.0;
    PeerCountEntries<L> entries{L::gather(thresholds.predictive_bounds, below),
                                L::gather(thresholds.predictive_bounds, below + 1.0)};
    if constexpr (!unit_weights) entries.unit_variance = L::gather(thresholds.unit_predictive_variance, peers);
    return entries;
}

// Unit weights: whether every lane of a block whose peers count `count` with a sample's own
// and count - 1 without it has enough peers for the full test and no more than the tables
// hold. The frame loop then need not check either count.
template <class L>
bool peer_counts_in_range(Lane<L> count, const TestThresholds& thresholds) {
    return L::all(L::both(count >= 3.0, count + 1.0 < thresholds.entries));
}

// Whether x (frame weight w, reciprocal r) belongs with peers `s`; `factor` scales their
// second moment; `entries` are those of s.count. `counts_checked`: the caller knows every lane
// has two peers or more and no more than the tables hold.
template <bool unit_weights = false, bool counts_checked = false, class L>
typename L::Mask leave_one_out_test(const SampleStatistics<L>& s, Lane<L> x, Lane<L> w, Lane<L> r, Lane<L> factor,
                                    const PeerCountEntries<L>& entries, const TestThresholds& thresholds) {
    const Lane<L> k = s.count;
    const Lane<L> total = s.weight_sum;
    typename L::Mask trivial = L::from_bits(0);
    if constexpr (!(unit_weights && counts_checked)) {
        trivial = k < 2.0;
        if constexpr (!unit_weights) trivial = L::either(trivial, L::negate(total > 0.0));
        if (L::all(trivial)) return trivial;
        if (L::any(L::both(L::negate(trivial), k + 1.0 >= thresholds.entries)))
            throw std::logic_error("a sample has more peers than frames");
    }
    const Lane<L> spread = L::to_float_precision(s.second_moment * factor);
    const Lane<L> minimum_sigma = L::broadcast(thresholds.minimum_sigma);
    const Lane<L> d = x - s.mean;
    const typename L::Mask plain = L::both(w == 1.0, total == k);
    const bool every_plain = unit_weights || L::all(L::either(plain, trivial));
    if (every_plain) {
        // With unit scale the verdict follows from d^2 (k - 1) against bound^2 max(spread,
        // floors^2 (k - 1)), free of the division and the square root. Their rounding differs
        // from the exact form's by far less than 1e-12, so lanes beyond that margin of the limit
        // get the exact verdict; otherwise (or for NaN) the exact form decides.
        const Lane<L> peers_less_one = k - 1.0;
        Lane<L> floor = max_ignoring_nan<L>(spread, minimum_sigma * minimum_sigma * peers_less_one);
        // The mean floor |mean| 2^-20 squared: scaling by powers of two is exact here, so this
        // is its square times k - 1 to the bit.
        floor = max_ignoring_nan<L>(floor, s.mean * s.mean * (0x1p-40 * peers_less_one));
        const Lane<L> bound = L::select(d < 0.0, entries.below, entries.above);
        const Lane<L> distance = d * d * peers_less_one;
        const Lane<L> limit = bound * bound * floor;
        // Most blocks keep every sample: they need not look for lanes beyond the margin.
        const typename L::Mask accepted = L::either(trivial, distance < limit * (1.0 - 1e-12));
        if (L::all(accepted)) return accepted;
        if (L::all(L::either(accepted, distance > limit * (1.0 + 1e-12)))) return accepted;
    }
    Lane<L> scale = L::broadcast(1.0);
    if (!every_plain) {
        scale = L::select(plain, scale, L::sqrt((1.0 / total + r) / entries.unit_variance));
    }
    const Lane<L> mean_floor = L::abs(s.mean) * 8.0 * 0x1p-23;
    Lane<L> sigma = L::sqrt(spread / (k - 1.0)) * scale;
    sigma = max_ignoring_nan<L>(sigma, minimum_sigma);
    sigma = max_ignoring_nan<L>(sigma, mean_floor);
    return L::either(trivial, L::negate(L::either(d < -entries.below * sigma, d > entries.above * sigma)));
}

// The variance factors a record of each count takes once its highest and lowest sample are
// out. They depend on the count alone, so a call works them out once per count rather than
// dividing in every block.
class TrimmedFactorTable {
public:
    explicit TrimmedFactorTable(std::span<const double> max_square_expectation)
        : counts_(max_square_expectation.size()), factors_(scratch_.take(2 * counts_)) {
        for (std::size_t count = 0; count < counts_; ++count) {
            const double c = static_cast<double>(count);
            const double e = 2.0 * max_square_expectation[count];
            factors_[count] = static_cast<float>(c - 2.0 - e > 0.0 ? (c - 4.0) / (c - 2.0 - e) : 1.0);
            factors_[counts_ + count] = static_cast<float>(c - 1.0 - e > 0.0 ? (c - 3.0) / (c - 1.0 - e) : 1.0);
        }
    }

    std::size_t counts() const { return counts_; }
    const double* high() const { return factors_; }
    const double* low() const { return factors_ + counts_; }

private:
    static thread_local platform::ThreadScratch<double> scratch_;
    std::size_t counts_;
    double* factors_;
};

thread_local platform::ThreadScratch<double> TrimmedFactorTable::scratch_;

// Takes the highest and lowest sample out of a record of 10 or more and sets the factors.
template <class L>
void estimate_sample_bounds(PeerMoments<L>& record, const TrimmedFactorTable& factors) {
    const Lane<L> c = record.moments.count;
    const typename L::Mask few = c < 10.0;
    if (L::all(few)) {
        record.high = record.low = L::broadcast(std::numeric_limits<double>::quiet_NaN());
        record.high_weight = record.low_weight = L::broadcast(1.0);
        return;
    }
    if (L::any(L::both(L::negate(few), c >= static_cast<double>(factors.counts()))))
        throw std::logic_error("a sample has more peers than frames");
    const SampleStatistics<L>& s = record.moments;
    const Lane<L> w_high = record.high_weight, w_low = record.low_weight;
    const SampleStatistics<L> without_high = remove_weighted_sample(s, record.high, w_high);
    const typename L::Mask no_weight = L::either(s.weight_sum - w_high <= 0.0, without_high.weight_sum - w_low <= 0.0);
    const SampleStatistics<L> trimmed =
        select_statistics<L>(no_weight, SampleStatistics<L>{}, remove_weighted_sample(without_high, record.low, w_low));
    const Lane<L> count_entry = L::select(few, L::broadcast(0.0), c);
    record.moments = select_statistics<L>(few, record.moments, trimmed);
    record.high = L::select(few, L::broadcast(std::numeric_limits<double>::quiet_NaN()), record.high);
    record.low = L::select(few, L::broadcast(std::numeric_limits<double>::quiet_NaN()), record.low);
    record.high_weight = L::select(few, L::broadcast(1.0), L::gather(factors.high(), count_entry));
    record.low_weight = L::select(few, L::broadcast(1.0), L::gather(factors.low(), count_entry));
}

}  // namespace
