#pragma once

// Row-by-row evaluation of a validated model: the column coordinates and powers computed once
// per call, one scratch row per pool task, the processor-dispatched row kernels per row.

#include <cstddef>
#include <span>
#include <vector>

#include "background/background_model.hpp"
#include "platform/function_ref.hpp"

namespace vantu::background {

struct BackgroundEvaluationPlan {
    std::vector<double> xs;       // u of every column
    std::vector<double> powers;   // polynomial: powers[e * width + x] = xs[x]^e; else empty
    const BackgroundSurface* surface = nullptr;
    std::vector<const double*> coefficient_sets;  // per channel
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 0;
};

struct BackgroundRowScratch {
    explicit BackgroundRowScratch(const BackgroundEvaluationPlan& plan);
    std::vector<double> row;     // channel-major: row[c * width + x]
    std::vector<double> kernel;  // radial basis only
};

// The model must have passed validate_background_model; the plan refers to its surface.
BackgroundEvaluationPlan build_background_evaluation_plan(const BackgroundModel& model);

// Fills scratch.row with every channel's surface along image row `row_index`, exactly the
// values of evaluate_background_point at the pixel coordinates.
void evaluate_background_row(const BackgroundEvaluationPlan& plan, std::size_t row_index,
                             BackgroundRowScratch& scratch);

// Evaluates the rows on the pool, contiguous ranges per task with one scratch each, and hands
// each evaluated row to `visit`, whose false ends its task's range early.
void for_each_background_row(const BackgroundEvaluationPlan& plan,
                             platform::FunctionRef<bool(std::size_t row, std::span<const double> values)> visit);

// output: width x height x channels floats, channels of a pixel adjacent.
void render_background_rows(const BackgroundEvaluationPlan& plan, std::span<float> output);

}  // namespace vantu::background
