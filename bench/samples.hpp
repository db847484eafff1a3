#pragma once
// Repeated measurements of one quantity and their summary.
#include <algorithm>
#include <vector>

namespace vornalt::bench {

class Samples {
public:
    void add(double value) { values_.push_back(value); }
    bool empty() const { return values_.empty(); }
    std::size_t size() const { return values_.size(); }
    double min() const { return values_.empty() ? 0 : *std::ranges::min_element(values_); }
    double max() const { return values_.empty() ? 0 : *std::ranges::max_element(values_); }
    double median() const {
        if (values_.empty()) return 0;
        std::vector<double> sorted = values_;
        std::ranges::sort(sorted);
        return sorted[sorted.size() / 2];
    }

private:
    std::vector<double> values_;
};

}  // namespace vornalt::bench
