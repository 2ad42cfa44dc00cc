/*
 * Reads a JSON array of OMM objects into records, as one vector or as runs in element order. A
 * large text is cut at commas between top-level elements and the pieces are parsed in parallel,
 * each wrapped in its own brackets. Parser events fill one set of keyword values per element, and
 * the end of the element turns them into a record or a refusal. If a piece fails to parse or holds
 * another number of elements than the cut counted, the whole text is read again serially, so the
 * error is the one a serial reading gives. The first refusal in element order fails the whole
 * read.
 */
#include "satellites/toolkit/omm_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/float_text.hpp"
#include "base/joined_runs.hpp"
#include "base/json_error_text.hpp"
#include "base/white_space.hpp"
#include "platform/threads/thread_pool.hpp"
#include "satellites/toolkit/leap_seconds.hpp"
#include "satellites/toolkit/rfc3339.hpp"

namespace vantu::satellites::toolkit {

namespace {

using nlohmann::json;

// Deeper nesting than an OMM array can hold is refused.
constexpr int max_depth = 16;

// The keywords read, in the order their refusals are reported.
enum Keyword : std::uint8_t {
    // The enumerators index both keyword_names and KeywordValues, so a new keyword must go at the
    // same position in this list and in the names. keyword_count is the array size and also stands
    // for an ignored key.
    CCSDS_OMM_VERS, ORIGINATOR, CLASSIFICATION, MESSAGE_ID, OBJECT_NAME, OBJECT_ID, CENTER_NAME, REF_FRAME,
    REF_FRAME_EPOCH, TIME_SYSTEM, MEAN_ELEMENT_THEORY, EPOCH, MEAN_MOTION, ECCENTRICITY, INCLINATION,
    RA_OF_ASC_NODE, ARG_OF_PERICENTER, MEAN_ANOMALY, GM, MASS, SOLAR_RAD_AREA, DRAG_AREA, SOLAR_RAD_COEFF,
    DRAG_COEFF, EPHEMERIS_TYPE, CLASSIFICATION_TYPE, NORAD_CAT_ID, ELEMENT_SET_NO, REV_AT_EPOCH, BSTAR, BTERM,
    MEAN_MOTION_DOT, MEAN_MOTION_DDOT, AGOM, keyword_count
};

constexpr std::array<std::string_view, keyword_count> keyword_names = {
    "CCSDS_OMM_VERS", "ORIGINATOR", "CLASSIFICATION", "MESSAGE_ID", "OBJECT_NAME", "OBJECT_ID", "CENTER_NAME",
    "REF_FRAME", "REF_FRAME_EPOCH", "TIME_SYSTEM", "MEAN_ELEMENT_THEORY", "EPOCH", "MEAN_MOTION", "ECCENTRICITY",
    "INCLINATION", "RA_OF_ASC_NODE", "ARG_OF_PERICENTER", "MEAN_ANOMALY", "GM", "MASS", "SOLAR_RAD_AREA",
    "DRAG_AREA", "SOLAR_RAD_COEFF", "DRAG_COEFF", "EPHEMERIS_TYPE", "CLASSIFICATION_TYPE", "NORAD_CAT_ID",
    "ELEMENT_SET_NO", "REV_AT_EPOCH", "BSTAR", "BTERM", "MEAN_MOTION_DOT", "MEAN_MOTION_DDOT", "AGOM",
};

// The keyword of a key, or keyword_count for a key this reader ignores.
Keyword keyword_of(std::string_view key) {
    // Sorted by name for the binary search, as the enumeration is not alphabetical. Built on the
    // first call; the language makes that initialisation safe when several pieces are parsed at
    // once.
    static const auto sorted = [] {
        std::array<std::pair<std::string_view, Keyword>, keyword_count> table;
        for (std::size_t i = 0; i < keyword_count; ++i) table[i] = {keyword_names[i], static_cast<Keyword>(i)};
        std::sort(table.begin(), table.end());
        return table;
    }();
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                                     [](const auto& entry, std::string_view k) { return entry.first < k; });
    // lower_bound returns the first name not below the key, so equality still has to be tested;
    // the match is case-sensitive.
    return it != sorted.end() && it->first == key ? it->second : keyword_count;
}

// One keyword's value as the JSON held it; null counts as absent, and a later duplicate key wins.
struct KeywordValue {
    // The kind says which member below is current; the others may still hold values of an earlier
    // element. `other` covers booleans, objects and arrays, which are present but of no use to any
    // keyword.
    enum class Kind : std::uint8_t { absent, integer, unsigned_integer, floating, string, other };
    Kind kind = Kind::absent;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0.0;
    std::string text;

    bool is_number() const {
        return kind == Kind::integer || kind == Kind::unsigned_integer || kind == Kind::floating;
    }
    double as_double() const {
        // Integers beyond 2^53 in size may round here.
        if (kind == Kind::integer) return static_cast<double>(integer);
        if (kind == Kind::unsigned_integer) return static_cast<double>(unsigned_integer);
        return floating;
    }
    // The number as JSON writes it.
    std::string number_text() const {
        if (kind == Kind::integer) return std::to_string(integer);
        if (kind == Kind::unsigned_integer) return std::to_string(unsigned_integer);
        // A floating value keeps its fraction mark, so 2.0 becomes "2.0", but not its spelling in
        // the source: 2.10 becomes "2.1".
        return json(floating).dump();
    }
};

using KeywordValues = std::array<KeywordValue, keyword_count>;

// Reads one object's keywords; the first refusal is kept.
class KeywordReader {
public:
    KeywordReader(const KeywordValues& values, std::size_t index) : values_(values), index_(index) {}

    // Takes a number as well as a string, since identifiers and versions may be written without
    // quotes. An absent value leaves `out` as it was.
    void text(Keyword keyword, std::optional<std::string>& out) {
        const KeywordValue* value = find(keyword);
        if (value == nullptr) return;
        if (value->kind == KeywordValue::Kind::string) out = value->text;
        else if (value->is_number()) out = value->number_text();
        else refuse(keyword, "expected a string");
    }

    void number(Keyword keyword, std::optional<double>& out) {
        const KeywordValue* value = find(keyword);
        if (value == nullptr) return;
        if (value->is_number()) {
            out = value->as_double();
        } else if (value->kind == KeywordValue::Kind::string) {
            // Numbers in quotes are accepted too, with white space around them.
            out = base::parse_float_text(base::trim_white_space(value->text));
            if (!out) refuse(keyword, "expected a number");
        } else {
            refuse(keyword, "expected a number");
        }
        // Catches a non-finite value from either branch and clears it, so that no caller sees one.
        if (out && !std::isfinite(*out)) {
            out.reset();
            refuse(keyword, "expected a finite number");
        }
    }

    void required_number(Keyword keyword, double& out) {
        std::optional<double> value;
        // number() has already refused a value that is present but bad, so "missing" is left for a
        // keyword that is absent or null.
        number(keyword, value);
        if (value) out = *value;
        else if (find(keyword) == nullptr) refuse(keyword, "missing");
    }

    // Accepts any JSON form of a whole number: 25544, 25544.0 and "25544" give the same result,
    // while 25544.5 is refused. Each branch leaves `read` empty on failure, and the one test at
    // the end refuses that together with values too large for Integer.
    template <class Integer>
    void integer(Keyword keyword, std::optional<Integer>& out) {
        const KeywordValue* value = find(keyword);
        if (value == nullptr) return;
        std::optional<std::int64_t> read;
        if (value->kind == KeywordValue::Kind::integer) {
            read = value->integer;
        } else if (value->kind == KeywordValue::Kind::unsigned_integer) {
            // The parser reports integers without a minus sign as unsigned, so ordinary catalogue
            // numbers come this way. Above INT64_MAX the cast would change the value.
            if (value->unsigned_integer <= INT64_MAX) read = static_cast<std::int64_t>(value->unsigned_integer);
        } else if (value->kind == KeywordValue::Kind::floating) {
            const double x = value->floating;
            // The bound lies just below 2^53 (about 9.007e15), where each whole number still has
            // its own double, so the cast is exact.
            if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 9.0e15) read = static_cast<std::int64_t>(x);
        } else if (value->kind == KeywordValue::Kind::string) {
            const std::string_view s = base::trim_white_space(value->text);
            std::int64_t parsed = 0;
            const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), parsed);
            // The whole text must be used up: "12a" stops at the a and is refused. from_chars
            // takes no leading plus sign either.
            if (!s.empty() && error == std::errc() && end == s.data() + s.size()) read = parsed;
        }
        if (!read || *read < std::numeric_limits<Integer>::min() || *read > std::numeric_limits<Integer>::max()) {
            refuse(keyword, "expected an integer in range");
            return;
        }
        out = static_cast<Integer>(*read);
    }

    // The epoch is required and must be a string. The other readers write optionals or doubles;
    // this one writes UTC microseconds.
    void epoch(std::int64_t& out) {
        const KeywordValue* value = find(EPOCH);
        if (value == nullptr) return refuse(EPOCH, "missing");
        if (value->kind != KeywordValue::Kind::string) return refuse(EPOCH, "expected a string");
        const std::string& text = value->text;
        // An epoch without a zone letter is read as UTC by adding the Z that the RFC 3339 reader
        // is given.
        const bool zoned = text.ends_with('Z') || text.ends_with('z');
        const auto instant = read_rfc3339(zoned ? text : text + "Z");
        if (!instant) return refuse(EPOCH, instant.error());
        // The reader yields a TAI instant, so the leap-second offset is taken off again for the
        // record's UTC field.
        out = utc_us_from_instant(*instant);
    }

    const std::string& refusal() const { return refusal_; }

private:
    // Returns null for absent values, so a JSON null and a key that never appeared look alike to
    // every reader.
    const KeywordValue* find(Keyword keyword) const {
        const KeywordValue& value = values_[keyword];
        return value.kind == KeywordValue::Kind::absent ? nullptr : &value;
    }

    // Later refusals are dropped, so the order of the calls in read_object decides which one is
    // reported. The fourth element of the array without an epoch gives "element 3: EPOCH:
    // missing".
    void refuse(Keyword keyword, std::string_view why) {
        if (refusal_.empty())
            refusal_ = "element " + std::to_string(index_) + ": " + std::string(keyword_names[keyword]) + ": " +
                       std::string(why);
    }

    // A reference, so the values must outlive the reader and stay unchanged while it is in use.
    const KeywordValues& values_;
    std::size_t index_;
    std::string refusal_;
};

// Reads every keyword even after a refusal and tests once at the end; a record with any refused
// keyword is dropped whole. The calls follow the order of the enumeration, which keeps the
// reported refusal independent of the key order in the JSON.
std::expected<OmmRecord, std::string> read_object(const KeywordValues& values, std::size_t index) {
    OmmRecord r;
    KeywordReader k(values, index);
    k.text(CCSDS_OMM_VERS, r.ccsds_omm_vers);
    k.text(ORIGINATOR, r.originator);
    k.text(CLASSIFICATION, r.classification);
    k.text(MESSAGE_ID, r.message_id);
    k.text(OBJECT_NAME, r.object_name);
    k.text(OBJECT_ID, r.object_id);
    k.text(CENTER_NAME, r.center_name);
    k.text(REF_FRAME, r.ref_frame);
    k.text(REF_FRAME_EPOCH, r.ref_frame_epoch);
    k.text(TIME_SYSTEM, r.time_system);
    k.text(MEAN_ELEMENT_THEORY, r.mean_element_theory);
    k.epoch(r.epoch_utc_us);
    k.required_number(MEAN_MOTION, r.mean_motion);
    k.required_number(ECCENTRICITY, r.eccentricity);
    k.required_number(INCLINATION, r.inclination);
    k.required_number(RA_OF_ASC_NODE, r.ra_of_asc_node);
    k.required_number(ARG_OF_PERICENTER, r.arg_of_pericenter);
    k.required_number(MEAN_ANOMALY, r.mean_anomaly);
    k.number(GM, r.gm);
    k.number(MASS, r.mass);
    k.number(SOLAR_RAD_AREA, r.solar_rad_area);
    k.number(DRAG_AREA, r.drag_area);
    k.number(SOLAR_RAD_COEFF, r.solar_rad_coeff);
    k.number(DRAG_COEFF, r.drag_coeff);
    k.integer(EPHEMERIS_TYPE, r.ephemeris_type);
    k.text(CLASSIFICATION_TYPE, r.classification_type);
    k.integer(NORAD_CAT_ID, r.norad_cat_id);
    k.integer(ELEMENT_SET_NO, r.element_set_no);
    k.integer(REV_AT_EPOCH, r.rev_at_epoch);
    // Required like the six mean elements above; the other drag and derivative fields are
    // optional.
    k.required_number(BSTAR, r.bstar);
    k.number(BTERM, r.bterm);
    k.number(MEAN_MOTION_DOT, r.mean_motion_dot);
    k.number(MEAN_MOTION_DDOT, r.mean_motion_ddot);
    k.number(AGOM, r.agom);
    if (!k.refusal().empty()) return std::unexpected(k.refusal());
    return r;
}

std::string parse_error_text(const json::exception& error) { return "not JSON: " + base::json_error_reason(error); }

// Builds the element sets while the text is parsed, with no document tree. The whole text is
// parsed before a refusal counts, so a syntax error anywhere wins over a bad element.
class OmmEvents {
public:
    using Kind = KeywordValue::Kind;

    // `first_index` numbers the first element, for a piece of a longer array.
    explicit OmmEvents(std::size_t first_index = 0) : index_(first_index) {}

    // Setting the kind to absent also clears an earlier value of the same key, so a later null
    // wins as any other duplicate does.
    bool null() { return scalar([](KeywordValue& v) { v.kind = Kind::absent; }); }
    bool boolean(bool) { return scalar([](KeywordValue& v) { v.kind = Kind::other; }); }
    bool number_integer(std::int64_t x) {
        return scalar([x](KeywordValue& v) { v.kind = Kind::integer, v.integer = x; });
    }
    bool number_unsigned(std::uint64_t x) {
        return scalar([x](KeywordValue& v) { v.kind = Kind::unsigned_integer, v.unsigned_integer = x; });
    }
    bool number_float(double x, const std::string&) {
        return scalar([x](KeywordValue& v) { v.kind = Kind::floating, v.floating = x; });
    }
    bool string(std::string& x) {
        // Copies into the slot's existing string, so its storage is reused from one element to the
        // next.
        return scalar([&x](KeywordValue& v) { v.kind = Kind::string, v.text.assign(x); });
    }
    bool binary(json::binary_t&) { return scalar([](KeywordValue& v) { v.kind = Kind::other; }); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& key) {
        // Depth 2 is the inside of an element's object. Keys nested deeper are skipped and leave
        // keyword_ alone, so an inner "EPOCH" cannot pass for the element's own.
        if (depth_ == 2) keyword_ = keyword_of(key);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const json::exception& error) {
        syntax_error_ = parse_error_text(error);
        // Returning false stops the parser; the message kept here is what result() reports.
        return false;
    }

    bool syntax_failed() const { return !syntax_error_.empty(); }
    std::size_t next_index() const { return index_; }

    // Moves the records or the message out, so it is called once, on an object that is finished
    // with. The tests run from the most general failure to the most particular: syntax, then the
    // shape of the whole, then a single element.
    std::expected<std::vector<OmmRecord>, std::string> result() && {
        if (!syntax_error_.empty()) return std::unexpected(std::move(syntax_error_));
        if (!array_) return std::unexpected(std::string("expected a JSON array of OMM objects"));
        if (!refusal_.empty()) return std::unexpected(std::move(refusal_));
        return std::move(records_);
    }

private:
    // A value at the depth of an array element or of a keyword's value.
    template <class Store>
    bool scalar(Store store) {
        // At depth 1 a bare value stands where an object should. At depth 0 nothing is done:
        // array_ stays false and result() refuses the text.
        if (depth_ == 1) refuse_element();
        else if (depth_ == 2 && keyword_ != keyword_count) store(values_[keyword_]);
        return true;
    }

    bool open(bool object) {
        // Sixteen open containers are accepted and the seventeenth stops the parse. It is recorded
        // as a syntax error so that it outranks refusals and makes a parallel piece unusable.
        if (depth_ == max_depth) {
            syntax_error_ = "JSON nested too deeply for OMM";
            return false;
        }
        if (depth_ == 0) array_ = !object;
        if (depth_ == 1 && array_) {
            element_is_object_ = object;
            if (object) {
                // Resetting the kinds is enough, as no other member is read while its kind is
                // absent. Without it, an element would inherit the keywords it lacks from the one
                // before.
                for (KeywordValue& value : values_) value.kind = Kind::absent;
            } else {
                refuse_element();
            }
        }
        // A container as a keyword's value is marked present, so reading that keyword refuses it
        // instead of calling it missing. Its contents lie at depth 3 or more and are ignored.
        if (depth_ == 2 && keyword_ != keyword_count) values_[keyword_].kind = Kind::other;
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        // Depth 1 after the decrement means an element has just ended. An element that is itself
        // an array was refused and counted when it opened, so it must not be counted again here.
        if (depth_ == 1 && array_ && element_is_object_) finish_element();
        return true;
    }

    void refuse_element() {
        // In a top-level object the values at depth 1 are members, not elements.
        if (!array_) return;
        if (refusal_.empty()) refusal_ = "element " + std::to_string(index_) + " is not a JSON object";
        ++index_;
    }

    void finish_element() {
        // After the first refusal elements are no longer read, as the result is already an error,
        // but they are still counted: read_runs compares the count with that of the cut.
        if (refusal_.empty()) {
            auto record = read_object(values_, index_);
            if (record) records_.push_back(std::move(*record));
            else refusal_ = std::move(record).error();
        }
        ++index_;
    }

    // Containers now open: 1 inside the top-level array, 2 inside an element.
    int depth_ = 0;
    bool array_ = false;
    bool element_is_object_ = false;
    Keyword keyword_ = keyword_count;
    std::size_t index_;
    // One set of slots, reused for every element.
    KeywordValues values_;
    std::vector<OmmRecord> records_;
    std::string refusal_;
    std::string syntax_error_;
};

std::expected<std::vector<OmmRecord>, std::string> read_serially(std::string_view text) {
    OmmEvents events;
    // The return value is not needed, because the events object keeps any error for result().
    json::sax_parse(text.begin(), text.end(), &events);
    return std::move(events).result();
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A run of whole elements of the top-level array: text[begin, end), elements first to next - 1.
struct Piece {
    std::size_t begin, end, first, next;
};

// Cuts a top-level array at commas between its elements into pieces of about `piece_bytes`,
// following strings and nesting; none when the text is not one array (with only white space
// around it) that the scan can follow. Only valid JSON is cut as the parser would read it, and
// every piece is parsed, so a wrong cut can only show as a syntax error.
std::vector<Piece> pieces_of(std::string_view text, std::size_t piece_bytes) {
    std::size_t at = 0;
    while (at < text.size() && is_json_space(text[at])) ++at;
    if (at == text.size() || text[at] != '[') return {};
    std::vector<Piece> pieces;
    // A piece begins after the bracket or comma before it; its end and next are filled in when the
    // cut is made.
    Piece piece{at + 1, 0, 0, 0};
    // Commas seen between elements, which is also the index of the element being scanned.
    std::size_t elements = 0;
    int depth = 1;
    // Most bytes are none of these, so the scan tests each byte once.
    static constexpr auto followed = [] {
        std::array<bool, 256> table{};
        // The cast to unsigned char keeps bytes of 0x80 and above from becoming negative indexes.
        for (const char c : std::string_view("\"[]{},")) table[static_cast<unsigned char>(c)] = true;
        return table;
    }();
    for (++at; at < text.size(); ++at) {
        const char c = text[at];
        if (!followed[static_cast<unsigned char>(c)]) continue;
        if (c == '"') {
            // Skips to the closing quote, so brackets and commas inside strings do not count. A
            // backslash takes the next byte with it, so \" does not end the string. An
            // unterminated string runs off the end and gives no pieces.
            for (++at; at < text.size() && text[at] != '"'; ++at)
                if (text[at] == '\\') ++at;
        } else if (c == '[' || c == '{') {
            // The same limit as in OmmEvents; giving no pieces leaves it to the serial reading to
            // report the depth.
            if (++depth > max_depth) return {};
        } else if (c == ']' || c == '}') {
            // The two kinds of bracket share one depth and are not matched against each other; a
            // mismatch is left for the parser to find.
            if (--depth == 0) break;
        } else if (c == ',' && depth == 1) {
            ++elements;
            // Cuts at the first comma that makes the piece long enough, so only the last piece can
            // be shorter. With piece_bytes 1, "[1,2,3]" is cut at offsets 2 and 4 into elements 0,
            // 1 and 2.
            if (at - piece.begin >= piece_bytes) {
                piece.end = at;
                piece.next = elements;
                pieces.push_back(piece);
                piece = Piece{at + 1, 0, elements, 0};
            }
        }
    }
    if (at >= text.size() || text[at] != ']') return {};
    piece.end = at;
    // Elements outnumber the commas between them by one. An empty array is counted as one element
    // too, but it makes a single piece, which read_runs reads serially without comparing counts.
    piece.next = elements + 1;
    pieces.push_back(piece);
    for (++at; at < text.size(); ++at)
        if (!is_json_space(text[at])) return {};
    return pieces;
}

// Large texts (an active set is some 20 MB) are read in parallel pieces.
constexpr std::size_t omm_piece_bytes = 1 << 20;

std::expected<std::vector<std::vector<OmmRecord>>, std::string> read_runs(std::string_view text,
                                                                         std::size_t piece_bytes) {
    using Runs = std::vector<std::vector<OmmRecord>>;
    // The pieces hold offsets into `text`, which must stay in place until the parallel loop is
    // done.
    const std::vector<Piece> pieces = pieces_of(text, piece_bytes);
    const auto serially = [text]() -> std::expected<Runs, std::string> {
        auto records = read_serially(text);
        if (!records) return std::unexpected(std::move(records).error());
        Runs runs;
        runs.push_back(std::move(*records));
        return runs;
    };
    if (pieces.size() < 2) return serially();
    struct PieceResult {
        // Optional so that the slots can exist before any piece has been read.
        std::optional<std::expected<std::vector<OmmRecord>, std::string>> read;
        bool usable = false;
    };
    std::vector<PieceResult> results(pieces.size());
    // Each call writes only the slots of its own range, so the results need no lock.
    platform::parallel_for(pieces.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const Piece& piece = pieces[i];
            std::string array;
            array.reserve(piece.end - piece.begin + 2);
            array.push_back('[');
            array.append(text.substr(piece.begin, piece.end - piece.begin));
            array.push_back(']');
            // Starting at the piece's first index makes a refusal name the element's place in the
            // whole array.
            OmmEvents events(piece.first);
            json::sax_parse(array.begin(), array.end(), &events);
            // Each piece must hold the elements the cut counted (an empty one would read as "[]").
            results[i].usable = !events.syntax_failed() && events.next_index() == piece.next;
            // Must come after the test above, since result() moves the error text out of the
            // events.
            results[i].read = std::move(events).result();
        }
    });
    // A syntax error anywhere must be reported as the whole text's reading reports it.
    for (const PieceResult& result : results)
        if (!result.usable) return serially();
    Runs runs;
    runs.reserve(results.size());
    for (PieceResult& result : results) {
        // Every piece has parsed by now, so the errors left are refused elements. Going through
        // the pieces in order returns the one with the lowest index, as a serial reading would.
        if (!*result.read) return std::unexpected(std::move(*result.read).error());
        runs.push_back(std::move(**result.read));
    }
    return runs;
}

}  // namespace

std::expected<std::vector<OmmRecord>, std::string> read_omm_json_in_pieces(std::string_view text,
                                                                           std::size_t piece_bytes) {
    auto runs = read_runs(text, piece_bytes);
    if (!runs) return std::unexpected(std::move(runs).error());
    return base::joined_runs(std::move(*runs));
}

std::expected<std::vector<OmmRecord>, std::string> read_omm_json(std::string_view text) {
    return read_omm_json_in_pieces(text, omm_piece_bytes);
}

// Leaves the runs unjoined, which spares moving the records into one vector. Where one run ends
// and the next begins carries no meaning; a small text gives a single run, empty for an empty
// array.
std::expected<std::vector<std::vector<OmmRecord>>, std::string> read_omm_json_runs(std::string_view text) {
    return read_runs(text, omm_piece_bytes);
}

}  // namespace vantu::satellites::toolkit
