// `fetch_catalogs`: the catalog download with the lock released; Ctrl-C stops a transfer or
// a lock wait, removes the partial file and releases the lock.
#include "python/download/catalog_download_entry.hpp"

#include "base/result.hpp"
#include "download/catalog/catalog_datasets.hpp"
#include "download/catalog/catalog_download.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/module_additions.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/binding/result_helpers.hpp"

namespace vantu::python {
namespace {

// datasets may be given by position, cache_dir by keyword only.
constexpr Parameter fetch_parameters[] = {{"datasets", "None"}, keyword("cache_dir", "None")};
constexpr ParameterSpec fetch_spec{"fetch_catalogs", {}, fetch_parameters};

constexpr std::string_view fetch_doc =
    "Download and cache the published catalogs; returns a dict of dataset\n"
    "file name to verified local path (pathlib.Path).\n"
    "\n"
    "`datasets` lists file names such as \"stars-lite-tycho2.bin\". The default\n"
    "is the lightweight solver set plus the object, Solar System and transient\n"
    "annotation data; `datasets=\"all\"` selects the complete standard bundle,\n"
    "while the much larger \"stars-deep-gaia20.bin\" must be named explicitly.\n"
    "Files are SHA-256 verified and cached, so repeated calls are cheap. The\n"
    "server is the https origin in VANTU_CATALOG_BUNDLE_BASE; the cache is\n"
    "`cache_dir`, else VANTU_CACHE_DIR, else the user cache folder.";

// The selection functions report a bad name as plain text; here it becomes a ValueError, unlike
// download failures, which fetch_catalogs raises as RuntimeError.
PyResult<download::CatalogSelection> selection_or_value_error(std::expected<download::CatalogSelection, std::string> selection) {
    if (!selection) return py_error(ErrorKind::value, std::move(selection).error());
    return std::move(*selection);
}

PyResult<PyObject*> fetch_catalogs(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(fetch_spec, args, kwargs));
    const auto cache_dir = VANTU_TRY(bound.get_optional("cache_dir", to_path));
    // The raw slot is passed on instead of a converted value, because this argument may be
    // missing, None, one string or a list, and the helper tells these apart. It runs before the
    // download, so a bad selection costs no transfer.
    const download::CatalogSelection selection = VANTU_TRY(catalog_selection_argument(bound.slot("datasets")));
    CallbackErrorSlot slot;
    PythonCancelPoll interrupts(Py_None, slot);  // pending signals only
    // A pending signal's exception leaves through VANTU_TRY, while paths keeps the download's own
    // outcome for the test that follows.
    auto paths = VANTU_TRY(run_with_callbacks(slot, [&] {
        return download::fetch_catalog_bundle(selection, cache_dir, interrupts);
    }));
    if (!paths) return py_error(ErrorKind::runtime, paths.error().display());
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    // The paths are turned into Python objects after the download has ended. A failed conversion
    // returns at once, and the owner frees the partly filled dict.
    for (const auto& [name, path] : *paths) VANTU_TRY(dict_set_converted(dict.get(), name, path));
    return dict.release();
}

FunctionDefinition& fetch_function() {
    static FunctionDefinition definition{&fetch_spec, {}, fetch_doc, keywords_method<fetch_catalogs>()};
    return definition;
}

}  // namespace

PyResult<download::CatalogSelection> catalog_selection_argument(PyObject* datasets) {
    if (datasets == nullptr || datasets == Py_None) return download::default_catalog_selection();
    // Strings are handled before lists because a str is itself iterable: read as a list, "all"
    // would become the names "a", "l" and "l".
    if (PyUnicode_Check(datasets)) {
        auto name = to_text(datasets);
        if (!name) return py_error(ErrorKind::value, "datasets must be \"all\", a dataset file name, or a list of file names");
        // There is no branch for the word "all" here; it goes to selection_of_dataset like a file
        // name.
        return selection_or_value_error(download::selection_of_dataset(*name));
    }
    // to_list(to_text) builds a converter for a list of strings, which is then applied to the
    // argument.
    auto names = to_list(to_text)(datasets);
    if (!names) {
        // Only ordinary failures become the ValueError; KeyboardInterrupt and the like pass.
        if (!names.error().is_ordinary_exception()) return std::unexpected(std::move(names).error());
        return py_error(ErrorKind::value, "datasets must be \"all\", a dataset file name, or a list of file names");
    }
    return selection_or_value_error(download::selection_of_datasets(*names));
}

PyResult<void> register_fetch_catalogs(PyObject* module) { return add_function(module, fetch_function()); }

}  // namespace vantu::python
