/*
 * Computes a model's surface one image row at a time and spreads the rows over the thread pool. A
 * plan is built once from the model and then only read by the tasks; each task owns a scratch row
 * that it overwrites for every row it evaluates. The plan holds pointers into the model, so the
 * model must outlive it and stay unchanged. Kernels write a row channel by channel, and rendering
 * reorders that into adjacent channels.
 */
#include "background/background_evaluation.hpp"

#include <algorithm>

#include "background/row_kernels/background_row_kernels.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::background {
namespace {

// Rows per pool task: a few tens of thousands of values keeps the scheduling cost small.
std::size_t rows_per_task(const BackgroundEvaluationPlan& plan) {
    // With 4096 columns and 3 channels a task gets 32768 / 12288 = 2 rows; a row of more than
    // 32768 values would give 0, hence the lower limit of 1. Width and channels must not be zero.
    return std::max<std::size_t>(1, 32768 / (plan.width * plan.channels));
}

}  // namespace

BackgroundRowScratch::BackgroundRowScratch(const BackgroundEvaluationPlan& plan)
    : row(plan.width * plan.channels, 0.0),
      kernel(std::holds_alternative<RadialBasisSurface>(*plan.surface) ? plan.width : 0, 0.0) {}

BackgroundEvaluationPlan build_background_evaluation_plan(const BackgroundModel& model) {
    BackgroundEvaluationPlan plan;
    plan.width = model.width;
    plan.height = model.height;
    plan.channels = model.channels;
    plan.surface = &model.surface;
    plan.xs.resize(model.width);
    for (std::size_t x = 0; x < model.width; ++x) plan.xs[x] = normalized_coordinate(x, model.width);
    // The lambda has to return a reference: a copy of the coefficients would die with this
    // function and leave the pointers stored below dangling.
    const auto& sets = std::visit([](const auto& surface) -> const auto& { return surface.coefficients; },
                                  model.surface);
    for (const std::vector<double>& set : sets) plan.coefficient_sets.push_back(set.data());
    if (const auto* polynomial = std::get_if<PolynomialSurface>(&model.surface)) {
        plan.powers.resize((std::size_t(polynomial->degree) + 1) * model.width);
        // Powers of exponent e start at e * width, so at width 100 the square for column 7 sits at
        // index 207.
        for (std::size_t e = 0; e <= polynomial->degree; ++e)
            for (std::size_t x = 0; x < model.width; ++x) plan.powers[e * model.width + x] = basis_power(plan.xs[x], e);
    }
    return plan;
}

void evaluate_background_row(const BackgroundEvaluationPlan& plan, std::size_t row_index,
                             BackgroundRowScratch& scratch) {
    const double v = normalized_coordinate(row_index, plan.height);
    if (const auto* polynomial = std::get_if<PolynomialSurface>(plan.surface)) {
        const PolynomialRowKernel kernel = polynomial_row_kernel();
        for (std::size_t c = 0; c < plan.channels; ++c)
            kernel(scratch.row.data() + c * plan.width, plan.width, plan.coefficient_sets[c], polynomial->degree,
                   plan.powers.data(), v);
        return;
    }
    const auto& radial = std::get<RadialBasisSurface>(*plan.surface);
    // One call covers all channels, unlike the polynomial kernel, which is called once per
    // channel.
    radial_basis_row_kernel()(scratch.row.data(), plan.width, std::min(plan.channels, plan.coefficient_sets.size()),
                              scratch.kernel.data(), plan.xs.data(), v, radial.centers.data(), radial.centers.size(),
                              plan.coefficient_sets.data());
}

void for_each_background_row(const BackgroundEvaluationPlan& plan,
                             platform::FunctionRef<bool(std::size_t row, std::span<const double> values)> visit) {
    platform::parallel_for(plan.height, rows_per_task(plan), [&](std::size_t begin, std::size_t end) {
        BackgroundRowScratch scratch(plan);
        for (std::size_t y = begin; y < end; ++y) {
            evaluate_background_row(plan, y, scratch);
            // visit can run on several threads at once, and its span is good only during the call
            // because the next row overwrites the scratch. Returning ends this range alone; other
            // tasks go on.
            if (!visit(y, scratch.row)) return;
        }
    });
}

void render_background_rows(const BackgroundEvaluationPlan& plan, std::span<float> output) {
    const std::size_t width = plan.width, channels = plan.channels;
    for_each_background_row(plan, [&](std::size_t y, std::span<const double> values) {
        // Each row writes its own slice of output, so the tasks need no lock.
        float* out = output.data() + y * width * channels;
        for (std::size_t x = 0; x < width; ++x)
            for (std::size_t c = 0; c < channels; ++c) out[x * channels + c] = static_cast<float>(values[c * width + x]);
        return true;
    });
}

}  // namespace vantu::background
