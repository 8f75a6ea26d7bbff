// The user search: the list search over the system's users that also reads
// the users' profile items and notification addresses.

#include "system/HUserSearch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SettingsTestSupport.h"
#include "odb/HCollection.h"
#include "odb/HDetailedSearch.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "system/HDataSystemServices.h"

using namespace settings_test;

namespace {

// The object the walk keeps loaded.
class ProbeSearch : public HUserSearch {
public:
    // Opens up the pointer held in the base class so that a test can compare it with the user it
    // expects to stay loaded.
    HObject* NoDeactivate() const { return m_noDeactivate; }
};

// Builds three users, Taro, Hanako and Jiro, whose positions 0, 1 and 2 index userIDs, and three
// item definitions whose positions index itemIDs_. The tests name users and items by these
// positions and leave the real object IDs to the helpers.
class UserSearchTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // The specs have to be in place before MakeSystem, which writes the main database and then
        // starts the data system that Root reads from.
        for (const char* name : {"Taro", "Hanako", "Jiro"}) userSpecs.push_back({{{"Name", name}}, {}});
        MakeSystem();
        users_ = Root("Users");
        // The profile item definitions: a text item, a file item, a second
        // text item.
        HObject* definitions = NewObjectInDatabase("List", "Tamvik");
        ASSERT_EQ(1, Root("Tamvik")->SetObject("UserItems", definitions));
        auto* list = static_cast<HCollection*>(definitions->QueryType(HTYPE_COLLECTION));
        for (const char* type : {"Text", "File", "TextArea"}) {
            HObject* definition = NewObjectOfClass("Object", definitions);
            ASSERT_EQ(1, list->Add(definition));
            definition->SetString("Type", type);
            // Item values are stored under the definition's object ID, so the IDs are kept in
            // definition order: 0 is the text item, 1 the file item, 2 the text area.
            itemIDs_.push_back(definition->GetOID());
        }
        definitions_ = definitions;
        // The hook answers for kind 2 only and gives null for other kinds. It captures this
        // fixture inside a process-wide context, so it must not be called once the test is over;
        // TearDown resets that context.
        HDataSystemContext::Instance().Hooks().getAddressItemList = [this](int32_t kind) {
            return kind == 2 ? definitions_ : nullptr;
        };
    }
    HObject* User(int32_t index) { return static_cast<HCollection*>(users_->QueryType(HTYPE_COLLECTION))->Lookup(userIDs[index]); }
    // The user's "Items" record with the texts by definition index.
    void SetItems(int32_t user, const std::vector<std::pair<int32_t, const char*>>& items) {
        // An existing record is reused, so a second call for the same user adds to its items. A
        // user never passed here has no "Items" child at all, which several tests rely on.
        HObject* record = GetOrCreateChild(User(user), "Items", HTYPE_RECORD, "Record");
        for (const auto& [index, text] : items) {
            static_cast<HRecord*>(record->QueryType(HTYPE_RECORD))->SetItem(itemIDs_[index], HValue(text));
        }
    }
    // The names of the users on the page a search collects.
    std::vector<std::string> Page(HUserSearch* search) {
        std::vector<std::string> names;
        // Asking for the iterator is what makes the search collect its page, so content, rows,
        // text and search items must be set before this call. The names come back in walk order.
        for (HIterator* it = search->GetIterator(); it->HasNext();) {
            names.push_back(it->GetNext()->GetValue("Name").GetText());
        }
        return names;
    }

    HObject* users_ = nullptr;
    HObject* definitions_ = nullptr;
    std::vector<uint32_t> itemIDs_;
};

TEST_F(UserSearchTest, GetUserSearchResetsAndTakesOnlyCollections) {
    HUserSearch* search = GetUserSearch(users_);
    ASSERT_NE(nullptr, search);
    EXPECT_EQ(users_, static_cast<HObject*>(static_cast<HPersist*>(search->GetContent())));
    search->SetValue("Rows", HValue(2));
    search->SetValue("SearchText", HValue("Taro"));
    search->GetSearchItems().Add(HValue("Name"));
    EXPECT_EQ((std::vector<std::string>{"Taro"}), Page(search));
    // Walking the page has left the search collected, with text, items and rows set. That gives
    // the reset below something to clear.
    EXPECT_TRUE(search->IsCollected());

    // A null argument returns null but still resets the shared instance. The pointer from the
    // first call stays usable, and the checks below read the cleared state through it.
    EXPECT_EQ(nullptr, GetUserSearch(nullptr));
    EXPECT_TRUE(search->GetSearchText().IsEmpty());
    EXPECT_EQ(nullptr, search->GetContent());
    EXPECT_TRUE(search->GetSearchItems().HasNoFields());
    EXPECT_FALSE(search->IsCollected());
    EXPECT_EQ(0, search->GetRows());
    EXPECT_EQ(nullptr, GetUserSearch(Root("Tamvik")));  // not a collection

    // The same instance serves the next page from scratch.
    EXPECT_EQ(search, GetUserSearch(users_));
    search->SetValue("Rows", HValue(10));
    // "ro" occurs in "Taro" and "Jiro" but not in "Hanako", so two names are expected, in list
    // order. Leftover text or rows from the first search would change this page.
    search->SetValue("SearchText", HValue("ro"));
    search->GetSearchItems().Add(HValue("Name"));
    EXPECT_EQ((std::vector<std::string>{"Taro", "Jiro"}), Page(search));
}

TEST_F(UserSearchTest, FreeTextOverItemsLeavesFileItemsOut) {
    SetItems(0, {{0, "Sales Dept"}});
    SetItems(1, {{1, "sales.pdf"}, {2, "likes tennis"}});
    // Jiro has no "Items".
    HUserSearch* search = GetUserSearch(users_);
    search->SetValue("Rows", HValue(10));
    search->GetSearchItems().Add(HValue("Items"));
    // The upper-case text must find "Sales Dept", so the match ignores case. Hanako's "sales.pdf"
    // would match as well if file items were read, which is why Taro alone proves that they are
    // skipped.
    search->SetValue("SearchText", HValue("SALES"));
    EXPECT_EQ((std::vector<std::string>{"Taro"}), Page(search));  // never through a file item

    search = GetUserSearch(users_);
    search->SetValue("Rows", HValue(10));
    // The field name is also taken in any case. Hanako is found through her text area, so the file
    // item stored beside it does not stop the rest of her items from being read.
    search->GetSearchItems().Add(HValue("ITEMS"));
    search->SetValue("SearchText", HValue("Tennis"));
    EXPECT_EQ((std::vector<std::string>{"Hanako"}), Page(search));

    // Without definitions nothing matches through "Items".
    HDataSystemContext::Instance().Hooks().getAddressItemList = nullptr;
    // Taro's record still holds "Sales Dept", so the 0 comes from the absent definitions and not
    // from absent text.
    ProbeSearch probe;
    EXPECT_EQ(0, probe.MatchField(User(0), "Items", "Sales"));
    // Other fields as the list search.
    EXPECT_EQ(1, probe.MatchField(User(0), "Name", "aro"));
}

TEST_F(UserSearchTest, NotifyMail) {
    HObject* taro = User(0);
    taro->SetString("Mail", "taro@example.jp");
    ProbeSearch search;
    // "NotifySmart" has not been set yet, so the address comes from the user's own "Mail".
    EXPECT_STREQ("taro@example.jp", search.GetObjectValue(taro, "notifymail").GetText());
    taro->SetInt("NotifySmart", 1);
    // With the flag at 1 there is no fallback: the user's own "Mail" is still stored, yet the
    // result is empty until "Smart" has an address.
    EXPECT_TRUE(search.GetObjectValue(taro, "NotifyMail").IsEmpty());  // no "Smart"
    HObject* smart = GetOrCreateChild(taro, "Smart", 0, "Object");
    EXPECT_TRUE(search.GetObjectValue(taro, "NotifyMail").IsEmpty());  // "Smart" without "Mail"
    smart->SetString("Mail", "taro@mobile.example.jp");
    EXPECT_STREQ("taro@mobile.example.jp", search.GetObjectValue(taro, "NotifyMail").GetText());
    // The flag alone decides. The address under "Smart" stays stored but is no longer used.
    taro->SetInt("NotifySmart", 0);
    EXPECT_STREQ("taro@example.jp", search.GetObjectValue(taro, "NotifyMail").GetText());
    EXPECT_STREQ("taro@example.jp", search.GetObjectValue(taro, "Mail").GetText());
    EXPECT_TRUE(search.GetObjectValue(taro, "_Password").IsEmpty());

    // A condition on the notification address.
    HDetailedSearchCondition condition;
    ASSERT_EQ(1, condition.Set(HValue("NotifyMail"), HValue("example.jp"), HValue(1)));
    EXPECT_EQ(1, search.JudgeObject(taro, &condition, 0));
}

TEST_F(UserSearchTest, ItemConditionsJudgeTheItemsRecord) {
    // Only Taro gets a record. Hanako and Jiro have none, so their rows below are judged on an
    // empty value.
    SetItems(0, {{0, "Sales"}, {2, "1"}});
    ProbeSearch search;
    const struct {
        int32_t user;
        int32_t item;  // index into the definitions; -1: item ID 7
        const char* text;
        int32_t expr;
        int32_t holds;
    } cases[] = {
        {0, 0, "ale", HDetailedSearchCondition::kContains, 1},
        {0, 0, "xyz", HDetailedSearchCondition::kContains, 0},
        {0, 2, "", HDetailedSearchCondition::kIsSet, 1},  // a flag item
        {0, 0, "", HDetailedSearchCondition::kIsSet, 0},  // a text reads as no flag
        {1, 2, "", HDetailedSearchCondition::kIsNotSet, 1},
        {2, -1, "", HDetailedSearchCondition::kIsNotSet, 1},  // no "Items": the empty value
        {2, -1, "", HDetailedSearchCondition::kIsSet, 0},
        {2, -1, "x", HDetailedSearchCondition::kNotContains, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.user) + "/" + std::to_string(c.item) + "/" + std::to_string(c.expr));
        HDetailedSearchCondition condition;
        const int32_t id = c.item < 0 ? 7 : static_cast<int32_t>(itemIDs_[c.item]);
        // The field is given as a number, the item's ID, and not as a name. That sends the
        // judgement to the user's "Items" record.
        condition.Assign(HValue(id), HValue(c.text), c.expr);
        EXPECT_EQ(c.holds, search.JudgeObject(User(c.user), &condition, 0));
    }
    // A condition by name is the list search's.
    HDetailedSearchCondition byName;
    ASSERT_EQ(1, byName.Set(HValue("Name"), HValue("Han"), HValue(1)));
    EXPECT_EQ(1, search.JudgeObject(User(1), &byName, 0));
}

TEST_F(UserSearchTest, ExecuteSearchKeepsTheLoginUserLoaded) {
    system_->SetLoginUser(static_cast<HTarget*>(User(1)->QueryType(HTYPE_TARGET)));
    HUserSearch* search = GetUserSearch(users_);
    search->SetValue("Rows", HValue(10));
    search->SetValue("SearchText", HValue("Hanako"));
    search->GetSearchItems().Add(HValue("Name"));
    ProbeSearch probe;
    probe.SetObject("Content", users_);
    probe.SetValue("Rows", HValue(10));
    // The probe's text matches no user, so the pointer checked after the run can only come from
    // the login user, not from a hit.
    probe.SetValue("SearchText", HValue("nobody"));
    probe.GetSearchItems().Add(HValue("Name"));
    probe.ExecuteSearch();
    EXPECT_EQ(User(1), probe.NoDeactivate());
    // The shared search was set up before the probe ran and still finds Hanako by its own text, so
    // the two searches keep separate settings.
    EXPECT_EQ((std::vector<std::string>{"Hanako"}), Page(search));
}

}  // namespace
