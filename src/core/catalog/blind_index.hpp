#pragma once

// The memory-mapped whole-sky pattern index of the blind solver: a 64-byte header, then the
// sorted pattern keys, each key's candidate range, the candidate pattern numbers and the
// 44-byte pattern records, back to back. The file's exact length is checked at opening, so
// the sections below always lie inside the map; their contents (key order, ranges, pattern
// numbers) are the reader's to check.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

#include "core/catalog/catalog_io_error.hpp"
#include "core/catalog/data_file_open_error.hpp"
#include "platform/files/memory_map.hpp"

namespace vantu::core::catalog {

// The four stars of one catalog pattern in standard coordinates (degrees) about its
// reference point, in canonical star order, with the pattern's largest star distance.
struct BlindPattern {
    float xi0, eta0, xi1, eta1, xi2, eta2, xi3, eta3;
    float ref_ra, ref_dec;
    float longest_side;
};
static_assert(sizeof(BlindPattern) == 44);

class BlindIndex {
public:
    // Finds the index (an explicit file or folder, else the standard search) and maps it.
    // Open and format failures read "catalog error: invalid blind index {path}: {reason}".
    static std::expected<BlindIndex, DataFileOpenError> open(const std::optional<std::filesystem::path>& path);
    // The checks of opening on an already mapped file; texts without path or prefix.
    static std::expected<BlindIndex, CatalogIoError> from_map(platform::ReadOnlyMemoryMap map);

    std::uint64_t key_count() const { return key_count_; }
    std::uint64_t reference_count() const { return reference_count_; }
    std::uint64_t pattern_count() const { return pattern_count_; }

    // key_count() keys, meant to ascend.
    std::span<const std::uint64_t> keys() const;
    // key_count() + 1 bounds: key i's candidates are references()[bounds[i] .. bounds[i + 1]).
    std::span<const std::uint32_t> candidate_bounds() const;
    // reference_count() pattern numbers, meant to be below pattern_count().
    std::span<const std::uint32_t> references() const;
    std::span<const BlindPattern> patterns() const;

private:
    BlindIndex(platform::ReadOnlyMemoryMap map, std::uint64_t key_count, std::uint64_t reference_count,
               std::uint64_t pattern_count)
        : map_(std::move(map)),
          key_count_(key_count),
          reference_count_(reference_count),
          pattern_count_(pattern_count) {}

    template <class T>
    std::span<const T> section(std::uint64_t offset, std::uint64_t count) const {
        return {reinterpret_cast<const T*>(map_.bytes().data() + offset), count};
    }

    platform::ReadOnlyMemoryMap map_;
    std::uint64_t key_count_;
    std::uint64_t reference_count_;
    std::uint64_t pattern_count_;
};

}  // namespace vantu::core::catalog
