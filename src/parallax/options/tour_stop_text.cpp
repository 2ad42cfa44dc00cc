#include "parallax/options/tour_stop_text.hpp"

#include <array>
#include <utility>

#include "base/float_text.hpp"
#include "base/white_space.hpp"

namespace vantu::parallax {
namespace {

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

// The numeric keys and where each one stores its value.
struct NumericKey {
    std::string_view key;
    double TourStop::*field;
};

constexpr std::array<NumericKey, 8> numeric_keys{{
    {"dolly", &TourStop::dolly},
    {"zoom", &TourStop::zoom},
    {"rotate", &TourStop::rotate_deg},
    {"pan", &TourStop::pan},
    {"travel", &TourStop::travel},
    {"hold", &TourStop::hold},
    {"spin", &TourStop::spin_deg},
    {"push", &TourStop::push},
}};

std::expected<ImagePoint, std::string> parse_place(std::string_view word) {
    const std::size_t comma = word.find(',');
    if (comma == std::string_view::npos) return failure("a stop's place is X,Y or whole; got " + std::string(word));
    ImagePoint point;
    for (const auto& [side, value] : {std::pair{word.substr(0, comma), &point.first},
                                      std::pair{word.substr(comma + 1), &point.second}}) {
        const auto number = parse_stop_number(base::trim_white_space(side));
        if (!number) return failure(std::string(side) + ": " + number.error());
        *value = *number;
    }
    return point;
}

}  // namespace

std::expected<double, std::string> parse_stop_number(std::string_view text) {
    if (text.empty()) return failure("cannot parse float from empty string");
    if (const auto value = base::parse_float_text(text)) return *value;
    return failure("invalid float literal");
}

std::expected<std::vector<std::string>, std::string> split_stop_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    bool quoted = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (quoted) {
            if (c == '"') {
                quoted = false;
                ++at;
            } else if (c == '\\' && at + 1 < text.size() && (text[at + 1] == '"' || text[at + 1] == '\\')) {
                word += text[at + 1];
                at += 2;
            } else {
                word += c;
                ++at;
            }
            continue;
        }
        if (const std::size_t space = base::white_space_length_at(text, at)) {
            if (in_word) words.push_back(std::exchange(word, {}));
            in_word = false;
            at += space;
            continue;
        }
        in_word = true;
        if (c == '"')
            quoted = true;
        else
            word += c;
        ++at;
    }
    if (quoted) return failure("a stop has an unclosed quote: " + std::string(text));
    if (in_word) words.push_back(std::move(word));
    return words;
}

std::expected<TourStop, std::string> parse_tour_stop_text(std::string_view text) {
    auto words = split_stop_words(text);
    if (!words) return failure(std::move(words).error());
    if (words->empty()) return failure("a stop needs a place, X,Y or whole");
    TourStop stop;
    const std::string& place = words->front();
    if (place != "whole") {
        auto point = parse_place(place);
        if (!point) return failure(std::move(point).error());
        stop.place = *point;
    }
    for (std::size_t i = 1; i < words->size(); ++i) {
        const std::string_view word = (*words)[i];
        const std::size_t equals = word.find('=');
        if (equals == std::string_view::npos) return failure("expected key=value in a stop; got " + std::string(word));
        const std::string_view key = word.substr(0, equals);
        const std::string_view value = word.substr(equals + 1);
        if (key == "title") {
            stop.title = value.empty() ? std::nullopt : std::optional<std::string>(value);
            continue;
        }
        // The value is read before the key is looked at.
        const auto number = parse_stop_number(value);
        if (!number) return failure(std::string(word) + ": " + number.error());
        if (key == "depth") {
            stop.depth = *number;
            continue;
        }
        const NumericKey* known = nullptr;
        for (const NumericKey& candidate : numeric_keys)
            if (candidate.key == key) known = &candidate;
        if (known == nullptr)
            return failure("a stop takes dolly, zoom, rotate, pan, travel, hold, spin, push, depth and title; got " +
                           std::string(key));
        stop.*(known->field) = *number;
    }
    return stop;
}

}  // namespace vantu::parallax
