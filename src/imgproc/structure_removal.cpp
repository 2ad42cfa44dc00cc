#include "imgproc/structure_removal.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/ascii_case.hpp"
#include "base/buffer.hpp"
#include "imgproc/domain_transform_filter.hpp"
#include "imgproc/gaussian_blur.hpp"
#include "platform/memory/huge_pages.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::imgproc {
namespace {

constexpr std::uint64_t max_layers = 63;

// residual -= smoothed, in chunks of 4096 samples on the pool from 16384 samples on.
void subtract_in_place(std::span<float> residual, std::span<const float> smoothed) {
    constexpr std::size_t chunk = 4096;
    auto subtract = [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c)
            for (std::size_t i = c * chunk; i < std::min(residual.size(), (c + 1) * chunk); ++i)
                residual[i] = residual[i] - smoothed[i];
    };
    const std::size_t chunks = (residual.size() + chunk - 1) / chunk;
    if (residual.size() < 16384)
        subtract(0, chunks);
    else
        platform::parallel_for(chunks, 1, subtract);
}

// One direction of the cut and renormalised B3 pass over `lines` lines of n samples; samples
// of a line lie `along` apart, lines `across` apart.
void atrous_pass_f64(const double* in, double* out, std::size_t n, std::size_t along, std::size_t lines,
                     std::size_t across, std::uint64_t step) {
    constexpr double weights[5] = {1.0 / 16, 1.0 / 4, 3.0 / 8, 1.0 / 4, 1.0 / 16};
    for (std::size_t line = 0; line < lines; ++line) {
        const double* src = in + line * across;
        double* dst = out + line * across;
        for (std::size_t k = 0; k < n; ++k) {
            double sum = 0.0, weight_sum = 0.0;
            for (int j = 0; j < 5; ++j) {
                const int m = j - 2;
                // A tap more than the line away is outside; this also keeps huge steps from
                // overflowing the offset.
                if (m != 0 && step >= n) continue;
                const auto position = static_cast<std::int64_t>(k) + m * static_cast<std::int64_t>(step);
                if (position < 0 || position >= static_cast<std::int64_t>(n)) continue;
                sum += weights[j] * src[static_cast<std::size_t>(position) * along];
                weight_sum += weights[j];
            }
            dst[k * along] = weight_sum > 0.0 ? sum / weight_sum : 0.0;
        }
    }
}

}  // namespace

std::expected<StructureRemovalMethod, ImgprocError> parse_structure_removal(std::string_view method_word,
                                                                            std::uint64_t layers) {
    const std::string method = base::ascii_lower(method_word);
    StructureRemovalMethod parsed;
    if (method == "atrous") parsed = StructureRemovalMethod::atrous;
    else if (method == "filtered") parsed = StructureRemovalMethod::filtered;
    else return std::unexpected(imgproc_error(messages::structures_method));
    if (layers > max_layers) return std::unexpected(imgproc_error(messages::structures_layers));
    return parsed;
}

std::vector<float> remove_structures_filtered(std::span<const float> samples, std::size_t width,
                                              std::size_t height, std::uint64_t layers) {
    if (samples.size() != width * height) throw std::logic_error("sample count must be width * height");
    std::vector<float> residual = platform::copied_large_vector(samples);
    remove_structures_filtered_in_place(residual, width, height, layers);
    return residual;
}

void remove_structures_filtered_in_place(std::span<float> residual, std::size_t width, std::size_t height,
                                         std::uint64_t layers) {
    if (residual.size() != width * height) throw std::logic_error("sample count must be width * height");
    if (layers > max_layers) throw std::logic_error("too many structure layers");
    if (layers == 0) return;
    // One plane takes every smoothed layer in turn.
    base::Buffer<float> smoothed = base::allocated_buffer<float>(residual.size());
    for (std::uint64_t i = 0; i < layers; ++i) {
        const double scale = std::ldexp(1.0, static_cast<int>(i));
        if (i < 3)
            gaussian_blur_f32_into(residual, width, height, (std::uint64_t{2} << i) + 1, 0.8 * scale,
                                   BorderMode::reflect, smoothed.span())
                .value();
        else
            domain_transform_filter_into(residual, residual, width, height, scale * 10.0, 0.1, 1, smoothed.span());
        subtract_in_place(residual, smoothed.span());
    }
}

std::vector<double> remove_structures_atrous(std::span<const double> samples, std::size_t width,
                                             std::size_t height, std::uint64_t layers) {
    if (samples.size() != width * height) throw std::logic_error("sample count must be width * height");
    if (layers > max_layers) throw std::logic_error("too many structure layers");
    std::vector<double> residual(samples.begin(), samples.end());
    if (residual.empty()) return residual;
    std::vector<double> rows(residual.size()), smoothed(residual.size());
    for (std::uint64_t k = 0; k < layers; ++k) {
        const std::uint64_t step = std::uint64_t{1} << k;
        atrous_pass_f64(residual.data(), rows.data(), width, 1, height, width, step);
        atrous_pass_f64(rows.data(), smoothed.data(), height, width, width, 1, step);
        for (std::size_t i = 0; i < residual.size(); ++i) residual[i] = residual[i] - smoothed[i];
    }
    return residual;
}

std::vector<double> remove_structures(std::span<const double> samples, std::size_t width, std::size_t height,
                                      std::uint64_t layers, StructureRemovalMethod method) {
    if (method == StructureRemovalMethod::atrous) return remove_structures_atrous(samples, width, height, layers);
    std::vector<float> rounded(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double value = samples[i];
        // Round to nearest; only a value that rounds past the largest float becomes infinite.
        constexpr double overflow = 3.4028235677973366e38;  // FLT_MAX + half an ulp
        constexpr float infinity = std::numeric_limits<float>::infinity();
        rounded[i] = std::fabs(value) >= overflow ? (value > 0 ? infinity : -infinity) : static_cast<float>(value);
    }
    const std::vector<float> residual = remove_structures_filtered(rounded, width, height, layers);
    return std::vector<double>(residual.begin(), residual.end());
}

}  // namespace vantu::imgproc
