/*
 * Puts core::Wcs and core::Solution in front of Python as two frozen classes. A method entry first
 * turns its receiver into a pointer to the engine value inside the Python object, then binds and
 * converts arguments, calls a core function and converts the answer; getters are handed the engine
 * value directly. The two class definitions at the end tie these functions to their Python names,
 * and the same definitions serve type checks, object creation and registration. Failures travel as
 * PyResult errors, which VANTU_TRY passes up to the caller.
 */
#include "python/core/wcs_classes.hpp"

#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "core/wcs/wcs_fits_keywords.hpp"
#include "core/wcs/wcs_repr.hpp"
#include "python/binding/attributes.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/to_python.hpp"
#include "python/core/wcs_header_lookup.hpp"

namespace vantu::python {
namespace {

using SkyTuple = std::tuple<double, double>;

// Fixes the order (ra, dec) in one place, so pixel_to_world, footprint and Solution.center cannot
// disagree about it.
SkyTuple sky_tuple(core::SkyPosition sky) { return {sky.ra, sky.dec}; }

// The pointer leads into the Python object's own storage and carries no reference, so it may be
// used just as long as the caller keeps the object alive. A method's receiver meets this for the
// length of the call.
PyResult<const core::Solution*> downcast_solution(PyObject* object) {
    const SolutionInstance* instance = VANTU_TRY(downcast<SolutionInstance>(solution_class(), object));
    return &instance->value;
}

// Stores a new key and value in `dict`, both owned here; the first failure is passed on.
PyResult<void> store(PyObject* dict, PyResult<PyObject*> key, PyResult<PyObject*> value) {
    // Both results are taken into owners before either is tested. If the key was made but the
    // value failed, the early return below still releases the key; testing first would leak it.
    // value_or copies the pointer and leaves the error in place for the lines that follow.
    PyRef owned_key = PyRef::steal(key.value_or(nullptr));
    PyRef owned_value = PyRef::steal(value.value_or(nullptr));
    if (!key) return std::unexpected(std::move(key).error());
    if (!value) return std::unexpected(std::move(value).error());
    // PyDict_SetItem takes its own references, so the two owners still drop theirs on return. A
    // repeated key would replace the earlier value and keep its first position.
    if (PyDict_SetItem(dict, owned_key.get(), owned_value.get()) < 0) return fetched_py_error();
    return {};
}

// The visitor picks the to_python overload by the type the card holds, so an integer keyword stays
// an int and is not turned into a float. A new alternative in the variant needs a matching
// overload, or this stops compiling.
PyResult<PyObject*> card_value_to_python(const core::WcsCardValue& value) {
    return std::visit([](const auto& held) { return to_python(held); }, value);
}

// The keyword cards as a dict in card order: str, int or float values.
PyResult<PyObject*> wcs_cards_to_dict(const core::Wcs& wcs) {
    // The dict has an owner while it is filled, so a card that fails to convert frees the partial
    // dict on the way out. release() then hands the single reference to the caller.
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    for (const core::WcsCard& card : core::wcs_fits_cards(wcs)) {
        VANTU_TRY(store(dict.get(), to_python(card.keyword), card_value_to_python(card.value)));
    }
    return dict.release();
}

// {(p, q): coefficient} for as many terms as both the term list and the coefficients have.
PyResult<PyObject*> coefficient_dict(const std::vector<core::SipTerm>& terms, const std::vector<double>& coefficients) {
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    // Term i and coefficient i belong together by position. With three terms and no coefficients
    // the loop does not run and the result is an empty dict, which is how a missing inverse
    // polynomial shows up in sip_coefficients.
    for (std::size_t i = 0; i < terms.size() && i < coefficients.size(); ++i) {
        // The exponents become a plain tuple of ints, which Python can hash, so a caller can write
        // d[(2, 0)].
        const std::tuple<int, int> term(terms[i].p, terms[i].q);
        VANTU_TRY(store(dict.get(), to_python(term), to_python(coefficients[i])));
    }
    return dict.release();
}

// ---- Wcs ----

constexpr Parameter pixel_parameters[] = {{"x"}, {"y"}};
// The names in this table are the strings that bound.get asks for in the entry below. A renamed
// parameter has to change in both places.
constexpr ParameterSpec pixel_to_world_spec{"pixel_to_world", "Wcs", pixel_parameters, Receiver::self};

// The receiver is checked before the arguments are bound, so a wrong object is reported ahead of a
// wrong argument. Both coordinates must be finite, but they may lie outside the image, since a Wcs
// is given no image size here.
PyResult<PyObject*> pixel_to_world(PyObject* self, PyObject* args, PyObject* kwargs) {
    const core::Wcs* wcs = VANTU_TRY(downcast_wcs(self));
    const auto bound = VANTU_TRY(bind_arguments(pixel_to_world_spec, args, kwargs));
    const double x = VANTU_TRY(bound.get("x", to_f64_in(any_finite)));
    const double y = VANTU_TRY(bound.get("y", to_f64_in(any_finite)));
    return to_python(sky_tuple(core::wcs_pixel_to_world(*wcs, x, y)));
}

constexpr Parameter sky_parameters[] = {{"ra"}, {"dec"}};
constexpr ParameterSpec world_to_pixel_spec{"world_to_pixel", "Wcs", sky_parameters, Receiver::self};

PyResult<PyObject*> world_to_pixel(PyObject* self, PyObject* args, PyObject* kwargs) {
    const core::Wcs* wcs = VANTU_TRY(downcast_wcs(self));
    const auto bound = VANTU_TRY(bind_arguments(world_to_pixel_spec, args, kwargs));
    const double ra = VANTU_TRY(bound.get("ra", to_f64_in(any_finite)));
    // The declination is held to the range -90 to 90, while ra above is merely required to be
    // finite: 370 or -10 degrees goes on to the core function, and a declination of 95 is refused
    // here.
    const double dec = VANTU_TRY(bound.get("dec", to_f64_in(between(-90.0, 90.0))));
    const auto pixel = core::wcs_world_to_pixel(*wcs, ra, dec);
    // A position without a pixel is an ordinary answer and not an error, so it becomes None. The
    // caller expects a reference of its own, hence None goes through borrow and release like a new
    // object.
    if (!pixel) return PyRef::borrow(Py_None).release();
    return to_python(std::tuple<double, double>(pixel->x, pixel->y));
}

constexpr Parameter size_parameters[] = {{"width"}, {"height"}};
constexpr ParameterSpec footprint_spec{"footprint", "Wcs", size_parameters, Receiver::self};

// The image size comes from the caller as an argument. The corners keep the order in which
// core::footprint yields them, so a change of order there is visible to Python code.
PyResult<PyObject*> footprint(PyObject* self, PyObject* args, PyObject* kwargs) {
    const core::Wcs* wcs = VANTU_TRY(downcast_wcs(self));
    const auto bound = VANTU_TRY(bind_arguments(footprint_spec, args, kwargs));
    const std::uint32_t width = VANTU_TRY(bound.get("width", to_u32));
    const std::uint32_t height = VANTU_TRY(bound.get("height", to_u32));
    std::vector<SkyTuple> corners;
    for (const core::SkyPosition corner : core::footprint(*wcs, width, height)) corners.push_back(sky_tuple(corner));
    return to_python(corners);
}

PyResult<PyObject*> sip_coefficients(PyObject* self) {
    const core::Wcs* wcs = VANTU_TRY(downcast_wcs(self));
    // This test has to come before the dereference below, because a linear solution holds no
    // distortion at all.
    if (!wcs->sip) return PyRef::borrow(Py_None).release();
    const core::SipDistortion& sip = *wcs->sip;
    // A and B are stored against the forward term list, AP and BP against the list of all terms.
    // coefficient_dict pairs by index, so using the wrong list would not fail; it would attach
    // coefficients to the wrong powers.
    const std::vector<core::SipTerm> forward = core::sip_forward_terms(sip.order);
    const std::vector<core::SipTerm> all = core::sip_all_terms(sip.order);
    // The tuples hold references, which avoids copying the vectors. They point at the two local
    // lists and at the distortion inside the receiver, and these all outlive the loop.
    const std::tuple<const char*, const std::vector<core::SipTerm>&, const std::vector<double>&> sets[] = {
        {"A", forward, sip.a}, {"B", forward, sip.b}, {"AP", all, sip.ap}, {"BP", all, sip.bp}};
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    for (const auto& [name, terms, coefficients] : sets) {
        // store takes ownership of the inner dict. If building one of the four fails, the outer
        // dict and the sets already added are released together.
        VANTU_TRY(store(dict.get(), to_python(std::string_view(name)), coefficient_dict(terms, coefficients)));
    }
    return dict.release();
}

PyResult<PyObject*> wcs_fits_header_cards(PyObject* self) {
    const core::Wcs* wcs = VANTU_TRY(downcast_wcs(self));
    return wcs_cards_to_dict(*wcs);
}

// The default texts here stand beside the real fallback values given to get_or in the entry.
// Change both together, or the declared default and the one in effect drift apart.
constexpr Parameter from_center_parameters[] = {
    {"center"}, {"crpix"}, {"scale_arcsec_px"}, {"rotation_deg", "0.0"}, {"flipped", "False"}};
// Unlike the specs above, this one names no Receiver::self: the entry builds a new object and
// ignores its first parameter. The trailing true in its class table row goes with that, as it does
// for from_header.
constexpr ParameterSpec from_center_spec{"from_center_scale_rotation", "Wcs", from_center_parameters};

PyResult<PyObject*> from_center_scale_rotation(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(from_center_spec, args, kwargs));
    const auto [ra, dec] = VANTU_TRY(bound.get("center", to_f64_pair_in(named(any_finite, "ra"), named(any_finite, "dec"))));
    const auto [x, y] = VANTU_TRY(bound.get("crpix", to_f64_pair_in(named(any_finite, "x"), named(any_finite, "y"))));
    // The scale must be positive because a scale of zero would make the CD matrix all zeros, which
    // has no inverse for the way back from sky to pixel.
    const double scale = VANTU_TRY(bound.get("scale_arcsec_px", to_f64_in(positive)));
    const double rotation = VANTU_TRY(bound.get_or("rotation_deg", to_f64_in(any_finite), 0.0));
    const bool flipped = VANTU_TRY(bound.get_or("flipped", to_bool, false));
    return new_wcs_object(core::from_center_scale_rotation({ra, dec}, {x, y}, scale, rotation, flipped));
}

constexpr Parameter from_header_parameters[] = {{"header"}};
constexpr ParameterSpec from_header_spec{"from_header", "Wcs", from_header_parameters};

PyResult<PyObject*> from_header(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(from_header_spec, args, kwargs));
    // The lookup stores the bare header pointer without a reference. That is enough because the
    // argument is held by the call and the lookup is a local that ends with it.
    PythonHeaderLookup lookup(bound.slot("header"));
    auto read = core::wcs_from_header(lookup);
    // There are three outcomes. An error means that a lookup was stopped, for example by
    // KeyboardInterrupt, and just then may take_stop_error be called. A result holding nothing
    // means the keywords describe no usable solution and gives None. Otherwise the Wcs is moved
    // into a new object.
    if (!read) return std::unexpected(lookup.take_stop_error());
    if (!*read) return PyRef::borrow(Py_None).release();
    return new_wcs_object(std::move(**read));
}

PyResult<PyObject*> wcs_repr(PyObject* self) {
    const core::Wcs* wcs = VANTU_TRY(downcast_wcs(self));
    return to_python(core::wcs_repr(*wcs));
}

// A getter of a value derived from the held Wcs.
template <auto Derive>
PyResult<PyObject*> derived(const core::Wcs& wcs) {
    // The core function is a template argument, so each use makes a plain function with the
    // signature computed_getter takes, and no state has to be stored.
    return to_python(Derive(wcs));
}

PyResult<PyObject*> read_crval(const core::Wcs& wcs) { return to_python(std::tuple(wcs.crval[0], wcs.crval[1])); }
PyResult<PyObject*> read_crpix(const core::Wcs& wcs) { return to_python(std::tuple(wcs.crpix[0], wcs.crpix[1])); }
// The four matrix elements are stored flat, row after row, and are regrouped into rows: 1, 2, 3, 4
// is returned as ((1, 2), (3, 4)).
PyResult<PyObject*> read_cd(const core::Wcs& wcs) {
    return to_python(std::tuple(std::tuple(wcs.cd[0], wcs.cd[1]), std::tuple(wcs.cd[2], wcs.cd[3])));
}
// A linear solution gives None here, in step with sip_coefficients, so Python code can use either
// one to test for distortion.
PyResult<PyObject*> read_sip_order(const core::Wcs& wcs) {
    if (!wcs.sip) return PyRef::borrow(Py_None).release();
    return to_python(wcs.sip->order);
}

// ---- Solution ----


PyResult<PyObject*> solution_fits_header_cards(PyObject* self) {
    // Goes through the same helper as the Wcs method, so solution.fits_header_cards() and
    // solution.wcs.fits_header_cards() give equal dicts.
    const core::Solution* solution = VANTU_TRY(downcast_solution(self));
    return wcs_cards_to_dict(solution->wcs);
}

PyResult<PyObject*> solution_fits_header_text(PyObject* self) {
    const core::Solution* solution = VANTU_TRY(downcast_solution(self));
    return to_python(core::wcs_header_text(solution->wcs));
}

PyResult<PyObject*> solution_repr(PyObject* self) {
    const core::Solution* solution = VANTU_TRY(downcast_solution(self));
    return to_python(core::solution_repr(*solution));
}

// The Wcs is copied into a new Python object, so it stays valid after the Solution is gone. Each
// read makes another object: solution.wcs is solution.wcs is False.
PyResult<PyObject*> read_solution_wcs(const core::Solution& solution) { return new_wcs_object(solution.wcs); }
PyResult<PyObject*> read_center(const core::Solution& solution) {
    return to_python(sky_tuple(core::solution_center(solution)));
}
// ra and dec each compute the center again and take one component, so they agree with the center
// tuple without a stored copy.
PyResult<PyObject*> read_ra(const core::Solution& solution) { return to_python(core::solution_center(solution).ra); }
PyResult<PyObject*> read_dec(const core::Solution& solution) { return to_python(core::solution_center(solution).dec); }

// A getter of a Solution that reads the same-named Wcs getter of its wcs.
template <auto Read>
PyResult<PyObject*> of_solution_wcs(const core::Solution& solution) {
    // Reads the nested value in place and creates no temporary Wcs object on the way.
    return Read(solution.wcs);
}

}  // namespace

PyResult<const core::Wcs*> downcast_wcs(PyObject* object) {
    const WcsInstance* instance = VANTU_TRY(downcast<WcsInstance>(wcs_class(), object));
    return &instance->value;
}

// The parameter is taken by value and moved on, so a caller with a temporary pays for no copy,
// while read_solution_wcs pays for exactly one.
PyResult<PyObject*> new_wcs_object(core::Wcs wcs) {
    return create_class_object<WcsInstance>(wcs_class(), std::move(wcs));
}

PyResult<PyObject*> new_solution_object(core::Solution solution) {
    return create_class_object<SolutionInstance>(solution_class(), std::move(solution));
}

// The definition is a function static, built on the first call, and later calls return the same
// one. Rows with a parameter spec leave their name empty; rows without a spec carry the name
// themselves and use the entry for methods without arguments. Both constructor fields are null, so
// instances come from the from_ methods or from new_wcs_object.
ClassDefinition& wcs_class() {
    static ClassDefinition definition{
        .name = "Wcs",
        .doc_text = "A TAN-projection WCS. `crpix` is 0-indexed; FITS keyword output converts\n"
                    "to the 1-indexed FITS convention.",
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(WcsInstance),
        .deallocate = &deallocate_instance<WcsInstance>,
        .special_slots = {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<wcs_repr>)}},
        .methods =
            {
                {&from_center_spec, {},
                 "Construct from a field center, 0-indexed reference pixel, pixel scale\n"
                 "in arcsec/px, rotation in degrees east of north, and parity.",
                 keywords_method<from_center_scale_rotation>(), true},
                {&from_header_spec, {},
                 "Read a TAN or TAN-SIP solution from FITS WCS keywords, such as a FITS library's\n"
                 "header object or a plain dict; `None` when the keywords do not describe one.",
                 keywords_method<from_header>(), true},
                {&pixel_to_world_spec, {}, "Map a 0-indexed pixel coordinate to `(ra_deg, dec_deg)`.",
                 keywords_method<pixel_to_world>()},
                {&world_to_pixel_spec, {},
                 "Map `(ra_deg, dec_deg)` to a 0-indexed pixel coordinate, or `None`\n"
                 "when the position is on the far hemisphere, or where a distortion\n"
                 "without an inverse polynomial cannot be inverted.",
                 keywords_method<world_to_pixel>()},
                {&footprint_spec, {}, "The sky positions of the four image corners for `(width, height)`.",
                 keywords_method<footprint>()},
                {nullptr, "sip_coefficients",
                 "The SIP coefficients as a dict with the keys \"A\", \"B\", \"AP\" and \"BP\", each\n"
                 "mapping `(p, q)` to its coefficient; `None` for a purely linear solution.\n"
                 "\"AP\" and \"BP\" are empty when the distortion has no inverse polynomial.",
                 &no_arguments_entry<sip_coefficients>},
                {nullptr, "fits_header_cards",
                 "FITS WCS keywords as a dict: 1-indexed `CRPIX`, TAN projection, and\n"
                 "the complete SIP keyword set when distortion was fitted (AP/BP only\n"
                 "when the distortion has an inverse polynomial).",
                 &no_arguments_entry<wcs_fits_header_cards>},
            },
        .getters =
            {
                computed_getter<WcsInstance, read_crval>("crval"),
                computed_getter<WcsInstance, read_crpix>("crpix"),
                computed_getter<WcsInstance, read_cd>("cd"),
                computed_getter<WcsInstance, derived<core::scale_arcsec_px>>("scale_arcsec_px"),
                computed_getter<WcsInstance, derived<core::rotation_deg>>("rotation_deg"),
                computed_getter<WcsInstance, derived<core::flipped>>("flipped"),
                computed_getter<WcsInstance, read_sip_order>("sip_order"),
            },
    };
    return definition;
}

// Values that need computing or converting are getters, several of them borrowed from Wcs through
// of_solution_wcs. matched_stars and rms_arcsec are plain fields of the held value and are
// described as members, with no function of their own.
ClassDefinition& solution_class() {
    static ClassDefinition definition{
        .name = "Solution",
        .doc_text = "A successful plate solution.",
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(SolutionInstance),
        .deallocate = &deallocate_instance<SolutionInstance>,
        .special_slots = {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<solution_repr>)}},
        .methods =
            {
                {nullptr, "fits_header_cards", "FITS WCS keywords as a dict (1-indexed `CRPIX`, TAN projection).",
                 &no_arguments_entry<solution_fits_header_cards>},
                {nullptr, "fits_header_text",
                 "A minimal FITS header string of 80-column cards ending with `END`: the WCS\n"
                 "keywords, and the SIP keywords when distortion was fitted, for pasting into\n"
                 "the header interfaces of other programs.",
                 &no_arguments_entry<solution_fits_header_text>},
            },
        .getters =
            {
                computed_getter<SolutionInstance, read_solution_wcs>("wcs"),
                computed_getter<SolutionInstance, read_center>("center"),
                computed_getter<SolutionInstance, read_ra>("ra"),
                computed_getter<SolutionInstance, read_dec>("dec"),
                computed_getter<SolutionInstance, of_solution_wcs<derived<core::scale_arcsec_px>>>("scale_arcsec_px"),
                computed_getter<SolutionInstance, of_solution_wcs<derived<core::rotation_deg>>>("rotation_deg"),
                computed_getter<SolutionInstance, of_solution_wcs<derived<core::flipped>>>("flipped"),
            },
        .members = {VANTU_FIELD_MEMBER(SolutionInstance, matched_stars,
                                       "Number of detected stars matched to catalog stars."),
                    VANTU_FIELD_MEMBER(SolutionInstance, rms_arcsec, "RMS of match residuals, arcseconds.")},
    };
    return definition;
}

PyResult<void> register_wcs_classes(PyObject* module) {
    // If Wcs cannot be added, the error is returned at once and Solution is not tried.
    VANTU_TRY(add_class(module, wcs_class()));
    return add_class(module, solution_class());
}

}  // namespace vantu::python
