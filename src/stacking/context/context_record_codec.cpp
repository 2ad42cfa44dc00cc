/*
 * Decodes record fields from a byte span, each read starting at the shared offset at_ and moving
 * it on, so calls must follow the order in which the fields were written. Errors travel up as
 * texts through VANTU_TRY.
 */
#include "stacking/context/context_record_codec.hpp"

#include "base/result.hpp"
#include "base/utf8.hpp"

namespace vantu::stacking {

std::expected<std::uint64_t, std::string> RecordReader::varint(unsigned bits) {
    auto value = base::read_varint(bytes_, at_, bits);
    if (value) return *value;
    if (value.error() == base::VarintFault::end_of_input) return std::unexpected(std::string(ended_early));
    return std::unexpected("varint too long for a " + std::to_string(bits) + "-bit value");
}

std::expected<std::uint32_t, std::string> RecordReader::u32() {
    return static_cast<std::uint32_t>(VANTU_TRY(varint(32)));
}

std::expected<float, std::string> RecordReader::f32() {
    return std::bit_cast<float>(VANTU_TRY(little_endian<std::uint32_t>()));
}

std::expected<double, std::string> RecordReader::f64() {
    return std::bit_cast<double>(VANTU_TRY(little_endian<std::uint64_t>()));
}

std::expected<std::uint8_t, std::string> RecordReader::byte() {
    if (left() == 0) return std::unexpected(std::string(ended_early));
    return std::to_integer<std::uint8_t>(bytes_[at_++]);
}

// Only 0 and 1 are accepted; a byte such as 2 is an error, not true.
std::expected<bool, std::string> RecordReader::tag() {
    const std::uint8_t value = VANTU_TRY(byte());
    if (value > 1) return std::unexpected("invalid option tag " + std::to_string(value));
    return value == 1;
}

// Dividing the bytes left avoids the overflow that multiplying a huge claimed count could cause.
// With 10 bytes left and a minimum of 4, a count of 2 passes and 3 fails. The minimum must not be
// zero.
std::expected<std::uint64_t, std::string> RecordReader::count(std::size_t minimum_bytes) {
    const std::uint64_t value = VANTU_TRY(u64());
    if (value > left() / minimum_bytes)
        return std::unexpected("list of " + std::to_string(value) + " entries is longer than its data");
    return value;
}

std::expected<std::string, std::string> RecordReader::text() {
    const std::uint64_t size = VANTU_TRY(count(1));
    std::string value(reinterpret_cast<const char*>(bytes_.data() + at_), size);
    at_ += size;
    if (!base::is_valid_utf8(value)) return std::unexpected(std::string("invalid UTF-8 in a text"));
    return value;
}

template <class T>
std::expected<std::vector<T>, std::string> RecordReader::list() {
    const std::uint64_t size = VANTU_TRY(count(sizeof(T)));
    std::vector<T> values;
    values.reserve(size);
    for (std::uint64_t i = 0; i < size; ++i) {
        if constexpr (sizeof(T) == 4) {
            values.push_back(VANTU_TRY(f32()));
        } else {
            values.push_back(VANTU_TRY(f64()));
        }
    }
    return values;
}

// The template body is visible only here, so these instantiations are what f32_list and f64_list
// link against from other files.
template std::expected<std::vector<float>, std::string> RecordReader::list<float>();
template std::expected<std::vector<double>, std::string> RecordReader::list<double>();

}  // namespace vantu::stacking
