/*
 * Renders a keyword, value and comment as one or more 80-column cards. format_header_card checks
 * keyword and comment, turns the value into text and tries three layouts in turn: the value
 * right-aligned in a 20-column field, the value straight after the prefix, and, for strings, a
 * chain of CONTINUE cards. finish_card closes the single card or the last of a chain with the
 * comment and blanks. Refusals come back as errors, so a caller gets whole cards or none.
 */
#include "fits/header_card.hpp"

#include <algorithm>
#include <cmath>

#include "base/float_text.hpp"
#include "base/result.hpp"
#include "fits/fits_card.hpp"
#include "base/quoted_text.hpp"

namespace vantu::fits {
namespace {

constexpr std::size_t kStandardKeywordLength = 8;
constexpr std::size_t kValueFieldWidth = 20;
constexpr std::size_t kLastCommentStart = 76;  // a comment needs " / " and one character
constexpr std::size_t kLongStringChunkLimit = 77;  // room for "&'" after the chunk

// Header text must stay readable by every FITS reader: printable ASCII only.
bool is_printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Length and spaces alone decide the form. A short keyword with a lowercase letter therefore
// counts as standard and is refused by is_valid_keyword, while ESO DET, having a space, is a long
// one.
bool is_standard_keyword(std::string_view keyword) {
    return keyword.size() <= kStandardKeywordLength && keyword.find(' ') == std::string_view::npos;
}

bool is_standard_keyword_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_long_keyword_character(char c) { return c >= 0x20 && c <= 0x7E && c != '\'' && c != '/' && c != '='; }

bool is_valid_keyword(std::string_view keyword) {
    if (keyword.empty()) return false;
    if (is_standard_keyword(keyword)) return std::all_of(keyword.begin(), keyword.end(), is_standard_keyword_character);
    return keyword.front() != ' ' && keyword.back() != ' ' &&
           std::all_of(keyword.begin(), keyword.end(), is_long_keyword_character);
}

FitsError does_not_fit(std::string_view keyword) {
    return FitsError::malformed("FITS header " + std::string(keyword) + " does not fit in one card");
}

std::string card_prefix(std::string_view keyword) {
    if (is_standard_keyword(keyword)) {
        std::string prefix(keyword);
        prefix.resize(kStandardKeywordLength, ' ');
        return prefix + "= ";
    }
    return "HIERARCH " + std::string(keyword) + " = ";
}

// Doubling marks an apostrophe as content: it's becomes 'it''s', and an empty text becomes two
// apostrophes.
std::string quoted_string_value(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

std::expected<std::string, FitsError> value_text(std::string_view keyword, const FitsValue& value) {
    const std::string key(keyword);
    if (const bool* logical = value.as_logical()) return std::string(*logical ? "T" : "F");
    if (const auto* integer = value.as_integer()) return std::to_string(*integer);
    if (const auto* real = value.as_float()) {
        VANTU_RETURN_IF(!std::isfinite(*real), FitsError::malformed("non-finite FITS header " + key));
        return format_header_float(*real);
    }
    if (const auto* text = value.as_string()) {
        VANTU_RETURN_IF(!is_printable_ascii(*text), FitsError::malformed("FITS string " + key + " is not ASCII"));
        return quoted_string_value(*text);
    }
    // The four other kinds have returned by now, so as_raw is not null.
    const std::string& raw = *value.as_raw();
    VANTU_RETURN_IF(!is_printable_ascii(raw), FitsError::malformed("non-ASCII raw FITS header " + key));
    return raw;
}

// The comment where it fits, then blanks to column 80.
std::string finish_card(std::string text, std::string_view comment) {
    if (!comment.empty() && text.size() <= kLastCommentStart) {
        text += " / ";
        // text already includes the separator here, so a value ending at column 76 leaves room for
        // one comment character.
        text += comment.substr(0, kCardBytes - text.size());
    }
    text.resize(kCardBytes, ' ');
    return text;
}

// A string too long for one card, cut into chunks continued on CONTINUE cards: each chunk
// but the last ends with "&", and an apostrophe is never split from its double.
std::expected<std::string, FitsError> long_string_cards(std::string_view keyword, std::string prefix,
                                                        std::string_view text, std::string_view comment) {
    // An empty string only gets here when the prefix leaves no room for its two apostrophes.
    VANTU_RETURN_IF(text.empty(), does_not_fit(keyword));
    std::string cards;
    std::string chunk;
    for (char c : text) {
        // A card needs prefix, chunk and three more characters, so prefix plus chunk may reach 77.
        // After a 10-column prefix that is 67 characters. An apostrophe counts double, and the
        // test runs before it is added so that the pair moves to the next card together.
        if (prefix.size() + chunk.size() + (c == '\'' ? 1 : 0) >= kLongStringChunkLimit) {
            // An empty chunk means the prefix leaves no room for even this character; going on
            // would emit a card that carries none of the text.
            VANTU_RETURN_IF(chunk.empty(), does_not_fit(keyword));
            std::string card = prefix + "'" + chunk + "&'";
            card.resize(kCardBytes, ' ');
            cards += card;
            prefix = "CONTINUE  ";
            chunk.clear();
        }
        chunk += c;
        if (c == '\'') chunk += '\'';
    }
    return cards + finish_card(prefix + "'" + chunk + "'", comment);
}

}  // namespace

std::expected<void, FitsError> check_fits_keyword(std::string_view keyword) {
    VANTU_RETURN_IF(!is_valid_keyword(keyword),
                    FitsError::malformed("invalid FITS keyword " + base::quoted_text(keyword)));
    return {};
}

std::expected<std::string, FitsError> format_header_card(std::string_view keyword, const FitsValue& value,
                                                         std::string_view comment) {
    VANTU_TRY(check_fits_keyword(keyword));
    VANTU_RETURN_IF(!is_printable_ascii(comment),
                    FitsError::malformed("FITS comment for " + std::string(keyword) + " is not ASCII"));
    const std::string text = VANTU_TRY(value_text(keyword, value));
    const std::string prefix = card_prefix(keyword);
    std::string card = prefix;
    // With a standard prefix the field ends at column 30: T gets 19 blanks before it.
    if (text.size() < kValueFieldWidth) card.append(kValueFieldWidth - text.size(), ' ');
    card += text;
    // Giving up the alignment can save the card: a 60-character long keyword has a 72-column
    // prefix, so T needs 92 columns padded but 73 without.
    if (card.size() > kCardBytes) {
        card = prefix + text;
        if (card.size() > kCardBytes) {
            const std::string* string = value.as_string();
            if (string == nullptr) return std::unexpected(does_not_fit(keyword));
            return long_string_cards(keyword, prefix, *string, comment);
        }
    }
    return finish_card(std::move(card), comment);
}

// 12 counts the digits after the point; the one before it makes 13.
std::string format_header_float(double value) { return base::format_scientific(value, 12); }

}  // namespace vantu::fits
