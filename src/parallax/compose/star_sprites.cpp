#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "parallax/compose/compose_kernels.hpp"
#include "parallax/compose/composite_frame.hpp"
#include "parallax/compose/frame_stars.hpp"
#include "parallax/compose/star_distance_rule.hpp"
#include "parallax/dust/dust_layer.hpp"
#include "parallax/light/light_halving.hpp"

namespace vantu::parallax {
namespace {

constexpr double ratio_cap = 1.5;

double capped_ratio(double numerator, double denominator) {
    const double ratio = numerator / denominator;
    return std::isnan(ratio) ? ratio_cap : std::min(ratio, ratio_cap);
}

// How much brighter or darker the star looks through the dust and planes in front of it now
// than in the unmoved view its light was cut from.
double dimming_ratio(const Scene& scene, const FrameCamera& camera, const std::vector<PlaneView>& views,
                     const SceneStar& star, double distance, Point2 frame_point) {
    double k = 1.0;
    if (const DustLayer* dust = scene_dust(scene); dust != nullptr && distance > scene.background_pc) {
        const Point2 seen = frame_to_image(camera, scene.background_pc, frame_point);
        k = capped_ratio(sample_dust_transmission(*dust, seen[0], seen[1]),
                         sample_dust_transmission(*dust, star.x, star.y));
    }
    for (const PlaneView& view : views) {
        if (!(view.distance < distance)) continue;
        LightPixel now{1.0f, 1.0f, 1.0f};
        if (view.visible) {
            const Point2 q = map_frame_point(view.mapping, frame_point[0], frame_point[1]);
            const LightPixel t = sample_plane_transmission(*view.transmission, q[0], q[1]);
            for (int c = 0; c < 3; ++c) now[c] = 1.0f - view.opacity * (1.0f - t[c]);
        }
        const LightPixel before = sample_plane_transmission(*view.transmission, star.x, star.y);
        double sum = 0.0;
        for (int c = 0; c < 3; ++c) sum += capped_ratio(now[c], before[c]);
        k *= sum / 3.0;
    }
    return k;
}

}  // namespace

const LayerBuffer& star_sprite_levels(const SceneStar& star) {
    return star.levels_cache.get([&] {
        LightImage sprite;
        sprite.width = star.box_width;
        sprite.height = star.box_height;
        sprite.pixels.assign(star.sprite.begin(), star.sprite.end());
        return build_sprite_levels(sprite);
    });
}

void pick_sprite_level(StarSprite& sprite) {
    const SceneStar& star = *sprite.star;
    sprite.level_texels = star.sprite.data();
    sprite.level_width = star.box_width;
    sprite.level_height = star.box_height;
    sprite.level = 0;
    if (!(sprite.scale < 1.0)) return;
    const double wanted = std::floor(std::log2(1.0 / sprite.scale));
    if (!(wanted >= 1.0)) return;
    const LayerBuffer& levels = star_sprite_levels(star);
    const double available = static_cast<double>(levels.size());
    sprite.level = static_cast<std::size_t>(wanted < available ? wanted : available);
    if (sprite.level == 0) return;
    const LightImage& image = levels[sprite.level - 1];
    sprite.level_texels = image.pixels.data();
    sprite.level_width = image.width;
    sprite.level_height = image.height;
}

namespace {

// Widens a shrunk sprite's y range to every frame row its splatted texels reach, so that each
// band it lights lists it. A level built by halving can cover pixels past the sprite box (its
// last texel stands for up to a step of them), the squares reach half a side around their
// centres, and a square lights a row once it passes half a pixel before the row's centre.
void cover_splatted_rows(const SceneStar& star, StarSprite& sprite) {
    const double t = sprite.scale;
    const double box_side = static_cast<double>(std::max(star.box_width, star.box_height));
    // The drawn level's step is at most the one wanted, and never beyond the 1 × 1 level's.
    const double wanted = std::floor(std::log2(1.0 / t));
    const double step = wanted >= 1.0 ? std::min(std::exp2(wanted), 2.0 * box_side) : 1.0;
    const double left = (static_cast<double>(star.box_x0) - star.x) * t;
    const double top = (static_cast<double>(star.box_y0) - star.y) * t;
    const double right = (static_cast<double>(star.box_x0 + star.box_width) - 1.0 + step / 2.0 - star.x) * t;
    const double bottom = (static_cast<double>(star.box_y0 + star.box_height) - 1.0 + step / 2.0 - star.y) * t;
    // Half a square, half a pixel, and half a pixel more for the rounding of the draw.
    const double reach = t * step / 2.0 + 1.0;
    for (const Point2 centre : {Point2{left, top}, Point2{right, top}, Point2{left, bottom}, Point2{right, bottom}}) {
        const double y = sprite.y - centre[0] * sprite.sin_rotation + centre[1] * sprite.cos_rotation;
        sprite.min_y = std::min(sprite.min_y, y - reach);
        sprite.max_y = std::max(sprite.max_y, y + reach);
    }
}

// The star as this frame draws it, or nothing when it is faded out or outside the frame.
std::optional<StarSprite> star_sprite(const CameraPath& path, const Scene& scene, const FrameCamera& camera,
                                      const std::vector<PlaneView>& views, const SceneStar& star) {
    const double fw = static_cast<double>(path.frame_size[0]);
    const double fh = static_cast<double>(path.frame_size[1]);
    const double e = effective_star_distance(scene, star);
    if (!in_front_of_camera(camera, e)) return std::nullopt;
    const double growth = plane_growth(camera, e);
    const double fade = fade_opacity(growth, path.fade_from);
    if (!(fade > 0.0)) return std::nullopt;

    StarSprite sprite;
    sprite.star = &star;
    const Point2 place = image_to_frame(camera, e, {star.x, star.y});
    sprite.x = place[0];
    sprite.y = place[1];
    const double size_growth = std::clamp(growth, 1.0, path.growth_limit);
    sprite.scale = std::sqrt(size_growth) * camera.focal_scale / camera.reference_distance;
    sprite.cos_rotation = camera.cos_rotation;
    sprite.sin_rotation = camera.sin_rotation;

    // The sprite box grown by a pixel, rotated into the frame.
    const double left = (static_cast<double>(star.box_x0) - 1.0 - star.x) * sprite.scale;
    const double top = (static_cast<double>(star.box_y0) - 1.0 - star.y) * sprite.scale;
    const double right = (static_cast<double>(star.box_x0 + star.box_width) + 1.0 - star.x) * sprite.scale;
    const double bottom = (static_cast<double>(star.box_y0 + star.box_height) + 1.0 - star.y) * sprite.scale;
    sprite.min_x = sprite.min_y = INFINITY;
    sprite.max_x = sprite.max_y = -INFINITY;
    for (const Point2 corner : {Point2{left, top}, Point2{right, top}, Point2{left, bottom}, Point2{right, bottom}}) {
        const double x = place[0] + corner[0] * camera.cos_rotation + corner[1] * camera.sin_rotation;
        const double y = place[1] - corner[0] * camera.sin_rotation + corner[1] * camera.cos_rotation;
        sprite.min_x = std::min(sprite.min_x, x);
        sprite.max_x = std::max(sprite.max_x, x);
        sprite.min_y = std::min(sprite.min_y, y);
        sprite.max_y = std::max(sprite.max_y, y);
    }
    if (!(sprite.max_x >= 0.0 && sprite.max_y >= 0.0 && sprite.min_x <= fw && sprite.min_y <= fh)) return std::nullopt;
    if (sprite.scale < 1.0) cover_splatted_rows(star, sprite);
    pick_sprite_level(sprite);

    const double k = dimming_ratio(scene, camera, views, star, e, place);
    sprite.brightness = static_cast<float>(k * fade * std::pow(size_growth, path.star_brightness_exponent));
    return sprite;
}

// Blocks small enough that every worker that finds the stars unplaced gets a few.
constexpr std::size_t block_stars = 128;

// The band of a frame row coordinate, clamped into the frame's bands.
std::uint32_t band_of(double y, std::size_t band_count) {
    const double row = std::floor(std::max(y, 0.0));
    const double band = std::floor(row / static_cast<double>(frame_band_rows));
    const double last = static_cast<double>(band_count - 1);
    return static_cast<std::uint32_t>(band < last ? band : last);
}

}  // namespace

FrameStars::FrameStars(const CameraPath& path, const Scene& scene, const FrameCamera& camera,
                       const std::vector<PlaneView>& views, std::size_t band_count)
    : path_(path), scene_(scene), camera_(camera), views_(views), band_count_(band_count) {
    // Band indices are kept in 32 bits, like the kernel's sprite indices.
    if (band_count > UINT32_MAX || scene.stars->size() > UINT32_MAX) throw std::bad_alloc();
    if (band_count != 0) blocks_.resize((scene.stars->size() + block_stars - 1) / block_stars);
}

void FrameStars::place() {
    const std::size_t count = blocks_.size();
    if (placed_blocks_.load(std::memory_order_acquire) == count) return;
    for (std::size_t block; (block = next_block_.fetch_add(1, std::memory_order_relaxed)) < count;) {
        // Counted as placed even when it throws, so that no caller waits for it forever.
        struct Placed {
            std::atomic<std::size_t>& placed;
            std::size_t count;
            ~Placed() {
                if (placed.fetch_add(1, std::memory_order_release) + 1 == count) placed.notify_all();
            }
        } placed{placed_blocks_, count};
        place_block(block);
    }
    for (std::size_t placed; (placed = placed_blocks_.load(std::memory_order_acquire)) < count;)
        placed_blocks_.wait(placed, std::memory_order_acquire);
}

void FrameStars::place_block(std::size_t block) {
    const std::vector<SceneStar>& stars = *scene_.stars;
    const std::size_t begin = block * block_stars;
    const std::size_t end = std::min(stars.size(), begin + block_stars);
    // Built aside and moved in whole, so that a block whose placement threw stays empty.
    PlacedBlock placed;
    std::vector<std::uint32_t> first_bands, last_bands;
    for (std::size_t i = begin; i < end; ++i)
        if (const std::optional<StarSprite> sprite = star_sprite(path_, scene_, camera_, views_, stars[i])) {
            placed.sprites.push_back(*sprite);
            first_bands.push_back(band_of(sprite->min_y, band_count_));
            last_bands.push_back(band_of(sprite->max_y, band_count_));
        }
    // Each band's sprites, counted and then filled in.
    std::vector<std::uint32_t>& starts = placed.band_starts;
    starts.assign(band_count_ + 1, 0);
    for (std::size_t i = 0; i < placed.sprites.size(); ++i)
        for (std::uint32_t band = first_bands[i]; band <= last_bands[i]; ++band) ++starts[band + 1];
    for (std::size_t band = 0; band < band_count_; ++band) starts[band + 1] += starts[band];
    placed.band_sprites.resize(starts.back());
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < placed.sprites.size(); ++i)
        for (std::uint32_t band = first_bands[i]; band <= last_bands[i]; ++band)
            placed.band_sprites[next[band]++] = static_cast<std::uint32_t>(i);
    blocks_[block] = std::move(placed);
}

namespace {

// Asks for the cache lines of `bytes` bytes from `first` (at least one) ahead of their reads.
void prefetch_bytes(const void* first, std::size_t bytes) {
    const auto* const start = static_cast<const char*>(first);
    for (std::size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(start + offset);
    __builtin_prefetch(start + bytes - 1);
}

// A texel level is asked for up to this many bytes: a shrunk sprite's whole level, the first
// rows of a magnified one's.
constexpr std::size_t texel_prefetch_bytes = 1024;

}  // namespace

void FrameStars::draw_band(StarBandKernel kernel, LightPixel* pixels, std::size_t pixel_count, std::size_t frame_width,
                           std::size_t first_row, std::size_t band) const {
    // A block whose placement threw has no lists, and the pass rethrows.
    const auto listed = [&](std::size_t b) { return b < blocks_.size() && !blocks_[b].band_starts.empty(); };
    const auto band_list = [&](std::size_t b) {
        const PlacedBlock& block = blocks_[b];
        const std::uint32_t begin = block.band_starts[band];
        return std::span(block.band_sprites.data() + begin, block.band_starts[band + 1] - begin);
    };
    // A band meets a couple of sprites of each block, scattered in memory, and draws them in
    // less time than the first reads of its list, the sprites, their stars and their texels
    // take to arrive; so each is asked for a few blocks ahead, a step of the chain a block.
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        if (listed(b + 4)) __builtin_prefetch(&blocks_[b + 4].band_starts[band]);
        if (listed(b + 3)) __builtin_prefetch(band_list(b + 3).data());
        if (listed(b + 2))
            for (const std::uint32_t i : band_list(b + 2))
                prefetch_bytes(&blocks_[b + 2].sprites[i], sizeof(StarSprite));
        if (listed(b + 1))
            for (const std::uint32_t i : band_list(b + 1)) {
                const StarSprite& sprite = blocks_[b + 1].sprites[i];
                prefetch_bytes(sprite.star, sizeof(SceneStar));
                const std::size_t texel_bytes = sprite.level_width * sprite.level_height * sizeof(LightPixel);
                if (texel_bytes != 0) prefetch_bytes(sprite.level_texels, std::min(texel_bytes, texel_prefetch_bytes));
            }
        if (!listed(b)) continue;
        // The kernel adds each sprite straight into the band, so drawing block after block adds
        // them in star order as one list would.
        const std::span<const std::uint32_t> list = band_list(b);
        if (!list.empty())
            kernel(pixels, pixel_count, frame_width, first_row, blocks_[b].sprites.data(), list.data(), list.size());
    }
}

std::vector<StarSprite> FrameStars::sprites() const {
    std::vector<StarSprite> sprites;
    for (const PlacedBlock& block : blocks_) sprites.insert(sprites.end(), block.sprites.begin(), block.sprites.end());
    return sprites;
}

}  // namespace vantu::parallax
