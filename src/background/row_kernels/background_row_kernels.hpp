#pragma once

// The row loops of background evaluation, one build per processor target. Every build forms
// the same products and sums in the same order as evaluate_background_point (vectorised across
// columns only, the one fused step being the squared distance), so all give the same bits.

#include <cstddef>
#include <cstdint>

#include "background/background_surface.hpp"
#include "platform/processor/cpu_features.hpp"

namespace vantu::background {

// row[x] = sum over the basis, in basis order, of (powers[(t - i) * width + x] * c_k) * v^i.
using PolynomialRowKernel = void (*)(double* row, std::size_t width, const double* coefficients,
                                     std::uint8_t degree, const double* powers, double v);

// For each of `channels` channel-major segments of `row`: the kernel sum over the centres in
// order, then the affine part. `kernel` is scratch of `width` values; coefficient_sets[c]
// holds center_count + 3 values.
using RadialBasisRowKernel = void (*)(double* row, std::size_t width, std::size_t channels, double* kernel,
                                      const double* xs, double v, const Centre* centers, std::size_t center_count,
                                      const double* const* coefficient_sets);

// The best build for this processor, chosen on first call.
PolynomialRowKernel polynomial_row_kernel();
RadialBasisRowKernel radial_basis_row_kernel();

// The build for `target`, or null when there is none or the processor cannot run it.
PolynomialRowKernel polynomial_row_kernel_for(platform::CpuTarget target);
RadialBasisRowKernel radial_basis_row_kernel_for(platform::CpuTarget target);

namespace baseline_target {
void evaluate_polynomial_row(double*, std::size_t, const double*, std::uint8_t, const double*, double);
void evaluate_radial_basis_row(double*, std::size_t, std::size_t, double*, const double*, double, const Centre*,
                               std::size_t, const double* const*);
}  // namespace baseline_target
namespace avx2_target {
void evaluate_polynomial_row(double*, std::size_t, const double*, std::uint8_t, const double*, double);
}
namespace avx2_fma_target {
void evaluate_radial_basis_row(double*, std::size_t, std::size_t, double*, const double*, double, const Centre*,
                               std::size_t, const double* const*);
}
namespace avx512_target {
void evaluate_radial_basis_row(double*, std::size_t, std::size_t, double*, const double*, double, const Centre*,
                               std::size_t, const double* const*);
}

}  // namespace vantu::background
