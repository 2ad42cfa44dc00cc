#include "satellites/toolkit/omm_reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/float_text.hpp"
#include "base/white_space.hpp"
#include "satellites/toolkit/leap_seconds.hpp"
#include "satellites/toolkit/rfc3339.hpp"

namespace vantu::satellites::toolkit {

namespace {

using nlohmann::json;

// Deeper nesting than an OMM array can hold is refused before parsing.
constexpr int max_depth = 16;

bool nested_too_deeply(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Reads one object's keywords; the first refusal is kept.
class KeywordReader {
public:
    KeywordReader(const json& object, std::size_t index) : object_(object), index_(index) {}

    void text(const char* keyword, std::optional<std::string>& out) {
        const json* value = find(keyword);
        if (value == nullptr) return;
        if (value->is_string()) out = value->get<std::string>();
        else if (value->is_number()) out = value->dump();
        else refuse(keyword, "expected a string");
    }

    void number(const char* keyword, std::optional<double>& out) {
        const json* value = find(keyword);
        if (value == nullptr) return;
        if (value->is_number()) {
            out = value->get<double>();
        } else if (value->is_string()) {
            out = base::parse_float_text(base::trim_white_space(value->get_ref<const std::string&>()));
            if (!out) refuse(keyword, "expected a number");
        } else {
            refuse(keyword, "expected a number");
        }
        if (out && !std::isfinite(*out)) {
            out.reset();
            refuse(keyword, "expected a finite number");
        }
    }

    void required_number(const char* keyword, double& out) {
        std::optional<double> value;
        number(keyword, value);
        if (value) out = *value;
        else if (find(keyword) == nullptr) refuse(keyword, "missing");
    }

    template <class Integer>
    void integer(const char* keyword, std::optional<Integer>& out) {
        const json* value = find(keyword);
        if (value == nullptr) return;
        std::optional<std::int64_t> read;
        if (value->is_number_integer()) {
            if (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX) read.reset();
            else read = value->get<std::int64_t>();
        } else if (value->is_number_float()) {
            const double x = value->get<double>();
            if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 9.0e15) read = static_cast<std::int64_t>(x);
        } else if (value->is_string()) {
            const std::string_view s = base::trim_white_space(value->get_ref<const std::string&>());
            std::int64_t parsed = 0;
            const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), parsed);
            if (!s.empty() && error == std::errc() && end == s.data() + s.size()) read = parsed;
        }
        if (!read || *read < std::numeric_limits<Integer>::min() || *read > std::numeric_limits<Integer>::max()) {
            refuse(keyword, "expected an integer in range");
            return;
        }
        out = static_cast<Integer>(*read);
    }

    void epoch(std::int64_t& out) {
        const json* value = find("EPOCH");
        if (value == nullptr) return refuse("EPOCH", "missing");
        if (!value->is_string()) return refuse("EPOCH", "expected a string");
        const std::string& text = value->get_ref<const std::string&>();
        const bool zoned = text.ends_with('Z') || text.ends_with('z');
        const auto instant = read_rfc3339(zoned ? text : text + "Z");
        if (!instant) return refuse("EPOCH", instant.error());
        out = utc_us_from_instant(*instant);
    }

    const std::string& refusal() const { return refusal_; }

private:
    const json* find(const char* keyword) const {
        const auto it = object_.find(keyword);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }

    void refuse(const char* keyword, std::string_view why) {
        if (refusal_.empty())
            refusal_ = "element " + std::to_string(index_) + ": " + keyword + ": " + std::string(why);
    }

    const json& object_;
    std::size_t index_;
    std::string refusal_;
};

std::expected<OmmRecord, std::string> read_object(const json& object, std::size_t index) {
    if (!object.is_object()) return std::unexpected("element " + std::to_string(index) + " is not a JSON object");
    OmmRecord r;
    KeywordReader k(object, index);
    k.text("CCSDS_OMM_VERS", r.ccsds_omm_vers);
    k.text("ORIGINATOR", r.originator);
    k.text("CLASSIFICATION", r.classification);
    k.text("MESSAGE_ID", r.message_id);
    k.text("OBJECT_NAME", r.object_name);
    k.text("OBJECT_ID", r.object_id);
    k.text("CENTER_NAME", r.center_name);
    k.text("REF_FRAME", r.ref_frame);
    k.text("REF_FRAME_EPOCH", r.ref_frame_epoch);
    k.text("TIME_SYSTEM", r.time_system);
    k.text("MEAN_ELEMENT_THEORY", r.mean_element_theory);
    k.epoch(r.epoch_utc_us);
    k.required_number("MEAN_MOTION", r.mean_motion);
    k.required_number("ECCENTRICITY", r.eccentricity);
    k.required_number("INCLINATION", r.inclination);
    k.required_number("RA_OF_ASC_NODE", r.ra_of_asc_node);
    k.required_number("ARG_OF_PERICENTER", r.arg_of_pericenter);
    k.required_number("MEAN_ANOMALY", r.mean_anomaly);
    k.number("GM", r.gm);
    k.number("MASS", r.mass);
    k.number("SOLAR_RAD_AREA", r.solar_rad_area);
    k.number("DRAG_AREA", r.drag_area);
    k.number("SOLAR_RAD_COEFF", r.solar_rad_coeff);
    k.number("DRAG_COEFF", r.drag_coeff);
    k.integer("EPHEMERIS_TYPE", r.ephemeris_type);
    k.text("CLASSIFICATION_TYPE", r.classification_type);
    k.integer("NORAD_CAT_ID", r.norad_cat_id);
    k.integer("ELEMENT_SET_NO", r.element_set_no);
    k.integer("REV_AT_EPOCH", r.rev_at_epoch);
    k.required_number("BSTAR", r.bstar);
    k.number("BTERM", r.bterm);
    k.number("MEAN_MOTION_DOT", r.mean_motion_dot);
    k.number("MEAN_MOTION_DDOT", r.mean_motion_ddot);
    k.number("AGOM", r.agom);
    if (!k.refusal().empty()) return std::unexpected(k.refusal());
    return r;
}

// nlohmann's texts begin with "[json.exception.parse_error.101] "; the rest is the reason.
std::string parse_error_text(const json::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with('[')) {
        const std::size_t end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return "not JSON: " + std::string(text);
}

}  // namespace

std::expected<std::vector<OmmRecord>, std::string> read_omm_json(std::string_view text) {
    if (nested_too_deeply(text)) return std::unexpected(std::string("JSON nested too deeply for OMM"));
    json document;
    try {
        document = json::parse(text.begin(), text.end());
    } catch (const json::exception& error) {
        return std::unexpected(parse_error_text(error));
    }
    if (!document.is_array()) return std::unexpected(std::string("expected a JSON array of OMM objects"));
    std::vector<OmmRecord> records;
    records.reserve(document.size());
    for (std::size_t i = 0; i < document.size(); ++i) {
        auto record = read_object(document[i], i);
        if (!record) return std::unexpected(std::move(record).error());
        records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace vantu::satellites::toolkit
