/*
 * Turns a stored error into its message, picking by kind whether the text, the sizes or the number
 * is printed; kinds that carry text get a fixed prefix before it.
 */
#include "background/background_error.hpp"

#include "base/float_text.hpp"

namespace vantu::background {

std::string BackgroundError::display() const {
    using std::to_string;
    switch (kind_) {
        case Kind::invalid_image: return "invalid image: " + text_;
        case Kind::invalid_configuration: return "invalid background configuration: " + text_;
        case Kind::invalid_fitted_model: return "invalid fitted background: " + text_;
        case Kind::not_enough_samples:
            return "not enough usable background samples: found " + to_string(sizes_.first) + ", need at least " +
                   to_string(sizes_.second);
        case Kind::singular_fit: return "background surface fit is singular";
        case Kind::zero_reference:
            return "multiplicative background reference is zero or non-finite for channel " + to_string(sizes_.first);
        // The sizes hold x, y and channel in that order, so 4, 7, 1 reads "at (4, 7), channel 1".
        case Kind::unsafe_multiplicative:
            return "multiplicative background is unsafe at (" + to_string(sizes_.first) + ", " +
                   to_string(sizes_.second) + "), channel " + to_string(sizes_.third);
        case Kind::invalid_strength:
            return "invalid correction strength: expected a finite value in [0, 1], got " +
                   base::format_shortest_plain(value_);
    }
    // Reached only if kind_ holds none of the enumerators; without a default label, compilers can
    // warn when a new kind has no case.
    return {};
}

}  // namespace vantu::background
