/*
 * Checks the input paths of a stack and builds the lists those checks run on.
 * next_stack_input_path joins an image with the masters found by present_master_paths, and
 * reject_duplicate_inputs can then check the result. require_master_for_exposure stands apart and
 * looks at two flags and a name.
 */
#include "python/stacking/stacking_path_rules.hpp"

#include <set>
#include <string>
#include <utility>

#include "base/path_display.hpp"
#include "stacking/path_identity.hpp"

namespace vantu::python {

PyResult<void> reject_duplicate_inputs(std::span<const std::filesystem::path> paths) {
    // The set holds file identities rather than the given text, so two spellings with one identity
    // collide. An empty list passes.
    std::set<std::string> seen;
    for (const std::filesystem::path& path : paths)
        if (!seen.insert(stacking::file_identity(path)).second)
            return py_error(ErrorKind::value, "duplicate input path " + base::display_path(path));
    return {};
}

std::vector<std::filesystem::path> present_master_paths(const stacking::CalibrationMasterPaths& masters) {
    std::vector<std::filesystem::path> paths;
    // The loop holds pointers to the master fields, hence the double dereference: with bias and
    // flat given, the result is {bias, flat}.
    for (const auto* master : {&masters.bias, &masters.dark, &masters.flat})
        if (*master) paths.push_back(**master);
    return paths;
}

std::vector<std::filesystem::path> next_stack_input_path(const std::filesystem::path& image,
                                                         const stacking::CalibrationMasterPaths& masters) {
    std::vector<std::filesystem::path> paths{image};
    for (std::filesystem::path& master : present_master_paths(masters)) paths.push_back(std::move(master));
    return paths;
}

PyResult<void> require_master_for_exposure(bool master_given, bool exposure_given, std::string_view name) {
    if (exposure_given && !master_given)
        return py_error(ErrorKind::value, std::string(name) + "_exposure_seconds requires " + std::string(name));
    return {};
}

}  // namespace vantu::python
