/*
 * Turns photo metadata into one line of JSON text. The json_of overloads map a missing or
 * non-finite value to null, so the field keys are present whatever the photo held. The scale keys
 * are added only when the caller passes an image size, and their numbers come from the 35
 * mm-equivalent focal length and that size.
 */
#include "core/photo_metadata/photo_metadata_json.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/photo_metadata/photo_scale_hint.hpp"

namespace vantu::core::photo_metadata {

namespace {

using Json = nlohmann::json;  // std::map keys: ascending byte order

Json json_of(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// JSON has no notation for infinity or NaN, so such a number is written as null.
Json json_of(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json json_of(std::optional<double> value) {
    return value && std::isfinite(*value) ? Json(*value) : Json(nullptr);
}

Json json_of(std::optional<std::uint32_t> value) { return value ? Json(*value) : Json(nullptr); }

// Any source other than gps is written as date_time_original, so a new enumerator needs its own
// branch here.
Json json_of(std::optional<CaptureTimeSource> source) {
    if (!source) return nullptr;
    return *source == CaptureTimeSource::gps ? "gps" : "date_time_original";
}

}  // namespace

std::string photo_metadata_json(const PhotoMetadata& metadata, std::optional<PhotoImageSize> size) {
    Json object = {
        {"make", json_of(metadata.make)},
        {"model", json_of(metadata.model)},
        {"date_time_original", json_of(metadata.date_time_original)},
        {"sub_sec_time_original", json_of(metadata.sub_sec_time_original)},
        {"offset_time_original", json_of(metadata.offset_time_original)},
        {"capture_time_utc", json_of(metadata.capture_time_utc)},
        {"capture_time_source", json_of(metadata.capture_time_source)},
        {"exposure_seconds", json_of(metadata.exposure_seconds)},
        {"gps_latitude_deg", json_of(metadata.gps_latitude_deg)},
        {"gps_longitude_deg", json_of(metadata.gps_longitude_deg)},
        {"gps_altitude_m", json_of(metadata.gps_altitude_m)},
        {"gps_altitude_ref", json_of(metadata.gps_altitude_ref)},
        {"gps_image_direction_deg", json_of(metadata.gps_image_direction_deg)},
        {"gps_image_direction_ref", json_of(metadata.gps_image_direction_ref)},
        {"focal_length_mm", json_of(metadata.focal_length_mm)},
        {"focal_length_35mm", json_of(metadata.focal_length_35mm)},
        {"exif_orientation", json_of(metadata.exif_orientation)},
        {"warnings", metadata.warnings},
    };
    // Without a size both scale keys are left out rather than set to null. With a size but no
    // usable focal length, scale_hint is null while scale_ranges still holds the default [[0.1,
    // 20.0]].
    if (size) {
        Json ranges = Json::array();
        // The order carries meaning, as the ranges are to be tried first to last; each becomes a
        // two-number array such as [12.4, 49.5].
        for (const auto& [minimum, maximum] :
             photo_scale_ranges(metadata.focal_length_35mm, size->width, size->height))
            ranges.push_back({json_of(minimum), json_of(maximum)});
        object["scale_ranges"] = std::move(ranges);
        const auto hint = photo_scale_hint(metadata.focal_length_35mm, size->width, size->height);
        object["scale_hint"] = hint ? Json{{"nominal_arcsec_per_pixel", json_of(hint->nominal_arcsec_per_pixel)},
                                           {"min_arcsec_per_pixel", json_of(hint->min_arcsec_per_pixel)},
                                           {"max_arcsec_per_pixel", json_of(hint->max_arcsec_per_pixel)}}
                                    : Json(nullptr);
    }
    // Field texts were checked to be valid UTF-8; any other text is repaired, never refused.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vantu::core::photo_metadata
