// Test-only entries of the star sources, with the engine settings a test needs shortened.
//   sources_photometry_cone(ra, dec, radius_deg, max_mag, *, connect_ms, idle_ms, poll_ms,
//     limit_ms, cancel=None) -> {"stars": [(ra, dec, pmra, pmdec, g, bp, rp, ruwe)] or None,
//     "error": the display text or None, "notes": [(title, detail)]}; Ctrl-C stops it as it
//     stops vantu's, and so does a true answer of `cancel`.
//   sources_distance_cone(ra, dec, radius_deg, max_mag, **the same keywords) -> {"text": the
//     CSV text or None, "error", "notes"} as above
//   sources_hipparcos_cone(ra, dec, radius_deg, **the same keywords) -> the same
//   sources_parse_photometry_csv(text) -> [(ra, dec, pmra, pmdec, g, bp, rp, ruwe)]; the
//     error's display text raises ValueError (so do the other readers').
//   sources_parse_distance_csv(text) -> [(ra, dec, g, bp_rp, pmra, pmdec, parallax,
//     parallax_error, r_med_geo, r_lo_geo, r_hi_geo)]
//   sources_parse_hipparcos_csv(text) -> [(hip, ra, dec, parallax, parallax_error, hp_mag,
//     pmra, pmdec)]
//   sources_count_photometry_stars(text) -> how many stars the reader keeps (for timing)
//   sources_merge_csv_answers([text, ...]) -> text
//   sources_photometry_query(ra, dec, radius_deg, max_mag, service) -> the ADQL text
//     (service "esa" or "gavo"); sources_distance_query the same for distances
//   sources_hipparcos_query(ra, dec, radius_deg) -> the ADQL text
//   sources_distance_split(ra, dec, radius_deg) -> [(ra, dec, radius_deg)] of the four parts
#include <Python.h>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "python/binding/callback_error_slot.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/binding/to_python.hpp"
#include "sources/gaia_distance_cone.hpp"
#include "sources/gaia_distance_csv.hpp"
#include "sources/gaia_photometry_cone.hpp"
#include "sources/hipparcos_cone.hpp"
#include "sources/hipparcos_csv.hpp"
#include "sources/merge_csv_answers.hpp"

namespace vantu::testing {
namespace {

using python::PyResult;

// The position in the tuple is all that identifies a field in Python, so a change of order here
// breaks the tests that unpack it.
PyResult<PyObject*> stars_to_python(const std::vector<sources::GaiaPhotometryStar>& stars) {
    return python::to_python_list(stars, [](const sources::GaiaPhotometryStar& s) {
        return python::to_python(std::tuple(s.ra, s.dec, s.pmra, s.pmdec, s.g, s.bp, s.rp, s.ruwe));
    });
}

// The order differs from that of the photometry stars: the magnitude and colour come before the
// proper motions, and the three distances are last.
PyResult<PyObject*> distance_stars_to_python(const std::vector<sources::GaiaDistanceStar>& stars) {
    return python::to_python_list(stars, [](const sources::GaiaDistanceStar& s) {
        return python::to_python(std::tuple(s.ra, s.dec, s.g, s.bp_rp, s.pmra, s.pmdec, s.parallax, s.parallax_error,
                                            s.r_med_geo, s.r_lo_geo, s.r_hi_geo));
    });
}

// The catalogue number comes first, and the proper motions close the tuple.
PyResult<PyObject*> hipparcos_stars_to_python(const std::vector<sources::HipparcosStar>& stars) {
    return python::to_python_list(stars, [](const sources::HipparcosStar& s) {
        return python::to_python(
            std::tuple(s.hip, s.ra, s.dec, s.parallax, s.parallax_error, s.hp_mag, s.pmra, s.pmdec));
    });
}

// A circle without a magnitude limit (zero).
PyResult<sources::GaiaCone> circle_of(const python::BoundArguments& bound) {
    // The braces evaluate from left to right, so with several bad arguments the error is that of
    // the first one, in the order ra, dec, radius_deg.
    return sources::GaiaCone{VANTU_TRY(bound.get("ra", python::to_f64)), VANTU_TRY(bound.get("dec", python::to_f64)),
                             VANTU_TRY(bound.get("radius_deg", python::to_f64)), 0.0F};
}

// Extends circle_of with the magnitude limit, converted to a 32-bit float. The argument table in
// use must declare `max_mag`, so entries bound with the circle or Hipparcos parameters call
// circle_of instead.
PyResult<sources::GaiaCone> cone_of(const python::BoundArguments& bound) {
    sources::GaiaCone cone = VANTU_TRY(circle_of(bound));
    cone.max_mag = VANTU_TRY(bound.get("max_mag", python::to_f32));
    return cone;
}

PyResult<sources::SourcesTimings> timings_of(const python::BoundArguments& bound) {
    using std::chrono::milliseconds;
    // Reads one optional keyword as whole milliseconds and uses `fallback` when the caller left it
    // out.
    const auto duration = [&](const char* name, std::uint64_t fallback) -> PyResult<milliseconds> {
        return milliseconds(VANTU_TRY(bound.get_or(name, python::to_u64, fallback)));
    };
    sources::SourcesTimings timings;
    // The fallbacks are 30 seconds to connect, 5 minutes idle, 2 seconds between polls and 15
    // minutes in total. They repeat the texts in the two cone parameter tables below, so a change
    // has to be made in both places.
    timings.http.connect = VANTU_TRY(duration("connect_ms", 30000));
    timings.http.idle = VANTU_TRY(duration("idle_ms", 300000));
    timings.jobs.poll_interval = VANTU_TRY(duration("poll_ms", 2000));
    timings.jobs.time_limit = VANTU_TRY(duration("limit_ms", 900000));
    return timings;
}

using Notes = std::vector<std::pair<std::string, std::string>>;

// Runs `query(client, cancel)` with the interpreter lock released on a client whose notes are
// collected; the result or its error, and the notes, in one dict under `key`.
template <class Query, class Convert>
PyResult<PyObject*> run_query(const python::BoundArguments& bound, const char* key, Query query, Convert convert) {
    // The timings are converted first, so a bad value is reported before a client is built.
    const sources::SourcesTimings timings = VANTU_TRY(timings_of(bound));
    Notes notes;
    // Guards `notes` while the query runs. The dict is filled after run_with_callbacks has
    // returned, so that part reads `notes` without the lock.
    std::mutex notes_mutex;
    // One slot is shared by the cancel poll and run_with_callbacks, so it is declared before both
    // and outlives them.
    python::CallbackErrorSlot slot;
    PyObject* cancel = bound.slot("cancel");
    // An absent `cancel` is treated as an explicit None, so the poll object exists in either case
    // and the query needs no special path.
    python::PythonCancelPoll interrupts(cancel == nullptr ? Py_None : cancel, slot);
    using Answer = std::invoke_result_t<Query&, const sources::SourcesClient&, base::CancelPoll&>;
    // There are two layers of failure. An error of run_with_callbacks itself leaves this function
    // through VANTU_TRY and no dict is made. An error inside `Answer` is a normal outcome for the
    // tests and is reported under "error" in the dict.
    auto answer = VANTU_TRY(python::run_with_callbacks(slot, [&]() -> Answer {
        auto client = sources::build_sources_http_client(timings);
        // A client that cannot be built gives the same kind of error as a failed query, so the
        // test sees it in the dict as well.
        if (!client) return std::unexpected(std::move(client).error());
        // The sink refers to the local `notes` and `notes_mutex`. The client is created inside
        // this lambda so that it is gone before they are; a sink kept any longer would write to
        // dead variables.
        client->notes = std::make_shared<const sources::NoteSink>([&](const sources::SourcesNote& note) {
            const std::lock_guard lock(notes_mutex);  // the engine promises one at a time; a test checks it
            notes.emplace_back(note.title, note.detail);
        });
        return query(*client, interrupts);
    }));
    // Python objects are created only from here on, after the part that runs without the
    // interpreter lock. The PyRef owns the dict, so an early return on an error below releases it.
    python::PyRef dict = python::PyRef::steal(python::checked_new(PyDict_New()));
    if (answer) {
        // Both branches set `key` and "error", one of them to None, so a test can read either
        // without checking that it exists. Each None is passed as a reference of its own.
        VANTU_TRY(python::dict_set_object(dict.get(), key, VANTU_TRY(convert(*answer))));
        VANTU_TRY(python::dict_set_object(dict.get(), "error", python::PyRef::borrow(Py_None).release()));
    } else {
        VANTU_TRY(python::dict_set_object(dict.get(), key, python::PyRef::borrow(Py_None).release()));
        VANTU_TRY(python::dict_set_str(dict.get(), "error", answer.error().display()));
    }
    // The notes are added on success and on failure alike, so a test can check what was reported
    // before an error.
    VANTU_TRY(python::dict_set_object(dict.get(), "notes", VANTU_TRY(python::to_python(notes))));
    // Gives the only reference to the caller; without the release the PyRef would drop the dict on
    // return.
    return dict.release();
}

// Shared by the photometry and distance entries, which take the same arguments. The default values
// here are texts; the numbers that are really applied are the fallbacks in timings_of.
constexpr python::Parameter cone_parameters[] = {
    {"ra"}, {"dec"}, {"radius_deg"}, {"max_mag"},
    python::keyword("connect_ms", "30000"), python::keyword("idle_ms", "300000"),
    python::keyword("poll_ms", "2000"), python::keyword("limit_ms", "900000"), python::keyword("cancel", "None")};
constexpr python::ParameterSpec cone_spec{"sources_photometry_cone", {}, cone_parameters};

PyResult<PyObject*> photometry_cone(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(python::bind_arguments(cone_spec, args, kwargs));
    const sources::GaiaCone cone = VANTU_TRY(cone_of(bound));
    // run_query calls the lambda before it returns, so capturing the local `cone` by reference is
    // enough.
    return run_query(
        bound, "stars",
        [&](const sources::SourcesClient& client, base::CancelPoll& cancel) {
            return sources::fetch_gaia_photometry_cone(client, cone, cancel);
        },
        stars_to_python);
}

constexpr python::ParameterSpec distance_cone_spec{"sources_distance_cone", {}, cone_parameters};

// A function with one fixed signature that can be given to run_query as its converter. The name
// python::to_python alone would not do, as it serves many types and leaves the template nothing
// definite to deduce.
PyResult<PyObject*> text_to_python(const std::string& text) { return python::to_python(text); }

PyResult<PyObject*> distance_cone(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(python::bind_arguments(distance_cone_spec, args, kwargs));
    const sources::GaiaCone cone = VANTU_TRY(cone_of(bound));
    // The answer is the CSV text itself and not parsed stars, so it goes under "text". The parse
    // entries below can turn such a text into tuples.
    return run_query(
        bound, "text",
        [&](const sources::SourcesClient& client, base::CancelPoll& cancel) {
            return sources::query_gaia_distance_cone(client, cone, cancel);
        },
        text_to_python);
}

// The same as the other cone parameters but without `max_mag`, which this query does not take.
constexpr python::Parameter hipparcos_cone_parameters[] = {
    {"ra"}, {"dec"}, {"radius_deg"},
    python::keyword("connect_ms", "30000"), python::keyword("idle_ms", "300000"),
    python::keyword("poll_ms", "2000"), python::keyword("limit_ms", "900000"), python::keyword("cancel", "None")};
constexpr python::ParameterSpec hipparcos_cone_spec{"sources_hipparcos_cone", {}, hipparcos_cone_parameters};

PyResult<PyObject*> hipparcos_cone(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(python::bind_arguments(hipparcos_cone_spec, args, kwargs));
    // The GaiaCone serves only to carry the three circle values here; its zero magnitude limit is
    // not passed on.
    const sources::GaiaCone cone = VANTU_TRY(circle_of(bound));
    return run_query(
        bound, "text",
        [&](const sources::SourcesClient& client, base::CancelPoll& cancel) {
            return sources::query_vizier_hipparcos(client, cone.ra, cone.dec, cone.radius_deg, cancel);
        },
        text_to_python);
}

// A reader's stars, or its error's display text as ValueError.
template <auto Parse, auto Convert>
PyResult<PyObject*> parse_csv(PyObject*, PyObject* text_object) {
    // The text is copied into a std::string, so the reader works on memory that does not belong to
    // Python.
    const std::string text = VANTU_TRY(python::to_text(text_object));
    auto stars = Parse(text);
    if (!stars) return python::py_error(python::ErrorKind::value, stars.error().display());
    return Convert(*stars);
}

// Runs the same reader as sources_parse_photometry_csv but returns only the count. No tuple is
// built per star, so a timing from Python is not dominated by that conversion.
PyResult<PyObject*> count_photometry_stars(PyObject*, PyObject* text_object) {
    const std::string text = VANTU_TRY(python::to_text(text_object));
    // Declared outside the block so that the result outlives it. The value it starts with is
    // replaced by the reader's answer.
    std::expected<std::vector<sources::GaiaPhotometryStar>, sources::SourcesError> stars;
    {
        // The lock is released only within this block. It has to be held again before the error or
        // the count is turned into a Python object below.
        python::ReleasedInterpreterLock released;
        stars = sources::parse_gaia_photometry_csv(text);
    }
    if (!stars) return python::py_error(python::ErrorKind::value, stars.error().display());
    return python::to_python(stars->size());
}

// The texts are read in place, kept alive by a tuple of them while the lock is released; an
// ASCII result is written straight into its str.
PyResult<PyObject*> merge_answers(PyObject*, PyObject* list) {
    // A str is itself a sequence, so without this check "ab" would be taken as the two answers "a"
    // and "b".
    if (PyUnicode_Check(list)) return python::py_error(python::ErrorKind::type, "Can't extract `str` to `Vec`");
    // The tuple holds its own reference to each text. Another thread may change the caller's list
    // while the lock is released, and the views would then point to freed memory if only the list
    // kept the texts alive.
    const python::PyRef texts = python::PyRef::steal(PySequence_Tuple(list));
    if (!texts) return python::fetched_py_error();
    const std::vector<std::string_view> views = VANTU_TRY(python::to_list(python::to_text_view)(texts.get()));
    // The optional lets the merge be constructed inside the block without the lock and still be
    // used after it.
    std::optional<sources::CsvAnswerMerge> merge;
    {
        python::ReleasedInterpreterLock released;
        merge.emplace(views);
    }
    // Decides how the result can be written. In ASCII one byte is one character, so the merged
    // byte count is also the length of the str. With an "é" it is not: that is one character but
    // two bytes in UTF-8.
    bool ascii = true;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(texts.get()); ++i)
        ascii = ascii && PyUnicode_IS_ASCII(PyTuple_GET_ITEM(texts.get(), i));
    if (!ascii) {
        // Some input is not ASCII, so the merged bytes are collected first and then decoded into a
        // str.
        std::string merged(merge->size(), '\0');
        merge->write(merged.data());
        return python::to_python(merged);
    }
    // 127 as the highest character makes CPython allocate a compact ASCII str with one byte per
    // character, which the merge can fill directly without a second copy.
    python::PyRef merged = python::PyRef::steal(PyUnicode_New(static_cast<Py_ssize_t>(merge->size()), 127));
    if (!merged) return python::fetched_py_error();
    {
        python::ReleasedInterpreterLock released;
        // The new str has not been given to any other code yet, so filling it without the lock
        // cannot be observed. The merge still reads the views here, so `texts` must stay alive up
        // to this point.
        merge->write(static_cast<char*>(PyUnicode_DATA(merged.get())));
    }
    return merged.release();
}

constexpr python::Parameter query_parameters[] = {{"ra"}, {"dec"}, {"radius_deg"}, {"max_mag"}, {"service"}};
constexpr python::ParameterSpec query_spec{"sources_photometry_query", {}, query_parameters};

// One body serves the photometry and the distance query; the template argument is the function
// that builds the text. Nothing is sent, so tests can compare the ADQL without a network.
template <auto Query>
PyResult<PyObject*> gaia_query(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(python::bind_arguments(query_spec, args, kwargs));
    const sources::GaiaCone cone = VANTU_TRY(cone_of(bound));
    const std::string service = VANTU_TRY(bound.get("service", python::to_text));
    // Only the exact text "esa" selects the ESA archive; any other text, "gavo" among them, takes
    // the second branch.
    return python::to_python(
        Query(service == "esa" ? sources::GaiaTapService::esa_archive : sources::GaiaTapService::gavo_mirror, cone));
}

constexpr python::Parameter circle_parameters[] = {{"ra"}, {"dec"}, {"radius_deg"}};
// Shared by the Hipparcos query and the distance split, which both take just a circle.
constexpr python::ParameterSpec circle_spec{"sources_circle", {}, circle_parameters};

PyResult<PyObject*> hipparcos_query(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(python::bind_arguments(circle_spec, args, kwargs));
    const sources::GaiaCone cone = VANTU_TRY(circle_of(bound));
    return python::to_python(sources::hipparcos_query(cone.ra, cone.dec, cone.radius_deg));
}

PyResult<PyObject*> distance_split(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(python::bind_arguments(circle_spec, args, kwargs));
    // The fixed array size ties this entry to exactly four parts.
    const std::array<sources::GaiaCone, 4> parts = sources::split_cone(VANTU_TRY(circle_of(bound)));
    std::vector<std::tuple<double, double, double>> circles;
    // Only the circle of each part is returned. The magnitude limit is left out, since circle_of
    // set it to zero and it tells a test nothing.
    for (const sources::GaiaCone& part : parts) circles.emplace_back(part.ra, part.dec, part.radius_deg);
    return python::to_python(circles);
}

// Adapts a function that returns a PyResult to the plain C signature that METH_O needs. It is
// noexcept because a C++ exception must not travel through the interpreter's C frames;
// guard_object makes the object or null that Python expects.
template <auto Impl>
PyObject* unary(PyObject* module, PyObject* argument) noexcept {
    return python::guard_object([&] { return Impl(module, argument); });
}

// Entries with named arguments go through keywords_method and those with a single argument through
// `unary`, and the flags must agree with that choice. Each parser entry pairs a reader with the
// converter for its own star type. The null entry ends the table.
PyMethodDef methods[] = {
    {"sources_photometry_cone", python::keywords_method<photometry_cone>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sources_distance_cone", python::keywords_method<distance_cone>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sources_hipparcos_cone", python::keywords_method<hipparcos_cone>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sources_photometry_query", python::keywords_method<gaia_query<sources::photometry_query>>(),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sources_distance_query", python::keywords_method<gaia_query<sources::distance_query>>(),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sources_hipparcos_query", python::keywords_method<hipparcos_query>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sources_distance_split", python::keywords_method<distance_split>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sources_parse_photometry_csv", unary<parse_csv<sources::parse_gaia_photometry_csv, stars_to_python>>, METH_O,
     nullptr},
    {"sources_parse_distance_csv", unary<parse_csv<sources::parse_gaia_distance_csv, distance_stars_to_python>>,
     METH_O, nullptr},
    {"sources_parse_hipparcos_csv", unary<parse_csv<sources::parse_hipparcos_csv, hipparcos_stars_to_python>>, METH_O,
     nullptr},
    {"sources_count_photometry_stars", unary<count_photometry_stars>, METH_O, nullptr},
    {"sources_merge_csv_answers", unary<merge_answers>, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns 0, or -1 with an exception set. As the module's functions point into `methods`, that
// table has to live as long as they do.
int register_sources_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
