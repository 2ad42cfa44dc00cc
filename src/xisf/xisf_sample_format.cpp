/*
 * Maps format texts to SampleFormat values and those values to their stored size. Unknown texts
 * give no value, and it is left to the caller to treat that as an error.
 */
#include "xisf/xisf_sample_format.hpp"

#include <array>
#include <utility>

namespace vantu::xisf {

std::optional<SampleFormat> sample_format_from_text(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, SampleFormat>, 13> names{{
        {"UInt8", SampleFormat::UInt8},         {"Byte", SampleFormat::UInt8},
        {"UInt16", SampleFormat::UInt16},       {"UShort", SampleFormat::UInt16},
        {"UInt32", SampleFormat::UInt32},       {"UInt", SampleFormat::UInt32},
        {"UInt64", SampleFormat::UInt64},       {"Float32", SampleFormat::Float32},
        {"Float", SampleFormat::Float32},       {"Float64", SampleFormat::Float64},
        {"Double", SampleFormat::Float64},      {"Complex32", SampleFormat::Complex32},
        {"Complex64", SampleFormat::Complex64},
    }};
    for (const auto& [name, format] : names)
        if (name == text) return format;
    return std::nullopt;
}

std::size_t bytes_per_sample(SampleFormat format) {
    // Indexed by the enumerator's value, so it must follow the order of SampleFormat: Complex32 is
    // seventh and takes 8 bytes. A new format needs an entry at the same position.
    static constexpr std::size_t sizes[] = {1, 2, 4, 8, 4, 8, 8, 16};
    return sizes[static_cast<std::size_t>(format)];
}

}  // namespace vantu::xisf
