// Mail address selection: display texts checked by Python's email parser,
// the draft lists and their picks, and tracing an address to a visible
// person card.

#include "QorinObject/Address/HMailAddressSelection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "AddressTestSupport.h"
#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Address/HPersonalAddress.h"
#include "TestComponents.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectPath.h"

namespace {

using address_test::AddArgument;
using address_test::AddressStoreTest;
using address_test::Bytes;
using address_test::Text;

// A null object gives null here, so the result of a failed lookup can be passed straight in;
// otherwise the object itself is asked for its collection side.
HCollection* AsCollection(HObject* object) {
    return object == nullptr ? nullptr
                             : static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

// Copies the texts out in index order, so a comparison holds a snapshot that later changes to the
// list don't touch. The object must answer as a vector, because the queried pointer is used
// directly.
std::vector<std::string> Values(HObject* list) {
    std::vector<std::string> out;
    auto* vector = static_cast<HVector*>(list->QueryType(HTYPE_VECTOR));
    for (int32_t i = 0; i < vector->GetCount(); ++i) out.push_back(vector->GetAt(i).GetText());
    return out;
}

// Two lower-case digits per byte, the same form as Python's bytes.hex(), so both sides can be
// compared as plain strings. The loop variable is unsigned so that a byte such as 0x95 indexes
// digits 9 and 5 rather than a negative position.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

class SelectionTest : public AddressStoreTest {
protected:
    // The base set-up has to run first, since db and m_system are used right after it. The same
    // object is then reachable both from the root as "Personal" and through m_system->personal.
    void SetUp() override {
        AddressStoreTest::SetUp();
        HTarget* personal = NewObject();
        ASSERT_EQ(1, db.GetRoot()->SetObject("Personal", personal));
        m_system->personal = personal;
    }
    // The card joins the person collection before its fields are filled in. The check on Add is an
    // EXPECT because a fatal ASSERT can't be used in a function that returns a value.
    HAddressPerson* AddPerson(const char* last, const char* mail) {
        auto* person = dynamic_cast<HAddressPerson*>(db.CreateObject("AddressPerson"));
        EXPECT_EQ(1, AsCollection(GetPersonCards())->Add(person));
        person->SetString("LastName", last);
        person->SetString("Mail", mail);
        return person;
    }
    // Each call looks the list up again by name under the personal mail draft, so a check reads
    // its state at that moment.
    HObject* Draft(const char* name) {
        return GetOrCreateChild(GetPersonalMailDraft(), name, HTYPE_VECTOR, "Items");
    }
};

TEST_F(SelectionTest, DisplayTextsParseBackWithPython) {
    struct Case {
        std::string name;
        std::string mail;
        std::string text;  // expected display text
        // (name, address) pairs Python's getaddresses gives back.
        std::vector<std::pair<std::string, std::string>> parsed;
    } cases[] = {
        {"N", "a@x", "\"N\" <a@x>", {{"N", "a@x"}}},
        {"N", "<a@x>, b@x", "\"N\"<a@x>, <b@x>", {{"N", "a@x"}, {"", "b@x"}}},
        // The quoted name alone: a mail reader takes it for the address.
        {"N", "", "\"N\"", {{"", "N"}}},
        {"N", "  a@x ,, b@x  ", "\"N\" <a@x>, <b@x>", {{"N", "a@x"}, {"", "b@x"}}},
        {"Q\"uote", "q@x", "\"Q\\\"uote\" <q@x>", {{"Q\"uote", "q@x"}}},
        {"Back\\slash", "s@x", "\"Back\\\\slash\" <s@x>", {{"Back\\slash", "s@x"}}},
        {"Ito, Ken", "k@x", "\"Ito, Ken\" <k@x>", {{"Ito, Ken", "k@x"}}},
        {"Bad\r\nBcc: evil@x", "v@x\r\n", "\"BadBcc: evil@x\" <v@x>", {{"BadBcc: evil@x", "v@x"}}},
        // A Shift_JIS name whose trail byte is 0x5C is not escaped.
        {Bytes("95 5C 8E 6D"), "j@x", "\"" + Bytes("95 5C 8E 6D") + "\" <j@x>",
         {{Bytes("95 5C 8E 6D"), "j@x"}}},
    };
    // One hex line per case, in case order; the second loop below pairs the script's output with
    // the cases by position alone.
    std::string lines;
    for (const Case& c : cases) {
        HAddressPerson* person = AddPerson(c.name.c_str(), c.mail.c_str());
        HValue text;
        GetMailAddressText(person, text);
        EXPECT_EQ(c.text, std::string(text.GetText())) << c.name;
        // Hex keeps quotes, backslashes, line breaks and Shift_JIS bytes from disturbing the
        // line-based file.
        lines += Hex(text.GetText()) + "\n";
    }
    // Without Python the test ends here, with the display texts already compared and only the
    // parse back left out.
    if (!test_components::Available(test_components::PythonHas("email"), "python3")) return;
    const std::string path = m_dir + "/texts.txt";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the script opens it.
    std::ofstream(path) << lines;
    // The script prints one line per text, with name and address in hex, a colon between them and
    // a bar between pairs. Name N with a@x and a second address b@x gives "4e:614078|:624078".
    // Python's error output is merged in, so a failing script shows up in the assertion message.
    const std::string out = test_components::CommandOutput(
        "python3 -c \"import sys, email.utils\n"
        "for line in open(sys.argv[1]):\n"
        "    text = bytes.fromhex(line.strip()).decode('cp932')\n"
        "    pairs = [p for p in email.utils.getaddresses([text]) if p != ('', '')]\n"
        "    print('|'.join(n.encode('cp932').hex() + ':' + a.encode('cp932').hex() for n, a in pairs))\n"
        "\" '" +
        path + "' 2>&1");
    std::istringstream stream(out);
    std::string line;
    for (const Case& c : cases) {
        // A script that printed too few lines stops the test here, with its whole output as the
        // message.
        ASSERT_TRUE(std::getline(stream, line)) << out;
        std::string expected;
        for (const auto& [name, address] : c.parsed) {
            if (!expected.empty()) expected += '|';
            expected += Hex(name) + ":" + Hex(address);
        }
        EXPECT_EQ(expected, line) << c.name;
    }
}

TEST_F(SelectionTest, PicksAndDraftLists) {
    HTarget* me = NewUser();
    HTarget* other = NewUser();
    Login(me);
    HAddressPerson* sato = AddPerson("Sato", "s@x");
    HAddressPerson* hidden = AddPerson("Hidden", "h@x");
    // Private together with another user's UID makes this a card that the logged-in user may not
    // pick.
    hidden->SetInt("Private", 1);
    hidden->SetInt("UID", static_cast<int32_t>(other->GetOID()));
    const std::string satoID = std::to_string(sato->GetOID());
    const std::string hiddenID = std::to_string(hidden->GetOID());

    HProperties pick;
    pick.Add("AddTo")->value.SetText("1");
    // One visible card, one private card of another user and an ID that belongs to neither: just
    // the first may reach the lists, and the other two are passed over without an error.
    for (const std::string& id : {satoID, hiddenID, std::string("424242")}) {
        pick.Add("Persons")->value.SetText(id.c_str());
    }
    AddSelectedAddresses(pick);
    EXPECT_EQ((std::vector<std::string>{"\"Sato\" <s@x>"}), Values(Draft("AddressTo")));
    EXPECT_EQ((std::vector<std::string>{"\"Sato\" <s@x>"}), Values(Draft("SelectAddress")));
    // The same pick again adds nothing; "SelectAddress" is emptied.
    AddSelectedAddresses(pick);
    EXPECT_EQ(1u, Values(Draft("AddressTo")).size());
    EXPECT_TRUE(Values(Draft("SelectAddress")).empty());
    // A pick naming no list is refused.
    HProperties nowhere;
    // Persons are given but no "AddTo" or other target, which must raise code 10201 instead of
    // being ignored.
    nowhere.Add("Persons")->value.SetText(satoID.c_str());
    try {
        AddSelectedAddresses(nowhere);
        ADD_FAILURE();
    } catch (const HServerException& e) {
        EXPECT_EQ(10201, e.GetCode());
    }

    // This pointer is kept and read again further down, so the later calls must change this same
    // "AddressCc" list rather than replace it.
    HObject* list = Draft("AddressCc");
    // Splitting at commas gives " a ", " ", "b" and "a"; blanks are trimmed, the empty part is
    // dropped and the second "a" is a duplicate, which leaves a, b.
    AddAddressesToList(list, " a , ,b,a");
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), Values(list));
    // The arguments go to To, Cc and Bcc in that order. New texts are appended behind what a list
    // already holds, and an empty argument adds nothing.
    AddDraftAddresses("t1, t2", "", "b1");
    EXPECT_EQ((std::vector<std::string>{"\"Sato\" <s@x>", "t1", "t2"}), Values(Draft("AddressTo")));
    EXPECT_EQ((std::vector<std::string>{"b1"}), Values(Draft("AddressBcc")));
    // Here "c1" is new and "a" is already listed, so the list grows by one entry only.
    AddDraftAddresses("", "c1,a", "");
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c1"}), Values(list));

    // "RemoveCc" of the run's arguments: the request's "MailCc" values leave
    // "AddressCc" only.
    AddArgument("RemoveCc", "1");
    HProperties removal;
    removal.Add("MailCc")->value.SetText("a");
    removal.Add("MailTo")->value.SetText("t1");
    // The lower-case name must count as "MailCc" too: a and c1 both go and b stays, while the
    // "MailTo" value leaves the three To entries alone.
    removal.Add("mailcc")->value.SetText("c1");
    RemoveSelectedAddresses(removal);
    EXPECT_EQ((std::vector<std::string>{"b"}), Values(list));
    EXPECT_EQ(3u, Values(Draft("AddressTo")).size());
    ClearDraftAddresses();
    for (const char* name : {"AddressTo", "AddressCc", "AddressBcc"}) {
        EXPECT_TRUE(Values(Draft(name)).empty()) << name;
    }
}

TEST_F(SelectionTest, FindPersonByMailSkipsCardsTheUserMayNotSee) {
    HTarget* me = NewUser();
    HTarget* other = NewUser();
    Login(me);
    CreateAddressBook(Text("Closed"));
    // The book just created is taken from the tail of the collection, and setting its "All" access
    // to 0 closes it to the logged-in user.
    HObject* book = AsCollection(GetAddressBooks())->GetTail();
    GetOrCreateChild(book, "Access", 2, "Access")->SetValue("All", HValue(0));
    HAddressPerson* others = AddPerson("Others", "p@x");
    others->SetInt("Private", 1);
    others->SetInt("UID", static_cast<int32_t>(other->GetOID()));
    HAddressPerson* closed = AddPerson("Closed", "p@x");
    AddPersonToBook(book->GetOID(), closed);
    HAddressPerson* visible = AddPerson("Visible", "p@x");
    HObject* mails = GetMailAddressMap();
    auto* map = static_cast<HMap*>(mails->QueryType(HTYPE_MAP));
    // The address index is filled by hand with three entries under the same key, each naming its
    // card through "PID". The visible card is added last, behind two that the search has to pass
    // over.
    for (HAddressPerson* person : {others, closed, visible}) {
        HObject* entry = NewObjectOfClass("Object", mails);
        ASSERT_EQ(1, map->Add(Text("p@x"), entry));
        entry->SetValue("PID", HValue(static_cast<int32_t>(person->GetOID())));
    }
    // The address is taken out of the angle brackets before the lookup, so a full display text
    // finds the same entries as the bare address.
    EXPECT_EQ(visible->GetOID(), FindPersonByMail("Someone <p@x>"));
    EXPECT_EQ(0u, FindPersonByMail("nobody@x"));
    EXPECT_EQ(0u, FindPersonByMail(""));
    // The private card belongs to this user, so the same address now leads to it although the
    // visible card matches as well.
    Login(other);
    EXPECT_EQ(others->GetOID(), FindPersonByMail("p@x"));
}

}  // namespace
