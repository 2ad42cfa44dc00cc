/*
 * Assembles a PhotoMetadata record from a photo's EXIF fields. The path overload of
 * read_exif_metadata opens the file and passes it to the ByteSource overload, which has read_exif
 * parse the wanted tags and photo_metadata_from_exif validate and copy them. Problems travel as
 * text in warnings beside whatever fields could be filled, so callers get a record in place of an
 * error.
 */
#include "core/photo_metadata/photo_metadata.hpp"

#include <array>

#include "core/photo_metadata/exif_field_rules.hpp"
#include "core/photo_metadata/exif_reader.hpp"
#include "core/photo_metadata/photo_gps_position.hpp"

namespace vantu::core::photo_metadata {

namespace {

namespace image_tag {
constexpr std::uint16_t make = 0x010F;
constexpr std::uint16_t model = 0x0110;
constexpr std::uint16_t orientation = 0x0112;
}  // namespace image_tag

namespace exif_tag {
constexpr std::uint16_t exposure_time = 0x829A;
constexpr std::uint16_t date_time_original = 0x9003;
constexpr std::uint16_t offset_time_original = 0x9011;
constexpr std::uint16_t focal_length = 0x920A;
constexpr std::uint16_t sub_sec_time_original = 0x9291;
constexpr std::uint16_t focal_length_35mm = 0xA405;
}  // namespace exif_tag

namespace gps_tag {
constexpr std::uint16_t altitude_ref = 0x05;
constexpr std::uint16_t altitude = 0x06;
constexpr std::uint16_t image_direction_ref = 0x10;
constexpr std::uint16_t image_direction = 0x11;
}  // namespace gps_tag

// This list is what read_exif is asked for, so a tag looked up here or in the capture time and
// position code needs its entry. The size is fixed at 19: adding an entry means raising it, and
// removing one without lowering it leaves a zero-initialised tag at the end.
constexpr std::array<ExifTag, 19> wanted_tags = {{
    {ExifGroup::image, image_tag::make},
    {ExifGroup::image, image_tag::model},
    {ExifGroup::image, image_tag::orientation},
    {ExifGroup::exif, exif_tag::exposure_time},
    {ExifGroup::exif, exif_tag::date_time_original},
    {ExifGroup::exif, exif_tag::offset_time_original},
    {ExifGroup::exif, exif_tag::focal_length},
    {ExifGroup::exif, exif_tag::sub_sec_time_original},
    {ExifGroup::exif, exif_tag::focal_length_35mm},
    {ExifGroup::gps, 0x01},  // latitude reference
    {ExifGroup::gps, 0x02},  // latitude
    {ExifGroup::gps, 0x03},  // longitude reference
    {ExifGroup::gps, 0x04},  // longitude
    {ExifGroup::gps, gps_tag::altitude_ref},
    {ExifGroup::gps, gps_tag::altitude},
    {ExifGroup::gps, 0x07},  // time stamp
    {ExifGroup::gps, gps_tag::image_direction_ref},
    {ExifGroup::gps, gps_tag::image_direction},
    {ExifGroup::gps, 0x1D},  // date stamp
}};

// An absent value never reaches the predicate, so predicates may assume a number. The plain
// function pointer accepts only lambdas without captures.
std::optional<double> kept_when(std::optional<double> value, bool (*keep)(double)) {
    return value && keep(*value) ? value : std::nullopt;
}

PhotoMetadata unavailable(const std::string& description) {
    PhotoMetadata metadata;
    metadata.warnings.push_back("EXIF metadata unavailable: " + description);
    return metadata;
}

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the whole run.
std::span<const ExifTag> photo_metadata_tags() { return wanted_tags; }

// Out-of-range numbers are dropped silently and leave their field empty; only capture time and
// position contribute warnings.
PhotoMetadata photo_metadata_from_exif(const ExifBlock& exif) {
    PhotoMetadata metadata;
    metadata.make = exif_text_field(exif, ExifGroup::image, image_tag::make);
    metadata.model = exif_text_field(exif, ExifGroup::image, image_tag::model);
    metadata.date_time_original = exif_text_field(exif, ExifGroup::exif, exif_tag::date_time_original);
    metadata.sub_sec_time_original =
        exif_text_field(exif, ExifGroup::exif, exif_tag::sub_sec_time_original);
    metadata.offset_time_original =
        exif_text_field(exif, ExifGroup::exif, exif_tag::offset_time_original);

    // Zero is dropped along with negatives, so a focal length of 0 is reported as absent.
    const auto positive = [](double v) { return v > 0; };
    metadata.exposure_seconds =
        kept_when(exif_number_field(exif, ExifGroup::exif, exif_tag::exposure_time), positive);
    metadata.focal_length_mm =
        kept_when(exif_number_field(exif, ExifGroup::exif, exif_tag::focal_length), positive);
    metadata.focal_length_35mm =
        kept_when(exif_number_field(exif, ExifGroup::exif, exif_tag::focal_length_35mm), positive);

    const auto orientation = exif_integer_field(exif, ExifGroup::image, image_tag::orientation);
    // Only 1 to 8 are defined orientations, so 0 or 9 leaves the field empty.
    if (orientation && *orientation >= 1 && *orientation <= 8) metadata.exif_orientation = orientation;

    // Gets the same texts that were stored above, so the raw strings remain in the record even
    // when no UTC time can be derived from them.
    CaptureTime time = capture_time(exif, {metadata.date_time_original, metadata.sub_sec_time_original,
                                           metadata.offset_time_original});
    metadata.capture_time_utc = std::move(time.utc);
    metadata.capture_time_source = time.source;
    if (time.warning) metadata.warnings.push_back(std::move(*time.warning));

    // Latitude and longitude are either both set or both empty here.
    GpsPosition position = gps_position(exif);
    metadata.gps_latitude_deg = position.latitude_deg;
    metadata.gps_longitude_deg = position.longitude_deg;
    if (position.warning) metadata.warnings.push_back(std::move(*position.warning));

    // The reference is stored as read and not applied to the altitude, which stays a non-negative
    // magnitude; a consumer has to combine the two.
    metadata.gps_altitude_ref = exif_integer_field(exif, ExifGroup::gps, gps_tag::altitude_ref);
    metadata.gps_altitude_m = kept_when(exif_number_field(exif, ExifGroup::gps, gps_tag::altitude),
                                        [](double v) { return v >= 0; });
    // The range is half open: 359.9 is kept and 360 is dropped.
    metadata.gps_image_direction_deg =
        kept_when(exif_number_field(exif, ExifGroup::gps, gps_tag::image_direction),
                  [](double v) { return v >= 0 && v < 360; });
    const auto direction_ref = exif_text_field(exif, ExifGroup::gps, gps_tag::image_direction_ref);
    // An absent reference compares unequal to both letters and stays empty. The direction itself
    // is kept either way, so it can appear without a reference.
    if (direction_ref == "T" || direction_ref == "M") metadata.gps_image_direction_ref = direction_ref;
    return metadata;
}

PhotoMetadata read_exif_metadata(ByteSource& source) {
    auto exif = read_exif(source, wanted_tags);
    if (!exif) {
        // Only a real failure is worth a warning. A file with no EXIF block or of an unrecognised
        // container gives an empty record and no warning.
        if (exif.error().kind == ExifLocateError::Kind::failed) return unavailable(exif.error().description);
        return {};
    }
    PhotoMetadata metadata = photo_metadata_from_exif(*exif);
    // Parse errors come with a usable block, so they are appended after the field warnings and the
    // fields are kept.
    for (const std::string& error : exif->errors) metadata.warnings.push_back("EXIF: " + error);
    return metadata;
}

PhotoMetadata read_exif_metadata(const std::string& path) {
    auto source = FileByteSource::open(path);
    // A file that cannot be opened is reported in the same form as a failed read.
    if (!source) return unavailable(source.error());
    return read_exif_metadata(*source);
}

}  // namespace vantu::core::photo_metadata
