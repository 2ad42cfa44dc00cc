/*
 * Holds one failure as a kind plus a small payload: a text, up to three sizes or one number. The
 * constructor is private, so outside code makes new errors through the static functions, which put
 * each value in the slot that display() reads for that kind. A new kind therefore needs an
 * enumerator, a function that fills the payload and a case in display().
 */
#pragma once

// The error of background fitting, model checks and correction; its display text is what the
// caller finally sees.

#include <cstddef>
#include <string>
#include <utility>

namespace vantu::background {

class BackgroundError {
public:
    enum class Kind {
        invalid_image,          // "invalid image: {}"
        invalid_configuration,  // "invalid background configuration: {}"
        invalid_fitted_model,   // "invalid fitted background: {}"
        not_enough_samples,     // found, needed
        singular_fit,
        zero_reference,           // channel
        unsafe_multiplicative,    // x, y, channel
        invalid_strength,         // value
    };

    static BackgroundError invalid_image(std::string text) { return {Kind::invalid_image, std::move(text)}; }
    static BackgroundError invalid_configuration(std::string text) {
        return {Kind::invalid_configuration, std::move(text)};
    }
    static BackgroundError invalid_fitted_model(std::string text) {
        return {Kind::invalid_fitted_model, std::move(text)};
    }
    // Shares the invalid_image kind, so a caller can tell it from other image errors only by its
    // text.
    static BackgroundError image_dimensions_overflow() { return invalid_image("image dimensions overflow"); }
    static BackgroundError not_enough_samples(std::size_t found, std::size_t needed) {
        // Found comes first and needed second, the order in which display() prints them; the third
        // size is unused.
        return {Kind::not_enough_samples, {}, {found, needed, 0}};
    }
    static BackgroundError singular_fit() { return {Kind::singular_fit, {}}; }
    static BackgroundError zero_reference(std::size_t channel) { return {Kind::zero_reference, {}, {channel, 0, 0}}; }
    static BackgroundError unsafe_multiplicative(std::size_t x, std::size_t y, std::size_t channel) {
        return {Kind::unsafe_multiplicative, {}, {x, y, channel}};
    }
    static BackgroundError invalid_strength(double value) {
        // The constructor has no parameter for the number, so value_ is set afterwards.
        BackgroundError error{Kind::invalid_strength, {}};
        error.value_ = value;
        return error;
    }

    Kind kind() const { return kind_; }
    std::string display() const;

private:
    struct Sizes {
        std::size_t first, second, third;
    };
    BackgroundError(Kind kind, std::string text, Sizes sizes = Sizes{0, 0, 0})
        : kind_(kind), text_(std::move(text)), sizes_(sizes) {}

    Kind kind_;
    std::string text_;
    // Zero in every slot for kinds that carry no sizes.
    Sizes sizes_;
    double value_ = 0.0;
};

}  // namespace vantu::background
