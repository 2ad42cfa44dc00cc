/*
 * Appends a stack options record to the caller's string as one JSON object, without building a
 * tree first. Each JSON object is a scoped ObjectWriter holding a reference to that same string,
 * so the text comes out strictly in the order of the calls and a brace closes when its writer
 * leaves scope. The outer writer puts down a key, and the part's helper then opens its own object
 * right behind the colon. Settings that the chosen mode does not use are left out of the document.
 */
#include "stacking/options/stack_options_json_writer.hpp"

#include <string_view>

#include "base/float_text.hpp"
#include "base/restrict_false_positive.hpp"
#include "stacking/options/stack_options_names.hpp"

namespace vantu::stacking {
namespace {

// Appends `"key":` after a comma unless the object has just been opened.
class ObjectWriter {
public:
    // The constructor opens the brace and the destructor closes it, so a nested writer must end
    // before its parent writes another key. Copying is deleted because each copy would append a
    // closing brace of its own.
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ~ObjectWriter() { out_ += '}'; }
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // The caller must append exactly one value to the returned string before asking for the next
    // key. On a new object, keys a and b with values 1 and 2 give {"a":1,"b":2}; the comma belongs
    // to the second key, so none trails. Names go in without escaping.
    std::string& key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += name;
        out_ += "\":";
        return out_;
    }
    void f32(std::string_view name, float value) { key(name) += base::format_json_f32(value); }
    void f64(std::string_view name, double value) { key(name) += base::format_json_f64(value); }
    void unsigned_integer(std::string_view name, std::uint64_t value) { key(name) += std::to_string(value); }
    // The value is quoted but not escaped, so it must hold no quote, backslash or control
    // character. The callers here pass only names from the fixed choice lists.
    void text(std::string_view name, std::string_view value) {
        VANTU_NO_FALSE_RESTRICT_WARNING(key(name) += "\"" + std::string(value) + "\"";)
    }

private:
    std::string& out_;
    bool first_ = true;
};

void write_registration(const RegistrationOptions& r, std::string& out) {
    ObjectWriter object(out);
    object.f32("detection_sigma", r.detection_sigma);
    object.unsigned_integer("maximum_stars", r.maximum_stars);
    object.unsigned_integer("triangle_stars", r.triangle_stars);
    object.f64("descriptor_tolerance", r.descriptor_tolerance);
    object.f64("scale_tolerance", r.scale_tolerance);
    object.f64("match_tolerance_pixels", r.match_tolerance_pixels);
    object.f64("maximum_drift_pixels", r.maximum_drift_pixels);
    object.f64("maximum_drift_fraction", r.maximum_drift_fraction);
    object.unsigned_integer("minimum_matches", r.minimum_matches);
    object.unsigned_integer("maximum_candidates", r.maximum_candidates);
    // A Similarity model adds no key at all, while Affine adds "model":"affine" as the last key of
    // the object.
    if (r.model != RegistrationModel::Similarity)
        object.text("model", choice_name(registration_model_names, r.model));
}

// Mode None gives {"mode":"none"}, and Local with a tile size of 64 gives
// {"mode":"local","options":{"tile_size":64}}. A tile size set under a mode that is not local does
// not reach the document.
void write_normalization(const NormalizationMode& normalization, std::string& out) {
    ObjectWriter object(out);
    object.text("mode", choice_name(normalization_kind_names, normalization.kind));
    if (normalization.kind == NormalizationKind::Local || normalization.kind == NormalizationKind::LocalBackground) {
        ObjectWriter options(object.key("options"));
        options.unsigned_integer("tile_size", normalization.tile_size);
    }
}

void write_rejection(const RejectionMode& rejection, std::string& out) {
    ObjectWriter object(out);
    object.text("mode", choice_name(rejection_kind_names, rejection.kind));
    // The four thresholds are written for DeltaSigma alone, so under None any values held in
    // delta_sigma are dropped. The inner writer ends with this block, which closes "options"
    // before the outer brace.
    if (rejection.kind == RejectionKind::DeltaSigma) {
        const DeltaSigmaOptions& d = rejection.delta_sigma;
        ObjectWriter options(object.key("options"));
        options.f32("low_sigma", d.low_sigma);
        options.f32("high_sigma", d.high_sigma);
        options.unsigned_integer("warmup_samples", d.warmup_samples);
        options.f32("minimum_sigma", d.minimum_sigma);
    }
}

void write_acceptance(const FrameAcceptanceCriteria& a, std::string& out) {
    ObjectWriter object(out);
    object.f64("maximum_registration_rms_pixels", a.maximum_registration_rms_pixels);
    object.f64("maximum_scale_deviation", a.maximum_scale_deviation);
    object.f64("maximum_rotation_degrees", a.maximum_rotation_degrees);
    object.f32("minimum_overlap_fraction", a.minimum_overlap_fraction);
    object.f32("minimum_normalization_gain", a.minimum_normalization_gain);
    object.f32("maximum_normalization_gain", a.maximum_normalization_gain);
    object.f32("minimum_integrated_fraction", a.minimum_integrated_fraction);
}

}  // namespace

// Text is added after whatever the string already holds; it is not cleared first. The final brace
// is written when the outer writer is destroyed on return.
void serialize_stack_options_json(const StackOptions& options, std::string& out) {
    ObjectWriter object(out);
    write_registration(options.registration, object.key("registration"));
    write_normalization(options.normalization, object.key("normalization"));
    write_rejection(options.rejection, object.key("rejection"));
    write_acceptance(options.acceptance, object.key("acceptance"));
    // Unlike the choices below, this key is present in both cases: an object when the filter is
    // on, null when it is off.
    if (options.cosmetic) {
        ObjectWriter cosmetic(object.key("cosmetic"));
        cosmetic.f32("low_sigma", options.cosmetic->low_sigma);
        cosmetic.f32("high_sigma", options.cosmetic->high_sigma);
    } else {
        object.key("cosmetic") += "null";
    }
    // For any other kind the whole "weighting" key is missing, and the two weight bounds are not
    // recorded.
    if (options.weighting.kind == WeightingKind::InverseNoiseVariance) {
        ObjectWriter weighting(object.key("weighting"));
        weighting.text("mode", choice_name(weighting_kind_names, options.weighting.kind));
        weighting.f32("minimum_weight", options.weighting.minimum_weight);
        weighting.f32("maximum_weight", options.weighting.maximum_weight);
    }
    if (options.cfa_integration != CfaIntegration::Demosaic)
        object.text("cfa_integration", choice_name(cfa_integration_names, options.cfa_integration));
    if (options.interpolation != Interpolation::Bilinear)
        object.text("interpolation", choice_name(interpolation_names, options.interpolation));
    if (options.demosaic != DemosaicMethod::Vng)
        object.text("demosaic", choice_name(demosaic_method_names, options.demosaic));
}

}  // namespace vantu::stacking
