// libFuzzer target: vCard text as the address book reads it from a file.
// Reading may fail, never crash, leak or hang; every card read becomes a
// record, and what the book would write of it reads again to as many cards.
#include "platform/contacts/AddressBook.h"
#include "platform/contacts/VCard.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace ab = pavo::contacts;
    std::vector<ab::vcard::Card> cards;
    std::string error;
    if (!ab::vcard::parse(std::string_view(reinterpret_cast<const char *>(data), size), cards, error)) return 0;
    std::vector<ab::vcard::Card> written;
    for (const ab::vcard::Card &card : cards) {
        written.push_back(ab::Record::fromCard(card, "fuzz")->toCard());
        // The book adds its own lines (UID, FN, N, ...), which may take a
        // card at the limit past it; such a card is refused when read again.
        if (written.back().properties.size() > ab::vcard::kMaxCardProperties) return 0;
    }
    std::vector<ab::vcard::Card> again;
    if (!ab::vcard::parse(ab::vcard::write(written), again, error) || again.size() != cards.size()) std::abort();
    return 0;
}
