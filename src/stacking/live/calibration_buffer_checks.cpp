/*
 * Checks whether the bias, dark signal and flat response buffers of a calibration set fit the
 * reference and each other. The first problem found is returned as a message, and an absent result
 * means that every check passed. Buffers are first compared with the reference, then with the
 * first buffer present, and only then are the Bayer layouts examined. Missing buffers are left
 * out, so an empty set without Bayer patterns passes.
 */
#include "stacking/live/calibration_buffer_checks.hpp"

#include <array>
#include <vector>

namespace vantu::stacking {
namespace {

// Borrows the image from the calibration set, with null for an absent buffer; the name starts the
// error message.
struct NamedBuffer {
    const char* name;
    const StackImage* image;
};

// One-channel masters serve any reference; three-channel ones only a three-channel reference.
bool channels_compatible(std::size_t reference, std::size_t master) {
    return master == 1 ? (reference == 1 || reference == 3) : (master == 3 && reference == 3);
}

// Offsets are compared by value, not by parity, so x_offset 0 and 2 count as different layouts.
bool same_layout(const BayerLayout& a, const BayerLayout& b) {
    return a.pattern == b.pattern && a.x_offset == b.x_offset && a.y_offset == b.y_offset;
}

std::string text(const char* name, const char* rest) { return std::string(name) + rest; }

// A layout without a pattern (what the master loader records for a master lacking one) is no
// Bayer metadata.
bool names_a_pattern(const std::optional<BayerLayout>& layout) { return layout && layout->pattern; }

}  // namespace

std::optional<std::string> validate_calibration_buffers(const FrameShape& reference_shape,
                                                        const CalibrationSet& calibration, bool against_reference) {
    // Filled in the order bias, dark signal, flat response, which decides the buffer named when
    // several fail.
    std::vector<NamedBuffer> present;
    for (const NamedBuffer buffer : std::array{NamedBuffer{"bias", calibration.bias ? &*calibration.bias : nullptr},
                                               NamedBuffer{"dark signal", calibration.dark_signal
                                                                              ? &*calibration.dark_signal
                                                                              : nullptr},
                                               NamedBuffer{"flat response", calibration.flat_response
                                                                                ? &*calibration.flat_response
                                                                                : nullptr}})
        if (buffer.image != nullptr) present.push_back(buffer);

    for (const NamedBuffer& buffer : present) {
        const StackImage& image = *buffer.image;
        // Without against_reference the size is not checked here, but the channel check below
        // still uses the reference shape, so its channel count must be set either way.
        if (against_reference && (image.width() != reference_shape.width || image.height() != reference_shape.height))
            return text(buffer.name, " dimensions do not match the registration reference");
        if (!channels_compatible(reference_shape.channels, image.channels()))
            return text(buffer.name, " channels are incompatible with the registration reference");
    }
    for (const NamedBuffer& buffer : present) {
        const StackImage& image = *buffer.image;
        // front() is reached only from inside the loop, so the list is not empty here.
        const StackImage& first = *present.front().image;
        // Channels are compared again because passing against the reference is not enough: a
        // one-channel dark and a three-channel flat both suit a three-channel reference but fail
        // here. Sizes need no second look when against_reference is set, as both already equal the
        // reference.
        const bool consistent = image.channels() == first.channels() &&
                                (against_reference || (image.width() == first.width() &&
                                                       image.height() == first.height()));
        if (!consistent) return std::string("calibration buffers have inconsistent dimensions");
    }

    // Layouts are compared only when both name a pattern; a pattern on one side alone is no
    // conflict.
    if (names_a_pattern(calibration.dark_bayer) && names_a_pattern(calibration.flat_bayer) &&
        !same_layout(*calibration.dark_bayer, *calibration.flat_bayer))
        return std::string("master dark and flat have different Bayer layouts");
    // A pattern describes a one-channel mosaic, so it is refused with a three-channel buffer and
    // also when the buffer is absent.
    if (names_a_pattern(calibration.dark_bayer) && !(calibration.dark_signal && calibration.dark_signal->channels() == 1))
        return std::string("dark signal Bayer metadata requires a one-channel buffer");
    if (names_a_pattern(calibration.flat_bayer) &&
        !(calibration.flat_response && calibration.flat_response->channels() == 1))
        return std::string("flat response Bayer metadata requires a one-channel buffer");
    return std::nullopt;
}

}  // namespace vantu::stacking
