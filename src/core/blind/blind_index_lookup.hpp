#pragma once

// Bounds-checked reads of the blind index's candidate sections. The file's length is checked
// at opening, but not its contents: a range or pattern number that leads outside its section
// is the catalog error "invalid blind index: …".

#include <cstdint>
#include <expected>

#include "core/catalog/blind_index.hpp"
#include "core/solve/solve_error.hpp"

namespace vantu::core {

// Candidate slots [begin, end).
struct SlotRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The slots of `key`; empty when the index lacks the key.
std::expected<SlotRange, CoreError> index_key_range(const catalog::BlindIndex& index, std::uint64_t key);

// The pattern number in `slot`, below the pattern count.
std::expected<std::uint32_t, CoreError> index_candidate_pattern(const catalog::BlindIndex& index,
                                                                std::uint64_t slot);

// `pattern` must be below the pattern count.
const catalog::BlindPattern& read_index_pattern(const catalog::BlindIndex& index, std::uint32_t pattern);

}  // namespace vantu::core
