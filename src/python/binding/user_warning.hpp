#pragma once

// Python warnings from an entry, for results that came out other than the caller may expect.

#include <string_view>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

// A UserWarning attributed to the caller's line. Fails with the raised exception when the
// warning filters turn it into an error.
PyResult<void> warn_user(std::string_view message);

}  // namespace vantu::python
