#pragma once

// The compact JSON of a frame signature: all 17 keys in field order, null where a value is
// missing or a float is not finite. Texts keep their bytes as headers gave them, so the
// reader takes any bytes from 0x20 up and a saved signature always reads back.

#include <string>

#include "base/json/json_pull_reader.hpp"
#include "calibration/frame_signature.hpp"

namespace vantu::calibration {

void serialize_frame_signature_json(const FrameSignature& signature, std::string& out);

// Keys in any order, absent keys and nulls as missing values, unknown keys skipped.
base::JsonResult<FrameSignature> read_frame_signature_json(base::JsonPullReader& reader);

}  // namespace vantu::calibration
