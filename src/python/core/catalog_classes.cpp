/*
 * Exposes the engine's star catalog and its blind-solving index to Python as two classes without a
 * constructor. Objects come from functions called on the class, which open a data file or take a
 * list of tuples and wrap the finished engine value. File opening shares one template that
 * converts the arguments first, then works with the interpreter lock released, and leaves the
 * choice of exception to its caller. Methods on an object first downcast `self` and then read the
 * wrapped value. The class definitions are reached through accessor functions, because creating
 * objects, checking them and registering the classes need the same instance.
 */
#include "python/core/catalog_classes.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/to_python.hpp"

namespace vantu::python {
namespace {

using core::catalog::BlindIndex;
using core::catalog::CatalogStar;
using core::catalog::DataFileOpenError;
using core::catalog::StarCatalog;

// Shared by both `open` functions. An omitted path reaches the engine as an empty optional, which
// starts the search of the standard locations.
constexpr Parameter open_parameters[] = {{"path", "None"}};
constexpr ParameterSpec star_catalog_open_spec{"open", "StarCatalog", open_parameters};
constexpr Parameter from_stars_parameters[] = {{"stars"}};
constexpr ParameterSpec from_stars_spec{"from_stars", "StarCatalog", from_stars_parameters};
constexpr Parameter cone_search_parameters[] = {{"ra"}, {"dec"}, {"radius_deg"}, {"limit", "100"}};
// Receiver::self sets this spec apart from the others here, whose functions are called on the
// class and ignore their first argument.
constexpr ParameterSpec cone_search_spec{"cone_search", "StarCatalog", cone_search_parameters, Receiver::self};
constexpr ParameterSpec blind_index_open_spec{"open", "BlindIndex", open_parameters};

// Only NotFound maps to the file-not-found exception; every other kind becomes an I/O error.
// Taking the error by value lets its text be moved out.
std::unexpected<PendingPythonError> open_failure(DataFileOpenError error) {
    return py_error(error.kind == DataFileOpenError::Kind::NotFound ? ErrorKind::file_not_found : ErrorKind::io,
                    std::move(error.text));
}

// An (ra_deg, dec_deg, mag) tuple.
PyResult<CatalogStar> to_catalog_star(PyObject* object) {
    // The three numbers are checked as doubles, each under its own rule, before the magnitude is
    // narrowed to float for the engine.
    const auto [ra, dec, mag] = VANTU_TRY(to_f64_triple_in(object, {named(any_finite, "ra"), declination, named(any_finite, "mag")}));
    return CatalogStar{ra, dec, static_cast<float>(mag)};
}

// The nested result keeps two failures apart: the outer one is a Python error from the arguments,
// the inner one is the engine's refusal to open the file. Callers turn the inner one into an
// exception after this returns, when the lock is held again.
template <class Catalog>
PyResult<std::expected<Catalog, DataFileOpenError>> open_with_lock_released(const ParameterSpec& spec,
                                                                            PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(spec, args, kwargs));
    // Must happen before the lock is released, since converting the argument works on Python
    // objects.
    const auto path = VANTU_TRY(bound.get_optional("path", to_path));
    // Declared last, so it is destroyed first: the lock is back before `bound` and `path` go away,
    // yet the open in the return statement has already run without it.
    ReleasedInterpreterLock released;
    return Catalog::open(path);
}

PyResult<PyObject*> star_catalog_open(PyObject*, PyObject* args, PyObject* kwargs) {
    auto opened = VANTU_TRY(open_with_lock_released<StarCatalog>(star_catalog_open_spec, args, kwargs));
    if (!opened) return open_failure(std::move(opened).error());
    return create_class_object<StarCatalogInstance>(star_catalog_class(), std::move(*opened));
}

// Converts the whole list before building anything, so a bad tuple raises and no catalog is
// created. The lock stays held throughout.
PyResult<PyObject*> star_catalog_from_stars(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(from_stars_spec, args, kwargs));
    auto stars = VANTU_TRY(bound.get("stars", to_list(to_catalog_star)));
    return create_class_object<StarCatalogInstance>(star_catalog_class(), StarCatalog::from_stars(std::move(stars)));
}

PyResult<PyObject*> star_catalog_star_count(PyObject* self) {
    const auto* instance = VANTU_TRY(downcast<StarCatalogInstance>(star_catalog_class(), self));
    return to_python(instance->value.star_count());
}

// Checks `self` and the arguments, queries the engine without the lock, then copies the stars into
// plain tuples in the order the query gave them.
PyResult<PyObject*> star_catalog_cone_search(PyObject* self, PyObject* args, PyObject* kwargs) {
    const auto* instance = VANTU_TRY(downcast<StarCatalogInstance>(star_catalog_class(), self));
    auto bound = VANTU_TRY(bind_arguments(cone_search_spec, args, kwargs));
    const double ra = VANTU_TRY(bound.get("ra", to_f64_in(any_finite)));
    const double dec = VANTU_TRY(bound.get("dec", to_f64_in(between(-90.0, 90.0))));
    const double radius = VANTU_TRY(bound.get("radius_deg", to_f64_in(non_negative)));
    // The fallback for an omitted limit; the "100" in the parameter table is separate text and
    // must match it.
    const std::uint64_t limit = VANTU_TRY(bound.get_or("limit", to_u64, std::uint64_t{100}));
    // Declared outside the block so that the result survives it. The block ends the lock release
    // before any Python object is built; inside it, only engine data is touched.
    std::vector<CatalogStar> stars;
    {
        ReleasedInterpreterLock released;
        // The catalog stays alive without the lock because the caller of the method holds a
        // reference to `self` during the call.
        stars = instance->value.cone_query(ra, dec, radius, limit);
    }
    std::vector<std::tuple<double, double, float>> rows;
    rows.reserve(stars.size());
    for (const CatalogStar& star : stars) rows.emplace_back(star.ra, star.dec, star.mag);
    return to_python(rows);
}

// Same path as `star_catalog_open`, with the index type chosen through the template argument.
PyResult<PyObject*> blind_index_open(PyObject*, PyObject* args, PyObject* kwargs) {
    auto opened = VANTU_TRY(open_with_lock_released<BlindIndex>(blind_index_open_spec, args, kwargs));
    if (!opened) return open_failure(std::move(opened).error());
    return create_class_object<BlindIndexInstance>(blind_index_class(), std::move(*opened));
}

PyResult<PyObject*> blind_index_pattern_count(PyObject* self) {
    const auto* instance = VANTU_TRY(downcast<BlindIndexInstance>(blind_index_class(), self));
    return to_python(instance->value.pattern_count());
}

}  // namespace

// Built on the first call and then shared, so type checks and new objects refer to the same
// definition. With both constructor fields null, `open` and `from_stars` are the ways to get an
// object; the trailing `true` marks those two as called on the class.
ClassDefinition& star_catalog_class() {
    static ClassDefinition definition{
        .name = "StarCatalog",
        .doc_text = "A star catalog used as the reference for plate solving.",
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(StarCatalogInstance),
        .deallocate = &deallocate_instance<StarCatalogInstance>,
        .special_slots = {},
        .methods =
            {
                {&star_catalog_open_spec, {},
                 "Open a memory-mapped star tile catalog (files named \"stars-*.bin\").\n\n"
                 "`path` may be a catalog file, a directory holding catalogs (the deepest star catalog "
                 "inside is picked), or omitted to search the standard locations (`VANTU_STAR_DATA`, files "
                 "next to the program, and the catalog folders: `VANTU_CATALOG_DIR`, else "
                 "~/.local/share/vantu/catalogs, then ~/.local/share/vantu). :func:`fetch_catalogs` "
                 "downloads the catalogs and returns their paths.",
                 keywords_method<star_catalog_open>(), true},
                {&from_stars_spec, {},
                 "Build an in-memory catalog from (ra_deg, dec_deg, mag) tuples; meant for tests and "
                 "synthetic fields, not full-sky solving.",
                 keywords_method<star_catalog_from_stars>(), true},
                {nullptr, "star_count", "Total stars in the catalog (0 when unknown).",
                 &no_arguments_entry<star_catalog_star_count>},
                {&cone_search_spec, {},
                 "Stars within `radius_deg` of (ra, dec), brightest first, as (ra_deg, dec_deg, mag) tuples.",
                 keywords_method<star_catalog_cone_search>()},
            },
        .getters = {},
    };
    return definition;
}

// Follows the same pattern as the catalog class: no constructor, and `open` as the one function
// called on the class.
ClassDefinition& blind_index_class() {
    static ClassDefinition definition{
        .name = "BlindIndex",
        .doc_text = "A memory-mapped whole-sky blind-solving pattern index (`blind-*.idx`).",
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(BlindIndexInstance),
        .deallocate = &deallocate_instance<BlindIndexInstance>,
        .special_slots = {},
        .methods =
            {
                {&blind_index_open_spec, {},
                 "Open a prebuilt blind pattern index (a file ending in \".idx\").\n\n"
                 "`path` may be the index file, a directory holding one, or omitted to search the standard "
                 "locations (`VANTU_BLIND_INDEX`, files next to the program, and the catalog folders "
                 "that :meth:`StarCatalog.open` searches).",
                 keywords_method<blind_index_open>(), true},
                {nullptr, "pattern_count", "", &no_arguments_entry<blind_index_pattern_count>},
            },
        .getters = {},
    };
    return definition;
}

PyResult<void> register_star_catalog_class(PyObject* module) { return add_class(module, star_catalog_class()); }

PyResult<void> register_blind_index_class(PyObject* module) { return add_class(module, blind_index_class()); }

}  // namespace vantu::python
