#include "main/response.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>

namespace vornalt {

Response error_response(std::string id, std::string_view code, std::string message,
                        std::optional<QuotedPart> quoted) {
    Response response;
    response.id = std::move(id);
    response.ok = false;
    response.error = std::move(message);
    response.code = std::string(code);
    response.quoted_in_error = quoted;
    return response;
}

Response error_response(std::string id, const BridgeError& error) {
    return error_response(std::move(id), error.code, error.message);
}

namespace {

// Which bytes below 0x80 need escaping: 0 none, 'u' as \u00XX, else the letter after '\'.
constexpr auto make_escape_table() {
    std::array<char, 128> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}
constexpr auto ESCAPES = make_escape_table();

// Whether any of the eight bytes at p is below 0x20, a quotation mark or a backslash
// (exact for all three tests: the classic has-zero-byte and has-less-than word tricks).
bool word_may_need_escape(const char* p) {
    constexpr std::uint64_t ONES = 0x0101010101010101;
    constexpr std::uint64_t HIGHS = 0x8080808080808080;
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
    const std::uint64_t below_space = (word - ONES * 0x20) & ~word & HIGHS;
    return (below_space | has_zero(word ^ (ONES * '"')) | has_zero(word ^ (ONES * '\\'))) != 0;
}

class JsonObjectWriter {
public:
    explicit JsonObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
    void close() { out_.push_back('}'); }

    // Separator, quoted name and colon in one append: this runs for every member.
    void key(std::string_view name) {
        std::array<char, 32> piece;
        if (name.size() + 4 > piece.size()) {  // longer than any name of ours
            out_.append(first_ ? "\"" : ",\"");
            first_ = false;
            out_.append(name);
            out_.append("\":");
            return;
        }
        std::size_t size = 0;
        if (!first_) piece[size++] = ',';
        first_ = false;
        piece[size++] = '"';
        size += name.copy(piece.data() + size, name.size());  // keys are plain ASCII names
        piece[size++] = '"';
        piece[size++] = ':';
        out_.append(piece.data(), size);
    }
    void string(std::string_view name, std::string_view value) {
        key(name);
        append_json_string(out_, value);
    }
    void string(std::string_view name, const std::optional<std::string>& value) {
        if (value) string(name, std::string_view(*value));
    }
    void boolean(std::string_view name, std::optional<bool> value) {
        if (!value) return;
        key(name);
        out_.append(*value ? "true" : "false");
    }
    void list(std::string_view name, const std::optional<std::vector<std::string>>& value) {
        if (!value) return;
        key(name);
        out_.push_back('[');
        for (std::size_t i = 0; i < value->size(); ++i) {
            if (i != 0) out_.push_back(',');
            append_json_string(out_, (*value)[i]);
        }
        out_.push_back(']');
    }
    void map(std::string_view name,
             const std::optional<std::map<std::string, std::string>>& value) {
        if (!value) return;
        key(name);
        JsonObjectWriter inner(out_);
        for (const auto& [k, v] : *value) {
            inner.key_string(k);
            append_json_string(out_, v);
        }
        inner.close();
    }
    void identity(std::string_view name, const std::optional<Identity>& value) {
        if (!value) return;
        key(name);
        JsonObjectWriter inner(out_);
        inner.string("givenName", value->givenName);
        inner.string("surname", value->surname);
        inner.string("nationalNumber", value->nationalNumber);
        inner.close();
    }

private:
    void key_string(std::string_view name) {
        if (!first_) out_.push_back(',');
        first_ = false;
        append_json_string(out_, name);
        out_.push_back(':');
    }

    std::string& out_;
    bool first_ = true;
};

}  // namespace

std::size_t json_string_byte_size(unsigned char byte) {
    if (byte >= 0x80 || ESCAPES[byte] == 0) return 1;
    return ESCAPES[byte] == 'u' ? 6 : 2;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    // Most texts need no escape at all: find the first word of eight bytes that may hold
    // one, so that everything before it is copied in one piece.
    std::size_t clean = 0;
    while (clean + 8 <= text.size() && !word_may_need_escape(text.data() + clean)) clean += 8;
    std::size_t run_start = 0;
    for (std::size_t i = clean; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80 || ESCAPES[byte] == 0) continue;
        out.append(text.data() + run_start, i - run_start);
        run_start = i + 1;
        const char escape = ESCAPES[byte];
        if (escape == 'u') {
            const char unicode[] = {'\\', 'u', '0', '0', HEX[byte >> 4], HEX[byte & 0xF]};
            out.append(unicode, sizeof unicode);
        } else {
            out.push_back('\\');
            out.push_back(escape);
        }
    }
    out.append(text.data() + run_start, text.size() - run_start);
    out.push_back('"');
}

bool encode_response(const Response& r, std::string& out) noexcept {
    try {
        JsonObjectWriter w(out);
        w.string("id", std::string_view(r.id));
        w.boolean("ok", r.ok);
        w.string("error", r.error);
        w.string("code", r.code);
        w.string("bridgeVersion", r.bridgeVersion);
        w.string("middleware", r.middleware);
        w.list("readers", r.readers);
        w.boolean("cardPresent", r.cardPresent);
        w.identity("identity", r.identity);
        w.string("photoB64", r.photoB64);
        w.map("dataObjects", r.dataObjects);
        w.string("signature", r.signature);
        w.string("signedChallenge", r.signedChallenge);
        w.string("alg", r.alg);
        w.list("certChain", r.certChain);
        w.string("enc", r.enc);
        w.string("ciphertext", r.ciphertext);
        w.close();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::optional<std::string> encode_response(const Response& response) noexcept {
    try {
        std::string out;
        out.reserve(128);
        if (!encode_response(response, out)) return std::nullopt;
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace vornalt
