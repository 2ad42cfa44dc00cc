/*
 * Converts GPS degree, minute and second fields into signed decimal degrees. gps_position calls
 * gps_coordinate once per axis and accepts the pair only when both succeed; otherwise it returns
 * no coordinates, with a warning if either value field was present.
 */
#include "core/photo_metadata/photo_gps_position.hpp"

#include <cmath>

#include "core/photo_metadata/exif_field_rules.hpp"

namespace vantu::core::photo_metadata {

namespace {

constexpr std::uint16_t latitude_ref_tag = 0x01;
constexpr std::uint16_t latitude_tag = 0x02;
constexpr std::uint16_t longitude_ref_tag = 0x03;
constexpr std::uint16_t longitude_tag = 0x04;

// NaN fails both comparisons and so counts as out of range.
bool in_minute_range(double value) { return value >= 0 && value < 60; }

}  // namespace

std::optional<double> gps_coordinate(const ExifBlock& exif, std::uint16_t value_tag,
                                     std::uint16_t ref_tag, char positive_letter,
                                     char negative_letter, double limit) {
    const auto parts = exif_rational_values(exif, ExifGroup::gps, value_tag);
    if (!parts || parts->size() != 3) return std::nullopt;
    const double degrees = (*parts)[0], minutes = (*parts)[1], seconds = (*parts)[2];
    if (!std::isfinite(degrees) || !in_minute_range(minutes) || !in_minute_range(seconds))
        return std::nullopt;
    // 52, 30, 0 gives 52.5, or -52.5 with the negative letter.
    const double value = (degrees + minutes / 60) + seconds / 3600;
    // Applied to the sum, so 90 degrees and 1 second is refused for a latitude although its parts
    // are in range.
    if (!(value >= 0 && value <= limit)) return std::nullopt;
    const auto reference = exif_text_field(exif, ExifGroup::gps, ref_tag);
    if (!reference || reference->size() != 1) return std::nullopt;
    if ((*reference)[0] == positive_letter) return value;
    if ((*reference)[0] == negative_letter) return -value;
    return std::nullopt;
}

GpsPosition gps_position(const ExifBlock& exif) {
    const auto latitude = gps_coordinate(exif, latitude_tag, latitude_ref_tag, 'N', 'S', 90);
    const auto longitude = gps_coordinate(exif, longitude_tag, longitude_ref_tag, 'E', 'W', 180);
    if (!latitude || !longitude) {
        // Looks at the value fields only, so a lone hemisphere reference raises no warning.
        const bool has_any = exif.find(ExifGroup::gps, latitude_tag) != nullptr ||
                             exif.find(ExifGroup::gps, longitude_tag) != nullptr;
        if (!has_any) return {};
        return {std::nullopt, std::nullopt,
                "GPS position is incomplete or invalid; latitude/longitude and hemisphere "
                "references are required"};
    }
    // Only an exact zero pair is dropped; a point on the equator or the prime meridian alone is
    // kept.
    if (*latitude == 0 && *longitude == 0)
        return {std::nullopt, std::nullopt, "GPS position 0\u00b0, 0\u00b0 looks like a missing fix; ignored"};
    return {latitude, longitude, std::nullopt};
}

}  // namespace vantu::core::photo_metadata
