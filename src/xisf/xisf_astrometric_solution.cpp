/*
 * Reads a plate solution from a map of XISF properties and, where it is simple enough, expresses
 * it as FITS TAN cards. The version and the linear layer are mandatory, and a problem there ends
 * the read with an error. The later layers add what they can and record their problems as warnings
 * in the solution. They run in a fixed order, since the distortion layer depends on the projective
 * one. The card writer collects the properties from the image's elements, runs the same reader and
 * adds cards when the result passes a strict test.
 */
#include "xisf/xisf_astrometric_solution.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "base/white_space.hpp"
#include "xisf/xisf_solution_properties.hpp"

namespace vantu::xisf {

namespace {

constexpr std::string_view kSolutionPrefix = "AstrometricSolution:";

// Ties a projection's name in the file to its enumerator and to the native latitude used when the
// file gives no native reference point.
struct ProjectionTraits {
    std::string_view name;
    ProjectionSystem system;
    double native_latitude;
};

constexpr ProjectionTraits kProjections[] = {
    {"Gnomonic", ProjectionSystem::Gnomonic, 90},          {"Stereographic", ProjectionSystem::Stereographic, 90},
    {"ZenithalEqualArea", ProjectionSystem::ZenithalEqualArea, 90}, {"Orthographic", ProjectionSystem::Orthographic, 90},
    {"PlateCarree", ProjectionSystem::PlateCarree, 0},     {"Mercator", ProjectionSystem::Mercator, 0},
    {"HammerAitoff", ProjectionSystem::HammerAitoff, 0},
};

using Text = std::string;

Text missing(std::string_view key) { return std::string(key) + " is missing"; }

// At least one digit after an optional '+', no overflow.
std::optional<std::uint32_t> parse_version_number(std::string_view text) {
    // Removes a single sign, so "+1" is read as 1 while "++1" fails at the second sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so value is at most 4294967295 before the next step and ten
        // times that fits easily in 64 bits. 4294967295 is accepted and 4294967296 is refused.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Accepts "major.minor" with major equal to 1 and any minor that fits 32 bits. Text of another
// shape is malformed, while a well-formed other major is unsupported, so callers can tell damage
// from a different format.
XisfResult<void> read_version(const SolutionPropertyMap& properties, AstrometricSolution& solution) {
    const auto text = read_property_text(properties, "Version");
    if (!text) return std::unexpected(XisfError::malformed(text.error()));
    // Must come before the text is used below, since a missing property is a successful read that
    // holds no value.
    VANTU_RETURN_IF(!*text, XisfError::malformed("astrometric solution has no Version"));
    const std::string_view trimmed = base::trim_white_space(**text);
    const std::size_t dot = trimmed.find('.');
    // Splits at the first dot. "1.10" gives 1 and 10, "1" has no dot and fails, and "1.2.3" fails
    // because the minor part "2.3" contains a dot.
    const auto major = dot == std::string_view::npos ? std::nullopt : parse_version_number(trimmed.substr(0, dot));
    const auto minor = dot == std::string_view::npos ? std::nullopt : parse_version_number(trimmed.substr(dot + 1));
    VANTU_RETURN_IF(!major || !minor, XisfError::malformed("invalid astrometric solution version " + **text));
    VANTU_RETURN_IF(*major != 1, XisfError::unsupported("astrometric solution version " + std::to_string(*major) + "." +
                                                        std::to_string(*minor)));
    solution.version_major = *major;
    solution.version_minor = *minor;
    return {};
}

// Narrows an optional property to a mandatory one: a read error passes through unchanged, an
// absent value becomes a "is missing" text, and a present value is moved out.
std::expected<RealArray, Text> required(PropertyRead read, std::string_view key) {
    if (!read) return std::unexpected(std::move(read).error());
    if (!*read) return std::unexpected(missing(key));
    return std::move(**read);
}

// Needs at least two values and does not check for them. Its callers ask the property reader for
// vectors of length 2.
RealPair pair_of(const RealArray& array) { return {array.values[0], array.values[1]}; }

// An absent pole is a valid result and stays empty, so gives_tan_cards can tell it from a pole
// that was given.
std::expected<std::optional<RealPair>, Text> read_pole_native_coordinates(const SolutionPropertyMap& properties) {
    const std::optional<RealArray> pole = VANTU_TRY(read_real_vector_property(properties, "CelestialPoleNativeCoordinates", 2));
    if (!pole) return std::nullopt;
    return pair_of(*pole);
}

// An absent property means ICRS. Given text is trimmed, because gives_tan_cards later compares it
// exactly.
std::expected<std::string, Text> read_reference_system(const SolutionPropertyMap& properties) {
    const std::optional<std::string> text = VANTU_TRY(read_property_text(properties, "CelestialReferenceSystem"));
    if (!text) return std::string("ICRS");
    return std::string(base::trim_white_space(*text));
}

// Fills the solution field by field, so a failure can leave it half filled. The caller then
// returns the error and drops the solution. The errors are plain texts here; the caller adds the
// layer and the malformed category.
std::expected<void, Text> read_linear_layer(const SolutionPropertyMap& properties, AstrometricSolution& solution) {
    const std::optional<std::string> projection = VANTU_TRY(read_property_text(properties, "ProjectionSystem"));
    if (!projection) return std::unexpected(missing("ProjectionSystem"));
    const ProjectionTraits* traits = nullptr;
    // The comparison ignores surrounding white space but not case, so " Gnomonic " matches and
    // "gnomonic" does not.
    for (const ProjectionTraits& candidate : kProjections)
        if (base::trim_white_space(*projection) == candidate.name) traits = &candidate;
    if (traits == nullptr) return std::unexpected("unrecognized projection system " + *projection);
    solution.projection = traits->system;
    const RealArray matrix =
        VANTU_TRY(required(read_real_matrix_property(properties, "LinearTransformationMatrix", 2, 2), "LinearTransformationMatrix"));
    // The four values are kept in the order they were read, m11, m12, m21, m22, which the CD cards
    // rely on.
    std::copy_n(matrix.values.begin(), 4, solution.linear_transformation);
    solution.reference_celestial = pair_of(VANTU_TRY(
        required(read_real_vector_property(properties, "ReferenceCelestialCoordinates", 2), "ReferenceCelestialCoordinates")));
    solution.reference_image = pair_of(VANTU_TRY(
        required(read_real_vector_property(properties, "ReferenceImageCoordinates", 2), "ReferenceImageCoordinates")));
    const std::optional<RealArray> native = VANTU_TRY(read_real_vector_property(properties, "ReferenceNativeCoordinates", 2));
    // The default depends on the projection: without the property a Gnomonic solution gets (0, 90)
    // and a Mercator one (0, 0).
    solution.reference_native = native ? pair_of(*native) : RealPair{0.0, traits->native_latitude};
    solution.celestial_pole_native = VANTU_TRY(read_pole_native_coordinates(properties));
    solution.celestial_reference_system = VANTU_TRY(read_reference_system(properties));
    return {};
}

// Stores the two 3 × 3 matrices together or not at all. If neither is present the layer is left
// empty without a warning, since it is optional.
void read_projective_layer(const SolutionPropertyMap& properties, AstrometricSolution& solution) {
    const auto warn = [&](const Text& text) { solution.warnings.push_back("layer 2: " + text); };
    const PropertyRead forward = read_real_matrix_property(properties, "ProjectiveTransformation:ImageToProjection", 3, 3);
    if (!forward) return warn(forward.error());
    const PropertyRead backward = read_real_matrix_property(properties, "ProjectiveTransformation:ProjectionToImage", 3, 3);
    if (!backward) return warn(backward.error());
    // Both reads have succeeded here, so this compares presence alone. It also lets the next line
    // use the backward matrix after testing just the forward one.
    if (forward->has_value() != backward->has_value())
        return warn("only one direction of the projective transformation is present");
    if (*forward) solution.projective_transformation = ProjectiveTransformationPair{(*forward)->values, (*backward)->values};
}

bool has_key_with_prefix(const SolutionPropertyMap& properties, std::string_view prefix) {
    // In lexicographic order, keys that start with the prefix sort directly from the first key not
    // less than it, so looking at that one key is enough. Among "A", "A:x" and "B", the prefix
    // "A:" lands on "A:x".
    const auto at = properties.lower_bound(prefix);
    return at != properties.end() && std::string_view(at->first).starts_with(prefix);
}

// Must run after read_projective_layer, because a distortion model is kept only when the
// projective transformation is there. Both directions are read before that is tested, so an error
// in a model is reported ahead of the unavailable layer 2.
void read_distortion_layer(const SolutionPropertyMap& properties, AstrometricSolution& solution) {
    const auto warn = [&](const Text& text) { solution.warnings.push_back("layer 3: " + text); };
    const bool forward_present = has_key_with_prefix(properties, kImageToProjectionPrefix);
    const bool backward_present = has_key_with_prefix(properties, kProjectionToImagePrefix);
    // No keys for either direction means the solution has no distortion, which is not worth a
    // warning.
    if (!forward_present && !backward_present) return;
    if (forward_present != backward_present) return warn("only one direction of the distortion model is present");
    auto forward = read_distortion_model(properties, kImageToProjectionPrefix);
    if (!forward) return warn(forward.error());
    auto backward = read_distortion_model(properties, kProjectionToImagePrefix);
    if (!backward) return warn(backward.error());
    if (!solution.projective_transformation) return warn("layer 2 is unavailable");
    solution.distortion.emplace(std::move(*forward), std::move(*backward));
}

std::expected<std::optional<std::vector<RealPair>>, Text> read_control_points(const SolutionPropertyMap& properties,
                                                                              std::string_view key) {
    // The column count is fixed at 2 and the number of rows is left open.
    const std::optional<RealArray> matrix = VANTU_TRY(read_real_matrix_property(properties, key, 2, std::nullopt));
    if (!matrix) return std::nullopt;
    std::vector<RealPair> points;
    points.reserve(static_cast<std::size_t>(matrix->rows));
    // Values lie row by row, so row r starts at 2r: the values 1, 2, 3, 4 become the points (1, 2)
    // and (3, 4).
    for (std::size_t row = 0; row < matrix->rows; ++row) points.emplace_back(matrix->values[2 * row], matrix->values[2 * row + 1]);
    return points;
}

// Converts with a cut toward zero, so 2.9 becomes 2 and -2.9 becomes -2. NaN and values beyond the
// range are handled first because casting them to an integer is undefined behaviour.
std::int64_t saturated_integer(double value) {
    if (std::isnan(value)) return 0;
    // The bound is 2^63, which a double holds exactly. The largest int64, 2^63 - 1, has no exact
    // double, so the test is "greater or equal" against the next integer.
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Each property is read on its own, so a bad one costs a warning and leaves its field empty while
// the others are still read.
void read_control_layer(const SolutionPropertyMap& properties, AstrometricSolution& solution) {
    const auto warn = [&](const Text& text) { solution.warnings.push_back("layer 4: " + text); };
    for (auto [key, target] : {std::pair{"ControlPoints:Celestial", &solution.control_points_celestial},
                               std::pair{"ControlPoints:Image", &solution.control_points_image}}) {
        auto points = read_control_points(properties, key);
        if (points) *target = std::move(*points);
        else warn(points.error());
    }
    // Points are paired by index, so lists of different length cannot be matched and both are
    // dropped. A single list without its partner is kept.
    if (solution.control_points_celestial && solution.control_points_image &&
        solution.control_points_celestial->size() != solution.control_points_image->size()) {
        solution.control_points_celestial.reset();
        solution.control_points_image.reset();
        warn("control point lists differ in length");
    }
    if (const PropertyRead weights = read_real_vector_property(properties, "Weights", std::nullopt); !weights) {
        warn(weights.error());
    } else if (*weights) {
        solution.weights = (*weights)->values;
    }
    if (const PropertyRead rejected = read_real_vector_property(properties, "ControlPoints:Rejected", std::nullopt); !rejected) {
        warn(rejected.error());
    } else if (*rejected) {
        // Created before the loop so that a present but empty property gives an empty list, not an
        // absent one.
        solution.rejected.emplace();
        for (const double value : (*rejected)->values) solution.rejected->push_back(saturated_integer(value));
    }
}

void read_solution_texts(const SolutionPropertyMap& properties, AstrometricSolution& solution) {
    for (auto [key, target] : {std::pair{"Catalog", &solution.catalog}, std::pair{"CreationTime", &solution.creation_time},
                               std::pair{"CreatorApplication", &solution.creator_application},
                               std::pair{"CreatorModule", &solution.creator_module},
                               std::pair{"CreatorOS", &solution.creator_os}}) {
        auto text = read_property_text(properties, key);
        // A missing property is a successful read without a value, so the field stays empty and no
        // warning is added.
        if (text) *target = std::move(*text);
        else solution.warnings.push_back("layer 4: " + text.error());
    }
}

// Tests whether the added cards can describe the solution's linear layer. They carry no LONPOLE,
// so a given pole must have a native longitude of 180, within 1e-9; an absent pole passes. The
// native reference is compared exactly, which the default (0, 90) meets. Layers 2 to 4 are not
// consulted.
bool gives_tan_cards(const AstrometricSolution& solution) {
    return solution.projection == ProjectionSystem::Gnomonic && solution.reference_native.first == 0 &&
           solution.reference_native.second == 90 &&
           (!solution.celestial_pole_native || std::fabs(solution.celestial_pole_native->first - 180) < 1e-9) &&
           solution.celestial_reference_system == "ICRS";
}

}  // namespace

// The order of the calls matters: the version decides whether the rest can be understood, layer 2
// must precede layer 3, and warnings are appended in the order of the layers.
XisfResult<std::optional<AstrometricSolution>> read_astrometric_solution(const SolutionPropertyMap& properties) {
    if (properties.empty()) return std::nullopt;
    AstrometricSolution solution;
    VANTU_TRY(read_version(properties, solution));
    if (auto linear = read_linear_layer(properties, solution); !linear)
        return std::unexpected(XisfError::malformed("astrometric solution layer 1: " + linear.error()));
    read_projective_layer(properties, solution);
    read_distortion_layer(properties, solution);
    read_control_layer(properties, solution);
    read_solution_texts(properties, solution);
    return solution;
}

void add_astrometric_solution_cards(std::vector<fits::FitsCard>& cards, std::span<const XisfElement> elements) {
    // One of these four keywords is enough to leave the header alone, so two coordinate systems
    // are not mixed in it.
    for (const fits::FitsCard& card : cards)
        if (card.keyword == "CTYPE1" || card.keyword == "CTYPE2" || card.keyword == "CRVAL1" || card.keyword == "CRVAL2") return;
    std::vector<std::pair<std::string, const XisfElement*>> found;
    for (const XisfElement& element : elements) {
        const std::string* id = element.attribute("id");
        // The id is tested for null here because the next line dereferences it.
        if (!has_local_name(element, "Property") || id == nullptr) continue;
        const std::string_view trimmed = base::trim_white_space(*id);
        // The colon belongs to the prefix, so "AstrometricSolution:Catalog" is stored under
        // "Catalog". The element is held by pointer, which is valid as long as the caller's span.
        if (trimmed.starts_with(kSolutionPrefix)) found.emplace_back(trimmed.substr(kSolutionPrefix.size()), &element);
    }
    // For a repeated id the last element in the document wins: the stable sort keeps equal keys in
    // document order, and insert_or_assign then overwrites the earlier one.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    SolutionPropertyMap properties;
    for (const auto& [key, element] : found) properties.insert_or_assign(key, *element);

    const auto solution = read_astrometric_solution(properties);
    // The tests run from left to right: a read error, then no solution, then one that TAN cards
    // cannot express. The error text and any warnings are dropped here.
    if (!solution || !*solution || !gives_tan_cards(**solution)) return;
    const AstrometricSolution& s = **solution;
    const auto add = [&](const char* keyword, fits::FitsValue value) { cards.push_back({keyword, std::move(value)}); };
    add("CTYPE1", fits::FitsValue::string("RA---TAN"));
    add("CTYPE2", fits::FitsValue::string("DEC--TAN"));
    add("CRVAL1", fits::FitsValue::real(s.reference_celestial.first));
    add("CRVAL2", fits::FitsValue::real(s.reference_celestial.second));
    // FITS puts the centre of the first pixel at 1, and the shift of 0.5 treats the solution's
    // image coordinates as having it at 0.5. A reference at 0.5 gives CRPIX 1, and one at 1000
    // gives 1000.5.
    add("CRPIX1", fits::FitsValue::real(s.reference_image.first + 0.5));
    add("CRPIX2", fits::FitsValue::real(s.reference_image.second + 0.5));
    add("CD1_1", fits::FitsValue::real(s.linear_transformation[0]));
    add("CD1_2", fits::FitsValue::real(s.linear_transformation[1]));
    add("CD2_1", fits::FitsValue::real(s.linear_transformation[2]));
    add("CD2_2", fits::FitsValue::real(s.linear_transformation[3]));
    // A constant is enough, since gives_tan_cards has already required ICRS.
    add("RADESYS", fits::FitsValue::string("ICRS"));
}

}  // namespace vantu::xisf
