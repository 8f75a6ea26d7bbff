#ifndef TESTS_ODB_STOREDTREESUPPORT_H_
#define TESTS_ODB_STOREDTREESUPPORT_H_

// Shared by the map and large-record tests: an SQLite store in a temporary
// directory, and the independent reader (tests/odb/btree_reader.py) that
// decodes a stored tree straight from the file and checks its shape.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "VESKTools/HValue.h"
#include "odb/HBTreeMap.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "TestComponents.h"

// What the reader found below one map or record.
struct StoredTree {
    bool ran = false;
    std::string className;
    int32_t count = 0;
    uint32_t root = 0;
    int32_t dataLength = 0;
    struct Node {
        uint32_t oid;
        int32_t level;
        int32_t items;
    };
    std::vector<Node> nodes;
    struct Entry {
        uint32_t oid;
        std::string key;
        std::string hex;
    };
    std::vector<Entry> entries;
    // Lines other than the above: the reader's "error" lines, or its
    // failure.
    std::vector<std::string> errors;

    std::string Errors() const {
        std::string all;
        for (const std::string& e : errors) all += e + "\n";
        return all;
    }
};

// python3 and the source tree's reader scripts; in CI a missing one fails
// the running test.
inline bool ReaderAvailable() {
    return test_components::Available(
        std::getenv("QORIN_SOURCE_DIR") != nullptr && test_components::PythonHas(""),
        "python3 or QORIN_SOURCE_DIR");
}

inline StoredTree ReadStoredTree(const std::string& path, uint32_t oid) {
    StoredTree tree;
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    if (source == nullptr) return tree;
    std::string command = std::string("python3 '") + source + "/tests/odb/btree_reader.py' '" +
                          path + "' " + std::to_string(oid) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return tree;
    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    pclose(pipe);
    tree.ran = true;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "map") {
            words >> tree.className >> tree.count >> tree.root >> tree.dataLength;
        } else if (kind == "node") {
            StoredTree::Node node{};
            words >> node.oid >> node.level >> node.items;
            tree.nodes.push_back(node);
        } else if (kind == "entry") {
            StoredTree::Entry entry{};
            words >> entry.oid >> entry.key >> entry.hex;
            tree.entries.push_back(entry);
        } else {
            tree.errors.push_back(line);
        }
    }
    return tree;
}

// An SQLite store in a fresh temporary directory, open for writing.
class SQLiteStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = ::testing::TempDir() + "/maps_XXXXXX";
        ASSERT_NE(mkdtemp(m_dir.data()), nullptr);
        m_path = m_dir + "/store.db";
        ASSERT_EQ(db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
    }
    void TearDown() override {
        if (db.IsOpen()) db.Close();
        std::remove(m_path.c_str());
        std::string journal = m_path + "-journal";
        std::remove(journal.c_str());
        rmdir(m_dir.c_str());
    }

    HTarget* NewObject() { return static_cast<HTarget*>(db.CreateObject("Object")); }

    // A new object of the class stored on the root under name.
    template <class M>
    M* AddChild(const char* className, const char* name) {
        M* child = dynamic_cast<M*>(db.CreateObject(className));
        EXPECT_NE(child, nullptr);
        if (child != nullptr) {
            EXPECT_EQ(db.GetRoot()->SetObject(name, child), 1);
        }
        return child;
    }

    // Commits, closes and reopens the file; answers the root's child.
    template <class M>
    M* Reopen(const char* name) {
        EXPECT_EQ(db.Commit(0), 1);
        EXPECT_EQ(db.Close(), 1);
        EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        return dynamic_cast<M*>(db.GetRoot()->GetObject(name));
    }

    // Commits, closes the store (it holds its file locked), reads the tree
    // below oid from the file and opens the store again: every object
    // pointer taken before is invalid afterwards.
    StoredTree CommitAndRead(uint32_t oid) {
        EXPECT_EQ(db.Commit(0), 1);
        EXPECT_EQ(db.Close(), 1);
        StoredTree tree = ReadStoredTree(m_path, oid);
        EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        return tree;
    }

    HSQLiteDatabase db;
    std::string m_dir;
    std::string m_path;
};

// Every entry of a map by the HIterator protocol in its walking direction:
// (object ID, key as the item shows it through show).
template <class M, class Show>
std::vector<std::pair<uint32_t, std::string>> WalkEntries(M* map, Show show) {
    std::vector<std::pair<uint32_t, std::string>> out;
    map->SetValue("CanIterate", HValue(1));
    map->GetIterator();
    while (map->HasNext()) {
        auto* item = map->GetRoot()->GetCurrent();
        out.emplace_back(item->oid, show(item));
        HObject* object = map->GetNext();
        EXPECT_NE(object, nullptr);
    }
    return out;
}

#endif  // TESTS_ODB_STOREDTREESUPPORT_H_
