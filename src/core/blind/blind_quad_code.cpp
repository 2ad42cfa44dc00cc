/*
 * Turns four image positions into integer lookup keys. order_quad_stars puts the stars in
 * canonical order and rejects a quadruple without extent; quad_code divides the sorted distances
 * by the largest, which removes scale; quad_code_keys bins the five ratios and packs each
 * combination of bins into a key. Ratios close to a bin edge get two bins, so small position
 * errors can still reach the same key.
 */
#include "core/blind/blind_quad_code.hpp"

#include <algorithm>
#include <cmath>

#include "base/saturating_cast.hpp"
#include "base/total_order.hpp"

namespace vantu::core {
namespace {

constexpr double levels = 128.0;

// d01, d02, d03, d12, d13, d23.
std::array<double, 6> pairwise_distances(const QuadPositions& p) {
    auto d = [&](int i, int j) { return std::hypot(p[i].x - p[j].x, p[i].y - p[j].y); };
    return {d(0, 1), d(0, 2), d(0, 3), d(1, 2), d(1, 3), d(2, 3)};
}

// The bins one code value may fall in: its own, then possibly the neighbour it is close to.
struct BinChoices {
    std::int64_t bins[2];
    int count;
};

// The value 0.5 gives t = 64 and f = 0, hence bins 64 and 63; 0.503 gives f = 0.384 and bin 64
// alone. Without q > 0, a value near zero would ask for bin -1.
BinChoices bin_choices(double value) {
    const double t = value * levels;
    const auto q = base::saturating_cast<std::int64_t>(t);
    const double f = t - static_cast<double>(q);
    if (q > 0 && f < 0.256) return {{q, q - 1}, 2};
    if (q <= 254 && f > 0.744) return {{q, q + 1}, 2};
    return {{q, q}, 1};
}

}  // namespace

std::optional<CanonicalQuad> order_quad_stars(const QuadPositions& positions) {
    const auto [d01, d02, d03, d12, d13, d23] = pairwise_distances(positions);
    const double longest = std::max({0.0, d01, d02, d03, d12, d13, d23});
    // Starting the maximum at 0.0 leaves NaN distances out, so four NaN positions also end here.
    if (!(longest > 0.0)) return std::nullopt;
    const std::array<std::uint64_t, 4> sums = {
        base::total_order_key(d01 + d02 + d03), base::total_order_key(d01 + d12 + d13),
        base::total_order_key(d02 + d12 + d23), base::total_order_key(d03 + d13 + d23)};
    std::array<int, 4> order = {0, 1, 2, 3};
    for (int i = 1; i < 4; ++i)
        for (int j = i; j > 0 && sums[order[j]] < sums[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
    CanonicalQuad canonical{{}, longest};
    for (int i = 0; i < 4; ++i) canonical.positions[i] = positions[order[i]];
    return canonical;
}

QuadCode quad_code(const QuadPositions& positions) {
    std::array<double, 6> d = pairwise_distances(positions);
    std::sort(d.begin(), d.end(), base::total_order_less<double>);
    // The floor avoids 0/0 when all four positions coincide.
    const double largest = std::max(d[5], 1e-12);
    return {d[0] / largest, d[1] / largest, d[2] / largest, d[3] / largest, d[4] / largest};
}

std::uint64_t pack_quad_key(const std::array<std::uint8_t, 5>& bytes) {
    std::uint64_t key = 0;
    for (std::uint8_t byte : bytes) key = key << 8 | byte;
    return key;
}

std::vector<std::uint64_t> quad_code_keys(const QuadCode& code) {
    std::array<BinChoices, 5> choices;
    std::size_t combinations = 1;
    for (int i = 0; i < 5; ++i) {
        choices[i] = bin_choices(code[i]);
        combinations *= static_cast<std::size_t>(choices[i].count);
    }
    std::vector<std::uint64_t> keys;
    keys.reserve(combinations);
    // n is read as a number with one digit per value, each digit's base being that value's count.
    // With counts 2, 1, 2, 1, 1, n = 1 switches the first value and n = 2 the third.
    for (std::size_t n = 0; n < combinations; ++n) {
        std::array<std::uint8_t, 5> bytes;
        std::size_t rest = n;
        for (int i = 0; i < 5; ++i) {
            const auto count = static_cast<std::size_t>(choices[i].count);
            bytes[i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(choices[i].bins[rest % count], 0, 255));
            rest /= count;
        }
        keys.push_back(pack_quad_key(bytes));
    }
    return keys;
}

}  // namespace vantu::core
