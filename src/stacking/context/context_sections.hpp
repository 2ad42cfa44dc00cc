#pragma once

// The binary sections of a live-stack context: the admitted-frame ledger with its
// calibration sources, the frame weight records and the frame warps, their encoders and
// decoders, and the checks that join them to the ledger on both sides of a save.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stacking/live/live_stack.hpp"
#include "stacking/resampling/polynomial_warp.hpp"

namespace vantu::stacking {

struct FrameWeightRecord {
    std::vector<float> noise;
    std::vector<float> weights;
};

struct DecodedLedger {
    std::vector<AdmittedFrameRecord> records;  // without noise, weights and warps
    std::vector<CalibrationSource> sources;
};

// Fails with "{what} path {} is not valid UTF-8" for a path that cannot be stored as text.
std::expected<std::vector<std::byte>, std::string> encode_admitted_frame_ledger(
    std::span<const AdmittedFrameRecord> records, std::span<const CalibrationSource> sources);
std::vector<FrameWeightRecord> collect_frame_weight_records(std::span<const AdmittedFrameRecord> records);
std::vector<std::byte> encode_frame_weight_records(std::span<const FrameWeightRecord> records);
// One entry per record, absent where the record has no warp.
std::vector<std::byte> encode_frame_warps(std::span<const AdmittedFrameRecord> records);

// Each record's mapping is checked as it is decoded; a refused one fails with the display
// text of its error.
std::expected<DecodedLedger, std::string> decode_admitted_frame_ledger(std::span<const std::byte> bytes);
std::expected<std::vector<FrameWeightRecord>, std::string> decode_frame_weight_records(std::span<const std::byte> bytes);
std::expected<std::vector<std::optional<PolynomialWarp>>, std::string> decode_frame_warps(
    std::span<const std::byte> bytes);

// The ledger's joins, in the reader's order; each gives the first failure's text.
std::optional<std::string> check_ledger_calibration_sources(std::span<const AdmittedFrameRecord> records,
                                                            std::size_t source_count, std::uint32_t accepted_frames);
std::optional<std::string> check_frame_weight_records(std::span<const AdmittedFrameRecord> records,
                                                      std::span<const FrameWeightRecord> weight_records,
                                                      std::size_t channels, bool owns_reference);
// Checks every warp through the mapping's setter and stores it; on failure the records are
// left partly filled (the caller drops them).
std::optional<std::string> attach_frame_warps(std::span<AdmittedFrameRecord> records,
                                              std::vector<std::optional<PolynomialWarp>> warps);

}  // namespace vantu::stacking
