/*
 * Turns a stored search, a quick-search text or a list of words into a condition tree and offers
 * the tree to row sets through a build and a release function. The public builders make a set for
 * each group or word and register the root with the factory, which owns it until DeleteCondition
 * or its own end. A search without a named field first parses its text into members (number, date,
 * time, span) and then derives the fields' conditions from them. Those members are shared, so
 * ResetParseState must run before each text and builds must not overlap.
 */
#include "db/HDBSearchConditionFactory.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "VESKTools/HPtrList.h"
#include "VESKTools/HSjis.h"
#include "db/HDBDatabase.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "db/HDBRecordComment.h"
#include "db/HDBRecordInfo.h"
#include "db/HDBRowSet.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBSearchUtilities.h"
#include "db/HDBValueGetter.h"
#include "db/HDBValueSearchConditions.h"
#include "db/HDBValueText.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HStoredRecord.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

using C = HDBSearchCondition;
using F = HDBFieldDefs;
using RI = HDBRecordInfo;

// The largest double: the number a text that is not a number is compared
// with, so that NE matches every record and the other operators none.
constexpr double kNoNumber = 1.7976931348623157e308;

// Counts parse attempts, successful or not, for GetParseCount. The wrappers below each add one;
// CreateTypedCondition and CreateRecordInfoCondition add one themselves where they convert a
// number without a wrapper.
int64_t g_parses = 0;

// The parsers the builders use, counted.
bool Number(const char* text, double* out) {
    ++g_parses;
    // strlen needs a real string, so text must not be null here; an empty one is allowed.
    return ParseDBNumber(text, static_cast<int32_t>(std::strlen(text)), 10, out);
}
bool Date(const char* text, HDate* out) {
    ++g_parses;
    return ParseDBDate(text, out);
}
bool Time(const char* text, HTime* out, bool* seconds) {
    ++g_parses;
    return ParseDBTime(text, out, seconds);
}
bool DateTime(const char* text, HDateTime* out, bool* seconds) {
    ++g_parses;
    return ParseDBDateTime(text, out, false, seconds);
}
bool Span(const char* text, int32_t* out) {
    ++g_parses;
    return ParseDBTimeSpanSeconds(text, out);
}
int32_t Keyword(const char* text) {
    ++g_parses;
    return HDBDateSearch::ParseExpr(text);
}

HDBValueGetterFactory& Getters() { return GetDBValueGetterFactory(); }

// The login user's "Name", false when nobody is logged in.
bool LoginName(HString* out) {
    // On false the callers build no condition. In a stored group that turns into a condition that
    // never matches, so an entry for the login user matches no record when nobody is logged in.
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    if (user == nullptr) return false;
    *out = user->GetValue("Name").GetText();
    return true;
}

// Normalises a copy, so the entry's own value keeps its text for later use.
HString TextOf(const HValue& value, bool fuzzy) {
    HString text(value.GetText());
    if (fuzzy) text.NormalizeForSearch();
    return text;
}

// The related field of a Relation field and that field's own type, when
// the type has a search rule: one level only, so a related Relation or
// application field (or none at all) gives false.
bool RelatedRuleField(HDBField* field, HDBField** related, int32_t* type) {
    *related = dynamic_cast<HDBField*>(field->GetRelatedField());
    *type = *related != nullptr ? (*related)->GetType() : -1;
    // Relies on the order of the type codes: a code from 0 to kTimeCalc is let through, so a new
    // field type placed in that range needs a case in the type switches below. The -1 for a
    // missing related field fails the first half.
    return *type >= 0 && *type <= F::kTimeCalc;
}

// Adapter between the row set's interface and a condition tree. It borrows the root from the
// factory, so deleting the adapter alone leaves the tree in the factory's list; the release
// service removes both.
class FactoryRowSetCondition : public HDBRowSetCondition {
public:
    explicit FactoryRowSetCondition(HDBSearchCondition* root) : m_root(root) {}
    bool Match(HObject* record) override { return m_root->Match(record); }
    // A database record's stored bytes, checked as its load reads them,
    // are asked where every condition up to the deciding one can answer
    // from them.
    Stored MatchStored(HStoredRecord& record) override {
        // The items have to be read before the tree is asked, because the conditions expect a
        // stored record whose fields are already read. When the read fails, the loaded record
        // decides.
        if (!ReadStoredDBRecordItems(record)) return Stored::kUnknown;
        switch (m_root->MatchStored(record)) {
            case HDBSearchCondition::Stored::kYes: return Stored::kYes;
            case HDBSearchCondition::Stored::kNo: return Stored::kNo;
            default: return Stored::kUnknown;
        }
    }
    HDBSearchCondition* Root() const { return m_root; }

private:
    HDBSearchCondition* m_root;
};

}  // namespace

// What one build hands down to its helpers. It lives on the stack of the public builder, unlike
// the parse results, which are members of the factory. The all-fields and quick-search builders
// must set commentTime before they call AddStampConditions, which reads it.
struct HDBSearchConditionFactory::Build {
    HObject* inner = nullptr;
    bool rights = false;
    // The latest comment's time may be searched.
    bool commentTime = false;
};

namespace {

// Marks a build in progress; a second build while one runs is a caller's
// fault (the parse state would be shared).
class BuildGuard {
public:
    explicit BuildGuard(bool& flag) : m_flag(flag) {
        assert(!m_flag && "search condition builds are not re-entrant");
        m_flag = true;
    }
    // Clears the flag on each way out, early returns and exceptions included, so a build that
    // failed does not block the next one.
    ~BuildGuard() { m_flag = false; }

private:
    bool& m_flag;
};

}  // namespace

// Roots that nobody released go with the factory, and each root takes its whole subtree along.
HDBSearchConditionFactory::~HDBSearchConditionFactory() {
    for (HDBSearchCondition* root : m_roots) delete root;
}

int64_t HDBSearchConditionFactory::GetParseCount() { return g_parses; }

// Takes ownership of root even when the list cannot grow: the tree is then deleted before the
// exception leaves, so callers need no cleanup around this call. Null passes through and is not
// stored.
HDBSearchCondition* HDBSearchConditionFactory::Keep(HDBSearchCondition* root) {
    if (root == nullptr) return nullptr;
    try {
        m_roots.push_back(root);
    } catch (const std::bad_alloc&) {
        delete root;
        ThrowDBOutOfMemory();
    }
    return root;
}

void HDBSearchConditionFactory::DeleteCondition(HDBSearchCondition* condition) {
    // Only a pointer found in the list is deleted; null, or a tree this factory does not hold, is
    // ignored. The entry leaves the list before the delete, so the destructor cannot meet it
    // again. The search is linear in the number of live roots.
    auto it = std::find(m_roots.begin(), m_roots.end(), condition);
    if (condition == nullptr || it == m_roots.end()) return;
    m_roots.erase(it);
    delete condition;
}

// Must run before each all-fields or quick-search text. Without it a date found in one word would
// still be set while the next word is built, and the date fields would be tested against the old
// day.
void HDBSearchConditionFactory::ResetParseState() {
    m_numberFound = m_dateFound = m_timeFound = m_spanFound = m_dateTimeFound = m_tried = false;
    m_number = -1.0;
    m_dateTime = HDateTime();
    m_hasSeconds = false;
    m_spanSeconds = 0;
}

// --- Stored searches. ----------------------------------------------------------------------

HDBSearchCondition* HDBSearchConditionFactory::CreateFromStored(uint32_t did, HObject* stored,
                                                                bool rights) {
    // Gives null when "Conditions" is no collection or holds no entries; "Conditions2" is then not
    // looked at. Otherwise each group is combined by its own flag and the groups are joined with
    // AND: OR = 1 with A, B and OR2 = 0 with C, D means (A or B) and (C and D).
    BuildGuard guard(m_building);
    if (stored == nullptr) return nullptr;
    HObject* first = stored->GetObject("Conditions");
    if (AsCollection(first) == nullptr) return nullptr;
    Build b;
    b.inner = HDBDatabase::GetInner(did, 0);
    b.rights = rights;
    HDBSearchCondition* group1 = CreateGroup(b, stored->GetValue("OR").GetInt(),
                                             stored->GetValue("Fuzzy1").GetInt(), first);
    if (group1 == nullptr) return nullptr;
    HObject* second = stored->GetObject("Conditions2");
    HCollection* entries2 = AsCollection(second);
    HDBSearchCondition* group2 = nullptr;
    if (entries2 != nullptr && entries2->GetCount() > 0) {
        // No set and no list owns group1 yet, so it has to be freed here when the second group
        // fails.
        try {
            group2 = CreateGroup(b, stored->GetValue("OR2").GetInt(),
                                 stored->GetValue("Fuzzy2").GetInt(), second);
        } catch (...) {
            delete group1;
            throw;
        }
    }
    // A single group becomes the root itself, without an AND set around it.
    if (group2 == nullptr) return Keep(group1);
    HDBAndSearchConditionSet* both = nullptr;
    try {
        both = HDBAndSearchConditionSet::Create();
    } catch (...) {
        delete group1;
        delete group2;
        throw;
    }
    both->Add(group1);
    both->Add(group2);
    // Only the outer set is registered. The groups are its children now, and registering them as
    // well would delete them twice.
    return Keep(both);
}

HDBSearchCondition* HDBSearchConditionFactory::CreateGroup(Build& b, int32_t orFlag,
                                                           int32_t fuzzy, HObject* entries) {
    HDBSearchConditionSet* set = orFlag != 0
                                     ? static_cast<HDBSearchConditionSet*>(
                                           HDBOrSearchConditionSet::Create())
                                     : HDBAndSearchConditionSet::Create();
    try {
        // The caller has already checked that entries is a collection; the list is used here
        // without a test.
        HCollection* list = AsCollection(entries);
        for (HIterator* it = list->GetIterator(); it != nullptr && it->HasNext();) {
            HObject* entry = it->GetNext();
            HDBSearchCondition* condition = CreateEntryCondition(b, entry, fuzzy != 0);
            // An entry that yields no condition still counts. In an AND group it makes the whole
            // group fail, in an OR group it adds nothing. Leaving it out would widen an AND group:
            // "closed field equals x, and A" would turn into A alone.
            set->Add(condition != nullptr ? condition : HDBFalseSearchCondition::Create());
        }
    } catch (...) {
        // Deleting the set also frees the children added so far.
        delete set;
        throw;
    }
    // An empty AND set would match all records and an empty OR set none, so a group without
    // entries is reported as null and the caller treats it as absent.
    if (set->GetCount() == 0) {
        delete set;
        return nullptr;
    }
    return set;
}

HDBSearchCondition* HDBSearchConditionFactory::CreateEntryCondition(Build& b, HObject* entry,
                                                                    bool fuzzy) {
    // Chooses the target by the type of "FID": a text names record information or the comments, an
    // integer other than 0 names a field, and what remains, such as a missing value or 0, searches
    // all fields.
    if (entry == nullptr) return nullptr;
    Entry e;
    e.fid = entry->GetValue("FID");
    e.text = entry->GetValue("Text");
    e.op = C::ParseOperator(entry->GetValue("Expr").GetText());
    e.spanValue = entry->GetValue("DaySpanValue").GetInt();
    e.spanCode = C::ParseDaySpanExpr(entry->GetValue("DaySpanExpr").GetText());
    // "Login" takes effect by being present and not empty; its content is not read.
    e.login = !entry->GetValue("Login").IsEmpty();
    if (e.fid.GetType() == HValue::TYPE_STRING) {
        // Only the record-information names and "RComment" name a target
        // by text, so hidden values ("_...") are never searched.
        const char* name = e.fid.GetString().GetText();
        if (HStrCmpNoCase(name, "RComment") == 0) {
            const HString text(e.text.GetText());
            return CreateCommentCondition(b, text.GetText(), e.op, fuzzy);
        }
        const int32_t code = GetDBRecordInfo().GetCode(name);
        // The latest comment's time depends on the comment rights, which CreateRecordInfoCondition
        // does not check, so it is taken out before that call. A code without a case there gives
        // null.
        if (code == RI::kLatestCommentTime) return CreateCommentTimeCondition(b, e, fuzzy);
        return CreateRecordInfoCondition(code, e, fuzzy);
    }
    const uint32_t fid = e.fid.GetDWord();
    if (fid != 0 && (e.fid.GetType() == HValue::TYPE_INT)) {
        HDBField* field = HDBField::FindByID(b.inner, fid);
        // The ID of a field that is not found ends here with null and so never matches; it does
        // not fall through to the all-fields search, which would find far more.
        return field != nullptr ? CreateFieldCondition(b, field, e, fuzzy) : nullptr;
    }
    return CreateAllFieldsCondition(b, e.text, e.op, fuzzy);
}

HDBSearchCondition* HDBSearchConditionFactory::CreateFieldCondition(Build& b, HDBField* field,
                                                                    const Entry& e, bool fuzzy) {
    // Checks the right on the field the entry names, then picks the rule. For a Relation field the
    // rule comes from the related field while the getter stays on the Relation field: a Relation
    // to a Number field is compared as a number, on the value got through the Relation field.
    if (b.rights && !field->CanRead()) return nullptr;
    const int32_t type = field->GetType();
    if (type != F::kRelation) return CreateTypedCondition(type, field, field, e, fuzzy);
    HDBField* related = nullptr;
    int32_t relatedType = -1;
    if (!RelatedRuleField(field, &related, &relatedType)) return nullptr;
    return CreateTypedCondition(relatedType, related, field, e, fuzzy);
}

HDBSearchCondition* HDBSearchConditionFactory::CreateTypedCondition(int32_t type,
                                                                    HDBField* typeField,
                                                                    HObject* getterField,
                                                                    const Entry& e, bool fuzzy) {
    // typeField supplies the result type of a calculation and getterField the value to compare.
    // They differ only for a Relation field, where typeField is the related field.
    const int32_t op = e.op;
    const HString text(e.text.GetText());
    switch (type) {
        case F::kUser:
            // A login entry compares with the user's name and ignores the entry's text. Without
            // the flag a User field is handled like plain text.
            if (e.login) {
                HString name;
                if (!LoginName(&name)) return nullptr;
                return HDBStringSearchCondition::Create(
                    name.GetText(), op, Getters().CreateFieldGetter(getterField), fuzzy);
            }
            [[fallthrough]];
        case F::kString:
        case F::kText:
        case F::kRadio:
        case F::kSelect:
        case F::kFile:
        case F::kImage: {
            HDBValueGetter* getter = Getters().CreateFieldGetter(getterField);
            // With an empty text only EQ and NE give a condition, the emptiness test; another
            // operator gives null.
            if (text.IsEmpty()) return HDBEmptySearchCondition::Create(op, getter);
            return HDBStringSearchCondition::Create(text.GetText(), op, getter, fuzzy);
        }
        case F::kNumber:
        case F::kCalc: {
            HDBValueGetter* getter = Getters().CreateFieldGetter(getterField);
            if (e.text.IsEmpty()) return HDBEmptySearchCondition::Create(op, getter);
            // The entry is const, so the fuzzy conversion to a number works on a copy.
            HValue copy(e.text);
            if (fuzzy) HValue::NormalizeToNumber(copy);
            ++g_parses;
            const int32_t kind = copy.GetType();
            if (kind == HValue::TYPE_INT || kind == HValue::TYPE_REAL ||
                (kind == HValue::TYPE_STRING && HIsNumberText(copy.GetString().GetText()))) {
                return HDBNumberSearchCondition::Create(copy.GetReal(), op, getter, fuzzy);
            }
            // The text is no number. Each operator but NE becomes "greater than the largest
            // double", which no finite number passes. So LT with the text "abc" finds nothing,
            // where a plain "less than" against that value would find nearly everything.
            return HDBNumberSearchCondition::Create(kNoNumber, op == C::kNE ? C::kNE : C::kGR,
                                                    getter, fuzzy);
        }
        case F::kURL:
            // There is no emptiness branch for URLs: the condition receives an empty text as well.
            return HDBURLSearchCondition::Create(text.GetText(), op,
                                                 Getters().CreateURLGetter(getterField), fuzzy);
        case F::kBoolean:
            // Only the operator counts for a Boolean field; the entry's text is not used.
            return HDBBooleanSearchCondition::Create(op, Getters().CreateFieldGetter(getterField));
        case F::kDate:
            return CreateDateTextCondition(e.text, op, e.spanValue, e.spanCode,
                                           Getters().CreateFieldGetter(getterField), fuzzy);
        case F::kTime:
            return CreateTimeTextCondition(e.text, op, Getters().CreateFieldGetter(getterField),
                                           fuzzy);
        case F::kDateTime:
            return CreateDateTimeTextCondition(e.text, op, e.spanValue, e.spanCode,
                                               Getters().CreateFieldGetter(getterField), fuzzy);
        case F::kNumbering: {
            HDBFieldValueGetter* getter = Getters().CreateNumberingGetter(getterField);
            if (e.text.IsEmpty()) return HDBEmptySearchCondition::Create(op, getter);
            const HString digits = TextOf(e.text, fuzzy);
            ++g_parses;
            if (HIsDigits(digits.GetText())) {
                errno = 0;
                // A text of digits has no sign, so n is not negative. On overflow strtoll stops at
                // the largest long long, and the clamp brings this down to INT32_MAX:
                // "99999999999" is searched as 2147483647.
                const long long n = std::strtoll(digits.GetText(), nullptr, 10);
                const int32_t number = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
                return CreateNumberingSearchCondition(number, op, getter);
            }
            // A text that is not all digits is compared with -1. NE stays NE and the other
            // operators become EQ; kept as it was, GR with "abc" would ask for numbers greater
            // than -1.
            return CreateNumberingSearchCondition(-1, op == C::kNE ? C::kNE : C::kEQ, getter);
        }
        case F::kTimeSpan:
            return CreateTimeSpanTextCondition(e.text, op, Getters().CreateFieldGetter(getterField),
                                               fuzzy);
        case F::kTimeCalc: {
            HDBValueGetter* getter = Getters().CreateFieldGetter(getterField);
            // Tested before the result type, so the emptiness test also works for a calculation
            // whose result type has no case below.
            if (e.text.IsEmpty()) return HDBEmptySearchCondition::Create(op, getter);
            switch (typeField->GetCalcResultType()) {
                case F::kDate:
                    return CreateDateTextCondition(e.text, op, e.spanValue, e.spanCode, getter,
                                                   fuzzy);
                case F::kTime:
                    return CreateTimeTextCondition(e.text, op, getter, fuzzy);
                case F::kDateTime:
                    return CreateDateTimeTextCondition(e.text, op, e.spanValue, e.spanCode, getter,
                                                       fuzzy);
                case F::kTimeSpan:
                    return CreateTimeSpanTextCondition(e.text, op, getter, fuzzy);
                default:
                    return nullptr;
            }
        }
        case F::kAppAddress:
        case F::kAppFile:
            return HDBApplicationSearchCondition::Create(
                text.GetText(), op, Getters().CreateApplicationGetter(getterField), fuzzy);
        default:
            return nullptr;
    }
}

// --- Texts read as dates, times and spans. ---------------------------------------------------

HDBSearchCondition* HDBSearchConditionFactory::CreateDateTextCondition(
    const HValue& value, int32_t op, int32_t spanValue, int32_t spanCode, HDBValueGetter* getter,
    bool fuzzy) {
    // The text is read as a date first and as a keyword only when that fails. The day-span value
    // and code of the entry are used only when the keyword is the day-span one; a plain date
    // ignores them.
    if (value.IsEmpty()) return HDBEmptySearchCondition::Create(op, getter);
    const HString text = TextOf(value, fuzzy);
    HDate date;
    if (Date(text.GetText(), &date)) return HDBDateSearchCondition::Create(date, op, getter);
    const int32_t code = Keyword(text.GetText());
    if (code == HDBDateSearch::kDaySpan) {
        // A count that would leave the years 1-32766 gives no condition;
        // a count of 0 or less stays at today.
        if (spanValue > 0 && !IsValidDBDaySpan(spanValue, spanCode)) return nullptr;
        return HDBDateDaySpanSearchCondition::Create(spanValue, spanCode, op, getter);
    }
    // Of the remaining keyword codes only 0 to 11 are accepted; others give no condition.
    if (code < 0 || code > 11) return nullptr;
    return HDBDateExprSearchCondition::Create(code, op, getter);
}

HDBSearchCondition* HDBSearchConditionFactory::CreateTimeTextCondition(const HValue& value,
                                                                       int32_t op,
                                                                       HDBValueGetter* getter,
                                                                       bool fuzzy) {
    if (value.IsEmpty()) return HDBEmptySearchCondition::Create(op, getter);
    const HString text = TextOf(value, fuzzy);
    HTime time;
    bool seconds = false;
    // Unlike dates, times have no keywords, so a text that does not parse gives null at once.
    if (!Time(text.GetText(), &time, &seconds)) return nullptr;
    return HDBTimeSearchCondition::Create(time, seconds, op, getter);
}

HDBSearchCondition* HDBSearchConditionFactory::CreateDateTimeTextCondition(
    const HValue& value, int32_t op, int32_t spanValue, int32_t spanCode, HDBValueGetter* getter,
    bool fuzzy) {
    if (value.IsEmpty()) return HDBEmptySearchCondition::Create(op, getter);
    HString text(value.GetText());
    // Date-time texts have their own normalisation, which is why TextOf is not used here.
    if (fuzzy) text.NormalizeDateTimeText();
    HDateTime dateTime;
    bool seconds = false;
    if (DateTime(text.GetText(), &dateTime, &seconds)) {
        // A text with a date but no valid time becomes a date condition on the same getter, so no
        // time of day is invented for it.
        if (dateTime.time.IsValid()) {
            return HDBDateTimeSearchCondition::Create(dateTime, seconds, op, getter);
        }
        return HDBDateSearchCondition::Create(dateTime.date, op, getter);
    }
    HValue keyword;
    keyword.SetString(text);
    // The text is no date-time, so it goes on as a possible keyword. fuzzy is false because the
    // text has been normalised already. The other method parses it as a date once more before it
    // looks for a keyword.
    return CreateDateTextCondition(keyword, op, spanValue, spanCode, getter, false);
}

HDBSearchCondition* HDBSearchConditionFactory::CreateTimeSpanTextCondition(const HValue& value,
                                                                           int32_t op,
                                                                           HDBValueGetter* getter,
                                                                           bool fuzzy) {
    if (value.IsEmpty()) return HDBEmptySearchCondition::Create(op, getter);
    const HString text = TextOf(value, fuzzy);
    int32_t seconds = 0;
    if (!Span(text.GetText(), &seconds)) return nullptr;
    // Spans are compared as numbers of seconds: a text read as 5400 seconds looks for the number
    // 5400.
    return HDBNumberSearchCondition::Create(seconds, op, getter, fuzzy);
}

// --- Record information and comments. ---------------------------------------------------------

HDBSearchCondition* HDBSearchConditionFactory::CreateRecordInfoCondition(int32_t code,
                                                                         const Entry& e,
                                                                         bool fuzzy) {
    // An empty text gives null for the record number and the time stamps. Only kCreater and
    // kModifier turn it into an emptiness test.
    switch (code) {
        case RI::kRNumber: {
            if (e.text.IsEmpty()) return nullptr;
            HValue copy(e.text);
            if (fuzzy) HValue::NormalizeToNumber(copy);
            ++g_parses;
            return HDBNumberSearchCondition::Create(copy.GetReal(), e.op,
                                                    Getters().CreateRecordInfoGetter(code), fuzzy);
        }
        case RI::kCTime:
        case RI::kMTime:
            if (e.text.IsEmpty()) return nullptr;
            return CreateDateTimeTextCondition(e.text, e.op, e.spanValue, e.spanCode,
                                               Getters().CreateRecordInfoGetter(code), fuzzy);
        case RI::kCreater:
        case RI::kModifier: {
            HDBValueGetter* getter = Getters().CreateRecordInfoGetter(code);
            // As for a User field, the login name replaces the text, and the emptiness test below
            // is not reached.
            if (e.login) {
                HString name;
                if (!LoginName(&name)) return nullptr;
                return HDBStringSearchCondition::Create(name.GetText(), e.op, getter, fuzzy);
            }
            if (e.text.IsEmpty()) return HDBEmptySearchCondition::Create(e.op, getter);
            const HString text(e.text.GetText());
            return HDBStringSearchCondition::Create(text.GetText(), e.op, getter, fuzzy);
        }
        default:
            return nullptr;
    }
}

HDBSearchCondition* HDBSearchConditionFactory::CreateCommentCondition(Build& b, const char* text,
                                                                      int32_t op, bool fuzzy) {
    // No condition is built when the database has comments switched off or, with rights in force,
    // when the user may not read them. The check comes before the text is looked at, so the
    // emptiness test is held back too.
    if (!AreRecordCommentsEnabled(b.inner)) return nullptr;
    if (b.rights && !CanReadRecordComments(b.inner)) return nullptr;
    // An empty text asks whether the record has comments at all, which only EQ and NE can express.
    if (text == nullptr || *text == 0) return HDBEmptyRecordCommentSearchCondition::Create(op);
    return CreateRecordCommentSearchCondition(text, op, fuzzy);
}

HDBSearchCondition* HDBSearchConditionFactory::CreateCommentTimeCondition(Build& b,
                                                                          const Entry& e,
                                                                          bool fuzzy) {
    // Repeats the gate of CreateCommentCondition, because the comment time gets here by its own
    // path. An empty text gives null, as for the other time stamps.
    if (!AreRecordCommentsEnabled(b.inner)) return nullptr;
    if (b.rights && !CanReadRecordComments(b.inner)) return nullptr;
    if (e.text.IsEmpty()) return nullptr;
    return CreateDateTimeTextCondition(e.text, e.op, e.spanValue, e.spanCode,
                                       Getters().CreateRecordInfoGetter(RI::kLatestCommentTime),
                                       fuzzy);
}

template <class Make>
void HDBSearchConditionFactory::AddStampConditions(Build& b, HDBSearchConditionSet* set,
                                                   Make make) {
    // make runs once for each getter, so each stamp gets a condition of its own; the set deletes
    // its children one by one and must not hold the same object twice.
    set->Add(make(Getters().CreateRecordInfoGetter(RI::kCTime)));
    set->Add(make(Getters().CreateRecordInfoGetter(RI::kMTime)));
    if (b.commentTime) set->Add(make(Getters().CreateRecordInfoGetter(RI::kLatestCommentTime)));
}

// --- Entries without a field: every field. -------------------------------------------------------

HDBSearchCondition* HDBSearchConditionFactory::CreateAllFieldsCondition(Build& b,
                                                                        const HValue& value,
                                                                        int32_t op, bool fuzzy) {
    // Builds one OR set over record information, comments and the fields. The order matters: the
    // parse results have to be complete before the field loop, which only reads them.
    ResetParseState();
    HDBOrSearchConditionSet* set = HDBOrSearchConditionSet::Create();
    try {
        // Fuzzy search normalises the two copies differently: d is used for the combined date-time
        // parse alone, t for everything else. Without fuzzy they are equal.
        HString t(value.GetText());
        HString d(t);
        if (fuzzy) {
            t.NormalizeForSearch();
            d.NormalizeDateTimeText();
        }
        for (int32_t code : {RI::kCreater, RI::kModifier}) {
            HDBValueGetter* getter = Getters().CreateRecordInfoGetter(code);
            set->Add(t.IsEmpty() ? static_cast<HDBSearchCondition*>(
                                       HDBEmptySearchCondition::Create(op, getter))
                                 : HDBStringSearchCondition::Create(t.GetText(), op, getter,
                                                                    fuzzy));
        }
        // A number rules out the date and time readings below, so a text such as 2024 that parses
        // as a number is not tried as a date. At most one of number, date, date-time and time is
        // found for a text.
        if (Number(t.GetText(), &m_number)) {
            set->Add(HDBNumberSearchCondition::Create(
                m_number, op, Getters().CreateRecordInfoGetter(RI::kRNumber), fuzzy));
            m_numberFound = true;
        }
        // Has to be settled before the first AddStampConditions call below.
        b.commentTime = AreRecordCommentsEnabled(b.inner) &&
                        (!b.rights || CanReadRecordComments(b.inner));
        if (!m_numberFound) {
            if (DateTime(d.GetText(), &m_dateTime, &m_hasSeconds)) {
                // With a valid time the text counts as a date-time, without one as a date. The
                // field loop depends on the difference: a Date field is tested only when
                // m_dateFound is set.
                if (m_dateTime.time.IsValid()) {
                    AddStampConditions(b, set, [&](HDBValueGetter* g) {
                        return HDBDateTimeSearchCondition::Create(m_dateTime, m_hasSeconds, op, g);
                    });
                    m_dateTimeFound = true;
                } else {
                    AddStampConditions(b, set, [&](HDBValueGetter* g) {
                        return HDBDateSearchCondition::Create(m_dateTime.date, op, g);
                    });
                    m_dateFound = true;
                }
                m_tried = true;
            }
            // Runs only when no date was found, since Time writes into m_dateTime.time and would
            // replace the time parsed above.
            if (!m_dateFound && !m_dateTimeFound &&
                Time(t.GetText(), &m_dateTime.time, &m_hasSeconds)) {
                AddStampConditions(b, set, [&](HDBValueGetter* g) {
                    return HDBTimeSearchCondition::Create(m_dateTime.time, m_hasSeconds, op, g);
                });
                m_timeFound = true;
            }
        }
        // A text found to be a date or date-time has set m_tried and is not read as a span. A
        // number or a time is still tried, so m_spanFound can be true together with one of those.
        if (!m_tried) {
            m_spanFound = Span(t.GetText(), &m_spanSeconds);
            m_tried = true;
        }
        set->Add(CreateCommentCondition(b, t.GetText(), op, fuzzy));
        HCollection* fields = AsCollection(b.inner->GetObject("Fields"));
        for (HIterator* it = fields != nullptr ? fields->GetIterator() : nullptr;
             it != nullptr && it->HasNext();) {
            auto* field = dynamic_cast<HDBField*>(it->GetNext());
            if (field == nullptr) continue;
            set->Add(CreateAllFieldsFieldCondition(b, field, field->GetType(), field,
                                                   t.GetText(), op, fuzzy));
        }
    } catch (...) {
        delete set;
        throw;
    }
    return set;
}

HDBSearchCondition* HDBSearchConditionFactory::CreateAllFieldsFieldCondition(
    Build& b, HDBField* field, int32_t type, HDBField* typeField, const char* text, int32_t op,
    bool fuzzy) {
    // Picks the condition by type from the results already parsed. For calculated and Relation
    // fields the method calls itself with the type that decides, while field stays the one whose
    // value is read.
    if (b.rights && !field->CanRead()) return nullptr;
    const bool empty = text == nullptr || *text == 0;
    auto fieldGetter = [&] { return Getters().CreateFieldGetter(field); };
    // Serves the types for which the text has no parse result: an empty text still allows the
    // emptiness test, another text leaves the field out.
    auto fallback = [&]() -> HDBSearchCondition* {
        return empty ? HDBEmptySearchCondition::Create(op, fieldGetter()) : nullptr;
    };
    switch (type) {
        case F::kString: case F::kText: case F::kRadio: case F::kSelect: case F::kUser:
        case F::kFile: case F::kImage: case F::kNumbering:
            // Numbering is tested as text here, whereas an entry that names the field compares it
            // as a number.
            if (empty) return HDBEmptySearchCondition::Create(op, fieldGetter());
            return HDBStringSearchCondition::Create(text, op, fieldGetter(), fuzzy);
        case F::kNumber:
        case F::kCalc:
            if (m_numberFound) {
                return HDBNumberSearchCondition::Create(m_number, op, fieldGetter(), fuzzy);
            }
            return fallback();
        case F::kURL:
            return HDBURLSearchCondition::Create(text, op, Getters().CreateURLGetter(field), fuzzy);
        case F::kBoolean:
            return HDBBooleanSearchCondition::Create(op, fieldGetter());
        case F::kDate:
            if (m_dateFound) return HDBDateSearchCondition::Create(m_dateTime.date, op, fieldGetter());
            return fallback();
        case F::kTime:
            if (m_timeFound) {
                return HDBTimeSearchCondition::Create(m_dateTime.time, m_hasSeconds, op,
                                                      fieldGetter());
            }
            return fallback();
        case F::kDateTime:
            // At most one of the three flags is set, so their order does not matter. A date or a
            // time alone is enough to test a date-time field.
            if (m_dateFound) return HDBDateSearchCondition::Create(m_dateTime.date, op, fieldGetter());
            if (m_timeFound) {
                return HDBTimeSearchCondition::Create(m_dateTime.time, m_hasSeconds, op,
                                                      fieldGetter());
            }
            if (m_dateTimeFound) {
                return HDBDateTimeSearchCondition::Create(m_dateTime, m_hasSeconds, op,
                                                          fieldGetter());
            }
            return fallback();
        case F::kTimeSpan:
            if (m_spanFound) {
                return HDBNumberSearchCondition::Create(m_spanSeconds, op, fieldGetter(), fuzzy);
            }
            return fallback();
        case F::kTimeCalc: {
            const int32_t result = typeField->GetCalcResultType();
            // The check also bounds the recursion: the result is one of four types with a case of
            // its own above, so the next call returns there.
            if (result != F::kDate && result != F::kTime && result != F::kDateTime &&
                result != F::kTimeSpan) {
                return nullptr;
            }
            return CreateAllFieldsFieldCondition(b, field, result, typeField, text, op, fuzzy);
        }
        case F::kRelation: {
            // field and typeField differ once a Relation has been followed, so a second one is not
            // followed.
            if (field != typeField) return nullptr;
            HDBField* related = nullptr;
            int32_t relatedType = -1;
            if (!RelatedRuleField(field, &related, &relatedType)) return nullptr;
            return CreateAllFieldsFieldCondition(b, field, relatedType, related, text, op, fuzzy);
        }
        case F::kAppAddress:
        case F::kAppFile:
            return HDBApplicationSearchCondition::Create(
                text, op, Getters().CreateApplicationGetter(field), fuzzy);
        default:
            return nullptr;
    }
}

// --- Quick search. ---------------------------------------------------------------------------------

HDBSearchCondition* HDBSearchConditionFactory::CreateQuickSearch(uint32_t did, const char* text,
                                                                 bool rights) {
    // The whole text is one search term, spaces included; it is not split here. Null or an empty
    // text gives no condition.
    BuildGuard guard(m_building);
    if (text == nullptr || *text == 0) return nullptr;
    Build b;
    b.inner = HDBDatabase::GetInner(did, 0);
    b.rights = rights;
    return Keep(CreateQuickSearchCondition(b, text));
}

HDBSearchCondition* HDBSearchConditionFactory::CreateQuickSearchWords(uint32_t did,
                                                                      const HStringList* words,
                                                                      bool rights) {
    BuildGuard guard(m_building);
    if (words == nullptr || words->GetCount() == 0) return nullptr;
    Build b;
    b.inner = HDBDatabase::GetInner(did, 0);
    b.rights = rights;
    // Each word gets its own OR set and the AND set asks for all of them: the words "red" and
    // "car" may match in different fields of the record.
    HDBAndSearchConditionSet* all = HDBAndSearchConditionSet::Create();
    try {
        for (HPosition p = words->GetHeadPosition(); p != nullptr;) {
            // b is reused from word to word. The call sets commentTime again and resets the parse
            // members, so nothing carries over.
            all->Add(CreateQuickSearchCondition(b, words->GetNext(p).GetText()));
        }
    } catch (...) {
        delete all;
        throw;
    }
    return Keep(all);
}

HDBSearchCondition* HDBSearchConditionFactory::CreateQuickSearchCondition(Build& b,
                                                                          const char* text) {
    // Quick search fixes the operators: texts are searched with CO, numbers, dates, times and
    // spans with EQ, and fuzzy is off throughout.
    ResetParseState();
    HDBOrSearchConditionSet* set = HDBOrSearchConditionSet::Create();
    try {
        for (int32_t code : {RI::kCreater, RI::kModifier}) {
            set->Add(HDBStringSearchCondition::Create(text, C::kCO,
                                                      Getters().CreateRecordInfoGetter(code),
                                                      false));
        }
        // As in the all-fields search, a text that is a number is not tried as a date or a time.
        if (Number(text, &m_number)) {
            set->Add(HDBNumberSearchCondition::Create(
                m_number, C::kEQ, Getters().CreateRecordInfoGetter(RI::kRNumber), false));
            m_numberFound = true;
        }
        b.commentTime = AreRecordCommentsEnabled(b.inner) &&
                        (!b.rights || CanReadRecordComments(b.inner));
        if (!m_numberFound) {
            // The text is tried as a date and then as a time, not as both combined. A date also
            // sets m_tried, which keeps the span fields from parsing the text again.
            if (Date(text, &m_dateTime.date)) {
                AddStampConditions(b, set, [&](HDBValueGetter* g) {
                    return HDBDateSearchCondition::Create(m_dateTime.date, C::kEQ, g);
                });
                m_dateFound = m_tried = true;
            } else if (Time(text, &m_dateTime.time, &m_hasSeconds)) {
                AddStampConditions(b, set, [&](HDBValueGetter* g) {
                    return HDBTimeSearchCondition::Create(m_dateTime.time, m_hasSeconds, C::kEQ, g);
                });
                m_timeFound = true;
            }
            if (m_dateFound || m_timeFound) {
                Entry e;
                e.text.SetCString(text);
                e.op = C::kEQ;
                set->Add(CreateCommentTimeCondition(b, e, false));
            }
        }
        set->Add(CreateCommentCondition(b, text, C::kCO, false));
        HCollection* fields = AsCollection(b.inner->GetObject("Fields"));
        for (HIterator* it = fields != nullptr ? fields->GetIterator() : nullptr;
             it != nullptr && it->HasNext();) {
            auto* field = dynamic_cast<HDBField*>(it->GetNext());
            if (field == nullptr) continue;
            set->Add(CreateQuickSearchFieldCondition(b, field, field->GetType(), field, text));
        }
    } catch (...) {
        delete set;
        throw;
    }
    return set;
}

HDBSearchCondition* HDBSearchConditionFactory::CreateQuickSearchFieldCondition(
    Build& b, HDBField* field, int32_t type, HDBField* typeField, const char* text) {
    // Unlike the all-fields version there is no emptiness test: a type whose parse result is
    // missing leaves the field out. Boolean fields have no case here and so take no part in quick
    // search.
    if (b.rights && !field->CanRead()) return nullptr;
    auto fieldGetter = [&] { return Getters().CreateFieldGetter(field); };
    switch (type) {
        case F::kString: case F::kText: case F::kRadio: case F::kSelect: case F::kUser:
        case F::kFile: case F::kImage: case F::kNumbering:
            return HDBStringSearchCondition::Create(text, C::kCO, fieldGetter(), false);
        case F::kNumber:
        case F::kCalc:
            if (!m_numberFound) return nullptr;
            return HDBNumberSearchCondition::Create(m_number, C::kEQ, fieldGetter(), false);
        case F::kURL:
            return HDBURLSearchCondition::Create(text, C::kCO, Getters().CreateURLGetter(field),
                                                 false);
        case F::kDate:
            if (!m_dateFound) return nullptr;
            return HDBDateSearchCondition::Create(m_dateTime.date, C::kEQ, fieldGetter());
        case F::kTime:
            if (!m_timeFound) return nullptr;
            return HDBTimeSearchCondition::Create(m_dateTime.time, m_hasSeconds, C::kEQ,
                                                  fieldGetter());
        case F::kDateTime:
            if (m_dateFound) {
                return HDBDateSearchCondition::Create(m_dateTime.date, C::kEQ, fieldGetter());
            }
            if (m_timeFound) {
                return HDBTimeSearchCondition::Create(m_dateTime.time, m_hasSeconds, C::kEQ,
                                                      fieldGetter());
            }
            return nullptr;
        case F::kTimeSpan:
            // Parsed at the first field that needs a span and shared with the later ones through
            // m_tried, whether it succeeded or not. Both flags hold for one word only, as
            // ResetParseState clears them.
            if (!m_tried) {
                m_spanFound = Span(text, &m_spanSeconds);
                m_tried = true;
            }
            if (!m_spanFound) return nullptr;
            return HDBNumberSearchCondition::Create(m_spanSeconds, C::kEQ, fieldGetter(), false);
        case F::kTimeCalc: {
            const int32_t result = typeField->GetCalcResultType();
            // Only these four result types can be searched; each has a case above, so the call
            // below goes no deeper.
            if (result != F::kDate && result != F::kTime && result != F::kDateTime &&
                result != F::kTimeSpan) {
                return nullptr;
            }
            return CreateQuickSearchFieldCondition(b, field, result, typeField, text);
        }
        case F::kRelation: {
            // Stops a Relation from being followed through another Relation, as in the all-fields
            // version.
            if (field != typeField) return nullptr;
            HDBField* related = nullptr;
            int32_t relatedType = -1;
            if (!RelatedRuleField(field, &related, &relatedType)) return nullptr;
            return CreateQuickSearchFieldCondition(b, field, relatedType, related, text);
        }
        case F::kAppAddress:
        case F::kAppFile:
            return HDBApplicationSearchCondition::Create(
                text, C::kCO, Getters().CreateApplicationGetter(field), false);
        default:
            return nullptr;
    }
}

// --- The factory and the row sets. ---------------------------------------------------------------

HDBSearchConditionFactory& GetDBSearchConditionFactory() {
    // Made at the first call and shared by all callers, and with it the list of roots and the
    // parse members.
    static HDBSearchConditionFactory factory;
    return factory;
}

// Fills the shared table. FillDBConditionServices can put the same two functions into another
// table as well.
void RegisterDBSearchConditionServices() { FillDBConditionServices(GetDBConditionServices()); }

void FillDBConditionServices(HDBConditionServices& services) {
    services.build = [](uint32_t did, int32_t access, const HStringList* terms, HObject* expr,
                        const char* text) -> HDBRowSetCondition* {
        // A row set that names no database has nothing to search.
        if (did == 0) return nullptr;
        HDBSearchConditionFactory& factory = GetDBSearchConditionFactory();
        // An access value other than 0 puts the read rights in force for the whole build.
        const bool rights = access != 0;
        HDBSearchCondition* root = nullptr;
        // The first source present wins: the words, then the stored search, then the text. An
        // empty word list still counts as present and gives no condition, even when a text is
        // there too.
        if (terms != nullptr) {
            root = factory.CreateQuickSearchWords(did, terms, rights);
        } else if (expr != nullptr) {
            root = factory.CreateFromStored(did, expr, rights);
        } else {
            root = factory.CreateQuickSearch(did, text, rights);
        }
        if (root == nullptr) return nullptr;
        try {
            return new FactoryRowSetCondition(root);
        } catch (const std::bad_alloc&) {
            // The root is registered already, so it has to go through the factory; a plain delete
            // would leave a dangling pointer in the list.
            factory.DeleteCondition(root);
            ThrowDBOutOfMemory();
        }
    };
    services.release = [](HDBRowSetCondition* condition) {
        auto* held = dynamic_cast<FactoryRowSetCondition*>(condition);
        // The root is read from the adapter before the adapter is deleted. A condition of another
        // class is only deleted itself, and a null passes both steps without effect.
        if (held != nullptr) GetDBSearchConditionFactory().DeleteCondition(held->Root());
        delete condition;
    };
}
