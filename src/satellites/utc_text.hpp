#pragma once

// Unix seconds written as an RFC 3339 UTC instant, for messages.

#include <string>

namespace vantu::satellites {

// "2019-05-01T12:00:00Z", with six fraction digits when the microsecond is not whole
// ("2019-05-01T12:00:00.250000Z"); rounded to the microsecond.
std::string utc_instant_text(double unix_seconds);

}  // namespace vantu::satellites
