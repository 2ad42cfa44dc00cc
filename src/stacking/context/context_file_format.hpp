#pragma once

// The container of a live-stack context: magic, version word, and the limits its payload
// sections must keep.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantu::stacking {

inline constexpr std::string_view context_magic = "VANTUSTK";
inline constexpr std::uint32_t oldest_context_version = 1;
inline constexpr std::uint32_t newest_context_version = 4;
inline constexpr std::uint64_t context_metadata_limit = 8'388'608;
inline constexpr std::uint64_t context_section_limit = 4'294'967'296;
// Sample buffers cross the compressor in blocks of this many 4-byte values.
inline constexpr std::size_t context_block_samples = 16'384;
inline constexpr std::size_t context_file_buffer_bytes = 8'192;

// The two names a length-prefixed section's failures use: "{label} are too large", or the
// ledger's own texts.
struct ContextSectionTexts {
    std::string_view too_large;
    std::string_view truncated;
};

inline constexpr ContextSectionTexts ledger_section_texts{"admitted-frame ledger is too large",
                                                          "admitted-frame ledger is truncated"};
inline constexpr ContextSectionTexts weight_section_texts{"frame weight records are too large",
                                                          "frame weight records are truncated"};
inline constexpr ContextSectionTexts warp_section_texts{"frame warps are too large", "frame warps are truncated"};

}  // namespace vantu::stacking
