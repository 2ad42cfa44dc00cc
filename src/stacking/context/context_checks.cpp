/*
 * Decides whether the metadata, accumulators and weights of a live-stack context fit together, and
 * reports the first problem as text, an empty optional meaning that none was found. The metadata
 * check ties the options, reference images and calibration fields to the container version. The
 * buffer checks compare lengths before they index, then scan the samples in parallel. If that scan
 * fails, a serial pass finds the lowest bad index, so the message does not depend on thread
 * timing.
 */
#include "stacking/context/context_checks.hpp"

#include <algorithm>
#include <cmath>

#include "base/checked.hpp"
#include "base/float_text.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/options/stack_options_validation.hpp"

namespace vantu::stacking {
namespace {

std::string weight_sum_text(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return base::format_shortest_plain_f32(value);
}

bool positive_finite(float value) { return std::isfinite(value) && value > 0.0f; }

// Whether bad(i) holds for any sample below `count`, scanned in slices on the pool; only a
// failing file is then walked serially to name its first bad sample.
template <class Bad>
bool any_sample_fails(std::size_t count, const Bad& bad) {
    // Rounding up gives a partial last slice its own job: 2,500,000 samples make 3 slices of up to
    // 1,048,576.
    constexpr std::size_t slice = std::size_t{1} << 20;
    return platform::parallel_search((count + slice - 1) / slice, [&](std::size_t s) {
        bool failed = false;
        // The loop has no early exit and runs on several threads at once, so bad must be cheap and
        // must only read shared data.
        for (std::size_t i = s * slice, end = std::min(count, i + slice); i < end; ++i) failed |= bad(i);
        return failed;
    });
}

}  // namespace

std::optional<std::uint64_t> image_metadata_sample_count(const ImageMetadata& image, std::string& failure) {
    if (image.width == 0 || image.height == 0 || (image.channels != 1 && image.channels != 3)) {
        failure = "context has invalid image dimensions or channels";
        return std::nullopt;
    }
    // The multiplication is checked because the product later sets how many samples are read; a
    // wrapped count would look like a small valid image.
    const auto count = base::checked_mul(image.width, image.height, image.channels);
    if (!count) failure = "context image dimensions overflow";
    return count;
}

std::optional<std::string> validate_context_metadata(const ContextMetadata& m, std::uint32_t version) {
    std::string failure;
    if (m.schema_version != version)
        return "metadata schema version " + std::to_string(m.schema_version) + " does not match container version " +
               std::to_string(version);
    if (auto valid = validate_stack_options(m.options); !valid) return valid.error().display();
    // Weighting and version 4 imply each other: weighted options need version 4, and a version 4
    // container needs weighted options. The reader relies on this when it chooses by version
    // whether weight data follows.
    const bool weighted = m.options.weighting.kind == WeightingKind::InverseNoiseVariance;
    if (weighted && version < 4)
        return "context format version " + std::to_string(version) + " cannot hold a weighted stack";
    if (!weighted && version == 4) return "weighted context options do not select frame weighting";
    if (!image_metadata_sample_count(m.reference, failure)) return failure;
    // Three fields must agree. An alignment reference needs the external flag and dimensions equal
    // to the output reference; without one, neither the flag nor a reference image path may be
    // set.
    if (m.alignment_reference) {
        if (!image_metadata_sample_count(*m.alignment_reference, failure)) return failure;
        if (!(*m.alignment_reference == m.reference) || !m.external_reference)
            return "alignment reference does not match the external output grid";
    } else if (m.external_reference) {
        return "external-reference context holds no alignment reference";
    } else if (m.reference_image_path) {
        return "context names a reference image but holds no alignment reference";
    }
    // This only establishes that a present master has a usable sample count; its fit to the
    // reference frame is not compared here.
    for (const auto* master : {&m.calibration.bias, &m.calibration.dark_signal, &m.calibration.flat_response})
        if (*master && !image_metadata_sample_count(**master, failure)) return failure;
    if (m.accepted_frames == 0) return "context must contain at least its reference frame";
    const auto& exposure = m.calibration.dark_exposure_seconds;
    if (exposure && !(std::isfinite(*exposure) && *exposure > 0.0)) return "context has an invalid master-dark exposure";
    // The exposure, if present, is already known to be finite and positive, so only its presence
    // and that of the dark itself remain to be tested.
    if (m.calibration.dark_scaling_safe && (!exposure || !m.calibration.dark_signal))
        return "context declares safe dark scaling without a usable master exposure";
    // Version 1 ends here, so it may lack reference metadata and master signatures. The later
    // tests would refuse such files.
    if (version == 1) return std::nullopt;
    if (!m.reference_metadata) return "context is missing reference-frame metadata";
    const struct {
        const char* name;
        bool present;
        bool signed_;
    } masters[] = {{"bias", m.calibration.bias.has_value(), m.calibration.bias_signature.has_value()},
                   {"dark", m.calibration.dark_signal.has_value(), m.calibration.dark_signature.has_value()},
                   {"flat", m.calibration.flat_response.has_value(), m.calibration.flat_signature.has_value()}};
    // The rule runs one way: a master needs its signature, but a signature without a master
    // passes.
    for (const auto& master : masters)
        if (master.present && !master.signed_)
            return std::string("context is missing master-") + master.name + " compatibility metadata";
    return std::nullopt;
}

std::optional<std::string> check_context_accumulators(std::uint64_t expected, std::span<const float> mean,
                                                      std::span<const float> second_moment,
                                                      std::span<const std::uint32_t> coverage,
                                                      std::uint64_t rejection_length, std::uint32_t accepted_frames) {
    const struct {
        const char* name;
        std::uint64_t length;
    } buffers[] = {{"mean", mean.size()},
                   {"second moment", second_moment.size()},
                   {"coverage", coverage.size()},
                   {"rejection", rejection_length}};
    // Lengths come first because the scan below uses one index, bounded by the mean's size, for
    // mean, second moment and coverage.
    for (const auto& buffer : buffers)
        if (buffer.length != expected)
            return std::string("context ") + buffer.name + " buffer has " + std::to_string(buffer.length) +
                   " samples; expected " + std::to_string(expected);
    if (accepted_frames == 0) return "context must contain at least its reference frame";
    // Coverage counts the frames that contributed to a sample, so it cannot exceed the accepted
    // frames: 6 out of 5 is an error.
    const auto bad = [&](std::size_t i) {
        return !std::isfinite(mean[i]) || !std::isfinite(second_moment[i]) || coverage[i] > accepted_frames;
    };
    if (!any_sample_fails(mean.size(), bad)) return std::nullopt;
    // Reached only after a failed scan, so the serial cost falls on bad data alone.
    for (std::size_t i = 0; i < mean.size(); ++i) {
        if (!std::isfinite(mean[i]) || !std::isfinite(second_moment[i]))
            return "context has a non-finite accumulator at sample " + std::to_string(i);
        if (coverage[i] > accepted_frames)
            return "context coverage " + std::to_string(coverage[i]) + " exceeds accepted frame count " +
                   std::to_string(accepted_frames) + " at sample " + std::to_string(i);
    }
    return std::nullopt;
}

std::optional<std::string> check_context_weights(bool weighted, std::uint64_t channels,
                                                 std::span<const std::uint32_t> coverage,
                                                 const std::optional<std::vector<float>>& weight_sums,
                                                 std::span<const float> reference_noise) {
    // Weight sums and reference noise travel together: a weighted stack needs both, an equally
    // weighted one must have neither. The branches below cover the four combinations of the flag
    // and the sums.
    if (weight_sums && !weighted) return "equally weighted stack carries weight sums";
    if (weight_sums) {
        if (weight_sums->size() != coverage.size())
            return "context weight buffer has " + std::to_string(weight_sums->size()) + " samples; expected " +
                   std::to_string(coverage.size());
        // One noise value per channel, each finite and above zero.
        if (reference_noise.size() != channels) return "context has invalid reference-frame noise";
        for (const float noise : reference_noise)
            if (!positive_finite(noise)) return "context has invalid reference-frame noise";
        const auto bad = [&](std::size_t i) {
            const float sum = (*weight_sums)[i];
            // A sample that no frame covered must have a sum of exactly 0, and a covered one a
            // positive finite sum. Coverage 3 with sum 0 fails, as does coverage 0 with sum 0.5;
            // NaN fails in both branches.
            return coverage[i] == 0 ? sum != 0.0f : !positive_finite(sum);
        };
        if (!any_sample_fails(coverage.size(), bad)) return std::nullopt;
        for (std::size_t i = 0; i < coverage.size(); ++i)
            if (bad(i))
                return "context has an invalid weight sum " + weight_sum_text((*weight_sums)[i]) + " for coverage " +
                       std::to_string(coverage[i]) + " at sample " + std::to_string(i);
        return std::nullopt;
    }
    if (weighted) return "weighted stack has no weight sums";
    if (!reference_noise.empty()) return "equally weighted stack carries reference noise";
    return std::nullopt;
}

}  // namespace vantu::stacking
