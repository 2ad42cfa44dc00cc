#pragma once

#include <string>

namespace vantu::core {

// The error of the solving core; its display text is what the caller finally sees.
struct CoreError {
    enum class Kind { image, catalog, solve, cancelled };
    Kind kind;
    std::string message;

    static CoreError solve(std::string message) { return {Kind::solve, std::move(message)}; }
    static CoreError catalog(std::string message) { return {Kind::catalog, std::move(message)}; }
    static CoreError cancelled() { return {Kind::cancelled, {}}; }

    // "image error: …", "catalog error: …", "solve failed: …" or "cancelled by the caller".
    std::string display() const;
};

}  // namespace vantu::core
