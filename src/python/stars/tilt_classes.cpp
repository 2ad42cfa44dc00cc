/*
 * Defines the Python classes through which tilt results are read. Each function builds its
 * definition on the first call and returns the same object afterwards, so the entries that create
 * objects and the getters that nest them share one class. The triangle summary is the only class
 * here that hands out others: its center and sectors come through the definitions of
 * TriangleTiltCenter and TriangleTiltSector. The grid's cells and summary are not nested;
 * tilt_analysis returns them side by side.
 */
#include "python/stars/tilt_classes.hpp"

#include "python/binding/attributes.hpp"

namespace vantu::python {

// Describes one of the nine cells of the grid. Stars without a fitted PSF count toward HFR but
// give no direction, so a cell may have a median HFR while its theta values rest on fewer stars
// than `star_count`, or on none.
ClassDefinition& tilt_cell_class() {
    using I = TiltCellInstance;
    using stars::TiltCell;
    static ClassDefinition definition = read_only_class<I>(
        "TiltCell", "One 3\u00d73 grid cell's aggregate star statistics.",
        {field_getter<I, &TiltCell::row>("row"), field_getter<I, &TiltCell::col>("col"),
         field_getter<I, &TiltCell::star_count>("star_count"), field_getter<I, &TiltCell::median_hfr>("median_hfr"),
         field_getter<I, &TiltCell::median_eccentricity>("median_eccentricity"),
         field_getter<I, &TiltCell::mean_theta>("mean_theta"),
         field_getter<I, &TiltCell::theta_coherence>("theta_coherence")});
    return definition;
}

ClassDefinition& tilt_summary_class() {
    using I = TiltSummaryInstance;
    using stars::TiltSummary;
    // A corner's HFR can be None, so Python code has to test it before doing arithmetic with it.
    // The corner names are part of the interface: changing their spelling breaks callers that
    // compare them.
    static ClassDefinition definition = read_only_class<I>(
        "TiltSummary",
        "Parallelogram corner-vs-center tilt and curvature verdict. Corner names\n"
        "are kebab-case: ``top-left``, ``top-right``, ``bottom-left``,\n"
        "``bottom-right``.",
        {field_getter<I, &TiltSummary::center_hfr>("center_hfr"),
         field_getter<I, &TiltSummary::corners>("corners",
                                                "``[(corner, hfr_or_None), ...]`` for the four corners."),
         field_getter<I, &TiltSummary::mean_hfr>("mean_hfr"),
         field_getter<I, &TiltSummary::tilt_percent>("tilt_percent"),
         field_getter<I, &TiltSummary::curvature_percent>("curvature_percent"),
         field_getter<I, &TiltSummary::worst_corner>("worst_corner"),
         field_getter<I, &TiltSummary::best_corner>("best_corner")});
    return definition;
}

// Covers the disk around the image center only; stars in the annulus are counted by the sector
// class instead. It has no angle or identifier because a summary has just one center.
ClassDefinition& triangle_tilt_center_class() {
    using I = TriangleTiltCenterInstance;
    using stars::TriangleTiltCenter;
    static ClassDefinition definition = read_only_class<I>(
        "TriangleTiltCenter", "Aggregate statistics for the circular center of a triangle tilt analysis.",
        {field_getter<I, &TriangleTiltCenter::star_count>("star_count"),
         field_getter<I, &TriangleTiltCenter::median_hfr>("median_hfr")});
    return definition;
}

ClassDefinition& triangle_tilt_sector_class() {
    using I = TriangleTiltSectorInstance;
    using stars::TriangleTiltSector;
    // Angles follow the image and not the usual mathematical convention: 0 points to the top, 90
    // to the right and 180 to the bottom. Sector identifiers start at 1, so they cannot be used
    // directly as indexes into the `sectors` sequence.
    static ClassDefinition definition = read_only_class<I>(
        "TriangleTiltSector", "Aggregate statistics for one triangle adjustment-screw sector.",
        {field_getter<I, &TriangleTiltSector::sector>("sector", "Stable 1-based adjustment-screw identifier."),
         field_getter<I, &TriangleTiltSector::axis_angle_degrees>(
             "axis_angle_degrees", "Image-coordinate degrees: zero points up, positive turns clockwise."),
         field_getter<I, &TriangleTiltSector::star_count>("star_count"),
         field_getter<I, &TriangleTiltSector::median_hfr>("median_hfr")});
    return definition;
}

// Reports the geometry and star minimum used along with the measurements, so a reader can see why
// a verdict is missing. With a minimum of 5 and sectors of 9, 7 and 4 stars, the third falls short
// and the tilt verdict is withheld.
ClassDefinition& triangle_tilt_summary_class() {
    using I = TriangleTiltSummaryInstance;
    using stars::TriangleTiltSummary;
    // The two record getters name an instance type and a definition function, which must belong to
    // the same class as the field's record type.
    static ClassDefinition definition = read_only_class<I>(
        "TriangleTiltSummary", "Native triangle-sector tilt analysis and its confidence provenance.",
        {field_getter<I, &TriangleTiltSummary::angle_degrees>("angle_degrees"),
         field_getter<I, &TriangleTiltSummary::inner_radius_pixels>("inner_radius_pixels"),
         field_getter<I, &TriangleTiltSummary::outer_radius_pixels>("outer_radius_pixels"),
         field_getter<I, &TriangleTiltSummary::minimum_stars_per_region>("minimum_stars_per_region"),
         field_getter<I, &TriangleTiltSummary::ready>("ready"),
         record_getter<I, &TriangleTiltSummary::center, TriangleTiltCenterInstance, triangle_tilt_center_class>(
             "center"),
         record_getter<I, &TriangleTiltSummary::sectors, TriangleTiltSectorInstance, triangle_tilt_sector_class>(
             "sectors"),
         field_getter<I, &TriangleTiltSummary::overall_median_hfr>("overall_median_hfr"),
         field_getter<I, &TriangleTiltSummary::tilt_percent>("tilt_percent"),
         field_getter<I, &TriangleTiltSummary::best_sector>("best_sector"),
         field_getter<I, &TriangleTiltSummary::worst_sector>("worst_sector")});
    return definition;
}

}  // namespace vantu::python
