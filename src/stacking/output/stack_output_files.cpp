/*
 * Builds the header cards of a finished stack and saves them with its image. The counting and
 * drizzle entries each make their own card list and hand it to write_stack_fits, which adds the
 * reference's world coordinates and passes the result to write_stack_image_file. A refused name or
 * a failed write comes back from there unchanged.
 */
#include "stacking/output/stack_output_files.hpp"

#include <utility>

#include "stacking/output/drizzle_grid_cards.hpp"
#include "stacking/output/header_card_constructors.hpp"
#include "stacking/output/reference_wcs_cards.hpp"
#include "stacking/output/stack_image_file.hpp"

namespace vantu::stacking {

std::expected<void, StackError> write_stack_fits(const std::filesystem::path& path, const StackImage& image,
                                                 std::span<const fits::FitsCard> reference_header,
                                                 std::vector<fits::HeaderCard> cards, base::CancelPoll* cancel) {
    // Must run once the caller's cards are in the list: the copy adds only coordinate cards that
    // the list lacks, so a card from the caller wins over the reference's.
    copy_reference_wcs_cards(cards, reference_header);
    return write_stack_image_file(path, StackOutputKind::stack, image, std::move(cards), cancel);
}

std::expected<void, StackError> write_stack_fits_with_counts(const std::filesystem::path& path, const StackImage& image,
                                                             std::uint32_t accepted, std::uint32_t rejected,
                                                             std::span<const fits::FitsCard> reference_header,
                                                             base::CancelPoll* cancel) {
    std::vector<fits::HeaderCard> cards;
    cards.push_back(new_integer_header_card("STACKCNT", accepted, "accepted input frames"));
    cards.push_back(new_integer_header_card("STACKREJ", rejected, "rejected input frames"));
    return write_stack_fits(path, image, reference_header, std::move(cards), cancel);
}

std::expected<void, StackError> write_drizzle_fits(const std::filesystem::path& path, const DrizzleResult& result) {
    // Rewritten for the drizzle scale first, since coordinates copied from the reference grid
    // would not fit the rescaled image. This local owns the cards that write_stack_fits views
    // through a span, so it has to live until that call returns.
    const std::vector<fits::FitsCard> header = drizzle_grid_header(result.reference_headers, result.scale);
    std::vector<fits::HeaderCard> cards;
    cards.push_back(new_integer_header_card("STACKCNT", result.accepted_frames, "accepted input frames"));
    cards.push_back(new_integer_header_card("STACKREJ", result.rejected_frames, "rejected input frames"));
    cards.push_back(new_integer_header_card("DRIZSCL", result.scale, "drizzle output pixels per reference pixel"));
    // No poll is passed, so the default null applies and nothing can cancel this write.
    return write_stack_fits(path, result.image, header, std::move(cards));
}

}  // namespace vantu::stacking
