// The channel coverage crop, before colour composition reaches it. Channels are tuples
// (name, float32 array, width, height, samples_per_pixel); the array is read flat, so any
// sample count can be given. Refusals raise ValueError with the StackError's display text.
//   crop_channels(channels, mode) -> (width, height, region,
//                                     [(name, region, covered_pixels, (dx, dy), off_center)])
//   parse_crop_mode(text) -> canonical text   (ValueError with the refusal)
// Regions are (x, y, width, height).
#include <Python.h>

#include <tuple>
#include <vector>

#include "python/binding/entry_guard.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/numpy_arrays.hpp"
#include "python/binding/to_python.hpp"
#include "stacking/crop/channel_crop.hpp"

namespace vantu::testing {
namespace {

using namespace vantu::python;

// Feeds named float32 channels to the coverage crop and returns the common size with the region
// and coverage figures of each channel. The planes point straight into the NumPy buffers, so the
// caller's list has to keep the arrays alive until the crop is done. Crop modes are parsed by the
// library in both entries, so they accept the same texts.
std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t> region_tuple(const stacking::CropRegion& r) {
    return {r.x, r.y, r.width, r.height};
}

PyResult<stacking::ChannelPlane> to_plane(PyObject* item) {
    const char* name;
    PyObject* array_object;
    unsigned long long width, height, samples_per_pixel;
    if (!PyArg_ParseTuple(item, "sOKKK", &name, &array_object, &width, &height, &samples_per_pixel))
        return fetched_py_error();
    PyArrayObject* array = VANTU_TRY(ndarray_or_null(array_object));
    // The plane is a bare pointer with a count, so strided or differently typed arrays cannot be
    // described and are refused.
    if (array == nullptr || !has_element_type(array, ElementType::f32) || !is_c_contiguous(array))
        return py_error(ErrorKind::type, "samples must be a C-contiguous float32 array");
    // The sample count comes from the array alone: a (2, 3) array gives 6 samples whatever width
    // and height say. A mismatch is passed on for the crop itself to judge.
    return stacking::ChannelPlane{name,
                                  {array_data<float>(array), static_cast<std::size_t>(PyArray_SIZE(array))},
                                  width, height, samples_per_pixel};
}

PyResult<PyObject*> crop_channels(PyObject*, PyObject* args, PyObject*) {
    PyObject* list;
    const char* mode_text;
    if (!PyArg_ParseTuple(args, "O!s", &PyList_Type, &list, &mode_text)) return fetched_py_error();
    // The mode is parsed before the channels, so a bad mode is reported first. Its error is
    // already text, while the crop's error needs display().
    const auto mode = stacking::parse_crop_mode(mode_text);
    if (!mode) return py_error(ErrorKind::value, mode.error());
    std::vector<stacking::ChannelPlane> planes;
    // List items are borrowed references, and the first channel that fails to convert ends the
    // call.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) planes.push_back(VANTU_TRY(to_plane(PyList_GET_ITEM(list, i))));
    // The lambda limits the time without the interpreter lock to the crop. The lock is held again
    // before the error or the result tuples are built.
    const auto crop = [&] {
        ReleasedInterpreterLock unlocked;
        return stacking::crop_channels(planes, *mode);
    }();
    if (!crop) return py_error(ErrorKind::value, crop.error().display());
    std::vector<std::tuple<std::string, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>,
                           std::uint64_t, std::pair<double, double>, bool>>
        channels;
    for (const auto& c : crop->channels)
        channels.emplace_back(c.name, region_tuple(c.region), c.covered_pixels, c.center_offset, c.off_center);
    return to_python(std::tuple(crop->width, crop->height, region_tuple(crop->region), channels));
}

PyResult<PyObject*> parse_crop_mode(PyObject*, PyObject* args, PyObject*) {
    const char* text;
    if (!PyArg_ParseTuple(args, "s", &text)) return fetched_py_error();
    const auto mode = stacking::parse_crop_mode(text);
    if (!mode) return py_error(ErrorKind::value, mode.error());
    // Going through the parsed mode and back means that spellings accepted for the same mode give
    // one text.
    return to_python(stacking::crop_mode_text(*mode));
}

// The null entry ends the table, and the array must stay alive as long as the functions made from
// it.
PyMethodDef methods[] = {
    {"crop_channels", keywords_method<crop_channels>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"parse_crop_mode", keywords_method<parse_crop_mode>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_crop_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
