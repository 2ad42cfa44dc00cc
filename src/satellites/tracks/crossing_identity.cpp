/*
 * Draws a name, catalog number and COSPAR designator from either kind of element record and makes
 * a display label from them. Blank names become empty and blank designators stay unset, which lets
 * crossing_label fall through to the next best identifier by testing for presence alone.
 */
#include "satellites/tracks/crossing_identity.hpp"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "base/white_space.hpp"

namespace vantu::satellites::tracks {
namespace {

bool all_digits(std::string_view text) {
    // isdigit is undefined for negative values, which a plain char may hold, hence the cast. Empty
    // text counts as all digits, so callers check the length.
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// "98067A" becomes "1998-067A"; a designator not of that form is kept as written.
std::string cospar_of_tle_designator(std::string_view designator) {
    if (designator.size() < 5 || !all_digits(designator.substr(0, 5))) return std::string(designator);
    const int year = (designator[0] - '0') * 10 + (designator[1] - '0');
    const int number = (designator[2] - '0') * 100 + (designator[3] - '0') * 10 + (designator[4] - '0');
    char head[16];
    // Years split at 57, as for TLE epochs: "00001B" becomes "2000-001B".
    std::snprintf(head, sizeof head, "%04d-%03d", year < 57 ? 2000 + year : 1900 + year, number);
    return head + std::string(designator.substr(5));
}

}  // namespace

CrossingIdentity crossing_identity(const ElementRecord& record) {
    CrossingIdentity identity;
    if (const auto* tle = record.tle()) {
        // This is a view into the record; the prefix is stripped from the view and the record
        // stays unchanged.
        std::string_view name = base::trim_white_space(tle->name);
        while (name.starts_with("0 ")) name.remove_prefix(2);
        identity.name = std::string(name);
        identity.norad_id = tle->catalog_number;
        const std::string_view designator = base::trim_white_space(tle->designator);
        if (!designator.empty()) identity.cospar_id = cospar_of_tle_designator(designator);
    } else if (const auto* omm = record.omm()) {
        // The fallback keeps a missing object name from being an error: it becomes an empty name.
        identity.name = std::string(base::trim_white_space(omm->object_name.value_or("")));
        if (omm->object_id) {
            const std::string_view object_id = base::trim_white_space(*omm->object_id);
            if (!object_id.empty()) identity.cospar_id = std::string(object_id);
        }
        identity.norad_id = omm->norad_cat_id;
    }
    return identity;
}

std::string crossing_label(const CrossingIdentity& identity) {
    // The number leads because it is unique where names may repeat; the designator serves only
    // when number and name are both missing.
    if (identity.norad_id) {
        const std::string number = std::to_string(*identity.norad_id);
        if (!identity.name.empty()) return identity.name + " [" + number + "]";
        return "NORAD " + number;
    }
    if (!identity.name.empty()) return identity.name;
    if (identity.cospar_id) return *identity.cospar_id;
    return "unidentified satellite";
}

}  // namespace vantu::satellites::tracks
