/*
 * Checks the validation of scene and film options, the film length worked out from a tour, the
 * whole-word search and the wording of errors. The validators return the first problem they meet,
 * so many steps leave two faults in place to fix the order of the checks. Most tests change one
 * options object step by step, and each expectation therefore depends on the values left by the
 * lines before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "parallax/options/option_checks.hpp"
#include "parallax/options/parallax_error.hpp"

namespace vantu::parallax {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Accepted options give an empty string, so success and failure can be compared in the same way.
std::string scene_text(const SceneOptions& options) {
    auto checked = validate_scene_options(options);
    return checked ? "" : parallax_error_text(checked.error());
}

std::string film_text(const FilmOptions& film) {
    auto checked = validate_film_options(film);
    return checked ? "" : parallax_error_text(checked.error());
}

TEST(SceneOptionChecks, OrderAndTexts) {
    SceneOptions options;
    EXPECT_EQ(scene_text(options), "");
    // Negative zero compares equal to 0 and passes the lower limit.
    options.dust_opacity = -0.0f;
    EXPECT_EQ(scene_text(options), "");
    options.distance_pc = 0.0;
    // Both values are wrong now, and the dust text shows that opacity is checked before distance.
    // NaN fails too, although it is not below 0.
    options.dust_opacity = std::nanf("");
    EXPECT_EQ(scene_text(options), "dust_opacity must be at least 0");
    options.dust_opacity = 3.0f;
    EXPECT_EQ(scene_text(options), "distance_pc must be a positive number of parsecs");
    // The smallest positive double: any distance above zero is accepted, however tiny.
    options.distance_pc = 5e-324;
    EXPECT_EQ(scene_text(options), "");
    options.unmatched_distance_pc = inf;
    EXPECT_EQ(scene_text(options), "unmatched_distance_pc must be a positive number of parsecs");
    options.unmatched_distance_pc.reset();
    options.gaia_max_mag = std::numeric_limits<float>::infinity();
    EXPECT_EQ(scene_text(options), "gaia_max_mag, the faintest Gaia magnitude, must be a number");
    options.gaia_max_mag = 16.0f;
    // The focus may lie outside the image; its coordinates only have to be numbers.
    options.distance_focus = ImagePoint{-5, 1e9};
    EXPECT_EQ(scene_text(options), "");
    options.distance_focus = ImagePoint{nan, 3};
    EXPECT_EQ(scene_text(options), "distance_focus must be a point");
}

TEST(SceneOptionChecks, DustMapAndPlanes) {
    SceneOptions options;
    options.dust = false;
    // This map is empty as well, but the switched-off dust is reported first.
    options.dust_map = DustMap{{}, 0, 3};
    EXPECT_EQ(scene_text(options), "a dust map needs the dust on");
    options.dust = true;
    EXPECT_EQ(scene_text(options), "the dust map is empty");
    options.dust_map = DustMap{std::vector<float>(5, 0.5f), 2, 3};
    EXPECT_EQ(scene_text(options), "the dust map has 5 values for 2\u00d73 pixels");
    // A side product that overflows gives the value-count text, not a short read.
    options.dust_map = DustMap{std::vector<float>(4, 0.5f), std::size_t{1} << 33, std::size_t{1} << 33};
    // The product 2^66 does not fit in 64 bits, so the count cannot be compared with a plain
    // multiplication; the text prints the sides as given.
    EXPECT_EQ(scene_text(options), "the dust map has 4 values for 8589934592\u00d78589934592 pixels");
    // One NaN is enough to put the map outside 0 to 1.
    options.dust_map = DustMap{{0.0f, 1.0f, std::nanf("")}, 3, 1};
    EXPECT_EQ(scene_text(options), "the dust map's opacity must lie between 0 and 1");
    options.dust_map.reset();

    options.depth_planes = {{"Veil", {1.5f}, 1, 1, 400.0}};
    EXPECT_EQ(scene_text(options), "Veil: the plane mask's values must lie between 0 and 1");
    // The mask still holds 1.5, so this shows that a plane's distance is checked before its mask
    // values.
    options.depth_planes[0].distance_pc = 0.0;
    EXPECT_EQ(scene_text(options), "the depth plane Veil's distance must be a positive number of parsecs");
    options.depth_planes = {{"Veil", {}, 0, 2, 400.0}};
    EXPECT_EQ(scene_text(options), "Veil: the plane mask is empty");
    options.depth_planes.clear();

    // A name of nothing but whitespace counts as missing, while spaces around a real name are
    // accepted below.
    options.named_distances = {{" \t", 10.0}};
    EXPECT_EQ(scene_text(options),
              "a distance given for an object needs the object's name and a positive number of parsecs");
    options.named_distances = {{"  M 42 ", 412.0}};
    EXPECT_EQ(scene_text(options), "");
}

TEST(FilmOptionChecks, OrderAndTexts) {
    FilmOptions film;
    EXPECT_EQ(film_text(film), "");
    film.dolly = 1.0;
    // Pan is wrong too but is not reported until dolly has been corrected.
    film.pan = nan;
    EXPECT_EQ(film_text(film), "dolly must be at least 0 and below 1");
    film.dolly = 0.999;
    EXPECT_EQ(film_text(film), "pan must be from 0 to 1");
    film.pan = 1.0;
    // Infinity is refused although it is above the limit the text names.
    film.zoom_end = inf;
    EXPECT_EQ(film_text(film), "zoom and zoom_end must be at least 1");
    film.zoom_end = 1.0;
    film.fps = 0;
    EXPECT_EQ(film_text(film), "seconds and fps must be positive");
    film.fps = 30;
    film.height = 1081;
    EXPECT_EQ(film_text(film), "the frame's sides must be even and at least 16");
    film.width = 16;
    film.height = 16;
    EXPECT_EQ(film_text(film), "");
    // Cut to 32 bits this width would be 16 and pass, so the limit has to be tested on the full
    // 64-bit value.
    film.width = (std::uint64_t{1} << 32) + 16;
    EXPECT_EQ(film_text(film), "the frame's sides must be at most 16384");
    film.width = 16384;
    EXPECT_EQ(film_text(film), "");
}

TEST(FilmOptionChecks, ToursAndLengths) {
    FilmOptions film;
    film.tour_titles = true;
    EXPECT_EQ(film_text(film), "tour titles and a looping tour need a tour");
    film.auto_tour = AutoTour{};
    EXPECT_EQ(film_text(film), "");
    film.auto_tour->targets = 0;
    EXPECT_EQ(film_text(film), "an automatic tour needs a target, and a hold and motion of at least 0");
    film.auto_tour->targets.reset();
    film.auto_tour->hold = 0.0;
    EXPECT_EQ(film_text(film), "");

    TourStop stop;
    stop.place = ImagePoint{1, 2};
    // The automatic tour is still set, but a list of stops is checked all the same.
    film.tour = {stop};
    EXPECT_EQ(film_text(film), "a tour needs at least two stops");
    // Negative zero passes as a travel time of 0, leaving a tour with no length at all.
    stop.travel = -0.0;
    film.tour = {stop, stop};
    EXPECT_EQ(film_text(film), "a tour must take some time");
    film.tour[1].travel = -0.1;
    EXPECT_EQ(film_text(film), "a stop's travel and hold must be at least 0 seconds");
    film.tour[1].travel = 1.0;
    film.tour[1].depth = 0.0;
    EXPECT_EQ(film_text(film), "a stop's depth must be a positive number of parsecs");
    film.tour[1].depth.reset();
    // A stop without a place is valid; a place that is given must have numeric coordinates.
    film.tour[0].place.reset();
    EXPECT_EQ(film_text(film), "");
    film.tour[0].place = ImagePoint{std::nan(""), 1.0};
    EXPECT_EQ(film_text(film), "a stop's focus must be a point");

    FilmOptions day;
    day.seconds = 86400.0;
    EXPECT_EQ(film_text(day), "");
    // A day at 60 frames a second is 86400 × 60 = 5184000 frames, so a length that is allowed can
    // still make too many frames.
    day.fps = 60;
    EXPECT_EQ(film_text(day), "seconds and fps must make at most five million frames; they make 5184000");
    // One frame a second keeps the frame limit out of the way, and nextafter gives the first
    // double above a day.
    day.fps = 1;
    day.seconds = std::nextafter(86400.0, inf);
    EXPECT_EQ(film_text(day), "seconds must make the video at most a day (86400 seconds) long; got 86400.00000000001");
    // Seconds is valid again, so the error can only come from the length of the stops.
    day.seconds = 8.0;
    day.tour = {TourStop{}, TourStop{}};
    day.tour[1].hold = 86400.0;
    EXPECT_TRUE(film_text(day).starts_with("the tour must make the video at most a day (86400 seconds) long; it takes "));
}

// Without a tour the length is the seconds option. With one it is the sum of holds and travels,
// except the first stop's travel, since the film starts there: 2 + 3 + 1 = 6, not 106. The loop
// adds 3 + 6 for 15 and still leaves out the 100.
TEST(FilmDuration, SumsTheFilmedTimeline) {
    FilmOptions film;
    EXPECT_EQ(film_duration_seconds(film), 8.0);
    TourStop a, b;
    a.hold = 2;
    a.travel = 100;
    b.travel = 3;
    b.hold = 1;
    b.place = ImagePoint{5, 5};
    film.tour = {a, b};
    EXPECT_EQ(film_duration_seconds(film), 6.0);
    film.tour_loop = true;  // closing stop: travel 3, hold 6
    EXPECT_EQ(film_duration_seconds(film), 15.0);
}

// Pieces are split at Unicode whitespace as well as ASCII, and must match in full and in case.
TEST(WhitespaceWord, WholePiecesOnly) {
    EXPECT_TRUE(contains_whitespace_word(" V..... libx264\tH.264\n", "libx264"));
    EXPECT_TRUE(contains_whitespace_word("a\u3000libx265\u2028b", "libx265"));
    EXPECT_FALSE(contains_whitespace_word("libx264rgb", "libx264"));
    EXPECT_FALSE(contains_whitespace_word("LIBX264", "libx264"));
    // An empty word is never found, not even between two adjacent spaces.
    EXPECT_FALSE(contains_whitespace_word("a  b", ""));
    EXPECT_FALSE(contains_whitespace_word("", "a"));
}

TEST(ParallaxErrorTexts, EveryVariant) {
    const auto text = [](ParallaxError error) { return parallax_error_text(error); };
    EXPECT_EQ(text(ParallaxError::message("")), "");
    EXPECT_EQ(text({ParallaxError::Open{"/data/objects.bin", "M"}}), "failed to open /data/objects.bin: M");
    EXPECT_EQ(text({ParallaxError::GaiaQuery{"t"}}), "Gaia archive query failed: t");
    EXPECT_EQ(text({ParallaxError::NoBackgroundDistance{}}),
              "no catalogued object or Gaia distances near the focus point to place the background at; give its "
              "distance");
    EXPECT_EQ(text({ParallaxError::LabelFont{"f"}}), "the labels' font: f");
    EXPECT_EQ(text(ParallaxError::stopped()), "stopped before finishing");
    const auto video = [](VideoError::Io e) { return video_error_text({std::move(e)}); };
    EXPECT_EQ(video({"creating", "/tmp/out", "No space"}), "creating /tmp/out: No space");
    EXPECT_EQ(video_error_text({VideoError::FfmpegStart{"no such file"}}), "ffmpeg could not start: no such file");
    // The output path is optional, and the wording changes when it is present.
    EXPECT_EQ(video_error_text({VideoError::FfmpegFailed{"x", std::nullopt}}), "ffmpeg failed: x");
    EXPECT_EQ(video_error_text({VideoError::FfmpegFailed{"x", "/v/clip.mp4"}}), "ffmpeg failed to write /v/clip.mp4: x");
    EXPECT_EQ(video_error_text({VideoError::Message{"plain"}}), "plain");
    // The frame's size comes first, then the video's.
    EXPECT_EQ(video_error_text({VideoError::FrameSize{{1280, 720}, {1920, 1080}}}),
              "a frame is (1280, 720), not the video's (1920, 1080)");
    EXPECT_EQ(video_error_text({VideoError::OddSides{17, 16}}), "frames for H.264 need even sides; got 17x16");
    EXPECT_EQ(video_error_text({VideoError::PngWrite{"/f/frame-00001.png", "disk"}}),
              "could not write PNG frame /f/frame-00001.png: disk");
    // A wrapped video error keeps its own text, with no prefix added.
    EXPECT_EQ(text({ParallaxError::Video{{VideoError::FfmpegFailed{"y", std::nullopt}}}}), "ffmpeg failed: y");
    EXPECT_TRUE(ParallaxError::message("m").is_message());
    EXPECT_FALSE(ParallaxError::stopped().is_message());
}

}  // namespace
}  // namespace vantu::parallax
