#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Cabinet/CabinetTestSupport.h"

using namespace cabinet_test;

namespace {

struct FileRow {
    const char* subject;   // Shift_JIS bytes
    const char* fileName;
    const char* creator;
    const char* modifier;
    int32_t mtime;         // 0: not modified
    int32_t ctime;         // 0: stored as text, not a time stamp
    int32_t size;
};

// Six files: empty subject, never modified, mixed ASCII case, double-byte
// names (two that differ only in the case of a trail byte), a creation time
// that is not a time stamp. No two keys are equal.
const FileRow kFiles[] = {
    {"", "beta.txt", "carol", "", 0, 1000, 30},
    {"Alpha", "zeta.doc", "bob", "Dave", 2000, 900, 10},
    {"alpine", "\x83" "a.a", "Erin", "", 0, 1500, 20},
    {"\x82\xa0", "\x83" "A.z", "\x88\xa2", "", 0, 1200, 50},
    {"\x82\xa0\x82\xa2", "ALPHA.txt", "Frank", "\x82\xa9", 1300, 1100, 40},
    {"Bz", "a", "aaron", "", 0, 0, 5},
};

std::string Hex(const char* text) {
    if (text[0] == '\0') return "-";
    std::string out;
    char buf[3];
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        std::snprintf(buf, sizeof buf, "%02x", *p);
        out += buf;
    }
    return out;
}

class FileListTest : public CabinetTest {
protected:
    void SetUp() override {
        CabinetTest::SetUp();
        m_folder = NewFolder(GetCabinetRoot(), "Docs");
        m_list = dynamic_cast<HFileList*>(
            GetOrCreateRelation(m_folder, "Files", 2, "Folder", "FileList"));
        ASSERT_NE(m_list, nullptr);
    }

    HTarget* AddFile(const FileRow& row) {
        HTarget* file = static_cast<HTarget*>(db.CreateObject("Object"));
        EXPECT_EQ(AsCollection(GetCabinetFiles())->Add(file), 1);
        EXPECT_EQ(m_list->Add(file), 1);
        file->SetValue("Subject", HValue(row.subject));
        file->SetValue("FileName", HValue(row.fileName));
        file->SetValue("Creator", HValue(row.creator));
        if (row.mtime != 0) {
            file->SetTimeStamp("MTime", row.mtime);
            file->SetValue("Modifier", HValue(row.modifier));
        }
        if (row.ctime != 0) {
            file->SetTimeStamp("CTime", row.ctime);
        } else {
            file->SetValue("CTime", HValue("1700"));
        }
        file->SetValue("Size", HValue(row.size));
        return file;
    }

    std::vector<uint32_t> Iterate() {
        std::vector<uint32_t> out;
        HIterator* it = m_list->GetIterator();
        while (it->HasNext()) {
            HObject* file = it->GetNext();
            out.push_back(file == nullptr ? 0 : file->GetOID());
        }
        return out;
    }

    HSharedFolder* m_folder = nullptr;
    HFileList* m_list = nullptr;
};

TEST_F(FileListTest, EveryKeyBothWaysAgainstPythonReference) {
    REQUIRE_COMPONENT(!Source().empty() && test_components::PythonHas(""),
                      "python3 or QORIN_SOURCE_DIR");
    std::string input;
    for (const FileRow& row : kFiles) {
        HTarget* file = AddFile(row);
        input += std::to_string(file->GetOID()) + " " + Hex(row.subject) + " " +
                 Hex(row.fileName) + " " + Hex(row.creator) + " " + Hex(row.modifier) + " " +
                 (row.mtime != 0 ? std::to_string(row.mtime) : "-") + " " +
                 (row.ctime != 0 ? std::to_string(row.ctime) : "-") + " " +
                 std::to_string(row.size) + "\n";
    }
    const std::string inputPath = m_dir + "/files.txt";
    FILE* out = std::fopen(inputPath.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs(input.c_str(), out);
    std::fclose(out);
    const std::string reference = RunCommand("python3 '" + Source() +
                                             "/tests/QorinObject/Cabinet/file_list_order.py' < '" +
                                             inputPath + "'");
    std::remove(inputPath.c_str());
    std::map<std::string, std::vector<uint32_t>> expected;
    std::istringstream lines(reference);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        uint32_t id;
        while (words >> id) expected[key].push_back(id);
    }
    ASSERT_EQ(expected.size(), 5u) << reference;
    // Mixed letter case in the words; every key forward, then reverse.
    const char* words[] = {"subject", "FILENAME", "User", "timestamp", "Size"};
    const char* keys[] = {"Subject", "FileName", "User", "TimeStamp", "Size"};
    for (int i = 0; i < 5; ++i) {
        m_list->SetValue("Sort", HValue(words[i]));
        EXPECT_EQ(m_list->GetSortKey(), i);
        m_list->SetValue("Reverse", HValue(0));
        EXPECT_EQ(Iterate(), expected[keys[i]]) << keys[i];
        m_list->SetValue("Reverse", HValue(1));
        std::vector<uint32_t> reversed(expected[keys[i]].rbegin(), expected[keys[i]].rend());
        EXPECT_EQ(Iterate(), reversed) << keys[i] << " reversed";
    }
    // An unknown word sorts by the display name.
    m_list->SetValue("Reverse", HValue(0));
    m_list->SetValue("Sort", HValue("Bogus"));
    EXPECT_EQ(m_list->GetSortKey(), HFileList::kSubject);
    EXPECT_EQ(Iterate(), expected["Subject"]);
}

TEST_F(FileListTest, EmptyListAndDeletedMember) {
    EXPECT_TRUE(Iterate().empty());
    const uint32_t folderID = m_folder->GetOID();
    std::vector<uint32_t> ids;
    for (const FileRow& row : kFiles) ids.push_back(AddFile(row)->GetOID());
    CommitAndReopen();
    // Delete the record of the second file behind the list's back.
    HPersist* doomed = db.Load(ids[1]);
    ASSERT_NE(doomed, nullptr);
    ASSERT_EQ(db.Remove(doomed), 1);
    m_list = dynamic_cast<HFileList*>(GetCabinetFolder(folderID)->GetRelationOfKind("Files", 2));
    ASSERT_NE(m_list, nullptr);
    m_list->SetValue("Sort", HValue("SIZE"));
    const std::vector<uint32_t> bySize = {ids[5], ids[2], ids[0], ids[4], ids[3]};
    EXPECT_EQ(Iterate(), bySize);
    // The same key again keeps the order; a new key re-sorts the same array.
    m_list->SetValue("Sort", HValue("size"));
    EXPECT_EQ(Iterate(), bySize);
    m_list->SetValue("Sort", HValue("TimeStamp"));
    const std::vector<uint32_t> byTime = {ids[5], ids[0], ids[3], ids[4], ids[2]};
    EXPECT_EQ(Iterate(), byTime);
}

}  // namespace
