#pragma once

// The satellites group: the SatelliteCatalog class and its registrar.

#include <Python.h>

#include "python/binding/class_object.hpp"
#include "python/binding/module_additions.hpp"
#include "satellites/satellite_catalog.hpp"

namespace vantu::python {

using SatelliteCatalogInstance = FrozenInstance<satellites::SatelliteCatalog>;

ClassDefinition& satellite_catalog_class();

// The receiver check of every SatelliteCatalog method, slot and attribute: shared read access
// to the catalog, kept alive by the caller's reference for the call.
PyResult<const satellites::SatelliteCatalog*> borrow_satellite_catalog(PyObject* object);

// A new SatelliteCatalog object that owns the catalog.
PyResult<PyObject*> new_satellite_catalog_object(satellites::SatelliteCatalog catalog);

PyResult<void> register_satellites(PyObject* module);

}  // namespace vantu::python
