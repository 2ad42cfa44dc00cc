#pragma once

// The checks that decide whether a context's metadata and restored accumulators form a
// usable stack. The writer runs the accumulator and weighting checks too, so that no save
// yields a file that opening refuses.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stacking/context/context_metadata.hpp"

namespace vantu::stacking {

// width × height × channels, or none with "context has invalid image dimensions or channels"
// or "context image dimensions overflow" in `failure`.
std::optional<std::uint64_t> image_metadata_sample_count(const ImageMetadata& image, std::string& failure);

// The cross-field checks of the metadata against the container version, first failure only.
std::optional<std::string> validate_context_metadata(const ContextMetadata& metadata, std::uint32_t version);

std::optional<std::string> check_context_accumulators(std::uint64_t expected, std::span<const float> mean,
                                                      std::span<const float> second_moment,
                                                      std::span<const std::uint32_t> coverage,
                                                      std::uint64_t rejection_length, std::uint32_t accepted_frames);

std::optional<std::string> check_context_weights(bool weighted, std::uint64_t channels,
                                                 std::span<const std::uint32_t> coverage,
                                                 const std::optional<std::vector<float>>& weight_sums,
                                                 std::span<const float> reference_noise);

}  // namespace vantu::stacking
