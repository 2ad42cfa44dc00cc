// libFuzzer target: the bytes as a stack options document and as a frame signature. Options
// that read and validate (a float read past its width is infinite, written as null, and
// refused by validation) and every signature that reads must write, read and write again to
// the same bytes. Built by `make fuzz` only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/json_pull_reader.hpp"
#include "calibration/frame_signature_json.hpp"
#include "stacking/options/stack_options_json_reader.hpp"
#include "stacking/options/stack_options_json_writer.hpp"
#include "stacking/options/stack_options_validation.hpp"

using namespace vantu;

namespace {

template <class Value, class Read, class Write>
void check_round_trip(const Value& value, Read read, Write write) {
    std::string written;
    write(value, written);
    const auto second = base::read_json_document(written, read);
    if (!second) std::abort();
    std::string rewritten;
    write(*second, rewritten);
    if (rewritten != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto options = base::read_json_document(text, stacking::read_stack_options_json);
    if (options && stacking::validate_stack_options(*options))
        check_round_trip(*options, stacking::read_stack_options_json, stacking::serialize_stack_options_json);
    if (const auto signature = base::read_json_document(text, calibration::read_frame_signature_json))
        check_round_trip(*signature, calibration::read_frame_signature_json,
                         calibration::serialize_frame_signature_json);
    return 0;
}
