/*
 * Defines the Python `Star` class and reads Python collections of stars into the sorted list the
 * solvers take. A star can arrive as a `Star` object or as a bare (x, y, flux) tuple, and both
 * routes fill a missing peak and area in the same way. Numbers that are not finite are refused on
 * either route, so the flux sort has no NaN to order.
 */
#include "python/core/star_class.hpp"

#include <optional>
#include <string>

#include "base/float_text.hpp"
#include "core/flux_order.hpp"
#include "python/binding/attributes.hpp"
#include "python/binding/converters.hpp"
#include "base/result.hpp"

namespace vantu::python {
namespace {

constexpr Parameter star_parameters[] = {{"x"}, {"y"}, {"flux"}, {"peak", "None"}, {"area", "1"}};
constexpr ParameterSpec star_constructor{"__new__", "Star", star_parameters};

// Converts in the order of the fields and stops at the first bad one. With x=10, y=20 and
// flux=1200.5 alone, the star gets peak 1200.5 and area 1.
PyResult<core::Star> build_star(PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(star_constructor, args, kwargs));
    core::Star star;
    star.x = VANTU_TRY(bound.get("x", to_f64_in(any_finite)));
    star.y = VANTU_TRY(bound.get("y", to_f64_in(any_finite)));
    star.flux = VANTU_TRY(bound.get("flux", to_f64_in(any_finite)));
    const auto peak = VANTU_TRY(bound.get_optional("peak", to_f32_in(any_finite)));
    star.peak = peak.value_or(static_cast<float>(star.flux));
    star.area = VANTU_TRY(bound.get_or("area", to_u32, 1u));
    return star;
}

// Rounds for display only: x=1.234, y=5.678, flux=100 prints as `Star(x=1.23, y=5.68,
// flux=100.0)`. The cast needs no check because the slot is called with an object of this class.
PyResult<PyObject*> star_repr(PyObject* self) {
    const core::Star& star = reinterpret_cast<StarInstance*>(self)->value;
    return to_python("Star(x=" + base::format_fixed(star.x, 2) + ", y=" + base::format_fixed(star.y, 2) +
                     ", flux=" + base::format_fixed(star.flux, 1) + ")");
}

// A Star, or a true tuple of three numbers; nullopt for anything else. A failed number
// conversion is discarded unless it is no ordinary Exception (KeyboardInterrupt, ...); a number
// that is not finite is refused as a Star's own would be.
PyResult<std::optional<core::Star>> star_from_item(PyObject* item) {
    // Accepts subclasses of `Star` too, and copies the engine value out.
    if (PyObject_TypeCheck(item, class_object(star_class()))) return reinterpret_cast<StarInstance*>(item)->value;
    // A list of three numbers is refused, while a named tuple passes because it is a tuple
    // subclass.
    if (!PyTuple_Check(item) || PyTuple_Size(item) != 3) return std::nullopt;
    constexpr std::string_view field_names[] = {"x", "y", "flux"};
    double fields[3];
    for (Py_ssize_t i = 0; i < 3; ++i) {
        auto value = to_f64(PyTuple_GetItem(item, i));
        if (!value) {
            // An ordinary conversion error, as from ("a", 1, 2), becomes nullopt so that the
            // caller can raise its general message instead.
            if (!value.error().is_ordinary_exception()) return std::unexpected(std::move(value).error());
            return std::nullopt;
        }
        // Unlike a failed conversion, this error is returned as it is: (1, 2, nan) raises one that
        // names `flux`.
        fields[i] = VANTU_TRY(checked_number(*value, named(any_finite, field_names[i])));
    }
    return core::Star{fields[0], fields[1], fields[2], static_cast<float>(fields[2]), 1};
}

}  // namespace

// The fields are exposed as direct members of the instance, so they need no getter functions.
ClassDefinition& star_class() {
    static ClassDefinition definition{
        .name = "Star",
        .doc_text = "A detected or externally supplied star in 0-indexed pixel coordinates.",
        .constructor = &star_constructor,
        .construct = &constructor_entry<StarInstance, build_star>,
        .instance_size = sizeof(StarInstance),
        .deallocate = &deallocate_instance<StarInstance>,
        .special_slots = {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<star_repr>)}},
        .methods = {},
        .getters = {},
        .members = {VANTU_FIELD_MEMBER(StarInstance, x, nullptr), VANTU_FIELD_MEMBER(StarInstance, y, nullptr),
                    VANTU_FIELD_MEMBER(StarInstance, flux, nullptr), VANTU_FIELD_MEMBER(StarInstance, peak, nullptr),
                    VANTU_FIELD_MEMBER(StarInstance, area, nullptr)},
    };
    return definition;
}

// Works on any iterable, generators included, since no length is asked for; an empty one gives an
// empty list. One bad item fails the whole call.
PyResult<core::StarList> extract_star_list(PyObject* stars) {
    PyRef iterator = PyRef::steal(PyObject_GetIter(stars));
    if (!iterator) return fetched_py_error();
    core::StarList list;
    while (PyObject* raw = PyIter_Next(iterator.get())) {
        PyRef item = PyRef::steal(raw);
        auto star = VANTU_TRY(star_from_item(item.get()));
        if (!star) return py_error(ErrorKind::value, "stars must be vantu.Star objects or (x, y, flux) tuples");
        list.push_back(*star);
    }
    // PyIter_Next returns null both at the end and on an error, so this check keeps a failing
    // iterator from passing as a short list.
    if (PyErr_Occurred()) return fetched_py_error();
    // Sorting here means callers may pass stars in any order, and the solvers still start from the
    // brightest.
    core::sort_stars_by_flux_desc(list);
    return list;
}

PyResult<void> register_star_class(PyObject* module) { return add_class(module, star_class()); }

}  // namespace vantu::python
