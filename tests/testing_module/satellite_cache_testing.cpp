// Test-only entries of the satellite cache and the CelesTrak fetch, with this module's own
// copy of the cache clock fixed where asked:
//   satellite_cache_fetch(cache_dir, now=None, idle_s=None) -> SatelliteCatalog: the CelesTrak
//       fetch with the clock at `now` and a client that gives up after `idle_s` without data
//   satellite_cache_inventory(dir) -> [(path, time, size)], oldest first
//   satellite_cache_prune(dir, keep, budget) -> None
//   satellite_limited_body(url, limit) -> (status, body bytes or None)
//   satellite_element_providers(cache_dir) -> [(cache_dir, url, window_s, budget)] for CelesTrak
//       (window None), the mirror and SatChecker
//   satellite_resolve(time, cache_dir, now=None, window_s=None) -> SatelliteCatalog: the
//       provider cascade with the clock at `now` and both history windows of `window_s` seconds
#include <Python.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/satellites/satellite_errors.hpp"
#include "python/satellites/satellites_entries.hpp"
#include "python/binding/to_python.hpp"
#include "satellites/cache/cache_clock.hpp"
#include "satellites/cache/cache_inventory.hpp"
#include "satellites/cache/cache_prune.hpp"
#include "satellites/cache/limited_body.hpp"
#include "satellites/resolver/element_resolution.hpp"
#include "satellites/source/celestrak_fetch.hpp"
#include "satellites/source/element_providers.hpp"
#include "satellites/source/satellite_http_client.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using python::PyRef;
using python::PyResult;
using satellites::SatelliteError;

// Turns an engine result into a binding result. The error branch sets a Python exception, so call
// this only with the interpreter lock held, after any ReleasedInterpreterLock scope has closed.
template <class Value>
PyResult<Value> checked(std::expected<Value, SatelliteError> value) {
    if (!value) return std::unexpected(python::raise_satellite_error(std::move(value).error()));
    return std::move(*value);
}

// A cancel poll that lets the work run to its end. It touches no Python state, so it can be polled
// while the interpreter lock is released.
struct NeverStop final : base::CancelPoll {
    bool should_stop() override { return false; }
};

// None becomes an empty optional. A value that can't be converted comes back as -1.0 with a Python
// exception pending, and -1.0 can also be a real input, so the caller must test PyErr_Occurred()
// before using the result.
std::optional<double> optional_float(PyObject* object) {
    if (object == Py_None) return std::nullopt;
    return PyFloat_AsDouble(object);
}

// Runs `work(cancel)` without the interpreter lock on the cache clock fixed at `now` (the
// system clock with none), then makes its catalog an object.
template <class Work>
PyResult<PyObject*> catalog_at_clock(std::optional<double> now, Work work) {
    // Declared empty outside the inner block so that the result outlives it: filled without the
    // interpreter lock, read once the lock is back.
    std::optional<std::expected<satellites::SatelliteCatalog, SatelliteError>> catalog;
    {
        python::ReleasedInterpreterLock released;
        NeverStop never;
        // The clock is set just before the work and put back to the system clock right after it,
        // so a `now` given to one call doesn't carry over into the next.
        satellites::cache::set_satellite_wall_clock_for_testing(now);
        catalog.emplace(work(never));
        satellites::cache::set_satellite_wall_clock_for_testing(std::nullopt);
    }
    // Stays outside the block because raising the satellite error and creating the catalog object
    // both need the interpreter lock.
    return python::new_satellite_catalog_object(VANTU_TRY(checked(std::move(*catalog))));
}

// A C++ exception must not unwind into the C interpreter, hence noexcept and a body run through
// guard_object, which turns its PyResult into the returned pointer. The other entries here have
// the same shape.
PyObject* satellite_cache_fetch(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        PyObject *dir_object, *now_object = Py_None, *idle_object = Py_None;
        if (!PyArg_ParseTuple(args, "O|OO", &dir_object, &now_object, &idle_object)) return python::fetched_py_error();
        const auto dir = VANTU_TRY(python::to_path(dir_object));
        const auto now = optional_float(now_object);
        const auto idle_s = optional_float(idle_object);
        // One test covers both optional_float calls, and it has to come before either value is
        // used, since a failed conversion looks like -1.0.
        if (PyErr_Occurred()) return python::fetched_py_error();
        auto source = VANTU_TRY(checked(satellites::source::celestrak_source_with_dir(dir)));
        // The settings are copied from the existing client and only the idle timeout is replaced,
        // so the new client keeps the rest. Seconds become whole milliseconds with the fraction
        // cut off: 0.25 gives 250 and 0.0015 gives 1.
        if (idle_s) {
            auto settings = source.client.settings();
            settings.timeouts.idle = std::chrono::milliseconds(static_cast<long>(*idle_s * 1000));
            auto client = download::HttpClient::build(std::move(settings));
            if (!client) return python::py_error(python::ErrorKind::runtime, client.error().text);
            source.client = std::move(*client);
        }
        return catalog_at_clock(now, [&](NeverStop& never) { return satellites::source::fetch_celestrak_active(source, never); });
    });
}

PyObject* satellite_cache_inventory(PyObject*, PyObject* dir_object) noexcept {
    return python::guard_object([dir_object]() -> PyResult<PyObject*> {
        const auto dir = VANTU_TRY(python::to_path(dir_object));
        const auto entries = VANTU_TRY(checked(satellites::cache::list_satellite_cache(dir)));
        PyRef list = PyRef::steal(python::checked_new(PyList_New(0)));
        for (const auto& entry : entries) {
            // PyList_Append takes its own reference, so `item` drops its one at the end of each
            // pass. On an early return the PyRef around the list releases what was filled so far.
            PyRef item = PyRef::steal(VANTU_TRY(python::to_python(std::tuple(entry.path.string(), entry.time, entry.size))));
            if (PyList_Append(list.get(), item.get()) < 0) return python::fetched_py_error();
        }
        return list.release();
    });
}

PyObject* satellite_cache_prune(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        PyObject *dir_object, *keep_object;
        unsigned long long budget;
        if (!PyArg_ParseTuple(args, "OOK", &dir_object, &keep_object, &budget)) return python::fetched_py_error();
        const auto dir = VANTU_TRY(python::to_path(dir_object));
        std::optional<std::filesystem::path> keep;
        if (keep_object != Py_None) keep = VANTU_TRY(python::to_path(keep_object));
        // Success has no value to hand on, so the error is raised directly here and not through
        // checked().
        auto pruned = satellites::cache::prune_satellite_cache(dir, keep, budget);
        if (!pruned) return std::unexpected(python::raise_satellite_error(std::move(pruned).error()));
        Py_RETURN_NONE;
    });
}

PyObject* satellite_limited_body(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        const char* url;
        unsigned long long limit;
        if (!PyArg_ParseTuple(args, "sK", &url, &limit)) return python::fetched_py_error();
        auto client = satellites::source::build_satellite_http_client();
        if (!client) return python::py_error(python::ErrorKind::runtime, client.error());
        // Assigned inside the block and unpacked after it. `url` points into a string owned by
        // args, which the caller holds for the whole call, so it stays valid while the lock is
        // released.
        std::expected<satellites::cache::LimitedResponse, SatelliteError> response;
        {
            python::ReleasedInterpreterLock released;
            NeverStop never;
            response = satellites::cache::read_limited_body(*client, {url, std::nullopt}, {url, url}, limit, never);
        }
        auto read = VANTU_TRY(checked(std::move(response)));
        // An absent body becomes None, while a present body of length zero becomes an empty bytes
        // object. The size is passed explicitly, so null bytes inside the body don't cut it short.
        PyRef body = read.body ? PyRef::steal(python::checked_new(PyBytes_FromStringAndSize(
                                     read.body->data(), static_cast<Py_ssize_t>(read.body->size()))))
                               : PyRef::borrow(Py_None);
        // The "O" format adds a reference for the tuple, so `body` still releases its own on
        // return.
        return Py_BuildValue("(HO)", read.head.status, body.get());
    });
}

PyObject* satellite_element_providers(PyObject*, PyObject* dir_object) noexcept {
    return python::guard_object([dir_object]() -> PyResult<PyObject*> {
        const auto dir = VANTU_TRY(python::to_path(dir_object));
        const auto providers = VANTU_TRY(checked(satellites::source::build_element_providers(dir)));
        const auto& [celestrak, mirror, satchecker] = providers;
        // The empty optional fills the window's place for CelesTrak, so the three tuples keep the
        // same four positions.
        return python::to_python(std::tuple(
            std::tuple(celestrak.cache_dir.string(), celestrak.url, std::optional<long long>(), celestrak.cache_budget_bytes),
            std::tuple(mirror.cache_dir.string(), mirror.base_url, std::optional<long long>(mirror.window.count()),
                       mirror.cache_budget_bytes),
            std::tuple(satchecker.cache_dir.string(), satchecker.base_url,
                       std::optional<long long>(satchecker.window.count()), satchecker.cache_budget_bytes)));
    });
}

PyObject* satellite_resolve(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        double time;
        PyObject *dir_object, *now_object = Py_None, *window_object = Py_None;
        if (!PyArg_ParseTuple(args, "dO|OO", &time, &dir_object, &now_object, &window_object))
            return python::fetched_py_error();
        const auto dir = VANTU_TRY(python::to_path(dir_object));
        const auto now = optional_float(now_object);
        const auto window_s = optional_float(window_object);
        if (PyErr_Occurred()) return python::fetched_py_error();
        auto providers = VANTU_TRY(checked(satellites::source::build_element_providers(dir)));
        // Both history providers get the same window, in whole seconds: 90.9 gives 90. Without
        // window_s they keep the windows they were built with.
        if (window_s) {
            const std::chrono::seconds window(static_cast<long long>(*window_s));
            providers.mirror.window = providers.satchecker.window = window;
        }
        return catalog_at_clock(now, [&](NeverStop& never) {
            return satellites::resolver::resolve_elements_for_time(providers, time, never);
        });
    });
}

// The flag has to agree with how an entry reads its second parameter: METH_O passes the single
// argument itself, METH_VARARGS a tuple for PyArg_ParseTuple.
PyMethodDef methods[] = {
    {"satellite_cache_fetch", satellite_cache_fetch, METH_VARARGS, nullptr},
    {"satellite_cache_inventory", satellite_cache_inventory, METH_O, nullptr},
    {"satellite_cache_prune", satellite_cache_prune, METH_VARARGS, nullptr},
    {"satellite_limited_body", satellite_limited_body, METH_VARARGS, nullptr},
    {"satellite_element_providers", satellite_element_providers, METH_O, nullptr},
    {"satellite_resolve", satellite_resolve, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_satellite_cache_testing(PyObject* module) {
    // A failure here returns before any function is added. register_satellite_catalog_testing
    // makes the same call, so neither depends on the other having run.
    if (adopt_class(python::satellite_catalog_class()) < 0) return -1;
    return PyModule_AddFunctions(module, methods);
}

}  // namespace vantu::testing
