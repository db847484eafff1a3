#include "main/serve.hpp"

#include "main/handle_request.hpp"
#include "main/response.hpp"
#include "main/response_limit.hpp"
#include "platform/stdio.hpp"

namespace vornalt {

void serve(ByteSource& input, ByteSink& output, bool use_mock) {
    std::string encoded;
    for (;;) {
        FrameRead frame = read_frame(input);
        if (std::holds_alternative<EndOfInput>(frame)) return;
        if (auto* failure = std::get_if<ReadError>(&frame)) {
            platform::write_stderr_line("[vornalt-bridge] read error: " + failure->text);
            return;
        }
        const Response response = handle_request(std::get<std::string>(frame), use_mock);
        encoded.clear();
        const bool encoded_ok = encode_response_to_fit(response, encoded);
        auto written =
            write_frame(output, encoded_ok ? std::string_view(encoded) : FALLBACK_RESPONSE);
        if (!written) {
            platform::write_stderr_line("[vornalt-bridge] write error: " + written.error());
            return;
        }
    }
}

}  // namespace vornalt
