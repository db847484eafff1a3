// Figure 3, time: decoding the 1 MiB request, against nlohmann-json's SAX parser reading
// the same bytes into a handler that does nothing. Both run in this process, alternating.
#include <chrono>
#include <nlohmann/json.hpp>

#include "hosts.hpp"
#include "large_request.hpp"
#include "main/request.hpp"

namespace vornalt::bench {

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

// Accepts every event: what is left is the parser's own work.
struct NullHandler {
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t&) { return true; }
    bool string(json::string_t&) { return true; }
    bool binary(json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_object() { return true; }
    bool end_array() { return true; }
    bool key(json::string_t&) { return true; }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }
};

bool sax_parse(const std::string& payload) {
    NullHandler handler;
    return json::sax_parse(payload.data(), payload.data() + payload.size(), &handler,
                           json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
}

template <class F>
double milliseconds(F&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

Figure decode_figure(const Setup& setup) {
    Figure figure = make_figure("3a. decode 1 MiB request", "ms", "<= 1.20x", "decode_request",
                                "nlohmann SAX, null handler");

    const std::string payload = large_request();
    const auto decoded = decode_request(payload);
    if (!decoded || decoded->type != "status") {
        return failed_figure(figure.name, figure.target,
                             "the 1 MiB request does not decode: " +
                                 (decoded ? decoded->type : decoded.error().description));
    }
    if (!sax_parse(payload)) {
        return failed_figure(figure.name, figure.target, "nlohmann refuses the 1 MiB request");
    }

    const int runs = setup.quick ? 5 : 61;
    bool all_ok = true;
    for (int run = -3; run < runs; ++run) {  // three rounds to warm caches and the allocator
        for (int turn = 0; turn < 2; ++turn) {
            const bool bridge_turn = (turn == 0) == (run % 2 == 0);
            const double took =
                bridge_turn ? milliseconds([&] { all_ok &= decode_request(payload).has_value(); })
                            : milliseconds([&] { all_ok &= sax_parse(payload); });
            if (run >= 0) (bridge_turn ? figure.bridge : figure.baseline).samples.add(took);
        }
    }
    if (!all_ok) return failed_figure(figure.name, figure.target, "a decode failed mid-run");
    const double ratio = figure.bridge.samples.median() / figure.baseline.samples.median();
    figure.result = fixed(ratio, 2) + "x";
    figure.met = ratio <= 1.2;
    figure.notes.push_back(
        "3a: in one process, alternating; the request is 1048576 bytes, a status request "
        "whose unknown member holds 512 KiB of nested records and a 512 KiB string.");
    return figure;
}

}  // namespace vornalt::bench
