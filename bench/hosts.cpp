#include "hosts.hpp"

#include <cstdio>

namespace vornalt::bench {

Launch mock_bridge(const Setup& setup) {
    return {setup.bridge,
            {"--mock"},
            {{"VORNALT_BRIDGE_MOCK", std::nullopt}, {"VORNALT_BEID_LIB", std::nullopt}}};
}

Launch floor_host(const Setup& setup) {
    return {setup.floor_host, {}, {}};
}

std::string status_request(const std::string& id) {
    return R"({"id":")" + id + R"(","type":"status"})";
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

Figure failed_figure(std::string name, std::string target, std::string reason) {
    Figure figure;
    figure.name = std::move(name);
    figure.target = std::move(target);
    figure.failure = std::move(reason);
    return figure;
}

}  // namespace vornalt::bench
