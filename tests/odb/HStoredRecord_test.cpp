// Fields read from a stored record's bytes (HStoredRecord) against the
// object its decoder makes of the same bytes: where the reader answers, the
// decoder must succeed and hold the same property value and relation ID;
// where the decoder fails, the reader must refuse. Damaged copies of each
// record (cut short at every length, each byte changed) are read both ways.
// The SQLite back end hands out the bytes of objects it has not loaded.

#include "odb/HStoredRecord.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "SQLiteTestSupport.h"
#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "odb/HMemoryDatabase.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"

namespace {

// A record's data written entry by entry, names and values as given.
class DataWriter {
public:
    void Count(int32_t n) { Add(&n, 4); }
    void Text(const std::string& text) {
        Count(static_cast<int32_t>(text.size()));
        Add(text.data(), text.size());
    }
    void U32(uint32_t n) { Add(&n, 4); }
    void Value(const HValue& value) {
        HDatabaseBuffer buffer;
        buffer.Allocate(value.GetSize() + 16);
        value.Write(buffer);
        Add(buffer.GetData(), static_cast<size_t>(buffer.GetUsed()));
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    void Add(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    std::vector<uint8_t> m_bytes;
};

struct Property {
    std::string name;
    HValue value;
};
struct Relation {
    std::string name;
    uint32_t oid;
    int32_t kind;
};

std::vector<uint8_t> MakeData(const std::vector<Property>& properties,
                              const std::vector<Relation>& relations, bool withItems) {
    DataWriter w;
    w.Count(static_cast<int32_t>(properties.size()));
    for (const auto& p : properties) {
        w.Text(p.name);
        w.Value(p.value);
    }
    w.Count(1);
    w.Text("Child");
    w.U32(77);
    w.Count(static_cast<int32_t>(relations.size()));
    for (const auto& r : relations) {
        w.Text(r.name);
        w.U32(r.oid);
        w.Text("Parent");
        w.Count(r.kind);
        w.Value(HValue(static_cast<int32_t>(r.oid)));
    }
    if (withItems) {
        // Item 5 twice (the first is the record's), 6 a number, 8 a text
        // with a null byte inside.
        w.Count(4);
        w.U32(5);
        w.Value(HValue("item five"));
        w.U32(6);
        w.Value(HValue(6));
        w.U32(5);
        w.Value(HValue("second five"));
        w.U32(8);
        HValue inner;
        inner.SetChars("a\0b", 3);
        w.Value(inner);
    }
    return w.Bytes();
}

std::vector<uint8_t> MakeRecord(uint32_t oid, const char* className,
                                const std::vector<uint8_t>& data) {
    DataWriter w;
    const int32_t length = static_cast<int32_t>(12 + std::strlen(className) + data.size());
    w.Count(length);
    w.U32(oid);
    w.Text(className);
    std::vector<uint8_t> record = w.Bytes();
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

std::string Shown(const HValue& value) {
    return std::to_string(value.GetType()) + ":" + (value.IsEmpty() ? "" : value.GetText());
}

// The stored item id against the decoded record's: present alike, the
// same type, and a string's bytes as the loaded string keeps them (empty
// when the first is null).
void ExpectSameItem(const HStoredRecord& stored, HRecord* record, uint32_t id) {
    int32_t type = -1;
    const char* text = nullptr;
    int32_t length = -1;
    const bool found = stored.FindItem(id, &type, &text, &length);
    EXPECT_EQ(found, record->HasItem(id) != 0) << id;
    if (!found || record->HasItem(id) == 0) return;
    const HValue& item = record->GetItem(id);
    EXPECT_EQ(type, item.GetType()) << id;
    if (type != HValue::TYPE_STRING) return;
    const std::string bytes = text == nullptr || text[0] == 0 ? std::string()
                                                              : std::string(text, length);
    EXPECT_EQ(bytes, std::string(item.GetString().GetText(), item.GetString().GetLength()))
        << id;
}

// The stored property name against the decoded object's.
void ExpectSameProperty(const HStoredRecord& stored, HTarget* object, const char* name) {
    int32_t type = -1;
    const char* text = nullptr;
    int32_t length = -1;
    const HStoredRecord::Found found = stored.FindProperty(name, &type, &text, &length);
    if (found == HStoredRecord::Found::kUnknown) return;
    const HValue& value = object->GetValue(name);
    const bool present = found == HStoredRecord::Found::kYes;
    if (!present) {
        EXPECT_TRUE(value.IsEmpty()) << name;
        return;
    }
    EXPECT_EQ(type, value.GetType()) << name;
    if (type != HValue::TYPE_STRING) return;
    const std::string bytes = text == nullptr || text[0] == 0 ? std::string()
                                                              : std::string(text, length);
    EXPECT_EQ(bytes, std::string(value.GetString().GetText(), value.GetString().GetLength()))
        << name;
}

// Reads data both ways; false when the decoder failed.
bool ExpectSameFields(const std::vector<uint8_t>& data, bool withItems, uint32_t item = 5) {
    HStoredRecord stored;
    const std::vector<uint8_t> record = MakeRecord(9, withItems ? "Record" : "Object", data);
    EXPECT_TRUE(stored.Split(9, record.data(), static_cast<int32_t>(record.size())));
    const char* const relations[] = {"Documents", "Tasks", "Themes"};
    const bool read =
        stored.ReadFields(withItems, "Name", relations[0], relations[1], relations[2]);
    HTarget* object = withItems ? new HRecord(nullptr) : new HTarget(nullptr);
    bool decoded = true;
    try {
        HDatabaseBuffer view;
        view.Attach(data.data(), static_cast<int32_t>(data.size()));
        object->Read(view);
    } catch (const HException&) {
        decoded = false;
    }
    if (read) {
        EXPECT_TRUE(decoded) << "the reader answered where the decoder fails";
        if (decoded) {
            EXPECT_EQ(Shown(stored.GetProperty()), Shown(object->GetValue("Name")));
            for (int32_t r = 0; r < 3; ++r) {
                HRelationItem* entry = object->GetRelations().FindRelation(relations[r]);
                EXPECT_EQ(stored.HasRelation(r), entry != nullptr) << relations[r];
                if (entry != nullptr) {
                    EXPECT_EQ(stored.GetRelationOID(r), entry->oid) << relations[r];
                }
            }
            if (withItems) ExpectSameItem(stored, static_cast<HRecord*>(object), item);
            for (const char* name : {"Name", "name", "Other", "SetDate", "Missing"}) {
                ExpectSameProperty(stored, object, name);
            }
        }
    }
    delete object;
    return decoded;
}

TEST(HStoredRecordTest, FieldsAgreeWithTheDecodedObjectAlsoForDamagedRecords) {
    const struct {
        std::vector<Property> properties;
        std::vector<Relation> relations;
    } cases[] = {
        {{{"Name", HValue("task one")}, {"SetDate", HValue("2010/01/01")}},
         {{"Parent", 3, 2}, {"Documents", 41, 2}}},
        // The last entry of a name wins, its case ignored.
        {{{"name", HValue("first")}, {"Other", HValue(7)}, {"NAME", HValue("last")}},
         {{"documents", 12, 1}, {"Documents", 13, 2}}},
        // Names that only look alike, and a name of another type.
        {{{"Nam", HValue("a")}, {"Names", HValue("b")}, {std::string("Nam\0", 4), HValue("c")},
          {"Name", HValue(42)}},
         {{"Document", 5, 2}}},
        // No "Name", no "Documents"; an empty name value.
        {{{"Title", HValue("x")}}, {}},
        {{{"Name", HValue("")}}, {{"Documents", 0, 2}}},
        // A theme's three lists, one named twice.
        {{{"Name", HValue("theme")}},
         {{"Parent", 3, 1}, {"tasks", 21, 2}, {"Themes", 22, 2}, {"Documents", 23, 2},
          {"TASKS", 24, 2}}},
    };
    // The buffers' switches: strict mode and the string limit (which names
    // and string values apply differently) as the loads meet them.
    struct Switches {
        int32_t strict;
        int32_t limit;
    };
    struct Restore {
        ~Restore() {
            HDatabaseBuffer::SetStrict(1);
            HDatabaseBuffer::SetStringLimit(-1);
        }
    } restore;
    const Switches kSwitches[] = {{1, -1}, {1, 0}, {1, 5}, {0, -1}};
    for (const Switches& switches : kSwitches) {
        for (bool withItems : {false, true}) {
            for (const auto& test : cases) {
                HDatabaseBuffer::SetStrict(switches.strict);
                HDatabaseBuffer::SetStringLimit(switches.limit);
                const std::vector<uint8_t> data =
                    MakeData(test.properties, test.relations, withItems);
                SCOPED_TRACE("strict " + std::to_string(switches.strict) + " limit " +
                             std::to_string(switches.limit) + " items " +
                             std::to_string(withItems) + " size " + std::to_string(data.size()));
                // Whole, the record reads both ways where no limit applies;
                // outside strict mode the reader leaves it to the decoder.
                HStoredRecord stored;
                const std::vector<uint8_t> record = MakeRecord(9, "Object", data);
                ASSERT_TRUE(stored.Split(9, record.data(), static_cast<int32_t>(record.size())));
                const bool read = stored.ReadFields(withItems, "Name", "Documents");
                if (switches.strict == 1 && switches.limit == -1) {
                    EXPECT_TRUE(read);
                }
                if (switches.strict == 0) {
                    EXPECT_FALSE(read);
                }
                const bool decoded = ExpectSameFields(data, withItems);
                if (switches.limit == -1) {
                    EXPECT_TRUE(decoded);
                }
                if (withItems) {
                    for (uint32_t item : {6u, 7u, 8u}) ExpectSameFields(data, true, item);
                }
                // Cut short, and each byte changed.
                for (size_t cut = 0; cut < data.size(); ++cut) {
                    ExpectSameFields(std::vector<uint8_t>(data.begin(), data.begin() + cut),
                                     withItems);
                }
                for (size_t at = 0; at < data.size(); ++at) {
                    for (uint8_t byte : {0x00, 0x06, 0x7f, 0x80, 0xff}) {
                        std::vector<uint8_t> damaged = data;
                        if (damaged[at] == byte) continue;
                        damaged[at] = byte;
                        ExpectSameFields(damaged, withItems);
                    }
                }
            }
        }
    }
}

TEST(HStoredRecordTest, AHighByteNameOfTheSameLengthIsLeftToTheDecoder) {
    const std::vector<uint8_t> data =
        MakeData({{"\x82\x6d" "me", HValue("wide")}, {"Name", HValue("task")}}, {}, false);
    const std::vector<uint8_t> record = MakeRecord(9, "Object", data);
    HStoredRecord stored;
    ASSERT_TRUE(stored.Split(9, record.data(), static_cast<int32_t>(record.size())));
    EXPECT_FALSE(stored.ReadFields(false, "Name", nullptr));
    // Another length is told apart at once.
    EXPECT_TRUE(stored.ReadFields(false, "Title", nullptr));
    EXPECT_FALSE(stored.HasProperty());
}

// The text a search compares, read in place, is the decoded value's text:
// up to its first null byte, none for an empty value; values of other types
// as their GetText; the last entry of the name wins whatever its type.
TEST(HStoredRecordTest, ThePropertyTextIsTheDecodedValuesText) {
    auto chars = [](const char* text, int32_t length) {
        HValue value;
        value.SetChars(text, length);
        return value;
    };
    HDate date;
    date.year = 2010;
    date.month = 4;
    date.day = 1;
    const std::vector<std::vector<Property>> cases = {
        {{"Name", HValue("task one")}},
        {{"Name", HValue("")}},
        {{"Name", chars("ab\0cd", 5)}},
        {{"Name", chars("\0abc", 4)}},
        {{"Name", HValue(42)}},
        {{"Name", HValue()}},
        {{"Name", HValue(date)}},
        {{"Name", HValue("first")}, {"NAME", HValue(7)}},
        {{"Name", HValue(7)}, {"name", HValue("\x83\x5e\x83\x58\x83\x4e")}},
        {{"Name", HValue("first")}, {"Name", HValue("")}},
        {{"Title", HValue("x")}},
    };
    for (const auto& properties : cases) {
        const std::vector<uint8_t> data = MakeData(properties, {}, false);
        const std::vector<uint8_t> record = MakeRecord(9, "Object", data);
        HStoredRecord stored;
        ASSERT_TRUE(stored.Split(9, record.data(), static_cast<int32_t>(record.size())));
        ASSERT_TRUE(stored.ReadFields(false, "Name", nullptr));
        HTarget object(nullptr);
        HDatabaseBuffer view;
        view.Attach(data.data(), static_cast<int32_t>(data.size()));
        object.Read(view);
        const HValue& decoded = object.GetValue("Name");
        const std::string expected = decoded.IsEmpty() ? "" : decoded.GetText();
        int32_t length = -1;
        const char* text = stored.GetPropertyText(&length);
        SCOPED_TRACE(Shown(decoded));
        EXPECT_EQ(text == nullptr, decoded.IsEmpty());
        EXPECT_EQ(text == nullptr ? std::string() : std::string(text, length), expected);
        EXPECT_EQ(Shown(stored.GetProperty()), Shown(decoded));
    }
}

TEST(HStoredRecordTest, TheHeaderHasTheLoadsChecks) {
    const std::vector<uint8_t> data = MakeData({{"Name", HValue("n")}}, {}, false);
    const std::vector<uint8_t> good = MakeRecord(9, "ProjectTask", data);
    HStoredRecord stored;
    ASSERT_TRUE(stored.Split(9, good.data(), static_cast<int32_t>(good.size())));
    EXPECT_TRUE(stored.IsClass("ProjectTask"));
    EXPECT_FALSE(stored.IsClass("ProjectTas"));
    EXPECT_FALSE(stored.IsClass("projecttask"));
    EXPECT_FALSE(stored.Split(8, good.data(), static_cast<int32_t>(good.size())));  // another ID
    EXPECT_FALSE(stored.Split(9, good.data(), static_cast<int32_t>(good.size()) - 1));
    EXPECT_FALSE(stored.Split(9, good.data(), 11));
    EXPECT_FALSE(stored.Split(9, nullptr, 0));
    std::vector<uint8_t> bad = good;
    bad[8] = 0;  // no class name
    EXPECT_FALSE(stored.Split(9, bad.data(), static_cast<int32_t>(bad.size())));
    bad = good;
    bad[13] = 0;  // a NUL in the class name
    EXPECT_FALSE(stored.Split(9, bad.data(), static_cast<int32_t>(bad.size())));
    bad = good;
    bad[8] = 0x7f;  // a class name past the end
    EXPECT_FALSE(stored.Split(9, bad.data(), static_cast<int32_t>(bad.size())));
    // A refused header reads no fields.
    EXPECT_FALSE(stored.ReadFields(false, "Name", nullptr));
}

// A walk keeps one view for all its records: after Split takes the next
// record, nothing read from the one before is found, and the next record's
// fields read as in a fresh view.
TEST(HStoredRecordTest, AViewTakingTheNextRecordFindsNothingOfTheOneBefore) {
    const std::vector<uint8_t> first =
        MakeRecord(9, "DBRecord", MakeData({{"Name", HValue("n")}}, {{"Parent", 4, 2}}, true));
    const std::vector<uint8_t> second =
        MakeRecord(10, "DBRecord", MakeData({{"Other", HValue(3)}}, {}, false));
    HStoredRecord reused;
    ASSERT_TRUE(reused.Split(9, first.data(), static_cast<int32_t>(first.size())));
    ASSERT_TRUE(reused.ReadFields(true, "Name", "Parent"));
    ASSERT_TRUE(reused.HasProperty());
    ASSERT_TRUE(reused.HasRelation());

    ASSERT_TRUE(reused.Split(10, second.data(), static_cast<int32_t>(second.size())));
    int32_t type = 0;
    const char* text = nullptr;
    int32_t length = 0;
    EXPECT_FALSE(reused.FindItem(5, &type, &text, &length));
    EXPECT_EQ(reused.FindProperty("Name", &type, &text, &length), HStoredRecord::Found::kUnknown);
    EXPECT_FALSE(reused.HasProperty());
    EXPECT_FALSE(reused.HasRelation());

    HStoredRecord fresh;
    ASSERT_TRUE(fresh.Split(10, second.data(), static_cast<int32_t>(second.size())));
    ASSERT_TRUE(fresh.ReadFields(false, "Name", "Parent"));
    ASSERT_TRUE(reused.ReadFields(false, "Name", "Parent"));
    EXPECT_EQ(reused.HasProperty(), fresh.HasProperty());
    EXPECT_EQ(reused.HasRelation(), fresh.HasRelation());
    EXPECT_EQ(reused.FindProperty("Other", &type, &text, &length), HStoredRecord::Found::kYes);
    EXPECT_FALSE(reused.FindItem(5, &type, &text, &length));
    // A refused record leaves nothing of the one before either.
    std::vector<uint8_t> bad = first;
    bad[8] = 0;
    ASSERT_TRUE(reused.Split(9, first.data(), static_cast<int32_t>(first.size())));
    ASSERT_TRUE(reused.ReadFields(true, nullptr, nullptr));
    EXPECT_FALSE(reused.Split(9, bad.data(), static_cast<int32_t>(bad.size())));
    EXPECT_FALSE(reused.FindItem(5, &type, &text, &length));
    EXPECT_FALSE(reused.IsClass("DBRecord"));
}

// The one-walk finder answers each name as FindProperty does, and refuses
// wherever FindProperty would leave any of the names to the decoder; also
// over damaged copies (cut short, each byte changed).
TEST(HStoredRecordTest, OneWalkFindsWhatEachFindPropertyFinds) {
    const std::string_view names[] = {"Name", "name", "Other", "Tel", "Missing", "Mail"};
    constexpr int32_t kCount = static_cast<int32_t>(std::size(names));
    const std::vector<std::vector<Property>> cases = {
        {{"Name", HValue("task one")}, {"Tel", HValue(3)}, {"Mail", HValue("")}},
        {{"name", HValue("first")}, {"Other", HValue(7)}, {"NAME", HValue("last")}},
        {{"Nam", HValue("a")}, {std::string("Nam\0", 4), HValue("c")}, {"TEL", HValue("x")}},
        {{"\x82\x6d" "me", HValue("wide")}, {"Tel", HValue("t")}},
        {{"\x82\x6d" "mes", HValue("wide")}, {"tel", HValue("t")}},
        {},
    };
    auto check = [&](const std::vector<uint8_t>& data) {
        const std::vector<uint8_t> record = MakeRecord(9, "Record", data);
        HStoredRecord stored;
        if (!stored.Split(9, record.data(), static_cast<int32_t>(record.size())) ||
            !stored.ReadFields(true, "UID", "Book")) {
            return;
        }
        HStoredRecord::PropertyEntry entries[kCount];
        const bool walked = stored.FindProperties(names, kCount, entries);
        bool unknown = false;
        for (int32_t k = 0; k < kCount; ++k) {
            const std::string name(names[k]);
            int32_t type = -1;
            const char* text = nullptr;
            int32_t length = -1;
            const HStoredRecord::Found found =
                stored.FindProperty(name.c_str(), &type, &text, &length);
            if (found == HStoredRecord::Found::kUnknown) unknown = true;
            if (!walked || found == HStoredRecord::Found::kUnknown) continue;
            EXPECT_EQ(static_cast<int>(found), static_cast<int>(entries[k].found)) << name;
            if (found != HStoredRecord::Found::kYes) continue;
            EXPECT_EQ(type, entries[k].type) << name;
            EXPECT_EQ(text, entries[k].text) << name;
            EXPECT_EQ(length, entries[k].length) << name;
        }
        EXPECT_EQ(!unknown, walked);
    };
    for (const auto& properties : cases) {
        const std::vector<uint8_t> data = MakeData(properties, {{"Book", 4, 2}}, true);
        check(data);
        for (size_t cut = 0; cut < data.size(); ++cut) {
            check(std::vector<uint8_t>(data.begin(), data.begin() + cut));
        }
        for (size_t at = 0; at < data.size(); ++at) {
            for (uint8_t byte : {0x00, 0x04, 0x82, 0xff}) {
                std::vector<uint8_t> damaged = data;
                damaged[at] = byte;
                check(damaged);
            }
        }
    }
}

// ReadFields with a NameSet answers as ReadFields followed by
// FindProperties of the same names: the same refusals, entries, property
// and relations; also over damaged copies (cut short, each byte changed)
// and names longer than the length table holds.
TEST(HStoredRecordTest, OneReadFindsWhatTheReadAndAWalkFind) {
    const std::string longName(70, 'L');
    const std::string longOther = std::string(69, 'L') + "M";
    const std::string_view names[] = {"UID",     "Name", "name",   "Tel", "Private",
                                      "Missing", "",     longName, "Mail"};
    constexpr int32_t kCount = static_cast<int32_t>(std::size(names));
    const HStoredRecord::NameSet set(names, kCount);
    const std::vector<std::vector<Property>> cases = {
        {{"Name", HValue("task one")}, {"UID", HValue(12)}, {"Mail", HValue("")}},
        {{"name", HValue("first")}, {"uid", HValue("7")}, {"NAME", HValue("last")}},
        {{"Tel", HValue("a")}, {"TEL", HValue("b")}, {"Private", HValue("1")}},
        {{"\x82\x6d"
          "me",
          HValue("wide")},
         {"Tel", HValue("t")}},
        {{"\x82\x6d"
          "mes",
          HValue("wide")},
         {"UID", HValue(3)}},
        {{longName, HValue("long")}, {longOther, HValue("other")}, {"Tel", HValue(5)}},
        {{std::string(69, 'L') + "\x82", HValue("wide")}},
        {{"Nam", HValue("a")}, {std::string("Nam\0", 4), HValue("c")}},
        {},
    };
    int32_t answered = 0;
    auto check = [&](const std::vector<uint8_t>& data) {
        const std::vector<uint8_t> record = MakeRecord(9, "Record", data);
        HStoredRecord apart;
        HStoredRecord::PropertyEntry walked[kCount];
        const bool split = apart.Split(9, record.data(), static_cast<int32_t>(record.size()));
        const bool read = split && apart.ReadFields(true, "UID", "Book", "Company");
        const bool both = read && apart.FindProperties(names, kCount, walked);
        HStoredRecord once;
        HStoredRecord::PropertyEntry entries[kCount];
        const bool one = split &&
                         once.Split(9, record.data(), static_cast<int32_t>(record.size())) &&
                         once.ReadFields(true, "UID", "Book", "Company", nullptr, set, entries);
        ASSERT_EQ(one, both) << data.size();
        if (!one) return;
        ++answered;
        for (int32_t k = 0; k < kCount; ++k) {
            EXPECT_EQ(static_cast<int>(entries[k].found), static_cast<int>(walked[k].found)) << k;
            EXPECT_EQ(entries[k].type, walked[k].type) << k;
            EXPECT_EQ(entries[k].text, walked[k].text) << k;
            EXPECT_EQ(entries[k].length, walked[k].length) << k;
        }
        EXPECT_EQ(Shown(once.GetProperty()), Shown(apart.GetProperty()));
        for (int32_t r = 0; r < HStoredRecord::kMaxRelations; ++r) {
            EXPECT_EQ(once.HasRelation(r), apart.HasRelation(r));
            EXPECT_EQ(once.GetRelationOID(r), apart.GetRelationOID(r));
        }
    };
    for (const auto& properties : cases) {
        const std::vector<uint8_t> data =
            MakeData(properties, {{"Book", 4, 2}, {"company", 8, 1}}, true);
        check(data);
        for (size_t cut = 0; cut < data.size(); ++cut) {
            const auto end = data.begin() + static_cast<std::ptrdiff_t>(cut);
            check(std::vector<uint8_t>(data.begin(), end));
        }
        for (size_t at = 0; at < data.size(); ++at) {
            for (uint8_t byte : {0x00, 0x04, 0x4c, 0x82, 0xff}) {
                std::vector<uint8_t> damaged = data;
                damaged[at] = byte;
                check(damaged);
            }
        }
    }
    EXPECT_GT(answered, 500);
}

// A record's data with the places of its counts, name lengths and type
// words kept, so that a test can damage exactly those.
class MarkedWriter {
public:
    void Count(int32_t n) {
        m_marks.push_back(m_bytes.size());
        Raw(&n, 4);
    }
    void U32(uint32_t n) { Raw(&n, 4); }
    void Name(const std::string& name) {
        Count(static_cast<int32_t>(name.size()));
        Raw(name.data(), name.size());
    }
    // A value of each stored type: the type word, then its bytes.
    void Value(std::mt19937& random) {
        static const std::string kTexts[] = {"", "x", "task one", std::string("a\0b", 3),
                                             std::string("\0ab", 3)};
        const int32_t type = static_cast<int32_t>(random() % 8);
        Count(type);
        switch (type) {
            case HValue::TYPE_EMPTY:
                break;
            case HValue::TYPE_REAL: {
                const double real = static_cast<double>(random() % 1000) / 8;
                Raw(&real, 8);
                break;
            }
            case HValue::TYPE_STRING:
                Name(kTexts[random() % std::size(kTexts)]);
                break;
            case HValue::TYPE_DATE:
                Date(random);
                break;
            case HValue::TYPE_TIME:
                Time(random);
                break;
            case HValue::TYPE_DATETIME:
                Date(random);
                Time(random);
                break;
            default:
                U32(random() % 100000);
                break;
        }
    }
    std::vector<uint8_t>& Bytes() { return m_bytes; }
    const std::vector<size_t>& Marks() const { return m_marks; }

private:
    void Raw(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    // Year (2 bytes), month, day; hour, minute, second, hundredths.
    void Date(std::mt19937& random) {
        const uint16_t year = static_cast<uint16_t>(2000 + random() % 30);
        const uint8_t rest[] = {static_cast<uint8_t>(1 + random() % 12),
                                static_cast<uint8_t>(1 + random() % 28)};
        Raw(&year, 2);
        Raw(rest, 2);
    }
    void Time(std::mt19937& random) {
        const uint8_t time[] = {
            static_cast<uint8_t>(random() % 24), static_cast<uint8_t>(random() % 60),
            static_cast<uint8_t>(random() % 60), static_cast<uint8_t>(random() % 100)};
        Raw(time, 4);
    }
    std::vector<uint8_t> m_bytes;
    std::vector<size_t> m_marks;
};

template <class T, size_t N>
const T& Pick(std::mt19937& random, const T (&from)[N]) {
    return from[random() % N];
}

// Properties, owned objects, relations and (for records) items, drawn
// from names that differ only in case, length, a null or a high byte.
MarkedWriter RandomData(std::mt19937& random, bool withItems) {
    static const std::string kProperties[] = {"Name",
                                              "name",
                                              "NAME",
                                              "Nam",
                                              "Names",
                                              "Title",
                                              "Other",
                                              "",
                                              std::string("Na\0e", 4),
                                              "\x82\x6d"
                                              "me"};
    static const std::string kRelations[] = {"Documents",
                                             "documents",
                                             "Tasks",
                                             "TASKS",
                                             "Themes",
                                             "Theme",
                                             "",
                                             "\x82\x6d"
                                             "cuments"};
    MarkedWriter w;
    const int32_t properties = static_cast<int32_t>(random() % 7);
    w.Count(properties);
    for (int32_t i = 0; i < properties; ++i) {
        w.Name(Pick(random, kProperties));
        w.Value(random);
    }
    const int32_t objects = static_cast<int32_t>(random() % 3);
    w.Count(objects);
    for (int32_t i = 0; i < objects; ++i) {
        w.Name(random() % 4 == 0 ? "" : "Child");
        w.U32(random() % 1000);
    }
    const int32_t relations = static_cast<int32_t>(random() % 5);
    w.Count(relations);
    for (int32_t i = 0; i < relations; ++i) {
        w.Name(Pick(random, kRelations));
        w.U32(random() % 1000);
        w.Name(random() % 4 == 0 ? "" : "Parent");
        w.Count(static_cast<int32_t>(random() % 6));
        w.Value(random);
    }
    if (withItems) {
        const int32_t items = static_cast<int32_t>(random() % 5);
        w.Count(items);
        for (int32_t i = 0; i < items; ++i) {
            w.U32(5 + random() % 4);
            w.Value(random);
        }
    }
    return w;
}

// Everything a reader can learn from one ReadFields of record (places as
// offsets into it), in one text to compare.
std::string ReadAll(const std::vector<uint8_t>& record, bool withItems, const char* property) {
    const auto at = [&record](const char* p) {
        return p == nullptr ? std::string("null")
                            : std::to_string(reinterpret_cast<const uint8_t*>(p) - record.data());
    };
    HStoredRecord stored;
    if (!stored.Split(9, record.data(), static_cast<int32_t>(record.size()))) return "split";
    std::string out;
    const bool read = stored.ReadFields(withItems, property, "Documents", "Tasks", "Themes");
    const bool empty = stored.IsPropertyEmpty();
    EXPECT_EQ(empty, stored.GetProperty().IsEmpty());
    out += "read " + std::to_string(read) + " property " + std::to_string(stored.HasProperty()) +
           " " + Shown(stored.GetProperty()) + " empty " + std::to_string(empty);
    int32_t length = -1;
    const char* text = stored.GetPropertyText(&length);
    if (stored.GetProperty().GetType() == HValue::TYPE_STRING) out += " text " + at(text);
    out += ":" + std::to_string(length);
    for (int32_t r = 0; r < HStoredRecord::kMaxRelations; ++r) {
        out += " relation " + std::to_string(stored.HasRelation(r)) + ":" +
               std::to_string(stored.GetRelationOID(r));
    }
    for (uint32_t id = 5; id <= 9; ++id) {
        int32_t type = -1;
        text = nullptr;
        length = -1;
        const bool found = stored.FindItem(id, &type, &text, &length);
        out += " item " + std::to_string(found) + ":" + std::to_string(type) + ":" + at(text) +
               ":" + std::to_string(length);
    }
    const std::string_view names[] = {"Name", "name", "Title", "Missing", "", "Nam"};
    for (const std::string_view name : names) {
        int32_t type = -1;
        text = nullptr;
        length = -1;
        const std::string asked(name);
        const auto found = stored.FindProperty(asked.c_str(), &type, &text, &length);
        out += " find " + std::to_string(static_cast<int>(found)) + ":" + std::to_string(type) +
               ":" + at(text) + ":" + std::to_string(length);
    }
    HStoredRecord::PropertyEntry entries[std::size(names)];
    const bool walked =
        stored.FindProperties(names, static_cast<int32_t>(std::size(names)), entries);
    out += " walked " + std::to_string(walked);
    for (const auto& entry : entries) {
        if (!walked) break;
        out += " " + std::to_string(static_cast<int>(entry.found)) + ":" +
               std::to_string(entry.type) + ":" + at(entry.text) + ":" +
               std::to_string(entry.length);
    }
    // The same names found in the read's own walk: what the read and the
    // walk above answer together.
    static const HStoredRecord::NameSet kNames(names, static_cast<int32_t>(std::size(names)));
    HStoredRecord once;
    HStoredRecord::PropertyEntry onceEntries[std::size(names)];
    const bool onceRead =
        once.Split(9, record.data(), static_cast<int32_t>(record.size())) &&
        once.ReadFields(withItems, property, "Documents", "Tasks", "Themes", kNames, onceEntries);
    EXPECT_EQ(onceRead, read && walked);
    out += " once " + std::to_string(onceRead);
    for (size_t k = 0; onceRead && k < std::size(names); ++k) {
        const auto& entry = onceEntries[k];
        EXPECT_EQ(static_cast<int>(entry.found), static_cast<int>(entries[k].found)) << k;
        EXPECT_EQ(entry.type, entries[k].type) << k;
        EXPECT_EQ(entry.text, entries[k].text) << k;
        EXPECT_EQ(entry.length, entries[k].length) << k;
        out += " " + std::to_string(static_cast<int>(entry.found)) + ":" +
               std::to_string(entry.type) + ":" + at(entry.text) + ":" +
               std::to_string(entry.length);
    }
    if (onceRead) {
        EXPECT_EQ(Shown(once.GetProperty()), Shown(stored.GetProperty()));
        for (int32_t r = 0; r < HStoredRecord::kMaxRelations; ++r) {
            EXPECT_EQ(once.HasRelation(r), stored.HasRelation(r));
            EXPECT_EQ(once.GetRelationOID(r), stored.GetRelationOID(r));
        }
    }
    return out;
}

// The one-look entry reads against the checked reads alone, over seeded
// records, sound and damaged (cut at every length, each count, name length
// and type word replaced by a bad one, bytes changed), under each setting of
// the buffers' strict mode and string limit: every answer is the same.
TEST(HStoredRecordTest, QuickReadsAnswerAsTheCheckedReads) {
    struct Restore {
        ~Restore() {
            HStoredRecord::SetQuickReads(true);
            HDatabaseBuffer::SetStrict(1);
            HDatabaseBuffer::SetStringLimit(-1);
        }
    } restore;
    const char* const kAsked[] = {"Name", "Title", "NAMES", nullptr, ""};
    // Bad counts, name lengths and type words: negative, none, too few or
    // too many bytes, no stored type, past any record, past the store's limit.
    const int32_t kBad[] = {
        -1, 0, 1, 3, 8, 0x1001, 0x7fffffff, HDatabaseBuffer::kMaxStoredSize + 1,
    };
    const struct {
        int32_t strict;
        int32_t limit;
    } kSwitches[] = {{1, -1}, {1, 0}, {1, 4}, {0, -1}};
    std::mt19937 random(20261216);
    int64_t answered = 0;
    for (int32_t n = 0; n < 60; ++n) {
        const bool withItems = n % 2 == 1;
        MarkedWriter w = RandomData(random, withItems);
        const std::vector<uint8_t> data = w.Bytes();
        const char* property = kAsked[random() % std::size(kAsked)];
        std::vector<std::vector<uint8_t>> variants = {data};
        for (size_t cut = 0; cut < data.size(); ++cut) {
            variants.emplace_back(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut));
        }
        for (size_t mark : w.Marks()) {
            for (int32_t bad : kBad) {
                std::vector<uint8_t> damaged = data;
                std::memcpy(damaged.data() + mark, &bad, 4);
                variants.push_back(damaged);
            }
        }
        for (int32_t k = 0; k < 16 && !data.empty(); ++k) {
            std::vector<uint8_t> damaged = data;
            damaged[random() % data.size()] = static_cast<uint8_t>(random());
            variants.push_back(damaged);
        }
        for (const auto& switches : kSwitches) {
            HDatabaseBuffer::SetStrict(switches.strict);
            HDatabaseBuffer::SetStringLimit(switches.limit);
            for (const auto& variant : variants) {
                const std::vector<uint8_t> record =
                    MakeRecord(9, withItems ? "Record" : "Object", variant);
                HStoredRecord::SetQuickReads(false);
                const std::string checked = ReadAll(record, withItems, property);
                HStoredRecord::SetQuickReads(true);
                const std::string quick = ReadAll(record, withItems, property);
                ASSERT_EQ(quick, checked)
                    << "record " << n << " strict " << switches.strict << " limit "
                    << switches.limit << " size " << variant.size();
                answered += checked.rfind("read 1", 0) == 0 ? 1 : 0;
            }
        }
    }
    // The sound records and many damaged ones are read, not only refused.
    EXPECT_GT(answered, 1000);
}

// Stored names against asked ones of the same length that differ in the
// case of letters, or in the 0x20 bit of bytes that are no letters ("@"
// and "`", "[" and "{"), within the first eight bytes and after them: the
// quick comparison finds a name exactly where the byte-by-byte folding
// does, by property, by one walk and in the read's own walk.
TEST(HStoredRecordTest, QuickNameComparisonsFoldOnlyLetters) {
    struct Restore {
        ~Restore() { HStoredRecord::SetQuickReads(true); }
    } restore;
    const struct {
        const char* stored;
        const char* asked;
        bool same;
    } kCases[] = {
        {"Na@e", "Na`e", false},
        {"NA[E", "na{e", false},
        {"Name", "nAME", true},
        {"Key", "Tel", false},
        {"LastName", "LASTNAME", true},
        {"LastName", "LastYomi", false},
        {"Last@ame", "Last`ame", false},
        {"FirstName", "firstname", true},
        {"FirstName", "FirstNamE", true},
        {"FirstNam[", "FirstNam{", false},
        {"SearchCompany", "searchcompanY", true},
        {"SearchCompany", "SearchCompan@", false},
        {"Documents", "Documents", true},
        {"Docu\\ents", "Docu|ents", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.asked);
        MarkedWriter w;
        w.Count(1);
        w.Name(c.stored);
        w.Count(HValue::TYPE_STRING);
        w.Name("v");
        w.Count(0);
        w.Count(0);
        const std::vector<uint8_t> record = MakeRecord(9, "Object", w.Bytes());
        const std::string_view asked[] = {c.asked};
        const HStoredRecord::NameSet names(asked, 1);
        std::string answers[2];
        for (bool quick : {false, true}) {
            HStoredRecord::SetQuickReads(quick);
            HStoredRecord stored;
            ASSERT_TRUE(stored.Split(9, record.data(), static_cast<int32_t>(record.size())));
            HStoredRecord::PropertyEntry entry;
            ASSERT_TRUE(
                stored.ReadFields(false, c.asked, nullptr, nullptr, nullptr, names, &entry));
            int32_t type = 0;
            const char* text = nullptr;
            int32_t length = 0;
            const auto found = stored.FindProperty(c.asked, &type, &text, &length);
            EXPECT_EQ(found == HStoredRecord::Found::kYes, c.same);
            EXPECT_EQ(entry.found == HStoredRecord::Found::kYes, c.same);
            EXPECT_EQ(stored.HasProperty(), c.same);
            answers[quick ? 1 : 0] = std::to_string(static_cast<int>(found)) + " " +
                                     std::to_string(static_cast<int>(entry.found)) + " " +
                                     std::to_string(stored.HasProperty());
        }
        EXPECT_EQ(answers[1], answers[0]);
    }
}

// Names of every length a word comparison takes (1 to 16 bytes) and a few
// past it, stored as asked, with letters in the other case, with the 0x20
// bit of another byte changed, with one byte changed or a high byte put in:
// the read's own walk finds each asked name exactly where the checked
// reads and the byte-by-byte folding find it, and refuses the same records.
TEST(HStoredRecordTest, WordNameComparisonsAnswerAsTheBytewiseOnes) {
    struct Restore {
        ~Restore() { HStoredRecord::SetQuickReads(true); }
    } restore;
    std::mt19937 random(161216);
    const std::string kBytes = "AZaz@`[{_09Kk|\\^~ ";
    int32_t found = 0;
    for (int32_t round = 0; round < 400; ++round) {
        const size_t length = 1 + static_cast<size_t>(random() % 19);
        std::string asked;
        for (size_t i = 0; i < length; ++i) asked += kBytes[random() % kBytes.size()];
        std::string stored = asked;
        switch (random() % 5) {
            case 0:
                break;
            case 1:
                for (char& c : stored) {
                    if (std::isalpha(static_cast<unsigned char>(c)) && random() % 2 == 0) c ^= 0x20;
                }
                break;
            case 2:
                stored[random() % length] ^= 0x20;
                break;
            case 3:
                stored[random() % length] ^= static_cast<char>(1 + random() % 0x7f);
                break;
            default:
                stored[random() % length] = static_cast<char>(0x80 + random() % 0x80);
                break;
        }
        // A second name of the same length, and one stored before both.
        std::string other = asked;
        other[0] = other[0] == 'Q' ? 'R' : 'Q';
        MarkedWriter w;
        w.Count(3);
        w.Name(std::string(random() % 3, 'p'));
        w.Count(HValue::TYPE_INT);
        w.U32(5);
        w.Name(stored);
        w.Count(HValue::TYPE_STRING);
        w.Name("v");
        w.Name(other);
        w.Count(HValue::TYPE_STRING);
        w.Name("w");
        w.Count(0);
        w.Count(0);
        const std::vector<uint8_t> record = MakeRecord(9, "Object", w.Bytes());
        const std::string_view names[] = {asked, other, "p"};
        const HStoredRecord::NameSet set(names, 3);
        std::string answers[2];
        for (bool quick : {false, true}) {
            HStoredRecord::SetQuickReads(quick);
            HStoredRecord read;
            HStoredRecord::PropertyEntry entries[3];
            const bool ok =
                read.Split(9, record.data(), static_cast<int32_t>(record.size())) &&
                read.ReadFields(false, asked.c_str(), nullptr, nullptr, nullptr, set, entries);
            std::string& out = answers[quick ? 1 : 0];
            out = std::to_string(ok);
            for (const auto& entry : entries) {
                if (!ok) break;
                out += " " + std::to_string(static_cast<int>(entry.found)) + ":" +
                       std::to_string(entry.type) + ":" +
                       (entry.text == nullptr ? std::string("-") : std::string(entry.text, 1));
            }
            if (quick && ok && entries[0].found == HStoredRecord::Found::kYes) ++found;
        }
        EXPECT_EQ(answers[1], answers[0]) << "asked " << asked << " stored " << stored;
    }
    EXPECT_GT(found, 100);
}

class StoredRecordScopeTest : public sqlite_test::SQLiteDirTest {};

// Records a detached load would decode are shown to the open scope; one it
// passes over is never made. Loaded objects are not shown.
TEST_F(StoredRecordScopeTest, DetachedLoadsShowTheRecordsOfObjectsNotLoaded) {
    const std::string path = m_dir + "/scope.odbx";
    std::vector<uint32_t> ids;
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Create(path.c_str(), 3), 1);
        for (int i = 0; i < 40; ++i) {
            HPersist* object = db.CreateObject("Record");
            ASSERT_EQ(db.AssignOID(object), 1);
            static_cast<HTarget*>(object)->SetString("Name", ("name " + std::to_string(i)).c_str());
            ids.push_back(object->GetOID());
        }
        ASSERT_EQ(db.Commit(0), 1);
        ASSERT_EQ(db.Close(), 1);
    }
    HSQLiteDatabase db;
    ASSERT_EQ(db.Open(path.c_str(), HDatabase::kReadOnly), 1);
    struct Seen {
        std::vector<std::string> names;
        uint32_t shown = 0;
    } seen;
    auto passOver = [](void* context, uint32_t oid, const uint8_t* record, int32_t length) {
        auto* s = static_cast<Seen*>(context);
        s->shown = oid;
        HStoredRecord stored;
        EXPECT_TRUE(stored.Split(oid, record, length));
        EXPECT_TRUE(stored.IsClass("Record"));
        EXPECT_TRUE(stored.ReadFields(true, "Name", nullptr));
        s->names.push_back(stored.GetProperty().GetText());
        return oid % 2 == 0;
    };
    // One look-up at a time, and inside a walk (rows read in windows).
    for (int walk = 0; walk < 2; ++walk) {
        HSequentialLoads loads(walk == 1 ? &db : nullptr);
        seen.names.clear();
        for (size_t i = 0; i < ids.size(); ++i) {
            bool detached = true;
            HPersist* object = nullptr;
            {
                HStoredRecordScope scope(passOver, &seen);
                object = db.LoadDetached(ids[i], &detached);
            }
            EXPECT_EQ(seen.shown, ids[i]);
            if (ids[i] % 2 == 0) {
                EXPECT_EQ(object, nullptr);
                EXPECT_FALSE(detached);
            } else {
                ASSERT_NE(object, nullptr);
                EXPECT_TRUE(detached);
                EXPECT_STREQ(object->GetValue("Name").GetText(), seen.names.back().c_str());
                EXPECT_EQ(db.ReleaseDetached(object), nullptr);
            }
            EXPECT_EQ(seen.names.back(), "name " + std::to_string(i));
        }
        // Passed over, the object was never made: a load is a fresh one.
        int32_t fresh = 0;
        ASSERT_NE(db.Load(ids[4 - ids[0] % 2], &fresh), nullptr);
        EXPECT_EQ(fresh, 1);
        // A loaded object is answered as it is, not shown.
        seen.shown = 0;
        {
            HStoredRecordScope scope(passOver, &seen);
            bool detached = true;
            EXPECT_EQ(db.LoadDetached(ids[4 - ids[0] % 2], &detached), db.Load(ids[4 - ids[0] % 2]));
            EXPECT_FALSE(detached);
        }
        EXPECT_EQ(seen.shown, 0u);
        ASSERT_EQ(db.Unload(db.Load(ids[4 - ids[0] % 2])), 1);
    }
    // Without a scope nothing is shown.
    seen.shown = 0;
    bool detached = false;
    HPersist* object = db.LoadDetached(ids[0], &detached);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(seen.shown, 0u);
    db.ReleaseDetached(object);
    ASSERT_EQ(db.Close(), 1);
}

}  // namespace

// A back end that does not show stored records reads none: the read answers
// false and loads nothing (a later load is a fresh one); the SQLite store
// shows the same record.
TEST_F(StoredRecordScopeTest, OnlyABackEndThatShowsRecordsReadsThem) {
    const auto stored = [](HDatabase& db) {
        HPersist* object = db.CreateObject("Record");
        EXPECT_EQ(db.AssignOID(object), 1);
        static_cast<HTarget*>(object)->SetString("Name", "shown");
        return object->GetOID();
    };
    const auto read = [](HDatabase& db, uint32_t oid) {
        return ReadStoredRecord(&db, oid, [oid](uint32_t id, const uint8_t*, int32_t) {
            return id == oid;
        });
    };
    const std::string memoryPath = "mem:storedrecordscope";
    HMemoryDatabase::Stores().erase(memoryPath);
    HMemoryDatabase memory;
    ASSERT_EQ(memory.Create(memoryPath.c_str(), HDatabase::kReadWrite), 1);
    const uint32_t inMemory = stored(memory);
    ASSERT_EQ(memory.Commit(1), 1);
    memory.Reopen();
    EXPECT_FALSE(memory.ShowsStoredRecords());
    EXPECT_FALSE(read(memory, inMemory));
    int32_t fresh = 0;
    ASSERT_NE(memory.Load(inMemory, &fresh), nullptr);
    EXPECT_EQ(fresh, 1);
    HMemoryDatabase::Stores().erase(memoryPath);

    const std::string path = m_dir + "/shown.odbx";
    uint32_t inFile = 0;
    {
        HSQLiteDatabase db;
        ASSERT_EQ(db.Create(path.c_str(), 3), 1);
        inFile = stored(db);
        ASSERT_EQ(db.Commit(0), 1);
        ASSERT_EQ(db.Close(), 1);
    }
    HSQLiteDatabase db;
    ASSERT_EQ(db.Open(path.c_str(), HDatabase::kReadOnly), 1);
    EXPECT_TRUE(db.ShowsStoredRecords());
    EXPECT_TRUE(read(db, inFile));
    ASSERT_EQ(db.Close(), 1);
}
