#pragma once

// Capture times as headers write them ("2024-01-15T22:30:00.000Z", "2024-01-15").

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantu::stacking {

// Seconds since 1970-01-01 UTC, rounded to the nearest second (halves away from zero).
// Lenient as frames need: month and day are not range-checked ("2023-02-29" is 1 March),
// missing minutes and seconds count as 0, further date and time pieces are ignored. A
// time-zone offset or any unreadable piece gives none.
std::optional<std::int64_t> parse_capture_time(std::string_view text);

}  // namespace vantu::stacking
