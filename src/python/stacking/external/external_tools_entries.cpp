// The RC Astro entries. Arguments are converted and the program located with the interpreter
// lock held; the schema request, the run and the star split run with it released, calling
// back into Python only through the progress and cancel bridges.
#include "python/stacking/external/external_tools_entries.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/path_display.hpp"
#include "base/result.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/stacking/external/external_tools_classes.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/module_additions.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/binding/to_python.hpp"
#include "stacking/external/rc_astro_location.hpp"
#include "stacking/external/rc_astro_run.hpp"
#include "stacking/external/rc_astro_schema_request.hpp"
#include "stacking/external/star_split.hpp"

namespace vantu::python {
namespace {

using stacking::RcAstroValue;
using stacking::StackError;

// Shared by the schema, process and split entries, each of which locates the program before it
// makes its callback bridges. An empty result becomes a file_not_found error, so code after the
// call can use the location without testing it again.
PyResult<stacking::RcAstroLocation> resolve_location(std::optional<std::filesystem::path> executable,
                                                    std::optional<std::string> host) {
    auto location = stacking::resolve_rc_astro_program(std::move(executable), std::move(host));
    if (!location) return py_error(ErrorKind::file_not_found, "rc-astro was not found on PATH");
    return std::move(*location);
}

// Failures of the external tools are RuntimeErrors with the display text, never StackError.
std::unexpected<PendingPythonError> external_tool_failure(const StackError& error) {
    return py_error(ErrorKind::runtime, error.display());
}

// Treats a missing program as an answer, not an error, so a script can test for it without
// catching an exception.
PyResult<PyObject*> rc_astro_locate(PyObject*) {
    const std::optional<std::filesystem::path> found = stacking::find_rc_astro_on_path();
    if (!found) return PyRef::borrow(Py_None).release();
    return to_python(base::display_path(*found));
}

// Arguments are looked up by these names, so each one must match the string given to bound.get or
// bound.get_optional in the entry.
constexpr Parameter schema_parameters[] = {{"tool"}, keyword("executable", "None")};
constexpr ParameterSpec schema_spec{"rc_astro_tool_schema", "", schema_parameters};

PyResult<PyObject*> rc_astro_tool_schema(PyObject*, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(schema_spec, args, kwargs));
    const std::string tool = VANTU_TRY(bound.get("tool", to_text));
    auto executable = VANTU_TRY(bound.get_optional("executable", to_path));
    // This entry takes no host argument, so none is passed, and only the executable path is used
    // afterwards.
    const stacking::RcAstroLocation location = VANTU_TRY(resolve_location(std::move(executable), std::nullopt));
    CallbackErrorSlot slot;
    PythonCancelPoll interrupts(Py_None, slot);  // pending signals only
    // Two layers of failure come back here. VANTU_TRY returns an error from the Python side at
    // once; what is left is the tool's own result, tested next and turned into a RuntimeError.
    auto schema = VANTU_TRY(
        run_with_callbacks(slot, [&] { return stacking::read_rc_astro_schema(location.executable, tool, interrupts); }));
    if (!schema) return external_tool_failure(schema.error());
    return create_class_object<RcAstroSchemaInstance>(rc_astro_schema_class(), std::move(*schema));
}

// The dict itself; its items are read once the program has been located.
PyResult<PyObject*> dict_argument(PyObject* object) {
    // Subclasses of dict pass, other mappings do not. The returned pointer is borrowed and relies
    // on the caller's arguments to keep the dict alive during the call.
    if (!PyDict_Check(object)) return std::unexpected(type_refusal(object, "PyDict"));
    return object;
}

// Bool for a bool (NumPy's too), else Int for what has a 64-bit integer index, else Float for
// what converts to a double.
PyResult<RcAstroValue> parameter_value(const std::string& key, PyObject* value) {
    // Bool must be tried first: Python's bool is a subclass of int, so True would otherwise pass
    // the index check and become the integer 1.
    if (auto flag = to_bool(value)) return RcAstroValue(*flag);
    if (PyIndex_Check(value)) {
        // This may run the object's own __index__, which can raise; a null result then falls
        // through to the float attempt.
        PyRef index = PyRef::steal(PyNumber_Index(value));
        if (index) {
            int overflow = 0;
            const long long integer = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
            // -1 is both a valid value and the error return, so it counts as a failure only with
            // an exception set. A value of 2**63 sets overflow instead, falls through and is
            // stored as a double, about 9.22e18.
            if (overflow == 0 && !(integer == -1 && PyErr_Occurred())) return RcAstroValue(std::int64_t{integer});
        }
        // Drops what the failed integer attempt left behind; a pending exception would make a
        // genuine -1.0 below look like a failure.
        PyErr_Clear();
    }
    const double real = PyFloat_AsDouble(value);
    // A list ends here because it has no float conversion, and so does an integer too large for a
    // double, such as 10**400. The original exception is replaced by one that names the parameter.
    if (real == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return py_error(ErrorKind::value, "parameter " + key + " must be a bool, int, or float");
    }
    return RcAstroValue(real);
}

// Read from a snapshot of the items: a value's own conversion may run code that changes the dict.
PyResult<std::vector<std::pair<std::string, RcAstroValue>>> request_parameters(PyObject* dict) {
    PyRef items = PyRef::steal(PyDict_Items(dict));
    if (!items) return fetched_py_error();
    std::vector<std::pair<std::string, RcAstroValue>> parameters;
    for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
        // Both this pointer and the tuple members are borrowed. The list holds the tuples and the
        // tuples hold the keys and values, so they stay valid even if a conversion removes the key
        // from the dict.
        PyObject* item = PyList_GetItem(items.get(), i);
        // The first key that is not text, or value that does not convert, ends the whole call with
        // its error; pairs already converted are dropped.
        std::string name = VANTU_TRY(to_text(PyTuple_GetItem(item, 0)));
        RcAstroValue converted = VANTU_TRY(parameter_value(name, PyTuple_GetItem(item, 1)));
        parameters.emplace_back(std::move(name), converted);
    }
    return parameters;
}

constexpr Parameter process_parameters[] = {
    {"tool"},
    {"input"},
    {"output"},
    keyword("parameters", "None"),
    keyword("device", "None"),
    keyword("executable", "None"),
    keyword("host", "None"),
    keyword("progress", "None"),
    keyword("cancel", "None"),
};
constexpr ParameterSpec process_spec{"rc_astro_process_file", "", process_parameters};

// Works in stages: convert the tool, paths and names, locate the program, convert the parameter
// dict and the callbacks, then read the schema and run the tool under it. A failure at one stage
// returns at once, so no run starts after an argument failed to convert.
PyResult<PyObject*> rc_astro_process_file(PyObject*, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(process_spec, args, kwargs));
    stacking::RcAstroRequest request;
    request.tool = VANTU_TRY(bound.get("tool", to_text));
    const std::filesystem::path input = VANTU_TRY(bound.get("input", to_path));
    const std::filesystem::path output = VANTU_TRY(bound.get("output", to_path));
    // Only the type is checked here, so a list is refused before the program search.
    const std::optional<PyObject*> parameters = VANTU_TRY(bound.get_optional("parameters", dict_argument));
    request.device = VANTU_TRY(bound.get_optional("device", to_text));
    auto executable = VANTU_TRY(bound.get_optional("executable", to_path));
    auto host = VANTU_TRY(bound.get_optional("host", to_text));
    const stacking::RcAstroLocation location = VANTU_TRY(resolve_location(std::move(executable), std::move(host)));
    // With both a missing program and a bad item in the dict, the missing program is the error
    // reported. Without the argument, request.parameters keeps its initial state.
    if (parameters) request.parameters = VANTU_TRY(request_parameters(*parameters));

    CallbackErrorSlot slot;
    // The bridge is made even without a callable, with None in its place, because it also looks
    // for pending signals such as Ctrl-C. The slot is declared first so that it outlives both
    // bridges that refer to it.
    PythonCancelPoll cancel(VANTU_TRY(bound.get_optional("cancel", to_callable)).value_or(Py_None), slot);
    PythonFractionProgress progress(VANTU_TRY(bound.get_optional("progress", to_callable)).value_or(Py_None), slot);
    // The return type is written out because the lambda returns errors from VANTU_TRY as well as a
    // record, and the two have different types. Inside, VANTU_TRY passes on a StackError; the
    // outer one passes on a Python error.
    auto run = VANTU_TRY(run_with_callbacks(slot, [&]() -> std::expected<RcAstroRunRecord, StackError> {
        // The same cancel poll serves this step and the run, so a cancel can take effect during
        // either; progress is reported for the run alone.
        const stacking::RcAstroSchema schema =
            VANTU_TRY(stacking::read_rc_astro_schema(location.executable, request.tool, cancel));
        stacking::RcAstroRunOutput written =
            VANTU_TRY(stacking::run_rc_astro_tool(location, schema, request, input, output, cancel, progress));
        // The run's fields are moved out, while the versions are copied from the const schema,
        // which ends with this lambda.
        return RcAstroRunRecord{std::move(written.primary), std::move(written.sidecars), std::move(written.device),
                                std::move(written.warnings), schema.cli_version, schema.ml_version};
    }));
    if (!run) return external_tool_failure(run.error());
    return create_class_object<RcAstroRunInstance>(rc_astro_run_class(), std::move(*run));
}

constexpr Parameter split_parameters[] = {
    {"image"}, keyword("executable", "None"), keyword("host", "None"), keyword("progress", "None"),
    keyword("cancel", "None"),
};
constexpr ParameterSpec split_spec{"rc_astro_split_stars", "", split_parameters};

PyResult<PyObject*> rc_astro_split_stars(PyObject*, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(split_spec, args, kwargs));
    F32ImageArray array = VANTU_TRY(bound.get("image", extract_f32_image_arg));
    auto executable = VANTU_TRY(bound.get_optional("executable", to_path));
    auto host = VANTU_TRY(bound.get_optional("host", to_text));
    // The array handle is moved from here, so only image may be used below.
    stacking::StackImage image = VANTU_TRY(borrow_ndarray_image(std::move(array)));
    // Mono images are refused before the program search; the arrays returned at the end are built
    // with the same three channels.
    if (image.channels() != 3) return py_error(ErrorKind::value, "the image must have shape (height, width, 3)");
    const stacking::RcAstroLocation location = VANTU_TRY(resolve_location(std::move(executable), std::move(host)));

    CallbackErrorSlot slot;
    PythonCancelPoll cancel(VANTU_TRY(bound.get_optional("cancel", to_callable)).value_or(Py_None), slot);
    PythonFractionProgress progress(VANTU_TRY(bound.get_optional("progress", to_callable)).value_or(Py_None), slot);
    // Saved now because the lambda moves the image away, and the result arrays still need its
    // size.
    const std::size_t width = image.width();
    const std::size_t height = image.height();
    auto split = VANTU_TRY(run_with_callbacks(slot, [&] {
        return stacking::split_stars_with_rc_astro(std::move(image), location, cancel, progress);
    }));
    if (!split) return external_tool_failure(split.error());
    // Each array gets an owner as soon as it exists, so if building the second one fails, the
    // first is released on the way out. The samples are taken from the split result, which is not
    // used again.
    PyRef starless = PyRef::steal(VANTU_TRY(image_to_ndarray(width, height, 3, std::move(split->starless).take_samples())));
    PyRef stars = PyRef::steal(VANTU_TRY(image_to_ndarray(width, height, 3, std::move(split->stars).take_samples())));
    // PyTuple_Pack takes references of its own, so the two PyRefs still drop theirs on return and
    // the tuple keeps the arrays alive. Callers unpack by position: starless first, then stars.
    return checked_new(PyTuple_Pack(2, starless.get(), stars.get()));
}

// The first entry has no parameter spec and so states its name here; the others leave the name
// empty and carry it in their spec.
FunctionDefinition functions[] = {
    {nullptr, "rc_astro_locate",
     "The path of the `rc-astro` executable on `PATH`, or `None` when the CLI\n"
     "is not installed.",
     &no_arguments_entry<rc_astro_locate>},
    {&schema_spec, {},
     "Read one tool's live contract: `rc-astro <tool> --json`.\n"
     "\n"
     "`tool` is \"bxt\", \"sxt\" or \"nxt\"; `executable` overrides the search on\n"
     "`PATH`.",
     keywords_method<rc_astro_tool_schema>()},
    {&process_spec, {},
     "Run one RC-Astro tool on an image file (FITS, XISF, or TIFF \u2014 whatever\n"
     "the installed CLI accepts), writing `output` and possibly sidecars\n"
     "beside it. `parameters` maps schema names to values (bools for switches\n"
     "\u2014 `False` emits the CLI's `--no-` negation, overriding a true default \u2014\n"
     "and numbers for the rest; whole numbers are fine for float parameters\n"
     "and vice versa). `progress` is called with a fraction in 0..1 as the\n"
     "tool reports it. Ctrl-C cancels within half a second, as does `cancel`\n"
     "returning true; a child completely silent for ten minutes is killed \u2014\n"
     "a first run downloads ML models, which `rc-astro download-models`\n"
     "handles ahead of time. StarXTerminator's \"stars\" parameter puts the\n"
     "stars image in `sidecars`.",
     keywords_method<rc_astro_process_file>()},
    {&split_spec, {},
     "Split a stretched RGB image into its starless image and its stars with\n"
     "StarXTerminator (`rc-astro sxt`). The stars come back unscreened, so\n"
     "screening them over the starless image gives the input back; the two are\n"
     "what `ParallaxVideo` takes as its starless and star images.\n"
     "\n"
     "`image` is a float32 array of shape (height, width, 3) with values from 0\n"
     "to 1 (other ranges are scaled into it and back); both results have its\n"
     "shape. `progress` and `cancel` work as for `rc_astro_process_file`.",
     keywords_method<rc_astro_split_stars>()},
};

}  // namespace

// Adds the classes, then the functions in table order. The first failure returns at once without
// removing what was added before it, so a caller that gets an error holds a partly filled module.
PyResult<void> register_rc_astro_bindings(PyObject* module) {
    VANTU_TRY(add_class(module, rc_astro_parameter_class()));
    VANTU_TRY(add_class(module, rc_astro_schema_class()));
    VANTU_TRY(add_class(module, rc_astro_run_class()));
    for (FunctionDefinition& function : functions) VANTU_TRY(add_function(module, function));
    return {};
}

}  // namespace vantu::python
