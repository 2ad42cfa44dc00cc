#include "python/module_body.hpp"

namespace vantu::python {

PyObject* create_module() noexcept {
    static PyModuleDef definition = {PyModuleDef_HEAD_INIT, "vantu", nullptr, -1, nullptr,
                                     nullptr, nullptr, nullptr, nullptr};
    PyObject* module = PyModule_Create(&definition);
    if (module == nullptr) return nullptr;
    if (PyModule_AddStringConstant(module, "__version__", "0.29.1") < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

}  // namespace vantu::python
