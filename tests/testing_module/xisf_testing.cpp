// Test-only entry of the XISF reader, for comparison against NumPy from pytest.
//   xisf_read(path, include_metadata) -> dict with "form", "samples" (bytes), "width",
//   "height", "channels", "cards" [(keyword, kind, value)], "image" (the image description)
//   and "metadata" (elements as dicts). Reader errors raise ValueError with the error's text.
//   xisf_property_array(path, id, accessor, first, second) -> (values, rows, columns) or None:
//   the numeric Property with that id among the image's children and the Metadata
//   properties, through read_real_array_property ("array"), read_real_matrix_property
//   ("matrix", columns, rows) or read_real_vector_property ("vector", length); None for
//   "any". Problem texts raise ValueError.
//   xisf_solution(path, keywords) -> (cards, error, warnings): the TAN cards
//   add_astrometric_solution_cards appends to a header of Integer cards with those keywords
//   [(keyword, kind, value)], and what read_astrometric_solution says of the image's
//   "AstrometricSolution:" properties: the error text or None, and the warnings.
#include <Python.h>

#include <string>
#include <variant>

#include "xisf/xisf_astrometric_solution.hpp"
#include "xisf/xisf_property_values.hpp"
#include "xisf/xisf_reader.hpp"

namespace vantu::testing {

namespace {

// Owns a new reference; null-safe. Builders return null with an exception set on failure.
struct Ref {
    // May be null when the creating call failed, so users test it before going on. Keep one Ref
    // per reference, since two holding the same object would each decrement it.
    PyObject* object;
    explicit Ref(PyObject* o) : object(o) {}
    ~Ref() { Py_XDECREF(object); }
    // Hands the reference to the caller and leaves null behind, so the destructor then drops
    // nothing. The builders call it only at the end, so an early return frees the partly built
    // container.
    PyObject* release() { return std::exchange(object, nullptr); }
};

// Bytes that are not valid UTF-8 become lone surrogates instead of raising, so odd file text still
// reaches the test: byte 0xFF arrives as U+DCFF.
PyObject* text(const std::string& value) {
    return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "surrogateescape");
}

// None is returned as a new reference too, because the callers hand the result to put or to an N
// format, which consume one in either case.
PyObject* optional_text(const std::optional<std::string>& value) { return value ? text(*value) : Py_NewRef(Py_None); }

// Sets dict[key] = value, stealing value; false on failure.
bool put(PyObject* dict, const char* key, PyObject* value) {
    // A null value means its builder failed with an exception set. Accepting it here lets callers
    // nest builders inside put and test a whole chain with one condition.
    if (value == nullptr) return false;
    const int status = PyDict_SetItemString(dict, key, value);
    // The dict takes its own reference, so the one passed in is dropped whether or not the
    // insertion worked.
    Py_DECREF(value);
    return status == 0;
}

// Converts the items in order with make, which must return a new reference, or null with an
// exception set. The first failure drops the partial list and returns null; an empty container
// gives an empty list.
template <class Items, class Make>
PyObject* list_of(const Items& items, Make make) {
    Ref list(PyList_New(0));
    if (list.object == nullptr) return nullptr;
    for (const auto& item : items) {
        PyObject* converted = make(item);
        if (converted == nullptr || PyList_Append(list.object, converted) < 0) {
            Py_XDECREF(converted);
            return nullptr;
        }
        // PyList_Append added its own reference, so the one from make is released here.
        Py_DECREF(converted);
    }
    return list.release();
}

// Keys go through text and PyDict_SetItem rather than put, because names come from the file and
// may hold bytes that need the surrogate handling. PyDict_SetItem steals nothing, so both Refs
// release theirs on each turn.
PyObject* attribute_dict(const xisf::AttributeMap& attributes) {
    Ref dict(PyDict_New());
    if (dict.object == nullptr) return nullptr;
    for (const auto& [name, value] : attributes) {
        Ref key(text(name));
        Ref item(text(value));
        if (key.object == nullptr || item.object == nullptr || PyDict_SetItem(dict.object, key.object, item.object) < 0)
            return nullptr;
    }
    return dict.release();
}

// Calls itself through list_of for the children, so the nesting of the dicts follows the nesting
// of the elements, and an element without children gets an empty list.
PyObject* element_dict(const xisf::XisfElement& element) {
    Ref dict(PyDict_New());
    if (dict.object == nullptr) return nullptr;
    // An absent block becomes None while a present but empty one becomes empty bytes, so a test
    // can tell them apart. The bytes are copied and do not depend on the element's lifetime.
    PyObject* block = element.block ? PyBytes_FromStringAndSize(reinterpret_cast<const char*>(element.block->data()),
                                                                 static_cast<Py_ssize_t>(element.block->size()))
                                    : Py_NewRef(Py_None);
    if (!put(dict.object, "name", text(element.name)) || !put(dict.object, "content", text(element.content)) ||
        !put(dict.object, "attributes", attribute_dict(element.attributes)) ||
        !put(dict.object, "children", list_of(element.children, element_dict)) || !put(dict.object, "block", block))
        return nullptr;
    return dict.release();
}

PyObject* value_tuple(const fits::FitsValue& value) {
    // Indexed by the numeric value of kind(), so the names must stay in the order of that
    // enumeration.
    static const char* const kinds[] = {"Logical", "Integer", "Float", "String", "Raw"};
    PyObject* payload;
    // Each as_ call gives a pointer that is null when the value is of another kind. The last
    // branch dereferences as_raw untested because it is the only kind left once the other four are
    // ruled out.
    if (const bool* b = value.as_logical()) payload = PyBool_FromLong(*b);
    else if (const auto* i = value.as_integer()) payload = PyLong_FromLongLong(*i);
    else if (const auto* f = value.as_float()) payload = PyFloat_FromDouble(*f);
    else payload = text(value.as_string() ? *value.as_string() : *value.as_raw());
    if (payload == nullptr) return nullptr;
    // The N format takes over the payload reference, so it is not released here. An integer card
    // value 0 becomes ("Integer", 0).
    return Py_BuildValue("(sN)", kinds[static_cast<int>(value.kind())], payload);
}

PyObject* card_tuple(const fits::FitsCard& card) {
    PyObject* value = value_tuple(card.value);
    if (value == nullptr) return nullptr;
    // N consumes both references. If text returned null, Py_BuildValue returns null as well and
    // the exception already set stands.
    return Py_BuildValue("(NN)", text(card.keyword), value);
}

// The six keys are present for every property, with None for an absent optional, so tests can
// index the dict without checking first.
PyObject* property_dict(const xisf::XisfProperty& property) {
    Ref dict(PyDict_New());
    if (dict.object == nullptr || !put(dict.object, "id", text(property.id)) ||
        !put(dict.object, "type", text(property.type)) || !put(dict.object, "value", optional_text(property.value)) ||
        !put(dict.object, "comment", optional_text(property.comment)) ||
        !put(dict.object, "format", optional_text(property.format)) ||
        !put(dict.object, "location", optional_text(property.location)))
        return nullptr;
    return dict.release();
}

PyObject* working_space_object(const std::optional<xisf::RgbWorkingSpace>& space) {
    if (!space) return Py_NewRef(Py_None);
    // The Python type carries the case: the string "sRGB" for that curve, a float for a plain
    // gamma value.
    PyObject* gamma = space->gamma.kind == xisf::WorkingSpaceGamma::Kind::Srgb
                          ? PyUnicode_FromString("sRGB")
                          : PyFloat_FromDouble(space->gamma.value);
    if (gamma == nullptr) return nullptr;
    // The format alternates keys and values: N takes over gamma and the name, and each (ddd)
    // gathers three numbers into a tuple. The keys "y" and "Y" differ only in case and hold
    // different triples.
    return Py_BuildValue("{sNsNs(ddd)s(ddd)s(ddd)}", "gamma", gamma, "name", optional_text(space->name), "x",
                         space->x[0], space->x[1], space->x[2], "y", space->y[0], space->y[1], space->y[2], "Y",
                         space->Y[0], space->Y[1], space->Y[2]);
}

PyObject* image_dict(const xisf::XisfImageHeader& image) {
    // Indexed by the numeric value of sample_format, so the order must match that enumeration and
    // a new format needs its name added here.
    static const char* const formats[] = {"UInt8",   "UInt16",  "UInt32",    "UInt64",
                                          "Float32", "Float64", "Complex32", "Complex64"};
    Ref dict(PyDict_New());
    if (dict.object == nullptr) return nullptr;
    PyObject* bounds = image.bounds ? Py_BuildValue("(dd)", image.bounds->first, image.bounds->second) : Py_NewRef(Py_None);
    if (!put(dict.object, "index", PyLong_FromUnsignedLongLong(image.index)) ||
        !put(dict.object, "sample_format", PyUnicode_FromString(formats[static_cast<int>(image.sample_format)])) ||
        !put(dict.object, "pixel_storage",
             PyUnicode_FromString(image.pixel_storage == xisf::PixelStorage::Planar ? "Planar" : "Normal")) ||
        !put(dict.object, "colour_space", text(image.colour_space)) || !put(dict.object, "bounds", bounds) ||
        !put(dict.object, "id", optional_text(image.id)) || !put(dict.object, "image_type", optional_text(image.image_type)) ||
        !put(dict.object, "cfa_pattern", optional_text(image.cfa_pattern)) ||
        !put(dict.object, "working_space", working_space_object(image.working_space)) ||
        !put(dict.object, "fits_keywords", list_of(image.fits_keywords, card_tuple)) ||
        !put(dict.object, "properties", list_of(image.properties, property_dict)))
        return nullptr;
    return dict.release();
}

PyObject* metadata_dict(const xisf::XisfMetadata& metadata) {
    Ref dict(PyDict_New());
    if (dict.object == nullptr || !put(dict.object, "image_elements", list_of(metadata.image_elements, element_dict)) ||
        !put(dict.object, "metadata_properties", list_of(metadata.metadata_properties, element_dict)) ||
        !put(dict.object, "global_elements", list_of(metadata.global_elements, element_dict)) ||
        !put(dict.object, "warnings", list_of(metadata.warnings, text)) ||
        !put(dict.object, "image_attributes", attribute_dict(metadata.image_attributes)) ||
        !put(dict.object, "root_attributes", attribute_dict(metadata.root_attributes)) ||
        !put(dict.object, "size",
             Py_BuildValue("(KKK)", static_cast<unsigned long long>(metadata.width),
                           static_cast<unsigned long long>(metadata.height),
                           static_cast<unsigned long long>(metadata.channels))))
        return nullptr;
    return dict.release();
}

PyObject* samples_bytes(const xisf::SampleBuffer& samples) {
    // The lambda is instantiated for each buffer type the variant can hold, and sizeof turns an
    // element count into bytes: 100 16-bit samples give 200 bytes. Memory is copied as it lies, so
    // the test must read it in the machine's byte order.
    return std::visit(
        [](const auto& buffer) {
            return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buffer.data()),
                                             static_cast<Py_ssize_t>(buffer.size() * sizeof(buffer[0])));
        },
        samples);
}

PyObject* xisf_read(PyObject*, PyObject* args) {
    PyObject* path_object;
    int include_metadata = 0;
    // PyUnicode_FSConverter accepts str, bytes and path-like objects and yields a new bytes
    // reference, which is released once the path is copied. The p format takes any object by its
    // truth value.
    if (!PyArg_ParseTuple(args, "O&p", PyUnicode_FSConverter, &path_object, &include_metadata)) return nullptr;
    const std::string path(PyBytes_AsString(path_object));
    Py_DECREF(path_object);
    // Declared outside and empty because the thread macros below open and close a block of their
    // own; a result declared inside it would be gone afterwards.
    std::optional<xisf::XisfResult<xisf::XisfImage>> read;
    // The interpreter lock is released while the file is read, so nothing up to the closing macro
    // may touch a Python object; path is a C++ copy for that reason.
    Py_BEGIN_ALLOW_THREADS
    read = xisf::read_xisf(path, include_metadata != 0);
    Py_END_ALLOW_THREADS
    if (!*read) {
        // The lock is held again here, as raising an exception requires.
        PyErr_SetString(PyExc_ValueError, read->error().text().c_str());
        return nullptr;
    }
    // The first star unwraps the optional, the second the successful result, so this is valid only
    // after the check above.
    const xisf::XisfImage& result = **read;
    // Indexed by what fits::sample_form returns, so the order must match its enumeration.
    static const char* const forms[] = {"U8", "U16", "I32", "F32", "F64"};
    Ref dict(PyDict_New());
    if (dict.object == nullptr ||
        !put(dict.object, "form", PyUnicode_FromString(forms[static_cast<int>(fits::sample_form(result.samples))])) ||
        !put(dict.object, "samples", samples_bytes(result.samples)) ||
        !put(dict.object, "width", PyLong_FromUnsignedLongLong(result.width)) ||
        !put(dict.object, "height", PyLong_FromUnsignedLongLong(result.height)) ||
        !put(dict.object, "channels", PyLong_FromUnsignedLongLong(result.channels)) ||
        !put(dict.object, "cards", list_of(result.cards, card_tuple)) ||
        !put(dict.object, "image", image_dict(result.image)) ||
        !put(dict.object, "metadata", metadata_dict(result.metadata)))
        return nullptr;
    return dict.release();
}

// Reports a bad number only through the Python error state, since the failure value is also a
// valid count; callers must check PyErr_Occurred before using the result.
std::optional<std::uint64_t> optional_count(PyObject* object) {
    if (object == Py_None) return std::nullopt;
    return PyLong_AsUnsignedLongLong(object);
}

PyObject* xisf_property_array(PyObject*, PyObject* args) {
    PyObject* path_object;
    const char* key;
    const char* accessor;
    // Arguments after the bar in the format are left untouched when omitted, so these initial
    // values make a missing count the same as an explicit None.
    PyObject* first = Py_None;
    PyObject* second = Py_None;
    if (!PyArg_ParseTuple(args, "O&ss|OO", PyUnicode_FSConverter, &path_object, &key, &accessor, &first, &second))
        return nullptr;
    const std::string path(PyBytes_AsString(path_object));
    Py_DECREF(path_object);
    const auto first_count = optional_count(first);
    const auto second_count = optional_count(second);
    // One check covers both conversions above.
    if (PyErr_Occurred()) return nullptr;
    // Metadata is always requested here, because the properties are looked up in its element
    // lists.
    auto read = xisf::read_xisf(path, true);
    if (!read) {
        PyErr_SetString(PyExc_ValueError, read.error().text().c_str());
        return nullptr;
    }
    xisf::SolutionPropertyMap properties;
    // The order decides duplicates: image elements go in first, so a Metadata property with the
    // same id replaces the image's. Elements without an id are skipped, and the others are moved
    // out, so read's lists must not be used afterwards.
    for (auto* list : {&read->metadata.image_elements, &read->metadata.metadata_properties})
        for (xisf::XisfElement& element : *list)
            if (const std::string* id = element.attribute("id")) properties.insert_or_assign(*id, std::move(element));
    const std::string_view kind(accessor);
    // For "matrix" a missing column count is passed as 0 while the row count stays optional;
    // "vector" uses only the first count. Any other accessor string falls through to the array
    // reader, which ignores both.
    const xisf::PropertyRead array =
        kind == "matrix"   ? xisf::read_real_matrix_property(properties, key, first_count.value_or(0), second_count)
        : kind == "vector" ? xisf::read_real_vector_property(properties, key, first_count)
                           : xisf::read_real_array_property(properties, key);
    if (!array) {
        PyErr_SetString(PyExc_ValueError, array.error().c_str());
        return nullptr;
    }
    // There are two levels: the outer one held an error text, raised above, and the inner one is
    // empty when there is no array to return.
    if (!*array) Py_RETURN_NONE;
    // The values form one flat list, and the row and column counts go with it so the test can
    // restore the shape.
    PyObject* values = list_of((*array)->values, PyFloat_FromDouble);
    if (values == nullptr) return nullptr;
    return Py_BuildValue("(NKK)", values, static_cast<unsigned long long>((*array)->rows),
                         static_cast<unsigned long long>((*array)->columns));
}

PyObject* xisf_solution(PyObject*, PyObject* args) {
    PyObject* path_object;
    PyObject* keywords;
    if (!PyArg_ParseTuple(args, "O&O", PyUnicode_FSConverter, &path_object, &keywords)) return nullptr;
    const std::string path(PyBytes_AsString(path_object));
    Py_DECREF(path_object);
    std::vector<fits::FitsCard> cards;
    // Returns -1 with an exception set when keywords is not a list, so this also serves as the
    // type check.
    const Py_ssize_t count = PyList_Size(keywords);
    if (count < 0) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        // The item is borrowed from the list and the text belongs to the str object, so neither is
        // released; an item that is not a str gives null with an exception set.
        const char* keyword = PyUnicode_AsUTF8(PyList_GetItem(keywords, i));
        if (keyword == nullptr) return nullptr;
        cards.push_back({keyword, fits::FitsValue::integer(0)});
    }
    auto read = xisf::read_xisf(path, true);
    if (!read) {
        PyErr_SetString(PyExc_ValueError, read.error().text().c_str());
        return nullptr;
    }
    // Marks where the caller's cards end, so only the appended ones are reported: with 3 keywords
    // given, added starts at cards[3]. This relies on new cards going after the existing ones.
    const std::size_t before = cards.size();
    xisf::add_astrometric_solution_cards(cards, read->metadata.image_elements);
    const std::vector<fits::FitsCard> added(cards.begin() + static_cast<std::ptrdiff_t>(before), cards.end());

    xisf::SolutionPropertyMap properties;
    // The id is tested for null before its prefix is read. The prefix "AstrometricSolution:" has
    // 20 characters, which substr(20) removes, so the map keys are bare names; a repeated id keeps
    // the last element.
    for (const xisf::XisfElement& element : read->metadata.image_elements)
        if (const std::string* id = element.attribute("id"); id != nullptr && id->starts_with("AstrometricSolution:"))
            properties.insert_or_assign(id->substr(20), element);
    const auto solution = xisf::read_astrometric_solution(properties);
    // A failed solution is returned as text rather than raised, so the test still gets the cards.
    // Failure gives the text and no warnings, success without a solution gives None and an empty
    // list, and a solution gives None and its warnings.
    PyObject* error = solution ? Py_NewRef(Py_None) : text(solution.error().text());
    PyObject* warnings = solution && *solution ? list_of((*solution)->warnings, text) : PyList_New(0);
    // N consumes all three references, and a null from any builder makes the whole call return
    // null with that builder's exception.
    return Py_BuildValue("(NNN)", list_of(added, card_tuple), error, warnings);
}

PyMethodDef xisf_methods[] = {
    {"xisf_solution", xisf_solution, METH_VARARGS, "xisf_solution(path, keywords) -> (cards, error, warnings)"},
    {"xisf_property_array", xisf_property_array, METH_VARARGS,
     "xisf_property_array(path, id, accessor, first=None, second=None) -> (values, rows, columns) or None"},
    {"xisf_read", xisf_read, METH_VARARGS, "xisf_read(path, include_metadata) -> dict"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_xisf_testing(PyObject* module) { return PyModule_AddFunctions(module, xisf_methods); }

}  // namespace vantu::testing
