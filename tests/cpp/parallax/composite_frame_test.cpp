#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "parallax/camera/camera_at_frame.hpp"
#include "parallax/compose/compose_kernels.hpp"
#include "parallax/compose/composite_frame.hpp"
#include "parallax/compose/star_distance_rule.hpp"
#include "parallax/compose/tone_mapped_frame.hpp"
#include "parallax/light/light_conversion.hpp"
#include "parallax/light/light_halving.hpp"
#include "parallax/light/light_sampling.hpp"
#include "platform/threads/thread_pool.hpp"
#include "parallax_test_scene.hpp"

namespace vantu::parallax {
namespace {

using namespace test_scene;
using platform::CpuTarget;

FrameLight compose(const CameraPath& path, const Scene& scene, std::uint64_t frame, bool blend = false) {
    FrameLight light;
    composite_frame(path, scene, frame, blend, light);
    return light;
}

bool same_light(const FrameLight& a, const FrameLight& b) {
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(LightPixel)) == 0;
}

// The sprites the frame draws, in star order.
std::vector<StarSprite> drawn_sprites(const CameraPath& path, const Scene& scene, const FrameCamera& camera,
                                      const std::vector<PlaneView>& views) {
    FrameStars stars(path, scene, camera, views, 1);
    stars.place();
    return stars.sprites();
}

TEST(StarDistanceRule, ThreeStarMoves) {
    const Scene scene = builder_scene();
    const auto& stars = *scene.stars;
    EXPECT_EQ(effective_star_distance(scene, stars[0]), 300.0);  // given: kept behind opaque dust
    EXPECT_EQ(effective_star_distance(scene, stars[1]), 90.0);   // before the dust
    EXPECT_EQ(effective_star_distance(scene, stars[2]), 45.0);   // in front of the plane's opaque corner
    Scene mapped_from_counts = builder_scene();
    DustLayer dust = builder_dust();
    dust.from_given_map = false;
    mapped_from_counts.dust = std::make_shared<const DustLayer>(dust);
    EXPECT_EQ(effective_star_distance(mapped_from_counts, stars[1]), 300.0);
    Scene cellless = builder_scene();
    cellless.dust = std::make_shared<const DustLayer>(DustLayer{});
    EXPECT_EQ(scene_dust(cellless), nullptr);
    EXPECT_EQ(effective_star_distance(cellless, stars[1]), 300.0);
}

TEST(CompositeFrame, UniformBackgroundInsideTheImageIsUniform) {
    const Scene scene = uniform_scene(64, 48, 0.5f);
    CameraPath path = single_move(3);
    path.dolly = 0.5;
    path.rotate = {0.0, 0.2};
    path.zoom = 2.0;
    for (std::uint64_t frame = 0; frame < 3; ++frame) {
        const FrameLight light = compose(path, scene, frame);
        for (const LightPixel& p : light.pixels) ASSERT_NEAR(p[0], 0.5f, 1e-6f) << frame;
    }
}

// A 1-pixel checkerboard seen at g image pixels per frame pixel: the mip levels average it.
TEST(CompositeFrame, ShrunkCheckerboardIsNearUniformGreyAndBlendingNeverOvershoots) {
    Scene scene = uniform_scene(256, 256, 0.0f);
    LightImage board = uniform_light(256, 256, {0, 0, 0});
    for (std::size_t y = 0; y < 256; ++y)
        for (std::size_t x = 0; x < 256; ++x)
            if ((x + y) % 2 == 0) board.pixels[y * 256 + x] = {1.0f, 1.0f, 1.0f};
    scene.field_layer = std::make_shared<const LayerBuffer>(build_plane_levels(board));
    for (double g : {2.3, 2.9, 3.6}) {
        CameraPath path = single_move(2);
        path.focus = {127.5, 127.5};
        // s0 = 255 / fw: choose fw so that it is g.
        const auto side = static_cast<std::uint64_t>(std::floor(255.0 / g / 2.0) * 2.0);
        path.frame_size = {side, side};
        path.zoom = 1.0;
        for (bool blend : {false, true}) {
            const FrameLight light = compose(path, scene, 0, blend);
            double sum = 0.0;
            float low = 10.0f, high = -10.0f;
            for (std::size_t y = 2; y + 2 < side; ++y)
                for (std::size_t x = 2; x + 2 < side; ++x) {
                    const float v = light.pixels[y * side + x][1];
                    sum += v;
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
            const double mean = sum / static_cast<double>((side - 4) * (side - 4));
            EXPECT_NEAR(mean, 0.5, 0.02) << g;
            EXPECT_LT(high - low, 0.1) << g << blend;
            if (blend) {
                EXPECT_LE(high, 0.5f + 1e-5f) << g;
            }
        }
    }
}

// The light a star adds sums to brightness × t² × the sprite's sum, magnified or shrunk, and
// also when its box straddles a band edge.
TEST(CompositeFrame, StarFluxIsKeptAtEveryScaleAndAcrossBands) {
    const SceneStar star = make_star(20.0, 20.0, 100.0, 8, 1.0f);
    double sprite_sum = 0.0;
    for (const LightPixel& p : star.sprite) sprite_sum += p[0];
    const std::size_t width = 64, height = 48;
    for (CpuTarget target : {CpuTarget::avx2_fma, CpuTarget::baseline}) {
        const StarBandKernel kernel = star_band_kernel_for(target);
        if (kernel == nullptr) continue;
        for (double t : {0.3, 0.7, 1.0, 2.5}) {
            for (double frame_y : {24.0, 15.5}) {
                StarSprite sprite;
                sprite.star = &star;
                sprite.x = 30.25;
                sprite.y = frame_y;
                sprite.scale = t;
                sprite.brightness = 0.75f;
                const double reach = 6.0 * t;
                sprite.min_x = sprite.x - reach;
                sprite.max_x = sprite.x + reach;
                sprite.min_y = sprite.y - reach;
                sprite.max_y = sprite.y + reach;
                pick_sprite_level(sprite);
                std::vector<LightPixel> frame(width * height, {0, 0, 0});
                const std::uint32_t list[] = {0};
                for (std::size_t first = 0; first < height; first += 16)
                    kernel(frame.data() + first * width, 16 * width, width, first, &sprite, list, 1);
                double sum = 0.0;
                for (const LightPixel& p : frame) sum += p[0];
                EXPECT_NEAR(sum, 0.75 * t * t * sprite_sum, 0.02 * 0.75 * t * t * sprite_sum) << t << " " << frame_y;
            }
        }
    }
}

// One lit texel drawn from a narrow sprite and from one so wide that the texel lies in a later
// stretch of its columns: the same image spot, so the same light to the bit, in any band. The
// star's place and the boxes are whole or halves, so both texels' offsets are exact.
TEST(CompositeFrame, ShrunkSpriteTexelLightDoesNotDependOnTheSpritesWidth) {
    const std::size_t width = 96, height = 48;
    const auto draw = [&](std::size_t box_x0, std::size_t box_width, std::size_t lit_x, StarBandKernel kernel) {
        SceneStar star;
        star.box_x0 = box_x0;
        star.box_y0 = 10;
        star.box_width = box_width;
        star.box_height = 6;
        star.x = 120.5;
        star.y = 12.5;
        star.sprite.assign(box_width * star.box_height, {0.0f, 0.0f, 0.0f});
        star.sprite[3 * box_width + (lit_x - box_x0)] = {1.0f, 0.5f, 0.25f};
        StarSprite sprite;
        sprite.star = &star;
        sprite.x = 47.3;
        sprite.y = 23.9;
        sprite.scale = 0.7;  // shrunk, drawn from the sprite itself
        sprite.cos_rotation = std::cos(0.4);
        sprite.sin_rotation = std::sin(0.4);
        sprite.brightness = 0.9f;
        sprite.min_x = sprite.min_y = -1e3;
        sprite.max_x = sprite.max_y = 1e3;
        pick_sprite_level(sprite);
        std::vector<LightPixel> frame(width * height, {0.0f, 0.0f, 0.0f});
        const std::uint32_t list[] = {0};
        for (std::size_t first = 0; first < height; first += 16)
            kernel(frame.data() + first * width, 16 * width, width, first, &sprite, list, 1);
        return frame;
    };
    for (CpuTarget target : {CpuTarget::avx2_fma, CpuTarget::baseline}) {
        const StarBandKernel kernel = star_band_kernel_for(target);
        if (kernel == nullptr) continue;
        for (const std::size_t lit_x : {63u, 64u, 127u, 128u, 190u}) {
            const std::vector<LightPixel> narrow = draw(lit_x - 4, 9, lit_x, kernel);
            const std::vector<LightPixel> wide = draw(0, 200, lit_x, kernel);
            double sum = 0.0;
            for (const LightPixel& p : wide) sum += p[0];
            EXPECT_GT(sum, 0.0) << lit_x;
            EXPECT_EQ(std::memcmp(narrow.data(), wide.data(), wide.size() * sizeof(LightPixel)), 0) << lit_x;
        }
    }
}

// Stars over a black sky: the frame's light is that of the star kernel drawing every sprite
// into bands of any height, each band listing the sprites whose y range meets it, down to one
// band for the whole frame. Shrunk sprites at levels 0 to 3 straddle band edges, turned either
// way, so that rows of texels rise or fall across the frame's rows.
TEST(CompositeFrame, StarLightDoesNotDependOnTheBandHeight) {
    Scene scene = uniform_scene(256, 256, 0.0f);
    std::vector<SceneStar> stars;
    for (std::size_t i = 0; i < 60; ++i)
        stars.push_back(make_star(20.0 + 3.7 * static_cast<double>(i), 30.0 + 3.1 * static_cast<double>(i % 50), 100.0,
                                  5 + 3 * (i % 4), 1.0f));
    scene.stars = std::make_shared<const std::vector<SceneStar>>(std::move(stars));
    for (const std::uint64_t side : {24u, 48u, 100u, 200u})
        for (const double turn : {0.0, 0.6, -2.0}) {
            CameraPath path = single_move(2);
            path.focus = {127.5, 127.5};
            path.frame_size = {side, side + 5};
            path.zoom = 1.0;
            path.rotate = {turn, turn};
            const FrameLight light = compose(path, scene, 0);
            const FrameCamera camera = camera_at_frame(path, scene, 0);
            const std::vector<StarSprite> sprites = drawn_sprites(path, scene, camera, plane_views(scene, camera, 6.0));
            ASSERT_FALSE(sprites.empty());
            for (const std::size_t rows : {std::size_t{1}, std::size_t{5}, std::size_t{16}, light.height}) {
                std::vector<LightPixel> drawn(light.pixels.size(), {0, 0, 0});
                for (std::size_t first = 0; first < light.height; first += rows) {
                    const std::size_t band_rows = std::min(rows, light.height - first);
                    const auto band_of = [&](double y) { return static_cast<std::size_t>(std::floor(std::max(y, 0.0))) / rows; };
                    const std::size_t band = first / rows, last_band = (light.height - 1) / rows;
                    std::vector<std::uint32_t> list;
                    for (std::size_t i = 0; i < sprites.size(); ++i)
                        if (std::min(band_of(sprites[i].min_y), last_band) <= band &&
                            band <= std::min(band_of(sprites[i].max_y), last_band))
                            list.push_back(static_cast<std::uint32_t>(i));
                    star_band_kernel()(drawn.data() + first * light.width, band_rows * light.width, light.width, first,
                                       sprites.data(), list.data(), list.size());
                }
                EXPECT_EQ(std::memcmp(drawn.data(), light.pixels.data(), drawn.size() * sizeof(LightPixel)), 0)
                    << "side " << side << " turn " << turn << " bands of " << rows << " rows";
            }
        }
}

TEST(CompositeFrame, RelativeOccluderBrightensByAtMostOneAndAHalf) {
    LightImage level = uniform_light(4, 1, {1.0f, 1.0f, 1.0f});
    PlaneTransmission map;
    map.width = 4;
    map.height = 1;
    map.values.assign(4, {0.0f, 0.0f, 0.0f});
    PlaneView hidden;  // not visible: the numerator is 1, the layer point's transmission 0
    hidden.transmission = &map;
    const Occluder relative{&hidden, false};
    const Occluder absolute{&hidden, true};
    LayerRowJob job;
    job.mapping.step_x = {1.0, 0.0};
    job.c0 = 0;
    job.c1 = 4;
    job.level_a = &level;
    for (const Occluder& occluder : {relative, absolute}) {
        job.occluders = &occluder;
        job.occluder_count = 1;
        std::vector<LightPixel> row(4, {0, 0, 0});
        layer_row_kernel()(row.data(), 4, 0, 1, job);
        EXPECT_EQ(row[1][0], occluder.absolute ? 1.0f : 1.5f);
    }
}

TEST(CompositeFrame, LayerEdgesReachHalfATexelOutward) {
    const LightImage level = uniform_light(4, 4, {2.0f, 2.0f, 2.0f});
    LayerRowJob job;
    job.mapping.origin = {-1.0, 1.0};
    job.mapping.step_x = {0.25, 0.0};
    job.c0 = 0;
    job.c1 = 25;
    job.level_a = &level;
    std::vector<LightPixel> row(25, {0, 0, 0});
    layer_row_kernel()(row.data(), 25, 0, 1, job);
    EXPECT_EQ(row[0][0], 0.0f);   // x = -1: black
    EXPECT_EQ(row[1][0], 0.5f);   // x = -0.75: beyond the half texel, half way to black
    EXPECT_EQ(row[2][0], 2.0f);   // x = -0.5: the edge texel in full
    EXPECT_EQ(row[18][0], 2.0f);  // x = 3.5 = side - 0.5
    EXPECT_EQ(row[19][0], 0.5f);
    EXPECT_EQ(row[20][0], 0.0f);
    job.c1 = 0;
    std::vector<LightPixel> untouched(25, {0, 0, 0});
    layer_row_kernel()(untouched.data(), 25, 0, 1, job);
    EXPECT_EQ(untouched[0][0], 0.0f);
}

TEST(CompositeFrame, EveryProcessorBuildGivesTheSameLight) {
    const Scene scene = builder_scene();
    const CameraPath path = busy_path();
    const FrameCamera camera = camera_at_frame(path, scene, 3);
    const std::vector<PlaneView> views = plane_views(scene, camera, path.fade_from);
    const DustLayer dust_layer = builder_dust();
    const LayerDust dust{&dust_layer, *map_plane_to_frame(camera, 100.0)};
    const std::vector<Occluder> occluders = collect_occluders(views, 400.0, OccluderRule::always_relative);
    const LayerBuffer& levels = *scene.star_field_layer;
    LayerRowJob job;
    job.mapping = *map_plane_to_frame(camera, 400.0);
    job.x0 = 0.5;
    job.c0 = 1;
    job.c1 = 39;
    job.level_a = &levels[0];
    job.level_b = levels.size() > 1 ? &levels[1] : &levels[0];
    job.blend = 0.3f;
    job.dust = &dust;
    job.occluders = occluders.data();
    job.occluder_count = occluders.size();
    const std::vector<StarSprite> sprites = drawn_sprites(path, scene, camera, views);
    std::vector<std::uint32_t> list(sprites.size());
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = static_cast<std::uint32_t>(i);

    // Rows drawn in one call get the light of rows drawn one at a time.
    constexpr std::size_t rows = 5;
    std::vector<LightPixel> expected_row(rows * 40, {0, 0, 0}), expected_band(16 * 40, {0, 0, 0});
    baseline_target::add_layer_rows(expected_row.data(), 40, 7, rows, job);
    std::vector<LightPixel> row_by_row(rows * 40, {0, 0, 0});
    for (std::size_t r = 0; r < rows; ++r) baseline_target::add_layer_rows(row_by_row.data() + 40 * r, 40, 7 + r, 1, job);
    EXPECT_EQ(std::memcmp(row_by_row.data(), expected_row.data(), row_by_row.size() * sizeof(LightPixel)), 0);
    baseline_target::add_star_band(expected_band.data(), expected_band.size(), 40, 16, sprites.data(), list.data(), list.size());
    for (CpuTarget target : {CpuTarget::avx512, CpuTarget::avx2_fma, CpuTarget::sse41}) {
        if (const LayerRowKernel kernel = layer_row_kernel_for(target)) {
            std::vector<LightPixel> row(rows * 40, {0, 0, 0});
            kernel(row.data(), 40, 7, rows, job);
            EXPECT_EQ(std::memcmp(row.data(), expected_row.data(), row.size() * sizeof(LightPixel)), 0)
                << platform::cpu_target_name(target);
        }
        if (const StarBandKernel kernel = star_band_kernel_for(target)) {
            std::vector<LightPixel> band(16 * 40, {0, 0, 0});
            kernel(band.data(), band.size(), 40, 16, sprites.data(), list.data(), list.size());
            EXPECT_EQ(std::memcmp(band.data(), expected_band.data(), band.size() * sizeof(LightPixel)), 0);
        }
    }
}

TEST(CompositeFrame, FramesDoNotDependOnWorkersOrConcurrentDrawing) {
    const Scene scene = builder_scene();
    const CameraPath path = busy_path();
    platform::limit_workers_for_tests(1);
    std::vector<FrameLight> sequential;
    for (std::uint64_t frame = 0; frame < path.frame_count; ++frame) sequential.push_back(compose(path, scene, frame, true));
    // Worker counts that split the frame's bands differently into whole bands and quarters.
    for (const std::size_t workers : {2u, 3u, 8u}) {
        platform::limit_workers_for_tests(workers);
        for (std::uint64_t frame = 0; frame < path.frame_count; ++frame)
            EXPECT_TRUE(same_light(compose(path, scene, frame, true), sequential[frame])) << frame << " " << workers;
    }
    platform::limit_workers_for_tests(0);

    // Four threads drawing the frames of one scene at once, each in its own frame light buffer.
    // One byte per result: std::vector<bool> packs bits, so threads writing neighbours would race.
    std::vector<char> matches(4 * path.frame_count, 0);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                FrameLight light;
                for (std::uint64_t frame = 0; frame < path.frame_count; ++frame) {
                    composite_frame(path, scene, (frame + t) % path.frame_count, true, light);
                    matches[t * path.frame_count + frame] = same_light(light, sequential[(frame + t) % path.frame_count]);
                }
            });
    }
    for (char match : matches) EXPECT_TRUE(match);
}

// Bands handed out full of leftovers get the light of cleared bands: where the first layer
// to meet a band misses rows or columns of it, in bands that no layer meets, and in bands
// whose first layer is not the list's first.
TEST(CompositeFrame, BandsAreDrawnWhateverTheyHeldBefore) {
    class FilledFrame final : public BandTarget {
    public:
        FilledFrame(std::size_t width, std::size_t height, float leftover)
            : pixels(width * height, {leftover, leftover, leftover}), width_(width) {}
        LightPixel* band_pixels(std::size_t first_row, std::size_t) override { return pixels.data() + first_row * width_; }
        void band_drawn(const LightPixel*, std::size_t, std::size_t) override {}
        std::vector<LightPixel> pixels;

    private:
        std::size_t width_;
    };
    const LightImage level = patterned_light(30, 20);
    const auto layer = [&](std::size_t c0, std::size_t c1, std::size_t r0, std::size_t r1, double shift) {
        LayerRows rows;
        rows.job.mapping = {{shift, -shift}, {0.9, 0.1}, {-0.1, 0.9}};
        rows.job.c0 = c0;
        rows.job.c1 = c1;
        rows.job.level_a = &level;
        rows.r0 = r0;
        rows.r1 = r1;
        return rows;
    };
    // Bands of 16 rows: the first meets the first layer over some of its rows and columns,
    // the second only the second layer, the third none.
    const std::vector<LayerRows> layers = {layer(5, 30, 3, 14, 0.0), layer(0, 21, 9, 25, 2.5)};
    constexpr std::size_t width = 40, height = 37;
    for (const std::size_t workers : {1u, 8u}) {
        platform::limit_workers_for_tests(workers);
        FilledFrame cleared(width, height, 0.0f), leftovers(width, height, NAN);
        draw_frame_bands(width, height, layers, layer_row_kernel(), nullptr, cleared);
        draw_frame_bands(width, height, layers, layer_row_kernel(), nullptr, leftovers);
        EXPECT_EQ(std::memcmp(leftovers.pixels.data(), cleared.pixels.data(), cleared.pixels.size() * sizeof(LightPixel)), 0)
            << workers << " workers";
        EXPECT_NE(cleared.pixels[5 * width + 10], (LightPixel{0.0f, 0.0f, 0.0f}));
        EXPECT_NE(cleared.pixels[20 * width + 10], (LightPixel{0.0f, 0.0f, 0.0f}));
    }
    platform::limit_workers_for_tests(0);
}

// Bytes tone-mapped band by band as the pass draws them are those of the whole frame's light
// tone-mapped after drawing (halved first for quality high), at frame sizes whose last band is
// partial, on one worker and on many.
TEST(CompositeFrame, BandByBandToneMappingGivesTheWholeFramesBytes) {
    const Scene scene = builder_scene();
    for (const std::array<std::uint64_t, 2> size : {std::array<std::uint64_t, 2>{40, 36}, {33, 17}, {7, 50}, {1, 1}})
        for (const Quality quality : {Quality::standard, Quality::high})
            for (const std::size_t workers : {1u, 8u}) {
                platform::limit_workers_for_tests(workers);
                CameraPath path = busy_path();
                path.frame_size = size;
                path.quality = quality;
                CameraPath drawn = path;
                if (quality == Quality::high) drawn.frame_size = {2 * size[0], 2 * size[1]};
                for (std::uint64_t frame = 0; frame < path.frame_count; frame += 2) {
                    const FrameLight light = compose(drawn, scene, frame, quality == Quality::high);
                    LightImage whole{light.pixels, light.width, light.height};
                    if (quality == Quality::high) whole = halve_light_image(whole);
                    std::vector<std::uint8_t> expected(size[0] * size[1] * 3), bytes(expected.size(), 7);
                    tone_map_light_chunk(whole.pixels, expected);
                    draw_tone_mapped_frame(path, scene, frame, bytes);
                    EXPECT_EQ(bytes, expected) << size[0] << " x " << size[1] << " frame " << frame << " workers "
                                               << workers << (quality == Quality::high ? " high" : "");
                }
            }
    platform::limit_workers_for_tests(0);
}

TEST(CompositeFrame, StarsFadeOutWhenTheCameraComesTooClose) {
    Scene scene = uniform_scene(64, 48, 0.0f);
    scene.stars = std::make_shared<const std::vector<SceneStar>>(std::vector<SceneStar>{make_star(32.0, 24.0, 100.0, 5, 1.0f)});
    CameraPath path = single_move(2);
    path.fade_from = 2.0;
    path.dolly = 0.5;  // growth 2 at the last frame: fade 1
    auto total = [&](const FrameLight& light) {
        double sum = 0.0;
        for (const LightPixel& p : light.pixels) sum += p[0];
        return sum;
    };
    EXPECT_GT(total(compose(path, scene, 1)), 0.0);
    path.dolly = 0.75;  // growth 4 = 2 × fade_from: not drawn
    EXPECT_EQ(total(compose(path, scene, 1)), 0.0);
}

}  // namespace
}  // namespace vantu::parallax

namespace vantu::parallax {
namespace {

TEST(StarSpriteLevels, BuiltOnceWhenAShrunkSpriteFirstPicksOneDownToOnePixel) {
    const SceneStar star = test_scene::make_star(20.0, 20.0, 100.0, 7, 1.0f);
    StarSprite sprite;
    sprite.star = &star;
    sprite.scale = 0.7;  // level 0: the sprite itself, no levels needed
    pick_sprite_level(sprite);
    EXPECT_EQ(sprite.level_texels, star.sprite.data());
    EXPECT_EQ(star.levels_cache.built(), nullptr);
    sprite.scale = 0.3;  // level 1
    pick_sprite_level(sprite);
    const LayerBuffer* levels = star.levels_cache.built();
    ASSERT_NE(levels, nullptr);
    ASSERT_EQ(levels->size(), 3u);  // 4 × 4, 2 × 2, 1 × 1
    EXPECT_EQ((*levels)[0].width, 4u);
    EXPECT_EQ((*levels)[2].width, 1u);
    EXPECT_EQ(&star_sprite_levels(star), levels);
    EXPECT_EQ(sprite.level, 1u);
    EXPECT_EQ(sprite.level_texels, (*levels)[0].pixels.data());
    EXPECT_EQ(sprite.level_width, 4u);
    sprite.scale = 0.01;  // past the smallest level: the 1 × 1 one
    pick_sprite_level(sprite);
    EXPECT_EQ(sprite.level, 3u);
    EXPECT_EQ(sprite.level_texels, (*levels)[2].pixels.data());
    EXPECT_TRUE(build_sprite_levels(test_scene::uniform_light(1, 1, {1, 1, 1})).empty());
}

}  // namespace
}  // namespace vantu::parallax

namespace vantu::parallax {
namespace {

// Occluders along a long row whose line of sight enters and leaves their maps: every pixel as
// the dimming rules give it, however the row is cut into chunks.
TEST(LayerRowKernel, OccludersDimEveryPixelByTheirRule) {
    const LightImage level = test_scene::patterned_light(300, 4);
    PlaneTransmission map;
    map.x0 = 100;
    map.y0 = 0;
    map.width = 40;
    map.height = 4;
    map.values.assign(160, {0.5f, 0.25f, 0.75f});
    PlaneView view;
    view.transmission = &map;
    view.visible = true;
    view.opacity = 0.8f;
    view.mapping.origin = {-35.0, 1.0};  // the line of sight runs 35 pixels behind the layer point
    view.mapping.step_x = {1.0, 0.0};
    for (bool absolute : {true, false}) {
        const Occluder occluder{&view, absolute};
        LayerRowJob job;
        job.mapping.origin = {0.0, 1.0};
        job.mapping.step_x = {1.0, 0.0};
        job.c0 = 3;
        job.c1 = 290;
        job.level_a = &level;
        job.opacity = 0.9f;
        job.occluders = &occluder;
        job.occluder_count = 1;
        std::vector<LightPixel> row(300, {0, 0, 0});
        layer_row_kernel()(row.data(), 300, 0, 1, job);
        for (std::size_t x = 0; x < 300; ++x) {
            const LightPixel colour = sample_light_bilinear(level, static_cast<float>(x), 1.0f);
            const LightPixel t = sample_plane_transmission(map, static_cast<double>(x) - 35.0, 1.0);
            const LightPixel own = sample_plane_transmission(map, static_cast<double>(x), 1.0);
            for (int c = 0; c < 3; ++c) {
                const float seen = 1.0f - 0.8f * (1.0f - t[c]);
                const float factor = absolute ? seen : std::min(seen / own[c], 1.5f);
                const float expected = x >= 3 && x < 290 ? colour[c] * 0.9f * factor : 0.0f;
                ASSERT_NEAR(row[x][c], expected, 1e-6f) << x << " " << absolute;
            }
        }
    }
}

}  // namespace
}  // namespace vantu::parallax

namespace vantu::parallax {
namespace {

// A map of one value but for an odd texel and a not-a-number texel, 70 × 40 so that its last
// blocks are partial: skipping the reads over its even blocks must give every build the bits
// of the rows read texel by texel, beside the odd texels and at the map's edges too.
TEST(LayerRowKernel, EvenMapBlocksGiveTheBitsOfTheReads) {
    PlaneTransmission map;
    map.x0 = 10;
    map.y0 = 3;
    map.width = 70;
    map.height = 40;
    map.values.assign(70 * 40, {0.7f, 0.6f, 0.8f});
    map.values[4 * 70 + 48] = {0.5f, 0.6f, 0.8f};  // the first texel of its block
    map.values[30 * 70 + 8] = {0.7f, NAN, 0.8f};
    const TransmissionBlocks blocks = find_transmission_blocks(map);
    ASSERT_EQ(blocks.cols, 5u);
    ASSERT_EQ(blocks.rows, 3u);
    const std::vector<std::uint8_t> even = {1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(blocks.even, even);

    const LightImage level = test_scene::patterned_light(120, 60);
    const DustLayer dust_layer = test_scene::builder_dust();
    const auto rows = [&](const TransmissionBlocks* known, LayerRowKernel kernel, bool absolute, bool dusted,
                          std::size_t occluder_count) {
        PlaneView view;
        view.transmission = &map;
        view.blocks = known;
        view.visible = true;
        view.opacity = 0.8f;
        // Row 5's second chunk ends reading the odd texel as its right neighbour.
        view.mapping.origin = {-0.94, 0.2};
        view.mapping.step_x = {0.93, 0.02};
        view.mapping.step_y = {-0.03, 0.97};
        // A second plane of the same map, fainter, whose factor comes after the first's.
        PlaneView fainter = view;
        fainter.opacity = 0.35f;
        const Occluder occluders[] = {{&view, absolute}, {&fainter, absolute}};
        const LayerDust dust{&dust_layer, {{1.5, 0.5}, {0.5, 0.0}, {0.0, 0.5}}};
        LayerRowJob job;
        job.mapping.origin = {0.25, -1.0};
        job.mapping.step_x = {1.01, -0.015};
        job.mapping.step_y = {0.01, 1.02};
        job.c1 = 100;
        job.level_a = &level;
        job.opacity = 0.9f;
        job.dust = dusted ? &dust : nullptr;
        job.occluders = occluders;
        job.occluder_count = occluder_count;
        std::vector<LightPixel> light(100 * 50, {0, 0, 0});
        kernel(light.data(), 100, 0, 50, job);
        return light;
    };
    for (CpuTarget target : {CpuTarget::avx512, CpuTarget::avx2_fma, CpuTarget::sse41, CpuTarget::baseline}) {
        const LayerRowKernel kernel = layer_row_kernel_for(target);
        if (kernel == nullptr) continue;
        for (const bool absolute : {true, false})
            for (const bool dusted : {false, true})
                for (const std::size_t occluder_count : {1u, 2u}) {
                    const std::vector<LightPixel> read = rows(nullptr, kernel, absolute, dusted, occluder_count);
                    const std::vector<LightPixel> skipped = rows(&blocks, kernel, absolute, dusted, occluder_count);
                    EXPECT_EQ(std::memcmp(read.data(), skipped.data(), read.size() * sizeof(LightPixel)), 0)
                        << platform::cpu_target_name(target) << " absolute " << absolute << " dust " << dusted
                        << " occluders " << occluder_count;
                }
    }
}

}  // namespace
}  // namespace vantu::parallax

namespace vantu::parallax {
namespace {

// Every build against the baseline on a level with not-a-number and infinite texels, dust
// read by multiplying (16-pixel cells) or dividing (10-pixel cells, one of them not a number),
// with and without a blend and occluders, over column ranges that end inside a vector.
TEST(LayerRowKernel, EveryBuildGivesTheBaselinesBitsOverUnevenInputs) {
    LightImage level = test_scene::patterned_light(90, 50);
    level.pixels[10 * 90 + 10] = {NAN, 1.0f, 2.0f};
    level.pixels[20 * 90 + 40] = {INFINITY, -INFINITY, 0.5f};
    level.pixels[0] = {INFINITY, 0.0f, 0.0f};
    for (std::size_t y = 30; y < 36; ++y)
        for (std::size_t x = 50; x < 56; ++x) level.pixels[y * 90 + x] = {-0.0f, -0.0f, -0.0f};
    const LightImage level_b = test_scene::patterned_light(45, 25, 0.7f);
    DustLayer sixteen = test_scene::builder_dust();
    sixteen.values[3] = NAN;
    DustLayer ten = test_scene::builder_dust();
    ten.cell = 10.0;
    ten.cols = 9;
    ten.rows = 6;
    ten.values.assign(54, 0.6f);
    for (std::size_t i = 0; i < ten.values.size(); ++i) ten.values[i] = 0.2f + 0.015f * static_cast<float>(i);
    ten.values[20] = NAN;
    PlaneTransmission map;
    map.x0 = 10;
    map.y0 = 3;
    map.width = 40;
    map.height = 30;
    map.values.assign(40 * 30, {0.7f, 0.6f, 0.8f});
    for (std::size_t x = 0; x < 30; ++x) map.values[12 * 40 + x] = {0.01f * static_cast<float>(x), 0.9f, 0.5f};
    PlaneView view;
    view.transmission = &map;
    view.visible = true;
    view.opacity = 0.8f;
    view.mapping = {{-0.94, 0.2}, {0.93, 0.02}, {-0.03, 0.97}};
    const Occluder occluders[] = {{&view, true}, {&view, false}};
    const LayerRowKernel baseline = layer_row_kernel_for(CpuTarget::baseline);
    ASSERT_NE(baseline, nullptr);
    const DustLayer* const dust_layers[] = {nullptr, &sixteen, &ten};
    for (const DustLayer* dust_layer : dust_layers)
        for (const bool blended : {false, true})
            for (const std::size_t occluder_count : {0u, 2u})
                for (const std::array<std::size_t, 2> columns : {std::array<std::size_t, 2>{3, 10}, {0, 33}, {5, 70}}) {
                    const LayerDust dust{dust_layer, {{1.5, 0.5}, {0.5, 0.1}, {-0.1, 0.5}}};
                    LayerRowJob job;
                    job.mapping = {{-3.0, -2.0}, {0.6, 0.3}, {-0.3, 0.6}};
                    job.c0 = columns[0];
                    job.c1 = columns[1];
                    job.level_a = &level;
                    if (blended) {
                        job.level_b = &level_b;
                        job.blend = 0.37f;
                    }
                    job.opacity = 0.9f;
                    job.dust = dust_layer != nullptr ? &dust : nullptr;
                    job.occluders = occluders;
                    job.occluder_count = occluder_count;
                    std::vector<LightPixel> expected(80 * 9, {0.125f, 0.25f, 0.5f});
                    baseline(expected.data(), 80, 3, 9, job);
                    // A first light over rows of leftovers: the bits of adding to +0 in the
                    // job's columns (-0 texels included), the other pixels left alone.
                    std::vector<LightPixel> onto_zero(80 * 9, {0.0f, 0.0f, 0.0f});
                    baseline(onto_zero.data(), 80, 3, 9, job);
                    LayerRowJob first_light = job;
                    first_light.first_light = true;
                    for (CpuTarget target :
                         {CpuTarget::avx512, CpuTarget::avx2_fma, CpuTarget::sse41, CpuTarget::baseline}) {
                        const LayerRowKernel kernel = layer_row_kernel_for(target);
                        if (kernel == nullptr) continue;
                        const auto where = [&] {
                            return ::testing::Message()
                                   << platform::cpu_target_name(target) << " dust "
                                   << (dust_layer ? dust_layer->cell : 0.0) << " blend " << blended << " occluders "
                                   << occluder_count << " columns " << columns[0] << ".." << columns[1];
                        };
                        std::vector<LightPixel> light(80 * 9, {0.125f, 0.25f, 0.5f});
                        kernel(light.data(), 80, 3, 9, job);
                        EXPECT_EQ(std::memcmp(light.data(), expected.data(), light.size() * sizeof(LightPixel)), 0)
                            << where();
                        std::vector<LightPixel> stored(80 * 9, {NAN, -1.0f, INFINITY});
                        kernel(stored.data(), 80, 3, 9, first_light);
                        for (std::size_t i = 0; i < stored.size(); ++i) {
                            const bool drawn = i % 80 >= columns[0] && i % 80 < columns[1];
                            const LightPixel& want = drawn ? onto_zero[i] : LightPixel{NAN, -1.0f, INFINITY};
                            EXPECT_EQ(std::memcmp(&stored[i], &want, sizeof(LightPixel)), 0) << where() << " pixel " << i;
                        }
                    }
                }
}

}  // namespace
}  // namespace vantu::parallax
