/*
 * Exposes the satellite catalog to Python as a class whose objects each hold one parsed catalog.
 * Three entry methods bind their arguments, call a reader and pass its result through one helper,
 * which wraps the catalog or turns the reader's error into a Python one. Length and repr borrow
 * the catalog from the receiver first, while the attribute readers are handed it directly.
 * Creation, receiver checks and registration share one static class definition, so it must stay a
 * single object.
 */
#include "python/satellites_entries.hpp"

#include <string>
#include <string_view>

#include "base/quoted_text.hpp"
#include "base/result.hpp"
#include "python/attributes.hpp"
#include "python/converters.hpp"
#include "python/satellite_errors.hpp"
#include "python/to_python.hpp"
#include "satellites/element_file.hpp"
#include "satellites/omm_text_reader.hpp"
#include "satellites/tle_text_reader.hpp"

namespace vantu::python {
namespace {

using satellites::SatelliteCatalog;
using satellites::SatelliteError;

constexpr Parameter open_parameters[] = {{"path"}};
constexpr ParameterSpec open_spec{"open", "SatelliteCatalog", open_parameters};
// Both text entries share this list. The default shown here and the fallback in catalog_from_text
// both say inline and must change together.
constexpr Parameter text_parameters[] = {{"text"}, {"source", "\"inline\""}};
constexpr ParameterSpec from_omm_json_spec{"from_omm_json", "SatelliteCatalog", text_parameters};
constexpr ParameterSpec from_tle_text_spec{"from_tle_text", "SatelliteCatalog", text_parameters};

// The expected is taken by value, so both outcomes can be moved out of it: the error into the
// Python exception, the catalog into the new object.
PyResult<PyObject*> catalog_object(std::expected<SatelliteCatalog, SatelliteError> catalog) {
    if (!catalog) return std::unexpected(raise_satellite_error(std::move(catalog).error()));
    return new_satellite_catalog_object(std::move(*catalog));
}

PyResult<PyObject*> catalog_open(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(open_spec, args, kwargs));
    const auto path = VANTU_TRY(bound.get("path", to_path));
    return catalog_object(satellites::open_element_file(path));
}

// Spec and Parse are template arguments, so each text format gets a plain function of its own with
// its parameter list built in. The two views own nothing; Parse reads them while the caller still
// holds the argument strings.
template <const ParameterSpec& Spec, auto Parse>
PyResult<PyObject*> catalog_from_text(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(Spec, args, kwargs));
    const std::string_view text = VANTU_TRY(bound.get("text", to_text_view));
    const std::string_view source = VANTU_TRY(bound.get_or("source", to_text_view, std::string_view("inline")));
    return catalog_object(Parse(text, source));
}

// An empty catalog has length 0 and is therefore false in a Python condition. Python lengths are
// signed, hence the cast.
PyResult<Py_ssize_t> catalog_length(PyObject* self) {
    const SatelliteCatalog* catalog = VANTU_TRY(borrow_satellite_catalog(self));
    return static_cast<Py_ssize_t>(catalog->records().size());
}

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

// Field picks one member of the provenance, so the case of a catalog without provenance is written
// once for all four attributes that use it.
template <auto Field>
PyResult<PyObject*> read_provenance(const SatelliteCatalog& catalog) {
    const auto& provenance = catalog.provenance();
    // The caller owns what a getter returns, so None needs a reference of its own: borrow takes it
    // and release hands it over.
    if (!provenance) return PyRef::borrow(Py_None).release();
    return to_python(Field(*provenance));
}

std::string_view provider_of(const satellites::ElementProvenance& p) {
    return satellites::satellite_provider_text(p.provider);
}
std::string_view cache_state_of(const satellites::ElementProvenance& p) {
    return satellites::satellite_cache_state_text(p.cache_state);
}
const std::filesystem::path& cache_path_of(const satellites::ElementProvenance& p) { return p.cache_path; }
// An absent warning goes to to_python as an empty optional, whereas absent provenance has already
// been answered in read_provenance.
const std::optional<std::string>& warning_of(const satellites::ElementProvenance& p) { return p.warning; }

}  // namespace

PyResult<const SatelliteCatalog*> borrow_satellite_catalog(PyObject* object) {
    // An object of another type fails here, before its memory is read as an instance.
    const auto* instance = VANTU_TRY(downcast<SatelliteCatalogInstance>(satellite_catalog_class(), object));
    return &instance->value;
}

PyResult<PyObject*> new_satellite_catalog_object(SatelliteCatalog catalog) {
    return create_class_object<SatelliteCatalogInstance>(satellite_catalog_class(), std::move(catalog));
}

ClassDefinition& satellite_catalog_class() {
    using Instance = SatelliteCatalogInstance;
    // Built on the first call and returned by reference from then on. No construct function is
    // given, so Python code gets its catalogs from the methods listed below, and C++ code from
    // new_satellite_catalog_object.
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

// The call also builds the definition if nothing has asked for it yet.
PyResult<void> register_satellites(PyObject* module) { return add_class(module, satellite_catalog_class()); }

}  // namespace vantu::python
