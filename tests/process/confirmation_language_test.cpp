// The confirmation in the desktop's language: one recovery per language through the
// real binary and a stand-in zenity, whose arguments must carry the title and body
// byte for byte, accents and all.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "support/bridge_process.hpp"
#include "support/dialog_stand_in.hpp"
#include "support/fake_pkcs11_fixture.hpp"
#include "support/recovery_requests.hpp"

namespace vornalt::test {
namespace {

const std::string DID = "did:vornalt:01010101010101010101010101010101";
const std::string CODE = "7B1F-1DAE-51BD-7694-F03F";  // of the request sealed to PHONE_KEY_22
const std::string ORIGIN = std::string(ALLOWED_ORIGIN);

struct LanguageCase {
    const char* name;
    std::map<std::string, std::string> locale;
    int op;
    std::string title;
    std::string body;
    std::string cancel_label;
};

const LanguageCase CASES[] = {
    {"Dutch, LC_ALL over LANG",
     {{"LC_ALL", "nl_BE.UTF-8"}, {"LANG", "fr_BE.UTF-8"}},
     1,
     "Vornalt: Herstel starten",
     "U start het herstel van de Vornalt-identiteit " + DID +
         " op uw nieuwe telefoon.\n\nKoppelcode: " + CODE +
         "\n\nGa alleen verder als uw telefoon precies deze code toont. Uw eID-kaart ondertekent "
         "dit en vraagt daarna uw pincode.\n\nGevraagd door " +
         ORIGIN,
     "Annuleren"},
    {"French, LANGUAGE's first entry",
     {{"LANGUAGE", "fr:en"}, {"LANG", "nl_BE.UTF-8"}},
     3,
     "Vornalt\u00a0: Défaire une récupération",
     "Vous reprenez l’identité Vornalt " + DID +
         " avec ce téléphone.\n\nCode de couplage\u00a0: " + CODE +
         "\n\nContinuez uniquement si votre téléphone affiche exactement ce code. Votre carte eID "
         "signera cette opération, puis demandera votre code PIN.\n\nDemandé par " +
         ORIGIN,
     "Annuler"},
    {"German, de_AT",
     {{"LANG", "de_AT.UTF-8"}},
     4,
     "Vornalt: Wiederherstellung abbrechen",
     "Sie brechen von diesem Telefon aus die Wiederherstellung der Vornalt-Identität " + DID +
         " ab.\n\nKopplungscode: " + CODE +
         "\n\nFahren Sie nur fort, wenn Ihr Telefon genau diesen Code anzeigt. Ihre eID-Karte "
         "signiert dies und fragt anschließend nach Ihrem PIN-Code.\n\nAngefordert von " +
         ORIGIN,
     "Abbrechen"},
    {"English, LANGUAGE ignored in the C locale",
     {{"LANGUAGE", "fr:en"}, {"LANG", "C"}},
     2,
     "Vornalt: Complete recovery",
     "Complete the recovery of Vornalt identity " + DID +
         " to your new phone.\n\nPairing code: " + CODE +
         "\n\nOnly continue if your phone shows exactly this code. Your eID card will sign this, "
         "and then ask for your PIN.\n\nAsked by " +
         ORIGIN,
     "Cancel"},
};

bool has(const std::vector<std::string>& args, const std::string& arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

TEST(ConfirmationLanguage, DialogSpeaksTheDesktopsLanguageByteForByte) {
    FakeModule fake("slot 1 token Reader One\n");
    for (const LanguageCase& c : CASES) {
        DialogStandIn dialog(1);  // declines: the texts are all this test needs
        ProcessOptions options;
        options.env = dialog.environment();
        for (const auto& [name, value] : c.locale) options.env[name] = value;
        std::string request = valid_recovery_json(PHONE_KEY_22);
        request.replace(request.find(R"("op":1)"), 6, R"("op":)" + std::to_string(c.op));

        const ProcessResult result = run_bridge(frame(request), options);
        EXPECT_EQ(split_frames(result.out),
                  std::vector<std::string>{R"({"id":"r","ok":false,"error":"the recovery was not )"
                                           R"(confirmed","code":"user-declined"})"})
            << c.name;
        const auto args = dialog.args();
        EXPECT_TRUE(has(args, "--title=" + c.title)) << c.name << "\n" << dialog.title();
        EXPECT_TRUE(has(args, "--text=" + c.body)) << c.name << "\n" << dialog.body();
        EXPECT_TRUE(has(args, "--cancel-label=" + c.cancel_label)) << c.name;
        EXPECT_EQ(dialog.title(), c.title) << c.name;
        EXPECT_EQ(dialog.body(), c.body) << c.name;
    }
}

}  // namespace
}  // namespace vornalt::test
