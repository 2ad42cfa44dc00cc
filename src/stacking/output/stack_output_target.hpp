#pragma once

// Where a stacking entry may write the image it makes: the one check every such entry makes
// before it reads or computes anything. The output names a file (not empty, a name the
// folder's file system takes), is none of the call's inputs (by one identity rule, same_file_path),
// has a name the stack writers write, and its folder takes new files.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <variant>

#include "platform/files/output_location.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// The files an output must not replace, and the refusal that names them.
struct ProtectedInputs {
    enum class Role {
        frames,        // "output path must not refer to an input frame"
        stack_inputs,  // "output path must not refer to a stack input or calibration master"
    };
    std::span<const std::filesystem::path> paths;
    Role role = Role::frames;
    // Also protected: "output path must not refer to the reference image".
    const std::filesystem::path* reference_image = nullptr;
};

// The output names one of the protected inputs; `text` is the refusal.
struct OutputReplacesInput {
    std::string text;
};

// By the order of the checks: an empty path (UnwritableOutput::EmptyPath), an input named,
// a name the stack writers refuse (StackError), then the rest of the location check.
using StackOutputRefusal = std::variant<platform::UnwritableOutput, OutputReplacesInput, StackError>;

std::expected<void, StackOutputRefusal> check_stack_output_target(const std::filesystem::path& output,
                                                                  StackOutputKind kind, const ProtectedInputs& inputs);

}  // namespace vantu::stacking
