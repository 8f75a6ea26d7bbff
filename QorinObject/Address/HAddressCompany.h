#ifndef QORINOBJECT_ADDRESS_HADDRESSCOMPANY_H_
#define QORINOBJECT_ADDRESS_HADDRESSCOMPANY_H_

// The address book's cards: HAddressCompany ("AddressCompany") and
// HAddressPerson ("AddressPerson"), stored records with no data of their own
// beyond HRecord's. Their fields are named properties, the values of
// user-defined card items are record items keyed by the object ID of the item
// definition, and their links are relations (company: "Persons", "Book";
// person: "Company", "Book", "AUGPs"). The database owns them.
//
// Besides the stored values they answer computed values through GetValue
// (names without regard to ASCII case). A computed value is written into the
// shared result value (HObject::SharedResult) and returned by reference:
// read or copy it before asking for the next computed value. A stored
// property named like a computed value is never visible.
//
// Field settings come from the address root (the system's "Address"): its
// "Company" and "Person" settings objects hold one child per standard field,
// whose non-empty "Disable" switches the field off, and the "Items" list of
// card item definitions, each with its "Type". Without the root or a
// settings object the checks that need them are left out; nothing raises.

#include <cstdint>
#include <vector>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HRecord.h"

// The process-wide acting user of the address book (0 when unset). While it
// is set, private person cards of that user count as readable: the removal
// of a user's cards sets it to that user for the time of the removal.
uint32_t GetAddressActingUser();
// Set only by the removal of a user's cards, and back to 0 when it ends.
void SetAddressActingUser(uint32_t userID);

class HAddressCompany : public HRecord {
public:
    explicit HAddressCompany(HDatabase* database);
    ~HAddressCompany() override;

    // Computed: "Readable" (shared 1 when public or owned by the login
    // user, else empty), "SearchCompany" (the company's search text),
    // "LongName" ("Name", and unless the "Section" field is disabled a
    // space and "Section"). Other names: the stored property.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;
    // "Search" is dropped from the properties without marking the card
    // modified (it is a search cache rebuilt with the company's persons);
    // other names as HTarget.
    void RemoveValue(const char* name) override;

    // The search text: the card's non-empty "Name", "Yomi" and enabled
    // standard fields, then its non-empty values of the non-"File" item
    // definitions, each followed by "\n". Empty without an address root.
    HString MakeSearchText();
};

// Registered for "AddressPerson" and derived from by nothing, so that a walk
// over persons may read their stored fields without the computed names'
// dispatch (HPersonSearchText).
class HAddressPerson final : public HRecord {
public:
    explicit HAddressPerson(HDatabase* database);
    ~HAddressPerson() override;

    // Computed: "Name" ("LastName", a space only when both names are set,
    // "FirstName"), "Yomi" ("LastYomi", a space, "FirstYomi"), "Readable"
    // (public, or owned by the acting user while one is set, else by the
    // login user), "TimeStamp" (the company's "MTime" when it is newer than
    // the person's, else the person's) and "SearchPerson" (the person's
    // search text). Other names: the stored property.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;

    // The search text: "LastName""FirstName" "\n" "LastYomi""FirstYomi"
    // "\n", the enabled non-empty "Post", "Tel", "Mail", "Memo" and the
    // non-empty non-"File" item values, each followed by "\n". Empty
    // without an address root.
    HString MakeSearchText();
};

// The person search text ("SearchPerson") with the "Person" settings read
// once: a company's person search joins the texts of all its persons, and
// reading the settings (the address root, four field switches and the item
// definitions) for each of them cost more than the texts themselves. The
// settings must not change while it is used.
class HPersonSearchText {
public:
    // Reads the settings now.
    HPersonSearchText();

    // Appends what the person's MakeSearchText answers.
    void AppendTo(HAddressPerson* person, HString& text) const;

    // Equal settings make equal texts of every person: a person's text is
    // then a function of the person's own stored values and items.
    bool operator==(const HPersonSearchText& other) const = default;

private:
    bool m_hasRoot = false;
    // "Post", "Tel", "Mail", "Memo" switched off.
    bool m_disabled[4] = {};
    // Object IDs of the item definitions other than "File", in list order.
    std::vector<uint32_t> m_items;
};

// Off: a new company or person search text grows piece by piece instead of
// taking one block of its stored texts' length first (for tests that
// compare both ways). On unless set.
void SetSearchTextsSized(bool on);

#endif  // QORINOBJECT_ADDRESS_HADDRESSCOMPANY_H_
