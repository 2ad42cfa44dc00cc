#include "stars/measure/clipped_background.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "platform/thread_pool.hpp"

namespace vantu::stars {
namespace {

constexpr std::size_t chunk = 4096;
constexpr double floor_value = 0x1p-52;

struct Sums {
    double total = 0.0;
    std::size_t count = 0;
};

constexpr std::size_t interleaved_chunks = 8;

// Sums of term(v) over the selected values among the first `length` of `count` consecutive
// chunks from `first`, each in index order. The chunks are walked side by side so their
// additions do not wait on one another; an unselected value adds +0.0, which changes no sum
// (none is ever -0.0).
template <std::size_t count, class Keep, class Term>
void sum_chunks(const double* first, std::size_t length, Keep keep, Term term, Sums* out) {
    double totals[count] = {};
    std::size_t kept[count] = {};
    for (std::size_t i = 0; i < length; ++i)
        for (std::size_t j = 0; j < count; ++j) {
            const double v = first[j * chunk + i];
            const bool selected = keep(v);
            totals[j] += selected ? term(v) : 0.0;
            kept[j] += selected;
        }
    for (std::size_t j = 0; j < count; ++j) out[j] = {totals[j], kept[j]};
}

// Sum of term(v) over the values that `keep` selects: per chunk in index order, then the
// chunks in order.
template <class Keep, class Term>
Sums chunked_sum(std::span<const double> values, Keep keep, Term term) {
    const std::size_t chunks = (values.size() + chunk - 1) / chunk;
    const std::size_t whole = values.size() / chunk;
    std::vector<Sums> partial(chunks);
    platform::parallel_for(chunks, 2 * interleaved_chunks, [&](std::size_t begin, std::size_t end) {
        std::size_t c = begin;
        for (; c + interleaved_chunks <= std::min(end, whole); c += interleaved_chunks)
            sum_chunks<interleaved_chunks>(values.data() + c * chunk, chunk, keep, term, partial.data() + c);
        for (; c < end; ++c)
            sum_chunks<1>(values.data() + c * chunk, std::min(chunk, values.size() - c * chunk), keep, term,
                          &partial[c]);
    });
    Sums sums;
    for (const Sums& p : partial) {
        sums.total += p.total;
        sums.count += p.count;
    }
    return sums;
}

// Mean first, then the mean squared deviation from it; count 0 when nothing is selected.
template <class Keep>
std::size_t mean_and_sigma(std::span<const double> values, Keep keep, ClippedStatistics& out) {
    const Sums sums = chunked_sum(values, keep, [](double v) { return v; });
    if (sums.count == 0) return 0;
    const double mean = sums.total / double(sums.count);
    const Sums squares = chunked_sum(values, keep, [mean](double v) { return (v - mean) * (v - mean); });
    out = {std::sqrt(squares.total / double(sums.count)), mean};
    return sums.count;
}

}  // namespace

ClippedStatistics clipped_background_sigma(std::span<const double> values, double kappa) {
    if (values.empty()) return {1.0, 1.0};
    ClippedStatistics current{};
    mean_and_sigma(values, [](double) { return true; }, current);
    double upper = current.mean + kappa * current.sigma;
    for (int pass = 1; pass <= 4; ++pass) {
        upper -= floor_value;
        ClippedStatistics next{};
        const auto selected = mean_and_sigma(values, [upper](double v) { return v > floor_value && v < upper; }, next);
        if (selected == 0) return current;
        const bool settled = std::fabs(next.sigma - current.sigma) <= 1e-5;
        current = next;
        if (settled) return current;
        upper = current.mean + kappa * current.sigma;
    }
    return current;
}

}  // namespace vantu::stars
