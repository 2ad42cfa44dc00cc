#pragma once

// Numeric vectors and matrices held in the data blocks of Property elements, read as 64-bit
// floats with their shape. Problems are texts naming the property; the caller decides
// whether a text is an error or a warning.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xisf/xisf_element.hpp"
#include "xisf/xisf_error.hpp"

namespace vantu::xisf {

// Property elements by key (compared bytewise).
using SolutionPropertyMap = std::map<std::string, XisfElement, std::less<>>;

// Values in stored order (a matrix row by row); a vector has one column.
struct RealArray {
    std::vector<double> values;
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
};

// None when the key is absent.
using PropertyRead = std::expected<std::optional<RealArray>, std::string>;

PropertyRead read_real_array_property(const SolutionPropertyMap& properties, std::string_view key);

// A matrix of `columns` columns and, when given, `rows` rows.
PropertyRead read_real_matrix_property(const SolutionPropertyMap& properties, std::string_view key,
                                       std::uint64_t columns, std::optional<std::uint64_t> rows);

// A one-column array of `length` rows when given.
PropertyRead read_real_vector_property(const SolutionPropertyMap& properties, std::string_view key,
                                       std::optional<std::uint64_t> length);

// The trimmed attribute as an unsigned size.
std::expected<std::uint64_t, std::string> read_count_attribute(const XisfElement& element, std::string_view key,
                                                               std::string_view attribute);

struct PropertyBlockBytes {
    std::vector<std::byte> bytes;
    bool big_endian = false;
};

// The bytes of a property's data block: loaded with the header, or decoded from its text;
// verified, decompressed and unshuffled as its attributes say.
XisfResult<PropertyBlockBytes> read_property_block_bytes(const XisfElement& element,
                                                         std::optional<std::uint64_t> expected_size);

}  // namespace vantu::xisf
