/*
 * Declares the Python wrappers of the engine's star catalog and blind index, so that other entry
 * points can check such objects and reach the engine values inside them.
 */
#pragma once

#include <Python.h>

#include "core/catalog/blind_index.hpp"
#include "core/catalog/star_catalog.hpp"
#include "python/binding/class_object.hpp"
#include "python/binding/module_additions.hpp"

namespace vantu::python {

using StarCatalogInstance = FrozenInstance<core::catalog::StarCatalog>;
using BlindIndexInstance = FrozenInstance<core::catalog::BlindIndex>;

ClassDefinition& star_catalog_class();
ClassDefinition& blind_index_class();

PyResult<void> register_star_catalog_class(PyObject* module);
PyResult<void> register_blind_index_class(PyObject* module);

}  // namespace vantu::python
