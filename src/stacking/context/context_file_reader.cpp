/*
 * Rebuilds a LiveStack from a saved context. The container layer reads the magic and version
 * uncompressed, then hands the rest to a zstd source, from which the payload is read strictly
 * front to back. Metadata comes first and is validated at once, because it and the version decide
 * which sections follow and how large the images are. Reference stars can be selected on a pool
 * job while later sections are decompressed, so the image and options they use must stay in place
 * until that job has finished. Failures travel as text and gain the file path only at the
 * outermost step.
 */
#include "stacking/context/context_file_reader.hpp"

#include <cstring>
#include <exception>
#include <new>
#include <optional>

#include "base/files/file_byte_source.hpp"
#include "base/result.hpp"
#include "base/zstd_stream.hpp"
#include "fits/fits_frame_keywords.hpp"
#include "platform/threads/pool_scope.hpp"
#include "stacking/calibration_masters/master_set_validation.hpp"
#include "stacking/context/context_checks.hpp"
#include "stacking/context/context_metadata.hpp"
#include "stacking/context/context_payload_reader.hpp"
#include "stacking/context/context_sections.hpp"
#include "stacking/live/calibration_buffer_checks.hpp"
#include "stacking/registration/reference_star_model.hpp"

namespace vantu::stacking {
namespace {

using Failure = std::unexpected<std::string>;

// Keeps the fault's text and drops its ended flag, for reads where running out of data needs no
// wording of its own.
template <class T>
std::expected<T, std::string> texted(std::expected<T, PayloadFault> value) {
    if (!value) return Failure(std::move(value).error().text);
    return std::move(*value);
}

// Turns the checks' convention, where a value means failure, into an expected, so that VANTU_TRY
// can return it from the caller.
std::expected<void, std::string> check(const std::optional<std::string>& failure) {
    if (failure) return Failure(*failure);
    return {};
}

// The sample count is computed from the metadata, not stored before the pixels, so wrong
// dimensions here would shift all later reads.
std::expected<StackImage, std::string> read_context_image(ContextPayloadReader& payload, const ImageMetadata& image) {
    std::string failure;
    const auto count = image_metadata_sample_count(image, failure);
    if (!count) return Failure(failure);
    const std::vector<float> samples = VANTU_TRY(texted(payload.values<float>(*count)));
    auto built = new_stack_image(image.width, image.height, image.channels, base::copied_buffer<float>(samples));
    if (!built) return Failure(built.error().display());
    return std::move(*built);
}

std::expected<std::optional<StackImage>, std::string> read_optional_context_image(
    ContextPayloadReader& payload, const std::optional<ImageMetadata>& image) {
    // An absent image takes no bytes in the payload, so nothing may be read for it.
    if (!image) return std::optional<StackImage>();
    return std::optional(VANTU_TRY(read_context_image(payload, *image)));
}

std::expected<std::vector<std::byte>, std::string> read_context_section(ContextPayloadReader& payload,
                                                                        const ContextSectionTexts& texts) {
    const std::uint64_t length = VANTU_TRY(texted(payload.u64()));
    // The length comes from the file and is tested before it is used to size a buffer.
    if (length > context_section_limit) return Failure(std::string(texts.too_large));
    auto bytes = payload.values<std::byte>(length);
    // Only a payload that ended early gets the section's own truncation text; other faults, such
    // as a decompression error, keep theirs.
    if (!bytes) return Failure(bytes.error().ended ? std::string(texts.truncated) : std::move(bytes.error().text));
    return std::move(*bytes);
}

std::expected<BayerLayout, std::string> parse_bayer_metadata(const BayerMetadata& bayer) {
    const auto pattern = fits::parse_bayer_pattern(bayer.pattern);
    if (!pattern) return Failure("invalid Bayer pattern " + bayer.pattern);
    return BayerLayout{pattern, bayer.x_offset, bayer.y_offset};
}

// Holds the decoded masters until the rest of the payload is read and they can be joined with
// their metadata.
struct MasterImages {
    std::optional<StackImage> bias;
    std::optional<StackImage> dark_signal;
    std::optional<StackImage> flat_response;
};

// Takes metadata and masters by value so that images and signatures are moved, not copied. Both
// checks run on the filled set, after the Bayer layouts have been parsed.
std::expected<CalibrationSet, std::string> rebuild_calibration_set(CalibrationMetadata metadata, MasterImages masters,
                                                                   const StackImage& reference, bool external) {
    CalibrationSet set;
    set.bias = std::move(masters.bias);
    set.bias_signature = std::move(metadata.bias_signature);
    set.dark_signal = std::move(masters.dark_signal);
    set.dark_exposure_seconds = metadata.dark_exposure_seconds;
    set.dark_scaling_safe = metadata.dark_scaling_safe;
    set.dark_signature = std::move(metadata.dark_signature);
    set.flat_response = std::move(masters.flat_response);
    set.flat_signature = std::move(metadata.flat_signature);
    if (metadata.dark_bayer) set.dark_bayer = VANTU_TRY(parse_bayer_metadata(*metadata.dark_bayer));
    if (metadata.flat_bayer) set.flat_bayer = VANTU_TRY(parse_bayer_metadata(*metadata.flat_bayer));
    if (auto agreed = check_master_sensor_agreement(set); !agreed) return Failure(agreed.error().display());
    const FrameShape shape{reference.width(), reference.height(), reference.channels()};
    // The last argument is true when the reference frame is itself part of the stack, that is,
    // when no external reference is used.
    VANTU_TRY(check(validate_calibration_buffers(shape, set, !external)));
    return set;
}

std::vector<fits::FitsCard> restore_cards(std::vector<HeaderCardMetadata> cards) {
    std::vector<fits::FitsCard> restored;
    restored.reserve(cards.size());
    for (HeaderCardMetadata& card : cards) restored.push_back({std::move(card.name), std::move(card.value)});
    return restored;
}

// The reference star model built on a pool job while the rest of the payload is read.
class ReferenceStarSelection {
public:
    // Declared after the image it reads, so that any early return waits for the job first.
    void start(const StackImage& image, const RegistrationOptions& options) {
        pool_.emplace();
        // The job holds references to the image and options, so neither may be moved or destroyed
        // before a wait. It is noexcept, so an exception that escaped it would end the process;
        // the catch below stores it instead.
        pool_->start([this, &image, &options]() noexcept {
            try {
                result_.emplace(select_reference_stars(image, options));
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
    }

    bool started() const { return pool_.has_value(); }

    // Call it once, and only after start(): it dereferences the pool unchecked and moves the
    // result out. Waiting first ensures that the job has finished writing the result or the
    // failure.
    std::expected<ReferenceStarModel, StackError> take() {
        pool_->wait();
        // Rethrowing on the caller's thread lets an out-of-memory error from the job reach the
        // handlers in read_context_bytes.
        if (failure_) std::rethrow_exception(failure_);
        return std::move(*result_);
    }

    // An early return on a payload error skips take(), so the destructor must wait while the image
    // and the members the job writes still exist.
    ~ReferenceStarSelection() {
        if (pool_) pool_->wait();
    }

private:
    std::optional<std::expected<ReferenceStarModel, StackError>> result_;
    std::exception_ptr failure_;
    // Declared last and therefore destroyed first, before the result and failure that its job
    // writes.
    std::optional<platform::PoolScope> pool_;
};

std::expected<LiveStack, std::string> read_payload(base::ByteSource& decompressed, std::uint32_t version,
                                                   ReferenceStars stars) {
    ContextPayloadReader payload(decompressed);
    const std::uint64_t metadata_length = VANTU_TRY(texted(payload.u64()));
    // The limit, 8 MiB, is tested before the text buffer is sized from the file's length.
    if (metadata_length > context_metadata_limit) return Failure(std::string("context metadata is too large"));
    const std::vector<char> text = VANTU_TRY(texted(payload.values<char>(metadata_length)));
    auto parsed = read_context_metadata_json({text.data(), text.size()});
    if (!parsed) return Failure(parsed.error().display());
    ContextMetadata metadata = std::move(*parsed);
    // Must come before the first image read: later code trusts the dimensions, the optional fields
    // and the pairing of version and weighting.
    VANTU_TRY(check(validate_context_metadata(metadata, version)));

    StackImage reference = VANTU_TRY(read_context_image(payload, metadata.reference));
    ReferenceStarSelection selection;
    // With an alignment reference the stars come from that image instead, which is stored last, so
    // there is nothing to start on yet.
    if (stars == ReferenceStars::selected && !metadata.alignment_reference)
        selection.start(reference, metadata.options.registration);
    // The accumulators hold one value per sample, not per pixel: 4000 × 3000 pixels in 3 channels
    // give 36,000,000 values, or 144 MB for each buffer.
    const std::uint64_t n = reference.samples().size();
    const std::uint64_t channels = reference.channels();
    // Each accumulator's pages are mapped on the pool while the one before it is decompressed.
    payload.announce<float>(n);
    // The announcements repeat the types, counts and order of the reads below; change both
    // together.
    payload.announce<float>(n);
    payload.announce<std::uint32_t>(n);
    payload.announce<std::uint32_t>(n);
    if (version == 4) payload.announce<float>(n);
    LiveAccumulators accumulators;
    accumulators.mean = VANTU_TRY(texted(payload.values<float>(n)));
    accumulators.second_moment = VANTU_TRY(texted(payload.values<float>(n)));
    accumulators.coverage = VANTU_TRY(texted(payload.values<std::uint32_t>(n)));
    accumulators.rejection = VANTU_TRY(texted(payload.values<std::uint32_t>(n)));
    std::vector<float> reference_noise;
    // Version 4 inserts the weight sums and one noise value per channel here, between the
    // rejection counts and the masters.
    if (version == 4) {
        accumulators.weight_sums = VANTU_TRY(texted(payload.values<float>(n)));
        reference_noise = VANTU_TRY(texted(payload.values<float>(channels)));
    }
    // Bias, dark, flat is the stored order, and the stream cannot be rewound.
    MasterImages masters;
    masters.bias = VANTU_TRY(read_optional_context_image(payload, metadata.calibration.bias));
    masters.dark_signal = VANTU_TRY(read_optional_context_image(payload, metadata.calibration.dark_signal));
    masters.flat_response = VANTU_TRY(read_optional_context_image(payload, metadata.calibration.flat_response));

    DecodedLedger ledger;
    if (version >= 3) {
        const auto ledger_bytes = VANTU_TRY(read_context_section(payload, ledger_section_texts));
        ledger = VANTU_TRY(decode_admitted_frame_ledger(ledger_bytes));
        // Runs before weights or warps are attached, so these are added only to records whose
        // sources and frame count have been checked.
        VANTU_TRY(check(check_ledger_calibration_sources(ledger.records, ledger.sources.size(), metadata.accepted_frames)));
        if (version == 4) {
            const auto weight_bytes = VANTU_TRY(read_context_section(payload, weight_section_texts));
            std::vector<FrameWeightRecord> weights = VANTU_TRY(decode_frame_weight_records(weight_bytes));
            // Weights are paired with ledger records by position, so the two lists are checked
            // against each other before the loop uses the size of one to index the other.
            VANTU_TRY(check(check_frame_weight_records(ledger.records, weights, channels, !metadata.external_reference)));
            for (std::size_t i = 0; i < weights.size(); ++i) {
                ledger.records[i].noise = std::move(weights[i].noise);
                ledger.records[i].weights = std::move(weights[i].weights);
            }
        }
        // Warps depend on a metadata field, not on the version, so both version 3 and version 4
        // may carry them.
        if (metadata.frame_warps) {
            const auto warp_bytes = VANTU_TRY(read_context_section(payload, warp_section_texts));
            VANTU_TRY(check(attach_frame_warps(ledger.records, VANTU_TRY(decode_frame_warps(warp_bytes)))));
        }
    } else {
        // Saved before admitted frames were recorded: the masters cannot be named again.
        ledger.sources.emplace_back();
    }
    std::optional<StackImage> external = VANTU_TRY(read_optional_context_image(payload, metadata.alignment_reference));
    // Bytes left over mean that the metadata does not describe this payload, so the sections read
    // so far cannot be relied on either.
    if (VANTU_TRY(payload.has_more())) return Failure(std::string("context has trailing payload data"));

    VANTU_TRY(check(check_context_accumulators(n, accumulators.mean, accumulators.second_moment, accumulators.coverage,
                                               accumulators.rejection.size(), metadata.accepted_frames)));
    // Taken from the options rather than the version; validate_context_metadata has already made
    // the two agree.
    const bool weighted = metadata.options.weighting.kind == WeightingKind::InverseNoiseVariance;
    VANTU_TRY(check(check_context_weights(weighted, channels, accumulators.coverage, accumulators.weight_sums,
                                          reference_noise)));
    // Only the calibration part of the metadata is moved away here. Its options must stay put, as
    // the star job may still be reading them.
    CalibrationSet calibration = VANTU_TRY(rebuild_calibration_set(std::move(metadata.calibration), std::move(masters),
                                                                   reference, metadata.external_reference));

    std::vector<fits::FitsCard> headers = restore_cards(std::move(metadata.reference_headers));
    const FrameShape shape{reference.width(), reference.height(), reference.channels()};
    // Validation lets only version 1 lack this metadata. It is then derived from the header cards,
    // which is why those are restored first.
    FrameMetadata reference_metadata = metadata.reference_metadata
                                           ? std::move(*metadata.reference_metadata)
                                           : read_frame_metadata(headers, shape, std::nullopt, std::nullopt);
    std::vector<std::filesystem::path> input_paths(metadata.input_paths.begin(), metadata.input_paths.end());
    std::optional<std::filesystem::path> reference_image_path;
    if (metadata.reference_image_path) reference_image_path = std::move(*metadata.reference_image_path);
    ReferenceStarModel reference_stars;
    if (stars == ReferenceStars::selected) {
        // If no job was started, an alignment reference exists and external holds its image, so
        // the dereference is valid.
        auto selected = selection.started() ? selection.take()
                                            : select_reference_stars(*external, metadata.options.registration);
        if (!selected) return Failure(selected.error().display());
        reference_stars = std::move(*selected);
    }
    // The reference and options may be moved now, because take() has waited for any job that was
    // reading them.
    return LiveStack{
        .calibration = std::move(calibration),
        .reference_metadata = std::move(reference_metadata),
        .options = std::move(metadata.options),
        .reference = std::move(reference),
        .reference_stars = std::move(reference_stars),
        .reference_noise = std::move(reference_noise),
        .accumulators = std::move(accumulators),
        .reference_headers = std::move(headers),
        .input_paths = std::move(input_paths),
        .ledger = std::move(ledger.records),
        .calibration_sources = std::move(ledger.sources),
        .external_reference = std::move(external),
        .reference_image_path = std::move(reference_image_path),
        .reference_bayer = {},
        .accepted_frames = metadata.accepted_frames,
        .rejected_frames = metadata.rejected_frames,
        .input_mode = metadata.prepared_only ? LiveInputMode::PreparedOnly : LiveInputMode::CalibrateAndPrepare,
        .reference_integrated = !metadata.external_reference,
    };
}

std::expected<LiveStack, std::string> read_container(base::ByteSource& file, ReferenceStars stars) {
    // The size must match context_magic, 8 characters, since the comparison below covers the full
    // length of that constant.
    std::byte magic[8];
    VANTU_TRY(base::read_exact(file, magic));
    if (std::memcmp(magic, context_magic.data(), context_magic.size()) != 0)
        return Failure(std::string("not a Vantu live-stack context"));
    std::uint32_t version;
    // The bytes go straight into the integer, so the file uses the machine's order: on a
    // little-endian machine 04 00 00 00 reads as 4.
    VANTU_TRY(base::read_exact(file, std::as_writable_bytes(std::span(&version, 1))));
    if (version < oldest_context_version || version > newest_context_version)
        return Failure("unsupported context format version " + std::to_string(version));
    // Created after the 12 plain header bytes, so a foreign file or an unsupported version is
    // refused before any decompression.
    auto decompressed = VANTU_TRY(base::ZstdDecompressSource::create(file));
    return read_payload(decompressed, version, stars);
}

}  // namespace

// Buffer sizes come from the file, so a damaged one can ask for more than memory or a vector can
// hold. Both cases become an ordinary text failure; other exceptions pass through.
std::expected<LiveStack, std::string> read_context_bytes(base::ByteSource& file, ReferenceStars stars) {
    try {
        return read_container(file, stars);
    } catch (const std::bad_alloc&) {
        return Failure(std::string("out of memory while reading the context"));
    } catch (const std::length_error&) {
        return Failure(std::string("out of memory while reading the context"));
    }
}

namespace {

std::expected<LiveStack, StackError> read_context_path(const std::filesystem::path& path, ReferenceStars stars) {
    auto file = base::FileByteSource::open(path, context_file_buffer_bytes);
    if (!file) return std::unexpected(StackError::context_read(path, std::move(file).error()));
    // The file source must outlive this call, because decompression pulls from it while the
    // payload is read.
    auto stack = read_context_bytes(*file, stars);
    if (!stack) return std::unexpected(StackError::context_read(path, std::move(stack).error()));
    return std::move(*stack);
}

}  // namespace

std::expected<LiveStack, StackError> read_context_file(const std::filesystem::path& path) {
    // Skips star selection, leaving a default-constructed star model in the stack.
    return read_context_path(path, ReferenceStars::left_empty);
}

std::expected<LiveStack, StackError> read_context_file_with_reference_stars(const std::filesystem::path& path) {
    // Selection failure makes the whole read fail, even if the stored data is intact.
    return read_context_path(path, ReferenceStars::selected);
}

}  // namespace vantu::stacking
