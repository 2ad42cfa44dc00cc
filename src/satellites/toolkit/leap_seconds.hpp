#pragma once

// TAI-UTC offsets. The toolkit's instants count microseconds since 1970-01-01 00:00:00 TAI;
// UTC times count microseconds since 1970-01-01 00:00:00 UTC without leap seconds (as Unix
// time does). Before the first step the first step's offset holds (10 s before 1972).

#include <cstdint>
#include <span>
#include <vector>

namespace vantu::satellites::toolkit {

using Instant = std::int64_t;

struct LeapStep {
    std::int64_t utc_us;     // the UTC midnight from which the offset holds
    std::int64_t offset_us;  // TAI - UTC from then on
};

// An offset and the instants [first, end) it holds for.
struct LeapSpan {
    std::int64_t offset_us;
    Instant first;
    Instant end;
};

class LeapSecondTable {
public:
    LeapSecondTable() = default;
    // Steps in increasing order of time.
    explicit LeapSecondTable(std::vector<LeapStep> steps) : steps_(std::move(steps)) {}

    // Microseconds to subtract from an instant to get UTC. Inside an inserted leap second the
    // earlier offset holds, so the second reads as the first second of the next day.
    std::int64_t offset_of_instant(Instant instant) const;

    // The offset of an instant with the instants that share it, so that a run of nearby instants
    // needs one search.
    LeapSpan span_of_instant(Instant instant) const;

    // Microseconds to add to a UTC time to get the instant.
    std::int64_t offset_of_utc(std::int64_t utc_us) const;

    // Whether the UTC day ending at `utc_midnight_us` ends with an inserted leap second.
    bool inserts_second_before(std::int64_t utc_midnight_us) const;

    std::span<const LeapStep> steps() const { return steps_; }

private:
    std::vector<LeapStep> steps_;
};

// The built-in table's conversions, saturating at the ends of the 64-bit range.
const LeapSecondTable& builtin_leap_seconds();
Instant instant_from_utc_us(std::int64_t utc_us);
std::int64_t utc_us_from_instant(Instant instant);

}  // namespace vantu::satellites::toolkit
