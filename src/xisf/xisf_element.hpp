#pragma once

// The XISF header held in memory: a tree of element records, the uid index over it, and the
// lookups the reader makes on it. Elements are recognised by their local name (after the last
// ':'); attribute names are compared exactly as written.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xisf/xisf_error.hpp"

namespace vantu::xisf {

using AttributeMap = std::map<std::string, std::string, std::less<>>;  // names ordered bytewise

struct XisfElement {
    std::string name;     // as written, prefix included
    std::string content;  // character data, whitespace between children included
    std::vector<XisfElement> children;
    std::optional<std::vector<std::byte>> block;  // an out-of-header data block, once loaded
    AttributeMap attributes;                      // values normalised
    // What a copy of the subtree costs, in bytes of text plus a little per element; set by
    // seal_weight when the element is closed.
    std::size_t weight = 0;

    // The value of the attribute named exactly `attribute`, else null.
    const std::string* attribute(std::string_view attribute) const;
};

// The part of `name` after its last ':'.
std::string_view local_name(std::string_view name);

inline bool has_local_name(const XisfElement& element, std::string_view wanted) {
    return local_name(element.name) == wanted;
}

// A record from a start tag's text (name, then attributes). Fails with Malformed
// "invalid XML attribute: {}" on a malformed or repeated attribute or a bad reference in a
// value.
XisfResult<XisfElement> element_from_start_tag(std::string_view tag_text);

// Sets the element's weight from its own texts and its children's weights.
void seal_weight(XisfElement& element);

// Trimmed uid values to the first element of the tree that carries them.
using UidIndex = std::map<std::string, const XisfElement*, std::less<>>;

UidIndex build_uid_index(const XisfElement& root);

// The element's children in document order, each Reference replaced by the element its `ref`
// names. Fails with Malformed "Reference to undefined element {}".
XisfResult<std::vector<const XisfElement*>> resolve_children(const XisfElement& element, const UidIndex& index);

// What copying the element's children costs once each Reference is replaced by what it names
// (an unresolved one costs nothing: it fails the copy).
std::size_t resolved_children_weight(const XisfElement& element, const UidIndex& index);

// The Property children of every Metadata child of the root, in document order, moved out of
// the tree (the tree is of no further use once its images are read).
std::vector<XisfElement> take_metadata_properties(XisfElement& root);

// The root's children that are neither Image nor Metadata and carry no uid, moved out.
std::vector<XisfElement> take_other_top_level_elements(XisfElement& root);

// The root's attributes other than id, xmlns, version, xmlns:xsi and xsi:schemaLocation.
AttributeMap extra_root_attributes(const XisfElement& root);

}  // namespace vantu::xisf
