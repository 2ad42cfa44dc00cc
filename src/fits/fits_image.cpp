/*
 * Gathers the scaling keywords in one place, so that the reader and the later float conversion
 * work from the same values.
 */
#include "fits/fits_image.hpp"

namespace vantu::fits {

SampleScaling read_sample_scaling(std::span<const FitsCard> cards, std::int64_t bitpix) {
    SampleScaling scaling;
    scaling.bscale = header_float(cards, "BSCALE").value_or(1.0);
    scaling.bzero = header_float(cards, "BZERO").value_or(0.0);
    // Floating-point images have a negative BITPIX and mark missing samples with NaN, so BLANK is
    // ignored for them.
    if (bitpix > 0) {
        const FitsCard* blank = find_card(cards, "BLANK");
        if (const std::int64_t* value = blank ? blank->value.as_integer() : nullptr) {
            scaling.has_blank = true;
            scaling.blank = *value;
        }
    }
    return scaling;
}

}  // namespace vantu::fits
