/*
 * Gathers mail recipients for the login user's mail draft and traces an address back to a person
 * card. Recipients arrive as comma-separated text, which ForEachPiece cuts up, or as picked IDs,
 * which GetMailAddressText turns into display text. Both ways end in the draft's vectors, which
 * keep plain text and no link to the card, user or group it came from. Removal therefore works by
 * comparing text. IsPersonReachable is the shared gate for person cards, both in the search by
 * address and in the picks.
 */
#include "QorinObject/Address/HMailAddressSelection.h"

#include <cstring>

#include "QorinObject/Address/HAddressAccess.h"
#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Address/HPersonalAddress.h"
#include "QorinObject/Mail/HMailAddress.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"

namespace {

// Both limits are tested where a piece starts, so a piece that starts at or before the last
// allowed position is still taken whole.
constexpr int32_t kMaxPieces = 1000000;
constexpr size_t kMaxPosition = 1000000;

// Creates the list on first use. The cast relies on the kind queried being the same one the child
// is requested with.
HVector* DraftList(const char* name) {
    HObject* list = GetOrCreateChild(GetPersonalMailDraft(), name, HTYPE_VECTOR, "Items");
    return static_cast<HVector*>(list->QueryType(HTYPE_VECTOR));
}

HValue StringValue(const HString& text) {
    HValue value;
    value.SetString(text);
    return value;
}

// The login user may see the person card: not in a book the user may not
// read, and not another user's private card.
bool IsPersonReachable(HObject* card) {
    auto* target = static_cast<HTarget*>(card->QueryType(HTYPE_TARGET));
    HObject* book = target == nullptr ? nullptr : target->GetRelation("Book");
    // The book is tested before ownership, so even the owner of a private card is refused when its
    // book is not readable. A card without a "Book" relation skips this test.
    if (book != nullptr && !IsBookReadable(book->GetOID(), LoginUserID())) return false;
    if (card->GetValue("Private").GetDWord() != 1) return true;
    const uint32_t login = LoginUserID();
    // A login of 0 means nobody is logged in; without that test a card whose "UID" reads 0 would
    // match it.
    return login != 0 && card->GetValue("UID").GetDWord() == login;
}

// Calls piece(text) for every comma-separated piece, trimmed, that is not
// empty, within the limits of pieces and positions.
template <class F>
void ForEachPiece(const char* text, F piece) {
    if (text == nullptr) return;
    const size_t length = std::strlen(text);
    size_t start = 0;
    // For "a@x, ,b@y" (length 9) the pieces start at 0, 4 and 6: the blank one at 4 trims to
    // nothing and is dropped, and after the last piece start becomes 10, which ends the loop.
    for (int32_t pieces = 0; start <= length; ++pieces) {
        if (pieces >= kMaxPieces || start > kMaxPosition) return;
        const char* comma = std::strchr(text + start, ',');
        const size_t end = comma == nullptr ? length : static_cast<size_t>(comma - text);
        HString part(text + start, static_cast<int32_t>(end - start));
        part.TrimLeft();
        part.TrimRight();
        if (!part.IsEmpty()) piece(part);
        start = end + 1;
    }
}

// The text without control bytes (below 0x20, and 0x7F).
HString WithoutControls(const char* text) {
    HString out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        // Testing single bytes does not damage Shift_JIS text, because its trail bytes start at
        // 0x40 and leave out 0x7F.
        if (*p < 0x20 || *p == 0x7F) continue;
        out += static_cast<char>(*p);
    }
    return out;
}

// The name as an RFC 5322 quoted string: '"' and '\' become quoted pairs
// (never a trail byte of a Shift_JIS character), control bytes go.
HString QuotedName(const char* name) {
    HString out("\"");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    while (*p != 0) {
        // The pair is copied whole because a trail byte can be 0x5C, as in 0x95 0x5C, and must not
        // be taken for a backslash. The test of p[1] keeps a lead byte at the very end from
        // carrying p past the terminator.
        if (HIsLeadByte(*p) && p[1] != 0) {
            out += static_cast<char>(p[0]);
            out += static_cast<char>(p[1]);
            p += 2;
            continue;
        }
        if (*p >= 0x20 && *p != 0x7F) {
            if (*p == '"' || *p == '\\') out += '\\';
            out += static_cast<char>(*p);
        }
        ++p;
    }
    out += '"';
    return out;
}

void AddUnique(HVector* list, const HValue& value) {
    if (!list->Contains(value)) list->Add(value);
}

}  // namespace

// Works in two steps: the address finds a collection of entries in the mail map, and each entry's
// "PID" is then looked up among the person cards. When several cards share the address, the
// collection's order decides.
uint32_t FindPersonByMail(const char* text) {
    HString name;
    HString address;
    SplitMailAddress(text == nullptr ? "" : text, name, address);
    if (address.IsEmpty()) return 0;
    HMap* mails = static_cast<HMap*>(GetMailAddressMap()->QueryType(HTYPE_MAP));
    HCollection* entries = AsCollection(mails->Lookup(StringValue(address)));
    HCollection* cards = AsCollection(GetPersonCards());
    if (entries == nullptr || cards == nullptr) return 0;
    for (HIterator* it = entries->GetIterator(); it != nullptr && it->HasNext();) {
        HObject* entry = it->GetNext();
        if (entry == nullptr) continue;
        HObject* card = cards->Lookup(entry->GetValue("PID").GetDWord());
        // A card the user may not see does not end the search; a later entry can still supply one.
        if (card != nullptr && IsPersonReachable(card)) return card->GetOID();
    }
    return 0;
}

void AddAddressesToList(HObject* list, const char* text) {
    auto* values = list == nullptr ? nullptr : static_cast<HVector*>(list->QueryType(HTYPE_VECTOR));
    if (values == nullptr) return;
    ForEachPiece(text, [values](const HString& piece) { AddUnique(values, StringValue(piece)); });
}

void AddDraftAddresses(const char* to, const char* cc, const char* bcc) {
    const char* texts[] = {to, cc, bcc};
    // Paired by index with the texts above, so both arrays must keep the same order.
    const char* lists[] = {"AddressTo", "AddressCc", "AddressBcc"};
    for (int i = 0; i < 3; ++i) {
        // Skipped before the list is requested, so an unused field does not create one.
        if (texts[i] == nullptr || *texts[i] == '\0') continue;
        HObject* list = GetOrCreateChild(GetPersonalMailDraft(), lists[i], HTYPE_VECTOR, "Items");
        AddAddressesToList(list, texts[i]);
    }
}

void ClearDraftAddresses() {
    // "SelectAddress" is left alone here; the next AddSelectedAddresses empties it.
    for (const char* name : {"AddressTo", "AddressCc", "AddressBcc"}) DraftList(name)->RemoveAll();
}

void AddSelectedAddresses(HProperties& request) {
    auto given = [&request](const char* name) {
        HProperty* item = request.Find(name, nullptr);
        return item != nullptr && !item->value.IsEmpty();
    };
    // When several are given, To wins over Cc and Cc over Bcc.
    const char* target = given("AddTo")   ? "AddressTo"
                         : given("AddCc")  ? "AddressCc"
                         : given("AddBcc") ? "AddressBcc"
                                           : nullptr;
    // A pick must name its list: a list of the empty name is nobody's.
    if (target == nullptr) throw HServerException(10201);
    HVector* list = DraftList(target);
    HVector* selected = DraftList("SelectAddress");
    // Emptied only after the target list is known, so a refused request keeps the previous pick.
    selected->RemoveAll();
    HGeneralSystem* system = GetGeneralSystem();
    for (HPosition pos = request.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = request.GetNext(pos);
        const uint32_t id = item->value.GetDWord();
        HObject* picked = nullptr;
        if (item->name.CompareNoCase("Persons", -1) == 0) {
            picked = AsCollection(GetPersonCards())->Lookup(id);
            if (picked != nullptr && !IsPersonReachable(picked)) picked = nullptr;
        } else if (item->name.CompareNoCase("SelectUsers", -1) == 0) {
            HCollection* users = AsCollection(system->GetObject("Users"));
            picked = users == nullptr ? nullptr : users->Lookup(id);
        } else if (item->name.CompareNoCase("SelectGroups", -1) == 0) {
            HCollection* groups = AsCollection(system->GetObject("Groups"));
            picked = groups == nullptr ? nullptr : groups->Lookup(id);
        }
        // Properties that are no pick, such as "AddTo" itself, also end here, since they leave
        // picked null.
        if (picked == nullptr || picked->QueryType(HTYPE_TARGET) == nullptr) continue;
        HValue text;
        GetMailAddressText(picked, text);
        // A text the list already holds is not recorded in "SelectAddress" either, so that list
        // ends up with just what this request added.
        if (list->Contains(text)) continue;
        // Added whole rather than through ForEachPiece: a target with several mail addresses gives
        // one text with commas in it, which must stay one entry.
        list->Add(text);
        selected->Add(text);
    }
}

void RemoveSelectedAddresses(HProperties& request) {
    HCGIArgs& arguments = GetCGIArgs();
    auto given = [&arguments](const char* name) {
        HProperty* item = arguments.Find(name, nullptr);
        return item != nullptr && !item->value.IsEmpty();
    };
    const char* listName = nullptr;
    const char* valueName = nullptr;
    if (given("RemoveTo")) {
        listName = "AddressTo";
        valueName = "MailTo";
    } else if (given("RemoveCc")) {
        listName = "AddressCc";
        valueName = "MailCc";
    } else if (given("RemoveBcc")) {
        listName = "AddressBcc";
        valueName = "MailBcc";
    } else {
        return;
    }
    HVector* list = DraftList(listName);
    for (HPosition pos = request.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = request.GetNext(pos);
        // The name may occur several times in the request; each occurrence removes its own text.
        if (item->name.CompareNoCase(valueName, -1) != 0) continue;
        HValue text;
        text.SetCString(item->value.GetText());
        list->RemoveEqual(text);
    }
}

void GetMailAddressText(HObject* target, HValue& out) {
    if (target == nullptr) {
        out.SetEmpty();
        return;
    }
    HString text = QuotedName(target->GetValue("Name").GetText());
    HString mail = WithoutControls(target->GetValue("Mail").GetText());
    mail.TrimLeft();
    mail.TrimRight();
    bool first = true;
    // Name Ann with Mail "a@x, <b@y>" gives "Ann" <a@x>,<b@y>. ForEachPiece passes no empty piece,
    // so reading the first and last character is valid; without any piece the text is just the
    // quoted name.
    ForEachPiece(mail.GetText(), [&](const HString& piece) {
        if (!first) text += ',';
        first = false;
        if (piece.GetAt(0) != '<') text += " <";
        text += piece;
        if (piece.GetAt(piece.GetLength() - 1) != '>') text += '>';
    });
    out.SetString(text);
}
