#include "recovery/confirmation_texts.hpp"

#include <array>
#include <cstddef>

namespace vornalt {

namespace {

// One text in each language, in the order of platform::Language: English, Dutch,
// French, German. The texts speak to the user formally (u, vous, Sie); "Vornalt",
// the DID text, the pairing code and the origin sit in the same paragraph in every
// language, so that someone comparing codes finds them where they expect. French
// sets a no-break space before a colon, and its apostrophe is U+2019: the ASCII
// one is refused by the dialog's safety check.
using Wording = std::array<std::string_view, 4>;

struct OperationWording {
    Wording title_word;
    Wording sentence_head;  // before the DID text
    Wording sentence_tail;  // after it
};

// clang-format off
constexpr Wording TITLE_PREFIX = {
    "Vornalt: ",
    "Vornalt: ",
    "Vornalt\u00a0: ",
    "Vornalt: ",
};

// Indexed by op - 1; anything past 5 reads as a renewal.
constexpr OperationWording OPERATIONS[] = {
    {   // 1: starting a recovery
        {"Start recovery",
         "Herstel starten",
         "Démarrer la récupération",
         "Wiederherstellung starten"},
        {"Start recovering Vornalt identity ",
         "U start het herstel van de Vornalt-identiteit ",
         "Vous démarrez la récupération de l’identité Vornalt ",
         "Sie starten die Wiederherstellung der Vornalt-Identität "},
        {" to your new phone",
         " op uw nieuwe telefoon",
         " sur votre nouveau téléphone",
         " auf Ihrem neuen Telefon"},
    },
    {   // 2: completing it
        {"Complete recovery",
         "Herstel voltooien",
         "Terminer la récupération",
         "Wiederherstellung abschließen"},
        {"Complete the recovery of Vornalt identity ",
         "U voltooit het herstel van de Vornalt-identiteit ",
         "Vous terminez la récupération de l’identité Vornalt ",
         "Sie schließen die Wiederherstellung der Vornalt-Identität "},
        {" to your new phone",
         " op uw nieuwe telefoon",
         " sur votre nouveau téléphone",
         " auf Ihrem neuen Telefon ab"},
    },
    {   // 3: taking the identity back
        {"Undo a recovery",
         "Herstel ongedaan maken",
         "Défaire une récupération",
         "Wiederherstellung rückgängig machen"},
        {"Take back Vornalt identity ",
         "U haalt de Vornalt-identiteit ",
         "Vous reprenez l’identité Vornalt ",
         "Sie holen die Vornalt-Identität "},
        {" with this phone",
         " terug met deze telefoon",
         " avec ce téléphone",
         " mit diesem Telefon zurück"},
    },
    {   // 4: cancelling a recovery
        {"Cancel a recovery",
         "Herstel annuleren",
         "Annuler une récupération",
         "Wiederherstellung abbrechen"},
        {"Cancel the recovery of Vornalt identity ",
         "U annuleert het herstel van de Vornalt-identiteit ",
         "Vous annulez la récupération de l’identité Vornalt ",
         "Sie brechen von diesem Telefon aus die Wiederherstellung der Vornalt-Identität "},
        {" from this phone",
         " vanaf deze telefoon",
         " depuis ce téléphone",
         " ab"},
    },
    {   // 5: renewing it
        {"Renew recovery",
         "Herstel vernieuwen",
         "Renouveler la récupération",
         "Wiederherstellung erneuern"},
        {"Renew the recovery of Vornalt identity ",
         "U vernieuwt het herstel van de Vornalt-identiteit ",
         "Vous renouvelez la récupération de l’identité Vornalt ",
         "Sie erneuern die Wiederherstellung der Vornalt-Identität "},
        {" to your new phone",
         " op uw nieuwe telefoon",
         " sur votre nouveau téléphone",
         " auf Ihrem neuen Telefon"},
    },
};

// The body's fixed paragraphs, around the pairing code and the origin.
constexpr Wording PAIRING_CODE_LABEL = {
    "Pairing code: ",
    "Koppelcode: ",
    "Code de couplage\u00a0: ",
    "Kopplungscode: ",
};

constexpr Wording WARNING = {
    "Only continue if your phone shows exactly this code. Your eID card will sign this, and then ask for your PIN.",
    "Ga alleen verder als uw telefoon precies deze code toont. Uw eID-kaart ondertekent dit en vraagt daarna uw pincode.",
    "Continuez uniquement si votre téléphone affiche exactement ce code. Votre carte eID signera cette opération, puis demandera votre code PIN.",
    "Fahren Sie nur fort, wenn Ihr Telefon genau diesen Code anzeigt. Ihre eID-Karte signiert dies und fragt anschließend nach Ihrem PIN-Code.",
};

constexpr Wording ASKED_BY = {
    "Asked by ",
    "Gevraagd door ",
    "Demandé par ",
    "Angefordert von ",
};

constexpr Wording CANCEL_LABEL = {
    "Cancel",
    "Annuleren",
    "Annuler",
    "Abbrechen",
};
// clang-format on

std::size_t column(platform::Language language) {
    return static_cast<std::size_t>(language);
}

}  // namespace

ConfirmationTexts confirmation_texts(const RecoveryRequest& request, const std::string& did_text,
                                     const std::string& pairing_code, platform::Language language) {
    const std::size_t index = request.op >= 1 && request.op <= 5 ? request.op - 1 : 4;
    const OperationWording& wording = OPERATIONS[index];
    const std::size_t in = column(language);
    ConfirmationTexts texts;
    texts.title = std::string(TITLE_PREFIX[in]) + std::string(wording.title_word[in]);
    texts.body = std::string(wording.sentence_head[in]) + did_text +
                 std::string(wording.sentence_tail[in]) + ".\n\n" +
                 std::string(PAIRING_CODE_LABEL[in]) + pairing_code + "\n\n" +
                 std::string(WARNING[in]) + "\n\n" + std::string(ASKED_BY[in]) + request.origin;
    return texts;
}

std::string_view cancel_label(platform::Language language) {
    return CANCEL_LABEL[column(language)];
}

}  // namespace vornalt
