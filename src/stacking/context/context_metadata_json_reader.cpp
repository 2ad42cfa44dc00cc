/*
 * Parses the metadata JSON into a ContextMetadata with a pull reader, using one function per JSON
 * object. Each record function pairs a table of keys with a switch: read_json_record passes the
 * callback a key's position in the table, and the switch reads the value into the matching member.
 * Tables and case numbers must therefore change together. The first error returns through every
 * level and the partly filled result is dropped. Values are checked one at a time here, not
 * against each other.
 */
#include <bit>
#include <limits>
#include <string_view>

#include "base/json/json_choice_reader.hpp"
#include "base/json/json_record_reader.hpp"
#include "base/result.hpp"
#include "calibration/frame_signature_json.hpp"
#include "stacking/context/context_metadata.hpp"
#include "stacking/options/stack_options_json_reader.hpp"

namespace vantu::stacking {
namespace {

using base::JsonField;
using base::JsonPullReader;
using base::JsonRecordShape;
using base::JsonResult;
using base::UnknownJsonKeys;

// The bound for fields that may use the full 64-bit range, among them the bit patterns of
// floating-point header values.
constexpr std::uint64_t u64_maximum = std::numeric_limits<std::uint64_t>::max();

// A value that may be null.
template <class Read>
auto read_nullable(JsonPullReader& reader, Read read)
    -> JsonResult<std::optional<typename decltype(read(reader))::value_type>> {
    using Value = typename decltype(read(reader))::value_type;
    // A null is consumed here and gives an empty optional. Otherwise the reader still stands at
    // the value and read parses it.
    if (VANTU_TRY(reader.take_null())) return std::optional<Value>();
    return std::optional<Value>(VANTU_TRY(read(reader)));
}

// Position 0 is width, 1 is height, and 2 falls to the default branch of read_image.
constexpr JsonField image_fields[] = {{"width", true}, {"height", true}, {"channels", true}};
constexpr JsonRecordShape image_shape{"struct ImageMetadata", image_fields, UnknownJsonKeys::refuse};

JsonResult<ImageMetadata> read_image(JsonPullReader& reader) {
    ImageMetadata image;
    VANTU_TRY(base::read_json_record(reader, image_shape, [&](std::size_t index, JsonPullReader& at) -> JsonResult<void> {
        switch (index) {
            case 0: image.width = VANTU_TRY(at.read_unsigned(u64_maximum, "u64")); break;
            case 1: image.height = VANTU_TRY(at.read_unsigned(u64_maximum, "u64")); break;
            // The limit of 255 keeps the cast lossless: 256 is an error instead of turning into 0
            // channels.
            default: image.channels = static_cast<std::uint8_t>(VANTU_TRY(at.read_unsigned(255, "u8"))); break;
        }
        return {};
    }));
    return image;
}

constexpr JsonField bayer_fields[] = {{"pattern", true}, {"x_offset", true}, {"y_offset", true}};
constexpr JsonRecordShape bayer_shape{"struct BayerMetadata", bayer_fields, UnknownJsonKeys::refuse};

JsonResult<BayerMetadata> read_bayer(JsonPullReader& reader) {
    BayerMetadata bayer;
    VANTU_TRY(base::read_json_record(reader, bayer_shape, [&](std::size_t index, JsonPullReader& at) -> JsonResult<void> {
        switch (index) {
            // Any string is accepted at this point, so a text that names no pattern does not fail
            // the parse.
            case 0: bayer.pattern = VANTU_TRY(at.read_string()); break;
            case 1: bayer.x_offset = VANTU_TRY(at.read_unsigned(u64_maximum, "u64")); break;
            default: bayer.y_offset = VANTU_TRY(at.read_unsigned(u64_maximum, "u64")); break;
        }
        return {};
    }));
    return bayer;
}

// Positions 0 to 8 have their own case and flat_bayer, at 9, takes the default. A key appended
// without a new case would be read into flat_bayer, and one inserted in the middle would shift all
// the cases after it.
constexpr JsonField calibration_fields[] = {
    {"bias"},       {"bias_signature"}, {"dark_signal"},   {"dark_exposure_seconds"}, {"dark_scaling_safe"},
    {"dark_signature"}, {"dark_bayer"}, {"flat_response"}, {"flat_signature"},        {"flat_bayer"}};
constexpr JsonRecordShape calibration_shape{"struct CalibrationMetadata", calibration_fields, UnknownJsonKeys::refuse};

// Has the one-argument form that read_nullable needs, since that calls read(reader) and takes the
// value type from the result.
JsonResult<calibration::FrameSignature> read_signature(JsonPullReader& reader) {
    return calibration::read_frame_signature_json(reader);
}

JsonResult<CalibrationMetadata> read_calibration(JsonPullReader& reader) {
    CalibrationMetadata c;
    VANTU_TRY(base::read_json_record(reader, calibration_shape, [&](std::size_t index, JsonPullReader& at) -> JsonResult<void> {
        switch (index) {
            case 0: c.bias = VANTU_TRY(read_nullable(at, read_image)); break;
            case 1: c.bias_signature = VANTU_TRY(read_nullable(at, read_signature)); break;
            case 2: c.dark_signal = VANTU_TRY(read_nullable(at, read_image)); break;
            case 3:
                // read_f64 is a member function, so a lambda wraps it into something callable with
                // the reader.
                c.dark_exposure_seconds =
                    VANTU_TRY(read_nullable(at, [](JsonPullReader& r) { return r.read_f64(); }));
                break;
            // Read without read_nullable, because the member has no empty state to hold a null.
            case 4: c.dark_scaling_safe = VANTU_TRY(at.read_boolean()); break;
            case 5: c.dark_signature = VANTU_TRY(read_nullable(at, read_signature)); break;
            case 6: c.dark_bayer = VANTU_TRY(read_nullable(at, read_bayer)); break;
            case 7: c.flat_response = VANTU_TRY(read_nullable(at, read_image)); break;
            case 8: c.flat_signature = VANTU_TRY(read_nullable(at, read_signature)); break;
            default: c.flat_bayer = VANTU_TRY(read_nullable(at, read_bayer)); break;
        }
        return {};
    }));
    return c;
}

// The position of a name selects the case in read_header_value, so both must keep the same order.
constexpr std::string_view value_kind_names[] = {"logical", "integer", "float-bits", "string", "raw"};

// An object with exactly one key naming the kind.
JsonResult<fits::FitsValue> read_header_value(JsonPullReader& reader) {
    const base::JsonValueKind kind = VANTU_TRY(reader.peek_kind());
    // A bare string such as "logical" names a kind but carries no value. It is read past first,
    // then refused with its own message instead of the general type error.
    if (kind == base::JsonValueKind::String) {
        VANTU_TRY(reader.read_string());
        return std::unexpected(reader.error("invalid type: unit variant, expected newtype variant"));
    }
    if (kind != base::JsonValueKind::Object) return std::unexpected(reader.invalid_type("enum HeaderCardValue"));
    VANTU_TRY(reader.begin_object());
    const auto key = VANTU_TRY(reader.next_key());
    // Reached for an empty object, which has no key to name the kind.
    if (!key) return std::unexpected(reader.error("invalid length 0, expected map with a single key"));
    // The search leaves the position of the key, for example 1 for "integer". An unknown key runs
    // to 5, the size of the table, and is refused with the list of valid names.
    std::size_t index = 0;
    while (index < std::size(value_kind_names) && value_kind_names[index] != *key) ++index;
    if (index == std::size(value_kind_names))
        return std::unexpected(reader.key_error(base::unknown_variant_text(*key, value_kind_names)));
    // A placeholder: each branch of the switch assigns the real value or returns an error.
    fits::FitsValue value = fits::FitsValue::logical(false);
    switch (index) {
        case 0: value = fits::FitsValue::logical(VANTU_TRY(reader.read_boolean())); break;
        case 1: value = fits::FitsValue::integer(VANTU_TRY(reader.read_i64())); break;
        case 2:
            // The number is stored as its 64 bits in an unsigned integer, so it comes back
            // exactly, negative zero and NaN payloads included. 4607182418800017408, for example,
            // is 1.0.
            value = fits::FitsValue::real(std::bit_cast<double>(VANTU_TRY(reader.read_unsigned(u64_maximum, "u64"))));
            break;
        case 3: value = fits::FitsValue::string(VANTU_TRY(reader.read_string())); break;
        default: value = fits::FitsValue::raw(VANTU_TRY(reader.read_string())); break;
    }
    // Asking for another key must find none: {"integer": 1, "raw": "x"} fails here although both
    // members are valid alone.
    if (VANTU_TRY(reader.next_key())) return std::unexpected(reader.key_error("expected map with a single key"));
    return value;
}

constexpr JsonField card_fields[] = {{"name", true}, {"value", true}};
constexpr JsonRecordShape card_shape{"struct HeaderCardMetadata", card_fields, UnknownJsonKeys::refuse};

JsonResult<HeaderCardMetadata> read_card(JsonPullReader& reader) {
    HeaderCardMetadata card;
    VANTU_TRY(base::read_json_record(reader, card_shape, [&](std::size_t index, JsonPullReader& at) -> JsonResult<void> {
        if (index == 0) {
            card.name = VANTU_TRY(at.read_string());
        } else {
            // The value's kind is known only from its inner key, so it is left to
            // read_header_value.
            card.value = VANTU_TRY(read_header_value(at));
        }
        return {};
    }));
    return card;
}

// Reads an array of any length by calling read once per element. Order is kept, an empty array
// gives an empty vector, and one bad element fails the whole list.
template <class Read>
auto read_list(JsonPullReader& reader, Read read) -> JsonResult<std::vector<typename decltype(read(reader))::value_type>> {
    std::vector<typename decltype(read(reader))::value_type> values;
    // The kind is tested before the array is opened, so that a null or an object is reported as a
    // wrong type.
    if (VANTU_TRY(reader.peek_kind()) != base::JsonValueKind::Array)
        return std::unexpected(reader.invalid_type("a sequence"));
    VANTU_TRY(reader.begin_array());
    while (VANTU_TRY(reader.next_element())) values.push_back(VANTU_TRY(read(reader)));
    return values;
}

constexpr JsonField state_fields[] = {{"bias_subtracted", true}, {"dark_subtracted", true}, {"flat_normalized", true}};
// Unknown keys are skipped here and in FrameMetadata, while the other records in these tables
// refuse them. An extra key in a frame's description therefore does not stop a context from
// opening.
constexpr JsonRecordShape state_shape{"struct FrameCalibrationState", state_fields, UnknownJsonKeys::skip};

JsonResult<FrameCalibrationState> read_calibration_state(JsonPullReader& reader) {
    FrameCalibrationState state;
    VANTU_TRY(base::read_json_record(reader, state_shape, [&](std::size_t index, JsonPullReader& at) -> JsonResult<void> {
        // All three members are booleans, so the value is read once and the position then picks
        // the target: 0 bias, 1 dark, 2 flat.
        const bool value = VANTU_TRY(at.read_boolean());
        (index == 0 ? state.bias_subtracted : index == 1 ? state.dark_subtracted : state.flat_normalized) = value;
        return {};
    }));
    return state;
}

// read_plain_choice turns a name's position into a FrameRole, so the order must follow that of the
// enumeration.
constexpr std::string_view frame_role_names[] = {"bias", "dark", "dark-flat", "flat", "light", "unknown"};
constexpr JsonField frame_fields[] = {
    {"role"}, {"signature", true}, {"is_master", true}, {"calibration_state", true}};
constexpr JsonRecordShape frame_shape{"struct FrameMetadata", frame_fields, UnknownJsonKeys::skip};

JsonResult<FrameMetadata> read_frame_metadata_json(JsonPullReader& reader) {
    FrameMetadata metadata;
    VANTU_TRY(base::read_json_record(reader, frame_shape, [&](std::size_t index, JsonPullReader& at) -> JsonResult<void> {
        switch (index) {
            case 0: metadata.role = VANTU_TRY(base::read_plain_choice<FrameRole>(at, frame_role_names)); break;
            case 1: metadata.signature = VANTU_TRY(read_signature(at)); break;
            case 2: metadata.is_master = VANTU_TRY(at.read_boolean()); break;
            default: metadata.calibration_state = VANTU_TRY(read_calibration_state(at)); break;
        }
        return {};
    }));
    return metadata;
}

// The order carries meaning: read_metadata compares the position with 1 to recognise
// "prepared_only".
constexpr std::string_view input_mode_names[] = {"calibrate_and_prepare", "prepared_only"};
// Fourteen keys: positions 0 to 12 match the cases in read_metadata, and frame_warps, at 13, takes
// the default.
constexpr JsonField metadata_fields[] = {
    {"external_reference"},     {"alignment_reference"},   {"reference_image_path"},
    {"schema_version", true},   {"options", true},         {"calibration", true},
    {"reference", true},        {"reference_headers", true}, {"reference_metadata"},
    {"accepted_frames", true},  {"rejected_frames", true}, {"input_paths", true},
    {"input_mode"},             {"frame_warps"}};
constexpr JsonRecordShape metadata_shape{"struct ContextMetadata", metadata_fields, UnknownJsonKeys::refuse};

// Members are stored as their keys arrive, with no comparison between them. A document with
// external_reference true and a null alignment_reference gets through this function, and
// schema_version is stored whatever its number, so callers have to check such combinations
// themselves.
JsonResult<ContextMetadata> read_metadata(JsonPullReader& reader) {
    ContextMetadata m;
    VANTU_TRY(base::read_json_record(reader, metadata_shape, [&](std::size_t index, JsonPullReader& at) -> JsonResult<void> {
        switch (index) {
            case 0: m.external_reference = VANTU_TRY(at.read_boolean()); break;
            case 1: m.alignment_reference = VANTU_TRY(read_nullable(at, read_image)); break;
            case 2:
                m.reference_image_path = VANTU_TRY(read_nullable(at, [](JsonPullReader& r) { return r.read_string(); }));
                break;
            case 3: m.schema_version = VANTU_TRY(at.read_u32()); break;
            case 4: m.options = VANTU_TRY(read_stack_options_json(at)); break;
            case 5: m.calibration = VANTU_TRY(read_calibration(at)); break;
            case 6: m.reference = VANTU_TRY(read_image(at)); break;
            case 7: m.reference_headers = VANTU_TRY(read_list(at, read_card)); break;
            case 8: m.reference_metadata = VANTU_TRY(read_nullable(at, read_frame_metadata_json)); break;
            case 9: m.accepted_frames = VANTU_TRY(at.read_u32()); break;
            case 10: m.rejected_frames = VANTU_TRY(at.read_u32()); break;
            case 11: m.input_paths = VANTU_TRY(read_list(at, [](JsonPullReader& r) { return r.read_string(); })); break;
            // "calibrate_and_prepare" gives 0 and so false, "prepared_only" gives 1 and so true;
            // another name is an error. If the key does not occur, the member keeps its default of
            // false.
            case 12: m.prepared_only = VANTU_TRY(base::read_plain_choice<int>(at, input_mode_names)) == 1; break;
            default: m.frame_warps = VANTU_TRY(at.read_boolean()); break;
        }
        return {};
    }));
    return m;
}

}  // namespace

// read_metadata handles the top-level object, and read_json_document runs it over the text. The
// caller gets either a complete document or an error, not a partly filled one.
base::JsonResult<ContextMetadata> read_context_metadata_json(std::string_view text) {
    return base::read_json_document(text, read_metadata);
}

}  // namespace vantu::stacking
