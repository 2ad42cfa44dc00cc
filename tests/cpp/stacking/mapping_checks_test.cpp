// The refusals of normalization maps and registered-frame mappings, each leaving the image as
// it was, and the warp slot's setter.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stacking/normalization/apply_normalization_map.hpp"
#include "stacking/normalization/registered_frame_mapping.hpp"
#include "sample_buffer.hpp"

namespace vantu::stacking {
namespace {

// The largest 64-bit count. Adding even a small number to it wraps round to a small value, which
// the overflow cases below rely on.
constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();

// The samples run through 97 values from 0.25 to 96.25 that a float holds exactly. 97 divides
// neither width used here, so neighbouring rows differ and a shifted row would show: in a
// one-channel image 64 wide, row 0 starts at 0.25 and row 1 at 64.25.
StackImage image(std::size_t width, std::size_t height, std::size_t channels) {
    std::vector<float> samples(width * height * channels);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 97) + 0.25f;
    return *new_stack_image(width, height, channels, samples_of(samples));
}

// Builds a map that agrees with itself, its tile counts rounded up: 64 by 48 in tiles of 16 gives
// 4 by 3 tiles and 12 gains per channel. The tile size divides here, so it must not be zero. Gain
// 1.5 and offset 2 turn a sample of 0.25 into 2.375, so a map applied by mistake cannot pass
// unnoticed.
NormalizationMap tiled(std::uint64_t width, std::uint64_t height, std::uint64_t channels, std::uint64_t tile_size) {
    NormalizationMap map;
    map.width = width;
    map.height = height;
    map.channels = channels;
    map.tile_size = tile_size;
    map.tiles_x = (width + tile_size - 1) / tile_size;
    map.tiles_y = (height + tile_size - 1) / tile_size;
    map.gains.assign(map.tiles_x * map.tiles_y * channels, 1.5f);
    map.offsets.assign(map.tiles_x * map.tiles_y * channels, 2.0f);
    return map;
}

// The linear coefficients undo the centring and scaling of the position: with centre 50 and scale
// 50, x = 99 becomes 0.98 and then 50 + 50 * 0.98 = 99 again.
PolynomialWarp identity_warp(double cx, double cy, double scale) {
    return PolynomialWarp{1, {cx, scale, 0.0}, {cy, 0.0, scale}, cx, cy, scale};
}

// A valid mapping for the tests to spoil or extend. At 64 by 48 its tiles of 32 form a 2 by 2
// grid.
RegisteredFrameMapping mapping(std::uint64_t width, std::uint64_t height) {
    return *make_registered_frame_mapping(width, height, SimilarityTransform{}, tiled(width, height, 1, 32));
}

// One row of the refusal table: the call gets a fresh image, and its error must read exactly as
// the display text.
struct Refusal {
    const char* name;
    std::function<std::expected<void, StackError>(StackImage&)> call;
    std::string display;
};

std::expected<void, StackError> check_mapping(RegisteredFrameMapping m) { return validate_registered_frame_mapping(m); }

TEST(MappingChecks, EveryRefusalLeavesTheImageUntouched) {
    // Changes one thing in a map that is otherwise valid, with 4 by 3 tiles, so that the error can
    // be traced to that change.
    const auto with = [](std::function<void(NormalizationMap&)> change) {
        NormalizationMap map = tiled(64, 48, 1, 16);
        change(map);
        return map;
    };
    // The returned call holds its own copy of the map, because it runs long after this argument is
    // gone.
    const auto apply = [](NormalizationMap map) {
        return [map](StackImage& im) { return apply_normalization_map_checked(map, im); };
    };
    // These rows check a mapping alone, so the image they are handed goes unused.
    const auto mapped = [](std::function<void(RegisteredFrameMapping&)> change) {
        return [change](StackImage&) {
            RegisteredFrameMapping m = mapping(64, 48);
            change(m);
            return check_mapping(m);
        };
    };
    // A mapping can fail under either prefix: its own size, transform and warp count as
    // registration, the map inside it as normalization.
    const std::string n = "normalization failed: ";
    const std::string r = "registration failed: ";
    // Several rows must pass the earlier checks to reach their own. In the overflow row tiles_x is
    // 2^60, the right count for that width, yet 2^60 * 3 * 64 coefficients do not fit 64 bits.
    // Height 47 still needs 3 tile rows, so only the comparison with the image can refuse it. The
    // region at huge - 10 would end at a wrapped 53, seemingly inside the grid. Tile size 64 makes
    // a single tile, which gets the three-channel map past the global check.
    const Refusal refusals[] = {
        {"schema", apply(with([](auto& m) { m.schema_version = 2; })), n + "unsupported normalization map schema version 2"},
        {"zero tile", apply(with([](auto& m) { m.tile_size = 0; })), n + "normalization map dimensions must be non-zero"},
        {"zero channels", apply(with([](auto& m) { m.channels = 0; })), n + "normalization map dimensions must be non-zero"},
        {"grid", apply(with([](auto& m) { m.tiles_x = 5; })), n + "normalization tile grid does not match image dimensions"},
        {"small tiles", apply(tiled(16, 16, 1, 8)), n + "local normalization tile size must be at least 16 pixels"},
        {"overflow", apply(with([](auto& m) { m.width = huge; m.channels = 64; m.tiles_x = huge / 16 + 1; })),
         n + "normalization map dimensions overflow"},
        {"count", apply(with([](auto& m) { m.offsets.pop_back(); })), n + "normalization coefficient count does not match the tile grid"},
        {"finite gains", apply(with([](auto& m) { m.gains[3] = INFINITY; })), n + "normalization coefficients must be finite"},
        {"finite offsets", apply(with([](auto& m) { m.offsets[0] = NAN; })), n + "normalization coefficients must be finite"},
        {"dimensions", apply(tiled(64, 47, 1, 16)), n + "normalization map and image dimensions do not match"},
        {"channels", apply(tiled(64, 48, 3, 16)), n + "normalization map and image dimensions do not match"},
        {"region overflow", [](StackImage& im) { return normalize_region_to_grid(tiled(64, 48, 1, 16), im, huge - 10, 0); },
         n + "normalization region overflows"},
        {"region past grid", [](StackImage& im) { return normalize_region_to_grid(tiled(64, 48, 1, 16), im, 1, 0); },
         n + "normalization region exceeds the fitted image grid"},
        {"region channels", [](StackImage& im) { return normalize_region_to_grid(tiled(64, 48, 3, 16), im, 0, 0); },
         n + "normalization region exceeds the fitted image grid"},
        {"not global", [](StackImage& im) { return apply_global_normalization(tiled(64, 48, 1, 16), im); },
         n + "normalization map is not global"},
        {"global channels", [](StackImage& im) { return apply_global_normalization(tiled(64, 48, 3, 64), im); },
         n + "normalization channel count does not match"},
        {"mapping schema", mapped([](auto& m) { m.schema_version = 2; }), r + "unsupported registered frame mapping schema version 2"},
        {"mapping size", mapped([](auto& m) { m.reference_height = 0; }), r + "registered frame reference dimensions must be non-zero"},
        {"mapping scale", mapped([](auto& m) { m.transform.scale = 0.0; }), r + "resampling transform must be finite with a positive scale"},
        {"mapping shift", mapped([](auto& m) { m.transform.translation_y = INFINITY; }),
         r + "resampling transform must be finite with a positive scale"},
        {"mapping warp", mapped([](auto& m) { m.warp = PolynomialWarp{2, {0, 1, 0}, {0, 0, 1}, 0, 0, 1}; }),
         r + "polynomial warp must be order 1 or 2 with finite coefficients"},
        {"mapping map", mapped([](auto& m) { m.normalization.tiles_y = 9; }),
         n + "normalization tile grid does not match image dimensions"},
        {"mapping grid", mapped([](auto& m) { m.normalization = tiled(63, 48, 1, 32); }),
         n + "registered frame normalization grid does not match its reference"},
    };
    // Each refusal starts from a new image, so a change made by one cannot hide in the next
    // comparison.
    for (const Refusal& refusal : refusals) {
        StackImage target = image(64, 48, 1);
        const std::vector<float> before(target.samples().begin(), target.samples().end());
        const auto result = refusal.call(target);
        ASSERT_FALSE(result.has_value()) << refusal.name;
        EXPECT_EQ(result.error().display(), refusal.display) << refusal.name;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), target.samples().begin())) << refusal.name;
    }
}

// A valid warp centred at 32 goes in first. No broken warp has that centre, so reading the centre
// back tells whether a refused warp got into the slot.
TEST(MappingChecks, RefusedWarpKeepsTheOldOne) {
    RegisteredFrameMapping m = mapping(64, 48);
    ASSERT_TRUE(new_polynomial_warp(m, identity_warp(32, 24, 32)));
    // In turn: orders outside 1 and 2, coefficient lists whose length does not fit the order
    // (three for order 1, six for order 2), a coefficient and a centre that are not finite, and
    // scales that are zero, negative or not finite.
    const PolynomialWarp broken[] = {
        {0, {0, 1, 0}, {0, 0, 1}, 0, 0, 1},
        {3, {0, 1, 0}, {0, 0, 1}, 0, 0, 1},
        {1, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, 0, 0, 1},
        {2, {0, 1, 0}, {0, 0, 1}, 0, 0, 1},
        {1, {0, 1, 0}, {0, 0}, 0, 0, 1},
        {1, {0, NAN, 0}, {0, 0, 1}, 0, 0, 1},
        {1, {0, 1, 0}, {0, 0, 1}, INFINITY, 0, 1},
        {1, {0, 1, 0}, {0, 0, 1}, 0, 0, 0.0},
        {1, {0, 1, 0}, {0, 0, 1}, 0, 0, -1.0},
        {1, {0, 1, 0}, {0, 0, 1}, 0, 0, NAN},
        {1, {0, 1, 0}, {0, 0, 1}, 0, 0, INFINITY},
    };
    for (const PolynomialWarp& warp : broken) {
        const auto refused = new_polynomial_warp(m, warp);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().display(),
                  "registration failed: polynomial warp must be order 1 or 2 with finite coefficients");
        ASSERT_TRUE(m.warp.has_value());
        EXPECT_EQ(m.warp->centre_x, 32.0);
    }
    // A scale need only be finite and above zero; a check for normal numbers would wrongly refuse
    // this one.
    EXPECT_TRUE(new_polynomial_warp(m, PolynomialWarp{1, {0, 1, 0}, {0, 0, 1}, 0, 0, 1e-310}));  // subnormal scale
    // An empty value is no refusal: it succeeds and clears the slot.
    EXPECT_TRUE(new_polynomial_warp(m, std::nullopt));
    EXPECT_FALSE(m.warp.has_value());
}

TEST(MappingChecks, IdentityWarpsOfBothOrdersMapPixelsToThemselves) {
    PolynomialWarp affine = identity_warp(50, 20, 50);
    PolynomialWarp quadratic = clone_polynomial_warp(affine);
    quadratic.order = 2;
    // Order 2 needs six coefficients for each axis. The three added ones are zero, so the
    // quadratic warp must give the same positions as the affine one.
    for (auto* list : {&quadratic.x_coefficients, &quadratic.y_coefficients}) list->insert(list->end(), {0.0, 0.0, 0.0});
    for (const PolynomialWarp* warp : {&affine, &quadratic}) {
        // The points take in the corners of a 100 by 40 image and the inside, on both sides of the
        // centre.
        for (const double x : {0.0, 13.0, 99.0})
            for (const double y : {0.0, 7.0, 39.0}) {
                const auto [sx, sy] = warp->apply(x, y);
                // Scaling to the centre and back may round, so a difference of a few units in the
                // last place is allowed.
                EXPECT_DOUBLE_EQ(sx, x);
                EXPECT_DOUBLE_EQ(sy, y);
            }
    }
    EXPECT_EQ(affine.x_coefficients.size(), 3u);  // the clone owns its own lists
}

// The stored map has gain 1.5 and offset 2, so samples equal to the input prove that neither it
// nor an interpolation touched the reference frame.
TEST(MappingChecks, ReferenceFrameMapsOntoItselfUnnormalized) {
    const StackImage reference = image(40, 30, 3);
    RegisteredFrameMapping stored = *make_registered_frame_mapping(40, 30, SimilarityTransform{}, tiled(40, 30, 3, 16));
    ASSERT_TRUE(new_polynomial_warp(stored, identity_warp(20, 15, 20)));
    const auto mapped = map_frame_to_reference(reference, stored, reference, false);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_TRUE(std::ranges::equal(mapped->samples(), reference.samples()));
    // The stored map still normalizes when the frame is resampled with it.
    const auto normalized = resample_and_normalize_mapped_frame(stored, reference, GridRegion{4, 2, 10, 9}, true);
    ASSERT_TRUE(normalized.has_value());
    // The region starts at column 4, row 2, so its first sample comes from index (2 * 40 + 4) * 3
    // = 252, which holds 58.25 and becomes 58.25 * 1.5 + 2 = 89.375. The comparison is exact,
    // hence the same fused multiply-add with its single rounding.
    EXPECT_EQ(normalized->samples()[0], std::fma(reference.samples()[(2 * 40 + 4) * 3], 1.5f, 2.0f));
}

}  // namespace
}  // namespace vantu::stacking
