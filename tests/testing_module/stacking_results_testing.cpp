// The result classes whose producers have no Python entry yet, made from plain values.
//   pipeline_report(integrated, rejected, failed) -> PipelineReport
//   reference_choice(index, path, ranking, scores) -> ReferenceChoice
//       scores: [None | (stars, median_star_area, background, background_variation, score)]
//   stack_result(output, accepted, rejected, (width, height, channels), reference_light, reasons)
//       -> StackResult whose frames are rejected dispositions with these reasons
//   drizzle_result(image, weight, scale, reference_headers, inputs, accepted, rejected)
//       -> DrizzleResult; headers as (keyword, kind, value) tuples
#include <Python.h>

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "python/binding/converters.hpp"
#include "python/stacking/drizzle_result_class.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/stacking/live/pipeline_report_class.hpp"
#include "python/stacking/reference_choice_classes.hpp"
#include "python/stacking/stack_result_class.hpp"
#include "fits_card_objects.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using namespace vantu::python;

// The unnamed third parameter is there to fit the signature keywords_method wraps; the values are
// read from the positional tuple. The braces fill the record in the order of the arguments.
PyResult<PyObject*> pipeline_report(PyObject*, PyObject* args, PyObject*) {
    unsigned long long integrated, rejected, failed;
    if (!PyArg_ParseTuple(args, "KKK", &integrated, &rejected, &failed)) return fetched_py_error();
    return create_class_object<PipelineReportInstance>(pipeline_report_class(), {integrated, rejected, failed});
}

// Element converter for the scores list, with three outcomes: an error, an empty optional, or a
// score.
PyResult<std::optional<stacking::ReferenceScore>> score_of(PyObject* object) {
    // The empty optional is spelled out with its type, so the result is a success holding no
    // score, which differs from an error.
    if (object == Py_None) return std::optional<stacking::ReferenceScore>();
    stacking::ReferenceScore score;
    // K writes an unsigned long long, so the count is parsed into a local of that type and
    // assigned afterwards. The f formats write straight into the score, which relies on those
    // fields being float.
    unsigned long long stars;
    if (!PyArg_ParseTuple(object, "Kffff", &stars, &score.median_star_area, &score.background,
                          &score.background_variation, &score.score))
        return fetched_py_error();
    score.stars = stars;
    return std::optional(score);
}

// The ranking and scores lists are converted independently, and their lengths are not compared
// with each other or with the index.
PyResult<PyObject*> reference_choice(PyObject*, PyObject* args, PyObject*) {
    unsigned long long index;
    PyObject *path, *ranking, *scores;
    if (!PyArg_ParseTuple(args, "KOOO", &index, &path, &ranking, &scores)) return fetched_py_error();
    // Initializers in braces are evaluated from left to right, so a bad path is reported before a
    // bad ranking, and a bad ranking before bad scores.
    ReferenceChoiceRecord record{index, VANTU_TRY(to_path(path)), VANTU_TRY(to_list(to_u64)(ranking)),
                                 VANTU_TRY(to_list(score_of)(scores))};
    return create_class_object<ReferenceChoiceInstance>(reference_choice_class(), std::move(record));
}

// The nested (KKK) makes the shape one tuple argument, in the order width, height, channels.
PyResult<PyObject*> stack_result(PyObject*, PyObject* args, PyObject*) {
    PyObject *output, *reference_light, *reasons;
    unsigned int accepted, rejected;
    unsigned long long width, height, channels;
    if (!PyArg_ParseTuple(args, "OII(KKK)OO", &output, &accepted, &rejected, &width, &height, &channels,
                          &reference_light, &reasons))
        return fetched_py_error();
    // The last initializer leaves frames empty; the loop below adds one for each reason.
    StackResultRecord record{VANTU_TRY(to_path(output)), accepted, rejected, width, height, channels,
                             VANTU_TRY(to_path(reference_light)), {}};
    // The converted list exists only for this loop, so its strings can be moved out. The rejected
    // count is taken as given, not derived from the reasons: rejected = 5 with two reasons gives a
    // record that says 5 and holds two frames.
    for (std::string& reason : VANTU_TRY(to_list(to_text)(reasons))) {
        FrameDispositionRecord frame;
        frame.reason = std::move(reason);
        record.frames.push_back(std::move(frame));
    }
    return create_class_object<StackResultInstance>(stack_result_class(), std::move(record));
}

// The format letters follow the order of the pointers below: two arrays, the scale, two lists,
// then the two counts. A letter out of step would write through a pointer of the wrong type.
PyResult<PyObject*> drizzle_result(PyObject*, PyObject* args, PyObject*) {
    PyObject *image, *weight, *headers, *inputs;
    unsigned int scale, accepted, rejected;
    if (!PyArg_ParseTuple(args, "OOIOOII", &image, &weight, &scale, &headers, &inputs, &accepted, &rejected))
        return fetched_py_error();
    // Each array is first extracted as a float32 image and then made into an engine image. The
    // image is converted before the weight, so when both are bad the image's error is the one
    // raised.
    stacking::DrizzleResult record{VANTU_TRY(borrow_ndarray_image(VANTU_TRY(extract_f32_image_arg(image)))),
                                   VANTU_TRY(borrow_ndarray_image(VANTU_TRY(extract_f32_image_arg(weight)))),
                                   scale,
                                   VANTU_TRY(to_list(fits_card_of)(headers)),
                                   VANTU_TRY(to_list(to_path)(inputs)),
                                   accepted,
                                   rejected};
    return create_class_object<DrizzleResultInstance>(drizzle_result_class(), std::move(record));
}

// keywords_method turns each function, given as a template argument, into a pointer Python can
// call. This is why the functions above return PyResult and hold no guard of their own. The flags
// must keep METH_KEYWORDS to match that three-argument form.
PyMethodDef methods[] = {
    {"pipeline_report", keywords_method<pipeline_report>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"reference_choice", keywords_method<reference_choice>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"stack_result", keywords_method<stack_result>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"drizzle_result", keywords_method<drizzle_result>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Also adopts the score and frame disposition classes, which have no entry of their own here but
// describe parts of a reference choice and a stack result. The first failure stops the loop with
// -1, before any function is added.
int register_stacking_results_testing(PyObject* module) {
    // The list holds pointers because an initializer list cannot hold references.
    for (python::ClassDefinition* definition : {&python::pipeline_report_class(), &python::reference_choice_class(),
                                                &python::reference_score_class(), &python::stack_result_class(),
                                                &python::frame_disposition_class(), &python::drizzle_result_class()})
        if (adopt_class(*definition) < 0) return -1;
    return PyModule_AddFunctions(module, methods);
}

}  // namespace vantu::testing
