#include "stacking/stack_error.hpp"

namespace vantu::stacking {

std::string StackError::display() const {
    switch (kind_) {
        case Kind::invalid_image: return "invalid image: " + message_;
        case Kind::registration: return "registration failed: " + message_;
        case Kind::normalization: return "normalization failed: " + message_;
        case Kind::stacking: return "stacking error: " + message_;
    }
    return message_;
}

}  // namespace vantu::stacking
