/*
 * Opening works in two steps: the shared file search yields a path, which is mapped and passed to
 * from_map for the header and length checks. Only a map that passes becomes a BlindIndex, which
 * then owns it. The three counts read from the header fix where each section starts, so the
 * accessors compute offsets without further checks. The spans they return point into the map and
 * are valid only while it stays mapped.
 */
#include "core/catalog/blind_index.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "base/checked.hpp"
#include "base/little_endian.hpp"
#include "base/path_display.hpp"
#include "base/result.hpp"

namespace vantu::core::catalog {
namespace {

constexpr std::uint64_t header_size = 64;
constexpr std::uint32_t descriptor_schema = 128;
constexpr std::uint32_t tier_schema = 1;
constexpr std::uint64_t pattern_record_size = sizeof(BlindPattern);

// 68 + 12·keys + 4·references + 44·patterns, or none when it overflows. References and
// patterns are checked to be below 2^32 first, so only the key count can overflow.
std::optional<std::uint64_t> expected_file_length(std::uint64_t keys, std::uint64_t references,
                                                  std::uint64_t patterns) {
    // Only this product and the final sum need checking: with both other counts below 2^32 the
    // inner sum stays under 2^38. For 2 keys, 3 references and 1 pattern it is 24 + (64 + 4 + 12 +
    // 44) = 148 bytes.
    return base::checked_mul(keys, 12).and_then([&](std::size_t key_bytes) {
        return base::checked_add(key_bytes, header_size + 4 + 4 * references + pattern_record_size * patterns);
    });
}

}  // namespace

std::expected<BlindIndex, DataFileOpenError> BlindIndex::open(const std::optional<std::filesystem::path>& path) {
    const auto file = VANTU_TRY(locate_file_to_open(path, blind_index_request));
    auto map = platform::ReadOnlyMemoryMap::open(file);
    // A mapping failure becomes the same error type as a format fault, so the one branch below
    // adds the path and prefix to both.
    std::expected<BlindIndex, CatalogIoError> index =
        map ? from_map(std::move(*map)) : std::unexpected(system_io_error(std::move(map).error()));
    if (!index) {
        return std::unexpected(DataFileOpenError{
            DataFileOpenError::Kind::Unreadable,
            "catalog error: invalid blind index " + base::display_path(file) + ": " + index.error().text});
    }
    return std::move(*index);
}

std::expected<BlindIndex, CatalogIoError> BlindIndex::from_map(platform::ReadOnlyMemoryMap map) {
    const std::byte* file = map.bytes().data();
    const std::uint64_t length = map.size();
    // The length is tested first, because memcmp and the header reads below, which reach byte 47,
    // need those bytes to be mapped.
    if (length < header_size || std::memcmp(file, "VANTUBI1", 8) != 0) {
        return std::unexpected(invalid_catalog_data("not a VANTUBI1 blind index"));
    }
    const auto keys = base::load_little_endian<std::uint64_t>(file + 8);
    const auto references = base::load_little_endian<std::uint64_t>(file + 16);
    const auto patterns = base::load_little_endian<std::uint64_t>(file + 24);
    const auto first_parameter = base::load_little_endian<float>(file + 32);
    const auto second_parameter = base::load_little_endian<float>(file + 36);
    // The parameters are only checked here; the index does not keep them.
    if (!std::isfinite(first_parameter) || !std::isfinite(second_parameter) || !(second_parameter > 0.0f)) {
        return std::unexpected(invalid_catalog_data("invalid build parameters"));
    }
    if (base::load_little_endian<std::uint32_t>(file + 40) != descriptor_schema ||
        base::load_little_endian<std::uint32_t>(file + 44) != tier_schema) {
        return std::unexpected(invalid_catalog_data("unsupported descriptor or tier schema"));
    }
    // This must come before expected_file_length, whose inner sum is unchecked and relies on these
    // limits.
    if (references >= (std::uint64_t{1} << 32) || patterns >= (std::uint64_t{1} << 32)) {
        return std::unexpected(invalid_catalog_data("index arrays exceed the format limits"));
    }
    const auto expected_length = expected_file_length(keys, references, patterns);
    if (!expected_length) return std::unexpected(invalid_catalog_data("index size overflows this platform"));
    // The match must be exact, so a file with trailing bytes is refused just like a truncated one.
    if (length != *expected_length) {
        return std::unexpected(invalid_catalog_data("file length is " + std::to_string(length) + ", expected " +
                                                    std::to_string(*expected_length)));
    }
    return BlindIndex(std::move(map), keys, references, patterns);
}

std::span<const std::uint64_t> BlindIndex::keys() const { return section<std::uint64_t>(header_size, key_count_); }

// There is one bound more than there are keys, so even an index without keys has one. With 2 keys
// the bounds start at 64 + 16 = 80 and end at 92.
std::span<const std::uint32_t> BlindIndex::candidate_bounds() const {
    return section<std::uint32_t>(header_size + 8 * key_count_, key_count_ + 1);
}

std::span<const std::uint32_t> BlindIndex::references() const {
    return section<std::uint32_t>(header_size + 12 * key_count_ + 4, reference_count_);
}

// Continuing with 2 keys and 3 references, the patterns start at 64 + 24 + 4 + 12 = 104; one
// record ends at 148, the expected file length.
std::span<const BlindPattern> BlindIndex::patterns() const {
    return section<BlindPattern>(header_size + 12 * key_count_ + 4 + 4 * reference_count_, pattern_count_);
}

}  // namespace vantu::core::catalog
