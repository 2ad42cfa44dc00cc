#pragma once

// A small pull reader for the XML of XISF headers. It reports the events the header reader
// needs, with failures worded as the reader's own descriptions; the header reader wraps them
// in its messages.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::xisf {

enum class XmlEventKind {
    StartTag,     // text: name and attributes, as between '<' and '>'
    EmptyTag,     // text: as StartTag, without the closing '/'
    EndTag,       // text: the name
    Text,         // text: characters as they stand (CDATA sections too)
    Reference,    // text: what lies between '&' and ';'
    DocumentType,
    End,
};

struct XmlEvent {
    XmlEventKind kind;
    std::string_view text;
};

class XmlReader {
public:
    // `document` must outlive the reader and the events' texts.
    explicit XmlReader(std::string_view document) : rest_(document) {}

    // The next event; on ill-formed markup the reader's description of the fault. Declarations,
    // processing instructions and comments are skipped.
    std::expected<XmlEvent, std::string> next();

private:
    std::expected<std::optional<XmlEvent>, std::string> markup();
    std::expected<XmlEvent, std::string> tag();

    std::string_view rest_;
};

// What a reference stands for, as UTF-8: the five predefined entities and decimal ("#65") or
// hexadecimal ("#x41") character references.
struct ReferenceFault {
    enum class Kind { UndefinedEntity, InvalidCharacter } kind;
    std::string description;
};
std::expected<std::string, ReferenceFault> resolve_reference(std::string_view name);

// The start tag's element name: its text up to the first blank, or all of it.
std::string_view tag_name(std::string_view tag_text);

}  // namespace vantu::xisf
