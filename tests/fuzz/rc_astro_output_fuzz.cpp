// libFuzzer target: the bytes as the RC Astro program's answers: a whole schema document, and
// every line of them as a run's event line. A float parameter's bounds are numbers (infinite
// where absent), and an event's progress is a fraction in [0, 1]. Built by `make fuzz` only.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "base/utf8.hpp"
#include "stacking/external/rc_astro_events.hpp"
#include "stacking/external/rc_astro_schema.hpp"

using namespace vantu::stacking;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto schema = parse_rc_astro_schema(text, "sxt")) {
        for (const RcAstroParameter& parameter : schema->parameters) {
            if (const auto* kind = std::get_if<RcAstroFloatKind>(&parameter.kind))
                if (std::isnan(kind->min) || std::isnan(kind->max)) std::abort();
        }
    }
    const std::string lines = vantu::base::lossy_utf8(text);
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        end = end == std::string::npos ? lines.size() : end + 1;
        const RcAstroEvent event = parse_rc_astro_event(std::string_view(lines).substr(start, end - start));
        if (const auto* progress = std::get_if<RcAstroProgress>(&event))
            if (!(progress->fraction >= 0.0f && progress->fraction <= 1.0f)) std::abort();
        start = end;
    }
    return 0;
}
