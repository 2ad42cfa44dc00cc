#pragma once

// The frozen result classes of track prediction: TrackSample, SatelliteTrack and
// TrackSearchResult, made only by SatelliteCatalog.tracks_in_footprint.

#include <Python.h>

#include "python/binding/class_object.hpp"
#include "python/binding/module_additions.hpp"
#include "satellites/tracks/satellite_track.hpp"

namespace vantu::python {

using TrackSampleInstance = FrozenInstance<satellites::tracks::ObservationSample>;
using SatelliteTrackInstance = FrozenInstance<satellites::tracks::SatelliteTrack>;
using TrackSearchResultInstance = FrozenInstance<satellites::tracks::TrackSearchResult>;

ClassDefinition& track_sample_class();
ClassDefinition& satellite_track_class();
ClassDefinition& track_search_result_class();

PyResult<PyObject*> new_track_search_result_object(satellites::tracks::TrackSearchResult result);

// Registers SatelliteTrack, TrackSample, then TrackSearchResult.
PyResult<void> register_satellite_track_classes(PyObject* module);

}  // namespace vantu::python
