/*
 * Adds two classes and then one function to the module, stopping at the first that fails, so a
 * failure leaves the later names unregistered.
 */
#include "python/parallax/parallax_classes.hpp"

#include "base/result.hpp"
#include "python/binding/module_additions.hpp"
#include "python/parallax/parallax_tour_entry.hpp"
#include "python/parallax/parallax_video_class.hpp"

namespace vantu::python {

PyResult<void> register_parallax_classes(PyObject* module) {
    VANTU_TRY(add_class(module, parallax_video_class()));
    VANTU_TRY(add_class(module, parallax_frames_class()));
    return add_function(module, plan_parallax_tour_function());
}

}  // namespace vantu::python
