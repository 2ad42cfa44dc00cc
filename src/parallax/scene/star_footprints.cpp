#include "parallax/scene/star_footprints.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/robust_stats.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::parallax {
namespace {

constexpr std::size_t outer_sky_points = 256;
constexpr double smallest_weight = 0x1p-150;

// The light sums on n points of a circle, skipping points outside the image.
float circle_median(const LightImage& stars, double cx, double cy, double radius, std::size_t n) {
    std::vector<float> samples;
    samples.reserve(n);
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::size_t j = 0; j < n; ++j) {
        const double theta = (static_cast<double>(j) / static_cast<double>(n)) * two_pi;
        const double px = std::round(cx + radius * std::cos(theta));
        const double py = std::round(cy + radius * std::sin(theta));
        if (px < 0.0 || py < 0.0 || px >= static_cast<double>(stars.width) || py >= static_cast<double>(stars.height))
            continue;
        samples.push_back(light_sum(stars.pixels[static_cast<std::size_t>(py) * stars.width + static_cast<std::size_t>(px)]));
    }
    return samples.empty() ? 0.0f : base::upper_middle_median_in_place(samples);
}

double squared_distance(const StarFootprint& footprint, std::size_t col, std::size_t row) {
    const double dx = static_cast<double>(col) - footprint.x;
    const double dy = static_cast<double>(row) - footprint.y;
    return dx * dx + dy * dy;
}

// q² of the star's profile at the pixel, rounded to single precision.
float profile_squared(const StarFootprint& footprint, std::size_t col, std::size_t row) {
    const double s = std::max(footprint.core_radius / 3.0, 1.0);
    const double q = 1.0 / (1.0 + squared_distance(footprint, col, row) / (s * s));
    return static_cast<float>(q * q);
}

StarFootprint measure_one(const LightImage& stars, const StarImageLevel& level, const StarSceneSettings& settings,
                          double x, double y) {
    const float outer = circle_median(stars, x, y, static_cast<double>(settings.largest_radius), outer_sky_points);
    const float excess = outer - level.level;
    const float threshold = level.threshold + (excess > 0.0f ? excess : 0.0f);
    std::size_t radius = settings.smallest_radius;
    while (radius < settings.largest_radius) {
        const float ring = ring_median_light(stars, x, y, radius);
        if (!(ring >= threshold)) break;
        ++radius;
    }
    StarFootprint footprint;
    footprint.x = x;
    footprint.y = y;
    footprint.local_background = ring_median_light(stars, x, y, radius + 2);
    footprint.light_radius = static_cast<double>(radius) + 1.5;
    footprint.core_radius = 0.6 * footprint.light_radius;
    return footprint;
}

template <class Visit>
void for_each_claimed_pixel(const StarFootprint& footprint, std::size_t width, std::size_t height, Visit&& visit) {
    const PixelBox box = footprint_box(footprint, width, height);
    if (box.empty()) return;
    for (std::size_t row = box.y0; row < box.y1; ++row)
        for (std::size_t col = box.x0; col < box.x1; ++col)
            if (const auto weight = footprint_weight(footprint, col, row)) visit(col, row, *weight);
}

float share_with_weight(const StarLightModel& model, const LightImage& stars, const StarFootprint& footprint,
                        float peak, std::size_t col, std::size_t row, float weight) {
    const std::size_t index = row * model.width + col;
    const float model_sum = model.model_sum[index];
    const float distributed = model_sum > 0.0f ? std::min(model.weight_sum[index], 1.0f) * weight *
                                                     profile_squared(footprint, col, row) * peak / model_sum
                                               : 0.0f;
    const float own = light_sum(stars.pixels[index]);
    const float above_sky = own > 0.0f ? std::max((own - footprint.local_background) / own, 0.0f) : 0.0f;
    return above_sky * distributed;
}

}  // namespace

float light_sum(const LightPixel& pixel) { return pixel[0] + pixel[1] + pixel[2]; }

StarImageLevel measure_star_level(const LightImage& stars, float level_floor) {
    const std::size_t n = stars.pixels.size();
    if (n == 0) return {0.0f, level_floor};
    const std::size_t stride = std::max<std::size_t>(n / 200000, 1);
    std::vector<float> samples;
    samples.reserve(n / stride + 1);
    for (std::size_t i = 0; i < n; i += stride) samples.push_back(light_sum(stars.pixels[i]));
    const auto [level, spread] = base::upper_middle_median_and_deviation_in_place(samples);
    const float noise = spread * 1.4826f * 4.0f;
    const float floor_or_noise = std::isnan(noise) ? level_floor : std::max(level_floor, noise);
    return {level, floor_or_noise + level};
}

float ring_median_light(const LightImage& stars, double cx, double cy, std::size_t radius) {
    return circle_median(stars, cx, cy, static_cast<double>(radius), std::max<std::size_t>(8 * radius, 8));
}

std::vector<StarFootprint> measure_star_footprints(const LightImage& stars, const StarImageLevel& level,
                                                   const StarSceneSettings& settings,
                                                   std::span<const std::pair<double, double>> positions) {
    return platform::parallel_map<StarFootprint>(positions.size(), 1, [&](std::size_t i) {
        return measure_one(stars, level, settings, positions[i].first, positions[i].second);
    });
}

float peak_brightness(const LightImage& stars, double x, double y) {
    const auto clamped = [](double value, std::size_t size) {
        const double rounded = std::round(value);
        if (!(rounded > 0.0)) return std::size_t{0};
        return std::min(static_cast<std::size_t>(std::min(rounded, 1e18)), size - 1);
    };
    const float sum = light_sum(stars.pixels[clamped(y, stars.height) * stars.width + clamped(x, stars.width)]);
    return std::max(sum, 1e-6f);
}

PixelBox footprint_box(const StarFootprint& footprint, std::size_t width, std::size_t height) {
    const auto span = [&](double centre, std::size_t size, std::size_t& begin, std::size_t& end) {
        const double low = std::max(std::floor(centre - footprint.light_radius), 0.0);
        const double high = std::min(std::ceil(centre + footprint.light_radius) + 1.0, static_cast<double>(size));
        begin = low >= high ? 0 : static_cast<std::size_t>(low);
        end = low >= high ? 0 : static_cast<std::size_t>(high);
    };
    PixelBox box;
    span(footprint.x, width, box.x0, box.x1);
    span(footprint.y, height, box.y0, box.y1);
    return box;
}

std::optional<float> footprint_weight(const StarFootprint& footprint, std::size_t col, std::size_t row) {
    const double d = std::sqrt(squared_distance(footprint, col, row));
    if (d <= footprint.core_radius) return 1.0f;
    if (d >= footprint.light_radius) return std::nullopt;
    const double t = (d - footprint.core_radius) / (footprint.light_radius - footprint.core_radius);
    const double weight = 1.0 - (3.0 - 2.0 * t) * t * t;
    if (!(weight > smallest_weight)) return std::nullopt;
    return static_cast<float>(weight);
}

StarLightModel empty_star_light_model(std::size_t width, std::size_t height) {
    StarLightModel model;
    model.weight_sum.assign(width * height, 0.0f);
    model.model_sum.assign(width * height, 0.0f);
    model.width = width;
    return model;
}

void add_star_to_model(StarLightModel& model, const StarFootprint& footprint, float peak, std::size_t height) {
    for_each_claimed_pixel(footprint, model.width, height, [&](std::size_t col, std::size_t row, float weight) {
        const std::size_t index = row * model.width + col;
        model.weight_sum[index] += weight;
        model.model_sum[index] += weight * profile_squared(footprint, col, row) * peak;
    });
}

float light_share(const StarLightModel& model, const LightImage& stars, const StarFootprint& footprint, float peak,
                  std::size_t col, std::size_t row) {
    const auto weight = footprint_weight(footprint, col, row);
    return weight ? share_with_weight(model, stars, footprint, peak, col, row, *weight) : 0.0f;
}

StarSprite cut_star_light(const LightImage& stars, const StarLightModel& model, const StarFootprint& footprint,
                          float peak) {
    StarSprite sprite;
    sprite.box = footprint_box(footprint, stars.width, stars.height);
    if (sprite.box.empty()) return sprite;
    const std::size_t box_width = sprite.box.x1 - sprite.box.x0;
    sprite.light.assign(box_width * (sprite.box.y1 - sprite.box.y0), LightPixel{0.0f, 0.0f, 0.0f});
    for_each_claimed_pixel(footprint, stars.width, stars.height, [&](std::size_t col, std::size_t row, float weight) {
        const float share = share_with_weight(model, stars, footprint, peak, col, row, weight);
        const LightPixel& source = stars.pixels[row * stars.width + col];
        LightPixel& out = sprite.light[(row - sprite.box.y0) * box_width + (col - sprite.box.x0)];
        for (int c = 0; c < 3; ++c) out[c] = share * source[c];
    });
    return sprite;
}

void take_out_star_light(LightImage& layer, const LightImage& stars, const StarLightModel& model,
                         const StarFootprint& footprint, float peak) {
    for_each_claimed_pixel(footprint, stars.width, stars.height, [&](std::size_t col, std::size_t row, float weight) {
        const float share = share_with_weight(model, stars, footprint, peak, col, row, weight);
        const std::size_t index = row * stars.width + col;
        for (int c = 0; c < 3; ++c) layer.pixels[index][c] -= share * stars.pixels[index][c];
    });
}

void widen_star_halo(SceneStar& star, LightImage& layer) {
    const double h = 0.5 * static_cast<double>(std::max(star.box_width, star.box_height));
    if (h < 30.0) return;
    const auto span = [&](double centre, std::size_t size) {
        const double low = std::max(std::floor(centre - 3.0 * h), 0.0);
        const double high = std::min(std::ceil(centre + 3.0 * h) + 1.0, static_cast<double>(size));
        return low >= high ? std::pair<std::size_t, std::size_t>{0, 0}
                           : std::pair{static_cast<std::size_t>(low), static_cast<std::size_t>(high)};
    };
    const auto [x0, x1] = span(star.x, layer.width);
    const auto [y0, y1] = span(star.y, layer.height);
    const std::size_t width = x1 - x0;
    std::vector<LightPixel> sprite(width * (y1 - y0), LightPixel{0.0f, 0.0f, 0.0f});
    for (std::size_t row = 0; row < star.box_height; ++row)
        for (std::size_t col = 0; col < star.box_width; ++col)
            sprite[(star.box_y0 + row - y0) * width + (star.box_x0 + col - x0)] =
                star.sprite[row * star.box_width + col];
    for (std::size_t row = y0; row < y1; ++row) {
        for (std::size_t col = x0; col < x1; ++col) {
            const double dx = static_cast<double>(col) - star.x;
            const double dy = static_cast<double>(row) - star.y;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d >= 3.0 * h) continue;
            float a = 1.0f;
            if (d > h) {
                const double t = (d - h) / (3.0 * h - h);
                a = static_cast<float>(1.0 - (3.0 - 2.0 * t) * t * t);
            }
            LightPixel& source = layer.pixels[row * layer.width + col];
            LightPixel& out = sprite[(row - y0) * width + (col - x0)];
            for (int c = 0; c < 3; ++c) {
                const float moved = a * source[c];
                out[c] += moved;
                source[c] -= moved;
            }
        }
    }
    star.sprite = std::move(sprite);
    star.box_x0 = x0;
    star.box_y0 = y0;
    star.box_width = width;
    star.box_height = y1 - y0;
}

}  // namespace vantu::parallax
