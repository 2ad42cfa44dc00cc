/*
 * Converts the admitted-frame ledger, the per-frame weights and the per-frame warps to bytes and
 * back, as three separate encodings. No field is named in the bytes, so each decoder must read in
 * exactly the order its encoder writes. Weights and warps carry no frame identifier and belong to
 * the ledger record at the same position, which is why their counts are compared with the ledger
 * before use. Decoding proves mainly that the bytes are well formed; the check functions and
 * attach_frame_warps then test the values against the rest of the context.
 */
#include "stacking/context/context_sections.hpp"

#include <cmath>

#include "base/path_display.hpp"
#include "base/result.hpp"
#include "base/utf8.hpp"
#include "stacking/context/context_record_codec.hpp"

namespace vantu::stacking {
namespace {

// RecordWriter::text leaves the UTF-8 check to its caller, and RecordReader::text refuses anything
// else, so a bad path is stopped here instead of producing a ledger that cannot be read back.
// `what` only labels the path in the error.
std::expected<void, std::string> write_path(RecordWriter& out, const std::filesystem::path& path, const char* what) {
    if (!base::is_valid_utf8(path.native()))
        return std::unexpected(std::string(what) + " path " + base::display_path(path) + " is not valid UTF-8");
    out.text(path.native());
    return {};
}

std::expected<void, std::string> write_optional_path(RecordWriter& out, const std::optional<std::filesystem::path>& path,
                                                     const char* what) {
    out.tag(path.has_value());
    if (path) return write_path(out, *path, what);
    return {};
}

// The registration's warp is not written here, since encode_frame_warps carries it separately. Any
// change to the fields or their order must be repeated in read_mapping.
void write_mapping(RecordWriter& out, const RegisteredFrameMapping& mapping) {
    out.varint(mapping.schema_version);
    out.varint(mapping.reference_width);
    out.varint(mapping.reference_height);
    out.f64(mapping.transform.scale);
    out.f64(mapping.transform.rotation);
    out.f64(mapping.transform.translation_x);
    out.f64(mapping.transform.translation_y);
    const NormalizationMap& map = mapping.normalization;
    out.varint(map.schema_version);
    for (const std::uint64_t value : {map.width, map.height, map.channels, map.tile_size, map.tiles_x, map.tiles_y})
        out.varint(value);
    out.list(std::span<const float>(map.gains));
    out.list(std::span<const float>(map.offsets));
}

// Three levels of option are read here: the source as a whole, then its full scale, then its file
// identity. A frame without a source takes a single zero byte.
std::expected<std::optional<AdmittedFrameSource>, std::string> read_source(RecordReader& in) {
    if (!VANTU_TRY(in.tag())) return std::optional<AdmittedFrameSource>();
    AdmittedFrameSource source;
    source.path = VANTU_TRY(in.text());
    if (VANTU_TRY(in.tag())) source.full_scale = VANTU_TRY(in.f32());
    if (VANTU_TRY(in.tag())) {
        platform::FileIdentity identity{};
        identity.size = VANTU_TRY(in.u64());
        identity.modified_seconds = VANTU_TRY(in.u64());
        identity.modified_nanoseconds = VANTU_TRY(in.u32());
        source.identity = identity;
    }
    return std::optional(std::move(source));
}

std::expected<RegisteredFrameMapping, std::string> read_mapping(RecordReader& in) {
    RegisteredFrameMapping mapping;
    mapping.schema_version = VANTU_TRY(in.u32());
    mapping.reference_width = VANTU_TRY(in.u64());
    mapping.reference_height = VANTU_TRY(in.u64());
    mapping.transform.scale = VANTU_TRY(in.f64());
    mapping.transform.rotation = VANTU_TRY(in.f64());
    mapping.transform.translation_x = VANTU_TRY(in.f64());
    mapping.transform.translation_y = VANTU_TRY(in.f64());
    NormalizationMap& map = mapping.normalization;
    map.schema_version = VANTU_TRY(in.u32());
    // The pointers must stay in the order of the value list in write_mapping; swapping two of them
    // would still decode, but into the wrong fields.
    for (std::uint64_t* value : {&map.width, &map.height, &map.channels, &map.tile_size, &map.tiles_x, &map.tiles_y})
        *value = VANTU_TRY(in.u64());
    map.gains = VANTU_TRY(in.f32_list());
    map.offsets = VANTU_TRY(in.f32_list());
    // Bytes that decode without error can still describe an unusable mapping, so both validators
    // run before it is returned. The warp is still unset at this point.
    if (auto valid = validate_normalization_map(map); !valid) return std::unexpected(valid.error().display());
    if (auto valid = validate_registered_frame_mapping(mapping); !valid) return std::unexpected(valid.error().display());
    return mapping;
}

std::expected<std::optional<std::string>, std::string> read_optional_text(RecordReader& in) {
    if (!VANTU_TRY(in.tag())) return std::optional<std::string>();
    return std::optional(VANTU_TRY(in.text()));
}

// An absent set differs from a present set that names no masters: the first is one zero byte, the
// second a 1 followed by four zero tags, for the three paths and the exposure override.
std::expected<CalibrationSource, std::string> read_calibration_source(RecordReader& in) {
    if (!VANTU_TRY(in.tag())) return CalibrationSource();
    CalibrationMasterPaths paths;
    for (std::optional<std::filesystem::path>* path : {&paths.bias, &paths.dark, &paths.flat}) {
        if (auto text = VANTU_TRY(read_optional_text(in))) *path = std::move(*text);
    }
    if (VANTU_TRY(in.tag())) paths.dark_exposure_override = VANTU_TRY(in.f64());
    return CalibrationSource(std::move(paths));
}

// The smallest encodings, which bound a claimed count by the bytes left.
constexpr std::size_t minimum_record_bytes = 1 + 1 + 3 + 32 + 7 + 2;
// Two empty lists, each with a one-byte count of zero.
constexpr std::size_t minimum_weight_record_bytes = 2;

}  // namespace

// Writes the frames first, then the calibration sets that their calibration_source values index.
// Noise and weights are left out, as they go through encode_frame_weight_records. The only failure
// is a path that is not valid UTF-8.
std::expected<std::vector<std::byte>, std::string> encode_admitted_frame_ledger(
    std::span<const AdmittedFrameRecord> records, std::span<const CalibrationSource> sources) {
    RecordWriter out;
    out.varint(records.size());
    for (const AdmittedFrameRecord& record : records) {
        out.tag(record.source.has_value());
        if (record.source) {
            VANTU_TRY(write_path(out, record.source->path, "input"));
            out.tag(record.source->full_scale.has_value());
            if (record.source->full_scale) out.f32(*record.source->full_scale);
            out.tag(record.source->identity.has_value());
            if (const auto& identity = record.source->identity) {
                out.varint(identity->size);
                out.varint(identity->modified_seconds);
                out.varint(identity->modified_nanoseconds);
            }
        }
        out.varint(record.calibration_source);
        write_mapping(out, record.registration);
    }
    out.varint(sources.size());
    for (const CalibrationSource& source : sources) {
        out.tag(source.has_value());
        // An absent set still takes its place in the list, so the indexes stored in the frames
        // keep pointing at the right sets.
        if (!source) continue;
        VANTU_TRY(write_optional_path(out, source->bias, "master bias"));
        VANTU_TRY(write_optional_path(out, source->dark, "master dark"));
        VANTU_TRY(write_optional_path(out, source->flat, "master flat"));
        out.tag(source->dark_exposure_override.has_value());
        if (source->dark_exposure_override) out.f64(*source->dark_exposure_override);
    }
    return std::move(out).take();
}

// Keeps the order of the ledger records, because position is the only link between a weight record
// and its frame.
std::vector<FrameWeightRecord> collect_frame_weight_records(std::span<const AdmittedFrameRecord> records) {
    std::vector<FrameWeightRecord> collected;
    collected.reserve(records.size());
    for (const AdmittedFrameRecord& record : records) collected.push_back({record.noise, record.weights});
    return collected;
}

std::vector<std::byte> encode_frame_weight_records(std::span<const FrameWeightRecord> records) {
    RecordWriter out;
    out.varint(records.size());
    for (const FrameWeightRecord& record : records) {
        out.list(std::span<const float>(record.noise));
        out.list(std::span<const float>(record.weights));
    }
    return std::move(out).take();
}

// Frames without a warp still get a zero tag, which keeps positions aligned. With three frames of
// which only the second is warped, the bytes are the count 3, a 0, a 1 with the warp's fields, and
// a 0.
std::vector<std::byte> encode_frame_warps(std::span<const AdmittedFrameRecord> records) {
    RecordWriter out;
    out.varint(records.size());
    for (const AdmittedFrameRecord& record : records) {
        const auto& warp = record.registration.warp;
        out.tag(warp.has_value());
        if (!warp) continue;
        out.byte(warp->order);
        out.f64(warp->centre_x);
        out.f64(warp->centre_y);
        out.f64(warp->scale);
        out.list(std::span<const double>(warp->x_coefficients));
        out.list(std::span<const double>(warp->y_coefficients));
    }
    return std::move(out).take();
}

std::expected<DecodedLedger, std::string> decode_admitted_frame_ledger(std::span<const std::byte> bytes) {
    RecordReader in(bytes);
    DecodedLedger ledger;
    // The minimum adds up to 46 bytes: the source tag, the calibration index, three mapping
    // varints, four doubles, seven normalization varints and two list counts. With 460 bytes left,
    // a claim of more than 10 records is refused before the loop starts.
    const std::uint64_t record_count = VANTU_TRY(in.count(minimum_record_bytes));
    for (std::uint64_t i = 0; i < record_count; ++i) {
        AdmittedFrameRecord record;
        record.source = VANTU_TRY(read_source(in));
        record.calibration_source = VANTU_TRY(in.u32());
        record.registration = VANTU_TRY(read_mapping(in));
        ledger.records.push_back(std::move(record));
    }
    // An absent set is a single tag byte, so one byte is the smallest entry.
    const std::uint64_t source_count = VANTU_TRY(in.count(1));
    for (std::uint64_t i = 0; i < source_count; ++i) ledger.sources.push_back(VANTU_TRY(read_calibration_source(in)));
    return ledger;
}

std::expected<std::vector<FrameWeightRecord>, std::string> decode_frame_weight_records(std::span<const std::byte> bytes) {
    RecordReader in(bytes);
    std::vector<FrameWeightRecord> records;
    const std::uint64_t count = VANTU_TRY(in.count(minimum_weight_record_bytes));
    for (std::uint64_t i = 0; i < count; ++i) {
        FrameWeightRecord record;
        record.noise = VANTU_TRY(in.f32_list());
        record.weights = VANTU_TRY(in.f32_list());
        records.push_back(std::move(record));
    }
    return records;
}

// Returns one entry per encoded frame, empty where there was no warp. The order and coefficient
// lists are not compared with each other here; the values next go through new_polynomial_warp in
// attach_frame_warps.
std::expected<std::vector<std::optional<PolynomialWarp>>, std::string> decode_frame_warps(
    std::span<const std::byte> bytes) {
    RecordReader in(bytes);
    std::vector<std::optional<PolynomialWarp>> warps;
    const std::uint64_t count = VANTU_TRY(in.count(1));
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!VANTU_TRY(in.tag())) {
            warps.emplace_back();
            continue;
        }
        PolynomialWarp warp;
        warp.order = VANTU_TRY(in.byte());
        warp.centre_x = VANTU_TRY(in.f64());
        warp.centre_y = VANTU_TRY(in.f64());
        warp.scale = VANTU_TRY(in.f64());
        warp.x_coefficients = VANTU_TRY(in.f64_list());
        warp.y_coefficients = VANTU_TRY(in.f64_list());
        warps.emplace_back(std::move(warp));
    }
    return warps;
}

// Returns the reason for a refusal, or nothing when the ledger passes. The ledger may list fewer
// frames than the stack accepted, but not more. Indexes start at zero, so with two sets a
// calibration_source of 1 passes and 2 is refused.
std::optional<std::string> check_ledger_calibration_sources(std::span<const AdmittedFrameRecord> records,
                                                            std::size_t source_count, std::uint32_t accepted_frames) {
    if (source_count == 0) return "admitted-frame ledger has no calibration sets";
    if (records.size() > accepted_frames)
        return "admitted-frame ledger lists " + std::to_string(records.size()) + " frames but the stack admitted " +
               std::to_string(accepted_frames);
    for (const AdmittedFrameRecord& record : records)
        if (record.calibration_source >= source_count) return "admitted-frame ledger names an unknown calibration set";
    return std::nullopt;
}

std::optional<std::string> check_frame_weight_records(std::span<const AdmittedFrameRecord> records,
                                                      std::span<const FrameWeightRecord> weight_records,
                                                      std::size_t channels, bool owns_reference) {
    if (weight_records.size() != records.size())
        return "context has " + std::to_string(weight_records.size()) + " frame weight records for " +
               std::to_string(records.size()) + " admitted frames";
    for (std::size_t k = 0; k < weight_records.size(); ++k) {
        const FrameWeightRecord& record = weight_records[k];
        bool valid = record.noise.size() == channels && record.weights.size() == channels;
        // Zero noise is allowed, but negative, infinite and NaN values are not; NaN fails both the
        // comparison with zero and isfinite.
        for (const float noise : record.noise) valid = valid && (noise == 0.0f || (std::isfinite(noise) && noise > 0.0f));
        for (const float weight : record.weights) {
            valid = valid && std::isfinite(weight) && weight > 0.0f;
            // When the stack owns its reference, the first frame must weigh exactly 1 in every
            // channel, with no tolerance, so a stored 0.9999 is refused.
            if (k == 0 && owns_reference) valid = valid && weight == 1.0f;
        }
        if (!valid) return "context has an invalid weight record for admitted frame " + std::to_string(k + 1);
    }
    return std::nullopt;
}

// The counts must match before anything is attached, since warps[i] belongs to records[i].
// Attaching stops at the first warp that is refused, after earlier frames have already been
// processed, so the records should not be used after an error.
std::optional<std::string> attach_frame_warps(std::span<AdmittedFrameRecord> records,
                                              std::vector<std::optional<PolynomialWarp>> warps) {
    if (warps.size() != records.size())
        return "context holds " + std::to_string(warps.size()) + " frame warps for " + std::to_string(records.size()) +
               " admitted frames";
    for (std::size_t i = 0; i < warps.size(); ++i) {
        if (!warps[i]) continue;
        if (auto set = new_polynomial_warp(records[i].registration, std::move(warps[i])); !set)
            return set.error().display();
    }
    return std::nullopt;
}

}  // namespace vantu::stacking
