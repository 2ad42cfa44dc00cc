// Every build of the composition pixel passes against the baseline build, bit for bit, on runs
// of every length around the vector widths, at unaligned starts, with NaN, infinities, signed
// zeros and samples outside [0, 1].
#include "stacking/color/composition_pixel_kernels.hpp"

#include "stacking/color/complement_power.hpp"
#include "stretch/stretch_curve.hpp"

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

// The agreement runs start at up to pixel 3 and cover up to 70 pixels, so the planes must hold at
// least 73.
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

// A PixelChannel points into the planes without owning them, so the Grids must outlive a pass
// built from it, and a plane that grows afterwards can leave the pointer dangling. Planes 0 to 2
// serve as the colour or narrowband channels and plane 3 as the luminance.
struct Grids {
    std::vector<float> planes[4];
    PixelChannel channel(std::size_t c, bool normalized) const {
        // Black runs from -0.03 for channel 0 to 0.03 for channel 3 and scale from 1.1 to 2.0, so
        // a build that mixes up two channels' levels gives other results. A sample of 1.6 on
        // channel 0 becomes 1.793, beyond the unit range.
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
            // One float more than the run may write, holding 5 as a guard. The baseline is checked
            // for it directly, the listed builds through the comparison over the whole vector. A
            // count of 0 leaves just the guard, so nothing may be written.
            std::vector<float> expected(3 * count + 1, 5.0f);
            pass(baseline::composition_pixel_build, first, count, expected.data());
            EXPECT_EQ(expected.back(), 5.0f) << "wrote past the run";
            for (const CompositionPixelBuild& build : builds) {
                std::vector<float> out(3 * count + 1, 5.0f);
                pass(build, first, count, out.data());
                // Bits are compared, so NaNs must match in sign and payload and zeros in sign;
                // under == two NaNs would never match.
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
    // sho and ohs hold a single 1 in each row and column, while hoo leaves its first column empty
    // and uses the third twice, so a channel without weight is covered too.
    const PaletteMatrix sho{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, hoo{{{0, 1, 0}, {0, 0, 1}, {0, 0, 1}}},
        ohs{{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}};
    for (bool normalized : {false, true})
        for (const PaletteMatrix& matrix : {sho, hoo, ohs})
            for (bool with_sii : {true, false}) {
                // Without SII the third slot repeats channel 0, so the pass still carries a
                // readable pointer, and with_sii says whether that slot counts.
                const PalettePass pass{grids.channel(0, normalized), grids.channel(1, normalized),
                                       grids.channel(with_sii ? 2 : 0, normalized), with_sii, matrix, normalized};
                expect_builds_agree(
                    [&](const CompositionPixelBuild& build, std::size_t first, std::size_t count, float* out) {
                        build.palette(pass, first, count, out);
                    });
            }
}

// The curve at an index belongs to the plane of the same index. Both curve kinds occur in one
// pass, so a build that picked one kind for all three channels would not agree.
const stretch::StretchCurve foraxx_curves[] = {stretch::MtfCurve{0.05f, 1.0f, 0.12}, stretch::IdentityCurve{},
                                               stretch::MtfCurve{-0.2f, 0.9f, 0.5}};

ForaxxPass foraxx_pass(const Grids& grids, bool normalized, bool with_sii) {
    return {grids.channel(0, normalized),
            grids.channel(1, normalized),
            grids.channel(with_sii ? 2 : 0, normalized),
            stretch::kernels::prepare_curve(foraxx_curves[0]),
            stretch::kernels::prepare_curve(foraxx_curves[1]),
            stretch::kernels::prepare_curve(foraxx_curves[with_sii ? 2 : 0]),
            with_sii,
            normalized};
}

TEST(CompositionPixelBuilds, ForaxxAgrees) {
    const Grids grids = random_grids();
    for (bool normalized : {false, true})
        for (bool with_sii : {true, false}) {
            const ForaxxPass pass = foraxx_pass(grids, normalized, with_sii);
            expect_builds_agree([&](const CompositionPixelBuild& build, std::size_t first, std::size_t count, float* out) {
                build.foraxx(pass, first, count, out);
            });
        }
}

// The blend pixel by pixel with the C library's powf.
void reference_foraxx(const Grids& grids, bool normalized, bool with_sii, std::size_t count, float* out) {
    // Normalization shifts by black, multiplies by scale and clamps: 0.5 on channel 0 becomes (0.5
    // + 0.03) * 1.1 = 0.583. Without it the sample goes to the curve as it is.
    const auto value = [&](std::size_t c, float sample) {
        const PixelChannel channel = grids.channel(c, normalized);
        return normalized ? unit_clamp((sample - channel.black) * channel.scale) : sample;
    };
    for (std::size_t i = 0; i < count; ++i, out += 3) {
        const float hs = grids.planes[0][i], os = grids.planes[1][i], ss = grids.planes[2][i];
        // One non-finite input blanks the whole pixel, but SII counts just when it is used. The
        // increment in the loop header still advances out after the continue.
        if (!std::isfinite(hs) || !std::isfinite(os) || (with_sii && !std::isfinite(ss))) {
            out[0] = out[1] = out[2] = std::numeric_limits<float>::quiet_NaN();
            continue;
        }
        const float h = stretch::evaluate_stretch_curve(foraxx_curves[0], value(0, hs));
        const float o = stretch::evaluate_stretch_curve(foraxx_curves[1], value(1, os));
        const float p = unit_clamp(h * o);
        // The weight p^(1 - p) goes from 0 at p = 0 to 1 at p = 1; p = 0.25 gives 0.3536. Clamping
        // p first keeps negative bases away from powf.
        const float k = ::powf(p, 1.0f - p);
        out[0] = h;
        if (with_sii) {
            const float m = ::powf(o, 1.0f - o);
            // Red mixes the stretched SII and h with weight m: o = 0.5 gives m = 0.7071, so 0.7071
            // of SII and 0.2929 of h. The builds must match these bits, so which product is fused
            // and which is rounded first cannot be changed here alone.
            out[0] = std::fma(m, stretch::evaluate_stretch_curve(foraxx_curves[2], value(2, ss)), h * (1.0f - m));
        }
        out[1] = std::fma(k, h, (1.0f - k) * o);
        out[2] = o;
    }
}

// Dense samples over [0, 1] (subnormals, ties of the power's rounding and both ends among
// them) beside the random grids' specials.
TEST(CompositionPixelBuilds, ForaxxMatchesPowf) {
    constexpr std::size_t dense = 1 << 18;
    Grids grids = random_grids();
    std::mt19937 random(5);
    // Bit patterns are drawn, not values. Those up to 0x3f800000 are the floats from +0 to 1, and
    // each power of two gets the same share, so tiny values are as common as those near 1.
    std::uniform_int_distribution<std::uint32_t> unit_bits(0, 0x3f800000u);
    // The planes are extended before foraxx_pass takes pointers to them. Plane 3 keeps its 200
    // samples, as the Foraxx pass reads the first three.
    for (std::size_t c = 0; c < 3; ++c) {
        std::vector<float>& plane = grids.planes[c];
        for (std::size_t i = 0; i < dense; ++i) plane.push_back(std::bit_cast<float>(unit_bits(random)));
        for (float v : {0.0f, -0.0f, 1.0f, 0x1p-149f, 0x1p-126f, 0x1.fffffcp-127f, 0x1.fffffep-1f, 0.5f})
            plane.push_back(v);
    }
    const std::size_t count = grids.planes[0].size();
    for (bool normalized : {false, true})
        for (bool with_sii : {true, false}) {
            const ForaxxPass pass = foraxx_pass(grids, normalized, with_sii);
            std::vector<float> expected(3 * count);
            reference_foraxx(grids, normalized, with_sii, count, expected.data());
            for (const CompositionPixelBuild& build : runnable_composition_pixel_builds()) {
                std::vector<float> out(3 * count);
                build.foraxx(pass, 0, count, out.data());
                for (std::size_t i = 0; i < out.size(); ++i)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(expected[i]))
                        << build.name << " sample " << i << " normalized " << normalized << " sii " << with_sii;
            }
        }
}

// The settled power with and without fused steps, as the builds take it.
template <class Test>
void for_both_estimates(Test test) {
    // Both calls take the same flag, so fused and unfused steps are not mixed within one estimate.
    test([](float x) { return settled_complement_power<false>(x, complement_exponent<false>(x)); });
    test([](float x) { return settled_complement_power<true>(x, complement_exponent<true>(x)); });
}

// Where the estimate settles the rounding it is powf's value, over every 61st float of [0, 1]
// (subnormals and both zeros among them), around each power of two and beyond 1; the powers
// left to powf are rare.
TEST(ComplementPower, SettledEstimatesArePowf) {
    for_both_estimates([](double (*settled)(float)) {
        std::size_t checked = 0, left = 0;
        const auto check = [&](std::uint32_t bits) {
            const float x = std::bit_cast<float>(bits);
            const double value = settled(x);
            ++checked;
            // NaN stands for an undecided result, which is left to powf; such inputs are counted,
            // not compared.
            if (std::isnan(value)) {
                ++left;
                return;
            }
            ASSERT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(value)),
                      std::bit_cast<std::uint32_t>(::powf(x, 1.0f - x)))
                << "x = " << x;
        };
        // The patterns from 0 to 1 at a step of 61 make 17464807 checks, so this loop alone meets
        // the lower bound on checked. The step is odd, so the low bits vary from one check to the
        // next.
        for (std::uint32_t bits = 0; bits <= 0x3f800000u; bits += 61) check(bits);
        for (std::uint32_t power = 0x00800000u; power <= 0x3f800000u; power += 0x00800000u)
            for (std::uint32_t bits = power - 64; bits <= power + 64 && bits <= 0x3f800000u; ++bits) check(bits);
        // powf(-0.5f, 1.5f) is NaN, so the settled power must leave that input undecided, and -0
        // must keep its sign or be left as well.
        for (float x : {-0.0f, 0x1.000002p0f, 2.0f, 1e30f, -0.5f}) check(std::bit_cast<std::uint32_t>(x));
        EXPECT_GT(checked, 17000000u);
        // Without this limit a version that settles nothing would pass, since undecided inputs are
        // not compared.
        EXPECT_LT(left, checked / 50);
    });
}

// The estimate's relative error, against the power in extended precision, stays far below the
// 2^-32 (2^-8 of a float ulp) the rounding decision allows, over every 509th float of
// [2^-126, 1] and the ends.
TEST(ComplementPower, EstimateErrorIsFarInsideTheRoundingMargin) {
    double (*const estimates[])(float) = {estimated_complement_power<false>, estimated_complement_power<true>};
    for (const auto estimated : estimates) {
        long double worst = 0;
        const auto check = [&](float x) {
            // 1 - x is formed in float and then widened, so the reference uses the rounded
            // exponent that powf is given: for x = 2^-30 it is exactly 1. With long double
            // throughout, the rounding of the exponent would count as an error of the estimate.
            const long double exact = std::pow(static_cast<long double>(x), static_cast<long double>(1.0f - x));
            const long double error = std::fabs((static_cast<long double>(estimated(x)) - exact) / exact);
            worst = std::max(worst, error);
        };
        for (std::uint32_t bits = 0x00800000u; bits <= 0x3f800000u; bits += 509) check(std::bit_cast<float>(bits));
        for (float x : {0x1p-126f, 0x1.fffffep-1f, 1.0f, 0.5f}) check(x);
        // 2^-34 is a quarter of the 2^-32 margin.
        EXPECT_LT(worst, 0x1p-34L);
    }
}

}  // namespace
}  // namespace vantu::stacking
