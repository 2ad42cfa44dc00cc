#pragma once

// The error of all stacking work; its display text is what the caller finally sees.

#include <string>
#include <utility>

namespace vantu::stacking {

class StackError {
public:
    enum class Kind {
        invalid_image,  // "invalid image: {}"
        registration,   // "registration failed: {}"
        normalization,  // "normalization failed: {}"
        stacking,       // "stacking error: {}"
    };

    static StackError invalid_image(std::string message) { return StackError(Kind::invalid_image, std::move(message)); }
    static StackError registration(std::string message) { return StackError(Kind::registration, std::move(message)); }
    static StackError normalization(std::string message) {
        return StackError(Kind::normalization, std::move(message));
    }
    static StackError stacking(std::string message) { return StackError(Kind::stacking, std::move(message)); }

    Kind kind() const { return kind_; }
    std::string display() const;

private:
    StackError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace vantu::stacking
