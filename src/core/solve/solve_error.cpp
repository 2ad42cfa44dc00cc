/*
 * Builds an error's display text from its kind's prefix and its message; cancellation ignores the
 * message.
 */
#include "core/solve/solve_error.hpp"

namespace vantu::core {

std::string CoreError::display() const {
    switch (kind) {
        case Kind::image: return "image error: " + message;
        case Kind::catalog: return "catalog error: " + message;
        case Kind::solve: return "solve failed: " + message;
        case Kind::cancelled: return "cancelled by the caller";
    }
    // Reached only by a kind outside the four enumerators.
    return message;
}

}  // namespace vantu::core
