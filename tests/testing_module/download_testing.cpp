// Test-only entries of the catalog download, with the settings a test needs changed.
//   download_load_manifest(data: bytes) -> (version, [(name, key, bytes, sha256)],
//     [(name, encoding, key, bytes, sha256)]); the error's display text raises RuntimeError.
//   download_fetch_bundle(datasets=None, *, cache_dir, base_url=None, policy="max_age",
//     max_age_s=86400, now_ns=None, idle_ms=300000) -> {name: (path, sha256, bytes)}: the
//     bundle fetch under any manifest policy ("offline", "prefer_cached", "max_age",
//     "always_download"), on the configured server's base unless `base_url` names another, with
//     the manifest's age measured at `now_ns` (Unix time) when given; `datasets` as
//     fetch_catalogs takes it. Errors raise RuntimeError with the display text; Ctrl-C stops it.
#include <Python.h>

#include <chrono>

#include "download/bundle/bundle_fetch.hpp"
#include "download/bundle/bundle_manifest.hpp"
#include "download/catalog/catalog_download.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/download/catalog_download_entry.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/binding/to_python.hpp"

namespace vantu::testing {
namespace {

using python::PyResult;

// Opens the catalog download to tests, either parsing a manifest from bytes or fetching a bundle
// with a chosen policy, server base, clock and idle timeout. load_manifest flattens the parsed
// document into tuples that to_python can convert. fetch_bundle converts its arguments first, then
// builds the client and the configuration inside run_with_callbacks, and finally turns the fetched
// files into a dict. A fixed time, when given, passes through the namespace variable fixed_now,
// which calls share.
PyResult<PyObject*> load_manifest(PyObject*, PyObject* data) {
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    // The pointer leads into the bytes object itself, without a copy, so data must stay alive
    // while it is parsed. Asking for the size as well lets the data contain null bytes.
    if (PyBytes_AsStringAndSize(data, &bytes, &size) != 0) return python::fetched_py_error();
    auto document = download::load_bundle_manifest({bytes, static_cast<std::size_t>(size)});
    if (!document) return python::py_error(python::ErrorKind::runtime, document.error().display());
    // A file's key is optional, whereas a transport's key is a plain string; the tuple types keep
    // that difference for Python.
    std::vector<std::tuple<std::string, std::optional<std::string>, std::uint64_t, std::string>> files;
    for (const auto& f : document->files) files.emplace_back(f.name, f.key, f.bytes, f.sha256);
    std::vector<std::tuple<std::string, std::string, std::string, std::uint64_t, std::string>> transports;
    for (const auto& t : document->transports) transports.emplace_back(t.name, t.encoding, t.key, t.bytes, t.sha256);
    return python::to_python(std::tuple(document->version, files, transports));
}

// The clock function takes no arguments, so the time it reports has to live outside it. The value
// stays after a call, but a later call without now_ns does not install fixed_clock and so does not
// see it.
std::chrono::system_clock::time_point fixed_now;
std::chrono::system_clock::time_point fixed_clock() { return fixed_now; }

// max_age_s counts for "max_age" alone; the other policies ignore it. An unknown name becomes a
// ValueError instead of falling back to a default.
PyResult<download::ManifestPolicy> policy_of(const std::string& name, std::uint64_t max_age_s) {
    using P = download::ManifestPolicy;
    if (name == "offline") return P{P::Offline{}};
    if (name == "prefer_cached") return P{P::PreferCached{}};
    if (name == "always_download") return P{P::AlwaysDownload{}};
    if (name == "max_age") return P{P::MaxAge{std::chrono::seconds(max_age_s)}};
    return python::py_error(python::ErrorKind::value, "unknown policy " + name);
}

// These default texts are separate from the values given to get_or in fetch_bundle. "max_age",
// 86400 and 300000 stand in both places and have to change together.
constexpr python::Parameter fetch_parameters[] = {
    {"datasets", "None"},           python::keyword("cache_dir"),       python::keyword("base_url", "None"),
    python::keyword("policy", "'max_age'"), python::keyword("max_age_s", "86400"), python::keyword("now_ns", "None"),
    python::keyword("idle_ms", "300000")};
constexpr python::ParameterSpec fetch_spec{"download_fetch_bundle", {}, fetch_parameters};

PyResult<PyObject*> fetch_bundle(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(python::bind_arguments(fetch_spec, args, kwargs));
    const download::CatalogSelection selection = VANTU_TRY(python::catalog_selection_argument(bound.slot("datasets")));
    std::filesystem::path cache_root = VANTU_TRY(bound.get("cache_dir", python::to_path));
    const auto base_url = VANTU_TRY(bound.get_optional("base_url", python::to_text));
    // The policy name and the age are both converted before policy_of runs, so a malformed
    // max_age_s is refused even under a policy that does not use it.
    const download::ManifestPolicy policy = VANTU_TRY(policy_of(VANTU_TRY(bound.get_or("policy", python::to_text, std::string("max_age"))),
                                                                 VANTU_TRY(bound.get_or("max_age_s", python::to_u64, 86400))));
    const auto now_ns = VANTU_TRY(bound.get_optional("now_ns", python::to_i64));
    download::HttpTimeouts timeouts;
    // Only the idle timeout is replaced; the other timeouts keep the defaults of HttpTimeouts.
    timeouts.idle = std::chrono::milliseconds(VANTU_TRY(bound.get_or("idle_ms", python::to_u64, 300000)));
    python::CallbackErrorSlot slot;
    // There is no Python callback to ask, hence Py_None, and the poll serves interrupts alone. It
    // shares slot with run_with_callbacks, so slot is declared first and outlives both.
    python::PythonCancelPoll interrupts(Py_None, slot);
    // Two kinds of failure come back. VANTU_TRY returns early with an error from the Python side,
    // while a DownloadError stays inside fetched and is turned into a RuntimeError below.
    auto fetched = VANTU_TRY(python::run_with_callbacks(slot, [&]() -> std::expected<download::FetchedBundle, download::DownloadError> {
        auto client = download::build_download_client(timeouts);
        if (!client) return std::unexpected(std::move(client).error());
        // The configured bases are looked up even when base_url is given, because the
        // configuration takes the current and legacy bases as well as the one to fetch from.
        auto bases = download::catalog_bundle_bases();
        if (!bases) return std::unexpected(std::move(bases).error());
        download::CatalogFetchConfig config{cache_root, base_url.value_or(bases->current), bases->current, bases->legacy,
                                            policy, std::move(*client), interrupts};
        // fixed_now is set before the clock is installed, so the fetch cannot read a time left by
        // an earlier call. The cast is needed because a system clock may tick more coarsely than
        // nanoseconds; with microsecond ticks, 1999 ns becomes 1 microsecond.
        if (now_ns) {
            fixed_now = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(*now_ns)));
            config.clock = fixed_clock;
        }
        return download::fetch_catalog_files(config, selection);
    }));
    if (!fetched) return python::py_error(python::ErrorKind::runtime, fetched.error().display());
    // The dict is owned by a PyRef so that an early return from a failed insertion below frees it;
    // release then hands the reference to the caller.
    python::PyRef dict = python::PyRef::steal(python::checked_new(PyDict_New()));
    for (const auto& [name, file] : fetched->files)
        VANTU_TRY(python::dict_set_converted(dict.get(), name, std::tuple(file.path, file.sha256, file.bytes)));
    return dict.release();
}

// METH_O expects a plain function returning PyObject*, so this adapts load_manifest, with
// guard_object turning its result or error into that form. Capturing by reference is fine because
// the lambda runs before this returns.
PyObject* load_manifest_entry(PyObject* module, PyObject* argument) noexcept {
    return python::guard_object([&] { return load_manifest(module, argument); });
}

// The fetch needs METH_KEYWORDS beside METH_VARARGS, since all its parameters but datasets are
// declared with keyword.
PyMethodDef methods[] = {
    {"download_load_manifest", load_manifest_entry, METH_O, nullptr},
    {"download_fetch_bundle", python::keywords_method<fetch_bundle>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_download_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
