// Test-only entries of the object catalog, which has no public entry of its own (parallax
// scene preparation is its caller): opening, records, detail records, name lookups, the
// footprint query, the digest and the object distances. Catalogs and distance files travel
// as capsules; engine records come back as dicts.
#include <Python.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/catalog/object_catalog.hpp"
#include "core/catalog/object_digest.hpp"
#include "core/catalog/object_distances.hpp"
#include "core/catalog/object_footprint.hpp"
#include "core/catalog/object_lookup.hpp"
#include "core/catalog/object_name_key.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/to_python.hpp"
#include "python/core/wcs_classes.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using namespace vantu::core::catalog;
using python::ErrorKind;
using python::PendingPythonError;
using python::PyRef;
using python::PyResult;

// The names act as type tags: PyCapsule_GetPointer compares them, so a distances capsule passed as
// a catalog raises an error instead of being read as the wrong type. A capsule stores only the
// pointer to its name, which these constants keep valid.
constexpr const char* catalog_capsule = "vantu_testing.ObjectCatalog";
constexpr const char* distances_capsule = "vantu_testing.ObjectDistances";

// Used for failures reported by the catalog and distance readers; bad arguments and sky query
// failures become value errors instead.
std::unexpected<PendingPythonError> os_error(const std::string& text) {
    return python::py_error(ErrorKind::io, text);
}

// Moves a value to the heap and ties its lifetime to a Python capsule. The name has to be the one
// later given to from_capsule for the same T, since the pointer itself carries no type.
template <class T>
PyResult<PyObject*> new_capsule(T value, const char* name) {
    auto owned = std::make_unique<T>(std::move(value));
    // The destructor is a lambda without captures, so it converts to a C function pointer, yet it
    // knows T from the enclosing template. It asks the capsule for its own name, because
    // GetPointer fails when the name does not match.
    PyObject* capsule = PyCapsule_New(owned.get(), name, [](PyObject* self) {
        delete static_cast<T*>(PyCapsule_GetPointer(self, PyCapsule_GetName(self)));
    });
    if (capsule == nullptr) return python::fetched_py_error();
    // Ownership is given up only once the capsule exists. If PyCapsule_New fails, the early return
    // above lets the unique_ptr free the value.
    owned.release();
    return capsule;
}

// Gives a borrowed, read-only pointer that is valid as long as the capsule lives; the entries use
// it only during the call, while their arguments hold the capsule. An object that is no capsule,
// or one with another name, gives the error already set by CPython.
template <class T>
PyResult<const T*> from_capsule(PyObject* object, const char* name) {
    auto* value = static_cast<const T*>(PyCapsule_GetPointer(object, name));
    if (value == nullptr) return python::fetched_py_error();
    return value;
}

// A dict built key by key; the first failed conversion is kept and returned.
class DictBuilder {
public:
    DictBuilder() : dict_(PyRef::steal(PyDict_New())) {}

    // Consumes the reference in value and returns the builder for chaining. Errors are kept rather
    // than returned, so a chain needs one check, in finish.
    DictBuilder& set(const char* key, PyResult<PyObject*> value) {
        // Once a step has failed, later ones change nothing, so the first error is the one
        // reported.
        if (failure_) return *this;
        if (!value) {
            failure_.emplace(std::move(value).error());
            return *this;
        }
        PyRef item = PyRef::steal(*value);
        // The dict takes its own reference and item drops the original. The error is fetched out
        // of the interpreter at once, so that it is not left pending while the rest of the chain
        // goes on.
        if (PyDict_SetItemString(dict_.get(), key, item.get()) < 0) failure_.emplace(PendingPythonError::fetch());
        return *this;
    }

    // Ends the chain by giving the dict, or the kept error, to the caller. Both are moved out, so
    // it is to be called once per builder.
    PyResult<PyObject*> finish() {
        if (!dict_) return python::fetched_py_error();
        if (failure_) return std::unexpected(std::move(*failure_));
        return dict_.release();
    }

private:
    PyRef dict_;
    std::optional<PendingPythonError> failure_;
};

// Converts a vector to a list of the same length and order; an empty vector gives an empty list.
// convert must return a new reference or an error, and the first error drops the partly filled
// list.
template <class T, class Convert>
PyResult<PyObject*> list_of(const std::vector<T>& values, Convert convert) {
    // The list is created at full length with null slots. It must not reach Python code before the
    // loop has filled them, but releasing it half filled is allowed.
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return python::fetched_py_error();
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = VANTU_TRY(convert(values[i]));
        // SET_ITEM steals the reference, so item is not released here, unlike in DictBuilder::set.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// The one dict form of a catalog object, whether it comes from a list, a table record, a detail
// member, a name match or a footprint query. A changed key therefore shows up in the results of
// all those entries.
PyResult<PyObject*> object_dict(const CatalogObject& object) {
    using python::to_python;
    return DictBuilder()
        .set("kind", to_python(object.kind))
        .set("ra_deg", to_python(object.ra_deg))
        .set("dec_deg", to_python(object.dec_deg))
        .set("magnitude", to_python(object.magnitude))
        .set("major_axis_arcmin", to_python(object.major_axis_arcmin))
        .set("minor_axis_arcmin", to_python(object.minor_axis_arcmin))
        .set("position_angle_deg", to_python(object.position_angle_deg))
        .set("designation", to_python(object.designation))
        .set("common_name", to_python(object.common_name))
        .set("object_id", to_python(object.object_id))
        .set("source", to_python(object.source))
        .set("aliases", to_python(object.aliases))
        .set("other_names", to_python(object.other_names))
        .set("alternate_ids", to_python(object.alternate_ids))
        .set("related_ids", to_python(object.related_ids))
        .finish();
}

// The "type" entry tells a test which other keys to expect, as the three geometries share few of
// them: an outline, for example, has rings but no ra_deg of its own.
PyResult<PyObject*> geometry_dict(const ShapeGeometry& geometry) {
    using python::to_python;
    if (const auto* point = std::get_if<PointGeometry>(&geometry)) {
        return DictBuilder()
            .set("type", to_python(std::string_view("point")))
            .set("ra_deg", to_python(point->ra_deg))
            .set("dec_deg", to_python(point->dec_deg))
            .finish();
    }
    if (const auto* ellipse = std::get_if<EllipseGeometry>(&geometry)) {
        return DictBuilder()
            .set("type", to_python(std::string_view("ellipse")))
            .set("ra_deg", to_python(ellipse->ra_deg))
            .set("dec_deg", to_python(ellipse->dec_deg))
            .set("major_axis_arcmin", to_python(ellipse->major_axis_arcmin))
            .set("minor_axis_arcmin", to_python(ellipse->minor_axis_arcmin))
            .set("position_angle_deg", to_python(ellipse->position_angle_deg))
            .finish();
    }
    // Whatever is neither point nor ellipse is taken as an outline. If the variant gains a fourth
    // alternative, std::get throws here until a branch is added above.
    const auto& outline = std::get<OutlineGeometry>(geometry);
    return DictBuilder()
        .set("type", to_python(std::string_view("outline")))
        .set("label", to_python(outline.label))
        .set("rings", list_of(outline.rings,
                              [](const OutlineRing& ring) {
                                  // A ring becomes (ring_flag, [(v0, v1), ...]), with the two
                                  // coordinates of each vertex in their stored order. A ring with
                                  // two vertices gives a flag and a list of two pairs.
                                  std::vector<std::pair<double, double>> vertices;
                                  for (const auto& v : ring.vertices) vertices.emplace_back(v[0], v[1]);
                                  return python::to_python(std::pair{ring.ring_flag, vertices});
                              }))
        .finish();
}

// Used both for the shapes inside a detail record and for find_object_shapes, so the two can be
// compared directly. A failed geometry conversion is kept by the builder like that of a plain
// field.
PyResult<PyObject*> shape_dict(const DetailShape& shape) {
    using python::to_python;
    return DictBuilder()
        .set("shape_id", to_python(shape.shape_id))
        .set("object_ref", to_python(shape.object_ref))
        .set("shape_kind", to_python(shape.shape_kind))
        .set("shape_subkind", to_python(shape.shape_subkind))
        .set("first_note", to_python(shape.first_note))
        .set("second_note", to_python(shape.second_note))
        .set("geometry", geometry_dict(shape.geometry))
        .finish();
}

// Nests the parts of a detail record: members and shapes as dicts, names and links as tuples. Each
// of the four lists is present even when empty, so tests need not check for missing keys.
PyResult<PyObject*> details_dict(const ObjectDetails& details) {
    using python::to_python;
    // A member carries a full object dict of its own, and its identifiers become (key, value,
    // extra) tuples.
    const auto member = [](const DetailMember& m) {
        return DictBuilder()
            .set("member_id", to_python(m.member_id))
            .set("source", to_python(m.source))
            .set("object", object_dict(m.object))
            .set("identifiers", list_of(m.identifiers, [](const MemberIdentifier& id) {
                     return to_python(std::tuple{id.key, id.value, id.extra});
                 }))
            .finish();
    };
    // Tests read names and links by position, so the order within these tuples must stay:
    // (name_kind, name, object_ref, qualifier) here and (link_kind, from_ref, to_ref, label) for
    // links.
    const auto name = [](const DetailName& n) {
        return to_python(std::tuple{n.name_kind, n.name, n.object_ref, n.qualifier});
    };
    const auto link = [](const DetailLink& l) { return to_python(std::tuple{l.link_kind, l.from_ref, l.to_ref, l.label}); };
    return DictBuilder()
        .set("object_id", to_python(details.object_id))
        .set("members", list_of(details.members, member))
        .set("names", list_of(details.names, name))
        .set("links", list_of(details.links, link))
        .set("shapes", list_of(details.shapes, shape_dict))
        .finish();
}

PyResult<const ObjectCatalog*> catalog_arg(PyObject* object) {
    return from_capsule<ObjectCatalog>(object, catalog_capsule);
}

// Finds the table in either layout that has one. The catalog must not hold an ObjectList, for
// which std::get would throw, so callers rule that out first. The reference points into the
// catalog and shares its lifetime.
const ObjectTable& query_table(const ObjectCatalog& catalog) {
    if (const auto* table = std::get_if<ObjectTable>(&catalog.layout)) return *table;
    return std::get<SectionedObjectCatalog>(catalog.layout).table;
}

// Argument check for entries that work on a table only. It turns the list layout into a value
// error before query_table is reached.
PyResult<const ObjectTable*> table_arg(PyObject* object) {
    const ObjectCatalog* catalog = VANTU_TRY(catalog_arg(object));
    VANTU_RETURN_IF(std::holds_alternative<ObjectList>(catalog->layout),
                    PendingPythonError(ErrorKind::value, "a first-layout catalog has no table"));
    return &query_table(*catalog);
}

// open_object_catalog(path) -> capsule; OSError with "{path}: {reason}"
PyResult<PyObject*> open_catalog(PyObject*, PyObject* path_object) {
    const auto path = VANTU_TRY(python::to_path(path_object));
    // The error is turned into a Python one while the expected still holds it; on success the
    // catalog is moved into the capsule, so the local one is spent after that.
    auto catalog = open_object_catalog(path);
    if (!catalog) return os_error(catalog.error().text());
    return new_capsule(std::move(*catalog), catalog_capsule);
}

// object_catalog_info(catalog) -> dict of the layout and, for sectioned files, the directory
PyResult<PyObject*> catalog_info(PyObject*, PyObject* capsule) {
    using python::to_python;
    const ObjectCatalog* catalog = VANTU_TRY(catalog_arg(capsule));
    // The list layout has no table to describe, so it returns early with just two keys. The checks
    // that follow can rely on a table being there.
    if (const auto* list = std::get_if<ObjectList>(&catalog->layout)) {
        return DictBuilder()
            .set("layout", to_python(std::string_view("list")))
            .set("object_count", to_python(list->objects.size()))
            .finish();
    }
    const ObjectTable& table = query_table(*catalog);
    // A named builder lets both table layouts share these keys; the layout name and the section
    // keys are added below, depending on the layout.
    DictBuilder info;
    info.set("object_count", to_python(table.object_count))
        .set("band_count", to_python(table.tiling.n_bands))
        .set("name_count", to_python(table.name_count))
        .set("table_offset", to_python(table.offset))
        .set("table_length", to_python(table.length));
    const auto* sectioned = std::get_if<SectionedObjectCatalog>(&catalog->layout);
    // A plain table ends here. The keys about sections exist only for sectioned files, so a test
    // should look at "layout" before reading them.
    if (sectioned == nullptr) return info.set("layout", to_python(std::string_view("table"))).finish();
    // Turns an optional position in the sections vector into that section's (offset, length), or
    // None when the file has no such section. A position of 2 reports the third entry of
    // "sections". The index is used unchecked, so it has to be one that belongs to this same
    // catalog.
    const auto section_name = [&](const std::optional<std::size_t>& position) -> PyResult<PyObject*> {
        if (!position) return PyRef::borrow(Py_None).release();
        const ObjectSection& section = sectioned->sections[*position];
        return to_python(std::pair{section.offset, section.length});
    };
    return info.set("layout", to_python(std::string_view("sectioned")))
        .set("capabilities", to_python(sectioned->capabilities))
        .set("unknown_section_count", to_python(sectioned->unknown_section_count))
        .set("sections", list_of(sectioned->sections,
                                 [](const ObjectSection& section) {
                                     // The name is a character array that may be padded with zero
                                     // bytes. It is copied at full size and cut at the first zero:
                                     // 'a', 'b', 0, 0 gives "ab". With no zero byte, find returns
                                     // npos and substr keeps the whole name.
                                     const std::string name(section.name.data(), section.name.size());
                                     return python::to_python(
                                         std::tuple{name.substr(0, name.find('\0')), section.instance});
                                 }))
        .set("detail_index", section_name(sectioned->detail_index))
        .set("detail_data", section_name(sectioned->detail_data))
        .set("provenance_json", section_name(sectioned->provenance_json))
        .set("outline_vertices", section_name(sectioned->outline_vertices))
        .finish();
}

// catalog_object(catalog, index) -> dict
PyResult<PyObject*> catalog_object(PyObject*, PyObject* args) {
    PyObject* capsule;
    unsigned long long index;
    // K wraps negative numbers, so -1 becomes the largest 64-bit value and is then refused as out
    // of range in a list catalog.
    if (!PyArg_ParseTuple(args, "OK", &capsule, &index)) return python::fetched_py_error();
    const ObjectCatalog* catalog = VANTU_TRY(catalog_arg(capsule));
    if (const auto* list = std::get_if<ObjectList>(&catalog->layout)) {
        // With three objects, indexes 0 to 2 pass and 3 is refused. This guard is needed because
        // the vector's operator[] does not check.
        VANTU_RETURN_IF(index >= list->objects.size(), PendingPythonError(ErrorKind::value, "no such object"));
        return object_dict(list->objects[index]);
    }
    // Objects of a table are not held in memory as a vector but read one at a time, so failure is
    // reported as an OSError here and as a value error for the list layout.
    auto object = read_object_record(query_table(*catalog), index);
    if (!object) return os_error(object.error().text);
    return object_dict(*object);
}

// object_details(catalog, index) -> dict or None; first-layout records are the derived ones
PyResult<PyObject*> object_details(PyObject*, PyObject* args) {
    PyObject* capsule;
    unsigned long long index;
    if (!PyArg_ParseTuple(args, "OK", &capsule, &index)) return python::fetched_py_error();
    const ObjectCatalog* catalog = VANTU_TRY(catalog_arg(capsule));
    if (const auto* list = std::get_if<ObjectList>(&catalog->layout)) {
        // Checked against details rather than objects, as that is the vector indexed below.
        VANTU_RETURN_IF(index >= list->details.size(), PendingPythonError(ErrorKind::value, "no such object"));
        return details_dict(list->details[index]);
    }
    auto details = read_object_details(*catalog, index);
    // Two layers are unwrapped in turn: the expected says whether reading worked, and the optional
    // inside it says whether the object has a detail record. Having none is a normal outcome and
    // gives None, not an error.
    if (!details) return os_error(details.error().text);
    if (!*details) return PyRef::borrow(Py_None).release();
    return details_dict(**details);
}

// derived_object_details(catalog, index, member_id) -> dict of the record derived from the object
PyResult<PyObject*> derived_object_details(PyObject*, PyObject* args) {
    PyObject* capsule;
    unsigned long long index;
    const char* member_id;
    // The s format lends a pointer into the Python string, which stays valid because the argument
    // tuple is alive for the whole call. None and text with embedded zero characters are refused
    // by the parser.
    if (!PyArg_ParseTuple(args, "OKs", &capsule, &index, &member_id)) return python::fetched_py_error();
    // Goes through table_arg, so a list catalog is refused. Its derived records are already
    // available from object_details.
    auto object = read_object_record(*VANTU_TRY(table_arg(capsule)), index);
    if (!object) return os_error(object.error().text);
    return details_dict(object_details_from_record(*object, member_id));
}

// Registered with METH_O, so the second parameter is the name itself and not an argument tuple.
PyResult<PyObject*> normalize_name(PyObject*, PyObject* name) {
    return python::to_python(normalize_object_name(VANTU_TRY(python::to_text(name))));
}

// name_key_lower_bound(catalog, key) -> int
PyResult<PyObject*> name_key_lower_bound(PyObject*, PyObject* args) {
    PyObject *capsule, *key;
    if (!PyArg_ParseTuple(args, "OO", &capsule, &key)) return python::fetched_py_error();
    // The key is passed on as given, without normalize_object_name, so a test can probe the search
    // with any text, including keys that no object has.
    auto bound = find_name_key_lower_bound(*VANTU_TRY(table_arg(capsule)), VANTU_TRY(python::to_text(key)));
    if (!bound) return os_error(bound.error().text);
    return python::to_python(*bound);
}

// lookup_objects_by_name(catalog, name) -> [(object dict, filed name)]
PyResult<PyObject*> lookup_by_name(PyObject*, PyObject* args) {
    PyObject *capsule, *name;
    if (!PyArg_ParseTuple(args, "OO", &capsule, &name)) return python::fetched_py_error();
    auto matches = lookup_v3_objects_by_name(*VANTU_TRY(table_arg(capsule)), VANTU_TRY(python::to_text(name)));
    if (!matches) return os_error(matches.error().text);
    return list_of(*matches, [](const NameMatch& match) -> PyResult<PyObject*> {
        // PyTuple_Pack takes its own references, so both parts are held in PyRef and dropped on
        // return. This also releases the object dict when converting the name fails.
        PyRef object = PyRef::steal(VANTU_TRY(object_dict(match.object)));
        PyRef name = PyRef::steal(VANTU_TRY(python::to_python(match.name)));
        return python::checked_new(PyTuple_Pack(2, object.get(), name.get()));
    });
}

// find_object_shapes(catalog, object_id) -> [shape dict]
PyResult<PyObject*> object_shapes(PyObject*, PyObject* args) {
    PyObject *capsule, *id;
    if (!PyArg_ParseTuple(args, "OO", &capsule, &id)) return python::fetched_py_error();
    // Takes any catalog layout, unlike the name entries, which insist on a table.
    auto shapes = find_object_shapes(*VANTU_TRY(catalog_arg(capsule)), VANTU_TRY(python::to_text(id)));
    if (!shapes) return os_error(shapes.error().text);
    return list_of(*shapes, shape_dict);
}

// Row form shared by objects_in_footprint and list_objects_in_footprint, so tests can compare the
// two results field by field.
PyResult<PyObject*> placed_dict(const ObjectInField& placed) {
    using python::to_python;
    return DictBuilder()
        .set("orientation_deg", to_python(placed.orientation_deg))
        .set("object", object_dict(placed.object))
        .set("x", to_python(placed.x))
        .set("y", to_python(placed.y))
        .set("semi_major_px", to_python(placed.semi_major_px))
        .set("semi_minor_px", to_python(placed.semi_minor_px))
        .finish();
}

// Parsed form of the arguments that footprint_matches and objects_in_footprint have in common.
// Both pointers are borrowed from Python objects in the argument tuple, so the struct must not
// outlive the call.
struct FootprintArguments {
    const ObjectCatalog* catalog;
    const core::Wcs* wcs;
    std::uint32_t width;
    std::uint32_t height;
    FootprintFilter filter;
};

// (catalog, wcs, width, height, *, limit=None, kinds=(), max_magnitude=None,
//  min_major_arcmin=None, named_only=False, match_extent=True, order=0)
PyResult<FootprintArguments> footprint_arguments(PyObject* args, PyObject* kwargs) {
    // Names, format letters and output pointers correspond by position: eleven of each, with a
    // null ending the names. Adding an option means changing all three together.
    static const char* keywords[] = {"catalog", "wcs", "width", "height", "limit", "kinds", "max_magnitude",
                                     "min_major_arcmin", "named_only", "match_extent", "order", nullptr};
    // The parser leaves the variable of an omitted argument untouched, so the initial values are
    // the defaults. kinds starts as null instead of None: leaving it out skips the conversion,
    // while an explicit None goes to the list converter.
    PyObject *capsule, *wcs, *limit = Py_None, *kinds = nullptr, *max_magnitude = Py_None, *min_major = Py_None;
    unsigned int width, height;
    int named_only = 0, match_extent = 1;
    unsigned char order = 0;
    // Four arguments are required; the dollar sign makes the rest keyword-only. The p letters
    // store truth values as int, which is why those two variables are not bool. The b letter
    // accepts 0 to 255 and raises an overflow error beyond that.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOII|$OOOOppb", const_cast<char**>(keywords), &capsule, &wcs,
                                     &width, &height, &limit, &kinds, &max_magnitude, &min_major, &named_only,
                                     &match_extent, &order)) {
        return python::fetched_py_error();
    }
    FootprintArguments parsed{VANTU_TRY(catalog_arg(capsule)), VANTU_TRY(python::downcast_wcs(wcs)), width, height, {}};
    // Limits left at None keep the default state of the filter fields, so "no limit" is never
    // encoded as a number such as 0.
    if (limit != Py_None) parsed.filter.limit = VANTU_TRY(python::to_u64(limit));
    if (kinds != nullptr) {
        for (const std::uint32_t kind : VANTU_TRY(python::to_list(python::to_u32)(kinds))) {
            parsed.filter.kinds.push_back(static_cast<std::uint8_t>(kind));
        }
    }
    if (max_magnitude != Py_None) parsed.filter.max_magnitude = VANTU_TRY(python::to_f32(max_magnitude));
    if (min_major != Py_None) parsed.filter.min_major_arcmin = VANTU_TRY(python::to_f32(min_major));
    parsed.filter.named_only = named_only != 0;
    parsed.filter.match_extent = match_extent != 0;
    // Checked before the cast, since casting would accept other numbers silently: 4 passes, while
    // 5 to 255 get past the parser and are refused here. The bound has to follow FootprintOrder
    // when that enum grows.
    VANTU_RETURN_IF(order > 4, PendingPythonError(ErrorKind::value, "order must be 0..4"));
    parsed.filter.order = static_cast<FootprintOrder>(order);
    return parsed;
}

// Failures of region building and footprint matching are reported as value errors, even when the
// query was reading the catalog.
std::unexpected<PendingPythonError> sky_query_error(const SkyQueryError& error) {
    return python::py_error(ErrorKind::value, error.text());
}

// footprint_matches(...) -> [(object dict, distance_deg, score, centre_inside)], ordered
PyResult<PyObject*> footprint_matches(PyObject*, PyObject* args, PyObject* kwargs) {
    const FootprintArguments parsed = VANTU_TRY(footprint_arguments(args, kwargs));
    // The query is done in two steps, first the sky region of the image and then the match against
    // it. This exposes distance and score, which the placed dicts of objects_in_footprint do not
    // carry.
    auto region = footprint_region(*parsed.wcs, parsed.width, parsed.height);
    if (!region) return sky_query_error(region.error());
    auto matches = match_objects_in_footprint(*parsed.catalog, *region, parsed.filter);
    if (!matches) return sky_query_error(matches.error());
    // The matches keep the order the query returned, so tests can check the order option directly.
    // Each part is held in a PyRef, so a failed conversion releases the earlier ones.
    return list_of(*matches, [](const FootprintMatch& match) -> PyResult<PyObject*> {
        PyRef object = PyRef::steal(VANTU_TRY(object_dict(match.object)));
        PyRef distance = PyRef::steal(VANTU_TRY(python::to_python(match.distance_deg)));
        PyRef score = PyRef::steal(VANTU_TRY(python::to_python(match.score)));
        PyRef inside = PyRef::steal(VANTU_TRY(python::to_python(match.centre_inside)));
        return python::checked_new(PyTuple_Pack(4, object.get(), distance.get(), score.get(), inside.get()));
    });
}

// objects_in_footprint(...) -> [placed dict]
PyResult<PyObject*> objects_in_footprint(PyObject*, PyObject* args, PyObject* kwargs) {
    const FootprintArguments parsed = VANTU_TRY(footprint_arguments(args, kwargs));
    // Takes the same arguments as footprint_matches but leaves the region to the engine, and
    // returns positions and sizes in pixels.
    auto placed = collect_objects_in_footprint(*parsed.catalog, *parsed.wcs, parsed.width, parsed.height,
                                               parsed.filter);
    if (!placed) return sky_query_error(placed.error());
    return list_of(*placed, placed_dict);
}

// list_objects_in_footprint(catalog, wcs, width, height) -> [placed dict], largest first
PyResult<PyObject*> list_in_footprint(PyObject*, PyObject* args) {
    PyObject *capsule, *wcs;
    unsigned int width, height;
    if (!PyArg_ParseTuple(args, "OOII", &capsule, &wcs, &width, &height)) return python::fetched_py_error();
    // This variant takes no filter argument, so its results depend on the catalog, the WCS and the
    // image size alone.
    auto placed = list_objects_in_footprint(*VANTU_TRY(catalog_arg(capsule)), *VANTU_TRY(python::downcast_wcs(wcs)),
                                            width, height);
    if (!placed) return sky_query_error(placed.error());
    return list_of(*placed, placed_dict);
}

PyResult<PyObject*> catalog_digest(PyObject*, PyObject* capsule) {
    // Returned as raw bytes, 32 for SHA-256, and not as hex text. PyBytes_FromStringAndSize copies
    // them, so the local digest may go out of scope.
    const base::Sha256Digest digest = object_catalog_digest(*VANTU_TRY(catalog_arg(capsule)));
    return python::checked_new(
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(digest.data()), static_cast<Py_ssize_t>(digest.size())));
}

// read_object_distances(path, catalog) -> capsule; OSError with the reader's text
PyResult<PyObject*> read_distances(PyObject*, PyObject* args) {
    PyObject *path_object, *capsule;
    if (!PyArg_ParseTuple(args, "OO", &path_object, &capsule)) return python::fetched_py_error();
    const auto path = VANTU_TRY(python::to_path(path_object));
    // The catalog is needed for reading the file, so a test has to open one first. A wrong capsule
    // is reported before the distance file is opened.
    auto distances = read_object_distances(path, *VANTU_TRY(catalog_arg(capsule)));
    if (!distances) return os_error(distances.error().text);
    return new_capsule(std::move(*distances), distances_capsule);
}

// Sources keep their stored order, so the "source" number in a distance dict can be used as an
// index into this list. Each source is a list of its texts.
PyResult<PyObject*> distances_info(PyObject*, PyObject* capsule) {
    using python::to_python;
    const auto* distances = VANTU_TRY(from_capsule<ObjectDistances>(capsule, distances_capsule));
    std::vector<std::vector<std::string>> sources;
    for (const DistanceSource& source : distances->sources) sources.emplace_back(source.texts.begin(), source.texts.end());
    return DictBuilder()
        .set("label", to_python(distances->label))
        .set("sources", to_python(sources))
        .set("entry_count", to_python(distances->entries.size()))
        .finish();
}

// Converts a lookup result, with None for an object that has no distance. The distances passed in
// must be the same ones the lookup ran on, as the source index is worked out from their storage.
PyResult<PyObject*> distance_dict(const ObjectDistances& distances, const std::optional<ObjectDistance>& found) {
    using python::to_python;
    if (!found) return PyRef::borrow(Py_None).release();
    std::optional<std::size_t> source;
    // The entry points at its source, and subtracting the start of the vector gives the index: a
    // pointer to the third source becomes 2. A null pointer skips this and gives None in the dict.
    if (found->source != nullptr) source = static_cast<std::size_t>(found->source - distances.sources.data());
    return DictBuilder()
        .set("lower_pc", to_python(found->lower_pc))
        .set("upper_pc", to_python(found->upper_pc))
        .set("object_id", to_python(found->object_id))
        .set("distance_pc", to_python(found->distance_pc))
        .set("source", to_python(source))
        .set("note", to_python(found->note))
        .set("reference_object", to_python(found->reference_object))
        .set("basis", to_python(distance_basis_name(found->basis)))
        .set("method", to_python(distance_method_name(found->method)))
        .finish();
}

// find_object_distance_entry(distances, id) -> dict or None
PyResult<PyObject*> distance_entry(PyObject*, PyObject* args) {
    PyObject *capsule, *id;
    if (!PyArg_ParseTuple(args, "OO", &capsule, &id)) return python::fetched_py_error();
    const auto* distances = VANTU_TRY(from_capsule<ObjectDistances>(capsule, distances_capsule));
    // Looks up by id alone and needs no catalog; object_distance_for instead starts from a catalog
    // object.
    return distance_dict(*distances, find_object_distance_entry(*distances, VANTU_TRY(python::to_text(id))));
}

// object_distance_for(distances, catalog, index) -> dict or None
PyResult<PyObject*> distance_for(PyObject*, PyObject* args) {
    PyObject *distances_object, *capsule;
    unsigned long long index;
    if (!PyArg_ParseTuple(args, "OOK", &distances_object, &capsule, &index)) return python::fetched_py_error();
    const auto* distances = VANTU_TRY(from_capsule<ObjectDistances>(distances_object, distances_capsule));
    const ObjectCatalog* catalog = VANTU_TRY(catalog_arg(capsule));
    // Both branches fill this local, so the lookup below is the same for all layouts. A list entry
    // is copied, because the catalog is shared and const, while a freshly read record can be
    // moved.
    CatalogObject object;
    if (const auto* list = std::get_if<ObjectList>(&catalog->layout)) {
        VANTU_RETURN_IF(index >= list->objects.size(), PendingPythonError(ErrorKind::value, "no such object"));
        object = list->objects[index];
    } else {
        auto read = read_object_record(query_table(*catalog), index);
        if (!read) return os_error(read.error().text);
        object = std::move(*read);
    }
    return distance_dict(*distances, object_distance_for(*distances, object));
}

// Makes a C function for each implementation. As Impl is a template argument, every instance has
// its own address without captured state, which is what a PyMethodDef row needs. An exception must
// not cross into the interpreter's C code, so the call goes through guard_object and the wrapper
// is noexcept.
template <auto Impl>
PyObject* entry(PyObject* module, PyObject* args) noexcept {
    return python::guard_object([&] { return Impl(module, args); });
}

// The same wrapper with the third parameter that CPython passes to functions flagged
// METH_KEYWORDS.
template <auto Impl>
PyObject* keywords(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
    return python::guard_object([&] { return Impl(module, args, kwargs); });
}

// The flag of each row must fit its function: METH_O passes the single argument itself,
// METH_VARARGS a tuple. The keyword functions have three parameters, so they are cast to
// PyCFunction, and METH_KEYWORDS makes CPython call them with all three. The last row of nulls
// ends the table.
PyMethodDef methods[] = {
    {"open_object_catalog", entry<open_catalog>, METH_O, nullptr},
    {"object_catalog_info", entry<catalog_info>, METH_O, nullptr},
    {"catalog_object", entry<catalog_object>, METH_VARARGS, nullptr},
    {"object_details", entry<object_details>, METH_VARARGS, nullptr},
    {"derived_object_details", entry<derived_object_details>, METH_VARARGS, nullptr},
    {"normalize_object_name", entry<normalize_name>, METH_O, nullptr},
    {"name_key_lower_bound", entry<name_key_lower_bound>, METH_VARARGS, nullptr},
    {"lookup_objects_by_name", entry<lookup_by_name>, METH_VARARGS, nullptr},
    {"find_object_shapes", entry<object_shapes>, METH_VARARGS, nullptr},
    {"footprint_matches", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&keywords<footprint_matches>)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"objects_in_footprint",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&keywords<objects_in_footprint>)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"list_objects_in_footprint", entry<list_in_footprint>, METH_VARARGS, nullptr},
    {"object_catalog_digest", entry<catalog_digest>, METH_O, nullptr},
    {"read_object_distances", entry<read_distances>, METH_VARARGS, nullptr},
    {"object_distances_info", entry<distances_info>, METH_O, nullptr},
    {"find_object_distance_entry", entry<distance_entry>, METH_VARARGS, nullptr},
    {"object_distance_for", entry<distance_for>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_object_catalog_testing(PyObject* module) {
    // The WCS class is adopted first, as the footprint entries take WCS objects. If that fails, -1
    // is returned and none of the functions are added.
    if (adopt_class(python::wcs_class()) < 0) return -1;
    return PyModule_AddFunctions(module, methods);
}

}  // namespace vantu::testing
