/*
 * Adds the tour planning function to the module and passes on that call's result.
 */
#include "python/parallax_classes.hpp"

#include "python/module_additions.hpp"
#include "python/parallax_tour_entry.hpp"

namespace vantu::python {

PyResult<void> register_parallax_classes(PyObject* module) {
    return add_function(module, plan_parallax_tour_function());
}

}  // namespace vantu::python
