#include "pkcs11_card/object_search.hpp"

#include <array>
#include <utility>

#include "pkcs11_card/untrusted_limits.hpp"

namespace vornalt {

namespace {

constexpr CK_ULONG HANDLES_PER_CALL = 10;

// An active C_FindObjectsInit..C_FindObjectsFinal operation on a session.
class ActiveSearch {
public:
    static Pkcs11Result<ActiveSearch> begin(const CardSession& session,
                                            std::span<CK_ATTRIBUTE> search_template) {
        if (auto started = session.context().call(
                "FindObjectsInit", &CK_FUNCTION_LIST::C_FindObjectsInit, session.handle(),
                search_template.data(), static_cast<CK_ULONG>(search_template.size()));
            !started) {
            return std::unexpected(started.error());
        }
        return ActiveSearch(session);
    }

    ActiveSearch(ActiveSearch&& other) noexcept
        : session_(std::exchange(other.session_, nullptr)) {}
    ActiveSearch& operator=(ActiveSearch&&) = delete;

    // Ends a search left open by an early return, quietly.
    ~ActiveSearch() {
        if (session_ != nullptr) (void)finish();
    }

    // C_FindObjects until it has nothing more, up to MAX_FOUND_OBJECTS handles. A failed
    // call leaves the search as the middleware has it: no C_FindObjectsFinal follows.
    Pkcs11Result<std::vector<CK_OBJECT_HANDLE>> collect() {
        std::vector<CK_OBJECT_HANDLE> found;
        std::array<CK_OBJECT_HANDLE, HANDLES_PER_CALL> batch{};
        for (;;) {
            CK_ULONG count = 0;
            auto fetched = session_->context().call("FindObjects", &CK_FUNCTION_LIST::C_FindObjects,
                                                    session_->handle(), batch.data(),
                                                    HANDLES_PER_CALL, &count);
            if (fetched && count > HANDLES_PER_CALL) {
                fetched =
                    std::unexpected(Pkcs11Error::call_failed("FindObjects", CKR_GENERAL_ERROR));
            }
            if (!fetched) {
                session_ = nullptr;
                return std::unexpected(fetched.error());
            }
            if (count == 0) return found;
            // The search stays open, so the destructor ends it before the session is used again.
            if (found.size() + count > MAX_FOUND_OBJECTS) {
                return std::unexpected(Pkcs11Error::call_failed("FindObjects", CKR_GENERAL_ERROR));
            }
            found.insert(found.end(), batch.begin(), batch.begin() + count);
        }
    }

    Pkcs11Status finish() {
        const CardSession* session = std::exchange(session_, nullptr);
        return session->context().call("FindObjectsFinal", &CK_FUNCTION_LIST::C_FindObjectsFinal,
                                       session->handle());
    }

private:
    explicit ActiveSearch(const CardSession& session) : session_(&session) {}
    const CardSession* session_;  // null once finished or abandoned
};

}  // namespace

Pkcs11Result<std::vector<CK_OBJECT_HANDLE>> find_objects(const CardSession& session,
                                                         std::span<CK_ATTRIBUTE> search_template) {
    auto search = ActiveSearch::begin(session, search_template);
    if (!search) return std::unexpected(search.error());
    auto found = search->collect();
    if (!found) return std::unexpected(found.error());
    if (auto finished = search->finish(); !finished) return std::unexpected(finished.error());
    return found;
}

std::expected<std::optional<CK_OBJECT_HANDLE>, std::string> find_first_object(
    const CardSession& session, CK_OBJECT_CLASS object_class, std::string_view label) {
    std::array<CK_ATTRIBUTE, 2> search_template = {{
        {CKA_CLASS, &object_class, sizeof(object_class)},
        {CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())},
    }};
    auto found = find_objects(session, search_template);
    if (!found) return std::unexpected("find_objects: " + found.error().text());
    if (found->empty()) return std::nullopt;
    return found->front();
}

}  // namespace vornalt
