/*
 * Shows reports page by page, either over the entry IDs of a container list or over a date index
 * kept as a B-tree, and decides which of them a search finds. The caller sets the row count, the
 * head and the search; a fetch then fills the page and the IDs for going back and forward. In a
 * search each candidate is loaded, must be readable, and is tested against the search text or
 * against a search object. That object serves the list collection as an example report and the
 * date collection as a set of conditions. For the date index the walking is left to the B-tree
 * base class, which this code supplies with the tests.
 */
#include "QorinObject/Report/HReportViews.h"

#include <cstring>

#include "QorinObject/Address/HAddressCards.h"
#include "VESKTools/HException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "odb/HBTreeWalkDirection.h"
#include "odb/HContainerList.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "odb/HPersist.h"
#include "odb/HRecord.h"
#include "odb/HRelation.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

bool Is(const char* name, const char* word) {
    return name != nullptr && HStrCmpNoCase(name, word) == 0;
}

// Containment as the searches test it: the value is not empty and its text
// holds the expected text (ASCII letters without case, double-byte
// characters whole).
bool TextContains(const HValue& value, const HValue& expected) {
    if (value.IsEmpty()) return false;
    return HMbsFindNoCase(value.GetText(), expected.GetText()) >= 0;
}

bool ContainsTerm(const HValue& value, const char* term) {
    if (value.IsEmpty() || term == nullptr) return false;
    return HMbsFindNoCase(value.GetText(), term) >= 0;
}

// Visits a collection's members in order, at most its count of them.
template <class F>
void EachMember(HCollection* collection, F visit) {
    // The visitor returns true to go on and false to stop. The count is taken beforehand as a
    // limit, so the walk ends even if the visitor makes the collection grow. Null members use up a
    // step but are not passed on.
    if (collection == nullptr) return;
    int32_t guard = collection->GetCount();
    HIterator* it = collection->GetIterator();
    while (guard-- > 0 && it != nullptr && it->HasNext()) {
        HObject* member = it->GetNext();
        if (member != nullptr && !visit(member)) return;
    }
}

// The list of a report's entries for the list field rules: "Company" looks
// in "Companies", "Member" in "Members", "Comment" in "Comments", each
// entry's "Name" ("Contents" for comments).
struct ListField {
    const char* list;
    const char* entryValue;
};

// Null means that the name stands for no list and the base class's rule applies. The entries are
// static, so the pointer stays valid.
const ListField* ListFieldOf(const char* name) {
    static const ListField kCompany{"Companies", "Name"};
    static const ListField kMember{"Members", "Name"};
    static const ListField kComment{"Comments", "Contents"};
    if (Is(name, "Company")) return &kCompany;
    if (Is(name, "Member")) return &kMember;
    if (Is(name, "Comment")) return &kComment;
    return nullptr;
}

// The address book of a company card, or null: the card's relation "Book",
// else the member of the address root's "Books" named by its "BID".
HObject* BookOfCard(HObject* card) {
    auto* target = static_cast<HTarget*>(card->QueryType(HTYPE_TARGET));
    HObject* book = target == nullptr ? nullptr : target->GetRelation("Book");
    return book;
}

// A nonzero "DenyRead" is needed to deny; without a book or without "Access" nothing is denied.
bool BookDeniesRead(HObject* book) {
    if (book == nullptr) return false;
    HObject* access = book->GetObject("Access");
    return access != nullptr && access->GetValue("DenyRead").GetInt() != 0;
}

// Null when the entry has no "CID", its card is gone, or there are no cards. Both searches pass
// over such an entry without testing its name.
HObject* CompanyCard(HObject* entry) {
    HCollection* cards = AsCollection(FindAddressCards());
    if (cards == nullptr) return nullptr;
    const uint32_t cid = entry->GetValue("CID").GetDWord();
    return cid == 0 ? nullptr : cards->Lookup(cid);
}

}  // namespace

bool IsReportReadable(HObject* report) {
    return report != nullptr && !report->GetValue("Readable").IsEmpty();
}

// ---------------------------------------------------------------------------
// HReportCollection
// ---------------------------------------------------------------------------

HReportCollection::HReportCollection(HContainerList* content) : m_content(content) {}
HReportCollection::~HReportCollection() = default;

void* HReportCollection::QueryType(int32_t type) {
    if (type == HTYPE_COLLECTION) return static_cast<HCollection*>(this);
    return nullptr;
}

const HValue& HReportCollection::GetValue(const char* name) {
    if (Is(name, "Prev")) {
        // Both neighbours are found while the page is picked, so the fetch has to run first. An
        // empty answer means that there is no page on that side.
        Fetch();
        return m_prev;
    }
    if (Is(name, "Next")) {
        Fetch();
        return m_next;
    }
    return HValue::Empty;
}

void HReportCollection::SetValue(const char* name, const HValue& value) {
    if (Is(name, "Rows")) {
        m_rows = value.GetInt();
        // Emptying the page is what makes the next fetch pick again, because a filled page is left
        // as it is.
        m_page.clear();
        m_cursor = 0;
    } else if (Is(name, "Head")) {
        m_head = value;
        m_page.clear();
        m_cursor = 0;
    } else if (Is(name, "SearchText")) {
        SetSearchText(HString(value.GetText()));
    } else if (Is(name, "SearchAND")) {
        m_searchAND = value.GetInt();
    }
}

void HReportCollection::SetInt(const char* name, int32_t value) {
    HValue typed;
    typed.SetInt(value);
    SetValue(name, typed);
}

HObject* HReportCollection::GetObject(const char* name) {
    if (Is(name, "SearchItems")) return &GetSearchItems();
    return nullptr;
}

int32_t HReportCollection::SetObject(const char* name, HObject* object) {
    if (!Is(name, "SearchExpr")) return 0;
    m_searchExpr = object;
    return 1;
}

int32_t HReportCollection::RemoveObject(const char* name) {
    if (!Is(name, "SearchExpr")) return 0;
    m_searchExpr = nullptr;
    return 1;
}

HDatabase* HReportCollection::Database() const {
    return m_content == nullptr ? nullptr : m_content->GetDatabase();
}

HObject* HReportCollection::LoadReport(uint32_t oid) {
    HDatabase* database = Database();
    if (database == nullptr || oid == 0) return nullptr;
    int32_t fresh = 0;
    return database->Load(oid, &fresh);
}

// The count, the empty test, the head and the tail describe the page as it stands and do not
// fetch. Before something has fetched (an iterator, a lookup, "Prev" or "Next") they report an
// empty page.
int32_t HReportCollection::GetCount() { return static_cast<int32_t>(m_page.size()); }
int32_t HReportCollection::IsEmpty() { return m_page.empty() ? 1 : 0; }

int32_t HReportCollection::ContainsOID(uint32_t oid) {
    Fetch();
    for (uint32_t id : m_page) {
        if (id == oid) return 1;
    }
    return 0;
}

int32_t HReportCollection::Contains(HObject* object) {
    if (object == nullptr || object->GetOID() == 0) return 0;
    auto* persist = static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
    // Object IDs are compared within one database; an object from another one could carry the same
    // number.
    if (persist == nullptr || persist->GetDatabase() != Database()) return 0;
    return ContainsOID(persist->GetOID());
}

HObject* HReportCollection::Lookup(uint32_t oid) {
    return ContainsOID(oid) ? LoadReport(oid) : nullptr;
}

HObject* HReportCollection::GetHead() { return m_page.empty() ? nullptr : LoadReport(m_page.front()); }
HObject* HReportCollection::GetTail() { return m_page.empty() ? nullptr : LoadReport(m_page.back()); }

// The collection is its own iterator with a single cursor. A second call restarts a walk that is
// still going on, so walks over the same collection can't be nested.
HIterator* HReportCollection::GetIterator() {
    Fetch();
    m_cursor = 0;
    return static_cast<HIterator*>(this);
}

// Moves the cursor past reports that no longer load, so the GetNext that follows has one to
// return. Calling GetNext without it can give null, and past the end it throws.
int32_t HReportCollection::HasNext() {
    while (m_cursor < m_page.size()) {
        if (LoadReport(m_page[m_cursor]) != nullptr) return 1;
        ++m_cursor;
    }
    return 0;
}

HObject* HReportCollection::GetNext() {
    if (m_cursor >= m_page.size()) throw HInvalidArgumentException(__FILE__, __LINE__);
    return LoadReport(m_page[m_cursor++]);
}

void HReportCollection::EntryIDs(std::vector<uint32_t>& ids) const {
    ids.clear();
    if (m_content != nullptr) m_content->GetEntryIDs(ids);
}

namespace {

// The index of the first ID equal to target, or ids.size(). Sixteen IDs at
// a time are compared as four vectors of four; only the block holding
// target is searched entry by entry.
size_t FirstIndexOf(std::span<const uint32_t> ids, uint32_t target) {
    using Lanes = uint32_t __attribute__((vector_size(16)));
    constexpr size_t kLanes = 4;
    constexpr size_t kBlock = 4 * kLanes;
    const Lanes wanted = {target, target, target, target};
    size_t i = 0;
    for (; i + kBlock <= ids.size(); i += kBlock) {
        Lanes lanes[4];
        // Copied because the IDs need not lie on the 16-byte boundary that the vectors want.
        std::memcpy(lanes, ids.data() + i, sizeof lanes);
        const auto hits = (lanes[0] == wanted) | (lanes[1] == wanted) | (lanes[2] == wanted) |
                          (lanes[3] == wanted);
        // Leaves i at the start of the block, and the loop below finds the first hit in it. With
        // 40 IDs and the target at index 21, block 0 to 15 is passed, block 16 to 31 stops here,
        // and six single comparisons follow. The same loop handles the last IDs that fill no
        // block.
        if ((hits[0] | hits[1] | hits[2] | hits[3]) != 0) break;
    }
    for (; i < ids.size(); ++i) {
        if (ids[i] == target) return i;
    }
    return ids.size();
}

}  // namespace

// An empty head starts at the beginning and -1 asks for the last page: with 25 IDs and 10 rows the
// start is index 15. A head that is not in the list falls back to the beginning, as does -1 when
// there are fewer IDs than rows or the row count is 0 or less.
size_t HReportCollection::StartIndex(std::span<const uint32_t> ids) const {
    if (m_head.IsEmpty()) return 0;
    uint32_t target = 0;
    if (m_head.GetInt() == -1) {
        if (m_rows < 0 || ids.size() < static_cast<size_t>(m_rows) || m_rows == 0) return 0;
        target = ids[ids.size() - static_cast<size_t>(m_rows)];
    } else {
        target = m_head.GetDWord();
    }
    const size_t at = FirstIndexOf(ids, target);
    return at < ids.size() ? at : 0;
}

void HReportCollection::Fetch() {
    if (InSearch()) {
        FetchSearch();
    } else {
        FetchPlain();
    }
}

void HReportCollection::FetchPlain() {
    // No rows means no page, while a negative row count takes everything from the start to the end
    // of the list.
    if (!m_page.empty() || m_rows == 0) return;
    m_prev.SetEmpty();
    m_next.SetEmpty();
    // Nothing is loaded while the page is picked: the list's stored IDs are
    // read where they lie.
    std::vector<uint32_t> scratch;
    const std::span<const uint32_t> ids =
        m_content != nullptr ? m_content->ViewEntryIDs(scratch) : std::span<const uint32_t>();
    if (ids.empty()) return;
    const size_t start = StartIndex(ids);
    // Backwards: Prev is the entry Rows places before the start, or the
    // first entry when fewer precede it.
    int64_t counted = 1;
    // With 3 rows and a start at index 5 this passes 4 and 3 and stops at 2. From index 2 it runs
    // out at 0, and a start at 0 leaves "Prev" empty. The count is 64 bits wide so that adding 1
    // to the largest row count can't overflow.
    for (size_t i = start; i > 0; --i) {
        ++counted;
        m_prev.SetInt(static_cast<int32_t>(ids[i - 1]));
        if (counted == static_cast<int64_t>(m_rows) + 1) break;
    }
    for (size_t i = start; i < ids.size(); ++i) {
        // The entry that no longer fits becomes "Next"; reaching the end of the list leaves it
        // empty.
        if (m_rows > 0 && m_page.size() == static_cast<size_t>(m_rows)) {
            m_next.SetInt(static_cast<int32_t>(ids[i]));
            break;
        }
        m_page.push_back(ids[i]);
    }
}

// Gives 1 for a match, 0 for none and -1 for a report that can't be loaded. The callers look for 1
// and so treat the other two alike.
int32_t HReportCollection::TestEntry(uint32_t oid) {
    HDatabase* database = Database();
    if (database == nullptr || oid == 0) return -1;
    int32_t fresh = 0;
    HObject* report = database->Load(oid, &fresh);
    if (report == nullptr) return -1;
    if (MatchesReport(report)) return 1;
    // A report brought in just for this test is unloaded when it does not match, so a long search
    // does not fill the memory. One that was loaded before may be in use elsewhere and stays.
    if (fresh) {
        auto* persist = static_cast<HPersist*>(report->QueryType(HTYPE_PERSIST));
        if (persist != nullptr) persist->Unload();
    }
    return 0;
}

void HReportCollection::FetchSearch() {
    // Unlike the plain fetch, a negative row count gives nothing here, and so does a search
    // without fields.
    if (!m_page.empty() || m_rows < 0 || GetSearchItems().HasNoFields()) return;
    ParseText();
    m_prev.SetEmpty();
    m_next.SetEmpty();
    std::vector<uint32_t> ids;
    EntryIDs(ids);
    if (ids.empty()) return;
    // How many entries match is not known in advance, so the last page can't be computed as in
    // StartIndex; it is collected from the end.
    if (!m_head.IsEmpty() && m_head.GetInt() == -1) {
        FetchLastSearchPage(ids);
        return;
    }
    size_t start = 0;
    if (!m_head.IsEmpty()) {
        start = FirstIndexOf(ids, m_head.GetDWord());
        if (start == ids.size()) start = 0;
    }
    // Backwards from the start: every match after the first counted one
    // names Prev, until Rows + 1 are counted.
    int64_t counted = 0;
    // The start is counted too. With 2 rows, a start at index 6 and matches at 6, 4, 3 and 1, the
    // match at 6 is the first, 4 and then 3 are put into "Prev", and the third match ends the
    // loop: "Prev" lies two matches back.
    for (size_t i = start + 1; i > 0; --i) {
        if (TestEntry(ids[i - 1]) != 1) continue;
        ++counted;
        if (counted > 1) m_prev.SetInt(static_cast<int32_t>(ids[i - 1]));
        if (counted == static_cast<int64_t>(m_rows) + 1) break;
    }
    counted = 0;
    for (size_t i = start; i < ids.size(); ++i) {
        if (TestEntry(ids[i]) != 1) continue;
        ++counted;
        // One match beyond the page has to be found to know "Next"; the entries after it are not
        // tested.
        if (counted > m_rows) {
            m_next.SetInt(static_cast<int32_t>(ids[i]));
            break;
        }
        m_page.push_back(ids[i]);
    }
}

// Goes from the end: the first matches fill the page in reverse, and up to as many again move
// "Prev" back. With 2 rows and matches A, B, C, D, E it collects E and D, passes C, stops at B as
// "Prev" and turns the page round to D, E. "Next" stays empty as the caller left it.
void HReportCollection::FetchLastSearchPage(const std::vector<uint32_t>& ids) {
    std::vector<uint32_t> reversed;
    int32_t more = 0;
    for (size_t i = ids.size(); i > 0; --i) {
        if (TestEntry(ids[i - 1]) != 1) continue;
        if (static_cast<int32_t>(reversed.size()) < m_rows) {
            reversed.push_back(ids[i - 1]);
            continue;
        }
        m_prev.SetInt(static_cast<int32_t>(ids[i - 1]));
        if (++more >= m_rows) break;
    }
    m_page.assign(reversed.rbegin(), reversed.rend());
}

// The search fields, by name and by item ID, say which values of the example count. With AND each
// of them must be contained in the report's value, otherwise one is enough.
int32_t HReportCollection::MatchByExample(HObject* report) {
    HSearchItems& fields = GetSearchItems();
    const HStringList& names = fields.GetNames();
    const HDWordArray& ids = fields.GetItemIDs();
    HRecord* record = AsRecord(report);
    HRecord* example = AsRecord(m_searchExpr);
    // Item IDs can be looked up just when the report and the example are both records; byID relies
    // on this being checked before it is called.
    const bool records = record != nullptr && example != nullptr;
    auto byName = [&](const HString& name) {
        if (name.IsEmpty()) return false;
        // GetObjectValue answers hidden names as empty: an example never
        // probes them.
        return TextContains(GetObjectValue(report, name.GetText()),
                            HValue(GetObjectValue(m_searchExpr, name.GetText())));
    };
    auto byID = [&](uint32_t id) {
        if (id == 0) return false;
        return TextContains(record->GetItem(id), HValue(example->GetItem(id)));
    };
    if (m_searchAND) {
        for (HPosition pos = names.GetHeadPosition(); pos != nullptr;) {
            if (!byName(names.GetNext(pos))) return 0;
        }
        // Without two records an ID field can't be fulfilled, so AND succeeds only if there are
        // none; the names have passed by now.
        if (!records) return ids.GetCount() == 0 ? 1 : 0;
        for (int32_t i = 0; i < ids.GetCount(); ++i) {
            if (!byID(ids.GetAt(i))) return 0;
        }
        return 1;
    }
    for (HPosition pos = names.GetHeadPosition(); pos != nullptr;) {
        if (byName(names.GetNext(pos))) return 1;
    }
    if (records) {
        for (int32_t i = 0; i < ids.GetCount(); ++i) {
            if (byID(ids.GetAt(i))) return 1;
        }
    }
    return 0;
}

int32_t HReportCollection::MatchesReport(HObject* report) {
    // Comes before either kind of search, so an unreadable report does not appear among the
    // results whatever its contents.
    if (!IsReportReadable(report)) return 0;
    if (m_searchExpr == nullptr) return HSearch::IsMatch(report);
    return MatchByExample(report);
}

// For a list field one entry holding the term is enough. If none does, the base class still tests
// the value of that name, but a report without the list fails at once.
int32_t HReportCollection::MatchField(HObject* object, const char* name, const char* term) {
    const ListField* field = ListFieldOf(name);
    if (field == nullptr || object == nullptr) return HSearch::MatchField(object, name, term);
    HCollection* list = AsCollection(object->GetObject(field->list));
    if (list == nullptr) return 0;
    int32_t found = 0;
    EachMember(list, [&](HObject* entry) {
        if (ContainsTerm(entry->GetValue(field->entryValue), term)) found = 1;
        return found == 0;
    });
    if (found) return 1;
    return HSearch::MatchField(object, name, term);
}

// ---------------------------------------------------------------------------
// HReportDateCollection
// ---------------------------------------------------------------------------

HReportDateCollection::HReportDateCollection(HBTreeMap<HDateItem>* map)
    : HBTreeCollection<HDateItem>(map) {}

// Called here while the object is still of this class; once the base destructor runs, virtual
// calls no longer reach the overrides below.
HReportDateCollection::~HReportDateCollection() { DestroyBase(); }

const HValue& HReportDateCollection::GetValue(const char* name) {
    if (Is(name, "Last")) return ComputeLast();
    if (Is(name, "LID")) {
        // The ID is found along with the last page's key, so that has to be computed first.
        ComputeLast();
        return m_lid;
    }
    return HBTreeCollection<HDateItem>::GetValue(name);
}

void HReportDateCollection::SetInt(const char* name, int32_t value) {
    HValue typed;
    typed.SetInt(value);
    SetValue(name, typed);
}

int32_t HReportDateCollection::SetObject(const char* name, HObject* object) {
    if (!Is(name, "SearchExpr")) return 0;
    // The conditions are kept in m_conditions and not among the search fields; the blank name
    // keeps the field list from being empty.
    GetSearchItems().GetNames().AddTailChars(" ");
    LoadConditions(object);
    m_searchDone = 0;
    return 1;
}

HCollection* HReportDateCollection::FormItems() {
    // The form lives beside the index in the report store, the relation's
    // owner.
    HObject* store = nullptr;
    if (auto* relation = dynamic_cast<HRelation*>(GetMap())) store = relation->GetOwner();
    if (store == nullptr) {
        HGeneralSystem* system = GetGeneralSystem();
        store = system == nullptr ? nullptr : system->GetObject("Report");
    }
    // Read without the creating accessors of the report store, so a search adds nothing to the
    // database. A missing form gives null, and LoadConditions then keeps its item conditions
    // unchecked.
    HObject* form = store == nullptr ? nullptr : store->GetObject("Form");
    return AsCollection(form == nullptr ? nullptr : form->GetObject("Items"));
}

void HReportDateCollection::LoadConditions(HObject* source) {
    // Old conditions go before the source is looked at, so a source that is null or has no
    // "Conditions" leaves none behind.
    m_conditions.clear();
    m_searchExpr = source;
    HCollection* conditions = AsCollection(source == nullptr ? nullptr : source->GetObject("Conditions"));
    if (conditions == nullptr) return;
    const HValue& orValue = source->GetValue("OR");
    // AND is the rule unless "OR" holds a nonzero number.
    m_searchAND = orValue.IsEmpty() || orValue.GetInt() == 0 ? 1 : 0;
    HCollection* formItems = FormItems();
    EachMember(conditions, [&](HObject* entry) {
        const HValue& expr = entry->GetValue("Expr");
        // An empty or zero "Expr" marks an entry that takes no part in the search.
        if (expr.IsEmpty() || expr.GetInt() == 0) return true;
        HSearchCondition condition;
        const HValue& iid = entry->GetValue("IID");
        // An integer names a form item by its ID, other types name a report value by its text.
        // JudgeCondition later tells the two apart by whether the name is empty.
        if (iid.GetType() == HValue::TYPE_INT) {
            condition.itemID = iid.GetDWord();
            // A condition on a form item that was removed since the query
            // was stored is dropped.
            if (formItems != nullptr && !formItems->ContainsOID(condition.itemID)) return true;
        } else {
            // Conditions come from request input: hidden values are never
            // searched.
            if (HIsHiddenValueName(iid.GetText())) return true;
            condition.name = HString(iid.GetText());
            if (condition.name.IsEmpty()) return true;
        }
        condition.expr = expr.GetInt();
        condition.value = entry->GetValue("Text");
        m_conditions.push_back(std::move(condition));
        return true;
    });
}

// For companies, members and comments, expr 1 is met by one entry that passes and expr 2 needs all
// tested entries to pass; another expr is not met by the entries. The remaining names and the form
// items are compared as a single value.
int32_t HReportDateCollection::JudgeCondition(HObject* report, const HSearchCondition& condition) {
    if (condition.name.IsEmpty()) return condition.IsMatch(GetRecordItem(report, condition.itemID));
    const char* name = condition.name.GetText();
    const bool emptyText = condition.value.IsEmpty() || condition.value.GetText()[0] == '\0';
    const int32_t op = condition.expr;
    if (Is(name, "Company")) {
        if (emptyText) return 0;
        HCollection* companies = AsCollection(report->GetObject("Companies"));
        if (companies == nullptr) return 0;
        bool success = false;
        int32_t answer = -1;
        EachMember(companies, [&](HObject* entry) {
            HObject* card = CompanyCard(entry);
            if (card == nullptr) return true;
            // A company in a denied address book settles the condition as not met, even after an
            // earlier company has passed. That is why a pass under expr 1 is noted in success and
            // the walk goes on.
            if (BookDeniesRead(BookOfCard(card))) {
                answer = 0;
                return false;
            }
            const bool pass = condition.IsMatch(entry->GetValue("Name")) != 0;
            if (pass && op == 1) success = true;
            if (!pass && op == 2) {
                answer = 0;
                return false;
            }
            return true;
        });
        if (answer >= 0) return answer;
        // Under expr 2 no failure is enough, so a report whose companies have no cards meets the
        // condition.
        return success || op == 2 ? 1 : 0;
    }
    const bool member = Is(name, "Member");
    const bool comment = Is(name, "Comment");
    if (member || comment) {
        HCollection* list = AsCollection(report->GetObject(member ? "Members" : "Comments"));
        // Empty text asks whether there are comments: expr 1 is met by a report without them, expr
        // 2 by one that has some. With a text, a report without comments meets expr 2 and fails
        // expr 1.
        if (comment && (list == nullptr || list->IsEmpty())) {
            return emptyText ? (op == 1 ? 1 : 0) : (op == 2 ? 1 : 0);
        }
        if (comment && emptyText) return op == 2 ? 1 : 0;
        if (emptyText || list == nullptr) return 0;
        int32_t answer = -1;
        EachMember(list, [&](HObject* entry) {
            const bool pass = condition.IsMatch(entry->GetValue(member ? "Name" : "Contents")) != 0;
            if (pass && op == 1) answer = 1;
            if (!pass && op == 2) answer = 0;
            // Expr 1 is settled by the first entry that passes, expr 2 by the first that fails;
            // until then the walk goes on.
            return answer < 0;
        });
        if (answer >= 0) return answer;
        // Nothing has settled it: under expr 1 no entry passed, under expr 2 none failed, which
        // includes an empty member list.
        return op == 2 ? 1 : 0;
    }
    return condition.IsMatch(GetObjectValue(report, name));
}

int32_t HReportDateCollection::MatchesSearch(HObject* object) {
    if (!IsReportReadable(object)) return 0;
    if (m_searchExpr == nullptr) return HSearch::IsMatch(object);
    // A search object without usable conditions finds nothing. Without this test AND would run
    // over an empty list and accept each readable report.
    if (m_conditions.empty()) return 0;
    for (const HSearchCondition& condition : m_conditions) {
        const int32_t holds = JudgeCondition(object, condition);
        if (m_searchAND && !holds) return 0;
        if (!m_searchAND && holds) return 1;
    }
    // Getting here means that no condition failed under AND, or that none held under OR.
    return m_searchAND ? 1 : 0;
}

// Companies are tested through their address cards. The first one that decides ends the walk: a
// denied book gives 0, a name with the term gives 1. If none decides, the base class tests the
// value "Company".
int32_t HReportDateCollection::MatchField(HObject* object, const char* name, const char* term) {
    if (object == nullptr || !Is(name, "Company")) {
        const ListField* field = ListFieldOf(name);
        if (field == nullptr || object == nullptr) return HSearch::MatchField(object, name, term);
        HCollection* list = AsCollection(object->GetObject(field->list));
        if (list == nullptr) return 0;
        int32_t found = 0;
        EachMember(list, [&](HObject* entry) {
            if (ContainsTerm(entry->GetValue(field->entryValue), term)) found = 1;
            return found == 0;
        });
        return found ? 1 : HSearch::MatchField(object, name, term);
    }
    HCollection* companies = AsCollection(object->GetObject("Companies"));
    if (companies == nullptr) return 0;
    int32_t answer = -1;
    EachMember(companies, [&](HObject* entry) {
        HObject* card = CompanyCard(entry);
        if (card == nullptr) return true;
        if (BookDeniesRead(BookOfCard(card))) {
            answer = 0;
            return false;
        }
        if (ContainsTerm(entry->GetValue("Name"), term)) {
            answer = 1;
            return false;
        }
        return true;
    });
    if (answer >= 0) return answer;
    return HSearch::MatchField(object, "Company", term);
}

// The filter for walks without a search. A report that is turned down is handed to DropLoaded
// together with the note whether this test had loaded it.
bool HReportDateCollection::AcceptsItem(HDateItem* item) {
    bool loadedHere = false;
    HPersist* report = LoadForSearch(item, &loadedHere);
    if (report == nullptr) return false;
    if (IsReportReadable(report)) return true;
    DropLoaded(item, loadedHere);
    return false;
}

// Finds where the last page begins by walking from the far end and counting Rows accepted entries.
// With 34 of them and 10 rows this is the 25th, so the last page is a full one. The result is kept
// in m_last and m_lid for later calls.
const HValue& HReportDateCollection::ComputeLast() {
    if (!m_last.IsEmpty()) return m_last;
    Fetch();
    // Without a "Next" the present page is already the last one.
    if (GetCount() == 0 || m_rows < 1 || m_next.IsEmpty()) return HValue::Empty;
    Node* root = Root();
    if (root == nullptr) return HValue::Empty;
    const bool searching = InSearchMode();
    // Read before the direction is turned round, because the seek below is expressed by the map's
    // own order.
    const int32_t reverse = m_map->GetReverse();
    HBTreeWalkDirection<HDateItem> flipped(m_map, !m_map->GetReverse(), true);
    if (!root->FindKey(HValue::Empty, 0)) return m_last;
    int32_t counted = 0;
    while (root->SeekItem(!reverse)) {
        HDateItem* item = root->StepForward(nullptr);
        if (searching) {
            bool loadedHere = false;
            HPersist* report = LoadForSearch(item, &loadedHere);
            if (report == nullptr) continue;
            ++m_pos;
            // Entries are accepted by the same test as in the search itself; another one would
            // count different entries and miss the start of the page.
            if (!MatchesSearch(report)) {
                DropLoaded(item, loadedHere);
                continue;
            }
        } else if (!AcceptsItem(item)) {
            continue;
        }
        if (++counted == m_rows) {
            GetItemKey(item, m_last);
            GetItemOID(item, m_lid);
            break;
        }
    }
    return m_last;
}
