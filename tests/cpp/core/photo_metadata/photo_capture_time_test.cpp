/*
 * Runs capture_time over a table of EXIF strings and GPS stamps and compares the UTC text, its
 * source and the warning. Each row becomes an ExifBlock holding just the GPS fields, while the
 * three time strings are passed beside it. The rows fix the precedence: a DateTimeOriginal with a
 * valid offset wins, the GPS stamps come next, and a warning appears only when neither gives UTC.
 */
#include "core/photo_metadata/photo_capture_time.hpp"

#include <gtest/gtest.h>

namespace vantu::core::photo_metadata {
namespace {

constexpr const char* no_offset_warning =
    "EXIF DateTimeOriginal has no OffsetTimeOriginal and there is no GPS time; UTC time is unknown (use "
    "--time to override)";

struct GpsStamps {
    std::string date;
    std::vector<UnsignedRational> time;
};

// Without stamps the block stays empty. Otherwise it gets the EXIF GPS date stamp (0x1D, type 2,
// ASCII) and time stamp (0x07, type 5, unsigned rationals), the form in which a parsed photo
// carries them.
ExifBlock block_with_gps(const std::optional<GpsStamps>& gps) {
    ExifBlock block;
    if (!gps) return block;
    block.fields.push_back({{ExifGroup::gps, 0x1D}, 2, std::vector<std::string>{gps->date}});
    block.fields.push_back({{ExifGroup::gps, 0x07}, 5, gps->time});
    return block;
}

// The first four members are inputs and the last three the expected result; an empty optional
// means absent in both. A row with neither source nor warning expects the stamps to be dropped
// silently.
struct Case {
    std::optional<std::string> date_time, sub_sec, offset;
    std::optional<GpsStamps> gps;
    std::optional<std::string> utc;
    std::optional<CaptureTimeSource> source;
    std::optional<std::string> warning;
};

// 1550/100 is 15.5 seconds, hence the .500 in the rows that fall back to GPS.
const GpsStamps valid_gps{"2024:05:01", {{12, 1}, {30, 1}, {1550, 100}}};

// Fractions print in groups of three digits, so "07" becomes .070, and digits after the ninth are
// cut. An offset is subtracted: 00:10 on 1 March at +23:59 is 00:11 on 29 February. GPS second
// 60.999999 is accepted as a leap second and held at 59.999999, while 61 is refused. The "0x" row
// has no offset either and expects the offset warning, so a missing offset takes precedence over a
// bad sub-second. Half minutes (61/2) and zero denominators make the GPS time unusable.
const Case cases[] = {
    {"2024:05:01 22:13:45", "07", "+02:00", {}, "2024-05-01T20:13:45.070Z", CaptureTimeSource::date_time_original, {}},
    {"2024:12:31 23:30:00", {}, "-02:00", {}, "2025-01-01T01:30:00Z", CaptureTimeSource::date_time_original, {}},
    {"2024:12:31 23:30:00", {}, "\u221202:00", {}, "2025-01-01T01:30:00Z", CaptureTimeSource::date_time_original, {}},
    {"2024:03:01 00:10:00", {}, "Z", {}, "2024-03-01T00:10:00Z", CaptureTimeSource::date_time_original, {}},
    {"2024:03:01 00:10:00", {}, "+23:59", {}, "2024-02-29T00:11:00Z", CaptureTimeSource::date_time_original, {}},
    {"2024:03:01 00:10:00", "123456789012", "+00:00", {}, "2024-03-01T00:10:00.123456789Z",
     CaptureTimeSource::date_time_original, {}},
    {"2024:03:01 00:10:00", "123456", "+00:00", {}, "2024-03-01T00:10:00.123456Z", CaptureTimeSource::date_time_original, {}},
    {"0000:01:01 00:30:00", {}, "+01:00", {}, "-0001-12-31T23:30:00Z", CaptureTimeSource::date_time_original, {}},
    {"2024:05:01 22:13:45", {}, "+02:00", valid_gps, "2024-05-01T20:13:45Z", CaptureTimeSource::date_time_original, {}},
    // the GPS stamps when DateTimeOriginal does not give UTC
    {{}, {}, {}, valid_gps, "2024-05-01T12:30:15.500Z", CaptureTimeSource::gps, {}},
    {"2024:05:01 22:13:45", {}, {}, valid_gps, "2024-05-01T12:30:15.500Z", CaptureTimeSource::gps, {}},
    {"2024:05:01 22:13:45", {}, "+0200", valid_gps, "2024-05-01T12:30:15.500Z", CaptureTimeSource::gps, {}},
    {{}, {}, {}, GpsStamps{"2024:05:01", {{23, 1}, {59, 1}, {60999999, 1000000}}}, "2024-05-01T23:59:59.999999Z",
     CaptureTimeSource::gps, {}},
    // failures and their warnings
    {"2024:05:01 22:13:45", {}, {}, {}, {}, {}, no_offset_warning},
    {"2024:05:01 22:13:45", "0x", {}, {}, {}, {}, no_offset_warning},
    {"2024:05:01 22:13:45", "07a", "+02:00", {}, {}, {}, "invalid EXIF SubSecTimeOriginal"},
    {"2024:05:01 22:13:45", {}, "+0200", {}, {}, {}, "invalid EXIF OffsetTimeOriginal"},
    {"2024:05:01 22:13:45", {}, "+02:60", {}, {}, {}, "invalid EXIF OffsetTimeOriginal"},
    {"2024:05:01 22:13:45", {}, "+24:00", {}, {}, {}, "invalid EXIF OffsetTimeOriginal"},
    {"2024:05:01 22:13:45", {}, "+02:00 ", {}, {}, {}, "invalid EXIF OffsetTimeOriginal"},
    {"2024:05:01 22:13:45x", {}, "+02:00", {}, {}, {}, "invalid EXIF DateTimeOriginal"},
    {"2023:02:29 22:13:45", {}, "+02:00", {}, {}, {}, "invalid EXIF DateTimeOriginal"},
    {"2024-05-01 22:13:45", {}, "+02:00", {}, {}, {}, "invalid EXIF DateTimeOriginal"},
    {{}, {}, {}, GpsStamps{"2024:05:01", {{12, 1}, {30, 1}}}, {}, {}, {}},
    {{}, {}, {}, GpsStamps{"2024:05:01", {{24, 1}, {30, 1}, {0, 1}}}, {}, {}, {}},
    {{}, {}, {}, GpsStamps{"2024:05:01", {{12, 1}, {61, 2}, {0, 1}}}, {}, {}, {}},
    {{}, {}, {}, GpsStamps{"2024:05:01", {{12, 1}, {30, 1}, {61, 1}}}, {}, {}, {}},
    {{}, {}, {}, GpsStamps{"2024:05:01", {{12, 0}, {30, 1}, {0, 1}}}, {}, {}, {}},
    {{}, {}, {}, GpsStamps{"2024:5:01", {{12, 1}, {30, 1}, {0, 1}}}, {}, {}, {}},
};

TEST(PhotoCaptureTime, FollowsTheOriginalThenTheGpsStamps) {
    for (const Case& c : cases) {
        const CaptureTime time = capture_time(block_with_gps(c.gps), {c.date_time, c.sub_sec, c.offset});
        const std::string label = c.date_time.value_or("-") + " / " + c.sub_sec.value_or("-") + " / " +
                                  c.offset.value_or("-") + " / " + (c.gps ? c.gps->date : "-");
        EXPECT_EQ(time.utc, c.utc) << label;
        EXPECT_EQ(time.source, c.source) << label;
        EXPECT_EQ(time.warning, c.warning) << label;
    }
}

}  // namespace
}  // namespace vantu::core::photo_metadata
