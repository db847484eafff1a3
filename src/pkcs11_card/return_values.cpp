#include "pkcs11_card/return_values.hpp"

#include <charconv>
#include <cstdint>
#include <unordered_map>

#include "pkcs11_card/return_values_data.hpp"

namespace vornalt {

namespace {

// The general error's value as the data file numbers it; the program never takes
// return-value numbers from the header where the file has its own.
constexpr std::uint64_t GENERAL_ERROR_VALUE = 0x5;

using DescriptionTable = std::unordered_map<std::uint64_t, std::string_view>;

// One "0xVALUE<TAB>NAME<TAB>description" line into the table; other lines (the
// header, blank ones) are passed over.
void add_line(std::string_view line, DescriptionTable& table) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("0x")) return;
    const auto first_tab = line.find('\t');
    const auto second_tab = line.find('\t', first_tab == line.npos ? line.npos : first_tab + 1);
    if (second_tab == line.npos) return;
    std::uint64_t value = 0;
    const auto digits = line.substr(2, first_tab - 2);
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return;
    table.emplace(value, line.substr(second_tab + 1));
}

const DescriptionTable& description_table() {
    static const DescriptionTable table = [] {
        DescriptionTable built;
        std::string_view rest = PKCS11_RETURN_VALUES_TSV;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            add_line(rest.substr(0, end), built);
            rest = end == rest.npos ? std::string_view() : rest.substr(end + 1);
        }
        return built;
    }();
    return table;
}

}  // namespace

std::string_view describe_return_value(CK_RV value) {
    const auto& table = description_table();
    if (const auto found = table.find(value); found != table.end()) return found->second;
    return table.at(GENERAL_ERROR_VALUE);
}

}  // namespace vornalt
