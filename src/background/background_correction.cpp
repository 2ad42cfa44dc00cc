/*
 * Moves each finite sample towards what it would be under a flat background, with the model's
 * reference for its channel as the flat level. Model, buffer size and strength are checked first;
 * a divide then gets a read-only pass over the model's rows that looks for values it can't divide
 * by. Only after that does a second pass over the same plan change the copied samples. Rows are
 * evaluated in parallel and arrive channel by channel, while the image keeps a pixel's channels
 * adjacent.
 */
#include "background/background_correction.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>

#include "background/background_evaluation.hpp"
#include "base/result.hpp"

namespace vantu::background {
namespace {

bool unsafe_divisor(double model_value, double reference) {
    // The limit grows with the reference: for 0.5 it is about 5.01e-10, and the 1e-12 part keeps
    // it above zero for tiny references. A sign opposite to the reference would make r / m
    // negative.
    return !std::isfinite(model_value) ||
           std::fabs(model_value) <= std::fma(1e-9, std::fabs(reference), 1e-12) ||
           std::signbit(model_value) != std::signbit(reference);
}

// The first unsafe (x, channel) of one evaluated row.
std::optional<std::pair<std::size_t, std::size_t>> first_unsafe_in_row(std::span<const double> values,
                                                                       const BackgroundEvaluationPlan& plan,
                                                                       const std::vector<double>& reference) {
    // Pixels go outermost although values is stored by channel, so the hit is the leftmost pixel
    // and, within it, the lowest channel.
    for (std::size_t x = 0; x < plan.width; ++x)
        for (std::size_t c = 0; c < plan.channels; ++c)
            if (unsafe_divisor(values[c * plan.width + x], reference[c])) return std::pair{x, c};
    return std::nullopt;
}

// Rows after the earliest unsafe row found so far are skipped, so the reported sample is the
// first in row-major order whatever the number of workers.
std::expected<void, BackgroundError> check_divide_safety(const BackgroundEvaluationPlan& plan,
                                                         const std::vector<double>& reference) {
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::atomic<std::size_t> earliest{none};
    for_each_background_row(plan, [&](std::size_t y, std::span<const double> values) {
        if (y > earliest.load(std::memory_order_relaxed)) return false;
        if (!first_unsafe_in_row(values, plan, reference)) return true;
        std::size_t seen = earliest.load(std::memory_order_relaxed);
        // Lowers earliest to y unless another worker has already stored a smaller row; a failed
        // exchange reloads seen, so the test is repeated against the current value.
        while (y < seen && !earliest.compare_exchange_weak(seen, y, std::memory_order_relaxed)) {
        }
        return false;
    });
    const std::size_t y = earliest.load();
    if (y == none) return {};
    // The workers kept only the row number, so the row is evaluated again to find x and channel;
    // the dereference relies on that giving the same values.
    BackgroundRowScratch scratch(plan);
    evaluate_background_row(plan, y, scratch);
    const auto [x, c] = *first_unsafe_in_row(scratch.row, plan, reference);
    return std::unexpected(BackgroundError::unsafe_multiplicative(x, y, c));
}

}  // namespace

std::expected<std::vector<float>, BackgroundError> correct_with_background(const BackgroundModel& model,
                                                                           std::span<const float> samples,
                                                                           CorrectionMode mode, double strength) {
    VANTU_TRY(validate_background_model(model));
    const std::size_t count = model.width * model.height * model.channels;
    if (samples.size() != count)
        return std::unexpected(BackgroundError::invalid_image("pixel buffer has " + std::to_string(samples.size()) +
                                                              " samples; expected " + std::to_string(count)));
    if (!std::isfinite(strength) || strength < 0.0 || strength > 1.0)
        return std::unexpected(BackgroundError::invalid_strength(strength));
    std::vector<float> result(samples.begin(), samples.end());
    // Strength 0 returns the copy before the reference and divisor checks, so a divide with a zero
    // reference still succeeds here.
    if (strength == 0.0) return result;

    const BackgroundEvaluationPlan plan = build_background_evaluation_plan(model);
    const std::vector<double>& reference = model.reference;
    if (mode == CorrectionMode::divide) {
        for (std::size_t c = 0; c < model.channels; ++c)
            if (!std::isfinite(reference[c]) || std::fabs(reference[c]) <= 1e-12)
                return std::unexpected(BackgroundError::zero_reference(c));
        VANTU_TRY(check_divide_safety(plan, reference));
    }

    const std::size_t width = model.width, channels = model.channels;
    for_each_background_row(plan, [&](std::size_t y, std::span<const double> values) {
        float* row = result.data() + y * width * channels;
        for (std::size_t x = 0; x < width; ++x) {
            for (std::size_t c = 0; c < channels; ++c) {
                float& sample = row[x * channels + c];
                if (!std::isfinite(sample)) continue;
                const double s = sample, m = values[c * width + x], r = reference[c];
                // With s = 100, m = 2, r = 1 and strength 0.5, subtract gives 100 - 0.5 = 99.5 and
                // divide gives 100 * (1 + 0.5 * (0.5 - 1)) = 75.
                const double corrected =
                    mode == CorrectionMode::subtract ? s - (m - r) * strength : s * std::fma(strength, r / m - 1.0, 1.0);
                sample = static_cast<float>(corrected);
            }
        }
        return true;
    });
    return result;
}

}  // namespace vantu::background
