/*
 * Converts a frame signature to a JSON object and back, with both directions driven by one table
 * that pairs each key with a pointer to its member. The writer walks that table from top to
 * bottom; the reader gets a field number from the record reader and uses it as an index into the
 * same table. In both, std::visit on the member pointer picks the text, float or integer handling,
 * so a table entry alone decides how its value is written and read.
 */
#include "calibration/frame_signature_json.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "base/float_text.hpp"
#include "base/json/json_record_reader.hpp"
#include "base/json/json_string_text.hpp"
#include "base/result.hpp"

namespace vantu::calibration {
namespace {

using Text = std::optional<std::string> FrameSignature::*;
using Integer = std::optional<std::int64_t> FrameSignature::*;
using Float = std::optional<double> FrameSignature::*;

struct SignatureKey {
    std::string_view name;
    std::variant<Text, Integer, Float> member;
};

// Order matters twice: the writer emits keys in this order, and the reader looks members up by
// their position in signature_fields. Both tables must therefore list the same names in the same
// order; "gain", for instance, is entry 7 in each, counting from 0.
const SignatureKey signature_keys[] = {
    {"camera", &FrameSignature::camera},
    {"telescope", &FrameSignature::telescope},
    {"width", &FrameSignature::width},
    {"height", &FrameSignature::height},
    {"channels", &FrameSignature::channels},
    {"binning_x", &FrameSignature::binning_x},
    {"binning_y", &FrameSignature::binning_y},
    {"gain", &FrameSignature::gain},
    {"offset", &FrameSignature::offset},
    {"readout_mode", &FrameSignature::readout_mode},
    {"bayer_pattern", &FrameSignature::bayer_pattern},
    {"filter", &FrameSignature::filter},
    {"focal_length_mm", &FrameSignature::focal_length_mm},
    {"rotation_deg", &FrameSignature::rotation_deg},
    {"exposure_seconds", &FrameSignature::exposure_seconds},
    {"camera_temp_c", &FrameSignature::camera_temp_c},
    {"captured_at_unix", &FrameSignature::captured_at_unix},
};

// A swap of two entries of one type here, such as gain and offset, would still compile and would
// store each value in the other's member.
constexpr base::JsonField signature_fields[] = {
    {"camera"},       {"telescope"},       {"width"},        {"height"},         {"channels"},
    {"binning_x"},    {"binning_y"},       {"gain"},         {"offset"},         {"readout_mode"},
    {"bayer_pattern"}, {"filter"},         {"focal_length_mm"}, {"rotation_deg"}, {"exposure_seconds"},
    {"camera_temp_c"}, {"captured_at_unix"},
};

}  // namespace

// Appends to `out` without clearing it, so the object can be embedded in a longer text.
void serialize_frame_signature_json(const FrameSignature& signature, std::string& out) {
    out += '{';
    bool first = true;
    for (const SignatureKey& key : signature_keys) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += key.name;
        out += "\":";
        std::visit(
            [&](auto member) {
                const auto& value = signature.*member;
                using Value = std::remove_cvref_t<decltype(*value)>;
                // An absent value still gets its key, which keeps the set of keys the same for
                // every signature.
                if (!value) {
                    out += "null";
                } else if constexpr (std::is_same_v<Value, std::string>) {
                    base::append_json_string(out, *value);
                } else if constexpr (std::is_same_v<Value, double>) {
                    out += base::format_json_f64(*value);
                } else {
                    out += std::to_string(*value);
                }
            },
            key.member);
    }
    out += '}';
}

base::JsonResult<FrameSignature> read_frame_signature_json(base::JsonPullReader& reader) {
    FrameSignature signature;
    VANTU_TRY(base::read_json_record(
        reader, {"struct FrameSignature", signature_fields, base::UnknownJsonKeys::skip},
        [&signature](std::size_t field, base::JsonPullReader& at) -> base::JsonResult<void> {
            // Null has to be taken before the typed read below; the member then simply stays
            // absent.
            if (VANTU_TRY(at.take_null())) return {};
            return std::visit(
                [&](auto member) -> base::JsonResult<void> {
                    auto& value = signature.*member;
                    using Value = std::remove_cvref_t<decltype(*value)>;
                    if constexpr (std::is_same_v<Value, std::string>) value = VANTU_TRY(at.read_string());
                    else if constexpr (std::is_same_v<Value, double>) value = VANTU_TRY(at.read_f64());
                    else value = VANTU_TRY(at.read_i64());
                    return {};
                },
                signature_keys[field].member);
        }));
    // Reached only once the whole record has been read, so an error does not hand back a
    // half-filled signature.
    return signature;
}

}  // namespace vantu::calibration
