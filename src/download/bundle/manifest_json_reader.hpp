#pragma once

// The JSON form of a bundle manifest, read without building a JSON tree. Unknown keys are
// skipped whatever they hold; a repeated key, a missing required key, a value of the wrong
// type and anything after the document fail with a text that ends " at line L column C".

#include <expected>
#include <string>
#include <string_view>

#include "download/bundle/bundle_manifest.hpp"

namespace vantu::download {

// The document as read, or the reader's message.
std::expected<BundleManifestDocument, std::string> read_manifest_json(std::string_view data);

}  // namespace vantu::download
