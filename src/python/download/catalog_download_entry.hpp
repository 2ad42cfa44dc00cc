#pragma once

#include <Python.h>

#include "download/bundle/catalog_fetch_config.hpp"
#include "python/binding/pending_error.hpp"

namespace vantu::python {

// `datasets` of `fetch_catalogs` (null when absent or None) as a selection, or ValueError.
PyResult<download::CatalogSelection> catalog_selection_argument(PyObject* datasets);

// Registers `fetch_catalogs`.
PyResult<void> register_fetch_catalogs(PyObject* module);

}  // namespace vantu::python
