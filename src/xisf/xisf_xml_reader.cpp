/*
 * Pulls XML events one at a time from the front of rest_, the unread input, which shrinks as
 * events are consumed. next() handles text and references itself and passes anything starting with
 * '<' to markup(), which skips comments and instructions and leaves real tags to tag(). References
 * are reported by name, and resolve_reference turns that name into characters. Nothing here
 * matches end tags to start tags, so nesting is left to the caller.
 */
#include "xisf/xisf_xml_reader.hpp"

#include <cstdint>
#include <string>

#include "base/hex_digit.hpp"
#include "base/utf8.hpp"

namespace vantu::xisf {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int digit_value(char c, int radix) {
    const int value = base::hex_digit_value(c);
    // A negative result for a character that is no hex digit is also below the radix, so it passes
    // through as a failure.
    return value < radix ? value : -1;
}

// Expects the name with its leading '#', as resolve_reference ensures. For "#x41" the digits are
// "41", and 4 * 16 + 1 = 65 gives "A". Only a lower-case x selects hexadecimal.
std::expected<std::string, ReferenceFault> character_reference(std::string_view name) {
    const auto refuse = [&](const char* why) {
        return std::unexpected(ReferenceFault{ReferenceFault::Kind::InvalidCharacter,
                                              std::string(why) + " in &" + std::string(name) + ";"});
    };
    std::string_view digits = name.substr(1);
    int base = 10;
    if (!digits.empty() && digits[0] == 'x') {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return refuse("empty character reference");
    std::uint32_t code = 0;
    for (const char c : digits) {
        const int digit = digit_value(c, base);
        if (digit < 0) return refuse("invalid digit in character reference");
        code = code * base + digit;
        // Checked after each digit, so code stays small enough that the next multiply by 16 cannot
        // overflow 32 bits.
        if (code > 0x10FFFF) return refuse("character reference out of range");
    }
    // Only the characters of XML 1.0's Char production.
    const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                         (code >= 0xE000 && code <= 0xFFFD) || code >= 0x10000;
    if (!allowed) return refuse("character reference to a character XML does not allow");
    std::string out;
    base::append_utf8(out, code);
    return out;
}

}  // namespace

// Takes the name without '&' and ';'. Beyond the five predefined entities and character
// references, any name is reported as undefined.
std::expected<std::string, ReferenceFault> resolve_reference(std::string_view name) {
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "amp") return "&";
    if (name == "apos") return "'";
    if (name == "quot") return "\"";
    if (!name.empty() && name[0] == '#') return character_reference(name);
    return std::unexpected(ReferenceFault{ReferenceFault::Kind::UndefinedEntity, std::string(name)});
}

// Works on the text of a start or empty tag, where attributes may follow the name; without a blank
// the whole text is the name.
std::string_view tag_name(std::string_view tag_text) {
    std::size_t end = 0;
    while (end < tag_text.size() && !is_blank(tag_text[end])) ++end;
    return tag_text.substr(0, end);
}

std::expected<XmlEvent, std::string> XmlReader::next() {
    for (;;) {
        // Nothing changes at the end of the input, so further calls keep returning End.
        if (rest_.empty()) return XmlEvent{XmlEventKind::End, {}};
        if (rest_[0] == '&') {
            const std::size_t end = rest_.find(';');
            if (end == std::string_view::npos) return std::unexpected("unterminated reference");
            const std::string_view name = rest_.substr(1, end - 1);
            rest_.remove_prefix(end + 1);
            return XmlEvent{XmlEventKind::Reference, name};
        }
        if (rest_[0] != '<') {
            // With neither character ahead, end is npos and the text runs to the end of the input.
            // It holds at least one character, so the reader always moves on.
            const std::size_t end = rest_.find_first_of("<&");
            const std::string_view text = rest_.substr(0, end);
            rest_.remove_prefix(text.size());
            return XmlEvent{XmlEventKind::Text, text};
        }
        auto event = markup();
        if (!event) return std::unexpected(std::move(event).error());
        if (*event) return **event;
        // A skipped declaration, instruction or comment: read on.
    }
}

// After '<'; none for markup that is skipped.
std::expected<std::optional<XmlEvent>, std::string> XmlReader::markup() {
    // An empty optional tells next() to read on, and an error means the terminator never came.
    const auto skip_to = [&](std::string_view terminator, const char* unterminated)
        -> std::expected<std::optional<XmlEvent>, std::string> {
        const std::size_t end = rest_.find(terminator);
        if (end == std::string_view::npos) return std::unexpected(unterminated);
        rest_.remove_prefix(end + terminator.size());
        return std::nullopt;
    };
    if (rest_.starts_with("<?")) return skip_to("?>", "unterminated processing instruction");
    if (rest_.starts_with("<!--")) {
        // The opener is dropped before the search; otherwise "<!-->" would count as a complete
        // comment, its dashes serving both ends.
        rest_.remove_prefix(4);
        return skip_to("-->", "unterminated comment");
    }
    if (rest_.starts_with("<![CDATA[")) {
        rest_.remove_prefix(9);
        const std::size_t end = rest_.find("]]>");
        if (end == std::string_view::npos) return std::unexpected("unterminated CDATA section");
        const std::string_view text = rest_.substr(0, end);
        rest_.remove_prefix(end + 3);
        // Reported as plain text, and '&' or '<' inside it is not interpreted. The text may be
        // empty.
        return XmlEvent{XmlEventKind::Text, text};
    }
    // rest_ is not moved past the declaration, so another call to next() would return the same
    // event; a caller has to stop here.
    if (rest_.starts_with("<!DOCTYPE")) return XmlEvent{XmlEventKind::DocumentType, {}};
    if (rest_.starts_with("<!")) return std::unexpected("unknown markup declaration");
    return tag();
}

// A start, empty-element or end tag; '>' inside quoted attribute values does not end it.
std::expected<XmlEvent, std::string> XmlReader::tag() {
    // Holds the quote character that is open, or 0. Only the same character closes it, so in <a
    // b="x>y"> the tag ends at the second '>'.
    char quote = 0;
    std::size_t end = 1;
    for (; end < rest_.size(); ++end) {
        const char c = rest_[end];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    if (end == rest_.size()) return std::unexpected("unterminated tag");
    std::string_view inner = rest_.substr(1, end - 1);
    rest_.remove_prefix(end + 1);

    XmlEventKind kind = XmlEventKind::StartTag;
    if (inner.starts_with('/')) {
        inner.remove_prefix(1);
        while (!inner.empty() && is_blank(inner.back())) inner.remove_suffix(1);
        // Blanks after the name were trimmed, so "</a >" gives "a"; a blank still present means a
        // space before the name or something after it, as in "</ a>".
        if (inner.empty() || inner.find_first_of(" \t\r\n") != std::string_view::npos)
            return std::unexpected("malformed end tag");
        return XmlEvent{XmlEventKind::EndTag, inner};
    }
    // The slash is cut before the name test, so "< />" is refused like "< >".
    if (inner.ends_with('/')) {
        kind = XmlEventKind::EmptyTag;
        inner.remove_suffix(1);
    }
    if (inner.empty() || is_blank(inner[0])) return std::unexpected("tag without a name");
    // The text is the name together with its unparsed attributes; tag_name separates the name.
    return XmlEvent{kind, inner};
}

}  // namespace vantu::xisf
