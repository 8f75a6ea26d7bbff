// The SQLite object store against a model written from the stored format
// alone: random objects, properties (names in several cases, some maps past
// the size at which their bucket array is made), removals, unloads, loads,
// commits and reopens. After every step the loaded objects answer what the
// model holds, in the model's order, and after every commit each row of the
// file holds, byte for byte, the record the model encodes.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "VESKTools/HFileSystem.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"

namespace {

struct Property {
    std::string name;  // as first added
    bool isText = false;
    int32_t number = 0;
    std::string text;
};

// One stored "Object" with properties only: the record, the object's
// properties in the order their names were first added.
struct ModelObject {
    std::vector<Property> properties;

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
            PutI32(data, 3);
            PutI32(data, static_cast<uint32_t>(p.text.size()));
            data += p.text;
        } else {
            PutI32(data, 1);
            PutI32(data, static_cast<uint32_t>(p.number));
        }
    }
    PutI32(data, 0);
    PutI32(data, 0);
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

std::map<uint32_t, std::string> Rows(const std::string& path) {
    std::map<uint32_t, std::string> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT oid, object_data FROM vesk_main", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
        rows[static_cast<uint32_t>(sqlite3_column_int64(select, 0))] =
            std::string(static_cast<const char*>(sqlite3_column_blob(select, 1)),
                        static_cast<size_t>(sqlite3_column_bytes(select, 1)));
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return rows;
}

// The loaded object's properties as the model writes them.
std::vector<Property> PropertiesOf(HTarget* target) {
    std::vector<Property> out;
    HHashMapStringToValue& map = target->GetProperties().m_map;
    for (HPosition pos = map.GetStartPosition(); pos != nullptr;) {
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
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        if (!m_dir.empty()) HRemoveDirectory(m_dir.c_str(), true);
    }
    std::string m_dir;
};

TEST_F(SQLiteStoreModel, LoadsAndRowsMatchTheModelUnderRandomOperations) {
    static const char* const kNames[] = {"Name",  "NAME",    "name",     "Number",  "Title",
                                         "TITLE", "a",       "B",        "Comment", "Date1",
                                         "Date2", "Owner",   "user0001", "user0002"};
    std::string path = m_dir + "/store.odbx";
    std::mt19937 rng(17);
    std::map<uint32_t, ModelObject> model;
    {
        HSQLiteDatabase create;
        ASSERT_EQ(create.Create(path.c_str(), 3), 1) << create.GetErrorText();
        create.Close();
    }
    model[1];
    auto db = std::make_unique<HSQLiteDatabase>();
    ASSERT_EQ(db->Open(path.c_str(), 2, nullptr, 1, nullptr), 1);
    for (int step = 0; step < 2500; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        uint32_t op = rng() % 100;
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
        HTarget* target = static_cast<HTarget*>(db->Load(oid));
        ASSERT_NE(target, nullptr);
        if (op < 55) {
            std::string name = kNames[rng() % 14];
            Property* p = expected.Find(name);
            if (p == nullptr) {
                expected.properties.push_back(Property{name});
                p = &expected.properties.back();
            }
            if (rng() % 2 == 0) {
                p->isText = false;
                p->text.clear();
                p->number = static_cast<int32_t>(rng() % 100000) - 500;
                target->SetInt(name.c_str(), p->number);
            } else {
                p->isText = true;
                p->number = 0;
                p->text = std::string(rng() % 40, static_cast<char>('a' + rng() % 26));
                target->SetString(name.c_str(), p->text.c_str());
            }
        } else if (op < 65) {
            std::string name = kNames[rng() % 14];
            target->RemoveValue(name.c_str());
            for (size_t i = 0; i < expected.properties.size(); ++i) {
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
                EXPECT_EQ(db->ContainsOID(oid), 1);
                continue;
            }
        } else if (op < 88) {
            ASSERT_EQ(db->Commit(1), 1) << db->GetErrorText();
        } else if (op < 90) {
            ASSERT_EQ(db->Commit(1), 1) << db->GetErrorText();
            ASSERT_EQ(db->Close(), 1) << db->GetErrorText();
            std::map<uint32_t, std::string> rows = Rows(path);
            ASSERT_EQ(rows.size(), model.size());
            for (const auto& [id, object] : model) {
                ASSERT_EQ(rows.count(id), 1u) << id;
                EXPECT_EQ(rows[id], Encode(id, object)) << "row " << id;
            }
            db = std::make_unique<HSQLiteDatabase>();
            ASSERT_EQ(db->Open(path.c_str(), 2, nullptr, 1, nullptr), 1) << db->GetErrorText();
            continue;
        }
        ExpectSame(PropertiesOf(target), expected.properties, oid);
    }
    db->Close();
}

}  // namespace
