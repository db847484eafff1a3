#include "support/return_value_texts.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace vornalt::test {

namespace {

std::map<std::string, std::string, std::less<>> load_descriptions() {
    std::map<std::string, std::string, std::less<>> by_name;
    std::ifstream file(std::string(VORNALT_TESTS_DIR) + "/../data/pkcs11-return-values.tsv");
    std::string line;
    while (std::getline(file, line)) {
        const auto first = line.find('\t');
        const auto second = line.find('\t', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        by_name[line.substr(first + 1, second - first - 1)] = line.substr(second + 1);
    }
    return by_name;
}

}  // namespace

std::string description_of(std::string_view name) {
    static const auto descriptions = load_descriptions();
    const auto found = descriptions.find(name);
    if (found == descriptions.end()) {
        ADD_FAILURE() << name << " is not in the data file";
        return {};
    }
    return found->second;
}

std::string call_failed_text(std::string_view function, std::string_view return_value_name) {
    return "Function::" + std::string(function) +
           ": PKCS11 error: " + description_of(return_value_name);
}

}  // namespace vornalt::test
