// libFuzzer target: the bytes as an RFC 3339 date-time and as a leap-second and
// Earth-orientation table, looked up at a few dates. Built by `make fuzz` only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "satellites/toolkit/rfc3339.hpp"
#include "satellites/toolkit/time_table_text.hpp"

using namespace vantu::satellites::toolkit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto instant = read_rfc3339(text)) (void)utc_us_from_instant(*instant);
    if (const auto tables = read_time_tables(text)) {
        for (const double mjd : {-1e7, 0.0, 41684.5, 57753.25, 60000.0, 1e7}) {
            (void)(*tables)->earth_orientation.lookup(mjd);
            (void)(*tables)->leap_seconds.offset_of_utc(static_cast<std::int64_t>(mjd) * 86'400'000'000);
        }
    }
    return 0;
}
