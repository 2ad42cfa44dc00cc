#include "python/stacking_entries.hpp"

#include "base/result.hpp"
#include "python/exceptions.hpp"
#include "python/master_entries.hpp"
#include "python/master_result_class.hpp"
#include "python/module_additions.hpp"
#include "python/stack_options_class.hpp"

namespace vantu::python {

PyResult<void> register_stacking(PyObject* module) {
    VANTU_TRY(add_class(module, stack_options_class()));
    VANTU_TRY(add_class(module, master_result_class()));
    VANTU_TRY(add_function(module, build_bias_function()));
    VANTU_TRY(add_function(module, build_dark_function()));
    VANTU_TRY(add_function(module, build_flat_function()));
    return add_exception(module, "StackError", stack_error_type());
}

}  // namespace vantu::python
