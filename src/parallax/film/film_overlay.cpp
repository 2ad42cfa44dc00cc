/*
 * Collects what is drawn over a film and lays it out along the camera path it is given. The user's
 * labels come first and the catalogued ones after them, and the tour titles stay in a list of
 * their own. When there is nothing to draw, planning ends before the font is loaded. Otherwise the
 * texts are measured, characters the typeface lacks are reported, and the filled plan goes to the
 * layout, which is the last step because it reads the plan.
 */
#include "parallax/film/film_overlay.hpp"

#include <algorithm>
#include <string>

#include "base/quoted_text.hpp"
#include "base/utf8.hpp"
#include "draw/text/text_drawing.hpp"
#include "parallax/overlay/catalogued_labels.hpp"
#include "parallax/overlay/label_layout.hpp"

namespace vantu::parallax {
namespace {

// Blanks and control characters, which are never drawn and so never missing.
bool never_drawn(char32_t c) {
    return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The characters of the texts the Regular face cannot draw, once each in first-seen order.
std::vector<std::string> missing_characters(const draw::FontFace& face, const std::vector<std::string_view>& texts) {
    std::vector<char32_t> seen;
    std::vector<std::string> missing;
    for (const std::string_view text : texts)
        for (std::size_t at = 0; at < text.size();) {
            const base::Utf8Step step = base::utf8_step(text, at);
            const std::string_view sequence = text.substr(at, step.length);
            at += step.length;
            // Malformed bytes count as U+FFFD, the replacement character, so a damaged text is
            // reported at most once, as lacking that glyph.
            const char32_t c = step.valid ? base::utf8_code_point(sequence) : 0xFFFD;
            if (never_drawn(c) || face.has_glyph(c) || std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
            seen.push_back(c);
            std::string character;
            base::append_utf8(character, c);
            missing.push_back(base::quoted_text(character));
        }
    return missing;
}

}  // namespace

std::expected<std::optional<LabelPlan>, ParallaxError> plan_film_overlay(
    const PreparedScene& prepared, const FilmOptions& film, const std::vector<TourStop>& timeline,
    const CameraPath& path, PreparationSummary& summary, base::ProgressSink* sink, base::CancelPoll& cancel) {
    std::vector<OverlayLabel> labels;
    for (const Label& label : film.labels)
        labels.push_back(user_overlay_label(label, prepared.scene, film.label_color));
    // Counted before the catalogued labels are appended, so that the glyph check below covers the
    // user's labels alone.
    const std::size_t user_labels = labels.size();
    if (film.overlay) {
        const auto catalogued = label_catalogued_objects(prepared);
        if (catalogued) {
            base::report_note(sink, std::to_string((*catalogued)->size()) + " catalogued objects in the field to label");
            summary.labelled_objects = (*catalogued)->size();
            labels.insert(labels.end(), (*catalogued)->begin(), (*catalogued)->end());
        } else {
            base::report_warning(sink, "no catalogued objects labelled: " + parallax_error_text(catalogued.error()));
        }
    }
    std::vector<std::optional<std::string>> titles;
    // One entry per stop, untitled ones included, keeps titles[i] with timeline[i]; with titles
    // off the list stays empty.
    if (film.tour_titles)
        for (const TourStop& stop : timeline) titles.push_back(stop.title);
    const bool any_title = std::any_of(titles.begin(), titles.end(), [](const auto& t) { return t.has_value(); });
    if (!film.watermark && labels.empty() && !any_title) return std::nullopt;

    auto fonts = draw::load_embedded_font();
    if (!fonts) return std::unexpected(ParallaxError{ParallaxError::LabelFont{"InvalidFont"}});
    const double short_side = static_cast<double>(std::min(path.frame_size[0], path.frame_size[1]));
    LabelPlan plan{std::move(*fonts)};
    // Sizes follow the shorter side, so 1920x1080 and 1080x1920 both get text of 1080 / 42, about
    // 25.7; below a side of 588 the floor of 14 applies.
    plan.text_size = std::max(short_side / 42.0, 14.0);
    plan.line_width = std::max(short_side / 720.0, 1.2);
    plan.plate_scale = core::scale_arcsec_px(prepared.wcs);
    plan.overlay_density = std::clamp(film.overlay_density, 0.0, 1.0);
    // Widths are stored in label order: label_widths[i] belongs to labels[i], so neither list may
    // be reordered alone.
    for (const OverlayLabel& label : labels)
        plan.label_widths.push_back(draw::measure_text_width(plan.fonts.regular, plan.text_size, 0.0, label.text));

    // These are views into `labels`, `titles` and the options, so they are read before the first
    // two are moved into the plan.
    std::vector<std::string_view> drawn_texts;
    for (std::size_t i = 0; i < user_labels; ++i) drawn_texts.push_back(labels[i].text);
    for (const auto& title : titles)
        if (title) drawn_texts.push_back(*title);
    if (film.watermark) drawn_texts.push_back(*film.watermark);
    if (const auto missing = missing_characters(plan.fonts.regular, drawn_texts); !missing.empty()) {
        std::string joined;
        for (const std::string& character : missing) joined += (joined.empty() ? "" : ", ") + character;
        base::report_warning(sink, "the labels' typeface (Inter, Latin and Greek letters) has no " + joined +
                                       "; they are left blank");
    }

    plan.labels = std::move(labels);
    plan.titles = std::move(titles);
    plan.watermark = film.watermark;
    // Labels, titles and widths must be in the plan by now; a false result is passed on as the
    // stopped error.
    if (!plan_label_layout(plan, path, prepared.scene, static_cast<double>(film.fps), cancel))
        return std::unexpected(ParallaxError::stopped());
    return plan;
}

}  // namespace vantu::parallax
