/*
 * Builds the JSON text of a ContextMetadata value by appending to one string from start to end,
 * with no tree in between. write_context_metadata_json sets the key order, and its helpers append
 * nested values straight after the key that ObjectWriter has just written. Each key call must
 * therefore be followed by one complete value before the next key. A missing optional takes one of
 * two forms: some keys are left out, others are written with null.
 */
#include <bit>
#include <cmath>
#include <string_view>

#include "base/float_text.hpp"
#include "base/json/json_string_text.hpp"
#include "calibration/frame_signature_json.hpp"
#include "stacking/context/context_metadata.hpp"
#include "stacking/options/stack_options_json_writer.hpp"

namespace vantu::stacking {
namespace {

// Writes "key": and remembers whether a comma goes before the next key.
class ObjectWriter {
public:
    // The opening brace is written on construction, so an ObjectWriter must be created exactly
    // where its value belongs. It keeps a reference, so the string has to outlive it.
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    // Returns the whole output string, not a fresh one for the value; what the caller appends
    // lands right after the colon.
    std::string& key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        base::append_json_string(out_, name);
        out_ += ':';
        return out_;
    }
    // There is no destructor doing this, so a writer that is not closed leaves its object without
    // the final brace.
    void close() { out_ += '}'; }

private:
    std::string& out_;
    bool first_ = true;
};

void write_image(std::string& out, const ImageMetadata& image) {
    out += "{\"width\":" + std::to_string(image.width) + ",\"height\":" + std::to_string(image.height) +
           ",\"channels\":" + std::to_string(image.channels) + '}';
}

void write_optional_image(std::string& out, const std::optional<ImageMetadata>& image) {
    if (image) {
        write_image(out, *image);
    } else {
        out += "null";
    }
}

void write_optional_bayer(std::string& out, const std::optional<BayerMetadata>& bayer) {
    if (!bayer) {
        out += "null";
        return;
    }
    out += "{\"pattern\":";
    base::append_json_string(out, bayer->pattern);
    out += ",\"x_offset\":" + std::to_string(bayer->x_offset) + ",\"y_offset\":" + std::to_string(bayer->y_offset) +
           '}';
}

// Images, Bayer data and the dark exposure keep their key and show null when absent, while the
// signatures and dark_scaling_safe lose the key altogether. A reader has to accept both forms.
void write_calibration(std::string& out, const CalibrationMetadata& calibration) {
    ObjectWriter object(out);
    write_optional_image(object.key("bias"), calibration.bias);
    if (calibration.bias_signature)
        calibration::serialize_frame_signature_json(*calibration.bias_signature, object.key("bias_signature"));
    write_optional_image(object.key("dark_signal"), calibration.dark_signal);
    object.key("dark_exposure_seconds") += calibration.dark_exposure_seconds
                                               ? base::format_json_f64(*calibration.dark_exposure_seconds)
                                               : std::string("null");
    // Written only when true, so a missing key stands for false.
    if (calibration.dark_scaling_safe) object.key("dark_scaling_safe") += "true";
    if (calibration.dark_signature)
        calibration::serialize_frame_signature_json(*calibration.dark_signature, object.key("dark_signature"));
    write_optional_bayer(object.key("dark_bayer"), calibration.dark_bayer);
    write_optional_image(object.key("flat_response"), calibration.flat_response);
    if (calibration.flat_signature)
        calibration::serialize_frame_signature_json(*calibration.flat_signature, object.key("flat_signature"));
    write_optional_bayer(object.key("flat_bayer"), calibration.flat_bayer);
    object.close();
}

// Wraps the value in an object whose single key names its kind, so that the integer 1 and the real
// 1.0 stay distinct after a round trip.
void write_header_value(std::string& out, const fits::FitsValue& value) {
    if (const bool* logical = value.as_logical()) {
        out += std::string("{\"logical\":") + (*logical ? "true" : "false") + '}';
    } else if (const std::int64_t* integer = value.as_integer()) {
        out += "{\"integer\":" + std::to_string(*integer) + '}';
    } else if (const double* real = value.as_float()) {
        // The double goes out as the decimal form of its 64 bits, which keeps it exact and also
        // covers NaN and infinities, for which JSON has no number. For example, 1.0 becomes
        // 4607182418800017408.
        out += "{\"float-bits\":" + std::to_string(std::bit_cast<std::uint64_t>(*real)) + '}';
    } else if (const std::string* text = value.as_string()) {
        out += "{\"string\":";
        base::append_json_string(out, *text);
        out += '}';
    } else {
        out += "{\"raw\":";
        // The pointer is dereferenced untested, which relies on raw being the one kind left once
        // the four tests above have failed.
        base::append_json_string(out, *value.as_raw());
        out += '}';
    }
}

void write_frame_metadata(std::string& out, const FrameMetadata& metadata) {
    ObjectWriter object(out);
    base::append_json_string(object.key("role"), frame_role_text(metadata.role));
    calibration::serialize_frame_signature_json(metadata.signature, object.key("signature"));
    object.key("is_master") += metadata.is_master ? "true" : "false";
    const FrameCalibrationState& state = metadata.calibration_state;
    // The leading std::string makes each + a string concatenation, and the parentheses are needed
    // because + binds tighter than the conditional operator.
    object.key("calibration_state") += std::string("{\"bias_subtracted\":") +
                                       (state.bias_subtracted ? "true" : "false") +
                                       ",\"dark_subtracted\":" + (state.dark_subtracted ? "true" : "false") +
                                       ",\"flat_normalized\":" + (state.flat_normalized ? "true" : "false") + '}';
    object.close();
}

}  // namespace

std::string write_context_metadata_json(const ContextMetadata& metadata) {
    std::string out;
    ObjectWriter object(out);
    if (metadata.external_reference) object.key("external_reference") += "true";
    if (metadata.alignment_reference) write_image(object.key("alignment_reference"), *metadata.alignment_reference);
    if (metadata.reference_image_path)
        base::append_json_string(object.key("reference_image_path"), *metadata.reference_image_path);
    object.key("schema_version") += std::to_string(metadata.schema_version);
    serialize_stack_options_json(metadata.options, object.key("options"));
    write_calibration(object.key("calibration"), metadata.calibration);
    write_image(object.key("reference"), metadata.reference);
    // This refers to the output string itself, so no other key may be written until the closing
    // bracket is in place.
    std::string& headers = object.key("reference_headers");
    headers += '[';
    for (std::size_t i = 0; i < metadata.reference_headers.size(); ++i) {
        if (i != 0) headers += ',';
        headers += "{\"name\":";
        base::append_json_string(headers, metadata.reference_headers[i].name);
        headers += ",\"value\":";
        write_header_value(headers, metadata.reference_headers[i].value);
        headers += '}';
    }
    headers += ']';
    if (metadata.reference_metadata) write_frame_metadata(object.key("reference_metadata"), *metadata.reference_metadata);
    object.key("accepted_frames") += std::to_string(metadata.accepted_frames);
    object.key("rejected_frames") += std::to_string(metadata.rejected_frames);
    std::string& paths = object.key("input_paths");
    paths += '[';
    for (std::size_t i = 0; i < metadata.input_paths.size(); ++i) {
        if (i != 0) paths += ',';
        base::append_json_string(paths, metadata.input_paths[i]);
    }
    paths += ']';
    base::append_json_string(object.key("input_mode"),
                             metadata.prepared_only ? "prepared_only" : "calibrate_and_prepare");
    // Only a flag: the coefficients are not part of this JSON, and encode_frame_warps writes them
    // in binary form.
    if (metadata.frame_warps) object.key("frame_warps") += "true";
    object.close();
    return out;
}

}  // namespace vantu::stacking
