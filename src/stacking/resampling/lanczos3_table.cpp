/*
 * Fills a table of normalized six-tap kernel weights under call_once, so concurrent first callers
 * wait for one build and then read the same memory.
 */
#include "stacking/resampling/lanczos3_table.hpp"

#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

namespace vantu::stacking {
namespace {

double lanczos3(double x) {
    // The quotient below is 0/0 at zero, where its limit is 1.
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

}  // namespace

const Lanczos3Table& lanczos3_weight_table() {
    static std::once_flag built;
    static std::unique_ptr<Lanczos3Table> table;
    std::call_once(built, [] {
        auto weights = std::make_unique<Lanczos3Table>();
        for (std::size_t i = 0; i <= lanczos3_phases; ++i) {
            const double g = double(i) / double(lanczos3_phases);
            double taps[6];
            double sum = 0.0;
            for (int k = -2; k <= 3; ++k) {
                taps[k + 2] = lanczos3(std::fabs(double(k) - g));
                sum += taps[k + 2];
            }
            // Dividing by the sum keeps a constant image constant: the six weights add up to 1
            // within float rounding.
            for (std::size_t k = 0; k < 6; ++k) (*weights)[i][k] = float(taps[k] / sum);
        }
        table = std::move(weights);
    });
    return *table;
}

}  // namespace vantu::stacking
