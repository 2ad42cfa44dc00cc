#pragma once

#include <bit>
#include <cstdint>

namespace vantu::fits {

// The quiet NaNs written for blank samples.
inline constexpr float kNanF32 = std::bit_cast<float>(std::uint32_t{0x7FC00000});
inline constexpr double kNanF64 = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});

}  // namespace vantu::fits
