// The request decoder, as one table of payloads and exact outcomes.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "main/request.hpp"

namespace vornalt {

// gtest prints a Request through this when a row fails.
// static: one definition per test file, found by argument-dependent lookup.
static void PrintTo(const Request& r, std::ostream* os) {
    auto text = [&](const char* name, const std::optional<std::string>& v) {
        *os << ", " << name << "=" << (v ? "\"" + *v + "\"" : std::string("absent"));
    };
    *os << "{id=\"" << r.id << "\", type=\"" << r.type << "\"";
    text("challenge", r.challenge);
    text("origin", r.origin);
    *os << ", op=" << (r.op ? std::to_string(*r.op) : std::string("absent"));
    text("did", r.did);
    text("key", r.key);
    text("appAttestKeyId", r.appAttestKeyId);
    text("pairingSessionId", r.pairingSessionId);
    text("nonce", r.nonce);
    text("challengeBlockHash", r.challengeBlockHash);
    text("ephX25519Pub", r.ephX25519Pub);
    *os << "}";
}

namespace {

using namespace std::string_literals;  // "..."s keeps embedded NUL bytes

struct Row {
    std::string payload;
    std::variant<Request, std::string> expected;  // the request, or the exact description
};

Request status(std::string id = "a") {
    Request r;
    r.id = std::move(id);
    r.type = "status";
    return r;
}

// A request with id and type, and whatever else `fill` sets.
template <class Fill>
Request request(std::string id, std::string type, Fill fill) {
    Request r;
    r.id = std::move(id);
    r.type = std::move(type);
    fill(r);
    return r;
}

void full_recovery(Request& r) {
    r.origin = "o";
    r.op = 1;
    r.did = "d";
    r.key = "k";
    r.appAttestKeyId = "aa";
    r.pairingSessionId = "p";
    r.nonce = "n";
    r.challengeBlockHash = "h";
    r.ephX25519Pub = "e";
}

std::string shown(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// {"id":"a","type":"status", then the given members, then }
std::string with(std::string_view members) {
    return R"({"id":"a","type":"status",)" + std::string(members) + "}";
}

const std::vector<Row>& table() {
    static const std::vector<Row> rows = {
        // --- JSON syntax: the texts the bridge names itself ---
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \t", "EOF while parsing a value at line 1 column 3"},
        {"\n\n", "EOF while parsing a value at line 3 column 0"},
        {R"({"id":"a")", "EOF while parsing a value at line 1 column 9"},
        {R"({"id":"a)", "EOF while parsing a value at line 1 column 8"},
        {R"({"id":)", "EOF while parsing a value at line 1 column 6"},
        {R"(["a",)", "EOF while parsing a value at line 1 column 5"},
        {"{\n\"id\":tru", "EOF while parsing a value at line 2 column 8"},
        {R"({"op":1.)", "EOF while parsing a value at line 1 column 8"},
        {R"({"id":"a","type":"status","x":[[[)", "EOF while parsing a value at line 1 column 33"},
        {"}", "expected value at line 1 column 1"},
        {"x", "expected value at line 1 column 1"},
        {R"({"id":})", "expected value at line 1 column 7"},
        {R"({"id":x})", "expected value at line 1 column 7"},
        {R"({"id":nul})", "expected value at line 1 column 10"},
        {R"({"id":"a","type":"status","x":[1,})", "expected value at line 1 column 34"},
        {R"(["a","status",])", "expected value at line 1 column 15"},
        {"\xEF\xBB\xBF{\"id\":\"a\",\"type\":\"status\"}", "expected value at line 1 column 1"},
        {"\xEF\xBB{}", "expected value at line 1 column 1"},
        {" \xEF\xBB\xBF{}", "expected value at line 1 column 2"},
        {R"({"id":"a","type":"status"}{})", "trailing characters at line 1 column 27"},
        {R"({"id":"a","type":"status"} x)", "trailing characters at line 1 column 28"},
        {"{\"id\":\"a\",\"type\":\"status\"}\n\"open", "trailing characters at line 2 column 1"},
        {R"(["a","status"] [])", "trailing characters at line 1 column 16"},
        // Other syntax problems keep nlohmann's text, made one line, without the payload echo.
        {R"({"id" "a"})",
         "syntax error while parsing object separator - unexpected string literal; expected ':'"
         " at line 1 column 9"},
        {R"({"id":"a",})",
         "syntax error while parsing object key - unexpected '}'; expected string literal"
         " at line 1 column 11"},
        {R"({"id":"a" "type":"status"})",
         "syntax error while parsing object - unexpected string literal; expected '}'"
         " at line 1 column 16"},
        {R"(["a" "status"])",
         "syntax error while parsing array - unexpected string literal; expected ']'"
         " at line 1 column 13"},
        {R"({"op":01})",
         "syntax error while parsing object - unexpected number literal; expected '}'"
         " at line 1 column 8"},
        {R"({"op":-x})",
         "syntax error while parsing value - invalid number; expected digit after '-'"
         " at line 1 column 8"},
        {R"({"id":"\x"})",
         "syntax error while parsing value - invalid string: forbidden character after backslash"
         " at line 1 column 9"},
        {R"({"id":"\u12x"})",
         "syntax error while parsing value - invalid string: '\\u' must be followed by 4 hex "
         "digits at line 1 column 12"},
        // Invalid UTF-8, lone surrogates and raw control characters are refused, never altered.
        {"{\"id\":\"a\xFF\",\"type\":\"status\"}",
         "syntax error while parsing value - invalid string: ill-formed UTF-8 byte"
         " at line 1 column 9"},
        {"{\"id\":\"\xC0\xAF\",\"type\":\"status\"}",
         "syntax error while parsing value - invalid string: ill-formed UTF-8 byte"
         " at line 1 column 8"},
        {"{\"id\":\"\xED\xA0\x80\",\"type\":\"status\"}",
         "syntax error while parsing value - invalid string: ill-formed UTF-8 byte"
         " at line 1 column 9"},
        {"{\"x\":\"\xE2\x82\",\"id\":\"a\",\"type\":\"status\"}",
         "syntax error while parsing value - invalid string: ill-formed UTF-8 byte"
         " at line 1 column 9"},
        {"{\"id\":\"a\xC3", "EOF while parsing a value at line 1 column 9"},
        {R"({"id":"\ud800","type":"status"})",
         "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be "
         "followed by U+DC00..U+DFFF at line 1 column 14"},
        {R"({"id":"\ud800\u0041","type":"status"})",
         "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be "
         "followed by U+DC00..U+DFFF at line 1 column 19"},
        {R"({"id":"\udc00","type":"status"})",
         "syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must "
         "follow U+D800..U+DBFF at line 1 column 13"},
        {"{\"id\":\"a\x01\",\"type\":\"status\"}",
         "syntax error while parsing value - invalid string: control character U+0001 (SOH) "
         "must be escaped to \\u0001 at line 1 column 9"},
        {"{\"id\":\"a\nb\",\"type\":\"status\"}",
         "syntax error while parsing value - invalid string: control character U+000A (LF) "
         "must be escaped to \\u000A or \\n at line 2 column 0"},
        {"{\"id\":\"a\0\",\"type\":\"status\"}"s,
         "syntax error while parsing value - invalid string: control character U+0000 (NUL) "
         "must be escaped to \\u0000 at line 1 column 9"},
        {"{\"id\":\"a\",\0\"type\":\"status\"}"s,
         "syntax error while parsing object key - unexpected NUL byte; expected string literal"
         " at line 1 column 11"},
        // nlohmann takes a NUL byte outside a string for the end of input; the decoder does not.
        {"\0"s, "expected value at line 1 column 1"},
        {"{\"id\":\0}"s, "expected value at line 1 column 7"},
        {"{\"id\":\"a\",\"type\":\"status\"}\0"s, "trailing characters at line 1 column 27"},
        {"{\"id\":\"a\",\"type\":\"status\"} \0{}"s, "trailing characters at line 1 column 28"},
        {"[\"a\",\"status\"]\n\0"s, "trailing characters at line 2 column 1"},
        {"{\"id\":\"a\" // c\n,\"type\":\"status\"}",
         "syntax error while parsing object - invalid literal; expected '}' at line 1 column 11"},

        // --- the object form ---
        {R"({"id":"a","type":"status"})", status()},
        {"\r\n\t {\"id\" : \"a\" ,\n\"type\":\"status\"} \n", status()},
        {R"({"type":"status","id":"a"})", status()},
        {R"({"id":"","type":""})", Request{}},
        {R"({"id":"a\"b\\c\/d\n\u00e9\ud83d\ude00","type":"status"})",
         status("a\"b\\c/d\n\xC3\xA9\xF0\x9F\x98\x80")},
        {R"({"id":"\u0000","type":"status"})", status("\0"s)},
        {"{\"id\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",\"type\":\"status\"}",
         status("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")},
        {R"({"id":"a","type":"signChallenge","challenge":"00ff","origin":"https://x.test"})",
         request("a", "signChallenge",
                 [](Request& r) {
                     r.challenge = "00ff";
                     r.origin = "https://x.test";
                 })},
        {R"({"id":"r","type":"recoveryChallenge","origin":"o","op":1,"did":"d","key":"k",)"
         R"("appAttestKeyId":"aa","pairingSessionId":"p","nonce":"n",)"
         R"("challengeBlockHash":"h","ephX25519Pub":"e"})",
         request("r", "recoveryChallenge", full_recovery)},
        {with(R"("challenge":null)"), status()},
        {with(R"("challenge":"")"), request("a", "status", [](Request& r) { r.challenge = ""; })},
        {with(R"("origin":null,"did":null,"key":null,"appAttestKeyId":null,)"
              R"("pairingSessionId":null,"nonce":null,"challengeBlockHash":null,)"
              R"("ephX25519Pub":null,"op":null)"),
         status()},
        {R"({"ID":"x","Type":"y","id ":"z","id":"a","type":"status"})", status()},
        {R"({"i\u0064":"a","type":"status"})", status()},
        // Unknown members are skipped whatever they hold, including known names inside them.
        {with(R"("extra":{"x":[1,2]})"), status()},
        {with(R"("x":[[[{"a":[]}]],{"id":1,"type":{},"id":2}],"y":-1.5e3,"z":true,"w":null)"),
         status()},
        {R"({"x":{"id":"b","type":"other"},"id":"a","type":"status"})", status()},
        {R"({"x":1,"x":2,"id":"a","type":"status"})", status()},
        {R"({"x":"\u00e9","id":"a","type":"status"})", status()},
        {R"({"x":18446744073709551616,"id":"a","type":"status"})", status()},
        // missing and duplicate fields
        {"{}", "missing field `id` at line 1 column 2"},
        {R"({"type":"status"})", "missing field `id` at line 1 column 17"},
        {R"({"id":"a"})", "missing field `type` at line 1 column 10"},
        {"{\"id\":\"a\",\n\"x\":{\"type\":\"status\"}\n}",
         "missing field `type` at line 3 column 1"},
        {R"({"id":"a","type":"status","id":"b"})", "duplicate field `id` at line 1 column 30"},
        {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
        {R"({"op":null,"id":"a","type":"status","op":1})",
         "duplicate field `op` at line 1 column 40"},
        {R"({"challenge":null,"challenge":"x","id":"a","type":"status"})",
         "duplicate field `challenge` at line 1 column 29"},
        {R"({"type":"status","type":"status","type":1})",
         "duplicate field `type` at line 1 column 23"},
        {R"({"id":"a","type":"status","ephX25519Pub":"e","ephX25519Pub":null})",
         "duplicate field `ephX25519Pub` at line 1 column 59"},

        // --- field types and every kind of value found ---
        {R"({"id":null,"type":"status"})",
         "invalid type: null, expected a string at line 1 column 10"},
        {R"({"id":true,"type":"status"})",
         "invalid type: boolean `true`, expected a string at line 1 column 10"},
        {R"({"id":false,"type":"status"})",
         "invalid type: boolean `false`, expected a string at line 1 column 11"},
        {R"({"id":7,"type":"status"})",
         "invalid type: integer `7`, expected a string at line 1 column 7"},
        {R"({"id":-7 ,"type":"status"})",
         "invalid type: integer `-7`, expected a string at line 1 column 8"},
        {R"({"id":1.5,"type":"status"})",
         "invalid type: floating point `1.5`, expected a string at line 1 column 9"},
        {R"({"id":{},"type":"status"})", "invalid type: map, expected a string at line 1 column 7"},
        {R"({"id":[],"type":"status"})",
         "invalid type: sequence, expected a string at line 1 column 7"},
        {R"({"id":"a","type":null})", "invalid type: null, expected a string at line 1 column 21"},
        {with(R"("nonce":5)"), "invalid type: integer `5`, expected a string at line 1 column 35"},
        {with(R"("origin":{"a":1})"), "invalid type: map, expected a string at line 1 column 36"},
        {with(R"("challenge":["00"])"),
         "invalid type: sequence, expected a string at line 1 column 39"},
        {with(R"("ephX25519Pub":false)"),
         "invalid type: boolean `false`, expected a string at line 1 column 46"},
        // op
        {with(R"("op":0)"), request("a", "status", [](Request& r) { r.op = 0; })},
        {with(R"("op":255)"), request("a", "status", [](Request& r) { r.op = 255; })},
        {with(R"("op":-0)"), request("a", "status", [](Request& r) { r.op = 0; })},
        {with(R"("op":null)"), status()},
        {with(R"("op":256)"), "invalid value: integer `256`, expected u8 at line 1 column 34"},
        {with(R"("op":-1)"), "invalid value: integer `-1`, expected u8 at line 1 column 33"},
        {with(R"("op":18446744073709551615)"),
         "invalid value: integer `18446744073709551615`, expected u8 at line 1 column 51"},
        // Beyond 64 bits nlohmann hands the number over as floating point; it is still an
        // integer, so a value error, written as the payload writes it.
        {with(R"("op":18446744073709551616)"),
         "invalid value: integer `18446744073709551616`, expected u8 at line 1 column 51"},
        {with(R"("op":-9223372036854775808)"),
         "invalid value: integer `-9223372036854775808`, expected u8 at line 1 column 51"},
        {with(R"("op":-9223372036854775809)"),
         "invalid value: integer `-9223372036854775809`, expected u8 at line 1 column 51"},
        {with(R"("op":1.0)"),
         "invalid type: floating point `1.0`, expected u8 at line 1 column 34"},
        {with(R"("op":1.5)"),
         "invalid type: floating point `1.5`, expected u8 at line 1 column 34"},
        {with(R"("op":1e3)"),
         "invalid type: floating point `1000.0`, expected u8 at line 1 column 34"},
        {with(R"("op":1E0)"),
         "invalid type: floating point `1.0`, expected u8 at line 1 column 34"},
        {with(R"("op":-2.50)"),
         "invalid type: floating point `-2.5`, expected u8 at line 1 column 36"},
        {with(R"("op":1e300)"),
         "invalid type: floating point `1e+300`, expected u8 at line 1 column 36"},
        {with(R"("op":-0.0)"),
         "invalid type: floating point `-0.0`, expected u8 at line 1 column 35"},
        {with(R"("op":"1")"), R"(invalid type: string "1", expected u8 at line 1 column 34)"},
        {with(R"("op":"")"), R"(invalid type: string "", expected u8 at line 1 column 33)"},
        {with(R"("op":true)"), "invalid type: boolean `true`, expected u8 at line 1 column 35"},
        {with(R"("op":[1])"), "invalid type: sequence, expected u8 at line 1 column 32"},
        {with(R"("op":{})"), "invalid type: map, expected u8 at line 1 column 32"},
        // Beyond the range of a double: well-formed numbers all the same, written as sent.
        {with(R"("op":1e400)"),
         "invalid type: floating point `1e400`, expected u8 at line 1 column 36"},
        {with(R"("op":-1E+400)"),
         "invalid type: floating point `-1E+400`, expected u8 at line 1 column 38"},
        {with(R"("op":)" + std::string("1") + std::string(400, '0')),
         "invalid value: integer `1" + std::string(400, '0') +
             "`, expected u8 at line 1 column 432"},
        {with(R"("nonce":-1.5e400)"),
         "invalid type: floating point `-1.5e400`, expected a string at line 1 column 42"},
        {"1e400",
         "invalid type: floating point `1e400`, expected struct Request at line 1 column 5"},
        {R"({"op":1e400})",
         "invalid type: floating point `1e400`, expected u8 at line 1 column 11"},
        {with(R"("x":1e400)"), status()},
        {with(R"("x":-1e400,"y":[1e999,{"z":-0.5e-999}],"w":1e308)"), status()},
        {R"({"id":"1e400 \"2e999","type":"status","x":1e400})", status("1e400 \"2e999")},
        {R"({"x":1e400,"id":})", "expected value at line 1 column 17"},
        {R"({"x":1e400 "id":"a"})",
         "syntax error while parsing object - unexpected string literal; expected '}'"
         " at line 1 column 15"},
        // A string found is written in double quotes, escaped as a JSON string would be.
        {with(R"("op":"a\"b\\c\/\n\t\u0001\u00e9")"),
         "invalid type: string \"a\\\"b\\\\c/\\n\\t\\u0001\xC3\xA9\", expected u8"
         " at line 1 column 58"},
        // The position of a value error counts lines and bytes, not characters.
        {"{\"id\":\"\xC3\xA9\xC3\xA9\",\n\"type\":\n 1}",
         "invalid type: integer `1`, expected a string at line 3 column 2"},

        // --- the payload is neither an object nor an array ---
        {R"("abc")", R"(invalid type: string "abc", expected struct Request at line 1 column 5)"},
        {"  1 ", "invalid type: integer `1`, expected struct Request at line 1 column 3"},
        {"-2", "invalid type: integer `-2`, expected struct Request at line 1 column 2"},
        {"1.5", "invalid type: floating point `1.5`, expected struct Request at line 1 column 3"},
        {"true", "invalid type: boolean `true`, expected struct Request at line 1 column 4"},
        {"false", "invalid type: boolean `false`, expected struct Request at line 1 column 5"},
        {"null", "invalid type: null, expected struct Request at line 1 column 4"},

        // --- the array form ---
        {R"(["a","status"])", status()},
        {" [ \"a\" , \"status\" ] \n", status()},
        {R"(["a","status",null])", status()},
        {R"(["a","status",null,null,null,null,null,null,null,null,null,null])", status()},
        {R"(["r","recoveryChallenge",null,"o",1,"d","k","aa","p","n","h","e"])",
         request("r", "recoveryChallenge", full_recovery)},
        {R"(["a","signChallenge","00ff"])",
         request("a", "signChallenge", [](Request& r) { r.challenge = "00ff"; })},
        {"[]", "invalid length 0, expected struct Request with 12 elements at line 1 column 2"},
        {R"(["a"])",
         "invalid length 1, expected struct Request with 12 elements at line 1 column 5"},
        {R"([null,"status"])", "invalid type: null, expected a string at line 1 column 5"},
        {R"(["a",1])", "invalid type: integer `1`, expected a string at line 1 column 6"},
        {R"(["a","status",{}])", "invalid type: map, expected a string at line 1 column 15"},
        {R"(["a","status",null,null,[]])",
         "invalid type: sequence, expected u8 at line 1 column 25"},
        {R"(["a","status",null,null,300])",
         "invalid value: integer `300`, expected u8 at line 1 column 27"},
        {R"(["a","status",null,null,2.0])",
         "invalid type: floating point `2.0`, expected u8 at line 1 column 27"},
        {R"(["a","status",null,null,null,true])",
         "invalid type: boolean `true`, expected a string at line 1 column 33"},
        {R"(["a","status",null,null,null,null,null,null,null,null,null,null,null])",
         "trailing characters at line 1 column 65"},
        {R"(["a","status",null,null,null,null,null,null,null,null,null,null,1e400])",
         "trailing characters at line 1 column 65"},
        {R"(["a","status",null,null,-1e400])",
         "invalid type: floating point `-1e400`, expected u8 at line 1 column 30"},
        {R"(["a","status",null,null,null,null,null,null,null,null,null,"e" ,  "x"])",
         "trailing characters at line 1 column 67"},
        {R"(["a","status",null,null,null,null,null,null,null,null,null,null,{"x":1}])",
         "trailing characters at line 1 column 65"},
        {R"([["a"],"status"])", "invalid type: sequence, expected a string at line 1 column 2"},
    };
    return rows;
}

TEST(RequestDecoder, TableOfPayloads) {
    for (const Row& row : table()) {
        SCOPED_TRACE("payload: " + shown(row.payload));
        auto decoded = decode_request(row.payload);
        if (const auto* request = std::get_if<Request>(&row.expected)) {
            ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
            EXPECT_EQ(*decoded, *request);
        } else {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error().description, std::get<std::string>(row.expected));
        }
    }
}

constexpr std::size_t MAX_PAYLOAD = 1048576;

TEST(RequestDecoder, DecodesOneMebibyteOfNestingInAnUnknownMember) {
    const std::string head = R"({"id":"a","type":"status","x":)";
    const std::size_t depth = (MAX_PAYLOAD - head.size() - 1) / 2;
    std::string payload = head + std::string(depth, '[') + std::string(depth, ']') + "}";
    ASSERT_LE(payload.size(), MAX_PAYLOAD);
    ASSERT_GT(depth, 500000u);
    auto decoded = decode_request(payload);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(*decoded, status());
}

TEST(RequestDecoder, DecodesDeepObjectNestingInAnUnknownMember) {
    std::string payload = R"({"id":"a",)";
    const std::size_t depth = 150000;
    for (std::size_t i = 0; i < depth; ++i) payload += R"({"a":)";
    payload += "1" + std::string(depth, '}');
    payload.insert(payload.find('{', 1), R"("type":"status","x":)");
    payload += "}";
    ASSERT_LE(payload.size(), MAX_PAYLOAD);
    auto decoded = decode_request(payload);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(*decoded, status());
}

TEST(RequestDecoder, UnclosedDeepNestingEndsWithEof) {
    const std::string head = R"({"id":"a","type":"status","x":)";
    std::string payload = head + std::string(MAX_PAYLOAD - head.size(), '[');
    auto decoded = decode_request(payload);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().description,
              "EOF while parsing a value at line 1 column " + std::to_string(MAX_PAYLOAD));
}

TEST(RequestDecoder, DecodesAnAlmostMebibyteString) {
    const std::string head = R"({"type":"status","id":")";
    std::string id(MAX_PAYLOAD - head.size() - 2, 'z');
    auto decoded = decode_request(head + id + "\"}");
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description;
    EXPECT_EQ(decoded->id, id);
}

}  // namespace
}  // namespace vornalt
