/*
 * Reads the distortion model of one direction from a solution's properties and returns either the
 * checked model or the text of the first problem. read_distortion_model settles the basis
 * function, order and polynomial part first, because they fix the polynomial term count and the
 * shape parameter rule that the splines are checked against. These travel in a TermReadContext to
 * the term readers. Global and Fallback terms store one spline per axis, while Local terms pack
 * the splines of an axis into shared arrays that are cut apart here. X is read before Y in both
 * forms, since a Y without nodes borrows those of X.
 */
#include "xisf/xisf_distortion_model.hpp"

#include <algorithm>
#include <cmath>

#include "base/float_text.hpp"
#include "base/result.hpp"
#include "base/white_space.hpp"
#include "xisf/xisf_solution_properties.hpp"

namespace vantu::xisf {

namespace {

using Text = std::string;

// One row per basis function: its name in the properties, its kind, and the lowest order accepted
// for it.
struct BasisTraits {
    std::string_view name;
    RadialBasisKind kind;
    std::uint32_t smallest_order;
};

// basis_name uses the enum value as an index into this table, so the rows must stay in the order
// of RadialBasisKind.
constexpr BasisTraits kBases[] = {
    {"ThinPlateSpline", RadialBasisKind::ThinPlateSpline, 2},
    {"VariableOrder", RadialBasisKind::VariableOrder, 3},
    {"Gaussian", RadialBasisKind::Gaussian, 2},
    {"Multiquadric", RadialBasisKind::Multiquadric, 2},
    {"InverseMultiquadric", RadialBasisKind::InverseMultiquadric, 2},
    {"InverseQuadratic", RadialBasisKind::InverseQuadratic, 2},
};

// Bounds the order before it is cast to an integer and squared into a term count; order 1000
// already means 500500 polynomial terms per spline.
constexpr double kLargestOrder = 1000;

// This decides in both directions: kinds that need the parameter are refused without it, and the
// other two are refused with it. The same split decides which kinds may go without a polynomial
// part.
bool needs_shape_parameter(RadialBasisKind kind) {
    return kind != RadialBasisKind::ThinPlateSpline && kind != RadialBasisKind::VariableOrder;
}

std::string_view basis_name(RadialBasisKind kind) { return kBases[static_cast<int>(kind)].name; }

// What the term readers share. It refers to the caller's property map, so it must not outlive that
// map.
struct TermReadContext {
    const SolutionPropertyMap& properties;
    std::uint64_t polynomial_terms;
    RadialBasisKind basis;
};

Text missing(std::string_view id) { return std::string(id) + " is missing"; }

std::string number_text(double value) { return base::format_shortest_plain(value); }

// Separates two failures: a property that could not be read passes its own error text on, while
// one that is merely absent becomes a "missing" error naming `id`.
template <class T>
std::expected<T, Text> required(std::expected<std::optional<T>, Text> read, std::string_view id) {
    if (!read) return std::unexpected(std::move(read).error());
    if (!*read) return std::unexpected(missing(id));
    return std::move(**read);
}

// Takes rows first_row up to but not including end_row from values stored two per row. Rows 1 to 3
// give the pairs (values[2], values[3]) and (values[4], values[5]). The caller must make sure that
// end_row is not below first_row and that the values reach that far.
std::vector<std::pair<double, double>> pairs_of(const std::vector<double>& values, std::size_t first_row,
                                                std::size_t end_row) {
    std::vector<std::pair<double, double>> pairs;
    pairs.reserve(end_row - first_row);
    for (std::size_t row = first_row; row < end_row; ++row) pairs.emplace_back(values[2 * row], values[2 * row + 1]);
    return pairs;
}

bool positive(double value) { return value > 0; }  // NaN is not

// Reads one axis of a Global or Fallback term. A null x_spline marks the X axis, which must have
// its own nodes; for Y it points to the finished X spline, whose nodes, normalization and shape
// parameter are taken over as a set when Y has no nodes.
std::expected<AxisSpline, Text> read_axis_spline(const TermReadContext& context, const std::string& term, std::string_view axis,
                                                 const AxisSpline* x_spline) {
    const std::string prefix = term + std::string(axis) + ":";
    const std::string coefficients_id = prefix + "Coefficients";
    const std::string nodes_id = prefix + "Nodes";
    AxisSpline spline;
    spline.coefficients = VANTU_TRY(required(read_real_vector_property(context.properties, coefficients_id, std::nullopt),
                                             coefficients_id)).values;
    const std::optional<RealArray> nodes = VANTU_TRY(read_real_matrix_property(context.properties, nodes_id, 2, std::nullopt));
    if (!nodes && x_spline == nullptr) return std::unexpected(missing(nodes_id));
    if (!nodes) {
        // These values belong to a set of nodes. Without nodes they would be silently overridden
        // by those of X, so their presence is an error.
        for (const std::string_view item : {"Normalization", "ShapeParameter"})
            if (context.properties.contains(prefix + std::string(item)))
                return std::unexpected(std::string(axis) + ":" + std::string(item) + " is given without " + std::string(axis) +
                                       ":Nodes");
        spline.nodes = x_spline->nodes;
        std::copy(std::begin(x_spline->normalization), std::end(x_spline->normalization), spline.normalization);
        spline.shape_parameter = x_spline->shape_parameter;
    } else {
        const std::string normalization_id = prefix + "Normalization";
        const RealArray normalization =
            VANTU_TRY(required(read_real_vector_property(context.properties, normalization_id, 3), normalization_id));
        // The target array holds three values, so this copy relies on the length of 3 asked for
        // above.
        std::copy(normalization.values.begin(), normalization.values.end(), spline.normalization);
        const std::string shape_id = prefix + "ShapeParameter";
        const std::optional<double> shape = VANTU_TRY(read_real_property(context.properties, shape_id));
        // The basis kind alone decides whether the parameter must be there; where it must, zero,
        // negative and NaN values are refused too.
        if (needs_shape_parameter(context.basis)) {
            if (!shape || !positive(*shape)) return std::unexpected(shape_id + " is missing or not positive");
            spline.shape_parameter = shape;
        } else if (shape) {
            return std::unexpected(shape_id + " is given for " + std::string(basis_name(context.basis)));
        }
        spline.nodes = pairs_of(nodes->values, 0, static_cast<std::size_t>(nodes->rows));
    }
    // This check covers own and borrowed nodes alike, so a Y spline that borrows must still match
    // the node count of X. Order 3 with a polynomial part has 6 terms, so 10 nodes call for 16
    // coefficients.
    if (spline.coefficients.size() != context.polynomial_terms + spline.nodes.size())
        return std::unexpected(coefficients_id + " has an inconsistent length");
    return spline;
}

std::expected<DistortionTerm, Text> read_distortion_term(const TermReadContext& context, const std::string& term) {
    DistortionTerm read;
    read.x = VANTU_TRY(read_axis_spline(context, term, "X", nullptr));
    // Y gets the address of read.x, so X must be complete by now.
    read.y = VANTU_TRY(read_axis_spline(context, term, "Y", &read.x));
    return read;
}

// The node offsets as counts: whole, not negative, from 0, never decreasing, ending at `rows`.
std::optional<std::vector<std::uint64_t>> node_offsets(const std::vector<double>& values, std::uint64_t rows) {
    std::vector<std::uint64_t> offsets;
    for (const double value : values) {
        // Written as a negated comparison so that NaN is refused as well.
        if (!(value >= 0) || value != std::floor(value)) return std::nullopt;
        // Casting a double of 2^64 or more to a 64-bit integer is undefined, so such values,
        // infinity included, are capped first.
        const std::uint64_t count = value >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(value);
        // Equal neighbours are allowed and stand for a spline without nodes: offsets 0, 4, 4, 9
        // over 9 rows describe splines with 4, 0 and 5 nodes.
        if (!offsets.empty() && count < offsets.back()) return std::nullopt;
        offsets.push_back(count);
    }
    // front() and back() need at least one value; the caller asks for n + 1 of them. Starting at 0
    // and ending at `rows` means that no node row is left out.
    if (offsets.front() != 0 || offsets.back() != rows) return std::nullopt;
    return offsets;
}

// Reads one axis of all n local terms at once. Coefficients and nodes lie end to end in single
// arrays; NodeOffsets tells where each spline's nodes begin, and the coefficient slices follow
// from the node counts. As in read_axis_spline, a null x_splines marks the X axis; otherwise it
// must hold n splines for Y to borrow from.
std::expected<std::vector<AxisSpline>, Text> read_local_axis_splines(const TermReadContext& context, const std::string& local,
                                                                     std::string_view axis, std::uint64_t n,
                                                                     const std::vector<AxisSpline>* x_splines) {
    const std::string prefix = local + std::string(axis) + ":";
    const std::string coefficients_id = prefix + "Coefficients";
    const std::string nodes_id = prefix + "Nodes";
    const std::vector<double> coefficients =
        VANTU_TRY(required(read_real_vector_property(context.properties, coefficients_id, std::nullopt), coefficients_id)).values;
    const std::optional<RealArray> nodes = VANTU_TRY(read_real_matrix_property(context.properties, nodes_id, 2, std::nullopt));
    if (!nodes && x_splines == nullptr) return std::unexpected(missing(nodes_id));
    std::vector<AxisSpline> splines(static_cast<std::size_t>(n));
    if (!nodes) {
        // The same rule as for a single spline, with NodeOffsets added, since offsets mean nothing
        // without their nodes.
        for (const std::string_view item : {"Normalization", "NodeOffsets", "ShapeParameter"})
            if (const std::string id = prefix + std::string(item); context.properties.contains(id))
                return std::unexpected(id + " is given without " + nodes_id);
        // Borrowing goes term by term: Y spline i takes over the nodes of X spline i.
        for (std::size_t i = 0; i < splines.size(); ++i) {
            splines[i].nodes = (*x_splines)[i].nodes;
            std::copy(std::begin((*x_splines)[i].normalization), std::end((*x_splines)[i].normalization),
                      splines[i].normalization);
            splines[i].shape_parameter = (*x_splines)[i].shape_parameter;
        }
    } else {
        const std::string normalization_id = prefix + "Normalization";
        const RealArray normalization =
            VANTU_TRY(required(read_real_matrix_property(context.properties, normalization_id, 3, n), normalization_id));
        const std::string offsets_id = prefix + "NodeOffsets";
        const RealArray offset_values =
            VANTU_TRY(required(read_real_vector_property(context.properties, offsets_id, n + 1), offsets_id));
        const auto offsets = node_offsets(offset_values.values, nodes->rows);
        if (!offsets) return std::unexpected(offsets_id + " are inconsistent");
        const std::string shape_id = prefix + "ShapeParameter";
        // Not unwrapped at once, so a failed read ends in the same "does not suit" error as a
        // missing, superfluous or non-positive value.
        const auto shapes = read_real_vector_property(context.properties, shape_id, n);
        const bool needs_shape = needs_shape_parameter(context.basis);
        const bool shapes_suit = shapes && (needs_shape ? shapes->has_value() &&
                                                              std::all_of((*shapes)->values.begin(), (*shapes)->values.end(), positive)
                                                        : !shapes->has_value());
        if (!shapes_suit) return std::unexpected(shape_id + " does not suit " + std::string(basis_name(context.basis)));
        for (std::size_t i = 0; i < splines.size(); ++i) {
            // Normalization has one row of three values per term, so the values of term i start at
            // 3 * i.
            std::copy_n(normalization.values.begin() + static_cast<std::ptrdiff_t>(3 * i), 3, splines[i].normalization);
            if (needs_shape) splines[i].shape_parameter = (**shapes).values[i];
            // Spline i owns the rows from offset i up to offset i + 1. node_offsets has checked
            // that offsets never decrease and end at the row count, which keeps this range valid.
            splines[i].nodes = pairs_of(nodes->values, static_cast<std::size_t>((*offsets)[i]),
                                        static_cast<std::size_t>((*offsets)[i + 1]));
        }
    }
    // The total must match before anything is cut, or the slices below could run past the end.
    // With 3 polynomial terms and splines of 4 and 5 nodes it is 7 + 8 = 15.
    std::uint64_t expected = 0;
    for (const AxisSpline& spline : splines) expected += context.polynomial_terms + spline.nodes.size();
    if (coefficients.size() != expected) return std::unexpected(coefficients_id + " has an inconsistent length");
    std::size_t at = 0;
    for (AxisSpline& spline : splines) {
        // Each spline takes its polynomial and node coefficients as one run; in the example above
        // the second slice starts at 7 and ends at 15.
        const std::size_t count = static_cast<std::size_t>(context.polynomial_terms) + spline.nodes.size();
        spline.coefficients.assign(coefficients.begin() + static_cast<std::ptrdiff_t>(at),
                                   coefficients.begin() + static_cast<std::ptrdiff_t>(at + count));
        at += count;
    }
    return splines;
}

// The number of Center rows fixes how many local terms there are, and the radii and both axes are
// read against that count.
std::expected<std::vector<LocalTerm>, Text> read_local_terms(const TermReadContext& context, const std::string& local) {
    const std::string center_id = local + "Center";
    const RealArray centers = VANTU_TRY(required(read_real_matrix_property(context.properties, center_id, 2, std::nullopt), center_id));
    const std::uint64_t n = centers.rows;
    const std::string radius_id = local + "Radius";
    const RealArray radii = VANTU_TRY(required(read_real_vector_property(context.properties, radius_id, n), radius_id));
    const std::vector<AxisSpline> x = VANTU_TRY(read_local_axis_splines(context, local, "X", n, nullptr));
    std::vector<AxisSpline> y = VANTU_TRY(read_local_axis_splines(context, local, "Y", n, &x));
    std::vector<LocalTerm> terms(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < terms.size(); ++i) {
        // The X splines are copied and the Y splines moved; by this point Y has its own copy of
        // anything it borrowed.
        terms[i].x = x[i];
        terms[i].y = std::move(y[i]);
        terms[i].center = {centers.values[2 * i], centers.values[2 * i + 1]};
        terms[i].radius = radii.values[i];
    }
    return terms;
}

struct TermList {
    bool global = false;
    bool local = false;
    bool fallback = false;
};

// Expects one term kind per line, in any order. Blank lines are skipped, so "Global\n\nLocal\n"
// sets global and local, and an empty text gives a list with nothing set. Unknown and repeated
// kinds are errors.
std::expected<TermList, Text> parse_term_list(std::string_view text) {
    TermList list;
    for (;;) {
        const std::size_t end = text.find('\n');
        const std::string_view piece = base::trim_white_space(text.substr(0, end));
        if (!piece.empty()) {
            // Points at the flag for this kind, so one test below catches repeats of all three.
            bool* seen = piece == "Global" ? &list.global : piece == "Local" ? &list.local : piece == "Fallback" ? &list.fallback : nullptr;
            if (seen == nullptr) return std::unexpected("unrecognized term kind " + std::string(piece));
            if (*seen) return std::unexpected("term kind " + std::string(piece) + " is listed twice");
            *seen = true;
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return list;
}

}  // namespace

std::expected<DistortionModel, std::string> read_distortion_model(const SolutionPropertyMap& properties,
                                                                  std::string_view direction_prefix) {
    const std::string prefix(direction_prefix);
    DistortionModel model;

    const std::string basis_id = prefix + "BasisFunction";
    const std::string basis_text = VANTU_TRY(required(read_property_text(properties, basis_id), basis_id));
    const BasisTraits* basis = nullptr;
    for (const BasisTraits& traits : kBases)
        if (base::trim_white_space(basis_text) == traits.name) basis = &traits;
    if (basis == nullptr) return std::unexpected("unrecognized basis function " + basis_text);
    model.basis = basis->kind;

    const std::string order_id = prefix + "Order";
    const double order = VANTU_TRY(required(read_real_property(properties, order_id), order_id));
    // The negated first test also refuses NaN. Only a whole number from the basis's smallest order
    // to 1000 gets past this line, so the cast below loses nothing.
    if (!(order <= kLargestOrder) || order != std::floor(order) || order < basis->smallest_order)
        return std::unexpected("invalid order " + number_text(order) + " for " + std::string(basis->name));
    model.order = static_cast<std::uint32_t>(order);

    const std::optional<double> polynomial = VANTU_TRY(read_real_property(properties, prefix + "Polynomial"));
    // The polynomial part is on unless the property is present and exactly 0.
    model.polynomial = !(polynomial && *polynomial == 0);
    if (!model.polynomial && !needs_shape_parameter(model.basis))
        return std::unexpected(std::string(basis->name) + " requires a polynomial part");
    // Order 2 gives 3 terms and order 3 gives 6; without a polynomial part the coefficients are
    // those of the nodes alone.
    const std::uint64_t polynomial_terms =
        model.polynomial ? std::uint64_t{model.order} * (model.order + 1) / 2 : 0;

    const std::string terms_id = prefix + "Terms";
    const TermList terms = VANTU_TRY(parse_term_list(VANTU_TRY(required(read_property_text(properties, terms_id), terms_id))));
    // Checked before any term is read, so this combination is reported ahead of faults inside the
    // terms.
    if (terms.fallback && !terms.local) return std::unexpected(std::string("a Fallback term requires Local terms"));

    const TermReadContext context{properties, polynomial_terms, model.basis};
    if (terms.global) model.global = VANTU_TRY(read_distortion_term(context, prefix + "Global:"));
    if (terms.local) model.local = VANTU_TRY(read_local_terms(context, prefix + "Local:"));
    if (terms.fallback) {
        const std::string threshold_id = prefix + "Fallback:Threshold";
        const double threshold = VANTU_TRY(required(read_real_property(properties, threshold_id), threshold_id));
        // NaN fails this test too, so a model with a fallback term has a threshold above zero.
        if (!positive(threshold)) return std::unexpected("invalid Fallback threshold " + number_text(threshold));
        model.fallback_threshold = threshold;
        model.fallback = VANTU_TRY(read_distortion_term(context, prefix + "Fallback:"));
    }
    return model;
}

}  // namespace vantu::xisf
