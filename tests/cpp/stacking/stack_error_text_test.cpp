/*
 * Pins the exact user-facing text and the numeric kind of stacking errors and of frame rejections.
 * Both tests walk a table in the order of the kinds, building each value through its factory and
 * comparing the rendered string in full. A reworded message, a changed number of decimals or a
 * reordered kind therefore fails here.
 */
#include <string>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

#include "stacking/frame_rejection.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {
namespace {

TEST(StackErrorText, EveryVariantInOrder) {
    // Rows must stay in the order of the kind values, because the loop takes the row number as the
    // expected kind. The two output_write rows are no repetition: the stack and the master have
    // kinds of their own, 15 and 16. In the coverage row the five numbers are, in order, the
    // samples affected, the inputs required, the lowest and highest count observed and the masked
    // inputs.
    const std::pair<StackError, std::string> cases[] = {
        {StackError::invalid_image("x"), "invalid image: x"},
        {StackError::calibration("x"), "calibration error: x"},
        {StackError::flat_star_masking("x"), "flat star masking failed: x"},
        {StackError::flat_coverage({12, 3, 1, 9, 40}),
         "flat master has insufficient coverage: 12 samples have fewer than 3 unmasked retained inputs (observed "
         "range 1..9, 40 masked input samples); capture more sky flats with greater star motion or use a different "
         "flat set; masked samples were not used to fill gaps"},
        {StackError::registration("x"), "registration failed: x"},
        {StackError::sky_orientation("x"), "sky orientation failed: x"},
        {StackError::normalization("x"), "normalization failed: x"},
        {StackError::stacking("x"), "stacking error: x"},
        {StackError::cancelled(), "cancelled by the caller"},
        {StackError::context_read("/tmp/a.vstk", "x"), "failed to read stack context /tmp/a.vstk: x"},
        {StackError::context_write("/tmp/a.vstk", "x"), "failed to write stack context /tmp/a.vstk: x"},
        {StackError::color_composition("x"), "color composition error: x"},
        {StackError::fits_read("a.fits", fits::FitsError::not_fits()), "failed to read FITS frame a.fits: not a FITS file"},
        {StackError::xisf_read("a.xisf", xisf::XisfError::malformed("x")),
         "failed to read XISF frame a.xisf: malformed XISF: x"},
        {StackError::external_tool("starxterminator", "x"), "external tool starxterminator: x"},
        {StackError::output_write(StackOutputKind::stack, "a.fits", "io error: x"),
         "failed to write the stack a.fits: io error: x"},
        {StackError::output_write(StackOutputKind::master, "a.xisf", "I/O error: x"),
         "failed to write the master a.xisf: I/O error: x"},
    };
    int index = 0;
    for (const auto& [error, text] : cases) {
        // The index advances inside the comparison, so it must stay the only place that does so.
        EXPECT_EQ(static_cast<int>(error.kind()), index++);
        EXPECT_EQ(error.display(), text);
    }
    // Pins the size of the table, so adding or removing a row means updating this number too.
    EXPECT_EQ(index, 17);
}

TEST(FrameRejectionText, EveryVariantInOrder) {
    // Lengths, angles and fractions are shown with three decimals and scale deviations with five.
    // The first RMS value is chosen so that rounding hides the difference: 2.0004 prints as 2.000
    // and the text reads as if both sides were equal. The angle 12.34567 shows rounding upwards,
    // to 12.346.
    const std::pair<FrameRejection, std::string> cases[] = {
        {FrameRejection::calibration_failed("x"), "calibration failed: x"},
        {FrameRejection::incompatible_image("x"), "incompatible image: x"},
        {FrameRejection::registration_failed("x"), "registration failed: x"},
        {FrameRejection::registration_rms(2.0004, 2.0), "registration RMS 2.000px exceeds 2.000px"},
        {FrameRejection::scale_deviation(0.05, 0.04), "scale deviation 0.05000 exceeds 0.04000"},
        {FrameRejection::rotation_deviation(12.34567, 10.0),
         "rotation deviation 12.346deg from the nearest normal or meridian-flipped orientation exceeds 10.000deg"},
        {FrameRejection::overlap_fraction(0.5f, 0.6f), "overlap fraction 0.500 is below 0.600"},
        {FrameRejection::normalization_failed("x"), "normalization failed: x"},
        {FrameRejection::normalization_gain_range(0.2f, 1.5f, 0.25f, 4.0f),
         "normalization gain range 0.200..=1.500 is outside 0.250..=4.000"},
        {FrameRejection::integrated_fraction(0.125f, 0.5f), "integrated sample fraction 0.125 is below 0.500"},
    };
    int index = 0;
    for (const auto& [rejection, text] : cases) {
        // As above, the row number is the expected kind, here from 0 to 9.
        EXPECT_EQ(static_cast<int>(rejection.kind()), index++);
        EXPECT_EQ(rejection.display(), text);
    }
    EXPECT_EQ(index, 10);
}

}  // namespace
}  // namespace vantu::stacking
