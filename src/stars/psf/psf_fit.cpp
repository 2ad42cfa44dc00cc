#include "stars/psf/psf_fit.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "stars/psf/pixel_span.hpp"
#include "stars/psf/psf_model_formulas.hpp"

namespace vantu::stars {
namespace {

using Params = std::array<double, psf_parameter_count>;
using Jacobian = Eigen::Matrix<double, Eigen::Dynamic, 7>;

// The grid samples as columns, so the model loops over them vectorise.
struct Samples {
    std::vector<double> dx, dy, value;
    std::size_t size() const { return value.size(); }
};

// Two samples per operation where the model has no library call; the lanes see the same
// operations as the scalar form, so the results are the same bits.
using SamplePair = double __attribute__((vector_size(16)));

template <PsfModel kind>
struct FittedModel {
    static constexpr bool gaussian = kind == PsfModel::gaussian;
    // std::exp has no lane-wise form that gives the same bits.
    using Lane = std::conditional_t<gaussian, double, SamplePair>;

    template <class T>
    static T value(T dx, T dy, const double* p, PsfRotation rotation) {
        if constexpr (gaussian) return psf_formulas::gaussian_value(dx, dy, p, rotation);
        else return psf_formulas::moffat4_value(dx, dy, p, rotation);
    }
    template <class T>
    static T value_and_jacobian(T dx, T dy, const double* p, PsfRotation rotation, T* gradient) {
        if constexpr (gaussian) return psf_formulas::gaussian_value_and_jacobian(dx, dy, p, rotation, gradient);
        else return psf_formulas::moffat4_value_and_jacobian(dx, dy, p, rotation, gradient);
    }
    static double fwhm(double width) { return gaussian ? gaussian_psf_fwhm(width) : moffat4_psf_fwhm(width); }
};

constexpr std::size_t lanes_of(double) { return 1; }
constexpr std::size_t lanes_of(SamplePair) { return 2; }

template <class T>
T load(const double* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(double* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// The arrays of one fit, kept per thread and reused: fresh ones of about a quarter of a
// megabyte for every star cost page faults, which the workers then wait on together.
struct FitBuffers {
    Samples samples;
    Jacobian jacobian;
    Eigen::VectorXd residuals;
    std::vector<double> scratch;
    std::vector<double> exponentials;  // the Gaussian's, at the last trial vector
};

FitBuffers& thread_fit_buffers() {
    thread_local FitBuffers buffers;
    return buffers;
}

// The pixels whose centres lie within half the window of (cx, cy) in x and in y, rows outer;
// a pixel's sample is its value at its centre, which is how the frame was sampled.
void pixel_samples(const PsfFitSettings& settings, std::span<const std::uint16_t> frame, std::size_t width,
                   std::size_t height, double cx, double cy, Samples& samples) {
    const double half = settings.window / 2.0;
    samples.dx.clear();
    samples.dy.clear();
    samples.value.clear();
    if (!(half >= 0.0)) return;
    const PixelSpan rows = pixels_within(cy, half, height), columns = pixels_within(cx, half, width);
    for (std::size_t i = rows.first; i < rows.end; ++i) {
        for (std::size_t j = columns.first; j < columns.end; ++j) {
            samples.dx.push_back(double(j) - cx);
            samples.dy.push_back(double(i) - cy);
            samples.value.push_back(double(frame[i * width + j]));
        }
    }
}

// The sum of squares in sample order, after the residuals are all known.
double sum_of_squares(const double* residuals, std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += residuals[i] * residuals[i];
    return sum;
}

// residual[i] = value[i] - the model at sample i, from `begin` in steps of T's lanes while a
// whole step fits; returns the first sample left.
template <class Model, class T>
std::size_t model_residuals(const Samples& samples, const double* p, PsfRotation rotation, std::size_t begin,
                            double* residual) {
    constexpr std::size_t lanes = lanes_of(T{});
    std::size_t i = begin;
    for (; i + lanes <= samples.size(); i += lanes) {
        const T model = Model::value(load<T>(&samples.dx[i]), load<T>(&samples.dy[i]), p, rotation);
        store(residual + i, load<T>(&samples.value[i]) - model);
    }
    return i;
}

template <class Model>
double chi_square(const Samples& samples, const Params& p, std::vector<double>& scratch) {
    const PsfRotation rotation = psf_rotation(p.data());
    const std::size_t rest = model_residuals<Model, typename Model::Lane>(samples, p.data(), rotation, 0, scratch.data());
    model_residuals<Model, double>(samples, p.data(), rotation, rest, scratch.data());
    return sum_of_squares(scratch.data(), samples.size());
}

// The residuals and the Jacobian's rows from `begin` in steps of T's lanes while a whole step
// fits; returns the first sample left.
template <class Model, class T>
std::size_t model_linearisation(const Samples& samples, const double* p, PsfRotation rotation, std::size_t begin,
                                double* columns, double* residual) {
    constexpr std::size_t lanes = lanes_of(T{});
    const std::size_t n = samples.size();
    std::size_t i = begin;
    for (; i + lanes <= n; i += lanes) {
        T gradient[7];
        const T model = Model::value_and_jacobian(load<T>(&samples.dx[i]), load<T>(&samples.dy[i]), p, rotation,
                                                  gradient);
        store(residual + i, load<T>(&samples.value[i]) - model);
        for (std::size_t k = 0; k < 7; ++k) store(columns + k * n + i, gradient[k]);
    }
    return i;
}

// The residuals and the Jacobian's columns at p; returns the chi-square.
template <class Model>
double linearise(const Samples& samples, const Params& p, Jacobian& jacobian, Eigen::VectorXd& residuals) {
    const PsfRotation rotation = psf_rotation(p.data());
    const std::size_t rest = model_linearisation<Model, typename Model::Lane>(samples, p.data(), rotation, 0,
                                                                              jacobian.data(), residuals.data());
    model_linearisation<Model, double>(samples, p.data(), rotation, rest, jacobian.data(), residuals.data());
    return sum_of_squares(residuals.data(), samples.size());
}

// The Gaussian's chi-square at p, keeping each sample's exponential: when p is accepted its
// linearisation reuses them, and exp is most of a Gaussian fit's time.
double gaussian_chi_square_keeping(const Samples& samples, const Params& p, FitBuffers& buffers) {
    const PsfRotation rotation = psf_rotation(p.data());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto r = psf_formulas::rotate(samples.dx[i], samples.dy[i], p.data(), rotation);
        const double e = psf_formulas::gaussian_exponential(r, p[4], p[5]);
        buffers.exponentials[i] = e;
        buffers.scratch[i] = samples.value[i] - (p[0] * e + p[1]);
    }
    return sum_of_squares(buffers.scratch.data(), samples.size());
}

// linearise for the Gaussian at the p whose exponentials the buffers hold.
double gaussian_linearise_kept(const Samples& samples, const Params& p, FitBuffers& buffers) {
    const PsfRotation rotation = psf_rotation(p.data());
    const std::size_t n = samples.size();
    double* columns = buffers.jacobian.data();
    for (std::size_t i = 0; i < n; ++i) {
        double gradient[7];
        const auto r = psf_formulas::rotate(samples.dx[i], samples.dy[i], p.data(), rotation);
        const double model = psf_formulas::gaussian_value_and_jacobian_at(r, buffers.exponentials[i], p.data(), gradient);
        buffers.residuals[Eigen::Index(i)] = samples.value[i] - model;
        for (std::size_t k = 0; k < 7; ++k) columns[k * n + i] = gradient[k];
    }
    return sum_of_squares(buffers.residuals.data(), n);
}

// Levenberg-Marquardt from `start` within the bounds; the vector with the lowest chi-square
// among those evaluated at an outer step.
template <class Model>
Params minimise(const Samples& samples, const Params& start, const Params& lower, const Params& upper,
                FitBuffers& buffers) {
    constexpr int max_outer_steps = 100;
    const auto n = static_cast<Eigen::Index>(samples.size());
    Jacobian& jacobian = buffers.jacobian;
    Eigen::VectorXd& residuals = buffers.residuals;
    std::vector<double>& scratch = buffers.scratch;
    jacobian.resize(n, 7);
    residuals.resize(n);
    scratch.resize(samples.size());
    if constexpr (Model::gaussian) buffers.exponentials.resize(samples.size());
    double lambda = 0.01;
    Params p = start, best = start;
    double best_chi = std::numeric_limits<double>::max();
    bool kept_exponentials = false;
    for (int counter = 1;; ++counter) {
        const double chi = kept_exponentials ? gaussian_linearise_kept(samples, p, buffers)
                                             : linearise<Model>(samples, p, jacobian, residuals);
        if (chi < best_chi) {
            best = p;
            best_chi = chi;
        }
        if (chi < 1e-6) return best;
        const Eigen::Matrix<double, 7, 7> normal = jacobian.transpose() * jacobian;
        const Eigen::Matrix<double, 7, 1> gradient = jacobian.transpose() * residuals;
        while (true) {
            std::array<double, 49> damped;
            std::array<double, 7> delta;
            for (int r = 0; r < 7; ++r) {
                for (int c = 0; c < 7; ++c) damped[std::size_t(r * 7 + c)] = normal(r, c);
                damped[std::size_t(r * 7 + r)] += lambda;
                delta[std::size_t(r)] = gradient[r];
            }
            if (solve_lu_7x7(damped, delta)) {
                Params trial;
                // fmax and fmin return the number when the other operand is NaN.
                for (std::size_t k = 0; k < 7; ++k) trial[k] = std::fmin(std::fmax(p[k] + delta[k], lower[k]), upper[k]);
                const double trial_chi = Model::gaussian ? gaussian_chi_square_keeping(samples, trial, buffers)
                                                         : chi_square<Model>(samples, trial, scratch);
                if (trial_chi < chi) {
                    lambda /= 10.0;
                    p = trial;
                    kept_exponentials = Model::gaussian;
                    if (counter < max_outer_steps) break;
                    return best;
                }
            }
            lambda *= 10.0;
            if (lambda > 1e10) return best;
        }
    }
}

template <class Model>
PsfFit fit_model(FitBuffers& buffers, double window, double box_width, double box_height, double background,
                 double peak) {
    const Samples& samples = buffers.samples;
    const double amplitude = peak - background;
    const double width_limit = 0.5 * std::sqrt(box_width * box_width + box_height * box_height);
    constexpr double half_pi = std::numbers::pi / 2.0;
    // A Gaussian started much wider than a small window can end on the background.
    const double start_limit = window / 4.0;
    const Params start = {amplitude, background, 0.0, 0.0, std::min(box_width / 3.0, start_limit),
                          std::min(box_height / 3.0, start_limit), 0.0};
    const Params lower = {0.0, 0.0, -box_width / 8.0, -box_height / 8.0, 0.1, 0.1, -half_pi};
    const Params upper = {2.0 * amplitude, peak, box_width / 8.0, box_height / 8.0, width_limit, width_limit, half_pi};
    const Params best = minimise<Model>(samples, start, lower, upper, buffers);

    double total = 0.0;
    for (const double value : samples.value) total += value;
    const double mean = total / double(samples.size());
    double ss_tot = 0.0;
    for (const double value : samples.value) ss_tot += (value - mean) * (value - mean);
    const double ss_res = chi_square<Model>(samples, best, buffers.scratch);

    PsfFit fit;
    fit.params = best;
    fit.params[4] = std::fabs(best[4]);
    fit.params[5] = std::fabs(best[5]);
    fit.r_squared = ss_tot > 0.0 ? 1.0 - ss_res / ss_tot : 0.0;
    fit.rms = std::sqrt(ss_res / double(samples.size()));
    fit.fwhm = Model::fwhm((fit.params[4] + fit.params[5]) / 2.0);
    const double major = std::max(fit.params[4], fit.params[5]), minor = std::min(fit.params[4], fit.params[5]);
    fit.eccentricity = major > 0.0 ? std::sqrt(1.0 - (minor / major) * (minor / major)) : 0.0;
    fit.model = Model::gaussian ? PsfModel::gaussian : PsfModel::moffat4;
    return fit;
}

}  // namespace

bool solve_lu_7x7(std::array<double, 49>& h, std::array<double, 7>& b) {
    constexpr std::size_t n = 7;
    auto at = [&](std::size_t r, std::size_t c) -> double& { return h[r * n + c]; };
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t pivot = k;
        for (std::size_t r = k + 1; r < n; ++r)
            if (std::fabs(at(r, k)) > std::fabs(at(pivot, k))) pivot = r;
        if (at(pivot, k) == 0.0) continue;
        if (pivot != k) {
            for (std::size_t c = 0; c < n; ++c) std::swap(at(k, c), at(pivot, c));
            std::swap(b[k], b[pivot]);
        }
        for (std::size_t r = k + 1; r < n; ++r) {
            const double factor = at(r, k) / at(k, k);
            at(r, k) = factor;
            for (std::size_t c = k + 1; c < n; ++c) at(r, c) -= factor * at(k, c);
            b[r] -= factor * b[k];
        }
    }
    for (std::size_t k = 0; k < n; ++k)
        if (at(k, k) == 0.0) return false;
    for (std::size_t k = n; k-- > 0;) {
        double sum = b[k];
        for (std::size_t c = k + 1; c < n; ++c) sum -= at(k, c) * b[c];
        b[k] = sum / at(k, k);
    }
    return true;
}

std::optional<PsfFit> fit_psf_levenberg_marquardt(const PsfFitSettings& settings,
                                                  std::span<const std::uint16_t> frame, std::size_t width,
                                                  std::size_t height, double cx, double cy, double box_width,
                                                  double box_height, double background, double peak) {
    if (!settings.model) return std::nullopt;
    if (frame.size() != width * height) throw std::logic_error("frame must hold width * height samples");
    FitBuffers& buffers = thread_fit_buffers();
    pixel_samples(settings, frame, width, height, cx, cy, buffers.samples);
    if (buffers.samples.size() < 10) return std::nullopt;
    if (*settings.model == PsfModel::gaussian)
        return fit_model<FittedModel<PsfModel::gaussian>>(buffers, settings.window, box_width, box_height, background, peak);
    return fit_model<FittedModel<PsfModel::moffat4>>(buffers, settings.window, box_width, box_height, background, peak);
}

}  // namespace vantu::stars
