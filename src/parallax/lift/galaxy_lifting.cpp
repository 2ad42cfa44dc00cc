/*
 * Cuts one galaxy's light out of an image and returns it as a sprite. lift_galaxies recentres the
 * ellipse, takes the median brightness on scaled rings, reads the extent off that profile, samples
 * a ring beyond it and builds the sprite from the light above a distance-weighted mean of those
 * samples. The image is only read while the sprite rows are computed; the subtraction comes after,
 * so no row sees light already cut. The checks that can give up come before that first write.
 */
#include "parallax/lift/galaxy_lifting.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "parallax/lift/object_ring.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::parallax {
namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr int ring_count = 24;  // scales 0.25 to 6
constexpr float least_contrast = 0.02f;
// Must stay above fade_end, so that the background is sampled outside the ellipse the sprite takes
// light from.
constexpr double boundary_scale = 1.4;
// At least fade_end, or the box would cut off the fade.
constexpr double box_scale = 1.3;
constexpr double fade_end = 1.3;

// Median brightness by ring, none where too little of the ring lies inside the image. Index 0 is
// scale 0.25, index 3 is scale 1 and index 23 is scale 6.
struct Profile {
    std::array<std::optional<float>, ring_count> rings;
    static double scale(int index) { return 0.25 * (index + 1); }
};

// ρ, the scale where the profile reaches the background; none when there is too little
// contrast to lift.
std::optional<double> galaxy_extent(const Profile& profile) {
    if (!profile.rings[0]) return std::nullopt;
    float background = std::numeric_limits<float>::infinity();
    // Starts at scale 1, so that rings inside the ellipse, where the galaxy itself shines, do not
    // set the background.
    for (int i = 3; i < ring_count; ++i)
        if (profile.rings[i] && *profile.rings[i] < background) background = *profile.rings[i];
    if (!std::isfinite(background) || *profile.rings[0] - background < least_contrast) return std::nullopt;
    // A background of 0.2 gives 0.03, so the first ring at or below 0.23 ends the galaxy; the
    // constant part leaves some room over a black background.
    const float tolerance = 0.1f * background + 0.01f;
    for (int i = 3; i < ring_count; ++i)
        if (profile.rings[i] && *profile.rings[i] - background <= tolerance) return Profile::scale(i);
    return 6.0;
}

std::vector<BoundarySample> boundary_samples(const LightImage& light, const PixelEllipse& ellipse, double extent) {
    const double along = boundary_scale * extent * std::max(ellipse.a, 1.0);
    const double across = boundary_scale * extent * std::max(ellipse.b, 1.0);
    // About one point per pixel round a circle of the radius along: 14 gives 87 points, while 2
    // gives 12 and is raised to 32.
    const auto n = static_cast<std::size_t>(std::clamp(std::floor(two_pi * along), 32.0, 512.0));
    const double c = std::cos(ellipse.angle);
    const double s = std::sin(ellipse.angle);
    std::vector<BoundarySample> samples;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = two_pi * static_cast<double>(k) / static_cast<double>(n);
        const double x = ellipse.x + along * std::cos(t) * c + across * std::sin(t) * -s;
        const double y = ellipse.y + along * std::cos(t) * s + across * std::sin(t) * c;
        if (point_inside_light(light, x, y)) samples.push_back({x, y, pixel_at(light, x, y)});
    }
    return samples;
}

PixelBox galaxy_box(const LightImage& light, const PixelEllipse& ellipse, double extent) {
    // The longer axis is used both ways, so the box holds the ellipse at any angle. The extra 1
    // below makes the ends exclusive: centre 100 and reach 13 give columns 87 to 113, end 114.
    const double reach = std::max(std::max(ellipse.a, ellipse.b), 1.0) * extent * box_scale;
    return clipped_pixel_box(std::floor(ellipse.x - reach), std::floor(ellipse.y - reach),
                             std::ceil(ellipse.x + reach) + 1.0, std::ceil(ellipse.y + reach) + 1.0, light.width,
                             light.height);
}

// One box row: the weights, then the boundary background only where the weight is above 0,
// samples outer and pixels inner so the pixels' sums vectorise, each in sample order.
void galaxy_light_row(const LightImage& light, const PixelEllipse& ellipse, double extent,
                      const std::vector<BoundarySample>& boundary, const PixelBox& box, std::size_t y,
                      LightPixel* out) {
    const double along = std::max(ellipse.a, 1.0);
    const double across = std::max(ellipse.b, 1.0);
    const double c = std::cos(ellipse.angle);
    const double s = std::sin(ellipse.angle);
    const double fade_width = fade_end - 1.0;
    const double py = static_cast<double>(y);

    // Parallel arrays of the columns that get light, so that the sums below skip the rest of the
    // box row.
    std::vector<std::size_t> columns;
    std::vector<float> weights;
    std::vector<double> xs;
    for (std::size_t x = box.x0; x < box.x1; ++x) {
        out[x - box.x0] = {0.0f, 0.0f, 0.0f};
        const double dx = static_cast<double>(x) - ellipse.x;
        const double dy = py - ellipse.y;
        const double u = (dx * c + dy * s) / along;
        const double v = (dy * c - dx * s) / across;
        const double radius = std::sqrt(u * u + v * v) / extent;
        if (!(radius < fade_end)) continue;
        double weight = 1.0;
        if (radius > 1.0) {
            const double t = (fade_end - radius) / fade_width;
            // Smoothstep from 1 at the extent to 0 at fade_end, so the sprite has no hard rim:
            // radius 1.15 gives t = 0.5 and weight 0.5.
            weight = t * t * (3.0 - 2.0 * t);
        }
        const auto stored = static_cast<float>(weight);
        if (!(stored > 0.0f)) continue;
        columns.push_back(x);
        weights.push_back(stored);
        xs.push_back(static_cast<double>(x));
    }

    const std::size_t count = columns.size();
    std::vector<double> total(count, 0.0), red(count, 0.0), green(count, 0.0), blue(count, 0.0);
    double* __restrict total_p = total.data();
    double* __restrict red_p = red.data();
    double* __restrict green_p = green.data();
    double* __restrict blue_p = blue.data();
    const double* __restrict xs_p = xs.data();
    for (const BoundarySample& sample : boundary) {
        const double dy = sample.y - py;
        const double dy2 = dy * dy;
        const double r = sample.light[0];
        const double g = sample.light[1];
        const double b = sample.light[2];
        for (std::size_t i = 0; i < count; ++i) {
            const double dx = sample.x - xs_p[i];
            // The added 1 keeps the weight finite for a sample on the pixel itself; a sample 3
            // pixels away weighs 0.1, one 7 pixels away 0.02.
            const double w = 1.0 / (1.0 + dx * dx + dy2);
            total_p[i] += w;
            red_p[i] += w * r;
            green_p[i] += w * g;
            blue_p[i] += w * b;
        }
    }
    const LightPixel* line = light.pixels.data() + y * light.width;
    for (std::size_t i = 0; i < count; ++i) {
        // Needs at least one boundary sample, or this is 0 / 0; lift_galaxies returns earlier when
        // the boundary is empty.
        const std::array<float, 3> background{static_cast<float>(red[i] / total[i]),
                                              static_cast<float>(green[i] / total[i]),
                                              static_cast<float>(blue[i] / total[i])};
        const LightPixel& pixel = line[columns[i]];
        LightPixel& result = out[columns[i] - box.x0];
        // Pixels darker than the background give nothing, so the sprite holds no negative light.
        // Pixel 0.5 over background 0.3 at weight 0.5 gives 0.1 and leaves 0.4 in the image.
        for (int ch = 0; ch < 3; ++ch) result[ch] = weights[i] * std::max(pixel[ch] - background[ch], 0.0f);
    }
}

}  // namespace

std::vector<LightPixel> galaxy_light_rows(const LightImage& light, const PixelEllipse& ellipse, double extent,
                                          const std::vector<BoundarySample>& boundary, const PixelBox& box) {
    std::vector<LightPixel> sprite(box.width() * box.height());
    platform::parallel_for(box.height(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row)
            galaxy_light_row(light, ellipse, extent, boundary, box, box.y0 + row, sprite.data() + row * box.width());
    });
    return sprite;
}

std::optional<SceneStar> lift_galaxies(LightImage& starless, const PixelEllipse& candidate) {
    const std::optional<PixelEllipse> recentred = recentre_object_ellipse(starless, candidate);
    if (!recentred) return std::nullopt;
    const PixelEllipse& ellipse = *recentred;
    Profile profile;
    for (int i = 0; i < ring_count; ++i)
        profile.rings[i] = ring_median_brightness(starless, ellipse, Profile::scale(i));
    const std::optional<double> extent = galaxy_extent(profile);
    if (!extent) return std::nullopt;
    const std::vector<BoundarySample> boundary = boundary_samples(starless, ellipse, *extent);
    if (boundary.empty()) return std::nullopt;
    const PixelBox box = galaxy_box(starless, ellipse, *extent);
    if (box.empty()) return std::nullopt;

    SceneStar star;
    star.sprite = galaxy_light_rows(starless, ellipse, *extent, boundary, box);
    // Takes out just what the sprite holds, so sprite and remainder add up to the former light,
    // apart from rounding.
    for (std::size_t row = 0; row < box.height(); ++row) {
        LightPixel* line = starless.pixels.data() + (box.y0 + row) * starless.width + box.x0;
        const LightPixel* cut = star.sprite.data() + row * box.width();
        for (std::size_t x = 0; x < box.width(); ++x)
            for (int ch = 0; ch < 3; ++ch) line[x][ch] -= cut[x][ch];
    }
    star.box_width = box.width();
    star.box_height = box.height();
    star.box_x0 = box.x0;
    star.box_y0 = box.y0;
    star.x = ellipse.x;
    star.y = ellipse.y;
    star.distance_pc = galaxy_distance_pc;
    star.is_galaxy = true;
    return star;
}

}  // namespace vantu::parallax
