/*
 * Turns a photo's path into a Python object holding its EXIF data. The engine reads the fields and
 * writes them as JSON text, which Python's own `json.loads` then parses, so the engine's JSON
 * writer decides the keys and value types that callers see. Image dimensions take part only in the
 * writing step, and only as a pair.
 */
#include "python/core/photo_metadata_entry.hpp"

#include <optional>
#include <string>

#include "base/result.hpp"
#include "core/photo_metadata/photo_metadata.hpp"
#include "core/photo_metadata/photo_metadata_json.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/module_additions.hpp"

namespace vantu::python {
namespace {

constexpr Parameter photo_parameters[] = {{"path"}, {"width", "None"}, {"height", "None"}};
constexpr ParameterSpec photo_spec{"read_photo_metadata", {}, photo_parameters};

constexpr std::string_view photo_doc =
    "Read the EXIF fields of a JPEG, TIFF, HEIF, PNG or WebP file that help a plate solve: the "
    "capture time in UTC (from DateTimeOriginal with its offset, or from the GPS stamps), the "
    "GPS position and the 35 mm-equivalent focal length, among others.\n\n"
    "Missing or damaged EXIF gives None fields and texts in `warnings`, never an error. "
    "`width` and `height` are the decoded image's dimensions after applying its EXIF "
    "orientation; passing both adds `scale_hint` and `scale_ranges`, the pixel-scale ranges in "
    "arcseconds per pixel to try in order with `solve_blind`.";

// The file is only read up to its EXIF block, so the interpreter lock is kept throughout.
PyResult<PyObject*> read_photo_metadata(PyObject*, PyObject* args, PyObject* kwargs) {
    // Binding and conversion are where bad arguments raise; the later error returns concern the
    // `json` module alone.
    auto bound = VANTU_TRY(bind_arguments(photo_spec, args, kwargs));
    const auto path = VANTU_TRY(bound.get("path", to_path));
    const auto width = VANTU_TRY(bound.get_optional("width", to_u32));
    const auto height = VANTU_TRY(bound.get_optional("height", to_u32));

    // Gives back plain metadata rather than a result type, so there is no failure to test for
    // here.
    const core::photo_metadata::PhotoMetadata metadata = core::photo_metadata::read_exif_metadata(path.native());
    std::optional<core::photo_metadata::PhotoImageSize> size;
    // Both sides are needed: with width=4000 and no height, `size` stays empty and the width has
    // no effect.
    if (width && height) size = core::photo_metadata::PhotoImageSize{*width, *height};
    const std::string text = core::photo_metadata::photo_metadata_json(metadata, size);

    PyRef json = PyRef::steal(PyImport_ImportModule("json"));
    if (!json) return fetched_py_error();
    // The length is passed along with the pointer, so the text is not scanned for a terminator.
    // The cast matters because a variadic call does not convert its arguments.
    PyObject* result = PyObject_CallMethod(json.get(), "loads", "s#", text.data(),
                                           static_cast<Py_ssize_t>(text.size()));
    if (result == nullptr) return fetched_py_error();
    // Already a new reference, so it passes to the caller as it is.
    return result;
}

FunctionDefinition& photo_metadata_function() {
    // METH_KEYWORDS entries are stored as PyCFunction; the interpreter calls them with kwargs.
    static FunctionDefinition definition{
        &photo_spec, {}, photo_doc,
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&keywords_entry<read_photo_metadata>))};
    return definition;
}

}  // namespace

PyResult<void> register_photo_metadata(PyObject* module) { return add_function(module, photo_metadata_function()); }

}  // namespace vantu::python
