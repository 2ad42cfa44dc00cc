/*
 * Turns how a child ended into message text, showing codes with the top bit set in hexadecimal.
 */
#include "stacking/external/exit_status_text.hpp"

#include <cstdio>

namespace vantu::stacking {

std::string exit_code_text(std::uint32_t code) {
    if ((code & 0x8000'0000u) == 0) return "exit code: " + std::to_string(code);
    // Holds "0x", eight digits and the terminating null.
    char hex[11];
    std::snprintf(hex, sizeof hex, "0x%08x", code);
    return std::string("exit code: ") + hex;
}

std::string exit_status_text(const platform::ExitStatus& status) {
    if (status.kind == platform::ExitStatus::Kind::signalled) return "signal " + std::to_string(status.value);
    // A negative value wraps: -1 prints as 0xffffffff.
    return exit_code_text(static_cast<std::uint32_t>(status.value));
}

}  // namespace vantu::stacking
