#pragma once

// Every option of a parallax video: the scene options, which shape the prepared scene, then
// the film options, which shape the camera, the tour, the frames and the overlay. Plain values
// that own their texts and lists; ranges are checked by the option checks, not here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantu::parallax {

using ImagePoint = std::pair<double, double>;  // (x, y) in 0-indexed pixels, rows are y

// A depth plane given by an engine caller; the mask may have any resolution of the image's shape.
struct DepthPlaneSpec {
    std::string name;
    std::vector<float> mask;  // 0 = not in the plane, 1 = fully in it, row-major
    std::size_t mask_width = 0;
    std::size_t mask_height = 0;
    double distance_pc = 0.0;
};

// A dust map given by an engine caller: opacity per map pixel, 0 clear, 1 opaque.
struct DustMap {
    std::vector<float> values;
    std::size_t width = 0;
    std::size_t height = 0;
};

// The codes other parts compare.
enum class SmallStars : std::uint8_t { field = 0, drop = 1 };
enum class FilmStart : std::uint8_t { focus = 0, whole = 1 };
enum class Easing : std::uint8_t { linear = 0, in_out = 1 };
enum class Quality : std::uint8_t { standard = 0, high = 1 };

struct SceneOptions {
    std::optional<double> distance_pc;
    std::optional<ImagePoint> distance_focus;
    std::optional<double> unmatched_distance_pc;
    std::optional<std::filesystem::path> objects;
    std::optional<std::filesystem::path> object_distances;
    std::optional<std::filesystem::path> star_distances;
    float gaia_max_mag = 16.0f;
    std::optional<std::filesystem::path> gaia_cache;
    bool online = true;
    std::optional<std::uint64_t> max_stars;
    SmallStars small_stars = SmallStars::drop;
    bool keep_galaxies = false;
    bool dust = true;
    float dust_opacity = 3.0f;
    // Engine-only: no Python keyword sets these.
    std::vector<DepthPlaneSpec> depth_planes;
    std::vector<std::pair<std::string, double>> named_distances;
    std::optional<DustMap> dust_map;
    bool nebula_planes = false;
};

struct TourStop {
    std::optional<ImagePoint> place;  // none: the whole image
    std::optional<double> depth;      // parsecs
    std::optional<std::string> title;  // an empty title is stored as none
    double dolly = 0.0;
    double zoom = 1.0;
    double rotate_deg = 0.0;
    double pan = 0.0;
    double travel = 5.0;  // seconds
    double hold = 0.0;    // seconds
    double spin_deg = 0.0;
    double push = 0.0;
};

struct Label {
    std::string text;
    double x = 0.0;
    double y = 0.0;
    double radius = 0.0;
};

struct AutoTour {
    std::optional<std::uint64_t> targets;
    double hold = 1.5;
    double motion = 1.0;
};

struct Rgb8 {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

// The watermark that `watermark=True` asks for.
inline constexpr const char* default_watermark = "Rendered with vantu";

struct FilmOptions {
    std::optional<ImagePoint> focus;
    std::optional<AutoTour> auto_tour;
    std::vector<TourStop> tour;
    std::vector<Label> labels;
    std::optional<std::string> watermark;
    double dolly = 0.4;
    double truck = 0.0;
    double truck_angle_deg = 0.0;
    double pan = 0.0;
    double zoom = 1.0;
    double zoom_end = 1.0;
    std::pair<double, double> rotate_deg{0.0, 0.0};
    double growth_limit = 4.0;
    double fade_from = 6.0;
    double tour_glide = 0.2;
    std::uint64_t width = 1920;
    std::uint64_t height = 1080;
    double seconds = 8.0;
    double overlay_density = 0.6;
    std::uint32_t fps = 30;
    FilmStart start = FilmStart::focus;
    Easing easing = Easing::in_out;
    Quality quality = Quality::standard;
    bool tour_titles = false;
    bool tour_loop = false;
    bool overlay = false;
    Rgb8 label_color{240, 244, 248};
};

struct ParallaxOptions {
    SceneOptions scene;
    FilmOptions film;
};

}  // namespace vantu::parallax
