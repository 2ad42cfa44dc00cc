#include "stacking/stack_error.hpp"

namespace vantu::stacking {

std::string StackError::display() const {
    switch (kind_) {
        case Kind::invalid_image: return "invalid image: " + message_;
    }
    return message_;
}

}  // namespace vantu::stacking
