#pragma once

// The compact binary records of the context's sections: varints, little-endian floats,
// optional tags, counted lists and UTF-8 texts, with nothing between fields.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/leb128.hpp"

namespace vantu::stacking {

class RecordWriter {
public:
    void varint(std::uint64_t value) { base::write_varint_u64(bytes_, value); }
    void byte(std::uint8_t value) { bytes_.push_back(static_cast<std::byte>(value)); }
    void tag(bool present) { byte(present ? 1 : 0); }
    void f32(float value) { little_endian(std::bit_cast<std::uint32_t>(value)); }
    void f64(double value) { little_endian(std::bit_cast<std::uint64_t>(value)); }
    // The caller has checked that the text is UTF-8.
    void text(std::string_view value) { base::write_length_prefixed_bytes(bytes_, std::as_bytes(std::span(value))); }
    template <class T>
    void list(std::span<const T> values) {
        varint(values.size());
        for (const T value : values) {
            if constexpr (sizeof(T) == 4) {
                f32(value);
            } else {
                f64(value);
            }
        }
    }
    std::vector<std::byte> take() && { return std::move(bytes_); }

private:
    template <class U>
    void little_endian(U bits) {
        for (std::size_t i = 0; i < sizeof(U); ++i) bytes_.push_back(static_cast<std::byte>(bits >> (8 * i)));
    }
    std::vector<std::byte> bytes_;
};

// Every failure is a text; a list count is checked against the bytes left before anything
// is allocated for it.
class RecordReader {
public:
    explicit RecordReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    std::expected<std::uint32_t, std::string> u32();
    std::expected<std::uint64_t, std::string> u64() { return varint(64); }
    std::expected<std::uint8_t, std::string> byte();
    std::expected<bool, std::string> tag();
    std::expected<float, std::string> f32();
    std::expected<double, std::string> f64();
    std::expected<std::string, std::string> text();
    std::expected<std::vector<float>, std::string> f32_list() { return list<float>(); }
    std::expected<std::vector<double>, std::string> f64_list() { return list<double>(); }
    // A count of entries each at least `minimum_bytes` long.
    std::expected<std::uint64_t, std::string> count(std::size_t minimum_bytes);

private:
    std::size_t left() const { return bytes_.size() - at_; }
    std::expected<std::uint64_t, std::string> varint(unsigned bits);
    template <class U>
    std::expected<U, std::string> little_endian() {
        if (left() < sizeof(U)) return std::unexpected(std::string(ended_early));
        U bits = 0;
        for (std::size_t i = 0; i < sizeof(U); ++i) bits |= U(std::to_integer<std::uint8_t>(bytes_[at_ + i])) << (8 * i);
        at_ += sizeof(U);
        return bits;
    }
    template <class T>
    std::expected<std::vector<T>, std::string> list();

    static constexpr const char* ended_early = "record data ended early";
    std::span<const std::byte> bytes_;
    std::size_t at_ = 0;
};

}  // namespace vantu::stacking
