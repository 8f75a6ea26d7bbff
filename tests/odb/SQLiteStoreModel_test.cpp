// The SQLite object store against a model written from the stored format
// alone: random objects, properties (names in several cases, some maps past
// the size at which their bucket array is made), removals, unloads, loads,
// commits and reopens. After every step the loaded objects answer what the
// model holds, in the model's order, and after every commit each row of the
// file holds, byte for byte, the record the model encodes. A second model
// adds owned children and links, which most objects never hold.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SQLiteTestSupport.h"
#include "VESKTools/HFileSystem.h"
#include "odb/HDatabase.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"

namespace {

// One type serves both the model and the read-back. The half not in use keeps its default (number
// 0 or empty text), so two properties can be compared field by field without looking at the type
// first.
struct Property {
    // Setting the value again under another case keeps this spelling: "Name" followed by "NAME"
    // stays "Name".
    std::string name;  // as first added
    bool isText = false;
    int32_t number = 0;
    std::string text{};
};

// One stored "Object" with properties only: the record, the object's
// properties in the order their names were first added.
struct ModelObject {
    std::vector<Property> properties;

    // Ignores case. The size test comes first because strncasecmp stops at the given length and
    // would otherwise take a longer name with the same start for a match. The pointer leads into
    // the vector, so adding or erasing a property invalidates it.
    Property* Find(const std::string& name) {
        for (Property& p : properties) {
            if (p.name.size() == name.size() &&
                strncasecmp(p.name.c_str(), name.c_str(), name.size()) == 0) {
                return &p;
            }
        }
        return nullptr;
    }
};

// Writes the low byte first whatever the host's byte order: 300 (0x12C) becomes 2C 01 00 00.
// Negative numbers arrive cast to unsigned, so -500 is written as 0C FE FF FF.
void PutI32(std::string& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(v >> shift);
}

// The stored record: int32 capacity, uint32 ID, counted class name, the
// three sections (properties, owned objects, relations), zero filler up to
// the capacity (64 or the next power of two of the size).
std::string Encode(uint32_t oid, const ModelObject& object) {
    std::string data;
    PutI32(data, static_cast<uint32_t>(object.properties.size()));
    for (const Property& p : object.properties) {
        PutI32(data, static_cast<uint32_t>(p.name.size()));
        data += p.name;
        if (p.isText) {
            // The type tag decides what follows: 3 is followed by a byte count and the text, 1 by
            // the four bytes of the integer.
            PutI32(data, 3);
            PutI32(data, static_cast<uint32_t>(p.text.size()));
            data += p.text;
        } else {
            PutI32(data, 1);
            PutI32(data, static_cast<uint32_t>(p.number));
        }
    }
    // The counts of owned objects and relations. Both are zero here, yet they still take eight
    // bytes.
    PutI32(data, 0);
    PutI32(data, 0);
    // 12 bytes for capacity, ID and name length, plus 6 for "Object". One integer property "Name"
    // makes 4 + 16 + 8 = 28 bytes of data, so the size is 46 and the capacity 64. A further text
    // property "Title" of 10 characters adds 27, giving 73 and a capacity of 128. A size of
    // exactly 64 stays at 64.
    size_t size = 12 + 6 + data.size();
    uint32_t capacity = 64;
    while (capacity < size) capacity <<= 1;
    std::string record;
    PutI32(record, capacity);
    PutI32(record, oid);
    PutI32(record, 6);
    record += "Object";
    record += data;
    // The capacity is at least the size by now, so this only pads and never cuts the record.
    record.resize(capacity, '\0');
    return record;
}

// The loaded object's properties as the model writes them.
std::vector<Property> PropertiesOf(HTarget* target) {
    std::vector<Property> out;
    // Walks the live map in its own order instead of looking names up, so a later comparison by
    // index also checks the order.
    HHashMapStringToValue& map = target->GetProperties().m_map;
    for (HPosition pos = map.GetStartPosition(); pos != nullptr;) {
        // This call also moves pos on, which is why the loop header has no step.
        auto* assoc = map.GetNextAssocNode(pos);
        Property p;
        p.name = assoc->key.GetText();
        p.isText = assoc->value.GetType() == HValue::TYPE_STRING;
        if (p.isText) p.text = assoc->value.GetString().GetText();
        else p.number = assoc->value.GetInt();
        out.push_back(p);
    }
    return out;
}

// Compares by position, so the same properties in another order fail. The size assertion protects
// the indexing below, but it returns from this function only, and the calling test goes on to its
// next step.
void ExpectSame(const std::vector<Property>& actual, const std::vector<Property>& expected,
                uint32_t oid) {
    ASSERT_EQ(actual.size(), expected.size()) << "object " << oid;
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].name, expected[i].name) << "object " << oid;
        EXPECT_EQ(actual[i].isText, expected[i].isText) << "object " << oid;
        EXPECT_EQ(actual[i].number, expected[i].number) << "object " << oid;
        EXPECT_EQ(actual[i].text, expected[i].text) << "object " << oid;
    }
}

class SQLiteStoreModel : public ::testing::Test {
protected:
    void SetUp() override {
        HSQLiteDatabase::ConfigureMemory();
        std::string pattern = ::testing::TempDir() + "/storemodel_XXXXXX";
        // mkdtemp writes the final name over the X characters, so it needs the string's own
        // writable buffer. On failure the assertion leaves m_dir empty, and TearDown then removes
        // nothing.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        if (!m_dir.empty()) HRemoveDirectory(m_dir.c_str(), true);
    }
    std::string m_dir;
};

// Each step draws a number from 0 to 99, applies one operation to store and model alike, then
// compares the object. The bands give about 10% creations, 45% sets, 10% value removals, 5% object
// removals, 10% unloads, 8% commits and 2% reopens. The last 10% only load and compare. Branches
// that end the life of the loaded object leave with continue, since it must not be read
// afterwards.
TEST_F(SQLiteStoreModel, LoadsAndRowsMatchTheModelUnderRandomOperations) {
    // The 14 spellings make 11 distinct names, because "Name" comes in three cases and "Title" in
    // two. An object therefore holds at most 11 properties.
    static const char* const kNames[] = {"Name",  "NAME",    "name",     "Number",  "Title",
                                         "TITLE", "a",       "B",        "Comment", "Date1",
                                         "Date2", "Owner",   "user0001", "user0002"};
    std::string path = m_dir + "/store.odbx";
    // The fixed seed repeats the same steps on each run of a build, so the step number in a
    // failure's trace can be reached again.
    std::mt19937 rng(17);
    std::map<uint32_t, ModelObject> model;
    {
        HSQLiteDatabase create;
        ASSERT_EQ(create.Create(path.c_str(), 3), 1) << create.GetErrorText();
        create.Close();
    }
    // Indexing inserts an empty entry: a newly created store already holds object 1, without
    // properties. The test never removes that object.
    model[1];
    auto db = std::make_unique<HSQLiteDatabase>();
    ASSERT_EQ(db->Open(path.c_str(), 2, nullptr, 1, nullptr), 1);
    for (int step = 0; step < 2500; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        uint32_t op = rng() % 100;
        // With fewer than three objects a step creates one whatever was drawn, so the later
        // branches have something to choose from.
        if (op < 10 || model.size() < 3) {
            HTarget* object = static_cast<HTarget*>(db->CreateObject("Object"));
            ASSERT_EQ(object->Attach(), 1);
            model[object->GetOID()];
            continue;
        }
        // A random stored object of the model.
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        uint32_t oid = it->first;
        ModelObject& expected = it->second;
        // Loading at every step also brings back objects that an earlier step unloaded.
        HTarget* target = static_cast<HTarget*>(db->Load(oid));
        ASSERT_NE(target, nullptr);
        if (op < 55) {
            std::string name = kNames[rng() % 14];
            Property* p = expected.Find(name);
            if (p == nullptr) {
                // The push may move the vector's elements, so p is taken again from the end. Only
                // this first add records the spelling of the name.
                expected.properties.push_back(Property{name});
                p = &expected.properties.back();
            }
            if (rng() % 2 == 0) {
                // A property may change type between steps, so the other half is reset to its
                // default to match what PropertiesOf returns.
                p->isText = false;
                p->text.clear();
                // The range is -500 to 99499, so negative numbers are stored as well.
                p->number = static_cast<int32_t>(rng() % 100000) - 500;
                target->SetInt(name.c_str(), p->number);
            } else {
                p->isText = true;
                p->number = 0;
                // The length runs from 0 to 39. An empty text is still a text property, recorded
                // with tag 3 and a count of zero.
                p->text = std::string(rng() % 40, static_cast<char>('a' + rng() % 26));
                target->SetString(name.c_str(), p->text.c_str());
            }
        } else if (op < 65) {
            std::string name = kNames[rng() % 14];
            // Called even when the object lacks the name. The model then stays as it is, and the
            // comparison below expects the same of the object.
            target->RemoveValue(name.c_str());
            for (size_t i = 0; i < expected.properties.size(); ++i) {
                // Find returns the address of the matching element, or null, which equals no
                // element's address. Erasing keeps the order of the rest, so a name added again
                // later goes to the end.
                if (&expected.properties[i] == expected.Find(name)) {
                    expected.properties.erase(expected.properties.begin() + i);
                    break;
                }
            }
        } else if (op < 70 && oid != 1) {
            ASSERT_EQ(target->Remove(), 1);
            model.erase(oid);
            EXPECT_EQ(db->ContainsOID(oid), 0);
            EXPECT_EQ(db->Load(oid), nullptr);
            continue;
        } else if (op < 80) {
            // Refused while the object has unwritten changes.
            if (target->Unload() == 1) {
                // An unloaded object is still stored, so its ID must be known. Target is no longer
                // usable here; after a refusal it is, and the comparison below runs.
                EXPECT_EQ(db->ContainsOID(oid), 1);
                continue;
            }
        } else if (op < 88) {
            ASSERT_EQ(db->Commit(1), 1) << db->GetErrorText();
        } else if (op < 90) {
            ASSERT_EQ(db->Commit(1), 1) << db->GetErrorText();
            // The store is closed before ObjectRows opens the file over a connection of its own.
            ASSERT_EQ(db->Close(), 1) << db->GetErrorText();
            std::map<uint32_t, std::string> rows = sqlite_test::ObjectRows(path);
            // Equal counts, together with each model ID being found, prove that the file has no
            // extra rows.
            ASSERT_EQ(rows.size(), model.size());
            for (const auto& [id, object] : model) {
                ASSERT_EQ(rows.count(id), 1u) << id;
                EXPECT_EQ(rows[id], Encode(id, object)) << "row " << id;
            }
            db = std::make_unique<HSQLiteDatabase>();
            ASSERT_EQ(db->Open(path.c_str(), 2, nullptr, 1, nullptr), 1) << db->GetErrorText();
            // Target came from the closed database, so this step compares nothing more.
            continue;
        }
        ExpectSame(PropertiesOf(target), expected.properties, oid);
    }
    db->Close();
}

// ---- objects with owned children and links ----

bool SameName(const std::string& a, const std::string& b) {
    // Without the size test, names would match on their first a.size() characters alone.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// A child entry (name, ID) or a link (name, ID, back name; kind 0, no key).
struct Member {
    std::string name;
    uint32_t oid = 0;
    std::string back;
};

// One stored "Object": integer properties, owned children and links, each
// section in the order its names were first added.
struct MemberObject {
    std::vector<std::pair<std::string, int32_t>> properties;
    std::vector<Member> children;
    std::vector<Member> links;

    // The return type follows the list's constness: a const list gives a const pointer, so
    // HasMember and the code that edits entries can share it. A change to the list invalidates the
    // result.
    template <class List>
    static auto FindIn(List& list, const std::string& name) -> decltype(&list.front()) {
        for (auto& m : list) {
            if (SameName(m.name, name)) return &m;
        }
        return nullptr;
    }
    bool HasProperty(const std::string& name) const {
        return std::any_of(properties.begin(), properties.end(),
                           [&](const auto& p) { return SameName(p.first, name); });
    }
    // Children and links share one set of names within an object, which the tests use to predict
    // when the store refuses a name.
    bool HasMember(const std::string& name) const {
        return FindIn(children, name) != nullptr || FindIn(links, name) != nullptr;
    }
};

// Header, capacity rule and property layout are those of Encode, so a format change must be made
// in both. A link "Link1" with back name "Back1" takes 4+5+4+4+5+4+4 = 30 bytes, where a child
// "Kid" takes 11.
std::string EncodeMembers(uint32_t oid, const MemberObject& object) {
    std::string data;
    PutI32(data, static_cast<uint32_t>(object.properties.size()));
    for (const auto& [name, number] : object.properties) {
        PutI32(data, static_cast<uint32_t>(name.size()));
        data += name;
        PutI32(data, 1);
        PutI32(data, static_cast<uint32_t>(number));
    }
    PutI32(data, static_cast<uint32_t>(object.children.size()));
    for (const Member& m : object.children) {
        PutI32(data, static_cast<uint32_t>(m.name.size()));
        data += m.name;
        PutI32(data, m.oid);
    }
    PutI32(data, static_cast<uint32_t>(object.links.size()));
    for (const Member& m : object.links) {
        PutI32(data, static_cast<uint32_t>(m.name.size()));
        data += m.name;
        PutI32(data, m.oid);
        PutI32(data, static_cast<uint32_t>(m.back.size()));
        data += m.back;
        PutI32(data, 0);  // kind: link
        PutI32(data, 0);  // key: the empty value
    }
    size_t size = 12 + 6 + data.size();
    uint32_t capacity = 64;
    while (capacity < size) capacity <<= 1;
    std::string record;
    PutI32(record, capacity);
    PutI32(record, oid);
    PutI32(record, 6);
    record += "Object";
    record += data;
    record.resize(capacity, '\0');
    return record;
}

// What a loaded target answers, in the model's terms: first through the
// look-ups (which make no member map), then through the walks.
std::string DescribeLoaded(HTarget* target, const std::vector<std::string>& names) {
    // The look-up part prints the spelling asked for, the walks print the stored one. With N=5 and
    // a child "Kid" of ID 7, the names of the second test give "child Kid=7;child KID=7;value
    // N=5;|N=5;|Kid=7;|". The bars keep the sections apart, so an entry in the wrong section
    // shows.
    std::string out;
    for (const std::string& name : names) {
        if (HObjectItem* item = target->FindObjectItem(name.c_str())) {
            out += "child " + name + "=" + std::to_string(item->oid) + ";";
        }
        if (HRelationItem* item = target->FindRelationItem(name.c_str())) {
            out += "link " + name + "=" + std::to_string(item->oid) + "/" +
                   item->backName.GetText() + "/" + std::to_string(item->kind) + ";";
        }
        const HValue& value = target->GetValue(name.c_str());
        if (!value.IsEmpty()) out += "value " + name + "=" + value.GetText() + ";";
    }
    out += "|";
    for (const Property& p : PropertiesOf(target)) {
        out += p.name + "=" + std::to_string(p.number) + ";";
    }
    out += "|";
    HHashMapStringToPtr& children = target->GetObjects().m_map;
    for (HPosition pos = children.GetStartPosition(); pos != nullptr;) {
        auto* item = static_cast<HObjectItem*>(children.GetNextValue(pos));
        out += std::string(item->name.GetText()) + "=" + std::to_string(item->oid) + ";";
    }
    out += "|";
    HHashMapStringToPtr& links = target->GetRelations().m_map;
    for (HPosition pos = links.GetStartPosition(); pos != nullptr;) {
        auto* item = static_cast<HRelationItem*>(links.GetNextValue(pos));
        out += std::string(item->name.GetText()) + "=" + std::to_string(item->oid) + "/" +
               item->backName.GetText() + "/" + std::to_string(item->kind) + ";";
    }
    return out;
}

// Has to build the very same text as DescribeLoaded, separators and order included, as the two are
// compared as whole strings. The fixed "/0" is the link kind.
std::string DescribeModel(const MemberObject& object, const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (const Member* c = MemberObject::FindIn(object.children, name)) {
            out += "child " + name + "=" + std::to_string(c->oid) + ";";
        }
        if (const Member* l = MemberObject::FindIn(object.links, name)) {
            out += "link " + name + "=" + std::to_string(l->oid) + "/" + l->back + "/0;";
        }
        for (const auto& [key, number] : object.properties) {
            if (SameName(key, name)) out += "value " + name + "=" + std::to_string(number) + ";";
        }
    }
    out += "|";
    for (const auto& [key, number] : object.properties) {
        out += key + "=" + std::to_string(number) + ";";
    }
    out += "|";
    for (const Member& c : object.children) out += c.name + "=" + std::to_string(c.oid) + ";";
    out += "|";
    for (const Member& l : object.links) {
        out += l.name + "=" + std::to_string(l.oid) + "/" + l.back + "/0;";
    }
    return out;
}

// The store's rules on the model: removing an object removes the children
// it owns (those still stored) and the other end of each of its links.
class MemberModel {
public:
    // Ordered by ID, which the second test relies on: object 1 comes first, and walks run in ID
    // order.
    std::map<uint32_t, MemberObject> objects;

    // Finds the opposite entry by its swapped names. If 5 holds Link1 to 7 with back name Back1,
    // then 7 holds Back1 to 5 with back name Link1, and that one is erased. Nothing happens when
    // the other object is gone.
    void Unlink(uint32_t oid, const Member& link) {
        auto other = objects.find(link.oid);
        if (other == objects.end()) return;
        std::vector<Member>& links = other->second.links;
        for (size_t i = 0; i < links.size(); ++i) {
            if (SameName(links[i].name, link.back) && SameName(links[i].back, link.name) &&
                links[i].oid == oid) {
                links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
        }
    }
    void Remove(uint32_t oid) {
        auto it = objects.find(oid);
        if (it == objects.end()) return;
        // A copy, so the walk does not depend on what the recursive calls do to the map. A child
        // that was already removed on its own returns at once from its call.
        const std::vector<Member> children = it->second.children;
        for (const Member& c : children) Remove(c.oid);
        // Unlinking may drop entries of this object (a link to itself).
        while (!objects[oid].links.empty()) {
            // The entry is copied and erased before its other end is sought. For a link to itself
            // both ends sit in this one list, so a single pass takes out two entries; reading the
            // front afresh each time allows for that.
            Member link = objects[oid].links.front();
            objects[oid].links.erase(objects[oid].links.begin());
            Unlink(oid, link);
        }
        objects.erase(oid);
    }
};

// Random children (added, replaced, removed, removed on their own), links
// (to others and to the object itself, removed from either end), property
// names that take a member's name in another case, unloads, commits,
// reopens: the loaded objects answer the model, every row holds the model's
// record, and after each reopen a walk in ID order (cached and detached
// loads, the latter reading over a spare object emptied for reuse) answers
// it again.
TEST_F(SQLiteStoreModel, ChildrenAndLinksLoadAndStoreAsTheModel) {
    // The positions matter: children draw from the first three, links from the next three, back
    // names from the two after those. Properties draw from all ten, which produces the clashes the
    // store must refuse.
    const std::vector<std::string> names = {"Kid", "KID", "Part", "Link1", "link1", "Link2",
                                            "Back1", "Back2", "N", "Title"};
    std::string path = m_dir + "/members.odbx";
    {
        HSQLiteDatabase create;
        ASSERT_EQ(create.Create(path.c_str(), 3), 1) << create.GetErrorText();
        create.Close();
    }
    MemberModel model;
    model.objects[1];
    std::mt19937 rng(23);
    auto db = std::make_unique<HSQLiteDatabase>();
    ASSERT_EQ(db->Open(path.c_str(), 2, nullptr, 1, nullptr), 1);
    auto pick = [&]() {
        auto it = model.objects.begin();
        // Skips the first entry, object 1, which therefore stays unchanged. It needs at least two
        // objects; the creation branch guarantees four.
        std::advance(it, 1 + rng() % (model.objects.size() - 1));
        return it->first;
    };
    auto load = [&](uint32_t oid) { return static_cast<HTarget*>(db->Load(oid)); };
    auto walk = [&](bool detached) {
        // Stays alive for the whole walk and ends with it.
        HSequentialLoads loads(db.get());
        for (auto& [oid, expected] : model.objects) {
            bool wasDetached = false;
            HPersist* object = detached ? db->LoadDetached(oid, &wasDetached) : db->Load(oid);
            ASSERT_NE(object, nullptr) << oid;
            EXPECT_EQ(DescribeLoaded(static_cast<HTarget*>(object), names),
                      DescribeModel(expected, names))
                << "walk, object " << oid;
            // Only an object reported as detached is handed back, and only after its description
            // has been built.
            if (wasDetached) db->ReleaseDetached(object);
        }
    };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const uint32_t op = rng() % 100;
        if (op < 12 || model.objects.size() < 4) {
            HTarget* object = static_cast<HTarget*>(db->CreateObject("Object"));
            ASSERT_EQ(object->Attach(), 1);
            model.objects[object->GetOID()];
            continue;
        }
        const uint32_t oid = pick();
        MemberObject& expected = model.objects[oid];
        HTarget* target = load(oid);
        ASSERT_NE(target, nullptr);
        if (op < 30) {
            // A property; a name a member holds (in any case) is refused.
            const std::string name = names[rng() % names.size()];
            const int32_t number = static_cast<int32_t>(rng() % 1000);
            // The call is made even when a member holds the name. The model then stays unchanged,
            // so the comparison below shows whether the refusal left the object alone.
            target->SetInt(name.c_str(), number);
            if (!expected.HasMember(name)) {
                auto it = std::find_if(expected.properties.begin(), expected.properties.end(),
                                       [&](const auto& p) { return SameName(p.first, name); });
                if (it == expected.properties.end()) expected.properties.emplace_back(name, number);
                else it->second = number;
            }
        } else if (op < 45) {
            // A child, new or in place of the one of that name (removed).
            const std::string name = names[rng() % 3];
            HTarget* child = static_cast<HTarget*>(db->CreateObject("Object"));
            child->SetInt("N", static_cast<int32_t>(step));
            // A property or link of that name refuses the child. An existing child does not: it is
            // replaced.
            const bool refused = expected.HasProperty(name) ||
                                 MemberObject::FindIn(expected.links, name) != nullptr;
            ASSERT_EQ(target->SetObject(name.c_str(), child), refused ? 0 : 1);
            if (refused) {
                // Stored on its own instead.
                ASSERT_EQ(child->Attach(), 1);
                model.objects[child->GetOID()].properties.emplace_back("N", step);
            } else {
                Member* old = MemberObject::FindIn(expected.children, name);
                // Saved before the entry is overwritten, with 0 standing for no earlier child.
                const uint32_t replaced = old != nullptr ? old->oid : 0;
                if (old == nullptr) {
                    expected.children.push_back(Member{name, child->GetOID(), ""});
                } else {
                    // Only the ID changes, so the entry keeps its place and first spelling:
                    // putting a child under "KID" over "Kid" leaves "Kid".
                    old->oid = child->GetOID();
                }
                MemberObject& made = model.objects[child->GetOID()];
                made.properties.emplace_back("N", step);
                // Comes after the entry names the new child. The old one goes with its own
                // children and links.
                if (replaced != 0) model.Remove(replaced);
            }
        } else if (op < 52 && !expected.children.empty()) {
            const Member child = expected.children[rng() % expected.children.size()];
            ASSERT_EQ(target->RemoveObject(child.name.c_str()), 1);
            auto& list = model.objects[oid].children;
            list.erase(std::find_if(list.begin(), list.end(),
                                    [&](const Member& m) { return m.name == child.name; }));
            model.Remove(child.oid);
        } else if (op < 66) {
            // A link to another object or to itself.
            const std::string name = names[3 + rng() % 3];
            const std::string back = names[6 + rng() % 2];
            // At least one draw in eight links the object to itself, which puts both ends in one
            // list.
            const uint32_t otherOid = rng() % 8 == 0 ? oid : pick();
            if (MemberObject::FindIn(expected.links, name) != nullptr) continue;
            HTarget* other = load(otherOid);
            ASSERT_NE(other, nullptr);
            MemberObject& there = model.objects[otherOid];
            const bool made = !expected.HasProperty(name) && !expected.HasMember(name) &&
                              !there.HasProperty(back) && !there.HasMember(back);
            ASSERT_EQ(target->SetRelation(name.c_str(), other, back.c_str(), 0), made ? 1 : 0);
            if (made) {
                // The back end is added first. This shows only for a link to itself, where the
                // list must read Back1 before Link1 to match the store's order.
                there.links.push_back(Member{back, oid, name});
                model.objects[oid].links.push_back(Member{name, otherOid, back});
            }
        } else if (op < 74 && !expected.links.empty()) {
            const Member link = expected.links[rng() % expected.links.size()];
            ASSERT_EQ(target->RemoveRelation(link.name.c_str()), 1);
            auto& list = model.objects[oid].links;
            list.erase(std::find_if(list.begin(), list.end(),
                                    [&](const Member& m) { return m.name == link.name; }));
            // The near end is already erased, so this drops only the far one.
            model.Unlink(oid, link);
        } else if (op < 80) {
            // Removed on its own: a parent's entry keeps naming it.
            ASSERT_EQ(target->Remove(), 1);
            model.Remove(oid);
            EXPECT_EQ(db->Load(oid), nullptr);
            continue;
        } else if (op < 88) {
            if (target->Unload() == 1) continue;
        } else if (op < 94) {
            ASSERT_EQ(db->Commit(1), 1) << db->GetErrorText();
        } else {
            ASSERT_EQ(db->Commit(1), 1) << db->GetErrorText();
            ASSERT_EQ(db->Close(), 1) << db->GetErrorText();
            std::map<uint32_t, std::string> rows = sqlite_test::ObjectRows(path);
            ASSERT_EQ(rows.size(), model.objects.size());
            for (const auto& [id, object] : model.objects) {
                ASSERT_EQ(rows.count(id), 1u) << id;
                EXPECT_EQ(rows[id], EncodeMembers(id, object)) << "row " << id;
            }
            db = std::make_unique<HSQLiteDatabase>();
            ASSERT_EQ(db->Open(path.c_str(), 2, nullptr, 1, nullptr), 1) << db->GetErrorText();
            // Even steps walk with detached loads, odd ones with ordinary loads.
            walk(step % 2 == 0);
            continue;
        }
        // The check comes first because indexing a missing ID would insert an empty object into
        // the model.
        if (model.objects.count(oid) != 0) {
            EXPECT_EQ(DescribeLoaded(target, names), DescribeModel(model.objects[oid], names))
                << "object " << oid;
        }
    }
    db->Close();
}

}  // namespace
