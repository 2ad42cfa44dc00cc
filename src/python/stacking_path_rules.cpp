/*
 * Checks the output and input paths of a stack and reports the first broken rule as a Python
 * error. Two comparisons are in use: path_key gives text that check_output_and_inputs and
 * reject_duplicate_inputs compare, while check_stack_output asks same_file about the output and
 * one input at a time. insert_input holds the duplicate rule for both users of the keys, and
 * check_stack_output ends in check_stack_output_file.
 */
#include "python/stacking_path_rules.hpp"

#include <set>
#include <string>
#include <utility>

#include "base/path_display.hpp"
#include "base/result.hpp"
#include "python/output_location_check.hpp"
#include "python/stack_error_conversion.hpp"
#include "stacking/output/stack_image_file.hpp"
#include "stacking/path_identity.hpp"

namespace vantu::python {
namespace {

// The comparison key: the canonical form (or its parent's with the name appended), else the
// path as written; compared component by component.
std::string path_key(const std::filesystem::path& path) {
    // The result is plain text and not a PyResult, so callers have no failure to handle at this
    // point.
    return stacking::path_component_text(stacking::canonical_path_or_given(path));
}

// The key decides whether the input is a repeat, while the path itself is passed only for the
// message, which then shows what the caller wrote.
PyResult<void> insert_input(std::set<std::string>& seen, const std::filesystem::path& input, const std::string& key) {
    if (!seen.insert(key).second)
        return py_error(ErrorKind::value, "duplicate input path " + base::display_path(input));
    return {};
}

}  // namespace

PyResult<void> check_output_and_inputs(const std::filesystem::path& output,
                                       std::span<const std::filesystem::path> inputs) {
    // Computed once before the loop, as it is compared with the key of each input.
    const std::string output_key = path_key(output);
    std::set<std::string> seen;
    for (const std::filesystem::path& input : inputs) {
        const std::string key = path_key(input);
        // This test comes before the insertion, so it wins when both rules are broken: with output
        // a and inputs a, a the first input already gives the output error. With output b and the
        // same inputs, the second a gives the duplicate error.
        if (key == output_key) return py_error(ErrorKind::value, "output path must not refer to an input frame");
        VANTU_TRY(insert_input(seen, input, key));
    }
    return {};
}

PyResult<void> check_stack_output_file(const std::filesystem::path& output) {
    // The name rule runs first, so a bad name is reported before the location is looked at. Its
    // engine error has to be converted, whereas check_output_location already returns a PyResult.
    if (auto named = stacking::check_stack_output_name(output); !named)
        return std::unexpected(stack_error_to_pyerr(named.error()));
    return check_output_location(output);
}

PyResult<void> check_stack_output(const std::filesystem::path& output, std::span<const std::filesystem::path> inputs) {
    // Inputs are compared with the output only, not with each other; a caller that also wants the
    // duplicate rule has to call reject_duplicate_inputs. With no inputs, just the output's own
    // rules apply.
    for (const std::filesystem::path& input : inputs)
        if (stacking::same_file(output, input))
            return py_error(ErrorKind::value, "output path must not refer to a stack input or calibration master");
    return check_stack_output_file(output);
}

PyResult<void> reject_duplicate_inputs(std::span<const std::filesystem::path> paths) {
    std::set<std::string> seen;
    for (const std::filesystem::path& path : paths) VANTU_TRY(insert_input(seen, path, path_key(path)));
    return {};
}

std::vector<std::filesystem::path> present_master_paths(const stacking::CalibrationMasterPaths& masters) {
    std::vector<std::filesystem::path> paths;
    // Masters that are not set are skipped, leaving no gap: dark and flat alone give a list of
    // two.
    for (const auto* master : {&masters.bias, &masters.dark, &masters.flat})
        if (*master) paths.push_back(**master);
    return paths;
}

std::vector<std::filesystem::path> next_stack_input_path(const std::filesystem::path& image,
                                                         const stacking::CalibrationMasterPaths& masters) {
    std::vector<std::filesystem::path> paths{image};
    // The paths can be moved because the list is a temporary that lives until the loop ends.
    for (std::filesystem::path& master : present_master_paths(masters)) paths.push_back(std::move(master));
    return paths;
}

PyResult<void> require_master_for_exposure(bool master_given, bool exposure_given, std::string_view name) {
    // Only the override without its master fails: for "dark" the text is "dark_exposure_seconds
    // requires dark". A master without an override is accepted.
    if (exposure_given && !master_given)
        return py_error(ErrorKind::value, std::string(name) + "_exposure_seconds requires " + std::string(name));
    return {};
}

}  // namespace vantu::python
