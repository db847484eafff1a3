// A fake PKCS#11 module for the bridge's tests: a real shared library exporting
// C_GetFunctionList, whose readers, objects and failures come from a scenario file,
// and which logs every call so a test can check what the bridge did.
//
// Environment (read on each C_GetFunctionList, which also resets all state):
//   FAKE_PKCS11_SCENARIO  path of the scenario file; unset or missing means an empty one
//   FAKE_PKCS11_LOG       path of the call log, appended to, one line per call
//
// Scenario: one directive per line; blank lines and lines starting with '#' are skipped.
//   slot <id> <token|empty> [<description>]
//       A reader. The description is the rest of the line ("hex:<digits>" for raw
//       bytes), blank-padded to the 64 bytes of CK_SLOT_INFO.
//   appear <slot-id> <n>
//       The slot is listed only from the n-th C_GetSlotList call on (a reader plugged in).
//   listed_after_info <slot-id>
//       The slot's token is left out of C_GetSlotList(CK_TRUE) until C_GetSlotInfo has
//       been called for the slot, as OpenSC does with a card it does not recognise.
//   object <attribute>=<value> ...
//       An object; handles are 1, 2, ... in file order. Attributes:
//         class=data|certificate|private_key|<number>
//         label=<v>  value=<v>  key_type=<v>  ec_params=<v>
//       where <v> is "hex:<digits>" (no digits: empty), "text:<text>", "number:<n>" (a
//       CK_ULONG, for key_type), "unreadable" (the attribute is sensitive). An
//       attribute not given is absent (CKR_ATTRIBUTE_TYPE_INVALID).
//   sign hex:<digits>
//       What C_Sign produces.
//   sign_reports <n>
//       The length C_Sign reports after filling a buffer, whatever it wrote (a middleware
//       that over- or under-reports).
//   rv <function>[#<n>[+] | @<slot>] <value>
//       The return value of every call of the function, of its n-th call (n+: and every
//       later one) or of its calls on that slot. Such a call does nothing else.
//   absurd <function>[#<n>]
//       Report an impossible size: C_GetSlotList count 5000, C_GetAttributeValue or
//       C_Sign length 16 MiB + 1, C_FindObjects count one more than asked for.
//   endless_find
//       Every C_FindObjects fills the whole buffer, repeating the search's matches (or
//       handle 1), as a module that never says it is done. It gives in only after 1000
//       calls (10,000 handles), so that a caller without a ceiling still ends.
//   null <function>
//       That function-list entry is NULL.
//   null_list
//       C_GetFunctionList returns CKR_OK without a list.
//   chatter <text>
//       Every call also prints the text and a line feed on standard output, as
//       middleware debug output does.
//
// One operation at a time per session, as many modules enforce: C_FindObjectsInit and
// C_SignInit while a search or a signing is active fail with CKR_OPERATION_ACTIVE.
// C_GetInfo answers fixed texts; C_GetTokenInfo labels a slot's token "FAKE EID <id>".
//
// Log lines: "<function> <name>=<value> ... -> 0x<return value in hex>", where the pairs
// are the call's key arguments and outputs (labels as text, or hex: when not printable).
#if defined(_WIN32) && !defined(CRYPTOKI_EXPORTS)
#define CRYPTOKI_EXPORTS  // the header then declares C_GetFunctionList as exported
#endif
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr CK_ULONG ABSURD_LENGTH = 16 * 1024 * 1024 + 1;
constexpr CK_ULONG ABSURD_SLOT_COUNT = 5000;

struct Attribute {
    bool unreadable = false;
    Bytes bytes;
};

struct Object {
    CK_OBJECT_CLASS object_class = CKO_DATA;
    std::map<CK_ATTRIBUTE_TYPE, Attribute> attributes;
};

struct Slot {
    CK_SLOT_ID id = 0;
    bool token = false;
    Bytes description;
    unsigned appears_on_call = 1;
    bool listed_after_info = false;
    bool info_asked = false;
};

// Which calls a "rv" or "absurd" directive applies to.
struct CallSelector {
    std::string function;
    unsigned call = 0;  // 0: every call
    bool and_later = false;
    std::optional<CK_SLOT_ID> slot;
    CK_RV value = CKR_OK;
};

struct Search {
    std::vector<CK_OBJECT_HANDLE> matches;
    std::size_t next = 0;
};

struct Session {
    CK_SLOT_ID slot = 0;
    std::optional<Search> search;
    std::optional<CK_MECHANISM_TYPE> signing;
};

struct State {
    std::vector<Slot> slots;
    std::vector<Object> objects;
    Bytes signature;
    std::optional<CK_ULONG> reported_signature_length;
    std::vector<CallSelector> return_values;
    std::vector<CallSelector> absurd;
    std::vector<std::string> null_entries;
    bool null_list = false;
    bool endless_find = false;
    std::string chatter;
    std::string log_path;
    std::map<std::string, unsigned> call_counts;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    CK_SESSION_HANDLE next_session = 1;
};

State state;
CK_FUNCTION_LIST function_list;

// ---- scenario --------------------------------------------------------------------

Bytes parse_hex(const std::string& digits) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

Bytes bytes_of_ulong(CK_ULONG value) {
    Bytes bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

Attribute parse_attribute_value(const std::string& text) {
    if (text == "unreadable") return Attribute{true, {}};
    if (text.starts_with("hex:")) return Attribute{false, parse_hex(text.substr(4))};
    if (text.starts_with("text:")) return Attribute{false, Bytes(text.begin() + 5, text.end())};
    if (text.starts_with("number:")) {
        return Attribute{false, bytes_of_ulong(std::stoul(text.substr(7), nullptr, 0))};
    }
    return Attribute{false, Bytes(text.begin(), text.end())};
}

CK_OBJECT_CLASS parse_class(const std::string& text) {
    if (text == "data") return CKO_DATA;
    if (text == "certificate") return CKO_CERTIFICATE;
    if (text == "private_key") return CKO_PRIVATE_KEY;
    return std::stoul(text, nullptr, 0);
}

void parse_object(std::istringstream& words) {
    Object object;
    std::string pair;
    while (words >> pair) {
        const auto equals = pair.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = pair.substr(0, equals);
        const std::string value = pair.substr(equals + 1);
        if (name == "class") object.object_class = parse_class(value);
        if (name == "label") object.attributes[CKA_LABEL] = parse_attribute_value(value);
        if (name == "value") object.attributes[CKA_VALUE] = parse_attribute_value(value);
        if (name == "key_type") object.attributes[CKA_KEY_TYPE] = parse_attribute_value(value);
        if (name == "ec_params") object.attributes[CKA_EC_PARAMS] = parse_attribute_value(value);
    }
    object.attributes[CKA_CLASS] = Attribute{false, bytes_of_ulong(object.object_class)};
    state.objects.push_back(std::move(object));
}

CallSelector parse_selector(const std::string& text) {
    CallSelector selector;
    const auto mark = text.find_first_of("#@");
    selector.function = text.substr(0, mark);
    if (mark == std::string::npos) return selector;
    std::string rest = text.substr(mark + 1);
    if (text[mark] == '@') {
        selector.slot = std::stoul(rest, nullptr, 0);
        return selector;
    }
    if (!rest.empty() && rest.back() == '+') {
        selector.and_later = true;
        rest.pop_back();
    }
    selector.call = static_cast<unsigned>(std::stoul(rest));
    return selector;
}

void parse_slot(std::istringstream& words) {
    Slot slot;
    std::string presence;
    words >> slot.id >> presence;
    slot.token = presence == "token";
    std::string description;
    std::getline(words, description);
    if (!description.empty() && description.front() == ' ') description.erase(0, 1);
    slot.description = description.starts_with("hex:")
                           ? parse_hex(description.substr(4))
                           : Bytes(description.begin(), description.end());
    state.slots.push_back(std::move(slot));
}

void load_scenario() {
    const char* path = std::getenv("FAKE_PKCS11_SCENARIO");
    if (path == nullptr) return;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream words(line);
        std::string directive;
        words >> directive;
        if (directive == "slot") {
            parse_slot(words);
        } else if (directive == "appear") {
            CK_SLOT_ID id = 0;
            unsigned call = 1;
            words >> id >> call;
            for (Slot& slot : state.slots) {
                if (slot.id == id) slot.appears_on_call = call;
            }
        } else if (directive == "listed_after_info") {
            CK_SLOT_ID id = 0;
            words >> id;
            for (Slot& slot : state.slots) {
                if (slot.id == id) slot.listed_after_info = true;
            }
        } else if (directive == "object") {
            parse_object(words);
        } else if (directive == "sign") {
            std::string value;
            words >> value;
            state.signature = parse_attribute_value(value).bytes;
        } else if (directive == "sign_reports") {
            CK_ULONG length = 0;
            words >> length;
            state.reported_signature_length = length;
        } else if (directive == "rv") {
            std::string selector, value;
            words >> selector >> value;
            state.return_values.push_back(parse_selector(selector));
            state.return_values.back().value = std::stoul(value, nullptr, 0);
        } else if (directive == "absurd") {
            std::string selector;
            words >> selector;
            state.absurd.push_back(parse_selector(selector));
        } else if (directive == "null") {
            std::string function;
            words >> function;
            state.null_entries.push_back(function);
        } else if (directive == "endless_find") {
            state.endless_find = true;
        } else if (directive == "null_list") {
            state.null_list = true;
        } else if (directive == "chatter") {
            std::getline(words >> std::ws, state.chatter);
        }
    }
}

// ---- calls -----------------------------------------------------------------------

std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

std::string label_text(const Bytes& bytes) {
    for (unsigned char b : bytes) {
        if (b < 0x21 || b > 0x7e) return "hex:" + hex(bytes);
    }
    return std::string(bytes.begin(), bytes.end());
}

// One call in progress: counts it, finds its scripted outcome, and logs it when done.
class Call {
public:
    explicit Call(const char* function, std::optional<CK_SLOT_ID> slot = std::nullopt)
        : function_(function), number_(++state.call_counts[function]), slot_(slot) {}

    // The scripted return value for this call, if any.
    std::optional<CK_RV> scripted() const {
        for (const CallSelector& selector : state.return_values) {
            if (applies(selector)) return selector.value;
        }
        return std::nullopt;
    }

    bool absurd() const {
        for (const CallSelector& selector : state.absurd) {
            if (applies(selector)) return true;
        }
        return false;
    }

    unsigned number() const { return number_; }

    Call& arg(const std::string& name, const std::string& value) {
        args_ += " " + name + "=" + value;
        return *this;
    }
    Call& arg(const std::string& name, unsigned long value) {
        return arg(name, std::to_string(value));
    }

    CK_RV done(CK_RV return_value) {
        if (!state.chatter.empty()) {
            std::printf("%s\n", state.chatter.c_str());
            std::fflush(stdout);
        }
        if (!state.log_path.empty()) {
            if (std::FILE* log = std::fopen(state.log_path.c_str(), "a")) {
                std::fprintf(log, "%s%s -> 0x%lX\n", function_.c_str(), args_.c_str(),
                             static_cast<unsigned long>(return_value));
                std::fclose(log);
            }
        }
        return return_value;
    }

private:
    bool applies(const CallSelector& selector) const {
        if (selector.function != function_) return false;
        if (selector.slot) return slot_ == selector.slot;
        if (selector.call == 0) return true;
        return selector.and_later ? number_ >= selector.call : number_ == selector.call;
    }

    std::string function_;
    unsigned number_;
    std::optional<CK_SLOT_ID> slot_;
    std::string args_;
};

std::string pointer_text(const void* pointer) {
    return pointer == nullptr ? "null" : "set";
}

CK_RV fake_Initialize(CK_VOID_PTR init_args) {
    Call call("C_Initialize");
    if (init_args != nullptr) {
        const auto* args = static_cast<CK_C_INITIALIZE_ARGS*>(init_args);
        const bool callbacks =
            args->CreateMutex || args->DestroyMutex || args->LockMutex || args->UnlockMutex;
        call.arg("flags", args->flags)
            .arg("mutex_callbacks", callbacks ? "set" : "null")
            .arg("reserved", pointer_text(args->pReserved));
    } else {
        call.arg("args", "null");
    }
    return call.done(call.scripted().value_or(CKR_OK));
}

CK_RV fake_Finalize(CK_VOID_PTR reserved) {
    Call call("C_Finalize");
    call.arg("reserved", pointer_text(reserved));
    return call.done(call.scripted().value_or(CKR_OK));
}

CK_RV fake_GetSlotList(CK_BBOOL token_present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    Call call("C_GetSlotList");
    call.arg("token_present", token_present ? 1UL : 0UL).arg("list", pointer_text(list));
    if (auto scripted = call.scripted()) return call.done(*scripted);
    if (call.absurd()) {
        *count = ABSURD_SLOT_COUNT;
        call.arg("count", *count);
        return call.done(CKR_OK);
    }
    std::vector<CK_SLOT_ID> visible;
    for (const Slot& slot : state.slots) {
        const bool token_listed = slot.token && (!slot.listed_after_info || slot.info_asked);
        if (slot.appears_on_call <= call.number() && (!token_present || token_listed)) {
            visible.push_back(slot.id);
        }
    }
    CK_RV result = CKR_OK;
    if (list != nullptr) {
        if (*count < visible.size()) {
            result = CKR_BUFFER_TOO_SMALL;
        } else {
            std::copy(visible.begin(), visible.end(), list);
        }
    }
    *count = visible.size();
    call.arg("count", *count);
    return call.done(result);
}

CK_RV fake_GetSlotInfo(CK_SLOT_ID slot_id, CK_SLOT_INFO_PTR info) {
    Call call("C_GetSlotInfo", slot_id);
    call.arg("slot", slot_id);
    if (auto scripted = call.scripted()) return call.done(*scripted);
    for (Slot& slot : state.slots) {
        if (slot.id != slot_id) continue;
        slot.info_asked = true;
        std::memset(info, 0, sizeof(*info));
        std::memset(info->slotDescription, ' ', sizeof(info->slotDescription));
        std::memcpy(info->slotDescription, slot.description.data(),
                    std::min(slot.description.size(), sizeof(info->slotDescription)));
        std::memset(info->manufacturerID, ' ', sizeof(info->manufacturerID));
        info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (slot.token ? CKF_TOKEN_PRESENT : 0);
        return call.done(CKR_OK);
    }
    return call.done(CKR_SLOT_ID_INVALID);
}

// A blank-padded Cryptoki text field.
template <std::size_t N>
void fill_padded(CK_UTF8CHAR (&field)[N], const std::string& text) {
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

CK_RV fake_GetInfo(CK_INFO_PTR info) {
    Call call("C_GetInfo");
    if (auto scripted = call.scripted()) return call.done(*scripted);
    std::memset(info, 0, sizeof(*info));
    info->cryptokiVersion = {2, 40};
    fill_padded(info->manufacturerID, "Vornalt tests");
    fill_padded(info->libraryDescription, "fake PKCS#11 module");
    info->libraryVersion = {1, 0};
    return call.done(CKR_OK);
}

// Every token is labelled "FAKE EID <slot id>"; a slot without one has none.
CK_RV fake_GetTokenInfo(CK_SLOT_ID slot_id, CK_TOKEN_INFO_PTR info) {
    Call call("C_GetTokenInfo", slot_id);
    call.arg("slot", slot_id);
    if (auto scripted = call.scripted()) return call.done(*scripted);
    for (const Slot& slot : state.slots) {
        if (slot.id != slot_id) continue;
        if (!slot.token) return call.done(CKR_TOKEN_NOT_PRESENT);
        std::memset(info, 0, sizeof(*info));
        fill_padded(info->label, "FAKE EID " + std::to_string(slot_id));
        fill_padded(info->manufacturerID, "Vornalt tests");
        fill_padded(info->model, "fake");
        fill_padded(info->serialNumber, std::to_string(slot_id));
        info->flags = CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED;
        return call.done(CKR_OK);
    }
    return call.done(CKR_SLOT_ID_INVALID);
}

CK_RV fake_OpenSession(CK_SLOT_ID slot_id, CK_FLAGS flags, CK_VOID_PTR application,
                       CK_NOTIFY notify, CK_SESSION_HANDLE_PTR handle) {
    Call call("C_OpenSession", slot_id);
    call.arg("slot", slot_id)
        .arg("flags", flags)
        .arg("application", pointer_text(application))
        .arg("notify", notify == nullptr ? "null" : "set");
    if (auto scripted = call.scripted()) return call.done(*scripted);
    *handle = state.next_session++;
    state.sessions[*handle] = Session{slot_id, std::nullopt, std::nullopt};
    call.arg("session", *handle);
    return call.done(CKR_OK);
}

CK_RV fake_CloseSession(CK_SESSION_HANDLE handle) {
    Call call("C_CloseSession");
    call.arg("session", handle);
    if (auto scripted = call.scripted()) return call.done(*scripted);
    return call.done(state.sessions.erase(handle) == 1 ? CKR_OK : CKR_SESSION_HANDLE_INVALID);
}

CK_RV fake_Login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin,
                 CK_ULONG pin_length) {
    Call call("C_Login");
    call.arg("session", handle)
        .arg("user", user)
        .arg("pin", pointer_text(pin))
        .arg("pin_length", pin_length);
    if (auto scripted = call.scripted()) return call.done(*scripted);
    return call.done(state.sessions.contains(handle) ? CKR_OK : CKR_SESSION_HANDLE_INVALID);
}

CK_RV fake_Logout(CK_SESSION_HANDLE handle) {
    Call call("C_Logout");
    call.arg("session", handle);
    return call.done(call.scripted().value_or(CKR_OK));
}

bool matches(const Object& object, const CK_ATTRIBUTE& wanted) {
    const auto found = object.attributes.find(wanted.type);
    if (found == object.attributes.end() || found->second.unreadable) return false;
    const Bytes& have = found->second.bytes;
    return have.size() == wanted.ulValueLen &&
           (have.empty() || std::memcmp(have.data(), wanted.pValue, have.size()) == 0);
}

CK_RV fake_FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR search_template,
                           CK_ULONG count) {
    Call call("C_FindObjectsInit");
    call.arg("session", handle);
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& wanted = search_template[i];
        const auto* bytes = static_cast<const unsigned char*>(wanted.pValue);
        const Bytes value(bytes, bytes + wanted.ulValueLen);
        if (wanted.type == CKA_CLASS && wanted.ulValueLen == sizeof(CK_ULONG)) {
            CK_ULONG object_class = 0;
            std::memcpy(&object_class, bytes, sizeof(object_class));
            call.arg("class", object_class);
        } else if (wanted.type == CKA_LABEL) {
            call.arg("label", label_text(value));
        } else {
            call.arg("attribute" + std::to_string(wanted.type), "hex:" + hex(value));
        }
    }
    if (auto scripted = call.scripted()) return call.done(*scripted);
    const auto session = state.sessions.find(handle);
    if (session == state.sessions.end()) return call.done(CKR_SESSION_HANDLE_INVALID);
    if (session->second.search || session->second.signing) return call.done(CKR_OPERATION_ACTIVE);
    Search search;
    for (std::size_t index = 0; index < state.objects.size(); ++index) {
        bool all = true;
        for (CK_ULONG i = 0; i < count; ++i)
            all = all && matches(state.objects[index], search_template[i]);
        if (all) search.matches.push_back(index + 1);
    }
    session->second.search = std::move(search);
    return call.done(CKR_OK);
}

CK_RV fake_FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max_count,
                       CK_ULONG_PTR count) {
    Call call("C_FindObjects");
    call.arg("session", handle).arg("max", max_count);
    if (auto scripted = call.scripted()) return call.done(*scripted);
    const auto session = state.sessions.find(handle);
    if (session == state.sessions.end()) return call.done(CKR_SESSION_HANDLE_INVALID);
    if (!session->second.search) return call.done(CKR_OPERATION_NOT_INITIALIZED);
    Search& search = *session->second.search;
    CK_ULONG given = 0;
    constexpr unsigned ENDLESS_FIND_GIVES_IN = 1000;
    if (state.endless_find && call.number() <= ENDLESS_FIND_GIVES_IN) {
        for (; given < max_count; ++given, ++search.next) {
            objects[given] =
                search.matches.empty() ? 1 : search.matches[search.next % search.matches.size()];
        }
    }
    while (given < max_count && search.next < search.matches.size()) {
        objects[given++] = search.matches[search.next++];
    }
    *count = call.absurd() ? max_count + 1 : given;
    call.arg("count", *count);
    return call.done(CKR_OK);
}

CK_RV fake_FindObjectsFinal(CK_SESSION_HANDLE handle) {
    Call call("C_FindObjectsFinal");
    call.arg("session", handle);
    if (auto scripted = call.scripted()) return call.done(*scripted);
    const auto session = state.sessions.find(handle);
    if (session == state.sessions.end()) return call.done(CKR_SESSION_HANDLE_INVALID);
    if (!session->second.search) return call.done(CKR_OPERATION_NOT_INITIALIZED);
    session->second.search.reset();
    return call.done(CKR_OK);
}

CK_RV fake_GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object,
                             CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    Call call("C_GetAttributeValue");
    call.arg("session", handle).arg("object", object);
    if (count >= 1) {
        call.arg("type", attributes[0].type).arg("buffer", pointer_text(attributes[0].pValue));
    }
    if (auto scripted = call.scripted()) return call.done(*scripted);
    if (!state.sessions.contains(handle)) return call.done(CKR_SESSION_HANDLE_INVALID);
    if (object == 0 || object > state.objects.size()) return call.done(CKR_OBJECT_HANDLE_INVALID);
    const Object& found = state.objects[object - 1];
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& wanted = attributes[i];
        const auto attribute = found.attributes.find(wanted.type);
        if (attribute == found.attributes.end()) {
            wanted.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (attribute->second.unreadable) {
            wanted.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_ATTRIBUTE_SENSITIVE;
        } else if (wanted.pValue == nullptr) {
            wanted.ulValueLen = call.absurd() ? ABSURD_LENGTH : attribute->second.bytes.size();
        } else if (wanted.ulValueLen < attribute->second.bytes.size()) {
            wanted.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_BUFFER_TOO_SMALL;
        } else {
            const Bytes& bytes = attribute->second.bytes;
            if (!bytes.empty()) std::memcpy(wanted.pValue, bytes.data(), bytes.size());
            wanted.ulValueLen = bytes.size();
        }
    }
    if (count >= 1) call.arg("length", attributes[0].ulValueLen);
    return call.done(result);
}

CK_RV fake_SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    Call call("C_SignInit");
    call.arg("session", handle).arg("mechanism", mechanism->mechanism).arg("key", key);
    call.arg("parameter", pointer_text(mechanism->pParameter));
    if (auto scripted = call.scripted()) return call.done(*scripted);
    const auto session = state.sessions.find(handle);
    if (session == state.sessions.end()) return call.done(CKR_SESSION_HANDLE_INVALID);
    if (session->second.search || session->second.signing) return call.done(CKR_OPERATION_ACTIVE);
    session->second.signing = mechanism->mechanism;
    return call.done(CKR_OK);
}

CK_RV fake_Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG data_length,
                CK_BYTE_PTR signature, CK_ULONG_PTR signature_length) {
    Call call("C_Sign");
    call.arg("session", handle)
        .arg("data", "hex:" + hex(Bytes(data, data + data_length)))
        .arg("output", pointer_text(signature));
    if (auto scripted = call.scripted()) {
        // A failed C_Sign ends the signing operation, as the standard has it.
        if (auto session = state.sessions.find(handle); session != state.sessions.end()) {
            session->second.signing.reset();
        }
        return call.done(*scripted);
    }
    const auto session = state.sessions.find(handle);
    if (session == state.sessions.end()) return call.done(CKR_SESSION_HANDLE_INVALID);
    if (!session->second.signing) return call.done(CKR_OPERATION_NOT_INITIALIZED);
    const Bytes& produced = state.signature;
    CK_RV result = CKR_OK;
    if (signature == nullptr) {
        *signature_length = call.absurd() ? ABSURD_LENGTH : produced.size();
    } else if (*signature_length < produced.size()) {
        *signature_length = produced.size();
        result = CKR_BUFFER_TOO_SMALL;
    } else {
        if (!produced.empty()) std::memcpy(signature, produced.data(), produced.size());
        *signature_length = call.absurd()
                                ? ABSURD_LENGTH
                                : state.reported_signature_length.value_or(produced.size());
        session->second.signing.reset();
    }
    call.arg("length", *signature_length);
    return call.done(result);
}

template <class Entry>
void set_entry(Entry& entry, Entry function, const char* name) {
    bool nulled = false;
    for (const std::string& null_entry : state.null_entries) nulled = nulled || null_entry == name;
    entry = nulled ? nullptr : function;
}

void build_function_list() {
    std::memset(&function_list, 0, sizeof(function_list));
    function_list.version = {2, 40};
    set_entry(function_list.C_Initialize, &fake_Initialize, "C_Initialize");
    set_entry(function_list.C_Finalize, &fake_Finalize, "C_Finalize");
    set_entry(function_list.C_GetInfo, &fake_GetInfo, "C_GetInfo");
    set_entry(function_list.C_GetSlotList, &fake_GetSlotList, "C_GetSlotList");
    set_entry(function_list.C_GetSlotInfo, &fake_GetSlotInfo, "C_GetSlotInfo");
    set_entry(function_list.C_GetTokenInfo, &fake_GetTokenInfo, "C_GetTokenInfo");
    set_entry(function_list.C_OpenSession, &fake_OpenSession, "C_OpenSession");
    set_entry(function_list.C_CloseSession, &fake_CloseSession, "C_CloseSession");
    set_entry(function_list.C_Login, &fake_Login, "C_Login");
    set_entry(function_list.C_Logout, &fake_Logout, "C_Logout");
    set_entry(function_list.C_FindObjectsInit, &fake_FindObjectsInit, "C_FindObjectsInit");
    set_entry(function_list.C_FindObjects, &fake_FindObjects, "C_FindObjects");
    set_entry(function_list.C_FindObjectsFinal, &fake_FindObjectsFinal, "C_FindObjectsFinal");
    set_entry(function_list.C_GetAttributeValue, &fake_GetAttributeValue, "C_GetAttributeValue");
    set_entry(function_list.C_SignInit, &fake_SignInit, "C_SignInit");
    set_entry(function_list.C_Sign, &fake_Sign, "C_Sign");
}

}  // namespace

#if defined(_WIN32)
#define FAKE_PKCS11_EXPORT __declspec(dllexport)
#else
#define FAKE_PKCS11_EXPORT __attribute__((visibility("default")))
#endif

extern "C" FAKE_PKCS11_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    state = State{};
    const char* log_path = std::getenv("FAKE_PKCS11_LOG");
    state.log_path = log_path != nullptr ? log_path : "";
    load_scenario();
    build_function_list();

    Call call("C_GetFunctionList");
    if (auto scripted = call.scripted()) return call.done(*scripted);
    *list = state.null_list ? nullptr : &function_list;
    return call.done(CKR_OK);
}
