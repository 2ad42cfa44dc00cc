#include "core/catalog/blind_index.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "core/catalog/data_file_locate.hpp"

namespace vantu::core::catalog {
namespace {

// The sections are read in place, in the file's byte order.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint64_t header_size = 64;
constexpr std::uint32_t descriptor_schema = 128;
constexpr std::uint32_t tier_schema = 1;
constexpr std::uint64_t pattern_record_size = sizeof(BlindPattern);

template <class T>
T load(const std::byte* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Byte offsets of the sections after the keys and the file length they imply; none when
// 64-bit arithmetic overflows.
struct SectionLayout {
    std::uint64_t bounds;
    std::uint64_t references;
    std::uint64_t patterns;
    std::uint64_t length;
};

std::optional<SectionLayout> section_layout(std::uint64_t keys, std::uint64_t references, std::uint64_t patterns) {
    SectionLayout layout;
    std::uint64_t key_bytes, bound_bytes, bound_entries, reference_bytes, pattern_bytes;
    if (__builtin_mul_overflow(keys, 8, &key_bytes) || __builtin_add_overflow(header_size, key_bytes, &layout.bounds) ||
        __builtin_add_overflow(keys, 1, &bound_entries) || __builtin_mul_overflow(bound_entries, 4, &bound_bytes) ||
        __builtin_add_overflow(layout.bounds, bound_bytes, &layout.references) ||
        __builtin_mul_overflow(references, 4, &reference_bytes) ||
        __builtin_add_overflow(layout.references, reference_bytes, &layout.patterns) ||
        __builtin_mul_overflow(patterns, pattern_record_size, &pattern_bytes) ||
        __builtin_add_overflow(layout.patterns, pattern_bytes, &layout.length)) {
        return std::nullopt;
    }
    return layout;
}

}  // namespace

std::expected<BlindIndex, DataFileOpenError> BlindIndex::open(const std::optional<std::filesystem::path>& path) {
    auto located = locate_data_file(path, blind_index_request);
    if (auto* error = std::get_if<DataFileLocateError>(&located)) {
        return std::unexpected(DataFileOpenError{DataFileOpenError::Kind::NotFound, error->text()});
    }
    const auto& file = std::get<std::filesystem::path>(located);
    auto map = platform::ReadOnlyMemoryMap::open(file);
    std::expected<BlindIndex, CatalogIoError> index =
        map ? from_map(std::move(*map)) : std::unexpected(system_io_error(std::move(map).error()));
    if (!index) {
        return std::unexpected(DataFileOpenError{
            DataFileOpenError::Kind::Unreadable,
            "catalog error: invalid blind index " + file.string() + ": " + index.error().text});
    }
    return std::move(*index);
}

std::expected<BlindIndex, CatalogIoError> BlindIndex::from_map(platform::ReadOnlyMemoryMap map) {
    const std::byte* file = map.bytes().data();
    const std::uint64_t length = map.size();
    if (length < header_size || std::memcmp(file, "VANTUBI1", 8) != 0) {
        return std::unexpected(invalid_catalog_data("not a VANTUBI1 blind index"));
    }
    const auto keys = load<std::uint64_t>(file + 8);
    const auto references = load<std::uint64_t>(file + 16);
    const auto patterns = load<std::uint64_t>(file + 24);
    const auto first_parameter = load<float>(file + 32);
    const auto second_parameter = load<float>(file + 36);
    if (!std::isfinite(first_parameter) || !std::isfinite(second_parameter) || !(second_parameter > 0.0f)) {
        return std::unexpected(invalid_catalog_data("invalid build parameters"));
    }
    if (load<std::uint32_t>(file + 40) != descriptor_schema || load<std::uint32_t>(file + 44) != tier_schema) {
        return std::unexpected(invalid_catalog_data("unsupported descriptor or tier schema"));
    }
    if (references >= (std::uint64_t{1} << 32) || patterns >= (std::uint64_t{1} << 32)) {
        return std::unexpected(invalid_catalog_data("index arrays exceed the format limits"));
    }
    const auto layout = section_layout(keys, references, patterns);
    if (!layout) return std::unexpected(invalid_catalog_data("index size overflows this platform"));
    if (length != layout->length) {
        return std::unexpected(invalid_catalog_data("file length is " + std::to_string(length) + ", expected " +
                                                    std::to_string(layout->length)));
    }
    return BlindIndex(std::move(map), keys, references, patterns);
}

std::span<const std::uint64_t> BlindIndex::keys() const { return section<std::uint64_t>(header_size, key_count_); }

std::span<const std::uint32_t> BlindIndex::candidate_bounds() const {
    return section<std::uint32_t>(header_size + 8 * key_count_, key_count_ + 1);
}

std::span<const std::uint32_t> BlindIndex::references() const {
    return section<std::uint32_t>(header_size + 12 * key_count_ + 4, reference_count_);
}

std::span<const BlindPattern> BlindIndex::patterns() const {
    return section<BlindPattern>(header_size + 12 * key_count_ + 4 + 4 * reference_count_, pattern_count_);
}

}  // namespace vantu::core::catalog
