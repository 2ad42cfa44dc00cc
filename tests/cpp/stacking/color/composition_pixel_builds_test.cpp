// Every build of the composition pixel passes against the baseline build, bit for bit, on runs
// of every length around the vector widths, at unaligned starts, with NaN, infinities, signed
// zeros and samples outside [0, 1].
#include "stacking/color/composition_pixel_kernels.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::stacking {
namespace {

constexpr std::size_t grid_pixels = 200;

// One sample in three special: non-finite, a signed zero, a luminance below the scaling
// threshold, a value whose sums overflow.
std::vector<float> samples(std::mt19937& random) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, -0.0f, 1e-9f, 3e38f};
    std::uniform_real_distribution<float> value(-0.3f, 1.6f);
    std::uniform_int_distribution<std::size_t> pick(0, 3 * std::size(specials) - 1);
    std::vector<float> out(grid_pixels);
    for (float& v : out) {
        const std::size_t k = pick(random);
        v = k < std::size(specials) ? specials[k] : value(random);
    }
    return out;
}

struct Grids {
    std::vector<float> planes[4];
    PixelChannel channel(std::size_t c, bool normalized) const {
        return normalized ? PixelChannel{planes[c].data(), 0.02f * float(c) - 0.03f, 1.1f + 0.3f * float(c)}
                          : PixelChannel{planes[c].data(), 0.0f, 1.0f};
    }
};

Grids random_grids() {
    std::mt19937 random(47);
    Grids grids;
    for (auto& plane : grids.planes) plane = samples(random);
    return grids;
}

// Runs `pass(build, first, count, out)` for every build and start and length, expecting the
// baseline's bits from each.
void expect_builds_agree(const std::function<void(const CompositionPixelBuild&, std::size_t, std::size_t, float*)>& pass) {
    const auto builds = runnable_composition_pixel_builds();
    ASSERT_FALSE(builds.empty());
    EXPECT_STREQ(builds.back().name, "baseline");
    for (std::size_t first : {0, 1, 3}) {
        for (std::size_t count = 0; count <= 70; ++count) {
            std::vector<float> expected(3 * count + 1, 5.0f);
            pass(baseline::composition_pixel_build, first, count, expected.data());
            EXPECT_EQ(expected.back(), 5.0f) << "wrote past the run";
            for (const CompositionPixelBuild& build : builds) {
                std::vector<float> out(3 * count + 1, 5.0f);
                pass(build, first, count, out.data());
                for (std::size_t i = 0; i < out.size(); ++i)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(expected[i]))
                        << build.name << " first " << first << " count " << count << " sample " << i;
            }
        }
    }
}

TEST(CompositionPixelBuilds, NativeRgbAgrees) {
    const Grids grids = random_grids();
    for (bool normalized : {false, true}) {
        const NativeRgbPass pass{grids.channel(0, normalized), grids.channel(1, normalized),
                                 grids.channel(2, normalized), normalized};
        expect_builds_agree([&](const CompositionPixelBuild& build, std::size_t first, std::size_t count, float* out) {
            build.native_rgb(pass, first, count, out);
        });
    }
}

TEST(CompositionPixelBuilds, LuminanceRgbAgrees) {
    const Grids grids = random_grids();
    for (bool normalized : {false, true})
        for (LuminanceMode mode : {LuminanceMode::Replace, LuminanceMode::Super, LuminanceMode::SuperRgb})
            for (float weight : {0.3f, 0.77f, 1.0f}) {
                const LuminanceRgbPass pass{grids.channel(3, normalized), grids.channel(0, normalized),
                                            grids.channel(1, normalized), grids.channel(2, normalized), mode,
                                            weight, normalized};
                expect_builds_agree(
                    [&](const CompositionPixelBuild& build, std::size_t first, std::size_t count, float* out) {
                        build.luminance_rgb(pass, first, count, out);
                    });
            }
}

TEST(CompositionPixelBuilds, PalettesAgree) {
    const Grids grids = random_grids();
    const PaletteMatrix sho{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, hoo{{{0, 1, 0}, {0, 0, 1}, {0, 0, 1}}},
        ohs{{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}};
    for (bool normalized : {false, true})
        for (const PaletteMatrix& matrix : {sho, hoo, ohs})
            for (bool with_sii : {true, false}) {
                const PalettePass pass{grids.channel(0, normalized), grids.channel(1, normalized),
                                       grids.channel(with_sii ? 2 : 0, normalized), with_sii, matrix, normalized};
                expect_builds_agree(
                    [&](const CompositionPixelBuild& build, std::size_t first, std::size_t count, float* out) {
                        build.palette(pass, first, count, out);
                    });
            }
}

}  // namespace
}  // namespace vantu::stacking
