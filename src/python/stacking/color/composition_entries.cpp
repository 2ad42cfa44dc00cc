// The composition group. Arrays are copied into engine images with the interpreter lock held;
// the composition runs with it released on the copies. `combine_narrowband` reads its option
// texts before it copies its arrays, `combine_rgb` and `combine_lrgb` after.
#include "python/stacking/color/composition_entries.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii_case.hpp"
#include "base/result.hpp"
#include "platform/threads/thread_pool.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/masked_array_refusal.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/module_additions.hpp"
#include "python/binding/result_helpers.hpp"
#include "stacking/color/composition_messages.hpp"
#include "stacking/color/narrowband_composition.hpp"
#include "stacking/color/rgb_composition.hpp"
#include "stacking/crop/channel_crop.hpp"

namespace vantu::python {
namespace {

using stacking::ComposedImage;
using stacking::CompositionOptions;
using stacking::StackError;
using stacking::StackImage;

// The four normalization keywords, in the place each signature has them.
constexpr std::array<Parameter, 4> normalization_keywords{
    keyword("normalization", "\"percentile\""),
    keyword("black_percentile", "0.001"),
    keyword("white_percentile", "0.995"),
    keyword("normalization_samples", "1000000"),
};
// Kept apart from the four normalization keywords because combine_narrowband places its two foraxx
// keywords between them and crop.
constexpr Parameter crop_none_keyword = keyword("crop", "\"none\"");

// Builds one parameter array at compile time out of several. The comma fold runs left to right, so
// next is the offset of the part being copied: for combine_rgb it goes 0, 4, 8 and ends at 9, the
// size of the array.
template <std::size_t... sizes>
constexpr auto joined(const std::array<Parameter, sizes>&... parts) {
    std::array<Parameter, (sizes + ...)> all{};
    std::size_t next = 0;
    ((std::copy(parts.begin(), parts.end(), all.begin() + next), next += sizes), ...);
    return all;
}

constexpr auto rgb_parameters =
    joined(std::array<Parameter, 4>{{{"red"}, {"green"}, {"blue"}, keyword("luminance_mode", "\"native\"")}},
           normalization_keywords, std::array{crop_none_keyword});
constexpr ParameterSpec rgb_spec{"combine_rgb", {}, rgb_parameters};

constexpr auto lrgb_parameters =
    joined(std::array<Parameter, 6>{{{"luminance"}, {"red"}, {"green"}, {"blue"}, keyword("luminance_weight", "1.0"),
                                     keyword("luminance_mode", "\"replace\"")}},
           normalization_keywords, std::array{crop_none_keyword});
constexpr ParameterSpec lrgb_spec{"combine_lrgb", {}, lrgb_parameters};

// sii has a default because some palettes take no such stack. Whether it is needed depends on the
// palette, so that is decided in the function body and not by the binding.
constexpr auto narrowband_parameters = joined(
    std::array<Parameter, 4>{{{"ha"}, {"oiii"}, {"sii", "None"}, keyword("palette", "\"sho\"")}}, normalization_keywords,
    std::array{keyword("foraxx_target_median", "0.2"), keyword("foraxx_shadows_clip", "-2.8"), crop_none_keyword});
constexpr ParameterSpec narrowband_spec{"combine_narrowband", {}, narrowband_parameters};

// crop defaults to inscribed here, while the composition functions default to none.
constexpr Parameter crop_report_parameters[] = {{"channels"}, keyword("crop", "\"inscribed\"")};
constexpr ParameterSpec crop_report_spec{"crop_report", {}, crop_report_parameters};

// The normalization and crop keywords every composition shares, converted but not yet read.
struct OptionArguments {
    std::string normalization;
    float black_percentile;
    float white_percentile;
    std::uint64_t normalization_samples;
    std::string crop;
};

// Converts in a fixed order, so the first bad keyword among these is the one reported. An omitted
// keyword takes the fallback passed to get_or, which repeats the default text of the parameter
// lists; the two must be changed together.
PyResult<OptionArguments> convert_option_arguments(const BoundArguments& bound) {
    OptionArguments arguments;
    arguments.normalization = VANTU_TRY(bound.get_or("normalization", to_text, "percentile"));
    // The percentiles are only asked to be finite: 1.5, or a black percentile above the white one,
    // converts here and is left to the engine.
    arguments.black_percentile = VANTU_TRY(bound.get_or("black_percentile", to_f32_in(any_finite), 0.001f));
    arguments.white_percentile = VANTU_TRY(bound.get_or("white_percentile", to_f32_in(any_finite), 0.995f));
    arguments.normalization_samples = VANTU_TRY(bound.get_or("normalization_samples", to_u64, std::uint64_t{1000000}));
    arguments.crop = VANTU_TRY(bound.get_or("crop", to_text, "none"));
    return arguments;
}

// Shared by the composition options and crop_report, so both accept the same crop texts. The
// engine's own message becomes the text of the Python value error.
PyResult<stacking::CropMode> parse_crop_mode(std::string_view text) {
    auto mode = stacking::parse_crop_mode(text);
    if (!mode) return py_error(ErrorKind::value, mode.error());
    return *mode;
}

// The normalization text first, then the crop text; the numbers pass unchecked.
PyResult<CompositionOptions> parse_composition_options(const OptionArguments& arguments) {
    CompositionOptions options;
    // Lowered before the comparison, so Percentile and NONE are accepted as well.
    const std::string normalization = base::ascii_lower(arguments.normalization);
    if (normalization == "percentile")
        options.normalization = stacking::ColorNormalization::Percentile;
    else if (normalization == "none")
        options.normalization = stacking::ColorNormalization::None;
    else
        return py_error(ErrorKind::value, "normalization must be 'none' or 'percentile'");
    options.black_percentile = arguments.black_percentile;
    options.white_percentile = arguments.white_percentile;
    options.normalization_samples = arguments.normalization_samples;
    // No keyword sets this; the three compositions all run with it false.
    options.display_referred = false;
    options.crop = VANTU_TRY(parse_crop_mode(arguments.crop));
    return options;
}

// Needs the interpreter lock, since the result is a Python object. The array has the size of the
// kept region, not of the inputs: stacks of 4000 by 3000 cropped to 3900 by 2900 give a 3900 by
// 2900 image with 3 channels.
PyResult<PyObject*> composed_to_ndarray(std::expected<ComposedImage, StackError> composed) {
    if (!composed) return std::unexpected(composition_error_to_pyerr(composed.error()));
    // Refers into the plan, which stays intact when the samples are moved out of rgb below.
    const stacking::CropRegion& region = composed->plan.region;
    return image_to_ndarray(region.width, region.height, 3, std::move(composed->rgb));
}

// The red, green and blue arguments.
struct ColorArrays {
    F32ImageArray red, green, blue;
};

// The engine reads a copy through a view; the copy outlives the call.
stacking::ColorImage image_view(const ImageArrayCopy& copy) {
    return {copy.samples.span(), copy.width, copy.height, copy.channels};
}

// Extracted in signature order, so with several bad colour arguments the earliest one is reported.
PyResult<ColorArrays> convert_color_arrays(const BoundArguments& bound) {
    F32ImageArray red = VANTU_TRY(bound.get("red", extract_f32_image_arg));
    F32ImageArray green = VANTU_TRY(bound.get("green", extract_f32_image_arg));
    F32ImageArray blue = VANTU_TRY(bound.get("blue", extract_f32_image_arg));
    return ColorArrays{std::move(red), std::move(green), std::move(blue)};
}

// Image arguments checked in the composition's input order, copied once the options are read.
struct CheckedArrays {
    // One view per array, in the same order. The arrays must stay alive for as long as the views
    // are read.
    std::vector<F32ImageArray> arrays;
    std::vector<ImageArrayView> views;
};

// Pushes the arrays one at a time because an initializer list would copy them. The fold keeps the
// argument order, and the callers later pick the copies by index, so this order decides which
// stack is which.
template <class... Arrays>
std::vector<F32ImageArray> array_list(Arrays... arrays) {
    std::vector<F32ImageArray> list;
    (list.push_back(std::move(arrays)), ...);
    return list;
}

// Copying waits until every array has passed, so a bad last array is refused before anything is
// spent on copying the first. The views are taken after the arrays have reached the vector they
// stay in.
PyResult<CheckedArrays> check_image_arrays(std::vector<F32ImageArray> arrays) {
    CheckedArrays checked{std::move(arrays), {}};
    for (const F32ImageArray& array : checked.arrays) checked.views.push_back(VANTU_TRY(view_copyable_image(array)));
    return checked;
}

// The copies the composition reads, in input order, and what was measured while copying them.
struct InputCopies {
    std::vector<ImageArrayCopy> images;
    stacking::InputMeasurements measured;
};

// One-channel arrays of one size are measured as they are copied, so the engine reads the
// inputs no second time for it: their coverage when the crop needs it, with the level samples
// of the region the crop is guessed to keep, otherwise their level samples when there are
// levels to find. Any other arrays are left to the engine, which refuses them.
PyResult<InputCopies> copy_checked_arrays(CheckedArrays checked, const CompositionOptions& options) {
    // Refers into the by-value parameter, which keeps the arrays alive until this function
    // returns.
    const std::vector<ImageArrayView>& views = checked.views;
    // The two reasons to measure exclude each other. A crop takes the coverage path whatever the
    // normalization is, and sampled means percentile levels without a crop. With crop none and
    // normalization none neither holds, and the arrays are simply copied.
    const bool cropped = options.crop != stacking::CropMode::None;
    const bool sampled = !cropped && options.normalization == stacking::ColorNormalization::Percentile;
    // front() needs at least one view; the callers pass between two and four. An empty first array
    // turns measuring off, and so does a single 100 by 99 stack among stacks of 100 by 100.
    const bool measured = (cropped || sampled) && !views.front().samples.empty() &&
                          std::ranges::all_of(views, [&](const ImageArrayView& view) {
                              return view.channels == 1 && view.width == views.front().width &&
                                     view.height == views.front().height;
                          });
    InputCopies copies;
    if (!measured) {
        // Each array is moved out in turn, so the views must not be read after this loop.
        // copies.measured is left as it was constructed.
        for (F32ImageArray& array : checked.arrays)
            copies.images.push_back(VANTU_TRY(copy_ndarray_image(std::move(array))));
        return copies;
    }
    std::vector<stacking::ChannelPlane> planes;
    std::vector<std::span<float>> targets;
    for (const ImageArrayView& view : views) {
        // Allocation failure comes back as an empty optional and leaves this function as an
        // exception, not as a PyResult error.
        std::optional<base::Buffer<float>> samples = base::Buffer<float>::allocate(view.samples.size());
        if (!samples) throw std::bad_alloc();
        // The first member, which holds the channel name in crop_report, stays empty here.
        planes.push_back({{}, view.samples, view.width, view.height, 1});
        // The span is taken before the buffer moves into the list, so this depends on a move
        // handing over the storage instead of copying it. The same holds when the list grows and
        // moves its earlier entries.
        targets.push_back(samples->span());
        copies.images.push_back({std::move(*samples), view.width, view.height, 1});
    }
    if (cropped) {
        // Planes and targets run in step: entry i of one belongs to entry i of the other, and both
        // follow the input order.
        copies.measured = stacking::copy_measuring_coverage(planes, targets, options);
        return copies;
    }
    std::vector<std::span<const float>> sources;
    for (const ImageArrayView& view : views) sources.push_back(view.samples);
    copies.measured.region_samples = stacking::copy_and_sample_grids(sources, targets, options.normalization_samples);
    // Records which region the level samples describe. Without a crop that is the whole grid, so
    // for stacks of 6000 by 4000 it is {0, 0, 6000, 4000}.
    copies.measured.sampled_region = {0, 0, views.front().width, views.front().height};
    return copies;
}

// Every argument is converted first, then the mode, the arrays and the option texts are checked,
// and copying comes last, so a call refused by those checks costs no copy. The order also settles
// which error is reported: a bad luminance_mode before an array refused by check_image_arrays, and
// that before a bad normalization or crop text.
PyResult<PyObject*> combine_rgb(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(rgb_spec, args, kwargs));
    ColorArrays arrays = VANTU_TRY(convert_color_arrays(bound));
    const std::string mode = base::ascii_lower(VANTU_TRY(bound.get_or("luminance_mode", to_text, "native")));
    const OptionArguments option_arguments = VANTU_TRY(convert_option_arguments(bound));

    if (mode != "native" && mode != "super") return py_error(ErrorKind::value, "luminance_mode must be 'native' or 'super'");
    const bool super = mode == "super";
    CheckedArrays checked = VANTU_TRY(
        check_image_arrays(array_list(std::move(arrays.red), std::move(arrays.green), std::move(arrays.blue))));
    const CompositionOptions options = VANTU_TRY(parse_composition_options(option_arguments));
    // Once the lock is released another Python thread may write to the caller's arrays, so the
    // engine is given these copies.
    InputCopies copies = VANTU_TRY(copy_checked_arrays(std::move(checked), options));
    const std::vector<ImageArrayCopy>& images = copies.images;

    // The lock is released for the body of this lambda alone and is held again when it returns, so
    // composed_to_ndarray can create Python objects. Nothing inside the lambda may touch one.
    auto composed = [&] {
        ReleasedInterpreterLock released;
        // Super mode has no luminance stack, so it uses the luminance composition with an empty
        // first input and a weight of 1. One of the two calls runs, so the measurements are moved
        // out once.
        if (super)
            return stacking::compose_luminance_rgb(std::nullopt, image_view(images[0]), image_view(images[1]),
                                                   image_view(images[2]), stacking::LuminanceMode::SuperRgb, 1.0f,
                                                   options, std::move(copies.measured));
        return stacking::compose_rgb_native(image_view(images[0]), image_view(images[1]), image_view(images[2]),
                                            options, std::move(copies.measured));
    }();
    return composed_to_ndarray(std::move(composed));
}

// Takes the same steps as combine_rgb with one more input in front: images[0] is the luminance,
// and red, green and blue are images[1] to images[3].
PyResult<PyObject*> combine_lrgb(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(lrgb_spec, args, kwargs));
    F32ImageArray luminance = VANTU_TRY(bound.get("luminance", extract_f32_image_arg));
    ColorArrays arrays = VANTU_TRY(convert_color_arrays(bound));
    const float weight = VANTU_TRY(bound.get_or("luminance_weight", to_f32_in(any_finite), 1.0f));
    const std::string mode_text = base::ascii_lower(VANTU_TRY(bound.get_or("luminance_mode", to_text, "replace")));
    const OptionArguments option_arguments = VANTU_TRY(convert_option_arguments(bound));

    stacking::LuminanceMode mode = stacking::LuminanceMode::Replace;
    if (mode_text == "super") {
        // The test is on the value, because an omitted weight has already become 1.0. Passing
        // luminance_weight=1.0 with super is therefore accepted, while 0.5 is refused instead of
        // being silently ignored.
        if (weight != 1.0f)
            return py_error(ErrorKind::value, "luminance_weight only applies when luminance_mode='replace'");
        mode = stacking::LuminanceMode::Super;
    } else if (mode_text != "replace") {
        return py_error(ErrorKind::value, "luminance_mode must be 'replace' or 'super'");
    }
    CheckedArrays checked = VANTU_TRY(check_image_arrays(
        array_list(std::move(luminance), std::move(arrays.red), std::move(arrays.green), std::move(arrays.blue))));
    const CompositionOptions options = VANTU_TRY(parse_composition_options(option_arguments));
    InputCopies copies = VANTU_TRY(copy_checked_arrays(std::move(checked), options));
    const std::vector<ImageArrayCopy>& images = copies.images;

    // The views point into copies.images, which stays in place while copies.measured is moved out
    // and outlives the call.
    auto composed = [&] {
        ReleasedInterpreterLock released;
        return stacking::compose_luminance_rgb(image_view(images[0]), image_view(images[1]), image_view(images[2]),
                                               image_view(images[3]), mode, weight, options,
                                               std::move(copies.measured));
    }();
    return composed_to_ndarray(std::move(composed));
}

// The palette decides which stacks belong to the call, so it is matched against sii before the
// arrays are checked. The option texts also come before that check, unlike in combine_rgb, so a
// bad normalization text is reported ahead of an array that check_image_arrays would refuse.
PyResult<PyObject*> combine_narrowband(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(narrowband_spec, args, kwargs));
    F32ImageArray ha = VANTU_TRY(bound.get("ha", extract_f32_image_arg));
    F32ImageArray oiii = VANTU_TRY(bound.get("oiii", extract_f32_image_arg));
    // An omitted sii and None both mean no SII stack.
    const bool has_sii = bound.given("sii") && bound.slot("sii") != Py_None;
    // The empty image is a placeholder for a call without SII and is not added to the list below.
    F32ImageArray sii = has_sii ? VANTU_TRY(bound.get("sii", extract_f32_image_arg)) : F32ImageArray{};
    const std::string palette_text = VANTU_TRY(bound.get_or("palette", to_text, "sho"));
    const OptionArguments option_arguments = VANTU_TRY(convert_option_arguments(bound));
    const float target_median = VANTU_TRY(bound.get_or("foraxx_target_median", to_f32_in(any_finite), 0.2f));
    const float shadows_clip = VANTU_TRY(bound.get_or("foraxx_shadows_clip", to_f32_in(any_finite), -2.8f));

    // The text is passed on as given, whereas luminance_mode and normalization are lowered first
    // in this group.
    auto palette = stacking::parse_narrowband_palette(palette_text);
    if (!palette) return py_error(ErrorKind::value, palette.error());
    const stacking::PaletteDescription& description = stacking::palette_description(*palette);
    // A mismatch is refused in both directions, so past these two tests has_sii equals
    // description.uses_sii.
    if (description.uses_sii && !has_sii)
        return py_error(ErrorKind::value, stacking::composition_messages::sii_required(description.display_name));
    if (!description.uses_sii && has_sii)
        return py_error(ErrorKind::value, std::string(description.display_name) + " does not use an SII channel");
    const CompositionOptions options = VANTU_TRY(parse_composition_options(option_arguments));

    // SII goes last, so Ha and OIII keep the indices 0 and 1 and images[2] exists exactly when
    // has_sii is true.
    std::vector<F32ImageArray> arrays = array_list(std::move(ha), std::move(oiii));
    if (has_sii) arrays.push_back(std::move(sii));
    CheckedArrays checked = VANTU_TRY(check_image_arrays(std::move(arrays)));
    InputCopies copies = VANTU_TRY(copy_checked_arrays(std::move(checked), options));
    const std::vector<ImageArrayCopy>& images = copies.images;
    // The request holds views of the copies, so copies must live until compose_narrowband has
    // returned. The SII view starts empty and is filled in below when there is a third copy.
    stacking::NarrowbandRequest request{image_view(images[0]), image_view(images[1]), std::nullopt, options,
                                        target_median, shadows_clip, *palette, std::move(copies.measured)};
    if (has_sii) request.sii = image_view(images[2]);

    auto composed = [&] {
        ReleasedInterpreterLock released;
        return stacking::compose_narrowband(std::move(request));
    }();
    return composed_to_ndarray(std::move(composed));
}

// Accepts a dict or a subclass and refuses other mappings, because crop_report walks the object
// with PyDict_Next, which works on dicts. The returned reference is a counted one of its own.
PyResult<PyRef> to_dict(PyObject* object) {
    if (!PyDict_Check(object)) return std::unexpected(type_refusal(object, "PyDict"));
    return PyRef::borrow(object);
}

// The PyRef owns the dict until release, so a setter that fails and returns early does not leak
// it. On success the caller gets the reference and must own it.
PyResult<PyObject*> channel_report(const stacking::ChannelCoverage& coverage) {
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    const auto [dx, dy] = coverage.center_offset;
    const stacking::CropRegion& box = coverage.region;
    VANTU_TRY(dict_set_str(dict.get(), "name", coverage.name));
    VANTU_TRY(dict_set_region(dict.get(), box.x, box.y, box.width, box.height));
    VANTU_TRY(dict_set_u64(dict.get(), "covered_pixels", coverage.covered_pixels));
    VANTU_TRY(dict_set_f64_pair(dict.get(), "center_offset", coverage.center_offset));
    // The straight-line distance of the offset: (3, 4) gives 5 pixels.
    VANTU_TRY(dict_set_f64(dict.get(), "center_offset_pixels", std::sqrt(dx * dx + dy * dy)));
    VANTU_TRY(dict_set_converted(dict.get(), "off_center", coverage.off_center));
    return dict.release();
}

// Works in three stages: the dict is read into names and images under the lock, the engine
// measures the planes with the lock released, and the result is turned into dicts once the lock is
// back.
PyResult<PyObject*> crop_report(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(crop_report_spec, args, kwargs));
    const PyRef channels = VANTU_TRY(bound.get("channels", to_dict));
    const std::string crop_text = VANTU_TRY(bound.get_or("crop", to_text, "inscribed"));
    const stacking::CropMode mode = VANTU_TRY(parse_crop_mode(crop_text));

    std::vector<std::string> names;
    std::vector<StackImage> images;
    // PyDict_Next requires the position to start at 0 and yields borrowed references, so key and
    // value must not be released here. Dicts iterate in insertion order, which names, images and
    // planes all share.
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(channels.get(), &position, &key, &value)) {
        names.push_back(VANTU_TRY(to_text(key)));
        // The masked-array check comes before the conversion. Its error is given the argument name
        // by hand, since the value comes out of the dict and not through bound.get.
        if (auto accepted = refuse_masked_array(value); !accepted)
            return std::unexpected(wrap_argument_error("channels", std::move(accepted).error()));
        images.push_back(VANTU_TRY(borrow_ndarray_image(VANTU_TRY(extract_f32_image_arg(value)))));
    }
    // Built after names and images are complete, because growing either vector could move the
    // elements that the planes are made from.
    std::vector<stacking::ChannelPlane> planes;
    planes.reserve(images.size());
    for (std::size_t i = 0; i < images.size(); ++i)
        planes.push_back({names[i], images[i].samples(), images[i].width(), images[i].height(), images[i].channels()});

    auto crop = [&] {
        ReleasedInterpreterLock released;
        return stacking::crop_channels(planes, mode);
    }();
    // The engine's error is converted here, outside the lambda, where the lock is held again.
    if (!crop) return std::unexpected(composition_error_to_pyerr(crop.error()));

    // Owning references: if one channel's report fails, the early return releases those already
    // built.
    std::vector<PyRef> reports;
    for (const stacking::ChannelCoverage& coverage : crop->channels)
        reports.push_back(PyRef::steal(VANTU_TRY(channel_report(coverage))));
    const stacking::CropRegion& region = crop->region;
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    VANTU_TRY(dict_set_converted(dict.get(), "grid", std::tuple(crop->width, crop->height)));
    VANTU_TRY(dict_set_region(dict.get(), region.x, region.y, region.width, region.height));
    // The kept region's share of the grid's pixels: 3900 by 2900 out of 4000 by 3000 is 11310000 /
    // 12000000 = 0.9425.
    VANTU_TRY(dict_set_f64(dict.get(), "retained_fraction",
                           static_cast<double>(region.width * region.height) /
                               static_cast<double>(crop->width * crop->height)));
    VANTU_TRY(dict_set_object_list(dict.get(), "channels", std::move(reports)));
    return dict.release();
}

// Each entry pairs a function with the parameter spec that the function itself passes to
// bind_arguments. The two must name the same spec, or the registered signature and the accepted
// arguments would differ.
FunctionDefinition functions[] = {
    {&rgb_spec, {},
     "Combine mono red, green, and blue stacks into one RGB image.\n\n"
     "luminance_mode native keeps the composed channels as they are; super scales the triplet to a\n"
     "synthetic luminance of R + G + B, which may exceed one. Each channel is first normalized between\n"
     "its black and white percentiles (normalization=\"percentile\") or taken as it is (\"none\"); crop\n"
     "\"bounds\" or \"inscribed\" keeps only the region every channel covers.",
     keywords_method<combine_rgb>()},
    {&lrgb_spec, {},
     "Combine a luminance stack with RGB channels into an LRGB image.\n\n"
     "luminance_mode replace swaps in a weighted L as the output luminance (luminance_weight 0 gives\n"
     "the plain RGB composition); super targets the additive L + R + G + B, which may exceed one.\n"
     "Normalization and crop work as in combine_rgb.",
     keywords_method<combine_lrgb>()},
    {&narrowband_spec, {},
     "Map narrowband stacks (Ha/OIII, optionally SII) onto an RGB palette.\n\n"
     "palette is one of SHO, SOH, HSO, HOS, OSH, OHS and HOO, which assign each stack to output\n"
     "channels, or Foraxx-SHO and Foraxx-HOO, which stretch each stack with an automatic midtone\n"
     "curve (foraxx_target_median, foraxx_shadows_clip) and blend them for display. HOO and\n"
     "Foraxx-HOO take no SII stack; the others need one.",
     keywords_method<combine_narrowband>()},
    {&crop_report_spec, {},
     "Measure what each aligned mono channel covers, and the region a crop keeps.\n\n"
     "channels maps a name to a float32 array; all share one grid. The result gives the grid, the\n"
     "kept region as (x, y, width, height), the fraction retained, and one entry per channel with its\n"
     "covered box and pixel count, the offset of its centre from the channels' common centre and\n"
     "whether it sits so far off centre that it looks like a pointing error.",
     keywords_method<crop_report>()},
};

}  // namespace

// Gives engine failures the engine error kind, while option texts refused in this group are value
// errors. Used for composition results and by crop_report.
PendingPythonError composition_error_to_pyerr(const StackError& error) {
    return PendingPythonError(ErrorKind::engine, error.display());
}

// Stops at the first function that cannot be added and returns its error; functions added before
// it are not taken out again.
PyResult<void> register_composition(PyObject* module) {
    for (FunctionDefinition& function : functions) VANTU_TRY(add_function(module, function));
    return {};
}

}  // namespace vantu::python
