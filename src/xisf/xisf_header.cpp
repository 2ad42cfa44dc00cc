/*
 * Parses the XML header in two passes. TreeBuilder first turns reader events into a tree, using a
 * stack of open elements; parse_xisf_header then checks the version, indexes the uids and reads
 * each Image child into its own record or a failure entry. The order matters at the end: images
 * are read while the tree is whole, and only then are the metadata and remaining elements moved
 * out of it.
 */
#include "xisf/xisf_header.hpp"

#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "xisf/xisf_text.hpp"
#include "xisf/xisf_xml_reader.hpp"

namespace vantu::xisf {

namespace {

// Builds the element tree from the document's events; the first top-level xisf element
// closed is the root.
class TreeBuilder {
public:
    // The tree is walked recursively (copies, lookups, release): a bound on its depth keeps a
    // hostile header from exhausting the stack. Real headers are a few levels deep.
    static constexpr std::size_t kMaxDepth = 256;

    // Gives an empty optional when the document ends without a top-level xisf element; the caller
    // turns that into an error. Reading goes on to the end of the document after the root closes,
    // so faults behind it still fail the parse.
    XisfResult<std::optional<XisfElement>> build(std::string_view document) {
        XmlReader reader(document);
        for (;;) {
            const auto event = reader.next();
            if (!event) return std::unexpected(XisfError::malformed("invalid XML header: " + event.error()));
            switch (event->kind) {
                case XmlEventKind::StartTag:
                    if (open_.size() == kMaxDepth)
                        return std::unexpected(XisfError::malformed("invalid XML header: elements nested more than " +
                                                                    std::to_string(kMaxDepth) + " deep"));
                    open_.push_back(VANTU_TRY(element_from_start_tag(event->text)));
                    break;
                case XmlEventKind::EmptyTag: close(VANTU_TRY(element_from_start_tag(event->text))); break;
                case XmlEventKind::EndTag: VANTU_TRY(end_tag(event->text)); break;
                case XmlEventKind::Text: append(event->text); break;
                case XmlEventKind::Reference: append(VANTU_TRY(reference(event->text))); break;
                case XmlEventKind::DocumentType: return std::unexpected(XisfError::unsupported("XML document types"));
                case XmlEventKind::End: return std::move(root_);
            }
        }
    }

private:
    // Text outside any element has no owner and is dropped. Pieces around child elements and
    // references are joined into one string, so their places among the children are lost.
    void append(std::string_view text) {
        if (!open_.empty()) open_.back().content += text;
    }

    static XisfResult<std::string> reference(std::string_view name) {
        auto resolved = resolve_reference(name);
        if (resolved) return std::move(*resolved);
        if (resolved.error().kind == ReferenceFault::Kind::UndefinedEntity)
            return std::unexpected(XisfError::malformed("undefined XML entity &" + std::string(name) + ";"));
        return std::unexpected(XisfError::malformed("invalid XML reference: " + resolved.error().description));
    }

    // Names are compared as written, prefix included, so a start tag "x:Image" is not closed by
    // "Image".
    XisfResult<void> end_tag(std::string_view name) {
        if (open_.empty())
            return std::unexpected(XisfError::malformed("invalid XML header: end tag </" + std::string(name) +
                                                        "> without a start tag"));
        if (open_.back().name != name)
            return std::unexpected(XisfError::malformed("invalid XML header: end tag </" + std::string(name) +
                                                        "> does not match <" + open_.back().name + ">"));
        XisfElement element = std::move(open_.back());
        open_.pop_back();
        close(std::move(element));
        return {};
    }

    // The children of an element are closed before it, so their weights are already set when its
    // own is computed. With nothing left open the element is top-level: it becomes the root if it
    // is the first xisf one, and is discarded otherwise.
    void close(XisfElement element) {
        seal_weight(element);
        if (!open_.empty()) open_.back().children.push_back(std::move(element));
        else if (!root_ && has_local_name(element, "xisf")) root_ = std::move(element);
    }

    // The path from the outermost open element to the innermost, which is last and receives text
    // and closed children.
    std::vector<XisfElement> open_;
    std::optional<XisfElement> root_;
};

}  // namespace

XisfResult<XisfHeader> parse_xisf_header(std::string_view bytes, const XisfReadContext& context) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::optional<XisfElement> root = VANTU_TRY(TreeBuilder().build(bytes));
    if (!root) return std::unexpected(XisfError::malformed("missing xisf root element"));
    const std::string* version = root->attribute("version");
    // White space around the number is tolerated; a missing version attribute is refused like a
    // wrong one.
    if (version == nullptr || base::trim_white_space(*version) != "1.0")
        return std::unexpected(XisfError::unsupported("XISF version " + optional_text_form(version)));

    // The index points into the tree, so the tree must stay in place and unchanged as long as the
    // index is used.
    const UidIndex uids = build_uid_index(*root);
    XisfHeader header{.root_attributes = extra_root_attributes(*root), .context = context};
    // Images copy the elements their References name; without a bound, a small header that
    // names one large element many times would need memory without end. Copies without
    // references never reach this bound.
    const std::size_t copy_budget = 8 * bytes.size() + (std::size_t{1} << 20);
    // Running total over all images. A header of 100000 bytes may copy 800000 + 1048576 = 1848576
    // bytes; the image that passes the limit, and those after it, become failures without being
    // read.
    std::size_t copied = 0;
    std::uint64_t index = 0;
    for (const XisfElement& child : root->children) {
        if (!has_local_name(child, "Image")) continue;
        copied += resolved_children_weight(child, uids);
        auto image = copied <= copy_budget
                         ? read_image_element(child, index, uids, context)
                         : std::unexpected(XisfError::malformed("Image elements copy more than the header holds"));
        if (image) {
            header.images.push_back(std::move(*image));
        } else {
            // A failed image does not fail the header: its id, index and error are kept, so the
            // other images stay readable.
            const std::string* id = child.attribute("id");
            header.image_failures.push_back(
                {id ? std::optional<std::string>(*id) : std::nullopt, index, std::move(image).error()});
        }
        // Counts failed images too, so an index always means the position among the Image
        // elements.
        ++index;
    }
    // A header whose images all failed still succeeds here; only one without any Image element is
    // refused.
    if (header.images.empty() && header.image_failures.empty())
        return std::unexpected(XisfError::malformed("file contains no images"));
    // The images hold copies of what they use, so the tree can now give up its parts.
    header.metadata_properties = take_metadata_properties(*root);
    header.global_elements = take_other_top_level_elements(*root);
    return header;
}

}  // namespace vantu::xisf
