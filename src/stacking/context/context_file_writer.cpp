/*
 * Saves a live stack in two phases: everything that can be refused is checked and encoded in
 * memory, then the file is written. The small sections (metadata, ledger, weight records, warps)
 * are encoded up front, while the large sample buffers are streamed straight from the stack, so
 * the stack must not change between the two phases. The file starts with an uncompressed magic and
 * version, followed by one zstd stream with the payload. Failures travel upwards as text or error
 * codes, and the public function at the end adds the path to them.
 */
#include "stacking/context/context_file_writer.hpp"

#include <algorithm>
#include <bit>
#include <span>
#include <thread>

#include "base/files/atomic_file.hpp"
#include "base/buffered_writer.hpp"
#include "base/result.hpp"
#include "base/zstd_stream.hpp"
#include "stacking/context/context_checks.hpp"
#include "stacking/context/context_file_format.hpp"
#include "stacking/context/context_metadata_build.hpp"
#include "stacking/context/context_sections.hpp"
#include "stacking/live/calibration_buffer_checks.hpp"
#include "stacking/options/stack_options_validation.hpp"
#include "stacking/path_identity.hpp"

namespace vantu::stacking {
namespace {

// Samples, counts and section sizes go out as the raw bytes of their in-memory values, so a
// big-endian host would write a different format.
static_assert(std::endian::native == std::endian::little, "context buffers are written in place");

using Failure = std::unexpected<std::string>;

// Adapts checks that return an optional failure text to VANTU_TRY: an empty optional means the
// check passed.
std::expected<void, std::string> check(const std::optional<std::string>& failure) {
    if (failure) return Failure(*failure);
    return {};
}

// Committing the file replaces whatever is at the path, so a match here would destroy a frame or
// master that the stack was made from.
bool names_an_input(const LiveStack& stack, const std::filesystem::path& path) {
    for (const std::filesystem::path& input : list_stack_inputs(stack))
        if (same_file_path(input, path)) return true;
    for (const CalibrationSource& source : stack.calibration_sources) {
        // An entry can be null, and each master path inside an entry is optional, so both are
        // tested before they are dereferenced.
        if (!source) continue;
        for (const auto* master : {&source->bias, &source->dark, &source->flat})
            if (*master && same_file_path(**master, path)) return true;
    }
    return false;
}

// What goes into the payload beside the stack's own buffers, encoded before any file exists.
struct EncodedContext {
    std::uint32_t version;
    std::string metadata;
    // Written for every version, unlike the two sections below.
    std::vector<std::byte> ledger;
    // Set only for version 4.
    std::optional<std::vector<std::byte>> weight_records;
    // Set only when the metadata's frame_warps flag is true, which takes at least one ledger
    // record with a warp.
    std::optional<std::vector<std::byte>> warps;
};

std::expected<EncodedContext, std::string> encode_context(const LiveStack& stack) {
    const LiveAccumulators& accumulators = stack.accumulators;
    const bool weighted = stack.options.weighting.kind == WeightingKind::InverseNoiseVariance;
    const bool external = stack.external_reference.has_value();
    // The version follows the presence of the weight sums, not the weighting option: 4 with sums,
    // 3 without. The option and the sums are both handed to check_context_weights below.
    EncodedContext encoded{accumulators.weight_sums ? 4u : 3u, {}, {}, {}, {}};
    VANTU_TRY(check(check_context_accumulators(stack.reference.samples().size(), accumulators.mean,
                                               accumulators.second_moment, accumulators.coverage,
                                               accumulators.rejection.size(), stack.accepted_frames)));
    VANTU_TRY(check(check_context_weights(weighted, stack.reference.channels(), accumulators.coverage,
                                          accumulators.weight_sums, stack.reference_noise)));
    if (auto valid = validate_stack_options(stack.options); !valid) return Failure(valid.error().display());
    const FrameShape shape{stack.reference.width(), stack.reference.height(), stack.reference.channels()};
    VANTU_TRY(check(validate_calibration_buffers(shape, stack.calibration, !external)));

    // The same version goes into the document's schema_version and, later, into the file head, so
    // the two agree.
    const ContextMetadata metadata = VANTU_TRY(build_context_metadata(stack, encoded.version));
    encoded.metadata = write_context_metadata_json(metadata);
    if (encoded.metadata.size() > context_metadata_limit) return Failure(std::string("context metadata is too large"));

    // The reader's joins, so that no save yields a file that opening refuses.
    VANTU_TRY(check(check_ledger_calibration_sources(stack.ledger, stack.calibration_sources.size(),
                                                     stack.accepted_frames)));
    // The mapping of each record is checked, but the polynomial only where the record has a warp.
    for (const AdmittedFrameRecord& record : stack.ledger) {
        if (auto valid = validate_registered_frame_mapping(record.registration); !valid)
            return Failure(valid.error().display());
        if (record.registration.warp && !polynomial_warp_is_valid(*record.registration.warp))
            return Failure(StackError::registration(std::string(invalid_polynomial_warp_text)).display());
    }
    encoded.ledger = VANTU_TRY(encode_admitted_frame_ledger(stack.ledger, stack.calibration_sources));
    if (encoded.ledger.size() > context_section_limit) return Failure(std::string(ledger_section_texts.too_large));
    // Version 4 means that weight_sums is set, the condition write_payload tests before writing
    // the weight buffers, so buffers and records are either both in the file or both left out.
    if (encoded.version == 4) {
        const std::vector<FrameWeightRecord> records = collect_frame_weight_records(stack.ledger);
        VANTU_TRY(check(check_frame_weight_records(stack.ledger, records, stack.reference.channels(), !external)));
        encoded.weight_records = encode_frame_weight_records(records);
        if (encoded.weight_records->size() > context_section_limit)
            return Failure(std::string(weight_section_texts.too_large));
    }
    // The flag stored in the document also decides whether the section is encoded, so a reader can
    // rely on it to know if warps follow.
    if (metadata.frame_warps) {
        encoded.warps = encode_frame_warps(stack.ledger);
        if (encoded.warps->size() > context_section_limit) return Failure(std::string(warp_section_texts.too_large));
    }
    return encoded;
}

// Writes a buffer of 4-byte values in blocks of 64 KiB; only filled bytes reach the sink.
template <class T>
std::expected<void, std::error_code> write_samples(base::ByteSink& sink, std::span<const T> samples) {
    // With blocks of 16384 samples, 40000 samples go out as 16384, 16384 and 7232. An empty span
    // writes nothing.
    for (std::size_t at = 0; at < samples.size(); at += context_block_samples) {
        const auto block = samples.subspan(at, std::min(context_block_samples, samples.size() - at));
        VANTU_TRY(sink.write(std::as_bytes(block)));
    }
    return {};
}

// Eight bytes, lowest first: 258 becomes 02 01 followed by six zero bytes.
std::expected<void, std::error_code> write_u64(base::ByteSink& sink, std::uint64_t value) {
    return sink.write(std::as_bytes(std::span(&value, 1)));
}

// An absent section leaves no trace, not even a zero size, so its absence has to be known from the
// version or the metadata. A section that is present but empty still writes its size of 0.
std::expected<void, std::error_code> write_optional_section(base::ByteSink& sink,
                                                            const std::optional<std::vector<std::byte>>& section) {
    if (!section) return {};
    VANTU_TRY(write_u64(sink, section->size()));
    return sink.write(*section);
}

// The order of the writes is the file format. Sample buffers carry no size of their own, so the
// metadata comes first, with the shapes needed to tell where each buffer ends.
std::expected<void, std::error_code> write_payload(base::ByteSink& sink, const LiveStack& stack,
                                                   const EncodedContext& encoded) {
    VANTU_TRY(write_u64(sink, encoded.metadata.size()));
    VANTU_TRY(sink.write(std::as_bytes(std::span(encoded.metadata))));
    const LiveAccumulators& accumulators = stack.accumulators;
    VANTU_TRY(write_samples(sink, stack.reference.samples()));
    VANTU_TRY(write_samples(sink, std::span<const float>(accumulators.mean)));
    VANTU_TRY(write_samples(sink, std::span<const float>(accumulators.second_moment)));
    VANTU_TRY(write_samples(sink, std::span<const std::uint32_t>(accumulators.coverage)));
    VANTU_TRY(write_samples(sink, std::span<const std::uint32_t>(accumulators.rejection)));
    if (accumulators.weight_sums) {
        VANTU_TRY(write_samples(sink, std::span<const float>(*accumulators.weight_sums)));
        VANTU_TRY(write_samples(sink, std::span<const float>(stack.reference_noise)));
    }
    // The order is bias, dark, flat. A missing master takes no bytes, and its null image entry in
    // the metadata is what shows the gap.
    for (const auto* master : {&stack.calibration.bias, &stack.calibration.dark_signal, &stack.calibration.flat_response})
        if (*master) VANTU_TRY(write_samples(sink, (*master)->samples()));
    // The plain vector converts to an optional that holds a value, so the ledger's size is written
    // every time.
    VANTU_TRY(write_optional_section(sink, encoded.ledger));
    VANTU_TRY(write_optional_section(sink, encoded.weight_records));
    VANTU_TRY(write_optional_section(sink, encoded.warps));
    if (stack.external_reference) VANTU_TRY(write_samples(sink, stack.external_reference->samples()));
    return {};
}

// hardware_concurrency may return 0 when the count is unknown, which the clamp turns into 1
// worker. A machine reporting 16 gets 8.
int compression_workers() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)); }

std::expected<void, std::string> write_context_file(const LiveStack& stack, const EncodedContext& encoded,
                                                    const std::filesystem::path& path) {
    auto file = base::AtomicFile::create(path);
    if (!file) return Failure(std::move(file).error().text);
    base::BufferedWriter buffered(*file, context_file_buffer_bytes);
    // The compressor writes into the buffer and the buffer into the file, so each must outlive the
    // one declared after it.
    auto compressor = VANTU_TRY(base::ZstdCompressSink::create(buffered, {1, true, compression_workers()}));
    // The compressor's own text is used when it has one, otherwise the message of the error code.
    const auto failed = [&](std::error_code code) {
        return Failure(compressor.last_error_text().empty() ? code.message() : compressor.last_error_text());
    };
    const std::uint32_t version = encoded.version;
    // Magic and version bypass the compressor, so the version can be read before anything is
    // decompressed. They must be written before the compressor puts its first bytes into the same
    // buffer.
    if (auto head = buffered.write(std::as_bytes(std::span(context_magic))); !head) return failed(head.error());
    if (auto head = buffered.write(std::as_bytes(std::span(&version, 1))); !head) return failed(head.error());
    if (auto written = write_payload(compressor, stack, encoded); !written) return failed(written.error());
    // The order matters: finish pushes the end of the zstd stream into the buffer, flush moves the
    // buffer into the file, and commit puts the file in place. Committing earlier would publish a
    // truncated context.
    if (auto finished = compressor.finish(); !finished) return failed(finished.error());
    if (auto flushed = buffered.flush(); !flushed) return failed(flushed.error());
    if (auto committed = file->commit(); !committed) return failed(committed.error());
    return {};
}

}  // namespace

// The path is compared first because it needs no encoding. The later steps each return plain text,
// which refused turns into the error that names the path.
std::expected<void, StackError> save_live_stack_context(const LiveStack& stack, const std::filesystem::path& path) {
    const auto refused = [&](std::string text) { return std::unexpected(StackError::context_write(path, std::move(text))); };
    if (names_an_input(stack, path)) return refused("context path must not replace a stack input or calibration master");
    auto encoded = encode_context(stack);
    if (!encoded) return refused(std::move(encoded).error());
    if (auto written = write_context_file(stack, *encoded, path); !written) return refused(std::move(written).error());
    return {};
}

}  // namespace vantu::stacking
