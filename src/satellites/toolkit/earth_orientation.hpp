#pragma once

// Earth orientation by MJD(UTC): UT1-UTC and polar motion, linear between daily nodes.
// UT1-TAI is what is interpolated, so a leap second between two nodes is not smeared over
// the day; outside the table there is no value.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "satellites/toolkit/leap_seconds.hpp"

namespace vantu::satellites::toolkit {

struct EarthOrientationRow {
    std::int64_t mjd;  // the UTC midnight of the node
    double dut1_s;     // UT1 - UTC
    double xp_arcsec;
    double yp_arcsec;
};

struct EarthOrientation {
    double dut1_s;
    double xp_arcsec;
    double yp_arcsec;
};

class EarthOrientationTable {
public:
    EarthOrientationTable() = default;
    // Rows in strictly increasing MJD order; `leaps` is the table the offsets come from.
    EarthOrientationTable(std::vector<EarthOrientationRow> rows, const LeapSecondTable* leaps)
        : rows_(std::move(rows)), leaps_(leaps) {}

    // The node's values at a node, the linear mix between two, nothing outside the table.
    std::optional<EarthOrientation> lookup(double mjd_utc) const;

    std::span<const EarthOrientationRow> rows() const { return rows_; }

private:
    std::vector<EarthOrientationRow> rows_;
    const LeapSecondTable* leaps_ = nullptr;
};

}  // namespace vantu::satellites::toolkit
