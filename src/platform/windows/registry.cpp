#include "platform/windows/registry.hpp"

#include <utility>

#include "platform/windows/wide_text.hpp"

namespace vornalt::platform {

namespace {

class OpenKey {
public:
    OpenKey(HKEY root, const std::wstring& subkey) {
        if (::RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key_) !=
            ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    ~OpenKey() {
        if (key_ != nullptr) ::RegCloseKey(key_);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

}  // namespace

KeyState registry_key_state(HKEY root, const std::wstring& subkey) {
    return OpenKey(root, subkey).get() != nullptr ? KeyState::present : KeyState::absent;
}

std::optional<std::string> registry_default_text(HKEY root, const std::wstring& subkey) {
    const OpenKey key(root, subkey);
    if (key.get() == nullptr) return std::nullopt;
    DWORD bytes = 0;
    if (::RegGetValueW(key.get(), nullptr, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (::RegGetValueW(key.get(), nullptr, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    return to_utf8(value);
}

}  // namespace vornalt::platform
