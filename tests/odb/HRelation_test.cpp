/*
 * Checks that relations between stored objects keep an entry at both ends, and that breaking
 * either end clears the other. Kind 0 links two objects directly; kinds 2 and 4 give an owner a
 * list or a map, whose members carry kinds 1 and 5 back to it; kind 3 puts a list on both sides.
 * The tests set relations from one side, read the raw entries on the other, and then remove,
 * reload or damage the objects. Linked objects need an object ID first, while a container must
 * arrive without one and gets its ID from the relation.
 */
#include "odb/HRelation.h"

#include <gtest/gtest.h>

#include <string>

#include "VESKTools/HDatabaseBuffer.h"
#include "odb/HContainerList.h"
#include "odb/HDatabaseException.h"
#include "odb/HMap.h"
#include "odb/HMemoryDatabase.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "odb/HTarget.h"

namespace {

// A relation map reduced to what the relation code asks of a map: entries
// of (key, object ID), with the back-link hooks of a relation container.
class TestRelationMap : public HPersist, public HMap, public HRelation {
public:
    explicit TestRelationMap(HDatabase* database) : HPersist(database), HRelation(this) {}
    // The casts matter because the result is untyped: with several bases, each part can sit at its
    // own address. A caller must cast back to exactly the type it asked for.
    void* QueryType(int32_t type) override {
        if (type == HTYPE_MAP) return static_cast<HMap*>(this);
        if (type == HTYPE_RELATION) return static_cast<HRelation*>(this);
        return HPersist::QueryType(type);
    }
    const char* GetClassName() override { return "TestRelationMap"; }
    void Read(HDatabaseBuffer&) override {}
    void Write(HDatabaseBuffer&) override {}

    int32_t Add(const HValue& key, HObject* object) override {
        // The back link comes first because it can be refused. The entry is added only after it
        // succeeds, so the map holds no member that lacks a link to the owner.
        if (!AddBackLink(object, key)) return 0;
        entries.push_back({HValue(key), object->GetOID()});
        return 1;
    }
    int32_t RemoveEntry(const HValue& key, uint32_t oid) override {
        for (size_t i = 0; i < entries.size(); ++i) {
            // The key alone does not identify an entry, since several objects may share it, so the
            // object ID has to match too.
            if (entries[i].key.Compare(key) == 0 && entries[i].oid == oid) {
                RemoveBackLink(GetDatabase()->Load(oid));
                entries.erase(entries.begin() + static_cast<long>(i));
                return 1;
            }
        }
        return 0;
    }
    // Back links are taken away while the entries still tell which objects hold them. Clearing
    // first would leave members pointing at a removed map.
    int32_t Remove() override {
        for (auto& entry : entries) RemoveBackLink(GetDatabase()->Load(entry.oid));
        entries.clear();
        return HPersist::Remove();
    }
    // From here on the overrides do nothing and answer 0 or null, so a test cannot learn anything
    // about the map's contents through them and looks at entries instead.
    void RemoveAll() override {}
    int32_t ContainsKey(const HValue&) override { return 0; }
    int32_t Contains(const HValue&, uint32_t) override { return 0; }
    HObject* Lookup(const HValue&) override { return nullptr; }
    HObject* LookupItem(const HValue&, uint32_t) override { return nullptr; }
    HIterator* GetIterator() override { return nullptr; }
    int32_t Unlink(const HValue&, HObject*) override { return 0; }

    struct Entry {
        HValue key;
        uint32_t oid;
    };
    std::vector<Entry> entries;
};

// Registers the class before the tests run, so that CreateObject and GetOrCreateRelation can make
// it by name. The name has to equal the one GetClassName answers.
HObjectRegister<TestRelationMap> s_registerMap("TestRelationMap");

class RelationTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = std::string("mem:relation:") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        HMemoryDatabase::Stores().erase(m_path);
        ASSERT_EQ(db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
        root = db.GetRoot();
    }
    void TearDown() override { HMemoryDatabase::Stores().erase(m_path); }

    // A target stored under the root, with an object ID.
    HTarget* Stored(const char* name) {
        HTarget* t = static_cast<HTarget*>(db.CreateObject("Object"));
        EXPECT_EQ(root->SetObject(name, t), 1);
        return t;
    }
    // The object has no ID until it is attached somewhere, which is what relations require of a
    // container and refuse in a target.
    HPersist* New(const char* className) { return db.CreateObject(className); }
    // Gives the entry as it stands without loading the object at the other end, or null when there
    // is none. This shows leftovers that GetRelation could hide.
    HRelationItem* Entry(HTarget* t, const char* name) {
        return t->GetRelations().FindRelation(name);
    }
    HTarget* Root(const char* name) { return static_cast<HTarget*>(db.GetRootChild(name)); }

    std::string m_path;
    HMemoryDatabase db;
    HTarget* root = nullptr;
};

TEST_F(RelationTest, LinkKeepsBothEndsAndRemovesBoth) {
    HTarget* a = Stored("A");
    HTarget* b = Stored("B");
    ASSERT_EQ(a->SetRelation("Manager", b, "Staff", 0), 1);
    // Relation names match without regard to case, here and in RemoveRelation below.
    EXPECT_EQ(a->GetRelation("manager"), b);
    EXPECT_EQ(b->GetRelation("Staff"), a);
    EXPECT_STREQ(Entry(a, "Manager")->backName.GetText(), "Staff");
    EXPECT_STREQ(Entry(b, "Staff")->backName.GetText(), "Manager");
    EXPECT_EQ(Entry(b, "Staff")->kind, 0);
    // The relation exists but has kind 0, so asking for it as kind 1 finds nothing.
    EXPECT_EQ(a->GetRelationOfKind("Manager", 1), nullptr);

    // Re-pointing to c removes b's back link and makes c's.
    HTarget* c = Stored("C");
    ASSERT_EQ(a->SetRelation("Manager", c, "Staff", 0), 1);
    EXPECT_EQ(a->GetRelation("Manager"), c);
    EXPECT_EQ(Entry(b, "Staff"), nullptr);
    EXPECT_EQ(c->GetRelation("Staff"), a);

    EXPECT_EQ(a->RemoveRelation("MANAGER"), 1);
    EXPECT_EQ(Entry(a, "Manager"), nullptr);
    EXPECT_EQ(Entry(c, "Staff"), nullptr);
    // The relation is already gone, so a second removal answers 0.
    EXPECT_EQ(a->RemoveRelation("Manager"), 0);
}

TEST_F(RelationTest, LinkRefusedWhenBackNameTakenOrKindDiffers) {
    HTarget* a = Stored("A");
    HTarget* b = Stored("B");
    // Properties and relations share one set of names, so this property blocks the back link until
    // it is removed.
    b->SetInt("Staff", 1);
    EXPECT_EQ(a->SetRelation("Manager", b, "Staff", 0), 0);
    // A refusal at the far end must not leave half a link at the near end.
    EXPECT_EQ(Entry(a, "Manager"), nullptr);
    b->RemoveValue("Staff");
    ASSERT_EQ(a->SetRelation("Manager", b, "Staff", 0), 1);
    // Same name, another kind.
    HTarget* c = Stored("C");
    HPersist* list = New("Relation");
    ASSERT_EQ(c->SetRelation("Team", list, "Leader", 2), 1);
    EXPECT_EQ(a->SetRelation("Manager", c, "Team", 1), 0);
    // The refused call leaves the earlier link as it was, so checking comes before unlinking the
    // old target.
    EXPECT_EQ(a->GetRelation("Manager"), b);
}

TEST_F(RelationTest, SetRelationPreconditions) {
    HTarget* a = Stored("A");
    HTarget* b = Stored("B");
    HTarget* loose = static_cast<HTarget*>(New("Object"));  // no object ID
    // This property and the child below occupy names on a for two of the cases. The child is "Kid"
    // while the case asks for "kid", so case is ignored there too.
    a->SetInt("Prop", 1);
    a->SetObject("Kid", New("Object"));
    HMemoryDatabase other;
    std::string otherPath = m_path + ":other";
    HMemoryDatabase::Stores().erase(otherPath);
    ASSERT_EQ(other.Create(otherPath.c_str(), HDatabase::kReadWrite), 1);
    HTarget* foreign = other.GetRoot();

    // Each row breaks one condition and keeps the rest valid, so the label names the reason for
    // the refusal.
    struct Case {
        const char* what;
        HTarget* self;
        const char* name;
        HObject* target;
        const char* backName;
        int32_t kind;
    } cases[] = {
        {"self without ID", loose, "R", b, "Back", 0},
        {"target without ID", a, "R", loose, "Back", 0},
        {"empty back name", a, "R", b, "", 0},
        {"null back name", a, "R", b, nullptr, 0},
        {"reserved name", a, "Relations", b, "Back", 0},
        {"property name", a, "Prop", b, "Back", 0},
        {"owned object name", a, "kid", b, "Back", 0},
        {"other database", a, "R", foreign, "Back", 0},
        {"kind 5", a, "R", b, "Back", 5},
        {"kind -1", a, "R", b, "Back", -1},
        {"kind 1 without container", a, "R", b, "Back", 1},
        {"null target", a, "R", nullptr, "Back", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.self->SetRelation(c.name, c.target, c.backName, c.kind), 0) << c.what;
        // Checked after each row, because an entry left behind by one refusal would also change
        // the outcome of the rows after it.
        EXPECT_EQ(Entry(a, "R"), nullptr) << c.what;
        EXPECT_EQ(Entry(b, "Back"), nullptr) << c.what;
    }
    // A container must be new and a relation container of the right part.
    HPersist* stored = New("Relation");
    // This succeeds and gives the container its ID, which is what makes it unusable for the second
    // owner on the next line.
    ASSERT_EQ(a->SetRelation("L", stored, "Owner", 2), 1);
    EXPECT_EQ(b->SetRelation("L", stored, "Owner", 2), 0);                  // already has an ID
    EXPECT_EQ(b->SetRelation("L", New("List"), "Owner", 2), 0);             // not a relation
    EXPECT_EQ(b->SetRelation("L", New("Relation"), "Owner", 4), 0);         // no map part
    EXPECT_EQ(b->SetRelation("L", New("TestRelationMap"), "Owner", 3), 0);  // no collection
    EXPECT_EQ(a->SetRelation("L", New("Relation"), "Owner", 2), 0);         // name taken
    // Closed before its store is erased. The root taken from it must not be used after this.
    other.Close();
    HMemoryDatabase::Stores().erase(otherPath);
}

TEST_F(RelationTest, ListRelationKeepsMembersBackLinks) {
    HTarget* owner = Stored("Owner");
    HTarget* m = Stored("M");
    HTarget* n = Stored("N");
    HObject* list = GetOrCreateRelation(owner, "Members", 2, "Group", "Relation");
    // The container is known only as an HObject here, so its collection part is asked for through
    // QueryType and not reached by a direct cast.
    auto* members = static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION));
    ASSERT_NE(list->GetOID(), 0u);
    // A second request with the same name answers the existing container, so callers need not
    // check for it first.
    EXPECT_EQ(GetOrCreateRelation(owner, "Members", 2, "Group", "Relation"), list);

    ASSERT_EQ(members->Add(m), 1);
    ASSERT_EQ(members->Add(n), 1);
    // A member already in the list is refused and its existing back link stays.
    EXPECT_EQ(members->Add(m), 0);
    EXPECT_EQ(m->GetRelationOfKind("Group", 1), owner);
    EXPECT_STREQ(Entry(m, "Group")->backName.GetText(), "Members");

    // A member whose back-link name is taken is refused.
    HTarget* busy = Stored("Busy");
    busy->SetInt("Group", 3);
    EXPECT_EQ(members->Add(busy), 0);
    // So is a new object: relation lists take stored targets only.
    EXPECT_EQ(members->Add(New("Object")), 0);

    EXPECT_EQ(members->RemoveMember(m), 1);
    EXPECT_EQ(Entry(m, "Group"), nullptr);
    EXPECT_NE(db.Load(m->GetOID()), nullptr);  // the member stays stored

    // The member side: a kind-1 relation joins the list.
    HTarget* k = Stored("K");
    // Here the names are seen from the member: its own "Group" first, then "Members" as the back
    // name. The owner's list must already exist for this to work.
    ASSERT_EQ(k->SetRelation("Group", owner, "Members", 1), 1);
    EXPECT_EQ(members->ContainsOID(k->GetOID()), 1);
    EXPECT_EQ(k->RemoveRelation("Group"), 1);
    EXPECT_EQ(members->ContainsOID(k->GetOID()), 0);

    // Removing the relation deletes the list and every back link.
    uint32_t listOID = list->GetOID();
    EXPECT_EQ(owner->RemoveRelation("Members"), 1);
    EXPECT_EQ(Entry(n, "Group"), nullptr);
    EXPECT_EQ(db.Load(listOID), nullptr);
    ASSERT_EQ(db.Commit(1), 1);
    // Load already fails before the commit; after it the ID is gone from the database as well.
    EXPECT_EQ(db.ContainsOID(listOID), 0);
}

TEST_F(RelationTest, RemovingATargetUnlinksEveryRelation) {
    HTarget* owner = Stored("Owner");
    HTarget* peer = Stored("Peer");
    HTarget* m = Stored("M");
    auto* list = static_cast<HCollection*>(
        GetOrCreateRelation(owner, "Members", 2, "Group", "Relation")->QueryType(HTYPE_COLLECTION));
    ASSERT_EQ(list->Add(m), 1);
    ASSERT_EQ(owner->SetRelation("Peer", peer, "Peer", 0), 1);

    // The member goes: it leaves the list.
    uint32_t mOID = m->GetOID();
    ASSERT_EQ(root->RemoveObject("M"), 1);
    EXPECT_EQ(list->ContainsOID(mOID), 0);

    // The owner goes: the peer's link and the list go with it.
    HTarget* m2 = Stored("M2");
    ASSERT_EQ(list->Add(m2), 1);
    // The container belongs to the owner and goes with it, so list must not be used after this
    // line.
    ASSERT_EQ(root->RemoveObject("Owner"), 1);
    EXPECT_EQ(Entry(peer, "Peer"), nullptr);
    EXPECT_EQ(Entry(m2, "Group"), nullptr);
}

TEST_F(RelationTest, LinkToItselfIsUnlinkedWhole) {
    HTarget* a = Stored("A");
    ASSERT_EQ(a->SetRelation("Manager", a, "Staff", 0), 1);
    EXPECT_EQ(a->GetRelation("Staff"), a);
    // Both ends lie in the same object and need two entries, but "Self" and "self" are one name
    // when case is ignored.
    EXPECT_EQ(a->SetRelation("Self", a, "self", 0), 0);
    EXPECT_EQ(a->RemoveRelation("Manager"), 1);
    EXPECT_EQ(Entry(a, "Staff"), nullptr);
    ASSERT_EQ(a->SetRelation("Manager", a, "Staff", 0), 1);
    // Removing the object must cope with a link whose other end is among the very relations being
    // taken apart.
    EXPECT_EQ(root->RemoveObject("A"), 1);
}

TEST_F(RelationTest, ManyToManyKeepsBothContainers) {
    HTarget* a = Stored("A");
    HTarget* b = Stored("B");
    auto* aSide = static_cast<HCollection*>(
        GetOrCreateRelation(a, "Friends", 3, "Friends", "Relation")->QueryType(HTYPE_COLLECTION));
    auto* bSide = static_cast<HCollection*>(
        GetOrCreateRelation(b, "Friends", 3, "Friends", "Relation")->QueryType(HTYPE_COLLECTION));
    ASSERT_EQ(aSide->Add(b), 1);
    // Adding on one side made the matching entry in the other side's list, and the removal below
    // works the same way from B.
    EXPECT_EQ(bSide->ContainsOID(a->GetOID()), 1);
    ASSERT_EQ(bSide->RemoveMember(a), 1);
    EXPECT_EQ(aSide->ContainsOID(b->GetOID()), 0);

    // A member without the matching container is refused.
    HTarget* c = Stored("C");
    // C has no "Friends" list to receive the matching entry, and the relation does not create one
    // for it.
    EXPECT_EQ(aSide->Add(c), 0);
    ASSERT_EQ(aSide->Add(b), 1);
    ASSERT_EQ(root->RemoveObject("B"), 1);
    EXPECT_EQ(aSide->GetCount(), 0);
}

TEST_F(RelationTest, MapRelationKeepsKeyedBackLinks) {
    HTarget* owner = Stored("Owner");
    HTarget* m = Stored("M");
    HObject* object = GetOrCreateRelation(owner, "Index", 4, "Indexed", "TestRelationMap");
    // The object arrives as an HObject and is cast down in two steps, through HPersist, to the
    // test class.
    auto* map = static_cast<TestRelationMap*>(static_cast<HPersist*>(object));
    ASSERT_EQ(map->Add(HValue(7), m), 1);
    HRelationItem* link = Entry(m, "Indexed");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->kind, 5);
    // The back link carries the key as well as the kind, so the member can name its exact entry in
    // the map.
    EXPECT_EQ(link->key.GetInt(), 7);
    EXPECT_EQ(m->GetRelationOfKind("Indexed", 5), owner);

    // Re-keying updates the back link's key.
    HCollectionItem item(m->GetOID());
    EXPECT_EQ(map->UpdateBackLink(&item, HValue(9)), 1);
    EXPECT_EQ(Entry(m, "Indexed")->key.GetInt(), 9);
    // UpdateBackLink changes only the member's side, so the map's own key is altered by hand.
    // RemoveEntry compares key and ID, and with 7 still here it would not find the entry for key
    // 9.
    map->entries[0].key = HValue(9);

    // The member side removes its map entry.
    EXPECT_EQ(m->RemoveRelation("Indexed"), 1);
    EXPECT_TRUE(map->entries.empty());
    // The map is empty but still related to its owner; losing its last member does not remove it.
    EXPECT_EQ(owner->GetRelation("Index"), object);
}

TEST_F(RelationTest, ContainerFollowsItsReloadedOwner) {
    HTarget* owner = Stored("Owner");
    HTarget* m = Stored("M");
    HObject* list = GetOrCreateRelation(owner, "Members", 2, "Group", "Relation");
    auto* members = static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION));
    ASSERT_EQ(members->Add(m), 1);
    // The owner is unloaded below and can only be loaded again if its record has been written.
    ASSERT_EQ(db.Commit(1), 1);

    // The owner is unloaded while the list stays loaded, then loaded again.
    ASSERT_EQ(root->GetObjects().Find("Owner")->object, owner);
    ASSERT_EQ(owner->Unload(), 1);
    // The root's entry still holds the old address. Clearing it makes the next lookup load the
    // owner and not follow a dead pointer.
    root->GetObjects().Find("Owner")->object = nullptr;
    HTarget* again = Root("Owner");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetRelation("Members"), list);
    auto* relation = static_cast<HRelation*>(list->QueryType(HTYPE_RELATION));
    // Looking up the relation has tied the loaded list to the new owner object. Members added
    // after this link to that one.
    EXPECT_EQ(relation->GetOwner(), again);

    HTarget* n = Stored("N");
    ASSERT_EQ(members->Add(n), 1);
    EXPECT_EQ(n->GetRelation("Group"), again);
    EXPECT_EQ(members->RemoveMember(m), 1);
    EXPECT_EQ(Entry(m, "Group"), nullptr);
}

TEST_F(RelationTest, RelationsSurviveCommitAndReload) {
    HTarget* a = Stored("A");
    HTarget* b = Stored("B");
    ASSERT_EQ(a->SetRelation("Manager", b, "Staff", 0), 1);
    HObject* list = GetOrCreateRelation(a, "Members", 2, "Group", "Relation");
    ASSERT_EQ(static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->Add(b), 1);
    ASSERT_EQ(db.CommitAndReload(1), 1);
    root = db.GetRoot();

    // The earlier pointers belong to objects the reload dropped, so both ends are fetched again by
    // name.
    a = Root("A");
    b = Root("B");
    EXPECT_EQ(a->GetRelation("Manager"), b);
    EXPECT_EQ(b->GetRelation("Staff"), a);
    EXPECT_EQ(b->GetRelationOfKind("Group", 1), a);
    HObject* members = a->GetRelationOfKind("Members", 2);
    ASSERT_NE(members, nullptr);
    auto* collection = static_cast<HCollection*>(members->QueryType(HTYPE_COLLECTION));
    EXPECT_EQ(collection->Lookup(b->GetOID()), b);
    // The loaded list is bound to its owner: removing b drops b's back link.
    EXPECT_EQ(collection->RemoveMember(b), 1);
    EXPECT_EQ(Entry(b, "Group"), nullptr);
}

TEST_F(RelationTest, StoredRelationOfUnknownKindIsCorrupt) {
    HTarget* a = Stored("A");
    HTarget* b = Stored("B");
    ASSERT_EQ(a->SetRelation("Manager", b, "Staff", 0), 1);
    uint32_t oid = a->GetOID();
    ASSERT_EQ(db.Commit(1), 1);
    std::vector<uint8_t>& record = db.Store().records[oid];
    // Relation section at the end of the data: ... int32 kind, int32 key type.
    // Find the kind word (0) just before the key's type word (0) after "Staff".
    std::string bytes(record.begin(), record.end());
    size_t at = bytes.find("Staff");
    ASSERT_NE(at, std::string::npos);
    // The back name has five letters, so the kind follows at offset 5. Only one byte is changed;
    // the rest of the word was already zero.
    record[at + 5] = 9;  // kind 9
    db.Reopen();
    root = db.GetRoot();
    EXPECT_THROW(db.Load(oid), HDatabaseException);
    // The other side stays usable; its link points at nothing loadable.
    HTarget* other = Root("B");
    ASSERT_NE(other, nullptr);
    // Resolving the link loads A, whose record does not decode, so the exception reaches the
    // caller. A record that is missing altogether gives null instead, as the next test shows.
    EXPECT_THROW(other->GetRelation("Staff"), HDatabaseException);
}

TEST_F(RelationTest, DanglingRelationsAreSkipped) {
    HTarget* a = Stored("A");
    HTarget* b = Stored("B");
    ASSERT_EQ(a->SetRelation("Manager", b, "Staff", 0), 1);
    ASSERT_EQ(db.Commit(1), 1);
    uint32_t bOID = b->GetOID();
    // Erasing straight from the store passes by the unlinking that a normal removal does, so A
    // keeps a link to an ID without a record.
    db.Store().records.erase(bOID);
    db.Reopen();
    root = db.GetRoot();
    a = Root("A");
    EXPECT_EQ(a->GetRelation("Manager"), nullptr);
    // The entry can still be removed although there is no far end to unlink.
    EXPECT_EQ(a->RemoveRelation("Manager"), 1);

    // A container relation whose object is not a relation container.
    HTarget* c = Stored("C");
    HTarget* d = Stored("D");
    ASSERT_EQ(c->SetRelation("Link", d, "Back", 0), 1);
    Entry(c, "Link")->kind = 2;
    // Without clearing this, the lookup could use the object already resolved. Null makes it load
    // D by ID and test it against the kind set above.
    Entry(c, "Link")->object = nullptr;
    EXPECT_EQ(c->GetRelation("Link"), nullptr);
    EXPECT_EQ(c->RemoveRelation("Link"), 1);
    // Removing a true container relation deletes the container. D is not one, so it has to
    // survive.
    EXPECT_NE(db.Load(d->GetOID()), nullptr);
}

}  // namespace
