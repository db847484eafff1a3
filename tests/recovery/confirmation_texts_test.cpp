// The confirmation's texts in all four languages, side by side: every one must pass
// the dialog's safety check, say something different for each operation, and carry
// the values the user compares in the same paragraphs as the English.
#include "recovery/confirmation_texts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "recovery/confirm.hpp"
#include "support/recovery_requests.hpp"

namespace vornalt {
namespace {

using platform::Language;

constexpr Language LANGUAGES[] = {Language::english, Language::dutch, Language::french,
                                  Language::german};
const std::string CODE = "ABCD-EF01-2345-6789-ABCD";

std::vector<std::string> paragraphs(const std::string& body) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = body.find("\n\n", start)) != std::string::npos; start = end + 2) {
        parts.push_back(body.substr(start, end - start));
    }
    parts.push_back(body.substr(start));
    return parts;
}

TEST(ConfirmationTexts, EveryLanguageAndOperationIsSafeDistinctAndInPlace) {
    RecoveryRequest r = validate_recovery_request(test::valid_recovery_request()).value();
    const std::string did = did_text(r.did);
    std::vector<std::vector<ConfirmationTexts>> all;  // [language][op - 1]
    for (const Language language : LANGUAGES) {
        const int column = static_cast<int>(language);
        std::set<std::string> titles;
        std::set<std::string> bodies;
        all.emplace_back();
        for (std::uint8_t op = 1; op <= 5; ++op) {
            r.op = op;
            const ConfirmationTexts texts = confirmation_texts(r, did, CODE, language);
            all.back().push_back(texts);
            const std::string where =
                "language " + std::to_string(column) + ", op " + std::to_string(op);
            EXPECT_TRUE(dialog_text_is_safe(texts.title)) << where << ": " << texts.title;
            EXPECT_TRUE(dialog_text_is_safe(texts.body)) << where << ": " << texts.body;
            titles.insert(texts.title);
            bodies.insert(texts.body);

            EXPECT_TRUE(texts.title.starts_with("Vornalt")) << where;
            EXPECT_EQ(texts.title.find('\n'), std::string::npos) << where;
            const auto parts = paragraphs(texts.body);
            ASSERT_EQ(parts.size(), 4u) << where << ": " << texts.body;
            EXPECT_NE(parts[0].find("Vornalt"), std::string::npos) << where;
            EXPECT_NE(parts[0].find(" " + did + " "), std::string::npos) << where;
            EXPECT_TRUE(parts[0].ends_with(".")) << where;
            EXPECT_TRUE(parts[1].ends_with(": " + CODE)) << where;
            EXPECT_EQ(parts[2].find(CODE), std::string::npos) << where;
            EXPECT_TRUE(parts[3].ends_with(" " + r.origin)) << where;
        }
        EXPECT_EQ(titles.size(), 5u) << "titles of language " << column;
        EXPECT_EQ(bodies.size(), 5u) << "bodies of language " << column;
    }
    // Each translation is one: no text is left in English.
    for (std::size_t language = 1; language < all.size(); ++language) {
        for (std::size_t op = 0; op < 5; ++op) {
            const auto english = paragraphs(all[0][op].body);
            const auto translated = paragraphs(all[language][op].body);
            EXPECT_NE(all[language][op].title, all[0][op].title) << language << " " << op;
            for (std::size_t part = 0; part < 4; ++part) {
                EXPECT_NE(translated[part], english[part]) << language << " " << op << " " << part;
            }
        }
    }
}

// Operation 5's texts serve any number validation would not let through.
TEST(ConfirmationTexts, NumbersPastFiveReadAsARenewalInEveryLanguage) {
    RecoveryRequest r = validate_recovery_request(test::valid_recovery_request()).value();
    const std::string did = did_text(r.did);
    for (const Language language : LANGUAGES) {
        r.op = 5;
        const ConfirmationTexts renewal = confirmation_texts(r, did, CODE, language);
        r.op = 200;
        const ConfirmationTexts other = confirmation_texts(r, did, CODE, language);
        EXPECT_EQ(other.title, renewal.title);
        EXPECT_EQ(other.body, renewal.body);
    }
}

}  // namespace
}  // namespace vornalt
