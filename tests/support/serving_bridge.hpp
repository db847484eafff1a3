#pragma once
// The real binary kept running across many requests: one frame in, one frame back,
// as the browser talks to it, so a test can change the world between requests.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/bridge_process.hpp"

namespace vornalt::test {

class ServingBridge {
public:
    explicit ServingBridge(const ProcessOptions& options = {});
    ~ServingBridge();
    ServingBridge(const ServingBridge&) = delete;
    ServingBridge& operator=(const ServingBridge&) = delete;

    // Sends one frame and waits for one answer frame. None when the process ends or
    // writes something that is not a whole frame within the time allowed.
    std::optional<std::string> ask(std::string_view payload);

    // Sends one frame and returns at once, for a request that is not to be answered.
    bool send(std::string_view payload);

    pid_t pid() const { return pid_; }

    // As a crashed browser leaves the bridge: both of its pipes closed, the process
    // itself not told.
    void close_pipes();

    // Closes stdin and collects the rest: anything on stdout after the last answer,
    // stderr and the exit status.
    ProcessResult finish();

private:
    bool read_exactly(char* buffer, std::size_t size);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
};

}  // namespace vornalt::test
