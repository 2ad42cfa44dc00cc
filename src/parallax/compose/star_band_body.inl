// The star band kernel, written once. Included inside a target's namespace.

namespace {

#include "parallax/light/light_sampling_body.inl"

inline double floor_of(double value) { return __builtin_floor(value); }
inline double ceil_of(double value) { return __builtin_ceil(value); }

// A frame coordinate as a pixel index clamped to [low, high].
inline std::ptrdiff_t pixel_index(double value, std::ptrdiff_t low, std::ptrdiff_t high) {
    if (!(value > static_cast<double>(low))) return low;
    if (!(value < static_cast<double>(high))) return high;
    return static_cast<std::ptrdiff_t>(value);
}

// A magnified sprite: every pixel of its frame box samples the sprite.
void draw_magnified(LightPixel* band, std::ptrdiff_t width, std::ptrdiff_t r0, std::ptrdiff_t r1,
                    const StarSprite& sprite) {
    const SceneStar& star = *sprite.star;
    const std::ptrdiff_t y_begin = pixel_index(floor_of(sprite.min_y), r0, r1);
    const std::ptrdiff_t y_end = pixel_index(ceil_of(sprite.max_y), r0, r1);
    const std::ptrdiff_t x_begin = pixel_index(floor_of(sprite.min_x), 0, width);
    const std::ptrdiff_t x_end = pixel_index(ceil_of(sprite.max_x), 0, width);
    const double off_x = star.x - static_cast<double>(star.box_x0);
    const double off_y = star.y - static_cast<double>(star.box_y0);
    for (std::ptrdiff_t y = y_begin; y < y_end; ++y) {
        LightPixel* row = band + (y - r0) * width;
        const double dy = static_cast<double>(y) - sprite.y;
        for (std::ptrdiff_t x = x_begin; x < x_end; ++x) {
            const double dx = static_cast<double>(x) - sprite.x;
            const double sx = (sprite.cos_rotation * dx - sprite.sin_rotation * dy) / sprite.scale + off_x;
            const double sy = (sprite.sin_rotation * dx + sprite.cos_rotation * dy) / sprite.scale + off_y;
            const LightPixel light = bilinear_light(sprite.level_texels, sprite.level_width, sprite.level_height,
                                                    static_cast<float>(sx), static_cast<float>(sy));
            for (int c = 0; c < 3; ++c) row[x][c] += light[c] * sprite.brightness;
        }
    }
}

// A shrunk sprite: each texel of its level (about a frame pixel wide) is spread as a square over
// the (at most 2 × 2) pixels it overlaps.
void draw_shrunk(LightPixel* band, std::ptrdiff_t width, std::ptrdiff_t r0, std::ptrdiff_t r1, const StarSprite& sprite) {
    const SceneStar& star = *sprite.star;
    const double t = sprite.scale;
    const LightPixel* texels = sprite.level_texels;
    const std::size_t level_width = sprite.level_width;
    const std::size_t level_height = sprite.level_height;
    if (level_width == 0) return;
    const double step = static_cast<double>(std::size_t{1} << sprite.level);
    const double side = t * step;
    const double half = side / 2.0;
    const double first_x = static_cast<double>(star.box_x0) + (step - 1.0) / 2.0 - star.x;
    const double first_y = static_cast<double>(star.box_y0) + (step - 1.0) / 2.0 - star.y;
    // A square's centre is (x_part(i) + oy sin, y_part(i) + oy cos). The parts are kept for a
    // stretch of columns, so a sprite no wider than that works them out once for all its rows.
    const auto texel_ox = [&](std::size_t i) { return (first_x + static_cast<double>(i) * step) * t; };
    const auto x_part = [&](std::size_t i) { return sprite.x + texel_ox(i) * sprite.cos_rotation; };
    const auto y_part = [&](std::size_t i) { return sprite.y - texel_ox(i) * sprite.sin_rotation; };
    constexpr std::size_t stretch = 64;
    double x_parts[stretch], y_parts[stretch];
    std::size_t kept_from = SIZE_MAX;  // the first column of the parts kept
    // The first frame row a square reaches, and whether that misses the band above or below.
    const auto first_row = [&](double cy) { return floor_of(cy - half + 0.5); };
    const auto above = [&](double ky) { return ky + 1.0 < static_cast<double>(r0); };
    const auto below = [&](double ky) { return ky >= static_cast<double>(r1); };
    const double first_y_part = y_part(0), last_y_part = y_part(level_width - 1);
    for (std::size_t j = 0; j < level_height; ++j) {
        const double oy = (first_y + static_cast<double>(j) * step) * t;
        const double oy_sin = oy * sprite.sin_rotation, oy_cos = oy * sprite.cos_rotation;
        // Each rounded step from i to a square's first row is monotonic, so along a row of
        // texels that row only rises or only falls: when both ends miss the band on one side,
        // the whole row does.
        const double first_ky = first_row(first_y_part + oy_cos);
        const double last_ky = first_row(last_y_part + oy_cos);
        if ((above(first_ky) && above(last_ky)) || (below(first_ky) && below(last_ky))) continue;
        for (std::size_t from = 0; from < level_width; from += stretch) {
            if (kept_from != from) {
                for (std::size_t i = from; i < level_width && i < from + stretch; ++i) {
                    x_parts[i - from] = x_part(i);
                    y_parts[i - from] = y_part(i);
                }
                kept_from = from;
            }
            for (std::size_t i = from; i < level_width && i < from + stretch; ++i) {
                const LightPixel& texel = texels[j * level_width + i];
                if (texel[0] == 0.0f && texel[1] == 0.0f && texel[2] == 0.0f) continue;
                const double cx = x_parts[i - from] + oy_sin;
                const double cy = y_parts[i - from] + oy_cos;
                const double top = cy - half;
                const double ky = first_row(cy);
                if (above(ky) || below(ky)) continue;
                const double left = cx - half;
                const double kx = floor_of(left + 0.5);
                const double wx[2] = {(cx + half < kx + 0.5 ? cx + half : kx + 0.5) - left,
                                      cx + half - (kx + 0.5) > 0.0 ? cx + half - (kx + 0.5) : 0.0};
                const double wy[2] = {(cy + half < ky + 0.5 ? cy + half : ky + 0.5) - top,
                                      cy + half - (ky + 0.5) > 0.0 ? cy + half - (ky + 0.5) : 0.0};
                for (int b = 0; b < 2; ++b) {
                    const double y = ky + b;
                    if (y < static_cast<double>(r0) || y >= static_cast<double>(r1)) continue;
                    LightPixel* row = band + (static_cast<std::ptrdiff_t>(y) - r0) * width;
                    for (int a = 0; a < 2; ++a) {
                        const double x = kx + a;
                        if (x < 0.0 || x >= static_cast<double>(width)) continue;
                        const auto weight = static_cast<float>(wy[b] * wx[a]);
                        LightPixel& out = row[static_cast<std::ptrdiff_t>(x)];
                        for (int c = 0; c < 3; ++c) out[c] += texel[c] * weight * sprite.brightness;
                    }
                }
            }
        }
    }
}

}  // namespace

void add_star_band(LightPixel* band, std::size_t pixel_count, std::size_t frame_width, std::size_t first_row,
                   const StarSprite* sprites, const std::uint32_t* list, std::size_t list_length) {
    if (frame_width == 0) return;
    const auto width = static_cast<std::ptrdiff_t>(frame_width);
    const auto r0 = static_cast<std::ptrdiff_t>(first_row);
    const auto r1 = r0 + static_cast<std::ptrdiff_t>(pixel_count / frame_width);
    for (std::size_t k = 0; k < list_length; ++k) {
        const StarSprite& sprite = sprites[list[k]];
        if (!(sprite.min_y < static_cast<double>(r1) && sprite.max_y >= static_cast<double>(r0))) continue;
        if (sprite.scale >= 1.0)
            draw_magnified(band, width, r0, r1, sprite);
        else
            draw_shrunk(band, width, r0, r1, sprite);
    }
}
