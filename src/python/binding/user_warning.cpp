#include "python/binding/user_warning.hpp"

#include <string>

#include "base/utf8.hpp"

namespace vantu::python {

PyResult<void> warn_user(std::string_view message) {
    // File names that are not UTF-8 are shown with U+FFFD, as in exception messages.
    const std::string text = base::lossy_utf8(message);
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) < 0) return fetched_py_error();
    return {};
}

}  // namespace vantu::python
