// Notification conditions: reading the stored type, matching operation
// kinds and records, receivers of alerts and mails, the recipient limit and
// the checks of the editing pages.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HVector.h"
#include "db/HDBNotificationCondition.h"
#include "db/HDBRecordOperations.h"
#include "odb/HObjectCasts.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"

using namespace db_test;

namespace {

// Zero means that no HServerException came. Exceptions of other types are not caught and fail the
// test by themselves.
int32_t Code(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// GetNext moves the position on and returns the entry passed, so the loop needs no step of its
// own.
std::vector<std::string> Texts(HStringList& list) {
    std::vector<std::string> out;
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        out.push_back(list.GetNext(pos).GetText());
    }
    return out;
}

class ConditionTest : public RecordsFixture {
protected:
    // Both users need an address, as the mail tests compare receivers by it.
    void SetUp() override {
        RecordsFixture::SetUp();
        User(0)->SetString("Mail", "taro@example.jp");
        User(1)->SetString("Mail", "hanako@example.jp");
    }
    // The condition goes into the list of the database, so conditions made in one test pile up
    // there. The duplicate checks and name checks further down see all of them.
    HDBNotificationCondition* NewCondition(int32_t type) {
        HDBNotificationCondition* c =
            NewNotificationCondition(GetOrCreateNotificationConditions(Inner()));
        c->SetType(type);
        return c;
    }
    HObject* Users() { return GetGeneralSystem()->GetObject("Users"); }
};

TEST_F(ConditionTest, StoredTypesAndOperationKinds) {
    HDBNotificationCondition* c = NewCondition(1);
    const std::vector<uint32_t> none;
    // Written past SetType, as old or damaged data could hold them. Zero, a negative number, a
    // text and 12, one above the highest type, are all read as type 1.
    for (const HValue& stored : {HValue(0), HValue(12), HValue("x"), HValue(-3)}) {
        c->SetValue("Type", stored);
        EXPECT_EQ(1, c->GetType());
        for (int32_t kind = 0; kind <= 10; ++kind) {
            const bool adds = kind == 0 || kind == 6 || kind == 7 || kind == 8;
            EXPECT_EQ(adds, c->MatchesOperation(kind, Inner(), nullptr, none)) << kind;
        }
    }
    // Kinds 0 to 10 are tried against each type. Types 4 to 7 match none of them; 8 and 9 depend
    // on a field and are tested with records below.
    const struct {
        int32_t type;
        std::vector<int32_t> kinds;
    } table[] = {{2, {1, 4, 5}}, {3, {2, 3}}, {4, {}}, {5, {}}, {6, {}}, {7, {}},
                 {10, {9}},      {11, {10}}};
    for (const auto& row : table) {
        c->SetType(row.type);
        for (int32_t kind = 0; kind <= 10; ++kind) {
            const bool expected =
                std::find(row.kinds.begin(), row.kinds.end(), kind) != row.kinds.end();
            EXPECT_EQ(expected, c->MatchesOperation(kind, Inner(), nullptr, none))
                << row.type << " " << kind;
        }
    }
}

TEST_F(ConditionTest, ValueConditionsOnRecords) {
    const uint32_t name = AddField("String", false);
    const uint32_t time = AddField("Time", false);
    const uint32_t date = AddField("Date", false);
    HDBRecord* record = CreateDBRecordInDatabase(Inner(), 0);
    AsRecord(record)->SetItem(name, HValue("abc"));
    AsRecord(record)->SetItem(time, HValue(HTime(10, 0, 0)));
    // The date of the request, not a fixed one, so that "Today" further down matches whenever the
    // test runs.
    AsRecord(record)->SetItem(date, HValue(system_->GetRequestDateTime().date));

    HDBNotificationCondition* byName = NewCondition(8);
    byName->SetFID(static_cast<int32_t>(name));
    byName->SetConditionValue(HValue("abc"));
    EXPECT_EQ(6, byName->GetOperator());  // empty "Expr" is EQ
    EXPECT_TRUE(byName->MatchesAddedRecord(Inner(), record));
    // The value fits, but only the time field was modified. A modification counts when the
    // condition's own field is among the changed ones, as in the next line.
    EXPECT_FALSE(byName->MatchesModifiedRecord(Inner(), record, {time}));
    EXPECT_TRUE(byName->MatchesModifiedRecord(Inner(), record, {time, name}));
    AsRecord(record)->SetItem(name, HValue("abd"));
    EXPECT_FALSE(byName->MatchesAddedRecord(Inner(), record));

    HDBNotificationCondition* onTime = NewCondition(8);
    onTime->SetFID(static_cast<int32_t>(time));
    onTime->SetConditionValue(HValue(HDate(2026, 1, 1)));
    // A date cannot be compared with a Time field. No search condition can be built from it, so
    // PrepareSearchCondition gives null and no record matches.
    EXPECT_FALSE(onTime->MatchesAddedRecord(Inner(), record));
    EXPECT_EQ(nullptr, onTime->PrepareSearchCondition(Inner()));

    HDBNotificationCondition* today = NewCondition(8);
    today->SetFID(static_cast<int32_t>(date));
    today->SetConditionValue(HValue("Today"));
    EXPECT_NE(nullptr, today->PrepareSearchCondition(Inner()));
    EXPECT_TRUE(today->MatchesAddedRecord(Inner(), record));

    // Type 9 asks whether the field was modified and needs no value, so the list of changed fields
    // decides alone.
    HDBNotificationCondition* updated = NewCondition(9);
    updated->SetFID(static_cast<int32_t>(name));
    EXPECT_TRUE(updated->MatchesModifiedRecord(Inner(), record, {name}));
    EXPECT_FALSE(updated->MatchesModifiedRecord(Inner(), record, {}));
    EXPECT_TRUE(updated->CheckCondition());
    // No field has this ID, so the condition fails the check that it passed a moment ago.
    updated->SetFID(999);
    EXPECT_FALSE(updated->CheckCondition());
    EXPECT_FALSE(NewCondition(11)->CheckCondition());  // no task root
}

TEST_F(ConditionTest, AddressesAreSingleReceivers) {
    HDBNotificationCondition* c = NewCondition(1);
    // An entry is one receiver. Separators and line breaks are refused because they would add
    // receivers or header lines to a mail, and the empty text is refused too; all of them give
    // 13894.
    const struct {
        const char* address;
        int32_t code;
    } table[] = {
        {"a@b.jp", 0},
        {"Name <c@d.jp>", 0},
        {"a@b.jp", 0},  // already there: no error, no second entry
        {"a@b.jp,c@d.jp", 13894},
        {"a@b.jp;c@d.jp", 13894},
        {"a@b.jp\r\nBcc: x@y.jp", 13894},
        {"x@y.jp\n", 13894},
        {"", 13894},
    };
    for (const auto& row : table) {
        EXPECT_EQ(row.code, Code([&] { c->AddAddress(row.address); })) << row.address;
    }
    EXPECT_EQ(2, c->GetAddresses()->GetCount());
    // The limit lies between these two lengths: 255 characters are refused, and the 254 that
    // substr(1) leaves are accepted.
    const std::string longName(255, 'a');
    EXPECT_EQ(13894, Code([&] { c->AddAddress(longName.c_str()); }));
    EXPECT_EQ(0, Code([&] { c->AddAddress(longName.substr(1).c_str()); }));

    // Older data holding a list in one entry gets no mail.
    c->GetAddresses()->RemoveAll();
    // Added straight to the list, since AddAddress would refuse it. The collector has to check
    // entries again by itself.
    c->GetAddresses()->Add(HValue("a@b.jp,c@d.jp"));
    c->GetAddresses()->Add(HValue("e@f.jp"));
    HStringList plain, smart;
    std::vector<uint32_t> smartUIDs;
    std::set<std::string> sent;
    c->CollectNotificationMailAddresses(Users(), 0, 0, plain, smart, smartUIDs, sent);
    EXPECT_EQ(std::vector<std::string>{"e@f.jp"}, Texts(plain));
}

TEST_F(ConditionTest, AlertReceivers) {
    SignIn(1);  // Hanako acts
    HDBNotificationCondition* first = NewCondition(1);
    HValue sales;
    sales.SetDWord(groupIDs.at(0));
    HValue taro;
    taro.SetDWord(UserID(0));
    first->AddInternalUID(sales);
    // Taro is listed by himself as well as beside a group and still comes out once, while Hanako
    // is left out as the acting user.
    first->AddInternalUID(taro);
    std::vector<uint32_t> fresh;
    // Shared by the first two conditions, as within one operation. Whoever is in it gets no second
    // alert.
    HDBUserIDSet seen;
    first->CollectUsers(Inner(), 0, 0, fresh, seen);
    EXPECT_EQ(std::vector<uint32_t>{UserID(0)}, fresh);

    HDBNotificationCondition* all = NewCondition(2);
    all->AddInternalUID(HValue("all"));
    all->AddInternalUID(taro);  // after "All": not reached
    fresh.clear();
    all->CollectUsers(Inner(), 0, 0, fresh, seen);
    EXPECT_TRUE(fresh.empty()) << "Taro had his alert; Hanako acts";
    // With an empty set the same condition gives Taro again, so the empty result above came from
    // the set and not from the "All" entry.
    HDBUserIDSet another;
    all->CollectUsers(Inner(), 0, 0, fresh, another);
    EXPECT_EQ(std::vector<uint32_t>{UserID(0)}, fresh);

    HDBNotificationCondition* creator = NewCondition(3);
    creator->SetInternalCreatorNotified(true);
    creator->SetInternalWorkerNotified(true);
    HDBUserIDSet empty;
    fresh.clear();
    // Hanako is passed as the creator and Taro as the worker. Both kinds are switched on, but the
    // acting user is dropped in either role.
    creator->CollectUsers(Inner(), UserID(1), UserID(0), fresh, empty);
    EXPECT_EQ(std::vector<uint32_t>{UserID(0)}, fresh) << "the acting creator gets no alert";
}

namespace {

// The receivers as every condition walked them before several "All" of one
// operation shared the walk: kept here as the reference.
std::vector<uint32_t> ReferenceAlertReceivers(HDBNotificationCondition* condition,
                                              uint32_t acting, uint32_t creatorUID,
                                              std::vector<uint32_t>& seen) {
    std::vector<uint32_t> fresh;
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    HCollection* groups = AsCollection(GetGeneralSystem()->GetObject("Groups"));
    // Skips no user, the acting user and those already seen. Otherwise the ID goes to both lists,
    // so seen grows in the order of the alerts and can be compared with the set's IDs.
    auto take = [&](uint32_t id) {
        if (id == 0 || id == acting) return;
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) return;
        seen.push_back(id);
        fresh.push_back(id);
    };
    HVector* entries = condition->GetInternalUIDs();
    for (int32_t i = 0; i < entries->GetCount(); ++i) {
        const HValue entry(entries->GetAt(i));
        // A number is tried as a user first and as a group only when no user has it. An ID that
        // names neither is passed over.
        if (entry.GetType() == HValue::TYPE_INT) {
            const uint32_t id = entry.GetDWord();
            if (id != 0 && users->Lookup(id) != nullptr) {
                take(id);
            } else if (HTarget* group = id != 0 ? AsTarget(groups->Lookup(id)) : nullptr) {
                HCollection* members = AsCollection(group->GetRelation("Users"));
                for (HIterator* it = members->GetIterator(); it->HasNext();) take(it->GetNext()->GetOID());
            }
            continue;
        }
        if (entry.GetType() == HValue::TYPE_STRING && HStrCmpNoCase(entry.GetText(), "All") == 0) {
            for (HIterator* it = users->GetIterator(); it->HasNext();) take(it->GetNext()->GetOID());
            // "All" ends the walk of the entries, but the creator below is still looked at.
            break;
        }
    }
    if (condition->IsInternalCreatorNotified() && creatorUID != 0 &&
        users->Lookup(creatorUID) != nullptr) {
        take(creatorUID);
    }
    return fresh;
}

}  // namespace

// Operations of several conditions, many listing "All", with users added,
// the acting user changed and the seen set cleared between conditions
// (seeded): each condition's receivers and the seen set in order as the
// reference walk gives them.
TEST_F(ConditionTest, AlertReceiversOfManyConditionsAgreeWithTheReference) {
    // The conditions and the steps are drawn at random and each result is compared with the
    // reference walk. Extra users make a full walk long enough for a wrong order to show.
    HObject* userList = Users();
    for (int i = 0; i < 20; ++i) {
        HObject* user = NewObjectOfClass("User", userList);
        ASSERT_EQ(1, AsCollection(userList)->Add(user));
        user->SetString("Name", ("user" + std::to_string(i)).c_str());
    }
    // A fixed seed repeats the same run each time. Adding or removing a draw anywhere below shifts
    // all the draws after it.
    std::mt19937 random(1216);
    std::vector<HDBNotificationCondition*> conditions;
    for (int c = 0; c < 12; ++c) {
        HDBNotificationCondition* condition = NewCondition(1 + c % 3);
        const int entries = static_cast<int>(random() % 4);
        for (int e = 0; e < entries; ++e) {
            HValue id;
            // A user, a group, an ID that names nobody, or "All" in one of two spellings.
            switch (random() % 4) {
                case 0: id.SetDWord(UserID(random() % 2)); break;
                case 1: id.SetDWord(groupIDs.at(random() % 2)); break;
                case 2: id.SetDWord(999999); break;
                default: id = HValue(random() % 2 != 0 ? "All" : "aLL"); break;
            }
            condition->AddInternalUID(id);
        }
        // A further "All" at the end for about a third of the conditions, so that many of them
        // share the full walk.
        if (random() % 3 == 0) condition->AddInternalUID(HValue("All"));
        condition->SetInternalCreatorNotified(random() % 2 != 0);
        conditions.push_back(condition);
    }
    int receivers = 0;
    for (int operation = 0; operation < 60; ++operation) {
        // The set under test and the reference list start empty together for each operation, and a
        // step that clears one has to clear the other.
        HDBUserIDSet seen;
        std::vector<uint32_t> reference;
        const uint32_t creator = UserID(random() % 2);
        for (int step = 0; step < 6; ++step) {
            switch (random() % 6) {
                // A user added in the middle of an operation must reach the next "All", even if
                // the users were already walked for an earlier one.
                case 0: {
                    HObject* user = NewObjectOfClass("User", userList);
                    ASSERT_EQ(1, AsCollection(userList)->Add(user));
                    break;
                }
                case 1: SignIn(random() % 2); break;
                case 2: SignOut(); break;
                case 3:
                    seen.Clear();
                    reference.clear();
                    break;
                default: break;
            }
            // Read after the random step, because that step may have changed the login. Signed out
            // counts as 0, which excludes nobody.
            HTarget* login = GetGeneralSystem()->GetLoginUser();
            const uint32_t acting = login != nullptr ? login->GetOID() : 0;
            HDBNotificationCondition* condition = conditions[random() % conditions.size()];
            std::vector<uint32_t> fresh;
            // The worker is passed as 0 and not switched on in the conditions; the reference walk
            // has no branch for him.
            condition->CollectUsers(Inner(), creator, 0, fresh, seen);
            const std::vector<uint32_t> expected =
                ReferenceAlertReceivers(condition, acting, creator, reference);
            ASSERT_EQ(expected, fresh) << "operation " << operation << " step " << step;
            // Compares the order too, not just the members. A difference that leaves fresh alone
            // would otherwise surface only in a later step.
            ASSERT_EQ(reference, seen.IDs());
            receivers += static_cast<int>(fresh.size());
        }
    }
    // Guards against a run in which nearly all results are empty and the comparisons prove
    // nothing. There are 60 times 6, or 360, steps.
    EXPECT_GT(receivers, 100);
}

TEST_F(ConditionTest, MailReceiversAndTheLimit) {
    SignIn(0);  // Taro acts and created the record
    HDBNotificationCondition* c = NewCondition(1);
    // Mails differ from alerts here: the acting user does get one. He is creator and worker at
    // once and still gets a single mail.
    c->SetCreatorNotified(true);
    c->SetWorkerNotified(true);
    HStringList plain, smart;
    std::vector<uint32_t> smartUIDs;
    // Carries the addresses already served from one condition to the next. Because of it the
    // second condition, which lists both users, yields only Hanako.
    std::set<std::string> sent;
    c->CollectNotificationMailAddresses(Users(), UserID(0), UserID(0), plain, smart, smartUIDs,
                                        sent);
    EXPECT_EQ(std::vector<std::string>{"taro@example.jp"}, Texts(plain));
    // A second condition: the same address gets no second mail.
    HDBNotificationCondition* second = NewCondition(2);
    second->AddUID(UserID(0));
    second->AddUID(UserID(1));
    HStringList plain2;
    second->CollectNotificationMailAddresses(Users(), 0, 0, plain2, smart, smartUIDs, sent);
    EXPECT_EQ(std::vector<std::string>{"hanako@example.jp"}, Texts(plain2));

    // "NotifySmart" without a "Smart" object: no mail.
    User(1)->SetInt("NotifySmart", 1);
    // New lists and a new set, so Taro appears again and Hanako's absence comes from her setting
    // alone.
    HStringList plain3, smart3;
    std::set<std::string> sent3;
    second->CollectNotificationMailAddresses(Users(), 0, 0, plain3, smart3, smartUIDs, sent3);
    EXPECT_EQ(std::vector<std::string>{"taro@example.jp"}, Texts(plain3));
    EXPECT_TRUE(Texts(smart3).empty());

    HStringList simple;
    // This variant takes no set from outside, yet gives an address once even when creator and
    // worker are the same user.
    c->CollectMailAddresses(Users(), UserID(0), UserID(0), simple);
    EXPECT_EQ(std::vector<std::string>{"taro@example.jp"}, Texts(simple));

    // 98 UIDs and "Creator": the 99th receiver is accepted, the 100th not.
    HDBNotificationCondition* many = NewCondition(3);
    many->SetCreatorNotified(true);
    for (uint32_t id = 1000; id < 1098; ++id) many->AddUID(id);
    EXPECT_EQ(0, Code([&] { many->AddUID(2000); }));
    // The list now holds 99 UIDs beside the creator. A further UID and a further address are
    // refused alike, so both kinds share one limit.
    EXPECT_EQ(13894, Code([&] { many->AddUID(2001); }));
    EXPECT_EQ(13894, Code([&] { many->AddAddress("z@y.jp"); }));
    EXPECT_EQ(0, Code([&] { many->AddUID(1000); }));  // listed: no error
    EXPECT_EQ(99, many->GetUIDs()->GetCount());
}

TEST_F(ConditionTest, ValidityNamesAndDuplicates) {
    HDBNotificationCondition* c = NewCondition(1);
    EXPECT_TRUE(c->IsValid()) << "no ConnectTime";
    HValue stamp;
    // Changed 10 before the connect time set below, which makes the condition invalid. Without a
    // connect time there is nothing to compare with, and it is valid.
    stamp.SetTimeStamp(system_->GetRequestTime() - 10);
    c->SetValue("MTime", stamp);
    HValue connect;
    connect.SetTimeStamp(system_->GetRequestTime());
    DBRoot()->SetValue("ConnectTime", connect);
    EXPECT_FALSE(c->IsValid());
    // The property is empty for an invalid condition and 1 for a valid one.
    EXPECT_TRUE(c->GetValue("IsValid").IsEmpty());
    DBRoot()->RemoveValue("ConnectTime");
    EXPECT_EQ(1, c->GetValue("IsValid").GetInt());

    EXPECT_EQ(10204, Code([&] { c->SetName("  "); }));
    EXPECT_EQ(13897, Code([&] { c->SetSubject(""); }));
    c->SetName("first");
    HObject* list = GetNotificationConditions(Inner());
    // The last argument is the condition being edited. With 0 the existing "first" is in the way;
    // with its own ID it may keep its name.
    EXPECT_EQ(13895, Code([&] { CheckNotificationConditionName(list, "first", 0); }));
    EXPECT_EQ(0, Code([&] { CheckNotificationConditionName(list, "first", c->GetOID()); }));

    HDBNotificationCondition* again = NewCondition(1);
    // Two conditions of type 1 count as the same, since that type has nothing further to tell them
    // apart.
    EXPECT_EQ(13896, Code([&] { CheckDuplicateCondition(list, again->GetOID()); }));
    // For type 9 the field belongs to the comparison: fields 4 and 5 may stand side by side, two
    // conditions on field 4 may not.
    again->SetType(9);
    again->SetFID(4);
    HDBNotificationCondition* other = NewCondition(9);
    other->SetFID(5);
    EXPECT_EQ(0, Code([&] { CheckDuplicateCondition(list, other->GetOID()); }));
    other->SetFID(4);
    EXPECT_EQ(13896, Code([&] { CheckDuplicateCondition(list, other->GetOID()); }));
    // An ID that is not in the list is an error of its own, not a missing duplicate.
    EXPECT_EQ(501, Code([&] { CheckDuplicateCondition(list, 123456); }));
}

}  // namespace

namespace {

// A condition typed into a form: values from a table.
class FormSource : public HDBNotificationConditionSource {
public:
    // GetNext returns a reference into values, so the vector must not change during a walk, and
    // HasNext has to be asked first because there is no bounds check.
    struct Iterator : HVectorIterator {
        std::vector<HValue> values;
        size_t at = 0;
        bool HasNext() override { return at < values.size(); }
        const HValue& GetNext() override { return values[at++]; }
    };
    HString GetName() override { return HString(name.c_str()); }
    int32_t GetType() override { return type; }
    int32_t GetFID() override { return 0; }
    HValue GetValue() override { return HValue(); }
    HString GetExpr() override { return HString(""); }
    // Creator and worker differ on purpose, so a copy that mixes them up is noticed.
    bool GetCreator() override { return true; }
    bool GetWorker() override { return false; }
    bool GetInternalCreator() override { return true; }
    bool GetInternalWorker() override { return false; }
    HVectorIterator* GetInternalUIDs() override { return Fresh(internal); }
    HVectorIterator* GetUIDs() override { return Fresh(uids); }
    HVectorIterator* GetAddresses() override { return Fresh(addresses); }
    HString GetSubject() override { return HString(subject.c_str()); }
    HString GetFooter() override { return HString("bye"); }
    HVectorIterator* GetFIDs() override { return Fresh(fids); }
    int32_t GetEvent() override { return 1; }
    int32_t GetURL() override { return 1; }
    int32_t GetRecord() override { return 0; }
    int32_t GetRecordComment() override { return 1; }
    int32_t GetDaySpanValue() override { return 2; }
    HString GetDaySpanExpr() override { return HString("MB"); }

    std::string name = "copied";
    int32_t type = 2;
    std::string subject = "%L";
    Iterator internal, uids, addresses, fids;

private:
    // Rewinds and hands out the one iterator of the list. That lets CopyFrom run repeatedly on the
    // same form, but two walks of one list at the same time would disturb each other.
    static HVectorIterator* Fresh(Iterator& it) {
        it.at = 0;
        return &it;
    }
};

TEST_F(ConditionTest, CopiesFromAFormUnderTheSameRules) {
    HDBNotificationCondition* c = NewCondition(1);
    FormSource form;
    form.internal.values = {HValue("All"), HValue("All")};
    form.uids.values = {HValue(5), HValue(6)};
    form.addresses.values = {HValue("a@b.jp")};
    form.fids.values = {HValue(7)};
    c->CopyFrom(form, false);
    EXPECT_STREQ("copied", c->GetName().GetText());
    EXPECT_EQ(2, c->GetType());
    EXPECT_TRUE(c->IsCreatorNotified());
    EXPECT_FALSE(c->IsWorkerNotified());
    // The form lists "All" twice; the copy adds entries under the usual rule and keeps one.
    EXPECT_EQ(1, c->GetInternalUIDs()->GetCount());
    EXPECT_EQ(2, c->GetUIDs()->GetCount());
    EXPECT_EQ(1, c->GetAddresses()->GetCount());
    EXPECT_EQ(1, c->GetFIDs()->GetCount());
    EXPECT_STREQ("MB", c->GetDaySpanExpr().GetText());
    // Copying counts as a change and stamps the condition with the request time.
    EXPECT_EQ(system_->GetRequestTime(), c->GetValue("MTime").GetInt());

    // The alert part alone leaves the mail part as it was.
    form.uids.values.clear();
    // An empty subject that a whole copy refuses. The copy of the alert part passes because it
    // does not look at the mail part, and the two UIDs stay.
    form.subject = "";
    c->CopyFrom(form, true);
    EXPECT_EQ(2, c->GetUIDs()->GetCount());
    // The whole copy checks the subject and the recipient limit.
    EXPECT_EQ(13897, Code([&] { c->CopyFrom(form, false); }));
    form.subject = "%E";
    // Two receivers in one entry are refused in a copy with the same code as in AddAddress.
    form.addresses.values = {HValue("a@b.jp,c@d.jp")};
    EXPECT_EQ(13894, Code([&] { c->CopyFrom(form, false); }));

    HObject* list = GetNotificationConditions(Inner());
    form.type = 0;
    // Type 0 is refused as input with 10204 before the list is searched, although a stored 0 is
    // read as type 1.
    EXPECT_EQ(10204, Code([&] { CheckDuplicateConditionInput(list, form, 0); }));
    form.type = 2;
    // The condition copied above has type 2 as well. With 0 as the edited ID the form counts as
    // new and collides with it; with the condition's own ID it does not.
    EXPECT_EQ(13896, Code([&] { CheckDuplicateConditionInput(list, form, 0); }));
    EXPECT_EQ(0, Code([&] { CheckDuplicateConditionInput(list, form, c->GetOID()); }));
}

}  // namespace
