/*
 * Reads one line of tool output as a JSON object and maps its "event" member to one alternative of
 * RcAstroEvent. Input that does not fit yields the empty alternative instead of an exception, so
 * stray text in the output does not end a run.
 */
#include "stacking/external/rc_astro_events.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vantu::stacking {
namespace {

using json = nlohmann::json;

// Null covers both an absent member and one of another type. The pointer refers into the object,
// so it must not outlive it; the parser copies the strings into the event it returns.
const std::string* string_member(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

}  // namespace

RcAstroEvent parse_rc_astro_event(std::string_view line) {
    const json value = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return {};  // a discarded (invalid) value is no object either
    const std::string* event = string_member(value, "event");
    if (event == nullptr) return {};

    if (*event == "progress") {
        const auto done = value.find("done");
        if (done == value.end() || !done->is_number()) return {};
        // The tool counts in percent: 42 gives 0.42, and 150 is clamped to 1.
        const float percent = static_cast<float>(done->get<double>());
        return RcAstroProgress{std::clamp(percent / 100.0f, 0.0f, 1.0f)};
    }
    if (*event == "warning" || *event == "error") {
        const std::string* message = string_member(value, "message");
        if (message == nullptr) return {};
        if (*event == "warning") return RcAstroWarning{*message};
        return RcAstroErrorMessage{*message};
    }
    if (*event == "status") {
        const std::string* phase = string_member(value, "phase");
        const std::string* output = string_member(value, "output");
        // Only the completing status that also names an output counts; other phases are ignored.
        if (phase == nullptr || *phase != "complete" || output == nullptr) return {};
        return RcAstroReportedOutput{*output};
    }
    if (*event == "device" || *event == "info") {
        // Two events can carry the device: "device" directly, and "info" when its topic is
        // "device".
        if (*event == "info") {
            const std::string* topic = string_member(value, "topic");
            if (topic == nullptr || *topic != "device") return {};
        }
        const std::string* device = string_member(value, "device");
        if (device == nullptr) return {};
        return RcAstroDevice{*device};
    }
    return {};
}

}  // namespace vantu::stacking
