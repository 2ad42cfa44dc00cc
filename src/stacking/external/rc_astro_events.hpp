#pragma once

// One line of a tool run's standard output read as a JSON event.

#include <string>
#include <string_view>
#include <variant>

namespace vantu::stacking {

struct RcAstroProgress {
    float fraction;  // done / 100, clamped to [0, 1]
};
struct RcAstroWarning {
    std::string message;
};
struct RcAstroErrorMessage {
    std::string message;
};
struct RcAstroReportedOutput {
    std::string path;  // as the tool wrote it
};
struct RcAstroDevice {
    std::string device;
};

// monostate: the line is no event this run acts on (not JSON, no "event", an unlisted name, or
// a listed one without its members).
using RcAstroEvent = std::variant<std::monostate, RcAstroProgress, RcAstroWarning, RcAstroErrorMessage,
                                  RcAstroReportedOutput, RcAstroDevice>;

// The whole line is one JSON value, white space allowed around it.
RcAstroEvent parse_rc_astro_event(std::string_view line);

}  // namespace vantu::stacking
