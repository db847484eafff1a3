#include "main/response.hpp"

#include <array>
#include <new>

namespace vornalt {

Response error_response(std::string id, std::string_view code, std::string message) {
    Response response;
    response.id = std::move(id);
    response.ok = false;
    response.error = std::move(message);
    response.code = std::string(code);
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

class JsonObjectWriter {
public:
    explicit JsonObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
    void close() { out_.push_back('}'); }

    void key(std::string_view name) {
        if (!first_) out_.push_back(',');
        first_ = false;
        out_.push_back('"');
        out_.append(name);  // keys are plain ASCII names
        out_.append("\":");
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
    void map(std::string_view name, const std::optional<std::map<std::string, std::string>>& value) {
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

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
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
