/*
 * Gives Python read access to the outcome of a track search through three nested classes. One
 * search result is moved into a TrackSearchResult object; its `tracks` getter names the
 * SatelliteTrack class for the elements, whose `samples` getter in turn names TrackSample. Each
 * class is described by a definition held in a function-local static, and those functions are
 * passed to the getters as template arguments, so the classes refer to each other without any
 * global set-up order. Most attributes read a field directly, while a few are computed from
 * several fields.
 */
#include "python/satellites/satellite_track_classes.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/float_text.hpp"
#include "base/result.hpp"
#include "python/binding/attributes.hpp"
#include "python/binding/to_python.hpp"

namespace vantu::python {
namespace {

using satellites::tracks::ObservationSample;
using satellites::tracks::SatelliteTrack;
using satellites::tracks::TrackSearchResult;

PyResult<PyObject*> sample_repr(PyObject* self) {
    const ObservationSample& s = reinterpret_cast<TrackSampleInstance*>(self)->value;
    return to_python("TrackSample(t=" + base::format_fixed(s.time_unix, 3) + ", ra=" + base::format_fixed(s.ra_deg, 5) +
                     ", dec=" + base::format_fixed(s.dec_deg, 5, true) + ", el=" +
                     base::format_fixed(s.elevation_deg, 1) + "\u00b0)");
}

// The sample count is the size of the whole `samples` vector, not the number of samples inside the
// image; the pixel length is the clipped one and is shown without decimals.
PyResult<PyObject*> track_repr(PyObject* self) {
    const SatelliteTrack& t = reinterpret_cast<SatelliteTrackInstance*>(self)->value;
    return to_python("SatelliteTrack(" + t.label + ", max_el=" + base::format_fixed(t.max_elevation_deg, 1) + "\u00b0, " +
                     std::to_string(t.samples.size()) + " samples, " + base::format_fixed(t.clipped_length_px, 0) +
                     "px in image)");
}

// Propagation failures are not part of this text, so a caller who wants the full accounting has to
// read `propagation_failures` as well.
PyResult<PyObject*> result_repr(PyObject* self) {
    const TrackSearchResult& r = reinterpret_cast<TrackSearchResultInstance*>(self)->value;
    return to_python("TrackSearchResult(" + std::to_string(r.tracks.size()) + " tracks, " +
                     std::to_string(r.elements_considered) + " considered, " + std::to_string(r.stale_elements) +
                     " stale)");
}

// `has_pixel` decides whether `x` and `y` mean anything, so they are not read without it. A getter
// must hand its caller a reference of its own, which is why None goes through PyRef instead of
// being returned bare.
PyResult<PyObject*> read_pixel(const ObservationSample& s) {
    if (!s.has_pixel) return PyRef::borrow(Py_None).release();
    return to_python(std::pair{s.x, s.y});
}

// Regroups each flat run of four numbers into two points: {1, 2, 3, 4} becomes ((1, 2), (3, 4)),
// start point first. A track with no clipped segments gives an empty result, not None.
PyResult<PyObject*> read_segments(const SatelliteTrack& t) {
    std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>> segments;
    segments.reserve(t.clipped_segments.size());
    for (const auto& s : t.clipped_segments) segments.push_back({{s[0], s[1]}, {s[2], s[3]}});
    return to_python(segments);
}

}  // namespace

// The definition is built on the first call and the same object is returned from then on, so
// callers may keep the reference. Both constructor entries are null because samples come from a
// search and are not made from Python.
ClassDefinition& track_sample_class() {
    using Instance = TrackSampleInstance;
    // `instance_size`, `deallocate` and the getters must all be given the same Instance type,
    // since the repr casts the bare object pointer to that layout without a check of its own.
    static ClassDefinition definition{
        .name = "TrackSample",
        .doc_text = "One time-tagged topocentric prediction sample.",
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(Instance),
        .deallocate = &deallocate_instance<Instance>,
        .special_slots = {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<sample_repr>)}},
        .methods = {},
        .getters =
            {
                computed_getter<Instance, read_pixel>(
                    "pixel",
                    "0-indexed pixel position, or `None` below the elevation cutoff or on\n"
                    "the far hemisphere of the projection."),
                field_getter<Instance, &ObservationSample::time_unix>("time_unix", "UTC time as Unix seconds."),
                field_getter<Instance, &ObservationSample::ra_deg>("ra_deg", ""),
                field_getter<Instance, &ObservationSample::dec_deg>("dec_deg", ""),
                field_getter<Instance, &ObservationSample::elevation_deg>("elevation_deg", ""),
                field_getter<Instance, &ObservationSample::range_km>("range_km", ""),
                field_getter<Instance, &ObservationSample::sunlight_fraction>(
                    "sunlight_fraction", "Fraction of the solar disk visible from the satellite, 0 to 1."),
            },
    };
    return definition;
}

// Follows the pattern of track_sample_class, with one more link: the `samples` getter takes both
// the instance type and the class function of the element, and these two must belong together. A
// new field in SatelliteTrack stays invisible to Python until a getter is listed here.
ClassDefinition& satellite_track_class() {
    using Instance = SatelliteTrackInstance;
    static ClassDefinition definition{
        .name = "SatelliteTrack",
        .doc_text = "A predicted satellite crossing. This is a prediction from orbital\nelements, never a pixel detection.",
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(Instance),
        .deallocate = &deallocate_instance<Instance>,
        .special_slots = {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<track_repr>)}},
        .methods = {},
        .getters =
            {
                field_getter<Instance, &SatelliteTrack::name>("name", ""),
                field_getter<Instance, &SatelliteTrack::label>(
                    "label", "Human-readable identity, e.g. `\"ISS (ZARYA) [25544]\"`."),
                field_getter<Instance, &SatelliteTrack::norad_id>("norad_id", ""),
                field_getter<Instance, &SatelliteTrack::cospar_id>("cospar_id", ""),
                field_getter<Instance, &SatelliteTrack::source>("source", ""),
                field_getter<Instance, &SatelliteTrack::element_epoch_unix>("element_epoch_unix", ""),
                field_getter<Instance, &SatelliteTrack::element_age_s>(
                    "element_age_s", "Signed seconds between element epoch and exposure midpoint."),
                field_getter<Instance, &SatelliteTrack::sample_interval_s>("sample_interval_s", ""),
                record_getter<Instance, &SatelliteTrack::samples, TrackSampleInstance, track_sample_class>("samples",
                                                                                                            ""),
                computed_getter<Instance, read_segments>("clipped_segments",
                                                         "In-image path as `((x0, y0), (x1, y1))` segments."),
                field_getter<Instance, &SatelliteTrack::max_elevation_deg>("max_elevation_deg", ""),
                field_getter<Instance, &SatelliteTrack::max_sunlight_fraction>("max_sunlight_fraction", ""),
                field_getter<Instance, &SatelliteTrack::max_apparent_rate_arcsec_per_s>(
                    "max_apparent_rate_arcsec_per_s", ""),
                field_getter<Instance, &SatelliteTrack::max_pixel_rate_px_per_s>("max_pixel_rate_px_per_s", ""),
                field_getter<Instance, &SatelliteTrack::clipped_length_px>("clipped_length_px", ""),
            },
    };
    return definition;
}

// The outermost class of the three. Its counters stand beside the tracks so that an empty `tracks`
// can be told apart from a search whose elements were stale or failed to propagate.
ClassDefinition& track_search_result_class() {
    using Instance = TrackSearchResultInstance;
    static ClassDefinition definition{
        .name = "TrackSearchResult",
        .doc_text = "Predicted tracks plus catalog accounting for one exposure.",
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(Instance),
        .deallocate = &deallocate_instance<Instance>,
        .special_slots = {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<result_repr>)}},
        .methods = {},
        .getters =
            {
                record_getter<Instance, &TrackSearchResult::tracks, SatelliteTrackInstance, satellite_track_class>(
                    "tracks", "Highest-elevation track first."),
                field_getter<Instance, &TrackSearchResult::elements_considered>("elements_considered", ""),
                field_getter<Instance, &TrackSearchResult::propagation_failures>("propagation_failures", ""),
                field_getter<Instance, &TrackSearchResult::stale_elements>(
                    "stale_elements",
                    "Records outside `max_element_age_s`, reported instead of silently\nextrapolated."),
            },
    };
    return definition;
}

// Takes the result by value and moves it on, so a caller that is done with it should pass it with
// std::move to spare a copy of all tracks and samples.
PyResult<PyObject*> new_track_search_result_object(TrackSearchResult result) {
    return create_class_object<TrackSearchResultInstance>(track_search_result_class(), std::move(result));
}

// The first class that cannot be added ends the registration, and its error is returned without
// trying the rest.
PyResult<void> register_satellite_track_classes(PyObject* module) {
    VANTU_TRY(add_class(module, satellite_track_class()));
    VANTU_TRY(add_class(module, track_sample_class()));
    return add_class(module, track_search_result_class());
}

}  // namespace vantu::python
