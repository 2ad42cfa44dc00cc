#pragma once

// Frame sizes given as text: a common video size name, optionally "-portrait", or WIDTHxHEIGHT.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vantu::parallax {

// The largest frame side: frames hold 32-bit sides and a light buffer of width × height × 12 bytes.
inline constexpr std::uint64_t largest_frame_side = 16384;

using FrameSize = std::pair<std::uint64_t, std::uint64_t>;  // (width, height)

std::expected<FrameSize, std::string> parse_frame_size(std::string_view text);

// One side of a WIDTHxHEIGHT text: an optional "+" and decimal digits.
std::expected<std::uint64_t, std::string> parse_frame_side(std::string_view part);

}  // namespace vantu::parallax
