/*
 * Turns the keywords of a parallax video call into a ParallaxOptions, one dict entry at a time.
 * parse_parallax_options offers each name to set_scene_option first and then to set_film_option,
 * and these pick the converter that fits the value: a pair, a path, a word from a table, a colour,
 * a tour or a list of items. Fields that no keyword names keep the defaults of their struct.
 * Failures travel back as PyResult errors, and the outer walk adds the keyword's name to those
 * from a value. The stop and label parsers serve as item readers for `tour` and `labels`.
 */
#include "python/parallax/parallax_options_parsing.hpp"

#include <array>
#include <string>
#include <string_view>

#include "base/hex_digit.hpp"
#include "base/quoted_text.hpp"
#include "base/result.hpp"
#include "base/white_space.hpp"
#include "parallax/options/frame_size.hpp"
#include "parallax/options/tour_stop_text.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/py_ref.hpp"

namespace vantu::python {
namespace {

using parallax::FilmOptions;
using parallax::ImagePoint;
using parallax::SceneOptions;

// A sequence of exactly two items, each read by `convert`.
template <class Converter>
auto to_sequence_pair(PyObject* object, Converter convert)
    -> PyResult<std::pair<typename std::invoke_result_t<Converter, PyObject*>::value_type,
                          typename std::invoke_result_t<Converter, PyObject*>::value_type>> {
    if (!PySequence_Check(object)) return std::unexpected(type_refusal(object, "Sequence"));
    const Py_ssize_t length = PySequence_Size(object);
    // PySequence_Size may run a Python `__len__`, so a negative length means an exception is
    // already set and has to be fetched.
    if (length < 0) return fetched_py_error();
    if (length != 2)
        return std::unexpected(PendingPythonError::argument_value_error("expected a sequence of length 2 (got " +
                                                                        std::to_string(length) + ")"));
    // PySequence_GetItem gives a new reference. PyRef takes it over, so the item lives through its
    // conversion and is dropped on the early returns too.
    PyRef first = PyRef::steal(PySequence_GetItem(object, 0));
    if (!first) return fetched_py_error();
    auto a = VANTU_TRY(convert(first.get()));
    // The second item is fetched only once the first has converted, so when both are bad the error
    // is about the first.
    PyRef second = PyRef::steal(PySequence_GetItem(object, 1));
    if (!second) return fetched_py_error();
    auto b = VANTU_TRY(convert(second.get()));
    return std::pair{std::move(a), std::move(b)};
}

PyResult<ImagePoint> to_point(PyObject* object) { return to_sequence_pair(object, to_f64); }

// Bytes are refused by name: paths are texts here.
PyResult<std::filesystem::path> to_text_path(PyObject* object) {
    if (PyBytes_Check(object)) return std::unexpected(type_refusal(object, "str"));
    return to_path(object);
}

// Looks the text up in a table of allowed words, by exact and case-sensitive match. The refusal is
// built from the same table, so a new row is accepted and listed at once: `quality="fast"` gives
// "quality must be one of standard, high; got ..." followed by the quoted text.
template <class Code, std::size_t N>
PyResult<Code> to_choice(PyObject* object, std::string_view option,
                         const std::array<std::pair<std::string_view, Code>, N>& words) {
    const std::string_view text = VANTU_TRY(to_text_view(object));
    for (const auto& [word, code] : words)
        if (word == text) return code;
    std::string joined;
    for (const auto& [word, code] : words) joined += (joined.empty() ? "" : ", ") + std::string(word);
    return py_error(ErrorKind::value,
                    std::string(option) + " must be one of " + joined + "; got " + base::quoted_text(text));
}

// Reads any iterable, generators included, by handing each item to `parse`. The first item that
// fails ends the walk and the items read so far are dropped, so a caller gets the whole list or an
// error.
template <class Item, class Parse>
PyResult<std::vector<Item>> to_items(PyObject* object, Parse parse) {
    PyRef iterator = PyRef::steal(PyObject_GetIter(object));
    if (!iterator) return fetched_py_error();
    std::vector<Item> items;
    while (PyObject* raw = PyIter_Next(iterator.get())) {
        // PyIter_Next hands over a new reference, held here for one turn of the loop only. A
        // `parse` that keeps the object must take a reference of its own, as parse_label does.
        PyRef item = PyRef::steal(raw);
        items.push_back(VANTU_TRY(parse(item.get())));
    }
    // PyIter_Next returns null both at the end and when the iterator raised. Without this check an
    // iterator that broke halfway would pass as a shorter list.
    if (PyErr_Occurred()) return fetched_py_error();
    return items;
}

PyResult<parallax::FrameSize> to_frame_size(PyObject* object) {
    // Text must be tested before the pair, because a str is a sequence as well: "1080p" would
    // reach to_sequence_pair and be refused for its length of 5.
    if (PyUnicode_Check(object)) {
        const std::string_view text = VANTU_TRY(to_text_view(object));
        auto size = parallax::parse_frame_size(text);
        if (!size) return std::unexpected(PendingPythonError::argument_value_error(std::move(size).error()));
        return *size;
    }
    return to_sequence_pair(object, to_u64);
}

// Reads the dict form of `auto_tour`. Fields left out keep the AutoTour defaults, and an unknown
// key is refused so that a misspelt one does not go unnoticed. None is taken for `targets` alone,
// where it clears the count.
PyResult<parallax::AutoTour> auto_tour_from_dict(PyObject* dict) {
    parallax::AutoTour auto_tour;
    PyObject* key;
    PyObject* value;
    // PyDict_Next keeps its place in `position`, which must start at 0. The key and value it
    // yields are borrowed, so nothing here releases them.
    Py_ssize_t position = 0;
    while (PyDict_Next(dict, &position, &key, &value)) {
        const std::string_view name = VANTU_TRY(to_text_view(key));
        if (name == "targets")
            auto_tour.targets = value == Py_None ? std::nullopt : std::optional(VANTU_TRY(to_u64(value)));
        else if (name == "hold")
            auto_tour.hold = VANTU_TRY(to_f64(value));
        else if (name == "motion")
            auto_tour.motion = VANTU_TRY(to_f64(value));
        else
            return py_error(ErrorKind::value, "unknown auto_tour field " + base::quoted_text(name));
    }
    return auto_tour;
}

// True, a count or a dict ask for a tour; False for none. The first reading that fits wins.
PyResult<std::optional<parallax::AutoTour>> to_auto_tour(PyObject* object) {
    // Python's bool is a subclass of int, so it has to be sorted out first; otherwise True would
    // be read as a count of 1. True gives an AutoTour with default settings.
    if (PyBool_Check(object)) return object == Py_True ? std::optional(parallax::AutoTour{}) : std::nullopt;
    if (PyLong_Check(object) || PyIndex_Check(object)) {
        // A count sets `targets` alone: 3 gives three targets with the default hold and motion.
        // The error of a number that to_u64 refuses is dropped here, and the object goes on to the
        // dict test and its refusal.
        if (auto count = to_u64(object)) return parallax::AutoTour{.targets = *count};
    }
    if (PyDict_Check(object)) return VANTU_TRY(auto_tour_from_dict(object));
    return std::unexpected(type_refusal(object, "dict"));
}

// True stands for the default watermark, False stores an empty optional, and anything else has to
// convert to text. None does not get here from the keyword walk, which skips it and so leaves the
// default of FilmOptions in place.
PyResult<std::optional<std::string>> to_watermark(PyObject* object) {
    if (PyBool_Check(object))
        return object == Py_True ? std::optional<std::string>(parallax::default_watermark) : std::nullopt;
    return VANTU_TRY(to_text(object));
}

// Takes a colour with or without leading '#' signs and with white space around it. " #FF8000 " is
// trimmed to "FF8000", and its digit pairs give 15*16+15 = 255, 8*16+0 = 128 and 0.
PyResult<parallax::Rgb8> to_label_color(PyObject* object) {
    const std::string_view given = VANTU_TRY(to_text_view(object));
    std::string_view digits = base::trim_white_space(given);
    while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
    std::array<std::uint8_t, 3> channels{};
    // The length test also guards the indexing below: the loop runs only with exactly six digits,
    // so 2*i+1 stays at 5 or less. The short form "#FFF" is refused.
    bool valid = digits.size() == 6;
    for (std::size_t i = 0; valid && i < 3; ++i) {
        const int high = base::hex_digit_value(digits[2 * i]);
        const int low = base::hex_digit_value(digits[2 * i + 1]);
        // A negative digit value marks a character that is not hexadecimal. The channel stored in
        // that turn is meaningless, but the loop stops and the colour is refused before it is
        // used.
        valid = high >= 0 && low >= 0;
        channels[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    if (!valid) return py_error(ErrorKind::value, "expected a colour as #RRGGBB; got " + std::string(given));
    return parallax::Rgb8{channels[0], channels[1], channels[2]};
}

// The words a caller may give for `start`. Their order here is the order in which to_choice lists
// them when it refuses a value, and the same holds for the tables below.
constexpr std::array<std::pair<std::string_view, parallax::FilmStart>, 2> start_words{
    {{"focus", parallax::FilmStart::focus}, {"whole", parallax::FilmStart::whole}}};
constexpr std::array<std::pair<std::string_view, parallax::Easing>, 2> easing_words{
    {{"in_out", parallax::Easing::in_out}, {"linear", parallax::Easing::linear}}};
constexpr std::array<std::pair<std::string_view, parallax::Quality>, 2> quality_words{
    {{"standard", parallax::Quality::standard}, {"high", parallax::Quality::high}}};
constexpr std::array<std::pair<std::string_view, parallax::SmallStars>, 2> small_stars_words{
    {{"drop", parallax::SmallStars::drop}, {"field", parallax::SmallStars::field}}};

// Stores one keyword's value; false when the name is no option.
PyResult<bool> set_scene_option(SceneOptions& scene, std::string_view name, PyObject* value) {
    // The result has three states: true for stored, false for a name that is not a scene option,
    // and an error for a value that does not convert, in which case the field keeps its former
    // value. A name added here must also go into scene_option_names of the video class, or
    // `reconfigure` would accept the option and then drop it.
    if (name == "distance_pc") scene.distance_pc = VANTU_TRY(to_f64(value));
    else if (name == "distance_focus") scene.distance_focus = VANTU_TRY(to_point(value));
    else if (name == "unmatched_distance_pc") scene.unmatched_distance_pc = VANTU_TRY(to_f64(value));
    else if (name == "objects") scene.objects = VANTU_TRY(to_text_path(value));
    else if (name == "object_distances") scene.object_distances = VANTU_TRY(to_text_path(value));
    else if (name == "star_distances") scene.star_distances = VANTU_TRY(to_text_path(value));
    else if (name == "gaia_max_mag") scene.gaia_max_mag = VANTU_TRY(to_f32(value));
    else if (name == "gaia_cache") scene.gaia_cache = VANTU_TRY(to_text_path(value));
    else if (name == "online") scene.online = VANTU_TRY(to_bool(value));
    else if (name == "max_stars") scene.max_stars = VANTU_TRY(to_u64(value));
    else if (name == "small_stars") scene.small_stars = VANTU_TRY(to_choice(value, name, small_stars_words));
    else if (name == "keep_galaxies") scene.keep_galaxies = VANTU_TRY(to_bool(value));
    else if (name == "dust") scene.dust = VANTU_TRY(to_bool(value));
    else if (name == "dust_opacity") scene.dust_opacity = VANTU_TRY(to_f32(value));
    else return false;
    return true;
}

// Works as set_scene_option does and is asked second, so false from here means that no option has
// this name. `size` is the one keyword that fills two fields, width and height. `tour` and
// `labels` are built completely before they replace the field, so one bad item leaves it
// untouched.
PyResult<bool> set_film_option(FilmOptions& film, std::string_view name, PyObject* value) {
    if (name == "focus") film.focus = VANTU_TRY(to_point(value));
    else if (name == "auto_tour") film.auto_tour = VANTU_TRY(to_auto_tour(value));
    else if (name == "tour") film.tour = VANTU_TRY(to_items<parallax::TourStop>(value, parse_tour_stop));
    else if (name == "labels") film.labels = VANTU_TRY(to_items<parallax::Label>(value, parse_label));
    else if (name == "watermark") film.watermark = VANTU_TRY(to_watermark(value));
    else if (name == "dolly") film.dolly = VANTU_TRY(to_f64(value));
    else if (name == "truck") film.truck = VANTU_TRY(to_f64(value));
    else if (name == "truck_angle_deg") film.truck_angle_deg = VANTU_TRY(to_f64(value));
    else if (name == "pan") film.pan = VANTU_TRY(to_f64(value));
    else if (name == "zoom") film.zoom = VANTU_TRY(to_f64(value));
    else if (name == "zoom_end") film.zoom_end = VANTU_TRY(to_f64(value));
    else if (name == "rotate_deg") film.rotate_deg = VANTU_TRY(to_point(value));
    else if (name == "growth_limit") film.growth_limit = VANTU_TRY(to_f64(value));
    else if (name == "fade_from") film.fade_from = VANTU_TRY(to_f64(value));
    else if (name == "tour_glide") film.tour_glide = VANTU_TRY(to_f64(value));
    else if (name == "size") std::tie(film.width, film.height) = VANTU_TRY(to_frame_size(value));
    else if (name == "seconds") film.seconds = VANTU_TRY(to_f64(value));
    else if (name == "overlay_density") film.overlay_density = VANTU_TRY(to_f64(value));
    else if (name == "fps") film.fps = VANTU_TRY(to_u32(value));
    else if (name == "start") film.start = VANTU_TRY(to_choice(value, name, start_words));
    else if (name == "easing") film.easing = VANTU_TRY(to_choice(value, name, easing_words));
    else if (name == "quality") film.quality = VANTU_TRY(to_choice(value, name, quality_words));
    else if (name == "tour_titles") film.tour_titles = VANTU_TRY(to_bool(value));
    else if (name == "tour_loop") film.tour_loop = VANTU_TRY(to_bool(value));
    else if (name == "overlay") film.overlay = VANTU_TRY(to_bool(value));
    else if (name == "label_color") film.label_color = VANTU_TRY(to_label_color(value));
    else return false;
    return true;
}

// Reads one stop dict, starting from the TourStop defaults so that a dict needs to name only what
// it changes. It accepts the keys planned_stop_to_dict writes, which lets a planned tour be edited
// and passed back in.
PyResult<parallax::TourStop> tour_stop_from_dict(PyObject* dict) {
    parallax::TourStop stop;
    // Pairs each numeric key with a pointer to its member, so one loop can store them all. A new
    // numeric field needs a row here, and one in planned_stop_to_dict if plans are to carry it.
    const std::array<std::pair<std::string_view, double parallax::TourStop::*>, 8> numbers{{
        {"dolly", &parallax::TourStop::dolly},
        {"zoom", &parallax::TourStop::zoom},
        {"rotate_deg", &parallax::TourStop::rotate_deg},
        {"pan", &parallax::TourStop::pan},
        {"travel", &parallax::TourStop::travel},
        {"hold", &parallax::TourStop::hold},
        {"spin_deg", &parallax::TourStop::spin_deg},
        {"push", &parallax::TourStop::push},
    }};
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(dict, &position, &key, &value)) {
        const std::string_view name = VANTU_TRY(to_text_view(key));
        if (name == "focus") {
            // None leaves the stop without a place, just as leaving out the key does when no place
            // is the default.
            stop.place = value == Py_None ? std::nullopt : std::optional(VANTU_TRY(to_point(value)));
        } else if (name == "title") {
            std::string title = value == Py_None ? std::string() : VANTU_TRY(to_text(value));
            // None and an empty title both end as no title, so later code has one case to test
            // instead of two.
            stop.title = title.empty() ? std::nullopt : std::optional(std::move(title));
        } else if (name == "name") {
            // The planner's stops carry their target's name; filming does not read it.
        } else {
            bool known = false;
            // The names in the table are distinct, so at most one row stores the value even though
            // the loop runs on after a match.
            for (const auto& [field_name, field] : numbers) {
                if (field_name != name) continue;
                stop.*field = VANTU_TRY(to_f64(value));
                known = true;
            }
            if (!known) return py_error(ErrorKind::value, "unknown tour stop field " + base::quoted_text(name));
        }
    }
    return stop;
}

}  // namespace

// Walks the keyword dict once and returns either a complete ParallaxOptions or the first error; a
// half-filled one is not handed out.
PyResult<parallax::ParallaxOptions> parse_parallax_options(PyObject* options) {
    parallax::ParallaxOptions parsed;
    if (options == nullptr) return parsed;
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(options, &position, &key, &value)) {
        if (value == Py_None) continue;
        const std::string_view name = VANTU_TRY(to_text_view(key));
        auto stored = set_scene_option(parsed.scene, name, value);
        // The film options are tried only when the scene setter succeeded and did not know the
        // name; its conversion error must not be overwritten. With `fps=30` the scene setter gives
        // false, the film setter gives true, and the walk goes on.
        if (stored && !*stored) stored = set_film_option(parsed.film, name, value);
        // The name is copied into a std::string because a string_view does not promise the
        // terminating null that a C string needs.
        if (!stored) return std::unexpected(wrap_argument_error(std::string(name).c_str(), std::move(stored).error()));
        if (*stored) continue;
        return py_error(ErrorKind::value, "unknown parallax video option " + base::quoted_text(name));
    }
    return parsed;
}

// Accepts a stop as text or as a dict, subclasses of dict included. Any other type is refused by
// naming dict, while a text that does not parse becomes a ValueError with the parser's own
// message.
PyResult<parallax::TourStop> parse_tour_stop(PyObject* item) {
    if (PyUnicode_Check(item)) {
        const std::string_view text = VANTU_TRY(to_text_view(item));
        auto stop = parallax::parse_tour_stop_text(text);
        if (!stop) return py_error(ErrorKind::value, std::move(stop).error());
        return *std::move(stop);
    }
    if (!PyDict_Check(item)) return std::unexpected(type_refusal(item, "dict"));
    return tour_stop_from_dict(item);
}

PyResult<parallax::Label> parse_label(PyObject* item) {
    constexpr const char* shape_text = "a label is (x, y, text) or (x, y, radius, text)";
    // A str has to be refused before it is iterated: "abc" would yield three elements and pass the
    // length test below.
    if (PyUnicode_Check(item)) return py_error(ErrorKind::value, shape_text);
    // The elements are collected before any is converted, because their number decides what the
    // third one means. Each is kept in a PyRef of its own, since to_items lets go of its reference
    // after every turn.
    const std::vector<PyRef> elements =
        VANTU_TRY(to_items<PyRef>(item, [](PyObject* element) -> PyResult<PyRef> { return PyRef::borrow(element); }));
    if (elements.size() != 3 && elements.size() != 4) return py_error(ErrorKind::value, shape_text);
    parallax::Label label;
    label.x = VANTU_TRY(to_f64(elements[0].get()));
    label.y = VANTU_TRY(to_f64(elements[1].get()));
    if (elements.size() == 4) label.radius = VANTU_TRY(to_f64(elements[2].get()));
    // The text is last in both forms. In (10, 20, 5, "M31") the third element is the radius; in
    // (10, 20, "M31") it is the text already, and the radius keeps its default.
    label.text = VANTU_TRY(to_text(elements.back().get()));
    return label;
}

}  // namespace vantu::python
