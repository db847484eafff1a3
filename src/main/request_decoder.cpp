// Decoding a request payload into a `Request`.
//
// nlohmann-json's SAX parser reads the payload in one pass with an explicit stack (no DOM, no
// recursion on depth); the handler below decodes the twelve known fields as they arrive, skips
// every other member by counting depth, and stops at the first problem by returning false.
//
// Where decoding stopped, as a byte position P (the number of payload bytes consumed):
// - a syntax problem: nlohmann's own position, i.e. just after the byte that was found wrong;
//   input that ends early is placed at the end of the payload;
// - a wrong or out-of-range value, a duplicate key, a missing field or a wrong array length:
//   just after the token that caused it (the value's last byte; the opening bracket of a map or
//   sequence; the closing quote of the duplicate key; the closing bracket of the record);
// - "trailing characters": just after the first byte of the trailing text (so the column is
//   that byte's own column), both after the top-level value and for a 13th array element.
// Line is 1 + the number of line feeds before P; column is the number of bytes between the last
// of those line feeds and P (so P = 0 gives column 0).
//
// A number literal beyond the range of a double (1e400) is well-formed JSON, but nlohmann stops
// at it. Such a payload is read a second time with each of those literals replaced by a zero of
// the same length ("0e000"), so that every position stays the same, and the decoder takes the
// literal as it was written wherever the replacement turns up.
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "main/request.hpp"
#include "main/response.hpp"

namespace vornalt {
namespace {

using json = nlohmann::json;

constexpr std::size_t FIELD_COUNT = 12;
constexpr std::array<std::string_view, FIELD_COUNT> FIELD_NAMES = {
    "id",
    "type",
    "challenge",
    "origin",
    "op",
    "did",
    "key",
    "appAttestKeyId",
    "pairingSessionId",
    "nonce",
    "challengeBlockHash",
    "ephX25519Pub",
};
constexpr std::size_t OP_FIELD = 4;

constexpr std::string_view TEXT_EOF = "EOF while parsing a value";
constexpr std::string_view TEXT_EXPECTED_VALUE = "expected value";
constexpr std::string_view TEXT_TRAILING = "trailing characters";
constexpr std::string_view TEXT_NUMBER_RANGE = "number out of range";  // not expected to happen
constexpr int NUMBER_OVERFLOW = 406;  // nlohmann's out_of_range.406
constexpr std::string_view EXPECT_STRING = "a string";
constexpr std::string_view EXPECT_U8 = "u8";
constexpr std::string_view EXPECT_STRUCT = "struct Request";
constexpr std::string_view EXPECT_LENGTH = "struct Request with 12 elements";

bool is_json_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string locate(std::string_view problem, std::string_view payload, std::size_t position) {
    if (position > payload.size()) position = payload.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < position; ++i) {
        if (payload[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::string text(problem);
    text += " at line ";
    text += std::to_string(line);
    text += " column ";
    text += std::to_string(position - line_start);
    return text;
}

// A JSON number that nlohmann reports as floating point but is written without fraction or
// exponent is an integer beyond 64 bits.
bool is_integer_literal(std::string_view raw) {
    return raw.find_first_of(".eE") == std::string_view::npos;
}

// Floating point numbers are written as the shortest text that reads back as the same double
// (std::to_chars), with ".0" added when that text has neither a point nor an exponent:
// 1.5 -> 1.5, 1.0 -> 1.0, 1e3 -> 1000.0, 1e-7 -> 1e-07, 1e300 -> 1e+300. A literal beyond the
// range of a double has no such text and is written as the payload writes it: 1e400.
std::string float_text(double value, std::string_view raw) {
    if (!std::isfinite(value)) return std::string(raw);
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc{} ? end : buffer);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

struct Null {};
struct FloatNumber {
    double value;
    const std::string* raw;
};
// One scalar JSON value as the SAX parser delivers it.
using Scalar = std::variant<Null, bool, std::uint64_t, std::int64_t, FloatNumber, std::string*>;

enum class Container { map, sequence };

// A problem text, and where in it a value of the payload is repeated.
struct Problem {
    std::string text;
    std::optional<QuotedPart> quoted;
};

// head + value + tail, the value marked as quoted from the payload.
Problem quoting(std::string_view head, std::string_view value, std::string_view tail,
                bool json_escaped) {
    Problem problem{std::string(head), QuotedPart{head.size(), value.size(), json_escaped}};
    problem.text += value;
    problem.text += tail;
    return problem;
}

// The kind of value found, as the error texts write it. Integers beyond 64 bits count as integers
// and are written as the payload writes them.
Problem kind_of(const Scalar& value) {
    struct Visitor {
        Problem operator()(Null) const { return {"null", std::nullopt}; }
        Problem operator()(bool b) const {
            return {b ? "boolean `true`" : "boolean `false`", std::nullopt};
        }
        Problem operator()(std::uint64_t u) const {
            return {"integer `" + std::to_string(u) + "`", std::nullopt};
        }
        Problem operator()(std::int64_t i) const {
            return {"integer `" + std::to_string(i) + "`", std::nullopt};
        }
        // A literal may be as long as the payload: it is marked as quoted.
        Problem operator()(const FloatNumber& f) const {
            if (is_integer_literal(*f.raw)) return quoting("integer `", *f.raw, "`", false);
            return quoting("floating point `", float_text(f.value, *f.raw), "`", false);
        }
        // Written as a JSON string, so that the description stays on one line.
        Problem operator()(const std::string* s) const {
            std::string quoted;
            append_json_string(quoted, *s);
            return quoting("string \"", std::string_view(quoted).substr(1, quoted.size() - 2), "\"",
                           true);
        }
    };
    return std::visit(Visitor{}, value);
}

std::string_view kind_of(Container c) {
    return c == Container::map ? "map" : "sequence";
}

Problem invalid(std::string_view what, const Problem& kind, std::string_view expected) {
    Problem problem{std::string(what) + kind.text + ", expected " + std::string(expected),
                    kind.quoted};
    if (problem.quoted) problem.quoted->offset += what.size();
    return problem;
}

Problem invalid_type(const Problem& kind, std::string_view expected) {
    return invalid("invalid type: ", kind, expected);
}

Problem invalid_type(std::string_view kind, std::string_view expected) {
    return invalid_type(Problem{std::string(kind), std::nullopt}, expected);
}

// A number literal beyond the range of a double, at [begin, begin + text.size()) of the payload.
struct OverflowingLiteral {
    std::size_t begin;
    std::string text;
};

// The end of the JSON number literal starting at `begin`, or `begin` when none starts there
// (nlohmann's grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?).
std::size_t number_literal_end(std::string_view payload, std::size_t begin) {
    const auto digit = [&](std::size_t i) {
        return i < payload.size() && payload[i] >= '0' && payload[i] <= '9';
    };
    const auto digits_from = [&](std::size_t i) {
        while (digit(i)) ++i;
        return i;
    };
    std::size_t i = begin;
    if (i < payload.size() && payload[i] == '-') ++i;
    if (!digit(i)) return begin;
    i = payload[i] == '0' ? i + 1 : digits_from(i);
    if (i < payload.size() && payload[i] == '.') {
        if (!digit(i + 1)) return begin;
        i = digits_from(i + 1);
    }
    if (i < payload.size() && (payload[i] == 'e' || payload[i] == 'E')) {
        std::size_t exponent = i + 1;
        if (exponent < payload.size() && (payload[exponent] == '+' || payload[exponent] == '-')) {
            ++exponent;
        }
        if (!digit(exponent)) return begin;
        i = digits_from(exponent);
    }
    return i;
}

// Every number literal outside strings that nlohmann's conversion (strtod, as for any number
// it cannot hold as a 64-bit integer) takes beyond a double, in payload order. Up to the first
// syntax error this splits the payload into tokens exactly as nlohmann's lexer does.
std::vector<OverflowingLiteral> find_overflowing_literals(std::string_view payload) {
    std::vector<OverflowingLiteral> found;
    std::size_t i = 0;
    while (i < payload.size()) {
        const char c = payload[i];
        if (c == '"') {
            for (++i; i < payload.size() && payload[i] != '"'; ++i) {
                if (payload[i] == '\\') ++i;
            }
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        const std::size_t end = number_literal_end(payload, i);
        if (end == i) {
            ++i;
            continue;
        }
        std::string literal(payload.substr(i, end - i));
        if (std::isinf(std::strtod(literal.c_str(), nullptr))) {
            found.push_back({i, std::move(literal)});
        }
        i = end;
    }
    return found;
}

// Shared by the counting iterators of one decode: how far the parser has read.
struct ReadProgress {
    const char* begin = nullptr;
    const char* reached = nullptr;  // one past the last byte handed to the parser
    bool end_seen = false;          // the parser asked for a byte past the end
};

// A byte iterator that records in ReadProgress how far nlohmann's lexer has read, since its SAX
// callbacks carry no position. The lexer reads one byte past a number (and puts it back), so a
// number's end is one byte before `reached` unless the end of input was met.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* at, ReadProgress* progress) : at_(at), progress_(progress) {}

    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        progress_->reached = at_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
        const bool same = a.at_ == b.at_;
        if (same && a.progress_ != nullptr) a.progress_->end_seen = true;
        return same;
    }

private:
    const char* at_ = nullptr;
    ReadProgress* progress_ = nullptr;
};

class RequestHandler {
public:
    RequestHandler(std::string_view payload, const ReadProgress& progress,
                   const std::vector<OverflowingLiteral>& overflowing)
        : payload_(payload), progress_(progress), overflowing_(overflowing) {}

    // --- nlohmann SAX interface ---
    bool null() { return on_scalar(Null{}, token_end()); }
    bool boolean(bool value) { return on_scalar(value, token_end()); }
    bool number_integer(json::number_integer_t value) {
        return on_scalar(std::int64_t{value}, number_end());
    }
    bool number_unsigned(json::number_unsigned_t value) {
        return on_scalar(std::uint64_t{value}, number_end());
    }
    bool number_float(json::number_float_t value, const json::string_t& raw) {
        const std::size_t end = number_end();
        if (const std::string* literal = overflowing_literal_ending_at(end)) {
            const double infinity = std::numeric_limits<double>::infinity();
            return on_scalar(FloatNumber{literal->starts_with('-') ? -infinity : infinity, literal},
                             end);
        }
        return on_scalar(FloatNumber{value, &raw}, end);
    }
    bool string(json::string_t& value) { return on_scalar(&value, token_end()); }
    bool binary(json::binary_t&) { return fail("unexpected binary value", token_end()); }
    bool start_object(std::size_t) { return on_open(Container::map); }
    bool start_array(std::size_t) { return on_open(Container::sequence); }
    bool end_object() { return on_close(); }
    bool end_array() { return on_close(); }
    bool key(json::string_t& name);
    bool parse_error(std::size_t position, const std::string& last_token,
                     const json::exception& error);

    std::expected<Request, DecodeError> take_result() && {
        // nlohmann stops at a NUL byte after the value as if the input ended there.
        if (!error_ && value_end_) {
            std::size_t after = first_byte_after(*value_end_, false);
            if (after <= payload_.size()) fail(TEXT_TRAILING, after);
        }
        if (!error_ && !value_end_) fail(TEXT_EOF, payload_.size());  // not expected to happen
        if (error_) return std::unexpected(DecodeError{std::move(*error_), quoted_});
        return std::move(request_);
    }

    // nlohmann stopped at a number beyond the range of a double.
    bool met_overflowing_number() const { return met_overflowing_number_; }

private:
    enum class Form { none, object, array };
    static constexpr std::size_t UNKNOWN_FIELD = FIELD_COUNT;

    std::size_t token_end() const {
        return static_cast<std::size_t>(progress_.reached - progress_.begin);
    }
    std::size_t number_end() const { return token_end() - (progress_.end_seen ? 0 : 1); }

    bool fail(std::string_view problem, std::size_t position) {
        error_ = locate(problem, payload_, position);
        quoted_.reset();
        return false;
    }
    bool fail(const Problem& problem, std::size_t position) {
        fail(problem.text, position);
        quoted_ = problem.quoted;  // the location is appended: offsets stay as they are
        return false;
    }

    // The literal replaced in the payload that nlohmann reads, when its number ends at `end`.
    const std::string* overflowing_literal_ending_at(std::size_t end) {
        while (next_overflowing_ < overflowing_.size() &&
               overflowing_[next_overflowing_].begin + overflowing_[next_overflowing_].text.size() <
                   end) {
            ++next_overflowing_;
        }
        if (next_overflowing_ == overflowing_.size()) return nullptr;
        const OverflowingLiteral& next = overflowing_[next_overflowing_];
        return next.begin + next.text.size() == end ? &next.text : nullptr;
    }

    // Position just after the first byte at or after `from` that is neither whitespace nor,
    // when `skip_comma` is set, the one comma that separates array elements.
    std::size_t first_byte_after(std::size_t from, bool skip_comma) const {
        std::size_t i = from;
        while (i < payload_.size() && is_json_whitespace(payload_[i])) ++i;
        if (skip_comma && i < payload_.size() && payload_[i] == ',') {
            ++i;
            while (i < payload_.size() && is_json_whitespace(payload_[i])) ++i;
        }
        return i + 1;
    }

    // Which field the next value at depth 1 belongs to, or UNKNOWN_FIELD to skip it. In the
    // array form a 13th element is refused here.
    std::optional<std::size_t> next_field(std::size_t end_of_value) {
        if (form_ == Form::object) return pending_field_;
        std::size_t index = elements_++;
        if (index >= FIELD_COUNT) {
            fail(TEXT_TRAILING, first_byte_after(last_element_end_, true));
            return std::nullopt;
        }
        last_element_end_ = end_of_value;
        return index;
    }

    bool on_scalar(const Scalar& value, std::size_t end) {
        if (skip_depth_ > 0) return true;
        if (form_ == Form::none) return fail(invalid_type(kind_of(value), EXPECT_STRUCT), end);
        std::optional<std::size_t> field = next_field(end);
        if (!field) return false;
        if (*field == UNKNOWN_FIELD) return true;
        return *field == OP_FIELD ? assign_op(value, end) : assign_text(*field, value, end);
    }

    bool on_open(Container kind) {
        std::size_t end = token_end();
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (form_ == Form::none) {
            form_ = kind == Container::map ? Form::object : Form::array;
            return true;
        }
        std::optional<std::size_t> field = next_field(end);
        if (!field) return false;
        if (*field == UNKNOWN_FIELD) {
            skip_depth_ = 1;
            return true;
        }
        return fail(invalid_type(kind_of(kind), *field == OP_FIELD ? EXPECT_U8 : EXPECT_STRING),
                    end);
    }

    bool on_close() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        // The record itself ends here: nothing deeper is ever entered without skipping.
        std::size_t end = token_end();
        value_end_ = end;
        if (form_ == Form::object) {
            for (std::size_t required : {std::size_t{0}, std::size_t{1}}) {
                if (!seen_[required]) {
                    return fail("missing field `" + std::string(FIELD_NAMES[required]) + "`", end);
                }
            }
        } else if (elements_ < 2) {
            return fail("invalid length " + std::to_string(elements_) + ", expected " +
                            std::string(EXPECT_LENGTH),
                        end);
        }
        return true;
    }

    std::string* text_slot(std::size_t field);
    bool assign_text(std::size_t field, const Scalar& value, std::size_t end);
    bool assign_op(const Scalar& value, std::size_t end);
    std::string syntax_problem(const std::string& last_token, const json::exception& error) const;

    std::string_view payload_;
    const ReadProgress& progress_;
    const std::vector<OverflowingLiteral>& overflowing_;
    std::size_t next_overflowing_ = 0;
    bool met_overflowing_number_ = false;
    Request request_;
    std::optional<std::string> error_;
    std::optional<QuotedPart> quoted_;
    Form form_ = Form::none;
    std::array<bool, FIELD_COUNT> seen_{};       // object form: keys met so far
    std::size_t pending_field_ = UNKNOWN_FIELD;  // object form: the key just read
    std::size_t elements_ = 0;                   // array form: elements met so far
    std::size_t last_element_end_ = 0;           // array form: end of the previous element
    std::size_t skip_depth_ = 0;                 // open containers inside a skipped member
    std::optional<std::size_t> value_end_;       // end of the top-level value once complete
};

bool RequestHandler::key(json::string_t& name) {
    if (skip_depth_ > 0) return true;
    pending_field_ = UNKNOWN_FIELD;
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        if (name == FIELD_NAMES[i]) {
            if (seen_[i]) {
                return fail("duplicate field `" + std::string(FIELD_NAMES[i]) + "`", token_end());
            }
            seen_[i] = true;  // a null value still counts as seen
            pending_field_ = i;
            break;
        }
    }
    return true;
}

std::string* RequestHandler::text_slot(std::size_t field) {
    switch (field) {
        case 0:
            return &request_.id;
        case 1:
            return &request_.type;
        case 2:
            return &request_.challenge.emplace();
        case 3:
            return &request_.origin.emplace();
        case 5:
            return &request_.did.emplace();
        case 6:
            return &request_.key.emplace();
        case 7:
            return &request_.appAttestKeyId.emplace();
        case 8:
            return &request_.pairingSessionId.emplace();
        case 9:
            return &request_.nonce.emplace();
        case 10:
            return &request_.challengeBlockHash.emplace();
        case 11:
            return &request_.ephX25519Pub.emplace();
        default:
            return nullptr;
    }
}

bool RequestHandler::assign_text(std::size_t field, const Scalar& value, std::size_t end) {
    const bool required = field < 2;
    if (std::holds_alternative<Null>(value) && !required) return true;  // absent
    std::string* const* text = std::get_if<std::string*>(&value);
    if (text == nullptr) return fail(invalid_type(kind_of(value), EXPECT_STRING), end);
    *text_slot(field) = std::move(**text);
    return true;
}

// op: null, or an integer 0..255. Other integers (including those beyond 64 bits, which
// nlohmann hands over as floating point with their literal text) are value errors; a number
// with fraction or exponent and every non-number are type errors.
bool RequestHandler::assign_op(const Scalar& value, std::size_t end) {
    if (std::holds_alternative<Null>(value)) return true;
    if (const auto* u = std::get_if<std::uint64_t>(&value); u != nullptr && *u <= 255) {
        request_.op = static_cast<std::uint8_t>(*u);
        return true;
    }
    if (const auto* i = std::get_if<std::int64_t>(&value); i != nullptr && *i >= 0 && *i <= 255) {
        request_.op = static_cast<std::uint8_t>(*i);  // "-0"
        return true;
    }
    const auto* f = std::get_if<FloatNumber>(&value);
    const bool integer = std::holds_alternative<std::uint64_t>(value) ||
                         std::holds_alternative<std::int64_t>(value) ||
                         (f != nullptr && is_integer_literal(*f->raw));
    return fail(invalid(integer ? "invalid value: " : "invalid type: ", kind_of(value), EXPECT_U8),
                end);
}

// nlohmann's message without its "[json.exception...] parse error at line L, column C: "
// prefix (the location is ours) and without the "; last read: '...'" echo of the payload
// (it may hold invalid UTF-8 and be long). What remains is fixed text on one line.
std::string RequestHandler::syntax_problem(const std::string& last_token,
                                           const json::exception& error) const {
    std::string text = error.what();
    if (text.starts_with("[json.exception.")) {
        if (std::size_t close = text.find("] "); close != std::string::npos) {
            text.erase(0, close + 2);
        }
    }
    if (text.starts_with("parse error at line ")) {
        if (std::size_t colon = text.find(": "); colon != std::string::npos) {
            text.erase(0, colon + 2);
        }
    }
    const std::string echo = "; last read: '" + last_token + "'";
    if (std::size_t at = text.find(echo); at != std::string::npos) text.erase(at, echo.size());
    // nlohmann takes a NUL byte outside a string for the end of input.
    static constexpr std::string_view NUL_AS_END = "unexpected end of input";
    if (std::size_t at = text.find(NUL_AS_END); at != std::string::npos) {
        text.replace(at, NUL_AS_END.size(), "unexpected NUL byte");
    }
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return text;
}

bool RequestHandler::parse_error(std::size_t position, const std::string& last_token,
                                 const json::exception& error) {
    if (value_end_) return fail(TEXT_TRAILING, first_byte_after(*value_end_, false));
    // The lexer counts the end of input as one more byte read.
    if (position > payload_.size()) return fail(TEXT_EOF, payload_.size());
    // A number literal beyond the range of a double (1e400): read again (decode_request).
    if (error.id == NUMBER_OVERFLOW) {
        met_overflowing_number_ = true;
        return fail(TEXT_NUMBER_RANGE, position);
    }
    std::string problem = syntax_problem(last_token, error);
    // A token that cannot begin a value (or a misspelt literal) where a value must start.
    static constexpr std::string_view AT_VALUE = "syntax error while parsing value - ";
    if (problem.starts_with(AT_VALUE)) {
        std::string_view rest = std::string_view(problem).substr(AT_VALUE.size());
        if (rest.starts_with("unexpected ") || rest.starts_with("invalid literal")) {
            return fail(TEXT_EXPECTED_VALUE, position);
        }
    }
    return fail(problem, position);
}

}  // namespace

namespace {

// One pass of nlohmann over `parsed`, a payload of the same length as `payload` in which the
// overflowing literals are replaced.
std::expected<Request, DecodeError> decode_once(std::string_view payload, std::string_view parsed,
                                                const std::vector<OverflowingLiteral>& overflowing,
                                                bool* met_overflowing_number) {
    ReadProgress progress{parsed.data(), parsed.data(), false};
    RequestHandler handler(payload, progress, overflowing);
    CountingIterator first(parsed.data(), &progress);
    CountingIterator last(parsed.data() + parsed.size(), &progress);
    json::sax_parse(first, last, &handler, json::input_format_t::json, /*strict=*/true,
                    /*ignore_comments=*/false);
    *met_overflowing_number = handler.met_overflowing_number();
    return std::move(handler).take_result();
}

}  // namespace

std::expected<Request, DecodeError> decode_request(std::string_view payload) {
    // nlohmann skips a UTF-8 byte-order mark at the start; JSON text does not allow one.
    if (!payload.empty() && static_cast<unsigned char>(payload.front()) == 0xEF) {
        return std::unexpected(DecodeError{locate(TEXT_EXPECTED_VALUE, payload, 1), std::nullopt});
    }
    bool met_overflowing_number = false;
    auto decoded = decode_once(payload, payload, {}, &met_overflowing_number);
    if (!met_overflowing_number) return decoded;

    const std::vector<OverflowingLiteral> overflowing = find_overflowing_literals(payload);
    std::string parsed(payload);
    for (const OverflowingLiteral& literal : overflowing) {
        // The shortest overflowing literal, 1e309, has five bytes: "0e000" and longer fit.
        std::string zero(literal.text.size(), '0');
        zero[1] = 'e';
        parsed.replace(literal.begin, zero.size(), zero);
    }
    return decode_once(payload, parsed, overflowing, &met_overflowing_number);
}

}  // namespace vornalt
