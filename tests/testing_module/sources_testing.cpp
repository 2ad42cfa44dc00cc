// Test-only entries of the star sources, with the engine settings a test needs shortened.
//   sources_photometry_cone(ra, dec, radius_deg, max_mag, *, connect_ms, idle_ms, poll_ms,
//     limit_ms) -> {"stars": [(ra, dec, pmra, pmdec, g, bp, rp, ruwe)] or None, "error": the
//     display text or None, "notes": [(title, detail)]}; Ctrl-C stops it as it stops vantu's.
//   sources_parse_photometry_csv(text) -> [(ra, dec, pmra, pmdec, g, bp, rp, ruwe)]; the
//     error's display text raises ValueError.
//   sources_count_photometry_stars(text) -> how many stars the reader keeps (for timing)
//   sources_merge_csv_answers([text, ...]) -> text
//   sources_photometry_query(ra, dec, radius_deg, max_mag, service) -> the ADQL text
//     (service "esa" or "gavo")
#include <Python.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "python/callback_error_slot.hpp"
#include "python/converters.hpp"
#include "python/entry_guard.hpp"
#include "python/parameters.hpp"
#include "python/progress_bridges.hpp"
#include "python/result_helpers.hpp"
#include "python/to_python.hpp"
#include "sources/gaia_photometry_cone.hpp"
#include "sources/merge_csv_answers.hpp"

namespace vantu::testing {
namespace {

using python::PyResult;

PyResult<PyObject*> stars_to_python(const std::vector<sources::GaiaPhotometryStar>& stars) {
    return python::to_python_list(stars, [](const sources::GaiaPhotometryStar& s) {
        return python::to_python(std::tuple(s.ra, s.dec, s.pmra, s.pmdec, s.g, s.bp, s.rp, s.ruwe));
    });
}

constexpr python::Parameter cone_parameters[] = {
    {"ra"}, {"dec"}, {"radius_deg"}, {"max_mag"},
    python::keyword("connect_ms", "30000"), python::keyword("idle_ms", "300000"),
    python::keyword("poll_ms", "2000"), python::keyword("limit_ms", "900000")};
constexpr python::ParameterSpec cone_spec{"sources_photometry_cone", {}, cone_parameters};

PyResult<PyObject*> photometry_cone(PyObject*, PyObject* args, PyObject* kwargs) {
    using std::chrono::milliseconds;
    auto bound = VANTU_TRY(python::bind_arguments(cone_spec, args, kwargs));
    const sources::GaiaCone cone{VANTU_TRY(bound.get("ra", python::to_f64)), VANTU_TRY(bound.get("dec", python::to_f64)),
                                 VANTU_TRY(bound.get("radius_deg", python::to_f64)),
                                 VANTU_TRY(bound.get("max_mag", python::to_f32))};
    const auto duration = [&](const char* name, std::uint64_t fallback) -> PyResult<milliseconds> {
        return milliseconds(VANTU_TRY(bound.get_or(name, python::to_u64, fallback)));
    };
    sources::SourcesTimings timings;
    timings.http.connect = VANTU_TRY(duration("connect_ms", 30000));
    timings.http.idle = VANTU_TRY(duration("idle_ms", 300000));
    timings.jobs.poll_interval = VANTU_TRY(duration("poll_ms", 2000));
    timings.jobs.time_limit = VANTU_TRY(duration("limit_ms", 900000));

    std::vector<std::pair<std::string, std::string>> notes;
    python::CallbackErrorSlot slot;
    python::PythonCancelPoll interrupts(Py_None, slot);
    auto stars = VANTU_TRY(python::run_with_callbacks(
        slot, [&]() -> std::expected<std::vector<sources::GaiaPhotometryStar>, sources::SourcesError> {
            auto client = sources::build_sources_http_client(timings);
            if (!client) return std::unexpected(std::move(client).error());
            client->notes = std::make_shared<const sources::NoteSink>(
                [&](const sources::SourcesNote& note) { notes.emplace_back(note.title, note.detail); });
            return sources::fetch_gaia_photometry_cone(*client, cone, interrupts);
        }));
    python::PyRef dict = python::PyRef::steal(python::checked_new(PyDict_New()));
    if (stars) {
        VANTU_TRY(python::dict_set_object(dict.get(), "stars", VANTU_TRY(stars_to_python(*stars))));
        VANTU_TRY(python::dict_set_object(dict.get(), "error", python::PyRef::borrow(Py_None).release()));
    } else {
        VANTU_TRY(python::dict_set_object(dict.get(), "stars", python::PyRef::borrow(Py_None).release()));
        VANTU_TRY(python::dict_set_str(dict.get(), "error", stars.error().display()));
    }
    VANTU_TRY(python::dict_set_object(dict.get(), "notes", VANTU_TRY(python::to_python(notes))));
    return dict.release();
}

PyResult<PyObject*> parse_photometry_csv(PyObject*, PyObject* text_object) {
    const std::string text = VANTU_TRY(python::to_text(text_object));
    auto stars = sources::parse_gaia_photometry_csv(text);
    if (!stars) return python::py_error(python::ErrorKind::value, stars.error().display());
    return stars_to_python(*stars);
}

PyResult<PyObject*> count_photometry_stars(PyObject*, PyObject* text_object) {
    const std::string text = VANTU_TRY(python::to_text(text_object));
    std::expected<std::vector<sources::GaiaPhotometryStar>, sources::SourcesError> stars;
    {
        python::ReleasedInterpreterLock released;
        stars = sources::parse_gaia_photometry_csv(text);
    }
    if (!stars) return python::py_error(python::ErrorKind::value, stars.error().display());
    return python::to_python(stars->size());
}

PyResult<PyObject*> merge_answers(PyObject*, PyObject* list) {
    const std::vector<std::string> texts = VANTU_TRY(python::to_list(python::to_text)(list));
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    std::string merged;
    {
        python::ReleasedInterpreterLock released;
        merged = sources::merge_csv_answers(views);
    }
    return python::to_python(merged);
}

constexpr python::Parameter query_parameters[] = {{"ra"}, {"dec"}, {"radius_deg"}, {"max_mag"}, {"service"}};
constexpr python::ParameterSpec query_spec{"sources_photometry_query", {}, query_parameters};

PyResult<PyObject*> photometry_query(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(python::bind_arguments(query_spec, args, kwargs));
    const sources::GaiaCone cone{VANTU_TRY(bound.get("ra", python::to_f64)), VANTU_TRY(bound.get("dec", python::to_f64)),
                                 VANTU_TRY(bound.get("radius_deg", python::to_f64)),
                                 VANTU_TRY(bound.get("max_mag", python::to_f32))};
    const std::string service = VANTU_TRY(bound.get("service", python::to_text));
    return python::to_python(sources::photometry_query(
        service == "esa" ? sources::GaiaTapService::esa_archive : sources::GaiaTapService::gavo_mirror, cone));
}

template <auto Impl>
PyObject* unary(PyObject* module, PyObject* argument) noexcept {
    return python::guard_object([&] { return Impl(module, argument); });
}

PyMethodDef methods[] = {
    {"sources_photometry_cone", python::keywords_method<photometry_cone>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sources_photometry_query", python::keywords_method<photometry_query>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"sources_parse_photometry_csv", unary<parse_photometry_csv>, METH_O, nullptr},
    {"sources_count_photometry_stars", unary<count_photometry_stars>, METH_O, nullptr},
    {"sources_merge_csv_answers", unary<merge_answers>, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_sources_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
