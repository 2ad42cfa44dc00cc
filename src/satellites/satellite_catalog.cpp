/*
 * Enforces that a catalog is never empty and computes the digest of its element text.
 */
#include "satellites/satellite_catalog.hpp"

#include <stdexcept>

#include "base/digest_hex.hpp"
#include "base/sha256.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::satellites {

SatelliteCatalog::SatelliteCatalog(std::vector<ElementRecord> records, std::string source, std::string digest,
                                   std::optional<double> retrieved_at_unix,
                                   std::optional<ElementProvenance> provenance)
    : retrieved_at_unix_(retrieved_at_unix),
      records_(std::move(records)),
      source_(std::move(source)),
      digest_(std::move(digest)),
      provenance_(std::move(provenance)) {
    // The member is tested because the parameter has been moved from. Readers report empty input
    // as `NoRecords`, so reaching this is a programming error.
    if (records_.empty()) throw std::logic_error("a satellite catalog holds at least one record");
}

std::string element_text_digest(std::string_view text) {
    return base::digest_hex(base::sha256(std::as_bytes(std::span(text.data(), text.size()))));
}

std::string element_text_digest_beside(std::string_view text, platform::FunctionRef<void()> work) {
    std::string digest;
    // `digest` is written by the first task alone and read only after both have ended.
    platform::run_side_by_side([&] { digest = element_text_digest(text); }, work);
    return digest;
}

}  // namespace vantu::satellites
