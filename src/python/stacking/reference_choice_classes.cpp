/*
 * Defines the two read-only Python classes that report how frames scored as stack references and
 * which one was chosen. Attributes are read from the C++ record held in each instance, either
 * straight from a field or, for the scores, through a function that builds a Python list. That
 * list is where the classes meet: each score present in a choice becomes a ReferenceScore object
 * when the attribute is read.
 */
#include "python/stacking/reference_choice_classes.hpp"

#include <string>

#include "base/float_text.hpp"
#include "base/path_display.hpp"
#include "base/quoted_text.hpp"
#include "python/binding/attributes.hpp"

namespace vantu::python {
namespace {

using S = stacking::ReferenceScore;
using SI = ReferenceScoreInstance;
using C = ReferenceChoiceRecord;
using CI = ReferenceChoiceInstance;

// Shows rounded values and leaves out the background level, so the text is for reading; the
// attributes give the stored numbers.
PyResult<PyObject*> reference_score_repr(PyObject* self) {
    const S& s = reinterpret_cast<SI*>(self)->value;
    return to_python("ReferenceScore(score=" + base::format_fixed(s.score, 3) + ", stars=" + std::to_string(s.stars) +
                     ", median_star_area=" + base::format_fixed(s.median_star_area, 1) +
                     ", background_variation=" + base::format_fixed(s.background_variation, 4) + ")");
}

PyResult<PyObject*> reference_choice_repr(PyObject* self) {
    const C& c = reinterpret_cast<CI*>(self)->value;
    std::string ranking;
    // The separator is chosen before the index is appended, so a ranking of 2, 0 gives "2, 0" and
    // an empty one gives "[]".
    for (std::uint64_t index : c.ranking) ranking += (ranking.empty() ? "" : ", ") + std::to_string(index);
    return to_python("ReferenceChoice(reference_index=" + std::to_string(c.reference_index) +
                     ", reference_path=" + base::debug_text(base::display_path(c.reference_path)) + ", ranking=[" +
                     ranking + "])");
}

PyResult<PyObject*> read_scores(const C& c) {
    // Frames without a score keep their place in the list, so position i still belongs to the i-th
    // image given.
    return to_python_list(c.scores, [](const std::optional<S>& score) -> PyResult<PyObject*> {
        // The list takes a reference of its own to None, hence the new reference rather than the
        // bare pointer.
        if (!score) return Py_NewRef(Py_None);
        return create_class_object<SI>(reference_score_class(), *score);
    });
}

}  // namespace

ClassDefinition& reference_score_class() {
    // Built on the first call and kept for the whole process, so read_scores and the other users
    // of this class share one definition.
    static ClassDefinition definition = read_only_class<SI>(
        "ReferenceScore",
        "How good a frame would be as the stack's reference; see\n:func:`choose_reference`.",
        {field_getter<SI, &S::stars>("stars", "Stars detected at five sigma on the half-resolution luminance."),
         field_getter<SI, &S::median_star_area>(
             "median_star_area", "Median star area in half-resolution pixels; smaller is sharper."),
         field_getter<SI, &S::background>("background", "Median sky level of the half-resolution luminance."),
         field_getter<SI, &S::background_variation>(
             "background_variation", "How far the sky departs from flat; cloud and twilight raise it."),
         field_getter<SI, &S::score>("score", "The bright stars' signal over the sky noise; higher is better.")},
        {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<reference_score_repr>)}});
    return definition;
}

ClassDefinition& reference_choice_class() {
    static ClassDefinition definition = read_only_class<CI>(
        "ReferenceChoice", "The reference :func:`choose_reference` chose, with every frame's score.",
        {field_getter<CI, &C::reference_index>("reference_index", "The chosen frame's index in the list given."),
         field_getter<CI, &C::reference_path>("reference_path", "The chosen frame's path."),
         field_getter<CI, &C::ranking>("ranking", "Every scored frame's index, best reference first."),
         computed_getter<CI, read_scores>("scores",
                                          "One score per frame, in the order given; ``None`` for a frame that\n"
                                          "could not be read or scored.")},
        {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<reference_choice_repr>)}});
    return definition;
}

}  // namespace vantu::python
