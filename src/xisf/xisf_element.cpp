/*
 * Builds elements from the text of XML start tags and then works on the finished tree: weighing
 * it, resolving references by uid and taking parts out. Weights are sealed from the leaves
 * upwards, as each element adds up the stored weights of its children. The uid index and the
 * resolved child lists hold plain pointers into the tree, so the tree must outlive them and its
 * child vectors must not be resized meanwhile. The take functions move elements out of the tree,
 * so they belong after the work that needs those elements in place.
 */
#include "xisf/xisf_element.hpp"

#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "xisf/xisf_xml_reader.hpp"

namespace vantu::xisf {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

XisfError attribute_fault(std::string description) {
    return XisfError::malformed("invalid XML attribute: " + description);
}

// An attribute value normalised: blanks other than space become one space (CR LF as one),
// references replaced.
XisfResult<std::string> normalise_value(std::string_view raw) {
    std::string value;
    value.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r') {
            // Skips the LF of a CR LF pair, so that the pair gives one space and not two.
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
            value += ' ';
        } else if (c == '\t' || c == '\n') {
            value += ' ';
        } else if (c == '&') {
            const std::size_t end = raw.find(';', i);
            if (end == std::string_view::npos) return std::unexpected(attribute_fault("unterminated reference in value"));
            // Passes only what stands between the ampersand and the semicolon, so "&amp;" is
            // looked up as "amp".
            const auto replacement = resolve_reference(raw.substr(i + 1, end - i - 1));
            if (!replacement) {
                if (replacement.error().kind == ReferenceFault::Kind::UndefinedEntity)
                    return std::unexpected(attribute_fault("undefined entity &" + replacement.error().description + ";"));
                return std::unexpected(attribute_fault(replacement.error().description));
            }
            value += *replacement;
            // Goes on after the semicolon. The replacement itself is not scanned again, so a blank
            // or ampersand that came from a reference stays as it is.
            i = end;
        } else {
            value += c;
        }
    }
    return value;
}

// Walks the tree depth first and enters each descendant that has a uid; the starting element's own
// uid is not entered. Reference elements are left out but still searched, so a lookup never ends
// at another Reference and one step is enough to resolve it.
void enter_uids(const XisfElement& element, UidIndex& index) {
    for (const XisfElement& child : element.children) {
        if (!has_local_name(child, "Reference")) {
            if (const std::string* uid = child.attribute("uid"))
                index.emplace(std::string(base::trim_white_space(*uid)), &child);
        }
        enter_uids(child, index);
    }
}

}  // namespace

// The pointer leads into the element's own map and is null when the attribute is absent; it must
// not be used after the element is gone.
const std::string* XisfElement::attribute(std::string_view wanted) const {
    const auto found = attributes.find(wanted);
    return found == attributes.end() ? nullptr : &found->second;
}

// Cuts at the last colon, so "a:Image" gives "Image" and a name without a prefix comes back whole.
// The result is a view into the argument.
std::string_view local_name(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Takes the tag without its angle brackets or closing slash, beginning with the name; a slash left
// at the end would be read as an attribute without a value. Only name and attributes are filled
// in, so content, children and weight are up to the caller.
XisfResult<XisfElement> element_from_start_tag(std::string_view tag_text) {
    XisfElement element;
    element.name = std::string(tag_name(tag_text));
    std::string_view rest = tag_text.substr(element.name.size());
    for (;;) {
        std::size_t blanks = 0;
        while (blanks < rest.size() && is_blank(rest[blanks])) ++blanks;
        rest.remove_prefix(blanks);
        // Tested before the separator rule, so a tag may end with or without trailing blanks.
        if (rest.empty()) return element;
        // Catches attributes that touch, such as a="1"b="2".
        if (blanks == 0) return std::unexpected(attribute_fault("attributes must be separated by white space"));

        std::size_t name_end = 0;
        while (name_end < rest.size() && !is_blank(rest[name_end]) && rest[name_end] != '=') ++name_end;
        const std::string_view name = rest.substr(0, name_end);
        rest.remove_prefix(name_end);
        while (!rest.empty() && is_blank(rest[0])) rest.remove_prefix(1);
        if (rest.empty() || rest[0] != '=')
            return std::unexpected(attribute_fault("attribute " + std::string(name) + " has no value"));
        rest.remove_prefix(1);
        while (!rest.empty() && is_blank(rest[0])) rest.remove_prefix(1);
        if (rest.empty() || (rest[0] != '"' && rest[0] != '\''))
            return std::unexpected(attribute_fault("value of attribute " + std::string(name) + " is not quoted"));
        // Looks for the same quote character that opened the value, so the other kind may appear
        // inside it.
        const std::size_t close = rest.find(rest[0], 1);
        if (close == std::string_view::npos)
            return std::unexpected(attribute_fault("value of attribute " + std::string(name) + " is not closed"));
        if (name.empty()) return std::unexpected(attribute_fault("attribute without a name"));
        auto value = normalise_value(rest.substr(1, close - 1));
        if (!value) return std::unexpected(std::move(value).error());
        // emplace does not replace an existing entry, so its result reveals a repeated name.
        if (!element.attributes.emplace(std::string(name), std::move(*value)).second)
            return std::unexpected(attribute_fault("duplicate attribute " + std::string(name)));
        rest.remove_prefix(close + 1);
    }
}

// Adds a fixed 16, the lengths of name, content and attributes, and the children's weights. An
// element "Image" with id="ab" and nothing else weighs 16 + 5 + 4 = 25. The function does not
// descend, so the children must be sealed first, and a later change to the element calls for
// sealing it again.
void seal_weight(XisfElement& element) {
    std::size_t weight = 16 + element.name.size() + element.content.size();
    for (const auto& [name, value] : element.attributes) weight += name.size() + value.size();
    for (const XisfElement& child : element.children) weight += child.weight;
    element.weight = weight;
}

// Weighs the children as resolve_children would list them: a Reference counts as its target, once
// per use, so two references to an element of weight 500 add 1000. An undefined target adds
// nothing here, whereas resolve_children reports it as an error.
std::size_t resolved_children_weight(const XisfElement& element, const UidIndex& index) {
    std::size_t weight = 0;
    for (const XisfElement& child : element.children) {
        if (!has_local_name(child, "Reference")) {
            weight += child.weight;
            continue;
        }
        const std::string* ref = child.attribute("ref");
        const auto found = index.find(base::trim_white_space(ref ? std::string_view(*ref) : std::string_view()));
        if (found != index.end()) weight += found->second->weight;
    }
    return weight;
}

UidIndex build_uid_index(const XisfElement& root) {
    UidIndex index;
    enter_uids(root, index);
    return index;
}

// Lists the direct children in document order, with each Reference replaced by its target. The
// pointers do not own anything, and References deeper down are left for a call on their own
// parent.
XisfResult<std::vector<const XisfElement*>> resolve_children(const XisfElement& element, const UidIndex& index) {
    std::vector<const XisfElement*> children;
    children.reserve(element.children.size());
    for (const XisfElement& child : element.children) {
        if (!has_local_name(child, "Reference")) {
            children.push_back(&child);
            continue;
        }
        const std::string* ref = child.attribute("ref");
        const std::string_view target = base::trim_white_space(ref ? std::string_view(*ref) : std::string_view());
        const auto found = index.find(target);
        if (found == index.end())
            return std::unexpected(XisfError::malformed("Reference to undefined element " + std::string(target)));
        children.push_back(found->second);
    }
    return children;
}

// Gathers the direct Property children of each top-level Metadata element, in document order. They
// are moved out, but their slots stay in the tree because nothing is erased.
std::vector<XisfElement> take_metadata_properties(XisfElement& root) {
    std::vector<XisfElement> properties;
    for (XisfElement& metadata : root.children) {
        if (!has_local_name(metadata, "Metadata")) continue;
        for (XisfElement& child : metadata.children)
            if (has_local_name(child, "Property")) properties.push_back(std::move(child));
    }
    return properties;
}

std::vector<XisfElement> take_other_top_level_elements(XisfElement& root) {
    std::vector<XisfElement> elements;
    // Elements with a uid are left in place, because a Reference may still lead to them.
    for (XisfElement& child : root.children)
        if (!has_local_name(child, "Image") && !has_local_name(child, "Metadata") && child.attribute("uid") == nullptr)
            elements.push_back(std::move(child));
    return elements;
}

// Copies the attributes and leaves the root as it is. Names are compared whole, prefix included,
// unlike the element names above.
AttributeMap extra_root_attributes(const XisfElement& root) {
    AttributeMap extra;
    for (const auto& [name, value] : root.attributes)
        if (name != "id" && name != "xmlns" && name != "version" && name != "xmlns:xsi" && name != "xsi:schemaLocation")
            extra.emplace(name, value);
    return extra;
}

}  // namespace vantu::xisf
