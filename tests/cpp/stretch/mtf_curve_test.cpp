// The MTF curve's single-precision evaluation against its definition in double precision
// (shift, lift, transfer, clamp, then narrow), on every float near where its ends begin and on
// random samples far enough below them that the transfer alone would not give 0, for ordinary
// and degenerate curves.
#include "stretch/curve_kernels.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::stretch {
namespace {

float defined_value(const MtfCurve& curve, float x) {
    if (!std::isfinite(x)) return 0.0f;
    const double f = static_cast<double>(x - curve.shadows) + (1.0 - static_cast<double>(curve.highlights));
    if (f <= 0.0) return 0.0f;
    if (f >= 1.0) return 1.0f;
    const double m = curve.midtone;
    return static_cast<float>(std::min(std::max(0.0, (m - 1.0) * f / ((2.0 * m - 1.0) * f - m)), 1.0));
}

// Each x and the 300 floats either side of it.
std::vector<float> around(std::initializer_list<float> centres) {
    std::vector<float> values;
    for (float centre : centres) {
        float up = centre, down = centre;
        values.push_back(centre);
        for (int step = 0; step < 300; ++step) {
            values.push_back(up = std::nextafter(up, std::numeric_limits<float>::infinity()));
            values.push_back(down = std::nextafter(down, -std::numeric_limits<float>::infinity()));
        }
    }
    return values;
}

TEST(MtfCurve, SinglePrecisionValuesAreThoseOfTheDefinition) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const MtfCurve curves[] = {{0.0123f, 1.0f, 0.0712}, {0.05f, 0.9f, 0.5},  {-0.2f, 0.7f, 0.3},
                               {0.0f, 1.0f, 1.0},        {0.0f, 1.0f, 0.0},   {0.3f, 0.6f, 0.999999},
                               {0.0f, 0.0f, 0.2},        {1e-30f, 1.0f, 1e-9}, {0.0f, 1.0f, 2.0},
                               {0.0f, 1.0f, 0.1},        {0.0f, 1.0f, std::nan("")}};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-4.0f, 4.0f);
    for (const MtfCurve& curve : curves) {
        const kernels::PreparedMtf prepared = kernels::prepare_mtf(curve);
        // Where f crosses 0 and 1, and the zeros, ends and specials.
        const float lift = 1.0f - curve.highlights;
        std::vector<float> xs = around({curve.shadows - lift, curve.shadows + curve.highlights, 0.0f, 1.0f});
        for (float x : {-0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), 3e38f, -3e38f, 0x1p-149f})
            xs.push_back(x);
        for (int i = 0; i < 20000; ++i) xs.push_back(unit(random));
        for (float x : xs)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(kernels::evaluate(prepared, x)),
                      std::bit_cast<std::uint32_t>(defined_value(curve, x)))
                << "x = " << x << " shadows " << curve.shadows << " highlights " << curve.highlights << " midtone "
                << curve.midtone;
    }
}

}  // namespace
}  // namespace vantu::stretch
