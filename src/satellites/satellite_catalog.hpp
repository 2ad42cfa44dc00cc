#pragma once

// The immutable, never empty, ordered list of element sets with where they came from. Any
// number of threads may read one catalog at once.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/function_ref.hpp"
#include "satellites/element_provenance.hpp"
#include "satellites/element_record.hpp"

namespace vantu::satellites {

class SatelliteCatalog {
public:
    // `records` must not be empty; `digest` is the SHA-256 of the element text, in hex.
    SatelliteCatalog(std::vector<ElementRecord> records, std::string source, std::string digest,
                     std::optional<double> retrieved_at_unix = std::nullopt,
                     std::optional<ElementProvenance> provenance = std::nullopt);

    std::span<const ElementRecord> records() const { return records_; }
    const std::string& source() const { return source_; }
    const std::string& digest() const { return digest_; }
    std::optional<double> retrieved_at_unix() const { return retrieved_at_unix_; }
    const std::optional<ElementProvenance>& provenance() const { return provenance_; }

    // The same element sets as served by a provider: when they were retrieved and how.
    SatelliteCatalog resolved(double retrieved_at_unix, ElementProvenance provenance) && {
        retrieved_at_unix_ = retrieved_at_unix;
        provenance_ = std::move(provenance);
        return std::move(*this);
    }

private:
    std::optional<double> retrieved_at_unix_;
    std::vector<ElementRecord> records_;
    std::string source_;
    std::string digest_;
    std::optional<ElementProvenance> provenance_;
};

// The digest a catalog keeps of its element text: SHA-256 of the bytes as given, in hex.
std::string element_text_digest(std::string_view text);

// The same digest, computed on the pool while `work` runs beside it: hashing a large text
// costs about as much as the serial part of reading it.
std::string element_text_digest_beside(std::string_view text, platform::FunctionRef<void()> work);

}  // namespace vantu::satellites
