// MeasuredStar and StarDetectionResult: read-only records of the measured-star detector.
#include "python/stars/measured_star_classes.hpp"

#include "python/binding/attributes.hpp"

namespace vantu::python {

// Gives the one definition object of the MeasuredStar class. star_detection_result_class passes
// this function to its `stars` getter, so the stars of a result are handed out as objects of this
// class.
ClassDefinition& measured_star_class() {
    using I = MeasuredStarInstance;
    using stars::MeasuredStar;
    // Designated initializers must follow the order in which ClassDefinition declares its fields,
    // so a new entry has to go at its field's place. Both construction hooks are null: this
    // definition supplies no way to build a star from Python.
    static ClassDefinition definition{
        .name = "MeasuredStar",
        .doc_text = "One detected star with its measurements. `eccentricity`, `theta`, and\n"
                    "`r_squared` are present when a PSF model was fitted. `theta` is the\n"
                    "ellipse major-axis orientation in radians over `[0, \u03c0)`.",
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(I),
        .deallocate = &deallocate_instance<I>,
        .special_slots = {},
        .methods = {},
        // The interpreter lists members before computed attributes, as the class declares them.
        .getters = {field_getter<I, &MeasuredStar::eccentricity>("eccentricity"),
                    field_getter<I, &MeasuredStar::theta>("theta"),
                    field_getter<I, &MeasuredStar::r_squared>("r_squared")},
        .members = {VANTU_FIELD_MEMBER(I, x, nullptr), VANTU_FIELD_MEMBER(I, y, nullptr),
                    VANTU_FIELD_MEMBER(I, hfr, nullptr), VANTU_FIELD_MEMBER(I, fwhm, nullptr),
                    VANTU_FIELD_MEMBER(I, brightness, nullptr), VANTU_FIELD_MEMBER(I, background, nullptr),
                    VANTU_FIELD_MEMBER(I, snr, nullptr), VANTU_FIELD_MEMBER(I, flux, nullptr),
                    VANTU_FIELD_MEMBER(I, pixel_count, nullptr), VANTU_FIELD_MEMBER(I, saturated, nullptr)},
    };
    return definition;
}

// Gives the definition of the class that detect_measured_stars returns and that the tilt entries
// accept as `result`. Those entries check their argument against this same object, so there must
// be only one.
ClassDefinition& star_detection_result_class() {
    using I = StarDetectionResultInstance;
    using stars::StarDetectionResult;
    // `stars` names the element's instance type and definition function together, and the two must
    // belong to the same class. The remaining values are plain field getters. `members` is not
    // listed and so keeps its default, unlike in MeasuredStar, which splits its fields between
    // getters and members.
    static ClassDefinition definition{
        .name = "StarDetectionResult",
        .doc_text = "A detection run's stars and frame-level statistics.",
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(I),
        .deallocate = &deallocate_instance<I>,
        .special_slots = {},
        .methods = {},
        .getters = {record_getter<I, &StarDetectionResult::stars, MeasuredStarInstance, measured_star_class>("stars"),
                    field_getter<I, &StarDetectionResult::average_hfr>("average_hfr"),
                    field_getter<I, &StarDetectionResult::average_fwhm>("average_fwhm"),
                    field_getter<I, &StarDetectionResult::noise_sigma>("noise_sigma"),
                    field_getter<I, &StarDetectionResult::background_mean>("background_mean"),
                    field_getter<I, &StarDetectionResult::width>("width"),
                    field_getter<I, &StarDetectionResult::height>("height")},
    };
    return definition;
}

}  // namespace vantu::python
