/*
 * Checks the helpers that look up or create objects under a container, and those that search a
 * collection by OID or property text, against an in-memory database. The fixture builds a fresh
 * store and hands its root to the tests, which hang children, lists and relations under it.
 * Refusals arrive as HServerException, and CodeOf turns them into numbers that tables can compare.
 * In these cases 501 stands for a lookup that ended without a usable object, and 502 for a
 * creation that was refused.
 */
#include "server/HObjectPath.h"

#include <gtest/gtest.h>

#include <string>

#include "PathTestSupport.h"
#include "VESKTools/HServerException.h"
#include "odb/HMemoryDatabase.h"

namespace {

// Answers 0 when the call returns normally, so an expected 501 or 502 that never comes shows up as
// a plain mismatch. Other exception types are not caught here and fail the test by themselves.
int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// A plain object that is not stored, like the system object.
class PlainContainer : public HObject {
public:
    // Knows a single name; asking for "Missing" gives null and so drives the helpers into their
    // creation branch.
    HObject* GetObject(const char* name) override {
        return std::string(name) == "Present" ? present : nullptr;
    }
    HObject* present = nullptr;
};

class ObjectPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stores are reached through the class, not through db_, so they outlive one fixture.
        // Clearing them first keeps objects of an earlier test out of the new "paths" database.
        HMemoryDatabase::Stores().clear();
        ASSERT_TRUE(db_.Create("paths", 3));
        root_ = db_.GetRoot();
        ASSERT_NE(root_, nullptr);
    }

    HMemoryDatabase db_;
    HTarget* root_ = nullptr;
};

TEST_F(ObjectPathTest, CreatesMissingChildOnceAndReturnsItAfterwards) {
    HObject* draft = GetOrCreateChild(root_, "Draft", HTYPE_TARGET, "Object");
    ASSERT_NE(draft, nullptr);
    EXPECT_EQ(root_->GetObject("Draft"), draft);
    EXPECT_NE(draft->GetOID(), 0u) << "a child of a stored container is stored at once";
    EXPECT_EQ(GetOrCreateChild(root_, "Draft", HTYPE_TARGET, "Object"), draft);
    // Lookup comes before the creation arguments are needed: with the child present, kind 0 and a
    // null class name are enough.
    EXPECT_EQ(GetOrCreateChild(root_, "Draft", 0, nullptr), draft);
    // The returned pointer is the object itself, not an interface part.
    EXPECT_EQ(static_cast<HTarget*>(draft->QueryType(HTYPE_TARGET)), draft);
}

TEST_F(ObjectPathTest, ExistingChildOfWrongInterfaceIs501AndStays) {
    HObject* list = GetOrCreateChild(root_, "Files", HTYPE_COLLECTION, "PathTestList");
    // The mismatch is 501, not 502, because the name is already taken and no creation is
    // attempted. The existing list is not replaced by a map.
    EXPECT_EQ(CodeOf([&] { GetOrCreateChild(root_, "Files", HTYPE_MAP, "DWordMap"); }), 501);
    EXPECT_EQ(root_->GetObject("Files"), list);
    // Kind 0 takes the child whatever its class.
    EXPECT_EQ(GetOrCreateChild(root_, "Files", 0, "Object"), list);
}

TEST_F(ObjectPathTest, RefusedCreationsAre502AndMissingWithoutClassIs501) {
    PlainContainer plain;
    // The rows also fix the order of the checks. A null class name gives 501 even with the
    // non-stored container, which gives 502 once a class is named, and a null container gives 501
    // although a class is named.
    struct Case {
        const char* what;
        HObject* container;
        int32_t kind;
        const char* className;
        int32_t code;
    } cases[] = {
        {"no class name", root_, HTYPE_TARGET, nullptr, 501},
        {"not a stored container", &plain, HTYPE_TARGET, "Object", 502},
        {"not stored, no class", &plain, 0, nullptr, 501},
        {"unknown class", root_, 0, "NoSuchClass", 502},
        {"relation container", root_, 0, "PathTestRelation", 502},
        {"lacks the asked interface", root_, HTYPE_COLLECTION, "Object", 502},
        {"null container", nullptr, 0, "Object", 501},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CodeOf([&] { GetOrCreateChild(c.container, "Missing", c.kind, c.className); }),
                  c.code)
            << c.what;
    }
    EXPECT_EQ(root_->GetObject("Missing"), nullptr) << "nothing was stored";
}

TEST_F(ObjectPathTest, ChildOfNonStoredContainerIsFound) {
    PlainContainer plain;
    HTarget other(&db_);
    plain.present = &other;
    // Being stored matters for creating a child, not for finding one, so the same container that
    // answers 502 for a missing name works here.
    EXPECT_EQ(GetOrCreateChild(&plain, "Present", HTYPE_TARGET, "Object"), &other);
    EXPECT_EQ(CodeOf([&] { GetOrCreateChild(&plain, "Present", HTYPE_COLLECTION, nullptr); }), 501);
}

TEST_F(ObjectPathTest, RelationContainersComeOnlyThroughGetOrCreateRelation) {
    HObject* owner = GetOrCreateChild(root_, "Owner", HTYPE_TARGET, "PathTestTarget");
    auto* target = static_cast<PathTestTarget*>(owner);
    // The class and the name are the same as in the relation call below; the general helper
    // refuses them because the object would be a relation container.
    EXPECT_EQ(CodeOf([&] { GetOrCreateChild(owner, "Members", 0, "PathTestRelation"); }), 502);

    HObject* relation = GetOrCreateRelation(owner, "Members", 3, "Owner", "PathTestRelation");
    ASSERT_NE(relation, nullptr);
    EXPECT_NE(relation->QueryType(HTYPE_RELATION), nullptr);
    EXPECT_EQ(target->relations.at("Members").backName, "Owner");
    EXPECT_EQ(target->relations.at("Members").kind, 3);
    EXPECT_EQ(GetOrCreateRelation(owner, "Members", 3, "Owner", "PathTestRelation"), relation);
    // The same name with another kind counts as missing; creating it again
    // is refused by the target.
    EXPECT_EQ(CodeOf([&] { GetOrCreateRelation(owner, "Members", 2, "Owner", "PathTestList"); }),
              502);
}

TEST_F(ObjectPathTest, GetOrCreateRelationOnlyLooksUpWithoutContainerKindOrNames) {
    HObject* owner = GetOrCreateChild(root_, "Owner", HTYPE_TARGET, "PathTestTarget");
    // Kinds 0, 1 and 5 end in 501, while kinds 2, 3 and 4 reach creation elsewhere in these tests.
    // With kind 3, a missing back name or class name also leaves just the lookup, which finds
    // nothing.
    struct Case {
        int32_t kind;
        const char* backName;
        const char* className;
    } cases[] = {{0, "Back", "PathTestList"},
                 {1, "Back", "PathTestList"},
                 {5, "Back", "PathTestList"},
                 {3, nullptr, "PathTestList"},
                 {3, "Back", nullptr}};
    for (const Case& c : cases) {
        EXPECT_EQ(CodeOf([&] { GetOrCreateRelation(owner, "R", c.kind, c.backName, c.className); }),
                  501)
            << "kind " << c.kind;
    }
    HObject* list = GetOrCreateChild(root_, "List", HTYPE_COLLECTION, "PathTestList");
    EXPECT_EQ(CodeOf([&] { GetOrCreateRelation(list, "R", 3, "Back", "PathTestList"); }), 501)
        << "not a target";
    // From here 502 shows that creation was tried and turned down, unlike the 501 of the lookups
    // above.
    static_cast<PathTestTarget*>(owner)->refuseRelations = true;
    EXPECT_EQ(CodeOf([&] { GetOrCreateRelation(owner, "R", 4, "Back", "PathTestList"); }), 502);
    EXPECT_EQ(CodeOf([&] { GetOrCreateRelation(owner, "R", 3, "Back", "NoSuchClass"); }), 502);
}

TEST_F(ObjectPathTest, GetChildByOIDChecksCollectionMemberAndKind) {
    auto* list = static_cast<PathTestList*>(
        GetOrCreateChild(root_, "Users", HTYPE_COLLECTION, "PathTestList"));
    HObject* user = GetOrCreateChild(root_, "U1", 0, "Object");
    list->Add(user);
    EXPECT_EQ(GetChildByOID(list, user->GetOID(), HTYPE_TARGET), user);
    EXPECT_EQ(GetChildByOID(list, user->GetOID(), 0), user);
    EXPECT_EQ(CodeOf([&] { GetChildByOID(list, user->GetOID(), HTYPE_COLLECTION); }), 501);
    EXPECT_EQ(CodeOf([&] { GetChildByOID(list, 9999, 0); }), 501);
    // U1 is a named child of root_, yet its OID is not found this way: the helper searches the
    // members of a collection.
    EXPECT_EQ(CodeOf([&] { GetChildByOID(root_, user->GetOID(), 0); }), 501);
}

TEST_F(ObjectPathTest, FindChildByPropertyComparesTextExactly) {
    auto* list = static_cast<PathTestList*>(
        GetOrCreateChild(root_, "Items", HTYPE_COLLECTION, "PathTestList"));
    HObject* a = GetOrCreateChild(root_, "A", 0, "Object");
    HObject* b = GetOrCreateChild(root_, "B", 0, "Object");
    HObject* c = GetOrCreateChild(root_, "C", 0, "Object");
    a->SetString("Name", "Alpha");
    a->SetInt("Code", 12);
    b->SetString("Name", "alpha");
    c->SetString("Title", "x");
    list->Add(a);
    list->Add(b);
    list->Add(c);

    // A null property means "Name", and an OID in skip leaves that object out. The number 12
    // matches the text "12". An unset property reads as empty text, so "" on "Title" gives a, the
    // first member added, because only c has a title.
    struct Case {
        const char* text;
        const char* property;
        uint32_t skip;
        HObject* expected;
    } cases[] = {
        {"Alpha", nullptr, 0, a},
        {"alpha", "Name", 0, b},
        {"ALPHA", nullptr, 0, nullptr},
        {"12", "Code", 0, a},
        {"12", "Code", a->GetOID(), nullptr},
        {"Alpha", nullptr, b->GetOID(), a},
        {"", "Title", 0, a},
        {"x", "Title", 0, c},
    };
    for (const Case& t : cases) {
        EXPECT_EQ(FindChildByProperty(list, t.text, t.property, t.skip), t.expected)
            << t.text << " / " << (t.property ? t.property : "(Name)");
    }
    // A container that cannot be searched gives null here, where GetChildByOID raises 501.
    EXPECT_EQ(FindChildByProperty(root_, "Alpha", nullptr, 0), nullptr);
    EXPECT_EQ(FindChildByProperty(nullptr, "Alpha", nullptr, 0), nullptr);
}

TEST_F(ObjectPathTest, NewObjectOfClassIsUnattachedInTheContainersDatabase) {
    HObject* created = NewObjectOfClass("Object", root_);
    auto* persist = static_cast<HPersist*>(created->QueryType(HTYPE_PERSIST));
    ASSERT_NE(persist, nullptr);
    EXPECT_EQ(persist->GetDatabase(), &db_);
    // OID 0 marks the object as not yet stored; the database already counts it among its new
    // objects.
    EXPECT_EQ(created->GetOID(), 0u);
    EXPECT_EQ(db_.GetNewObjects().GetCount(), 1);
    PlainContainer plain;
    EXPECT_EQ(CodeOf([&] { NewObjectOfClass("Object", &plain); }), 502);
    EXPECT_EQ(CodeOf([&] { NewObjectOfClass("NoSuchClass", root_); }), 502);
    // A null class name is 502 here, but 501 in GetOrCreateChild, which treats it as a request to
    // look up only.
    EXPECT_EQ(CodeOf([&] { NewObjectOfClass(nullptr, root_); }), 502);
}

TEST_F(ObjectPathTest, PathExceptionsCarryNoSourceLocation) {
    try {
        GetOrCreateChild(root_, "Missing", 0, nullptr);
        FAIL();
    } catch (const HServerException& e) {
        char text[256];
        e.GetErrorMessage(text, sizeof(text));
        // The comparison covers the whole message, so an appended file name or line number would
        // fail it.
        EXPECT_STREQ(text, "ServerException occurred, Code(501)");
    }
}

}  // namespace
