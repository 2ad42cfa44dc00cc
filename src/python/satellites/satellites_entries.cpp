/*
 * Exposes satellite element catalogs to Python: ways to make one, attributes to read it, and the
 * search for tracks across an image. The makers bind their arguments, get a catalog or an error
 * from the satellites code, and end in one helper that wraps either. The two makers that go
 * through providers run under a callback error slot, so that a pending signal can stop them. A
 * track search borrows the catalog from its receiver, gathers its request while holding the
 * interpreter lock, and drops the lock for the search itself.
 */
#include "python/satellites/satellites_entries.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/quoted_text.hpp"
#include "base/result.hpp"
#include "python/binding/attributes.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/satellites/satellite_errors.hpp"
#include "python/satellites/satellite_track_classes.hpp"
#include "python/satellites/time_argument.hpp"
#include "python/binding/to_python.hpp"
#include "python/core/wcs_classes.hpp"
#include "satellites/element_file.hpp"
#include "satellites/omm_text_reader.hpp"
#include "satellites/resolver/element_resolution.hpp"
#include "satellites/source/celestrak_fetch.hpp"
#include "satellites/tle_text_reader.hpp"
#include "satellites/tracks/observer_location.hpp"
#include "satellites/tracks/track_search.hpp"

namespace vantu::python {
namespace {

using satellites::SatelliteCatalog;
using satellites::SatelliteError;

constexpr Parameter open_parameters[] = {{"path"}};
constexpr ParameterSpec open_spec{"open", "SatelliteCatalog", open_parameters};
// Shared by the JSON and the TLE parser. The default source is written here as text and again as
// the fallback value in catalog_from_text, so the two must change together.
constexpr Parameter text_parameters[] = {{"text"}, {"source", "\"inline\""}};
constexpr ParameterSpec from_omm_json_spec{"from_omm_json", "SatelliteCatalog", text_parameters};
constexpr ParameterSpec from_tle_text_spec{"from_tle_text", "SatelliteCatalog", text_parameters};
constexpr Parameter fetch_celestrak_parameters[] = {{"cache_dir", "None"}};
constexpr ParameterSpec fetch_celestrak_spec{"fetch_celestrak", "SatelliteCatalog", fetch_celestrak_parameters};

constexpr Parameter resolve_parameters[] = {{"time"}, {"cache_dir", "None"}};
constexpr ParameterSpec resolve_spec{"resolve", "SatelliteCatalog", resolve_parameters};

constexpr const char* resolve_doc =
    "Resolve the epoch-appropriate element set for an image time, cascading\n"
    "across providers so that callers never orchestrate them: recent times\n"
    "use CelesTrak's current active set, older times the Vantu satellite\n"
    "mirror with IAU SatChecker as fallback. `time` is Unix seconds, an\n"
    "RFC 3339 string or a timezone-aware datetime, and should be the\n"
    "exposure midpoint. A recent time may refresh CelesTrak, which\n"
    "rate-limits repeated downloads, so reuse one cache directory. Inspect\n"
    "`provider`, `cache_state` and `warning` afterwards.";

constexpr const char* fetch_celestrak_doc =
    "Download (or reuse a cached copy of) CelesTrak's current active-satellite\n"
    "OMM set. The cache refreshes at most every two hours and falls back to\n"
    "the newest previously validated snapshot when a refresh fails; inspect\n"
    "`cache_state` and `warning` afterwards. CelesTrak rate-limits repeated\n"
    "downloads, so reuse one cache directory. Not suitable for historical\n"
    "images: open a file of epoch-appropriate elements for those.";

// The defaults here are text; the values used when an argument is left out are set in
// catalog_tracks_in_footprint, and both places have to agree. The age limit of 604800 seconds is 7
// days of 86400 seconds.
constexpr Parameter tracks_parameters[] = {
    {"wcs"},
    {"width"},
    {"height"},
    keyword("start"),
    keyword("duration_s"),
    keyword("latitude", "None"),
    keyword("longitude", "None"),
    keyword("altitude_m", "0.0"),
    keyword("observer_itrf", "None"),
    keyword("sample_interval_s", "1.0"),
    keyword("coarse_interval_s", "10.0"),
    keyword("min_elevation_deg", "0.0"),
    keyword("max_element_age_s", "604800.0"),
};
constexpr ParameterSpec tracks_spec{"tracks_in_footprint", "SatelliteCatalog", tracks_parameters, Receiver::self};

constexpr const char* tracks_doc =
    "Predict which satellites crossed the solved image while the shutter\n"
    "was open. `start` is the exposure start as Unix seconds, an RFC 3339\n"
    "string, or a timezone-aware datetime; the exposure must be one\n"
    "continuous shutter-open interval (never a stack's total integration).\n"
    "Give the observer as `latitude`/`longitude` (degrees, east-positive)\n"
    "with optional `altitude_m`, or as an ITRF `observer_itrf=(x, y, z)`\n"
    "in meters. `max_element_age_s=None` permits unlimited extrapolation.";

// Carries a satellites result over to a PyResult, so that VANTU_TRY can be used on it in functions
// that return Python errors. It builds an exception on failure, so it is called with the
// interpreter lock held.
template <class Value>
PyResult<Value> satellite_checked(std::expected<Value, SatelliteError> value) {
    if (!value) return std::unexpected(raise_satellite_error(std::move(value).error()));
    return std::move(*value);
}

constexpr const char* observer_mixture_text =
    "pass either latitude and longitude together, or observer_itrf, not a mixture";

// Accepts exactly one way of naming the observer. Latitude with longitude goes through the
// geodetic conversion, `observer_itrf` alone through the ITRF one; half a pair, or either angle
// beside `observer_itrf`, is a mixture and a ValueError. `altitude_m` takes part only in the
// geodetic case.
PyResult<satellites::tracks::Vector3> observer_position(const std::optional<double>& latitude,
                                                        const std::optional<double>& longitude, double altitude_m,
                                                        const std::optional<std::array<double, 3>>& itrf) {
    if (latitude) {
        if (!longitude || itrf) return py_error(ErrorKind::value, observer_mixture_text);
        return satellite_checked(satellites::tracks::observer_from_geodetic(*latitude, *longitude, altitude_m));
    }
    // Latitude is known to be absent here, so a longitude is either alone or beside
    // `observer_itrf`, and both are refused.
    if (longitude) return py_error(ErrorKind::value, observer_mixture_text);
    if (itrf) return satellite_checked(satellites::tracks::observer_from_itrf(*itrf));
    return py_error(ErrorKind::value,
                    "an observer location is required: pass latitude and longitude, or observer_itrf=(x, y, z) meters");
}

PyResult<PyObject*> catalog_tracks_in_footprint(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The pointer leads into the object behind `self` and owns nothing; it stays valid through the
    // search because the caller holds a reference to `self` for the length of the call.
    const SatelliteCatalog* catalog = VANTU_TRY(borrow_satellite_catalog(self));
    auto bound = VANTU_TRY(bind_arguments(tracks_spec, args, kwargs));
    const core::Wcs* wcs = VANTU_TRY(bound.get("wcs", downcast_wcs));
    satellites::tracks::TrackSearchRequest request;
    request.width = VANTU_TRY(bound.get("width", to_u32));
    request.height = VANTU_TRY(bound.get("height", to_u32));
    const double duration_s = VANTU_TRY(bound.get("duration_s", to_f64_in(any_finite)));
    const auto latitude = VANTU_TRY(bound.get_optional("latitude", to_f64_in(any_finite)));
    const auto longitude = VANTU_TRY(bound.get_optional("longitude", to_f64_in(any_finite)));
    const double altitude_m = VANTU_TRY(bound.get_or("altitude_m", to_f64_in(any_finite), 0.0));
    const auto itrf = VANTU_TRY(bound.get_optional("observer_itrf", to_f64_triple_in({any_finite, any_finite, any_finite})));
    request.sample_interval_s = VANTU_TRY(bound.get_or("sample_interval_s", to_f64_in(any_finite), 1.0));
    request.coarse_interval_s = VANTU_TRY(bound.get_or("coarse_interval_s", to_f64_in(any_finite), 10.0));
    request.min_elevation_deg = VANTU_TRY(bound.get_or("min_elevation_deg", to_f64_in(any_finite), 0.0));
    // Leaving the argument out and passing None mean different things, hence the test with
    // `given`: left out gives 604800 seconds, None gives an empty optional and so no age limit,
    // and 86400 gives one day.
    request.max_element_age_s = bound.given("max_element_age_s")
                                    ? VANTU_TRY(bound.get_optional("max_element_age_s", to_f64_in(any_finite)))
                                    : std::optional<double>(604800.0);

    request.observer_itrf = VANTU_TRY(observer_position(latitude, longitude, altitude_m, itrf));
    // `start` may be a number, a string or a datetime object, so it has to be converted here,
    // before the interpreter lock is released.
    const double start = VANTU_TRY(bound.get("start", convert_time_argument));
    request.exposure = VANTU_TRY(satellite_checked(satellites::tracks::exposure_window(start, duration_s)));

    // `wcs` points into a Python object, so its value is copied while the lock is still held and
    // the search works on the copy.
    const core::Wcs wcs_copy = *wcs;
    // Declared outside the block so that the result outlives the released lock and is looked at
    // only once the lock is held again.
    std::expected<satellites::tracks::TrackSearchResult, SatelliteError> result;
    {
        // The inner block sets how long the lock is away: it is taken back at the closing brace,
        // before an exception or a result object is made. Nothing inside the block may use the
        // Python API.
        ReleasedInterpreterLock released;
        result = satellites::tracks::search_tracks(*catalog, wcs_copy, request);
    }
    return new_track_search_result_object(VANTU_TRY(satellite_checked(std::move(result))));
}

// The common end of open, the text parsers, fetch and resolve. Both branches create something in
// Python, so the callers that run under run_with_callbacks come here after it has returned.
PyResult<PyObject*> catalog_object(std::expected<SatelliteCatalog, SatelliteError> catalog) {
    if (!catalog) return std::unexpected(raise_satellite_error(std::move(catalog).error()));
    return new_satellite_catalog_object(std::move(*catalog));
}

PyResult<PyObject*> catalog_open(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(open_spec, args, kwargs));
    const auto path = VANTU_TRY(bound.get("path", to_path));
    return catalog_object(satellites::open_element_file(path));
}

// Looks up the default cache directory only when none was passed, so a caller with a directory of
// their own does not depend on that lookup. Failures stay SatelliteError values here, as this runs
// inside run_with_callbacks, and turn into exceptions in catalog_object.
std::expected<SatelliteCatalog, SatelliteError> fetch_celestrak_into(std::optional<std::filesystem::path> cache_dir,
                                                                     base::CancelPoll& cancel) {
    if (!cache_dir) {
        auto fallback = satellites::source::default_satellite_cache_dir();
        if (!fallback) return std::unexpected(std::move(fallback).error());
        cache_dir = std::move(*fallback);
    }
    auto source = satellites::source::celestrak_source_with_dir(std::move(*cache_dir));
    if (!source) return std::unexpected(std::move(source).error());
    return satellites::source::fetch_celestrak_active(*source, cancel);
}

// Ctrl-C stops a lock wait or a transfer; the exception its handler raised is what the call raises.
PyResult<PyObject*> catalog_fetch_celestrak(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(fetch_celestrak_spec, args, kwargs));
    auto cache_dir = VANTU_TRY(bound.get_optional("cache_dir", to_path));
    CallbackErrorSlot slot;
    PythonCancelPoll interrupts(Py_None, slot);  // pending signals only
    // The lambda moves `cache_dir` out, so it can be run only once. An exception left in the slot
    // ends the call at VANTU_TRY, before the catalog or its error is considered.
    auto catalog = VANTU_TRY(run_with_callbacks(slot, [&] { return fetch_celestrak_into(std::move(cache_dir), interrupts); }));
    return catalog_object(std::move(catalog));
}

// Differs from fetch_celestrak_into after the cache directory is settled: it builds a set of
// providers and leaves the choice among them to the resolver, which goes by `time` in Unix
// seconds.
std::expected<SatelliteCatalog, SatelliteError> resolve_into(double time, std::optional<std::filesystem::path> cache_dir,
                                                             base::CancelPoll& cancel) {
    if (!cache_dir) {
        auto fallback = satellites::source::default_satellite_cache_dir();
        if (!fallback) return std::unexpected(std::move(fallback).error());
        cache_dir = std::move(*fallback);
    }
    auto providers = satellites::source::build_element_providers(*cache_dir);
    if (!providers) return std::unexpected(std::move(providers).error());
    return satellites::resolver::resolve_elements_for_time(*providers, time, cancel);
}

PyResult<PyObject*> catalog_resolve(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(resolve_spec, args, kwargs));
    // The cache directory is converted before the time, so when both are bad the caller hears
    // about the directory.
    auto cache_dir = VANTU_TRY(bound.get_optional("cache_dir", to_path));
    const double time = VANTU_TRY(bound.get("time", convert_time_argument));
    CallbackErrorSlot slot;
    PythonCancelPoll interrupts(Py_None, slot);  // pending signals only
    auto catalog = VANTU_TRY(run_with_callbacks(slot, [&] { return resolve_into(time, std::move(cache_dir), interrupts); }));
    return catalog_object(std::move(catalog));
}

// One body for two methods: `Spec` supplies the names used in binding and `Parse` the reader. A
// further format needs its own ParameterSpec and a parser that takes the text and the source name
// and returns a catalog or a SatelliteError.
template <const ParameterSpec& Spec, auto Parse>
PyResult<PyObject*> catalog_from_text(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(Spec, args, kwargs));
    // Both are views that own no characters; they must not be kept beyond this call, through which
    // the caller's arguments stay alive.
    const std::string_view text = VANTU_TRY(bound.get("text", to_text_view));
    const std::string_view source = VANTU_TRY(bound.get_or("source", to_text_view, std::string_view("inline")));
    return catalog_object(Parse(text, source));
}

// Counts records. Since the class fills the length slot and no truth slot, Python also uses this
// for truth tests, so a catalog without records is false in an `if`.
PyResult<Py_ssize_t> catalog_length(PyObject* self) {
    const SatelliteCatalog* catalog = VANTU_TRY(borrow_satellite_catalog(self));
    return static_cast<Py_ssize_t>(catalog->records().size());
}

// The source goes through quoted_text since it can be any name the caller supplied to a text
// parser.
PyResult<PyObject*> catalog_repr(PyObject* self) {
    const SatelliteCatalog* catalog = VANTU_TRY(borrow_satellite_catalog(self));
    return to_python("SatelliteCatalog(" + std::to_string(catalog->records().size()) +
                     " records, source=" + base::quoted_text(catalog->source()) + ")");
}

// Attribute readers; the receiver is checked by the interpreter's descriptor.
PyResult<PyObject*> read_source(const SatelliteCatalog& catalog) { return to_python(catalog.source()); }

PyResult<PyObject*> read_retrieved_at(const SatelliteCatalog& catalog) {
    return to_python(catalog.retrieved_at_unix());
}

// `Field` is one of the small readers below and is called only when there is a provenance to read;
// without one the attribute is None. The value it returns may point into the catalog, so it is
// converted to a Python object before this returns.
template <auto Field>
PyResult<PyObject*> read_provenance(const SatelliteCatalog& catalog) {
    const auto& provenance = catalog.provenance();
    if (!provenance) return PyRef::borrow(Py_None).release();
    return to_python(Field(*provenance));
}

std::string_view provider_of(const satellites::ElementProvenance& p) {
    return satellites::satellite_provider_text(p.provider);
}
std::string_view cache_state_of(const satellites::ElementProvenance& p) {
    return satellites::satellite_cache_state_text(p.cache_state);
}
// Returns a reference into the provenance, as warning_of does, which holds because the catalog
// outlives the getter call.
const std::filesystem::path& cache_path_of(const satellites::ElementProvenance& p) { return p.cache_path; }
// The optional is passed on as it is, so `warning` is None in two cases: the catalog has no
// provenance, or it has one without a warning.
const std::optional<std::string>& warning_of(const satellites::ElementProvenance& p) { return p.warning; }

}  // namespace

// Checks the type first, so an object of another class gives an error and not a misread pointer.
// The result points into `object` and is valid only while the caller keeps that object alive.
PyResult<const SatelliteCatalog*> borrow_satellite_catalog(PyObject* object) {
    const auto* instance = VANTU_TRY(downcast<SatelliteCatalogInstance>(satellite_catalog_class(), object));
    return &instance->value;
}

PyResult<PyObject*> new_satellite_catalog_object(SatelliteCatalog catalog) {
    return create_class_object<SatelliteCatalogInstance>(satellite_catalog_class(), std::move(catalog));
}

// The flag at the end of each method entry is true for the makers, which ignore their receiver and
// are called on the class, and false for tracks_in_footprint, which reads its catalog from `self`.
// Each text parser entry names its spec twice, once for the table and once as a template argument,
// and the two must match.
ClassDefinition& satellite_catalog_class() {
    using Instance = SatelliteCatalogInstance;
    static ClassDefinition definition{
        .name = "SatelliteCatalog",
        .doc_text = "Parsed OMM or TLE satellite orbital elements with source provenance.",
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(Instance),
        .deallocate = &deallocate_instance<Instance>,
        .special_slots = {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<catalog_repr>)},
                          {Py_sq_length, reinterpret_cast<void*>(&length_entry<catalog_length>)}},
        .methods =
            {
                {&open_spec, {}, "Open a local element file: CCSDS OMM JSON or two-/three-line TLE.",
                 keywords_method<catalog_open>(), true},
                {&from_omm_json_spec, {}, "Parse OMM JSON text (an array or a single object).",
                 keywords_method<catalog_from_text<from_omm_json_spec, satellites::parse_omm_json>>(), true},
                {&from_tle_text_spec, {}, "Parse two- or three-line TLE text.",
                 keywords_method<catalog_from_text<from_tle_text_spec, satellites::parse_tle_text>>(), true},
                {&fetch_celestrak_spec, {}, fetch_celestrak_doc, keywords_method<catalog_fetch_celestrak>(), true},
                {&resolve_spec, {}, resolve_doc, keywords_method<catalog_resolve>(), true},
                {&tracks_spec, {}, tracks_doc, keywords_method<catalog_tracks_in_footprint>(), false},
            },
        .getters =
            {
                computed_getter<Instance, read_source>(
                    "source", "Element source provenance (file path, URL, or caller-supplied name)."),
                computed_getter<Instance, read_retrieved_at>(
                    "retrieved_at_unix", "When the element set was retrieved, as Unix seconds, if known."),
                computed_getter<Instance, read_provenance<provider_of>>(
                    "provider",
                    "The provider that served the elements after `resolve` or `fetch_celestrak`: "
                    "\"celestrak-active\", \"vantu-mirror\" or \"iau-satchecker\"; None for file- or "
                    "text-backed catalogs."),
                computed_getter<Instance, read_provenance<cache_state_of>>(
                    "cache_state",
                    "How the cache served the elements after `resolve` or `fetch_celestrak`: \"fresh\", "
                    "\"downloaded\", \"stale-fallback\" or \"cache-only\"; None for file- or text-backed "
                    "catalogs."),
                computed_getter<Instance, read_provenance<cache_path_of>>("cache_path", ""),
                computed_getter<Instance, read_provenance<warning_of>>(
                    "warning",
                    "A non-fatal problem from the last refresh, for example the reason a stale fallback "
                    "was used; None when there was none."),
            },
    };
    return definition;
}

// Adds the catalog class, then the classes its searches return; if the first step fails, the
// others are not tried.
PyResult<void> register_satellites(PyObject* module) {
    VANTU_TRY(add_class(module, satellite_catalog_class()));
    return register_satellite_track_classes(module);
}

}  // namespace vantu::python
