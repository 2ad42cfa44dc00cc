/*
 * Defines the Python classes ParallaxVideo and ParallaxFrames. build_video checks the arguments,
 * loads both images and prepares a FilmPlan, which the video object then holds frozen. The methods
 * read that plan to draw frames, hand them to a callback or write them to a video, while
 * `reconfigure` makes a second video that shares the prepared scene. Iterating over a video
 * creates a ParallaxFrames, whose cursor holds the video and the next index. Long work runs
 * through run_with_callbacks, and engine errors become Python exceptions only after it has
 * returned.
 */
#include "python/parallax/parallax_video_class.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "image_io/load_image_file.hpp"
#include "parallax/film/film_scene.hpp"
#include "parallax/film/prepare_scene.hpp"
#include "parallax/options/option_checks.hpp"
#include "parallax/overlay/frame_drawing.hpp"
#include "parallax/video/video_spec.hpp"
#include "python/binding/attributes.hpp"
#include "python/binding/borrow.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/parallax/parallax_errors.hpp"
#include "python/parallax/parallax_frame_delivery.hpp"
#include "python/parallax/parallax_image_argument.hpp"
#include "python/parallax/parallax_options_parsing.hpp"
#include "python/parallax/parallax_summary.hpp"
#include "python/parallax/parallax_video_writing.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/binding/to_python.hpp"
#include "python/core/wcs_classes.hpp"

namespace vantu::python {
namespace {

using parallax::FilmPlan;
using ParallaxVideoInstance = FrozenInstance<FilmPlan>;

// The state of one iteration. The PyRef owns a reference to the video, so a loop over a temporary
// video keeps its plan alive, and `next` is the index of the frame to be drawn next.
struct FramesCursor {
    PyRef video;
    std::uint64_t next = 0;
};
using ParallaxFramesInstance = MutableInstance<FramesCursor>;

constexpr Parameter constructor_parameters[] = {
    {"starless"}, {"stars"}, {"wcs"}, keyword("progress", "None"), keyword("cancel", "None"),
};
// The last field, "options", lets the call take keywords beyond the listed parameters. They arrive
// through extra_keywords() and are read by parse_parallax_options, so a misspelt option is refused
// there and not while binding.
constexpr ParameterSpec constructor_spec{"__new__", "ParallaxVideo", constructor_parameters, Receiver::none,
                                         "options"};

constexpr Parameter reconfigure_parameters[] = {keyword("progress", "None"), keyword("cancel", "None")};
constexpr ParameterSpec reconfigure_spec{"reconfigure", "ParallaxVideo", reconfigure_parameters, Receiver::self,
                                         "options"};

// The default format shown here is only text; frame() and render() supply the "rgb" they really
// use, and the two must agree.
constexpr Parameter frame_parameters[] = {{"index"}, {"format", "\"rgb\""}};
constexpr ParameterSpec frame_spec{"frame", "ParallaxVideo", frame_parameters, Receiver::self};

constexpr Parameter render_parameters[] = {
    {"on_frame"}, keyword("format", "\"rgb\""), keyword("progress", "None"), keyword("cancel", "None"),
};
constexpr ParameterSpec render_spec{"render", "ParallaxVideo", render_parameters, Receiver::self};

// The options that shape the prepared scene, which a new film of it cannot change.
constexpr std::array<std::string_view, 14> scene_option_names{
    "distance_pc", "distance_focus", "unmatched_distance_pc", "objects", "object_distances", "star_distances",
    "gaia_max_mag", "gaia_cache", "online", "max_stars", "small_stars", "keep_galaxies", "dust", "dust_opacity",
};

// Lets `reconfigure` refuse what it could not carry out: it films an existing scene again, so a
// new `dust` or `max_stars` would have no effect. Names that are unknown altogether pass here and
// are refused by the options parser that follows.
PyResult<void> refuse_scene_options(PyObject* options) {
    if (options == nullptr) return {};
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(options, &position, &key, &value)) {
        // A None value counts as not given, the same rule parse_parallax_options follows, so
        // `dust=None` is no reason to refuse.
        if (value == Py_None) continue;
        const std::string_view name = VANTU_TRY(to_text_view(key));
        if (std::ranges::find(scene_option_names, name) != scene_option_names.end())
            return py_error(ErrorKind::value,
                            std::string(name) + " changes the prepared scene; make a new ParallaxVideo for it");
    }
    return {};
}

// Turns an engine error from the option checks into a Python exception, so that VANTU_TRY can end
// the calling method with it.
PyResult<void> checked(std::expected<void, parallax::ParallaxError> outcome) {
    if (!outcome) return std::unexpected(parallax_error_to_exception(outcome.error()));
    return {};
}

// Does the same for a result that carries a plan, and moves the plan out instead of copying it. It
// must be called with the interpreter lock held.
PyResult<FilmPlan> filmed(std::expected<FilmPlan, parallax::ParallaxError> outcome) {
    if (!outcome) return std::unexpected(parallax_error_to_exception(outcome.error()));
    return std::move(*outcome);
}

// An image that could not be loaded, or what preparing and filming gave.
struct Preparation {
    // Filled only when an image did not load. It has to be looked at before `plan`, which in that
    // case still has its starting value.
    std::optional<image_io::ImageLoadFailure> load_failure;
    // Starts out as "stopped", so a Preparation returned early holds an error and cannot be taken
    // for a finished film.
    std::expected<FilmPlan, parallax::ParallaxError> plan = std::unexpected(parallax::ParallaxError::stopped());
};

// Checks go from cheap to costly: binding, option types, option ranges, then the images, and only
// after that loading and preparing. A bad option is therefore reported before any image is read.
PyResult<FilmPlan> build_video(PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(constructor_spec, args, kwargs));
    const core::Wcs* wcs_object = VANTU_TRY(bound.get("wcs", downcast_wcs));
    const parallax::ParallaxOptions options = VANTU_TRY(parse_parallax_options(bound.extra_keywords()));
    VANTU_TRY(checked(parallax::validate_scene_options(options.scene)));
    VANTU_TRY(checked(parallax::validate_film_options(options.film)));
    // Taken down here because looking at a Python array needs the interpreter lock. The work below
    // gets only an ImageSource, which no longer depends on the Python object.
    image_io::ImageSource starless = VANTU_TRY(parse_image_argument(bound.slot("starless"), "starless"));
    image_io::ImageSource stars = VANTU_TRY(parse_image_argument(bound.slot("stars"), "stars"));
    VANTU_TRY(refuse_without_finite_sample(starless, "starless"));
    VANTU_TRY(refuse_without_finite_sample(stars, "stars"));
    // Copied by value, so that the long work does not read from inside the Python object.
    const core::Wcs wcs = *wcs_object;

    // One slot serves both bridges and run_with_callbacks, which is how an exception raised in a
    // callback gets back to the caller. It is declared first because locals are destroyed in
    // reverse order, so it outlives the bridges that use it.
    CallbackErrorSlot slot;
    PythonProgressSink progress(VANTU_TRY(bound.get_optional("progress", to_callable)).value_or(Py_None), slot);
    PythonCancelPoll cancel(VANTU_TRY(bound.get_optional("cancel", to_callable)).value_or(Py_None), slot);
    // The lambda makes no Python exceptions. It returns failures as plain data in a Preparation,
    // and the code after the call turns them into exceptions.
    Preparation preparation = VANTU_TRY(run_with_callbacks(slot, [&] {
        Preparation done;
        // Each source is moved from and can be loaded only once. If the starless image fails, the
        // stars image is not loaded at all, so with two bad files the starless one is reported.
        auto starless_image = image_io::load_image_file(std::move(starless));
        if (!starless_image) {
            done.load_failure = std::move(starless_image).error();
            return done;
        }
        auto stars_image = image_io::load_image_file(std::move(stars));
        if (!stars_image) {
            done.load_failure = std::move(stars_image).error();
            return done;
        }
        // Both images are moved in, which avoids a second copy of large pixel buffers; they must
        // not be used after this call.
        done.plan = parallax::prepare_scene(std::move(*starless_image), std::move(*stars_image), wcs, options,
                                            &progress, cancel);
        return done;
    }));
    // Must come before filmed(): after a failed load the plan still says "stopped", and the caller
    // would be told that instead of what was wrong with the file.
    if (preparation.load_failure) {
        image_io::ImageLoadFailure& failure = *preparation.load_failure;
        // A file that does not exist raises FileNotFoundError; a file that could not be read as an
        // image raises ValueError.
        return py_error(failure.missing ? ErrorKind::file_not_found : ErrorKind::value, std::move(failure.text));
    }
    return filmed(std::move(preparation.plan));
}

// Films the scene of an existing video anew and returns a new video object. The film options start
// from their defaults, not from those of `self`, because only the scene is taken from the old
// plan.
PyResult<PyObject*> reconfigure(PyObject* self, PyObject* args, PyObject* kwargs) {
    const FilmPlan& plan = VANTU_TRY(downcast<ParallaxVideoInstance>(parallax_video_class(), self))->value;
    const BoundArguments bound = VANTU_TRY(bind_arguments(reconfigure_spec, args, kwargs));
    // Has to run before the parsing, which accepts scene options too; the next line keeps only the
    // film part and would drop them without a word.
    VANTU_TRY(refuse_scene_options(bound.extra_keywords()));
    const parallax::FilmOptions film = VANTU_TRY(parse_parallax_options(bound.extra_keywords())).film;

    CallbackErrorSlot slot;
    PythonProgressSink progress(VANTU_TRY(bound.get_optional("progress", to_callable)).value_or(Py_None), slot);
    PythonCancelPoll cancel(VANTU_TRY(bound.get_optional("cancel", to_callable)).value_or(Py_None), slot);
    // This copies the shared pointer, not the scene. The old and the new plan then share one
    // prepared scene, which is freed when the last owner goes.
    std::shared_ptr<const parallax::PreparedScene> scene = plan.scene;
    auto outcome = VANTU_TRY(
        run_with_callbacks(slot, [&] { return parallax::film_scene(std::move(scene), film, &progress, cancel); }));
    FilmPlan filmed_plan = VANTU_TRY(filmed(std::move(outcome)));
    return create_class_object<ParallaxVideoInstance>(parallax_video_class(), std::move(filmed_plan));
}

PyResult<PyObject*> frame(PyObject* self, PyObject* args, PyObject* kwargs) {
    const FilmPlan& plan = VANTU_TRY(downcast<ParallaxVideoInstance>(parallax_video_class(), self))->value;
    const BoundArguments bound = VANTU_TRY(bind_arguments(frame_spec, args, kwargs));
    const std::uint64_t index = VANTU_TRY(bound.get("index", to_u64));
    // The text is copied into a std::string, so the format does not depend on the Python object it
    // came from.
    const std::string format = VANTU_TRY(bound.get_or("format", to_text, "rgb"));
    return render_frame_array(plan, index, format);
}

// Only binds and checks the arguments; the loop over the frames is in render_frames. Unlike in
// build_video, the callbacks are passed on as Python objects, with None for those not given.
PyResult<PyObject*> render(PyObject* self, PyObject* args, PyObject* kwargs) {
    const FilmPlan& plan = VANTU_TRY(downcast<ParallaxVideoInstance>(parallax_video_class(), self))->value;
    const BoundArguments bound = VANTU_TRY(bind_arguments(render_spec, args, kwargs));
    const std::string format = VANTU_TRY(bound.get_or("format", to_text, "rgb"));
    PyObject* on_frame = VANTU_TRY(bound.get("on_frame", to_callable));
    PyObject* progress = VANTU_TRY(bound.get_optional("progress", to_callable)).value_or(Py_None);
    PyObject* cancel = VANTU_TRY(bound.get_optional("cancel", to_callable)).value_or(Py_None);
    return render_frames(plan, on_frame, format, progress, cancel);
}

// Does not bind `args` and `kwargs` itself but passes them to write_parallax_video, together with
// what that needs to know of the film: the video spec, the frame count and a function that draws
// one frame.
PyResult<PyObject*> write(PyObject* self, PyObject* args, PyObject* kwargs) {
    const FilmPlan& plan = VANTU_TRY(downcast<ParallaxVideoInstance>(parallax_video_class(), self))->value;
    const auto& size = plan.camera.frame_size;
    const parallax::VideoSpec spec = parallax::video_spec(static_cast<std::uint32_t>(size[0]),
                                                          static_cast<std::uint32_t>(size[1]), plan.options.fps);
    // Captures the plan by reference, so it must not be kept beyond this call. The plan itself
    // lives in `self`, which the caller holds for as long as the call lasts.
    auto draw_into = [&plan](std::uint64_t index, draw::RgbFrame& frame) { parallax::draw_frame(plan, index, frame); };
    return write_parallax_video(spec, plan.camera.frame_count, draw_into, args, kwargs);
}

// Answers `len(video)`. Python wants a signed length here, hence the cast from the frame count.
PyResult<Py_ssize_t> video_length(PyObject* self) {
    const FilmPlan& plan = VANTU_TRY(downcast<ParallaxVideoInstance>(parallax_video_class(), self))->value;
    return static_cast<Py_ssize_t>(plan.camera.frame_count);
}

// Each `iter(video)` makes a new cursor at frame 0, so nested or repeated loops over the same
// video do not disturb one another.
PyResult<PyObject*> video_frames(PyObject* self) {
    // Called for its type check alone. next_frame casts the stored object without checking, so
    // nothing but a ParallaxVideo may get into a cursor.
    VANTU_TRY(downcast<ParallaxVideoInstance>(parallax_video_class(), self));
    return create_class_object<ParallaxFramesInstance>(parallax_frames_class(), FramesCursor{PyRef::borrow(self), 0});
}

PyResult<PyObject*> frame_count(const FilmPlan& plan) { return to_python(plan.camera.frame_count); }
PyResult<PyObject*> frames_per_second(const FilmPlan& plan) { return to_python(plan.options.fps); }
PyResult<PyObject*> frame_size(const FilmPlan& plan) {
    return to_python(std::pair(plan.camera.frame_size[0], plan.camera.frame_size[1]));
}
PyResult<PyObject*> summary(const FilmPlan& plan) { return film_summary_dict(plan.summary); }

// An iterator has to return itself from `__iter__`, as a new reference that belongs to the caller.
// The shared borrow is refused while next_frame holds the cursor exclusively.
PyResult<PyObject*> frames_self(PyObject* self) {
    auto* frames = reinterpret_cast<ParallaxFramesInstance*>(self);
    const SharedBorrow borrow = VANTU_TRY(SharedBorrow::take(frames->borrow));
    return PyRef::borrow(self).release();
}

// Null without an exception ends the iteration.
PyResult<PyObject*> next_frame(PyObject* self) {
    auto* frames = reinterpret_cast<ParallaxFramesInstance*>(self);
    // Held until the function returns, so the cursor cannot be moved by another call while a frame
    // is being drawn. A second `next` on the same iterator during that time fails instead of
    // drawing the same index twice.
    const ExclusiveBorrow borrow = VANTU_TRY(ExclusiveBorrow::take(frames->borrow));
    FramesCursor& cursor = frames->value;
    // The unchecked cast relies on video_frames, which tested the type before it stored the
    // object.
    const FilmPlan& plan = reinterpret_cast<ParallaxVideoInstance*>(cursor.video.get())->value;
    // The cursor is left as it is at the end, so later calls end the iteration again. With 3
    // frames the calls draw 0, 1 and 2, and the fourth and later ones return null.
    if (cursor.next >= plan.camera.frame_count) return nullptr;
    // The cursor moves on before the frame is drawn, so a frame that fails is not tried again; the
    // next call goes on with the one after it.
    const std::uint64_t index = cursor.next++;
    return render_frame_array(plan, index, "rgb");
}

constexpr std::string_view video_doc =
    "A prepared parallax video: the stars of a starless image and its stars\n"
    "placed at their Gaia distances, galaxies lifted onto the far field, the\n"
    "dust mapped, and a camera move fitted to the image.\n\n"
    "`starless` and `stars` are each an image file path (PNG, JPEG, TIFF, FITS, XISF) or a\n"
    "(height, width, 3) float32 or uint8 array, of the same size; `wcs` is the image's plate\n"
    "solution, as `vantu.solve_blind(...).wcs` gives it. The options are keywords: the scene's\n"
    "distances and their sources (distance_pc, distance_focus, unmatched_distance_pc, objects,\n"
    "object_distances, star_distances, gaia_max_mag, gaia_cache, online), star placement\n"
    "(max_stars, small_stars), keep_galaxies, dust and dust_opacity; and the film's camera\n"
    "(focus, dolly, truck, truck_angle_deg, pan, zoom, zoom_end, rotate_deg, start, easing,\n"
    "growth_limit, fade_from), tour (stop texts or dicts), auto_tour, tour_glide, tour_titles,\n"
    "tour_loop, labels ((x, y, text) or (x, y, radius, text)), overlay, overlay_density,\n"
    "label_color, watermark, size (a name such as \"1080p\" or WIDTHxHEIGHT, or a (width, height)\n"
    "pair), seconds, fps and quality (\"standard\" or \"high\").\n\n"
    "`progress` hears each step as a dict with a \"kind\" of \"note\" or \"warning\" and a\n"
    "\"message\"; `cancel()` returning True, Ctrl-C, or a `progress` that raises stops preparing\n"
    "(the exception of a raising `progress` is raised).";

constexpr std::string_view reconfigure_doc =
    "A new video of the same prepared scene, filmed with the options as the constructor takes them.\n"
    "Options left out take their defaults, not this video's. Nothing of the scene is prepared\n"
    "again, and options that would change it (the distances and their sources, `distance_focus`,\n"
    "star placement, galaxies or dust) are refused. This video is left as it was; both may draw\n"
    "frames at once, and the scene lives as long as either. `cancel()` returning True, or Ctrl-C,\n"
    "stops it.";

constexpr std::string_view frame_doc =
    "Frame `index` as a (height, width, channels) uint8 array, in \"rgb\" (3 channels), \"rgba\"\n"
    "or \"bgra\" (4 channels, the fourth 255) order.";

constexpr std::string_view render_doc =
    "Hand every frame in order to `on_frame(array, index)`, the hook for drawing into a window or\n"
    "a video encoder of your own. Stops and returns False when `on_frame` returns False or\n"
    "`cancel()` returns True, else returns True. `progress` hears each frame drawn.";

}  // namespace

// Returns the one definition of ParallaxVideo, built on the first call. The methods above use it
// for their type checks and to create new videos, so it has to be the same object each time. The
// size, deallocator, constructor and getters must all name the same instance type, because they
// work on the same memory.
ClassDefinition& parallax_video_class() {
    static ClassDefinition definition{
        .name = "ParallaxVideo",
        .doc_text = video_doc,
        .constructor = &constructor_spec,
        .construct = &constructor_entry<ParallaxVideoInstance, build_video>,
        .instance_size = sizeof(ParallaxVideoInstance),
        .deallocate = &deallocate_instance<ParallaxVideoInstance>,
        .special_slots = {{Py_sq_length, reinterpret_cast<void*>(&length_entry<video_length>)},
                          {Py_tp_iter, reinterpret_cast<void*>(&unary_entry<video_frames>)}},
        .methods =
            {
                {&reconfigure_spec, {}, reconfigure_doc, keywords_method<reconfigure>()},
                {&frame_spec, {}, frame_doc, keywords_method<frame>()},
                {&render_spec, {}, render_doc, keywords_method<render>()},
                {&parallax_write_spec, {}, parallax_write_doc, keywords_method<write>()},
            },
        .getters = {computed_getter<ParallaxVideoInstance, &frame_count>("frame_count", "The number of frames."),
                    computed_getter<ParallaxVideoInstance, &frames_per_second>("fps"),
                    computed_getter<ParallaxVideoInstance, &frame_size>("size", "(width, height) of a frame."),
                    computed_getter<ParallaxVideoInstance, &summary>(
                        "summary", "What preparing the video found, as a dict.")},
    };
    return definition;
}

// Returns the one definition of ParallaxFrames. It has no constructor, so Python code cannot
// create one directly; the instances come from video_frames, which is why next_frame can count on
// a cursor that holds a video.
ClassDefinition& parallax_frames_class() {
    static ClassDefinition definition{
        .name = "ParallaxFrames",
        .doc_text = "The frames of a ParallaxVideo in order, each a (height, width, 3) uint8 array.",
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(ParallaxFramesInstance),
        .deallocate = &deallocate_instance<ParallaxFramesInstance>,
        .special_slots = {{Py_tp_iter, reinterpret_cast<void*>(&unary_entry<frames_self>)},
                          {Py_tp_iternext, reinterpret_cast<void*>(&unary_entry<next_frame>)}},
        .methods = {},
        .getters = {},
    };
    return definition;
}

}  // namespace vantu::python
