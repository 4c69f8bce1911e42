// The address book: what the vCard reader accepts and refuses, what a save
// writes (read back by ours and by Python's vobject, and vobject's cards by
// ours), that a change made on disk since a record was read is never
// overwritten, malformed files left alone, access and the device's own
// additions.
#include "platform/contacts/AddressBook.h"
#include "platform/contacts/VCard.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/scheduler.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSFileManager.h"

#include "support/device_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace address_book_test {

namespace fs = std::filesystem;
namespace ab = pavo::contacts;
using pavo::dispatch::RunLoop;

using pavo_test::readFile;
using pavo_test::writeFile;

// Hands a file to the Python vobject script and returns what it prints. In "read" mode that is the
// parsed card, which tests search for fragments; in "write" mode the script creates the file and
// any output counts as a failure.
std::string peer(const std::string &mode, const fs::path &file) {
    return pavo_test::runPeer("tests/platform/contacts/vcard_peer.py", mode, file);
}

// Gives each test contacts access and the path of the Contacts folder under the device data. The
// fixture has the same name as the class it tests, so the real one is always written
// ab::AddressBook here. SetUp only works out the folder's path, which is why tests that write
// cards before any save create the directory themselves.
class AddressBook : public pavo_test::DeviceDataTest {
  protected:
    void SetUp() override {
        DeviceDataTest::SetUp();
        pavo::hub::deviceHub().setPermissionStatus("contacts", "authorized");
        folder = data / "Contacts";
    }
    // Each call makes a separate book over the same folder, which lets a test check what reached
    // the disk, or play a second process. EXPECT is used because gtest's fatal assertions need a
    // function returning void; on failure the caller gets the null book.
    std::shared_ptr<ab::AddressBook> open() {
        std::string error;
        auto book = ab::AddressBook::create(error);
        EXPECT_TRUE(book) << error;
        return book;
    }
    // The record belongs to no book until the test adds it.
    static ab::RecordRef person(const std::string &first, const std::string &last) {
        auto r = std::make_shared<ab::Record>(ab::kABPersonType, "");
        std::string why;
        r->setValue(ab::kABPersonFirstNameProperty, ab::Value::ofText(first), why);
        r->setValue(ab::kABPersonLastNameProperty, ab::Value::ofText(last), why);
        return r;
    }
    static void save(ab::AddressBook &book) {
        int code = 0;
        std::string error;
        ASSERT_TRUE(book.save(code, error)) << error;
    }
    // The placeholder makes a missing name show up as a failed comparison instead of a null
    // dereference.
    static std::string first(const ab::RecordRef &r) {
        auto v = r->value(ab::kABPersonFirstNameProperty);
        return v ? v->string : "(none)";
    }

    fs::path folder;
};

TEST(VCardText, ReadsBothVersionsAndNamesTheLineOfEachFault) {
    struct Case {
        const char *text;
        const char *error; // empty: reads
    };
    const Case cases[] = {
        {"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nN:;A;;;\r\nEND:VCARD\r\n", ""},
        {"BEGIN:VCARD\nVERSION:4.0\nFN:B\nEMAIL;TYPE=work;PREF=1:b@example.org\nEND:VCARD\n", ""},
        {"begin:vcard\nversion:3.0\nfn:folded\n  line\nend:vcard\n", ""},
        {"BEGIN:VCARD\nVERSION:2.1\nFN:old\nEND:VCARD\n", "line 2: vCard version 2.1 is not read (3.0 and 4.0 are)"},
        {"BEGIN:VCARD\nVERSION:3.0\nFN A\nEND:VCARD\n", "line 3: a content line needs a \":\" before its value"},
        {"BEGIN:VCARD\nVERSION:3.0\nFN:open\n", "line 1: the card begun here has no END:VCARD"},
        {"FN:outside\n", "line 1: expected BEGIN:VCARD"},
        {"BEGIN:VCARD\nFN:no version\nEND:VCARD\n", "line 1: the card has no VERSION"},
        {"BEGIN:VCARD\nVERSION:3.0\nNOTE;X-Q=\"open:value\nEND:VCARD\n", "line 3: a quoted parameter value is not closed"},
        {"BEGIN:VCARD\nVERSION:3.0\nBEGIN:VCARD\nEND:VCARD\n", "line 3: a card begins inside the card of line 1"},
    };
    for (const Case &c : cases) {
        std::vector<ab::vcard::Card> cards;
        std::string error;
        bool ok = ab::vcard::parse(c.text, cards, error);
        if (*c.error) {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_EQ(error, c.error) << c.text;
        } else {
            EXPECT_TRUE(ok) << c.text << error;
            EXPECT_EQ(cards.size(), 1u) << c.text;
        }
    }
    std::vector<ab::vcard::Card> cards;
    std::string error;
    ASSERT_TRUE(ab::vcard::parse("BEGIN:VCARD\nVERSION:3.0\nFN:folded\n  line\nEND:VCARD\n", cards, error));
    // Unfolding removes the line break and one space. The input has two spaces, so the second
    // stays as the gap between the words.
    EXPECT_EQ(cards[0].find("FN")->value, "folded line");
    // Only bare semicolons separate components; escaped ones are text. The input therefore gives
    // three parts, not four, with `\,` and `\n` unescaped inside the last.
    EXPECT_EQ(ab::vcard::components("a;b\\;c;d\\,e\\n"), (std::vector<std::string>{"a", "b;c", "d,e\n"}));
}

// A file past any limit is refused whole, naming the line that went past.
TEST(VCardText, AFilePastALimitIsRefusedNamingTheLine) {
    namespace v = ab::vcard;
    auto card = [](const std::string &inside) {
        return "BEGIN:VCARD\nVERSION:3.0\n" + inside + "END:VCARD\n";
    };
    std::string manyParams = "NOTE";
    // The `<=` goes one past the limit: 65 parameters where 64 are allowed.
    for (size_t i = 0; i <= v::kMaxParams; ++i)
        manyParams += ";X-P" + std::to_string(i) + "=1";
    std::string manyProperties, manyLines, manyCards;
    for (size_t i = 0; i <= v::kMaxCardProperties; ++i)
        manyProperties += "NOTE:n\n";
    // Repeated VERSION lines keep nothing, so only the count of lines grows.
    for (size_t i = 0; i < v::kMaxLines; ++i)
        manyLines += "VERSION:3.0\n";
    for (size_t i = 0; i <= v::kMaxCards; ++i)
        manyCards += "BEGIN:VCARD\nVERSION:3.0\nEND:VCARD\n";
    struct Case {
        std::string text;
        std::string error;
    };
    // In the second case each physical line is about half the limit; only the unfolded line, two
    // halves plus the five bytes of "NOTE:", goes over. The limit therefore applies after
    // unfolding, and the error names the line where the content line starts. The whole text stays
    // below the file limit, so that check does not fire first.
    const Case cases[] = {
        {std::string(v::kMaxFileBytes + 1, 'x'),
         "line 1: the file has 16777217 bytes, more than the 16777216"},
        {card("NOTE:" + std::string(v::kMaxLineBytes / 2, 'a') + "\n " +
              std::string(v::kMaxLineBytes / 2, 'b') + "\n"),
         "line 3: a content line longer than 8388608 bytes"},
        {card(manyParams + ":v\n"), "line 3: more than 64 parameters"},
        {card(manyProperties), "line 5003: the card of line 1 has more than 5000 properties"},
        {card(manyLines), "line " + std::to_string(v::kMaxLines + 1) + ": more than " +
                              std::to_string(v::kMaxLines) + " content lines"},
        {manyCards, "line 300001: more than 100000 cards"},
    };
    for (const Case &c : cases) {
        std::vector<v::Card> cards;
        std::string error;
        EXPECT_FALSE(v::parse(c.text, cards, error)) << c.error;
        // Only the beginning is compared, so a message may go on after the expected text.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    }
}

// Lines fold at 75 octets; a character of several octets is never split.
TEST(VCardText, LongLinesFoldAt75OctetsKeepingCharactersWhole) {
    namespace v = ab::vcard;
    // The values hold characters of one, two, three and four bytes. Each is written twice in a row
    // below, so that its characters can meet the folds at different offsets.
    const std::string values[] = {std::string(200, 'a'), "é" + std::string(300, 'e') + "é",
                                  std::string(73, 'x') + "€€€€€€" + std::string(100, 'y'), "a😀b😀c😀d😀e😀f😀g😀"};
    for (const std::string &value : values) {
        v::Card card;
        card.version = "3.0";
        card.properties.push_back({"", "NOTE", {}, value + value});
        std::string text = v::write({card});
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            std::string line = text.substr(start, end - start);
            // The length leaves out the CRLF but includes the space that opens a continuation
            // line.
            EXPECT_LE(line.size(), 75u) << line;
            // Each physical line is whole UTF-8 on its own.
            if (!line.empty()) {
                // Skips the fold's own space, then checks that the first byte is not of the form
                // 10xxxxxx. Such a byte continues a character, which would mean the fold had cut
                // one in two.
                EXPECT_NE(static_cast<unsigned char>(line[0] == ' ' && line.size() > 1 ? line[1] : line[0]) &
                              0xC0,
                          0x80u)
                    << line;
                // Walks back over continuation bytes to the lead byte of the last character, whose
                // value tells how many bytes the character needs. For a line ending in "€" (E2 82
                // AC), i stops just after E2, want is 3, and size - (i - 1) is 3 as well. A
                // smaller count would mean the tail had moved to the next line.
                size_t i = line.size();
                while (i > 0 && (static_cast<unsigned char>(line[i - 1]) & 0xC0) == 0x80)
                    --i;
                unsigned char lead = i > 0 ? static_cast<unsigned char>(line[i - 1]) : 0;
                size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
                EXPECT_EQ(line.size() - (i - 1), want) << line;
            }
            start = end + 2;
        }
        std::vector<v::Card> again;
        std::string error;
        ASSERT_TRUE(v::parse(text, again, error)) << error;
        EXPECT_EQ(again[0].find("NOTE")->value, value + value);
    }
}

TEST_F(AddressBook, APersonSavedIsReadBackWithEveryProperty) {
    auto book = open();
    auto p = person("Grace", "Hopper");
    std::string why;
    // The semicolon is deliberate: a card's ORG value separates organization from department with
    // one, so if it were written unescaped the name would come back as "Navy" alone.
    p->setValue(ab::kABPersonOrganizationProperty, ab::Value::ofText("Navy; Research"), why);
    p->setValue(ab::kABPersonNoteProperty, ab::Value::ofText("line one\nline two, with a comma"), why);
    // The first number is midnight UTC, 23034 days of 86400 seconds before 1970. Twelve hours are
    // added because a birthday is held as noon of its day, and the read-back below expects that
    // same noon.
    p->setValue(ab::kABPersonBirthdayProperty, ab::Value::ofDate(-1990137600 + 12 * 3600), why); // 1906-12-09
    auto emails = std::make_shared<ab::MultiValue>();
    emails->add(ab::Value::ofText("grace@example.org"), ab::kABWorkLabel);
    emails->add(ab::Value::ofText("g@example.net"), "conference");
    ASSERT_TRUE(p->setMultiValue(ab::kABPersonEmailProperty, emails, why)) << why;
    auto addresses = std::make_shared<ab::MultiValue>();
    // The kind has to be set before the first add, because a list refuses values of another kind.
    addresses->kind = ab::kABMultiDictionaryPropertyType;
    addresses->add(ab::Value::ofDictionary({{ab::kABPersonAddressStreetKey, "1 Main St"},
                                            {ab::kABPersonAddressCityKey, "Arlington"},
                                            {ab::kABPersonAddressCountryCodeKey, "us"}}),
                   ab::kABHomeLabel);
    ASSERT_TRUE(p->setMultiValue(ab::kABPersonAddressProperty, addresses, why)) << why;
    p->setImage({0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});
    ASSERT_TRUE(book->addRecord(p, why)) << why;
    save(*book);
    ab::ABRecordID id = p->recordID();

    // A second book has only the files to go by, so every check from here on tests what was
    // written and not the objects in memory.
    auto again = open();
    ab::RecordRef r = again->record(id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->compositeName(), "Grace Hopper");
    EXPECT_EQ(r->value(ab::kABPersonOrganizationProperty)->string, "Navy; Research");
    EXPECT_EQ(r->value(ab::kABPersonNoteProperty)->string, "line one\nline two, with a comma");
    EXPECT_EQ(r->value(ab::kABPersonBirthdayProperty)->real, -1990137600 + 12 * 3600);
    ab::MultiValueRef m = r->multiValue(ab::kABPersonEmailProperty);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->elements.size(), 2u);
    EXPECT_EQ(m->elements[0].label, ab::kABWorkLabel);
    // A label that is not one of the predefined ones must come back word for word.
    EXPECT_EQ(m->elements[1].label, "conference");
    EXPECT_EQ(m->elements[1].value.string, "g@example.net");
    auto a = r->multiValue(ab::kABPersonAddressProperty)->elements.at(0);
    EXPECT_EQ(a.label, ab::kABHomeLabel);
    EXPECT_EQ(a.value.dict.at(ab::kABPersonAddressCityKey), "Arlington");
    EXPECT_EQ(a.value.dict.at(ab::kABPersonAddressCountryCodeKey), "us");
    EXPECT_EQ(r->image(), (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}));
    // The test never set this property; it was filled in on the way to the file.
    EXPECT_TRUE(r->value(ab::kABPersonCreationDateProperty));
    // One card per file, in version 3.0.
    std::string text = readFile(folder / (p->uid() + ".vcf"));
    EXPECT_NE(text.find("VERSION:3.0\r\n"), std::string::npos);
}

TEST_F(AddressBook, VobjectReadsOurCardsAndWeReadVobjects) {
    auto book = open();
    auto p = person("Ada", "Lovelace");
    std::string why;
    p->setValue(ab::kABPersonNoteProperty, ab::Value::ofText("semi; colon, comma\nnew line"), why);
    // Midnight UTC is 57321 days before 1970. The count does not fit in 32 bits, and the ".0"
    // makes the sum a double.
    p->setValue(ab::kABPersonBirthdayProperty, ab::Value::ofDate(-4952534400.0 + 12 * 3600), why); // 1813-01-23
    auto phones = std::make_shared<ab::MultiValue>();
    phones->add(ab::Value::ofText("+44 1234"), ab::kABPersonPhoneMobileLabel);
    p->setMultiValue(ab::kABPersonPhoneProperty, phones, why);
    book->addRecord(p, why);
    save(*book);
    std::string read = peer("read", folder / (p->uid() + ".vcf"));
    EXPECT_NE(read.find("\"fn\": \"Ada Lovelace\""), std::string::npos) << read;
    // N puts the family name first, the reverse of FN, and keeps its empty parts: five in all.
    EXPECT_NE(read.find("\"n\": [\"Lovelace\", \"Ada\", \"\", \"\", \"\"]"), std::string::npos) << read;
    EXPECT_NE(read.find("\"note\": \"semi; colon, comma\\nnew line\""), std::string::npos) << read;
    // The mobile label travels as the vCard type "cell".
    EXPECT_NE(read.find("\"tels\": [[\"+44 1234\", [\"cell\"]]]"), std::string::npos) << read;
    EXPECT_NE(read.find("\"bday\": \"1813-01-23\""), std::string::npos) << read;
    EXPECT_NE(read.find("\"uid\": \"" + p->uid() + "\""), std::string::npos) << read;

    // A file of vobject's with two cards, copied into the folder.
    std::string out = peer("write", folder / "theirs.vcf");
    ASSERT_TRUE(out.empty()) << out;
    RunLoop::main().runUntilIdle();
    // Reverting reads the folder again, which is how the file written behind the book's back
    // becomes visible.
    book->revert();
    // The search ignores case. It finds two people, the one saved above and the one from vobject's
    // file.
    std::vector<ab::RecordRef> people = book->peopleWithName("lovelace");
    ASSERT_EQ(people.size(), 2u);
    // The order of the two matches is not relied on: the one with another UID than ours is
    // vobject's.
    ab::RecordRef ada = people[0]->uid() == p->uid() ? people[1] : people[0];
    EXPECT_EQ(ada->compositeName(), "Ada Lovelace");
    auto emails = ada->multiValue(ab::kABPersonEmailProperty);
    ASSERT_TRUE(emails);
    ASSERT_EQ(emails->elements.size(), 2u);
    EXPECT_EQ(emails->elements[0].value.string, "ada@example.org");
    EXPECT_EQ(emails->elements[0].label, ab::kABWorkLabel);
    EXPECT_EQ(emails->elements[1].label, ab::kABHomeLabel);
    EXPECT_EQ(ada->value(ab::kABPersonDepartmentProperty)->string, "Research");
    EXPECT_EQ(ada->value(ab::kABPersonNoteProperty)->string, "Analyst; first programmer, notes\nacross lines");
    auto address = ada->multiValue(ab::kABPersonAddressProperty)->elements.at(0).value.dict;
    EXPECT_EQ(address.at(ab::kABPersonAddressStreetKey), "12 St James's Square");
    EXPECT_EQ(address.at(ab::kABPersonAddressZIPKey), "SW1Y 4JH");
    EXPECT_EQ(book->peopleWithName("babbage").size(), 1u);

    // Editing one of vobject's two cards writes both back, and vobject still reads them.
    std::string why2;
    // Both cards live in theirs.vcf, so saving a change to one rewrites the file and has to carry
    // Babbage along untouched.
    ada->setValue(ab::kABPersonJobTitleProperty, ab::Value::ofText("Countess"), why2);
    save(*book);
    std::string after = peer("read", folder / "theirs.vcf");
    EXPECT_NE(after.find("\"fn\": \"Ada Lovelace\""), std::string::npos) << after;
    EXPECT_NE(after.find("\"fn\": \"Charles Babbage\""), std::string::npos) << after;
}

TEST_F(AddressBook, AChangeOnDiskSinceTheReadFailsTheSaveAndIsKept) {
    auto book = open();
    auto p = person("Alan", "Turing");
    std::string why;
    book->addRecord(p, why);
    save(*book);
    fs::path file = folder / (p->uid() + ".vcf");

    // Another book (another process, in effect) changes the record and saves.
    auto other = open();
    ab::RecordRef theirs = other->record(p->recordID());
    ASSERT_TRUE(theirs);
    theirs->setValue(ab::kABPersonFirstNameProperty, ab::Value::ofText("A. M."), why);
    save(*other);
    // Keeps the exact bytes the other book wrote, to prove later that the failed save left them
    // alone.
    std::string onDisk = readFile(file);

    // Ours was read before that change: the save fails and writes nothing.
    p->setValue(ab::kABPersonFirstNameProperty, ab::Value::ofText("Alan Mathison"), why);
    // A new record with no conflict of its own. Its file must not appear either: one conflict
    // stops the whole save, so conflicts have to be found before anything is written.
    auto q = person("Second", "Record");
    book->addRecord(q, why);
    int code = 0;
    std::string error;
    EXPECT_FALSE(book->save(code, error));
    EXPECT_EQ(code, ab::kABErrorConflict);
    EXPECT_NE(error.find(p->uid() + ".vcf changed on disk"), std::string::npos) << error;
    EXPECT_EQ(readFile(file), onDisk);
    EXPECT_FALSE(fs::exists(folder / (q->uid() + ".vcf")));
    // The edits stay pending after the failure, so the caller can still choose what to do with
    // them.
    EXPECT_TRUE(book->hasUnsavedChanges());

    // Reverting reads the other change into the same record object.
    book->revert();
    // p was never fetched again. Reverting updates records in place, so references held by callers
    // see the disk's values and lose their unsaved ones.
    EXPECT_EQ(first(p), "A. M.");
    EXPECT_FALSE(book->hasUnsavedChanges());
    p->setValue(ab::kABPersonFirstNameProperty, ab::Value::ofText("Alan"), why);
    save(*book);

    // A person editing the file by hand counts the same.
    writeFile(file, readFile(file) + "\r\n");
    p->setValue(ab::kABPersonNoteProperty, ab::Value::ofText("mine"), why);
    EXPECT_FALSE(book->save(code, error));
    EXPECT_EQ(code, ab::kABErrorConflict);
}

TEST_F(AddressBook, AMalformedFileIsReportedAndNeverWritten) {
    fs::create_directories(folder);
    const std::string broken = "BEGIN:VCARD\nVERSION:3.0\nFN:Broken\nN Broken;;;;\nEND:VCARD\n";
    writeFile(folder / "broken.vcf", broken);
    writeFile(folder / "good.vcf", "BEGIN:VCARD\nVERSION:4.0\nUID:urn:uuid:good-1\nFN:Good\nN:Card;Good;;;\nEND:VCARD\n");
    auto book = open();
    ASSERT_EQ(book->problems().size(), 1u);
    EXPECT_EQ(book->problems()[0].file, "broken.vcf");
    EXPECT_EQ(book->problems()[0].message, "line 4: a content line needs a \":\" before its value");
    ASSERT_EQ(book->people().size(), 1u);
    // The "urn:uuid:" prefix of the card is dropped from the UID.
    EXPECT_EQ(book->people()[0]->uid(), "good-1");

    // A new record whose UID would name the broken file gets another file.
    auto p = std::make_shared<ab::Record>(ab::kABPersonType, "broken");
    std::string why;
    book->addRecord(p, why);
    // Editing the readable card as well makes the save rewrite an existing file beside the broken
    // one.
    book->people()[0]->setValue(ab::kABPersonNoteProperty, ab::Value::ofText("edited"), why);
    save(*book);
    book->revert();
    EXPECT_EQ(readFile(folder / "broken.vcf"), broken);
    // The good card and the new record, which shows that the new one was saved under some other
    // name and could be read back.
    EXPECT_EQ(book->people().size(), 2u);
    EXPECT_EQ(book->problems().size(), 1u);

    // A UID two files share: the second file is the problem, not a merge.
    writeFile(folder / "twin.vcf", "BEGIN:VCARD\nVERSION:3.0\nUID:good-1\nFN:Twin\nN:;Twin;;;\nEND:VCARD\n");
    book->revert();
    ASSERT_EQ(book->problems().size(), 2u);
    EXPECT_EQ(book->problems()[1].file, "twin.vcf");
    EXPECT_NE(book->problems()[1].message.find("already another card's"), std::string::npos);
}

TEST_F(AddressBook, UnknownLinesAndYearlessBirthdaysSurviveAnEdit) {
    fs::create_directories(folder);
    writeFile(folder / "x.vcf", "BEGIN:VCARD\nVERSION:4.0\nUID:x\nFN:Keep Me\nN:Me;Keep;;;\nBDAY:--0415\n"
                          "X-OTHER-APP;FOO=bar:opaque\\, value\nGENDER:F\nEND:VCARD\n");
    auto book = open();
    ab::RecordRef r = book->people().at(0);
    // Without a year there is no date to give, so the property reads as absent although the line
    // is kept.
    EXPECT_FALSE(r->value(ab::kABPersonBirthdayProperty));
    std::string why;
    // Sets a property unrelated to the odd lines, to force the card to be written anew.
    r->setValue(ab::kABPersonNicknameProperty, ab::Value::ofText("K"), why);
    save(*book);
    std::string text = readFile(folder / "x.vcf");
    EXPECT_NE(text.find("BDAY:--0415\r\n"), std::string::npos) << text;
    // The backslash before the comma is still there: a line the book does not understand is
    // written back raw, neither unescaped nor escaped a second time.
    EXPECT_NE(text.find("X-OTHER-APP;FOO=bar:opaque\\, value\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("GENDER:F\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("NICKNAME:K\r\n"), std::string::npos) << text;
}

TEST_F(AddressBook, GroupsKeepTheirMembersAndLoseRemovedOnes) {
    auto book = open();
    auto a = person("A", "One"), b = person("B", "Two");
    auto g = std::make_shared<ab::Record>(ab::kABGroupType, "");
    std::string why;
    g->setValue(ab::kABGroupNameProperty, ab::Value::ofText("Friends"), why);
    book->addRecord(a, why);
    book->addRecord(b, why);
    ASSERT_TRUE(g->addMember(*a, why));
    ASSERT_TRUE(g->addMember(*b, why));
    // Adding a group to itself is refused.
    EXPECT_FALSE(g->addMember(*g, why));
    book->addRecord(g, why);
    save(*book);
    auto again = open();
    ab::RecordRef group = again->record(g->recordID());
    ASSERT_TRUE(group);
    EXPECT_EQ(group->compositeName(), "Friends");
    // Members are kept by UID, in the order they were added.
    EXPECT_EQ(group->members(), (std::vector<std::string>{a->uid(), b->uid()}));
    // The record is looked up in this book first, because `a` is an object of the other book.
    ASSERT_TRUE(again->removeRecord(again->record(a->recordID()), why));
    save(*again);
    // Removing a record takes effect on disk at the save, which deletes its file.
    EXPECT_FALSE(fs::exists(folder / (a->uid() + ".vcf")));
    again->revert();
    // Read afresh from disk, the group no longer lists the removed person, so no dangling UID
    // stays behind.
    EXPECT_EQ(again->record(g->recordID())->members(), (std::vector<std::string>{b->uid()}));
    EXPECT_EQ(again->people().size(), 1u);
    // Record IDs stay with their records across books.
    EXPECT_EQ(again->record(b->recordID())->uid(), b->uid());
}

TEST_F(AddressBook, RefusedAccessShowsNothingAndSavesNothing) {
    // Clears the authorization given in SetUp, so the status starts out undetermined.
    pavo::hub::deviceHub().reset();
    // This sets the reply a prompt would get, not the status itself, which changes only when
    // access is requested.
    pavo::hub::deviceHub().setPermissionAnswer("contacts", "deny");
    EXPECT_EQ(ab::AddressBook::authorizationStatus(), ab::kABAuthorizationStatusNotDetermined);
    EXPECT_FALSE(ab::AddressBook::requestAccess());
    EXPECT_EQ(ab::AddressBook::authorizationStatus(), ab::kABAuthorizationStatusDenied);
    // Asked once: the answer stands.
    pavo::hub::deviceHub().setPermissionAnswer("contacts", "allow");
    EXPECT_FALSE(ab::AddressBook::requestAccess());

    fs::create_directories(folder);
    writeFile(folder / "a.vcf", "BEGIN:VCARD\nVERSION:3.0\nUID:a\nFN:A\nN:;A;;;\nEND:VCARD\n");
    auto book = open();
    // Opening succeeds without access; the book simply looks empty although a.vcf is there.
    EXPECT_TRUE(book->people().empty());
    EXPECT_FALSE(book->record(2));
    std::string why;
    // The record is accepted in memory, and the refusal comes only at the save.
    book->addRecord(person("New", "One"), why);
    int code = 0;
    std::string error;
    EXPECT_FALSE(book->save(code, error));
    EXPECT_EQ(code, ab::kABOperationNotPermittedByUserError);
    EXPECT_EQ(error, "The app may not change the contacts.");
    pavo::hub::deviceHub().setPermissionStatus("contacts", "authorized");
    // Access is looked at on each call, so the same book now shows both the card on disk and the
    // record still waiting to be saved.
    EXPECT_EQ(book->people().size(), 2u);
}

TEST_F(AddressBook, TheDeviceAddsCardsAndTheBookHearsOfItOnTheMainQueue) {
    auto book = open();
    int heard = 0;
    book->addListener([&] { ++heard; });
    std::string out = peer("write", data / "incoming.vcf");
    ASSERT_TRUE(out.empty()) << out;
    std::string error;
    ASSERT_TRUE(pavo::hub::deviceHub().command("sample contacts add=" + (data / "incoming.vcf").string(), error))
        << error;
    // The listener is not called inside the command: the news waits on the main queue until the
    // loop runs.
    EXPECT_EQ(heard, 0);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(heard, 1);
    // The peer's file holds two cards.
    EXPECT_EQ(book->people().size(), 2u);
    EXPECT_TRUE(fs::exists(data / "incoming.vcf")); // copied, not moved

    // A file that cannot be read adds nothing and tells no one.
    writeFile(data / "bad.vcf", "BEGIN:VCARD\nVERSION:3.0\n");
    ASSERT_TRUE(pavo::hub::deviceHub().command("sample contacts add=" + (data / "bad.vcf").string(), error));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(book->people().size(), 2u);

    // A file copied into the folder shows on a rescan (a sample without "add").
    writeFile(folder / "copied.vcf", "BEGIN:VCARD\nVERSION:3.0\nUID:copied\nFN:C\nN:;C;;;\nEND:VCARD\n");
    // A rescan tells listeners that the folder changed; the revert below then brings the card into
    // the list.
    ASSERT_TRUE(pavo::hub::deviceHub().command("sample contacts rescan=1", error));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(heard, 2);
    book->revert();
    EXPECT_EQ(book->people().size(), 3u);
    // Nothing changed: no news.
    EXPECT_FALSE(book->scan());
}

// Cards given to the device before the app opens its address book are added
// when the book is made, once, however many books of the folder are made.
TEST_F(AddressBook, CardsGivenBeforeTheBookIsMadeAreAddedOnce) {
    std::string out = peer("write", data / "early.vcf");
    ASSERT_TRUE(out.empty()) << out;
    std::string error;
    ASSERT_TRUE(pavo::hub::deviceHub().command("sample contacts add=" + (data / "early.vcf").string(), error))
        << error;
    // Runs with no book in existence, so the cards cannot arrive through a listener and must be
    // picked up when the book is made.
    RunLoop::main().runUntilIdle();
    auto book = open();
    EXPECT_EQ(book->people().size(), 2u) << "read from the hub's last sample when made";
    // The second book finds the same sample in the hub but must not add it again: both books stay
    // at two people.
    auto other = open();
    RunLoop::main().runUntilIdle();
    other->revert();
    book->revert();
    EXPECT_EQ(other->people().size(), 2u);
    EXPECT_EQ(book->people().size(), 2u);
    // A file given now is added once too, though two books hear it.
    ASSERT_TRUE(
        pavo::hub::deviceHub().command("sample contacts add=" + (data / "early.vcf").string(), error));
    RunLoop::main().runUntilIdle();
    book->revert();
    // Two cards from before plus two from this sample. Six would mean that each book had added its
    // own copy.
    EXPECT_EQ(book->people().size(), 4u);
}

// The vobject peer reads a note of many multi-byte characters as written.
TEST_F(AddressBook, VobjectReadsFoldedMultiByteLines) {
    auto book = open();
    auto p = person("Zoë", "Ærøskøbing");
    std::string why, note;
    // Each round adds 3 + 2 + 4 = 9 bytes, 360 in all, so the note needs several folds, and they
    // fall at different places within the group of characters.
    for (int i = 0; i < 40; ++i)
        note += "€é😀";
    p->setValue(ab::kABPersonNoteProperty, ab::Value::ofText(note), why);
    book->addRecord(p, why);
    save(*book);
    std::string read = peer("read", folder / (p->uid() + ".vcf"));
    EXPECT_NE(read.find("\"note\": \"" + note + "\""), std::string::npos) << read;
}

TEST_F(AddressBook, MultiValueChangesMakeCopiesWithStableIdentifiers) {
    ab::MultiValue m;
    ab::ABMultiValueIdentifier first = -1;
    ASSERT_TRUE(m.add(ab::Value::ofText("a"), ab::kABHomeLabel, &first));
    ASSERT_TRUE(m.insert(ab::Value::ofText("b"), ab::kABWorkLabel, 0));
    // An identifier stays with its element while positions shift: inserting "b" at 0 moves "a" to
    // 1, and removing "b" below brings it back to 0.
    EXPECT_EQ(m.indexOf(first), 1);
    EXPECT_TRUE(m.insert(ab::Value::ofText("c"), "", 2));  // at count: appends
    EXPECT_FALSE(m.insert(ab::Value::ofText("d"), "", 4)); // past it: refused
    EXPECT_FALSE(m.add(ab::Value::ofDate(0), ""));         // wrong kind
    // Three elements are left after the refusals, b, a and c, so 3 is one past the last valid
    // position.
    EXPECT_FALSE(m.remove(3));
    EXPECT_TRUE(m.remove(0));
    EXPECT_EQ(m.indexOf(first), 0);
    EXPECT_EQ(m.elements.size(), 2u);
}

} // namespace address_book_test
