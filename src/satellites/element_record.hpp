#pragma once

// One orbital element set of a catalog, of OMM or TLE kind. Element sets are large, so each
// lives in an allocation of its own and a catalog's list holds small handles.

#include <memory>
#include <variant>

#include "satellites/toolkit/omm_record.hpp"
#include "satellites/toolkit/tle_record.hpp"

namespace vantu::satellites {

class ElementRecord {
public:
    explicit ElementRecord(toolkit::OmmRecord omm) : set_(std::make_unique<const toolkit::OmmRecord>(std::move(omm))) {}
    explicit ElementRecord(toolkit::TleRecord tle) : set_(std::make_unique<const toolkit::TleRecord>(std::move(tle))) {}

    // The element set of this record's kind; null for the other kind.
    const toolkit::OmmRecord* omm() const { return kind_of<toolkit::OmmRecord>(); }
    const toolkit::TleRecord* tle() const { return kind_of<toolkit::TleRecord>(); }

private:
    template <class Set>
    const Set* kind_of() const {
        const auto* held = std::get_if<std::unique_ptr<const Set>>(&set_);
        return held != nullptr ? held->get() : nullptr;
    }

    std::variant<std::unique_ptr<const toolkit::OmmRecord>, std::unique_ptr<const toolkit::TleRecord>> set_;
};

}  // namespace vantu::satellites
