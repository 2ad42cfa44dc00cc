/*
 * Follows a key through the blind index in steps: key to slot range, slot to pattern number,
 * number to pattern. Bad index contents come back as catalog errors, whereas a bad pattern number
 * from the caller throws.
 */
#include "core/blind/blind_index_lookup.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vantu::core {
namespace {

std::unexpected<CoreError> invalid_index(const char* fault) {
    return std::unexpected(CoreError::catalog(std::string("invalid blind index: ") + fault));
}

}  // namespace

std::expected<SlotRange, CoreError> index_key_range(const catalog::BlindIndex& index, std::uint64_t key) {
    const auto keys = index.keys();
    // The binary search relies on the keys being in ascending order.
    const auto found = std::lower_bound(keys.begin(), keys.end(), key);
    if (found == keys.end() || *found != key) return SlotRange{};
    const auto position = static_cast<std::size_t>(found - keys.begin());
    const auto bounds = index.candidate_bounds();
    // Each key's range ends where the next begins, so bounds 5 and 9 mean slots 5 to 8, and the
    // last key needs one extra bound.
    const std::uint64_t begin = bounds[position], end = bounds[position + 1];
    if (end < begin || end > index.reference_count()) return invalid_index("candidate range is out of bounds or reversed");
    return SlotRange{begin, end};
}

std::expected<std::uint32_t, CoreError> index_candidate_pattern(const catalog::BlindIndex& index,
                                                                std::uint64_t slot) {
    if (slot >= index.reference_count()) return invalid_index("candidate offset is out of bounds");
    const std::uint32_t pattern = index.references()[slot];
    if (pattern >= index.pattern_count()) return invalid_index("candidate refers past the pattern array");
    return pattern;
}

const catalog::BlindPattern& read_index_pattern(const catalog::BlindIndex& index, std::uint32_t pattern) {
    // Numbers obtained from index_candidate_pattern on the same index have already passed this
    // test.
    if (pattern >= index.pattern_count()) throw std::logic_error("blind pattern read past the pattern array");
    return index.patterns()[pattern];
}

}  // namespace vantu::core
