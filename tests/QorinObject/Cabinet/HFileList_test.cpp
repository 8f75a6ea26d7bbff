#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Cabinet/CabinetTestSupport.h"
#include "VESKTools/HException.h"
#include "VESKTools/HSjis.h"
#include "odb/StoredRecordFile.h"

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

// The comparison the list sorted its texts with before it kept order keys;
// kept here as the reference the keys must agree with.
int32_t ReferenceCompare(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) {
        return static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size());
    }
    return HMbsCompareNoCase(a.data(), b.data(), static_cast<int32_t>(a.size()),
                             static_cast<int32_t>(b.size()));
}

int Sign(int32_t v) { return (v > 0) - (v < 0); }

// Texts that meet every rule of the comparison: letters of either case,
// the bytes between and around the two letter ranges, digits, half-width
// kana and other high single bytes, double-byte characters whose trail
// bytes differ only in letter case, and a lead byte left without its trail.
std::string RandomText(std::mt19937& random) {
    static const char* const kPieces[] = {
        "a", "A", "z", "Z", "b", "B", "@", "[", "_", "`", "{", "~", "0", "9", " ", "-",
        "\x7f", "\x80", "\xa0", "\xb1", "\xdf", "\xfd", "\xff",
        "\x81\x40", "\x82\xa0", "\x82\xa2", "\x83" "a", "\x83" "A", "\x9f\xfc", "\xe0\x40",
        "\xfc\x4b"};
    std::string text;
    const int length = static_cast<int>(random() % 5);
    for (int i = 0; i < length; ++i) text += kPieces[random() % std::size(kPieces)];
    if (random() % 8 == 0) text += random() % 2 == 0 ? "\x82" : "\xe0";
    return text;
}

TEST(FileListTextKey, OrdersEveryPairAsTheTextComparison) {
    std::mt19937 random(20261216);
    std::vector<std::string> texts = {"", "a", "A", "\x82", "\x82\xa0", "abc", "ABD", "ab"};
    while (texts.size() < 400) texts.push_back(RandomText(random));
    std::vector<std::string> keys;
    for (const std::string& text : texts) keys.push_back(FileListTextKey(text.c_str()));
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(keys[i].size(), texts[i].size());
        for (size_t j = 0; j < texts.size(); ++j) {
            ASSERT_EQ(Sign(keys[i].compare(keys[j])), Sign(ReferenceCompare(texts[i], texts[j])))
                << Hex(texts[i].c_str()) << " vs " << Hex(texts[j].c_str());
        }
    }
    EXPECT_TRUE(FileListTextKey(nullptr).empty());
}

// Longer texts, read eight bytes at a time where none is 0x80 or above:
// runs of single-byte characters of every length around eight, broken by
// double-byte characters and high single bytes at every place.
TEST(FileListTextKey, LongTextsOrderAsTheTextComparison) {
    std::mt19937 random(7);
    std::vector<std::string> texts = {"abcdefgh",    "ABCDEFGH",         "abcdefghi",
                                      "abcdefg",     "abcdefgh\x82\xa0", "abcdefg\x82\xa0",
                                      "abcdefgh\x82"};
    while (texts.size() < 300) {
        std::string text;
        const int pieces = static_cast<int>(random() % 6);
        for (int i = 0; i < pieces; ++i) {
            text += std::string(random() % 11, "aZ_9 ~@["[random() % 8]);
            text += RandomText(random);
        }
        texts.push_back(text);
    }
    std::vector<std::string> keys;
    for (const std::string& text : texts) keys.push_back(FileListTextKey(text.c_str()));
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(keys[i].size(), texts[i].size());
        for (size_t j = 0; j < texts.size(); ++j) {
            ASSERT_EQ(Sign(keys[i].compare(keys[j])), Sign(ReferenceCompare(texts[i], texts[j])))
                << Hex(texts[i].c_str()) << " vs " << Hex(texts[j].c_str());
        }
    }
}

// The sort fields as the list read them before it kept order keys.
struct ReferenceEntry {
    uint32_t oid;
    std::string subject, fileName, user;
    int32_t timeStamp, size;
};

std::string ReferenceText(HObject* object, const char* name) {
    const char* text = object->GetValue(name).GetText();
    return text == nullptr ? std::string() : std::string(text);
}

bool ReferenceBlank(HObject* object, const char* name) {
    const HValue& value = object->GetValue(name);
    if (value.IsEmpty()) return true;
    const char* text = value.GetText();
    return text == nullptr || text[0] == '\0';
}

ReferenceEntry ReferenceEntryOf(HObject* member) {
    ReferenceEntry entry;
    entry.oid = member->GetOID();
    entry.subject =
        ReferenceText(member, ReferenceBlank(member, "Subject") ? "FileName" : "Subject");
    entry.fileName = ReferenceText(member, "FileName");
    const bool modified = !ReferenceBlank(member, "MTime");
    entry.user = ReferenceText(member, modified ? "Modifier" : "Creator");
    const HValue& stamp = member->GetValue(modified ? "MTime" : "CTime");
    entry.timeStamp = stamp.GetType() == HValue::TYPE_TIMESTAMP ? stamp.GetInt() : 0;
    entry.size = member->GetValue("Size").GetInt();
    return entry;
}

// Sorts the entries as the list did with the old comparators: the same
// unstable sort over the same array, which keeps the order of the previous
// key as the starting sequence of the next.
void ReferenceSort(std::vector<const ReferenceEntry*>& order, int32_t key) {
    auto by = [&](auto less) { std::sort(order.begin(), order.end(), less); };
    switch (key) {
        case HFileList::kFileName:
            by([](auto a, auto b) { return ReferenceCompare(a->fileName, b->fileName) < 0; });
            break;
        case HFileList::kUser:
            by([](auto a, auto b) { return ReferenceCompare(a->user, b->user) < 0; });
            break;
        case HFileList::kTimeStamp:
            by([](auto a, auto b) { return a->timeStamp < b->timeStamp; });
            break;
        case HFileList::kSize:
            by([](auto a, auto b) { return a->size < b->size; });
            break;
        default:
            by([](auto a, auto b) { return ReferenceCompare(a->subject, b->subject) < 0; });
            break;
    }
}

std::vector<uint32_t> IDsOf(const std::vector<const ReferenceEntry*>& order) {
    std::vector<uint32_t> ids;
    for (const ReferenceEntry* entry : order) ids.push_back(entry->oid);
    return ids;
}

// Seeded folders of files whose keys tie often (texts equal but for
// letter case, equal times and sizes), with missing, empty and numeric
// values, and one member whose record is gone: every key, both ways, the
// same sequence as the old comparators give, element for element.
TEST_F(FileListTest, SeededListsInTheOldComparatorsOrder) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        m_folder = NewFolder(GetCabinetRoot(), ("Seeded" + std::to_string(seed)).c_str());
        m_list = dynamic_cast<HFileList*>(
            GetOrCreateRelation(m_folder, "Files", 2, "Folder", "FileList"));
        ASSERT_NE(m_list, nullptr);
        const uint32_t seededID = m_folder->GetOID();
        std::vector<uint32_t> ids;
        auto text = [&](HTarget* file, const char* name) {
            switch (random() % 6) {
                case 0: break;  // missing
                case 1: file->SetValue(name, HValue("")); break;
                case 2: file->SetValue(name, HValue(static_cast<int32_t>(random() % 12))); break;
                default: file->SetValue(name, HValue(RandomText(random).c_str())); break;
            }
        };
        for (int i = 0; i < 90; ++i) {
            HTarget* file = static_cast<HTarget*>(db.CreateObject("Object"));
            ASSERT_EQ(AsCollection(GetCabinetFiles())->Add(file), 1);
            ASSERT_EQ(m_list->Add(file), 1);
            text(file, "Subject");
            text(file, "FileName");
            text(file, "Creator");
            if (random() % 2 == 0) {
                file->SetTimeStamp("MTime", static_cast<int32_t>(1000 + random() % 8));
                text(file, "Modifier");
            }
            if (random() % 4 == 0) {
                file->SetValue("CTime", HValue("1700"));
            } else {
                file->SetTimeStamp("CTime", static_cast<int32_t>(1000 + random() % 8));
            }
            file->SetValue("Size", HValue(static_cast<int32_t>(random() % 10)));
            ids.push_back(file->GetOID());
        }
        CommitAndReopen();
        HPersist* doomed = db.Load(ids[random() % ids.size()]);
        ASSERT_NE(doomed, nullptr);
        ASSERT_EQ(db.Remove(doomed), 1);
        m_list = dynamic_cast<HFileList*>(
            GetCabinetFolder(seededID)->GetRelationOfKind("Files", 2));
        ASSERT_NE(m_list, nullptr);
        std::vector<ReferenceEntry> entries;
        for (HObject* member : FileListMembers(m_list)) entries.push_back(ReferenceEntryOf(member));
        ASSERT_EQ(entries.size(), ids.size() - 1);
        // The array starts in list order; every key below differs from the
        // one before, so each one re-sorts it once.
        std::vector<const ReferenceEntry*> order;
        for (const ReferenceEntry& entry : entries) order.push_back(&entry);
        for (int32_t key : {HFileList::kSize, HFileList::kSubject, HFileList::kFileName,
                            HFileList::kUser, HFileList::kTimeStamp, HFileList::kSubject}) {
            static const char* const kWords[] = {"Subject", "FileName", "User", "TimeStamp",
                                                 "Size"};
            m_list->SetValue("Sort", HValue(kWords[key]));
            ReferenceSort(order, key);
            const std::vector<uint32_t> expected = IDsOf(order);
            m_list->SetValue("Reverse", HValue(0));
            EXPECT_EQ(Iterate(), expected) << kWords[key];
            m_list->SetValue("Reverse", HValue(1));
            EXPECT_EQ(Iterate(), std::vector<uint32_t>(expected.rbegin(), expected.rend()))
                << kWords[key] << " reversed";
        }
    }
}

// The property name in one of the letter cases the stored files use.
std::string NameInSomeCase(std::mt19937& random, const char* name) {
    std::string out = name;
    switch (random() % 3) {
        case 0:
            for (char& c : out) c = static_cast<char>(std::tolower(c));
            break;
        case 1:
            for (char& c : out) c = static_cast<char>(std::toupper(c));
            break;
        default:
            break;
    }
    return out;
}

// One value as the stored files hold them: missing, empty, a number where a
// text is expected, a text from a small pool (equal keys), a random text
// with double-byte characters, or a time stamp.
void SetSeededValue(std::mt19937& random, HTarget* file, const char* name) {
    const std::string stored = NameInSomeCase(random, name);
    static const char* const kPool[] = {"report", "REPORT", "\x82\xa0", "a", "Report "};
    switch (random() % 7) {
        case 0:
            break;
        case 1:
            file->SetValue(stored.c_str(), HValue(""));
            break;
        case 2:
            file->SetValue(stored.c_str(), HValue(static_cast<int32_t>(random() % 12)));
            break;
        case 3:
            file->SetValue(stored.c_str(), HValue(kPool[random() % std::size(kPool)]));
            break;
        case 4:
            file->SetTimeStamp(stored.c_str(), static_cast<int32_t>(1000 + random() % 6));
            break;
        default:
            file->SetValue(stored.c_str(), HValue(RandomText(random).c_str()));
            break;
    }
}

void SetSeededFile(std::mt19937& random, HTarget* file) {
    for (const char* name : {"Subject", "FileName", "Creator", "Modifier", "MTime", "CTime"}) {
        SetSeededValue(random, file, name);
    }
    if (random() % 5 != 0) {
        file->SetValue(NameInSomeCase(random, "Size").c_str(),
                       HValue(static_cast<int32_t>(random() % 9)));
    }
}

// What a listing shows, key by key and both ways: each member handed out,
// with the values read from the object handed out, or the error raised.
std::vector<std::string> ListingOf(HFileList* list) {
    std::vector<std::string> lines;
    for (const char* word : {"Size", "subject", "FILENAME", "User", "TimeStamp", "Bogus"}) {
        list->SetValue("Sort", HValue(word));
        for (const int32_t reverse : {0, 1}) {
            list->SetValue("Reverse", HValue(reverse));
            std::string line = std::string(word) + (reverse != 0 ? " reversed:" : ":");
            try {
                for (HIterator* it = list->GetIterator(); it->HasNext();) {
                    HObject* file = it->GetNext();
                    line += " " + std::to_string(file == nullptr ? 0 : file->GetOID());
                    if (file == nullptr) continue;
                    for (const char* name :
                         {"Subject", "FileName", "Creator", "Modifier", "MTime", "CTime", "Size"}) {
                        const char* text = file->GetValue(name).GetText();
                        line += "/" + Hex(text == nullptr ? "" : text);
                    }
                }
            } catch (const HException& error) {
                char message[256];
                error.GetErrorMessage(message, sizeof message);
                line += std::string(" raised ") + error.GetClassName() + ": " + message;
            }
            lines.push_back(line);
        }
    }
    return lines;
}

// Writes over the stored record of id, in the closed store at path, what
// change makes of it (at least its header), its length word set to the
// new size.
template <class Change>
void ChangeStoredRecord(const std::string& path, uint32_t id, Change change) {
    std::vector<uint8_t> record = ReadStoredRecord(path, id);
    ASSERT_GT(record.size(), 24u);
    change(record);
    const auto length = static_cast<int32_t>(record.size());
    std::memcpy(record.data(), &length, sizeof length);
    WriteStoredRecord(path, id, record);
}

// A stored class name no class is registered under: "Qbject".
void RenameClass(std::vector<uint8_t>& record) { record[12] = 'Q'; }

// Cuts a record two bytes past its class name, inside its first count.
void CutInsideFirstCount(std::vector<uint8_t>& record) {
    int32_t nameLength = 0;
    std::memcpy(&nameLength, record.data() + 8, sizeof nameLength);
    record.resize(12 + static_cast<size_t>(nameLength) + 2);
}

class ListingByIDs {
public:
    explicit ListingByIDs(bool on) { SetFileListListingByIDs(on); }
    ~ListingByIDs() { SetFileListListingByIDs(true); }
};

// The first listing reads the members by the list's stored IDs, in runs of
// records; through the list's entries it must show the same: a seeded
// folder of files with unusual values, listed partly out of ID order, some
// members loaded (and some changed, one removed) in memory before the
// listing, every key both ways, the same members with the same values in
// the same order. Then damaged records: one of a class nobody registered is
// left out, one naming another ID or cut short raises the same error
// either way.
TEST_F(FileListTest, ListingByIDsShowsWhatTheEntriesShow) {
    const uint32_t listID = m_list->GetOID();
    std::mt19937 random(20261216);
    std::vector<HTarget*> files;
    for (int i = 0; i < 300; ++i) {
        HTarget* file = static_cast<HTarget*>(db.CreateObject("Object"));
        ASSERT_EQ(AsCollection(GetCabinetFiles())->Add(file), 1);
        SetSeededFile(random, file);
        files.push_back(file);
    }
    // Mostly in ID order, as a folder's files are added, with some swapped.
    for (size_t i = 0; i + 1 < files.size(); ++i) {
        const size_t reach = std::min<size_t>(20, files.size() - i - 1);
        if (random() % 6 == 0) std::swap(files[i], files[i + 1 + random() % reach]);
    }
    std::vector<uint32_t> ids;
    for (HTarget* file : files) {
        ASSERT_EQ(m_list->Add(file), 1);
        ids.push_back(file->GetOID());
    }
    ASSERT_EQ(db.Commit(0), 1);

    // Each path from the same start: the store reopened (the changes in
    // memory of the path before are dropped) and the same members loaded,
    // changed or removed; a damaged record is left for the listing.
    std::vector<uint32_t> damaged;
    auto listing = [&](bool byIDs) {
        EXPECT_EQ(db.Close(), 1);
        EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        std::mt19937 touch(7);
        for (uint32_t id : ids) {
            const uint32_t roll = touch() % 40;
            if (roll >= 8 || std::count(damaged.begin(), damaged.end(), id) != 0) continue;
            auto* file = dynamic_cast<HTarget*>(db.Load(id));
            if (file == nullptr) continue;
            if (roll < 5) SetSeededFile(touch, file);
            if (roll == 7 && touch() % 2 == 0) {
                EXPECT_EQ(db.Remove(file), 1);
            }
        }
        ListingByIDs path(byIDs);
        auto* list = dynamic_cast<HFileList*>(db.Load(listID));
        EXPECT_NE(list, nullptr);
        return list == nullptr ? std::vector<std::string>() : ListingOf(list);
    };
    const std::vector<std::string> throughEntries = listing(false);
    ASSERT_EQ(throughEntries.size(), 12u);
    EXPECT_GT(std::count(throughEntries[0].begin(), throughEntries[0].end(), ' '), 250);
    EXPECT_EQ(listing(true), throughEntries);

    // Damaged records, written over the committed file while it is closed.
    ASSERT_EQ(db.Close(), 1);
    auto damage = [&](uint32_t id, auto change) {
        ChangeStoredRecord(m_path, id, change);
        damaged.push_back(id);
    };
    damage(ids[40], RenameClass);
    ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    const std::vector<std::string> withStranger = listing(false);
    EXPECT_EQ(withStranger[0].find(" " + std::to_string(ids[40]) + "/"), std::string::npos);
    EXPECT_EQ(listing(true), withStranger);
    // A record naming another object ID, and one cut inside its first
    // count, each alone: the listings raise.
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "another ID");
        const uint32_t id = ids[cut ? 200 : 120];
        ASSERT_EQ(db.Close(), 1);
        const std::vector<uint8_t> sound = ReadStoredRecord(m_path, id);
        damage(id, [cut](std::vector<uint8_t>& r) {
            if (cut) {
                CutInsideFirstCount(r);
            } else {
                r[4] ^= 1;
            }
        });
        ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        const std::vector<std::string> damagedListing = listing(false);
        EXPECT_NE(damagedListing[0].find(" raised "), std::string::npos) << damagedListing[0];
        EXPECT_EQ(listing(true), damagedListing);
        ASSERT_EQ(db.Close(), 1);
        WriteStoredRecord(m_path, id, sound);
        ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    }
}

class QuickBuild {
public:
    explicit QuickBuild(bool on) { SetFileListQuickBuild(on); }
    ~QuickBuild() { SetFileListQuickBuild(true); }
};

// Texts whose order keys tie over their first 16 bytes or end there: equal
// but for letter case, 16 and 17 bytes long, the longer of two before the
// shorter, a double-byte character across the 16th byte, a lead byte left
// at the end.
const char* const kLongTexts[] = {
    "abcdefghijklmnop",
    "ABCDEFGHIJKLMNOP",
    "abcdefghijklmnopq",
    "abcdefghijklmnoP",
    "Quarterly report of sales",
    "QUARTERLY REPORT of sales",
    "Quarterly report of Sales 2",
    "Quarterly report zz",
    "Quarterly report",
    "Quarterly repor",
    "abcdefghijklmnopzz",
    "abcdefghijklmnopqrs",
    "abcdefghijklmno\x82\xa0",
    "abcdefghijklmno\x82\xa1x",
    "abcdefghijklmno\x82",
    "abcdefg",
    "abcdefgh",
};

// The sorted array built with each member's fields read in one walk of
// its properties and sorted through items holding the keys' first bytes
// shows what the look-ups by name and the pointer sort showed: a seeded
// folder of files with unusual values and names in any letter case, texts
// that tie over their first 16 bytes, members whose property names of a
// field's length hold double-byte bytes, members with many properties, one
// of another class, and one stored record left out for its unknown class
// and one cut short (the listing raises); every key both ways, each re-sort
// starting from the order before, the same members with the same values in
// the same order, or the same error.
TEST_F(FileListTest, QuickBuildShowsWhatTheOldBuildShows) {
    const uint32_t listID = m_list->GetOID();
    std::mt19937 random(4242);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 400; ++i) {
        auto* file = static_cast<HTarget*>(db.CreateObject(i == 77 ? "Record" : "Object"));
        ASSERT_EQ(AsCollection(GetCabinetFiles())->Add(file), 1);
        ASSERT_EQ(m_list->Add(file), 1);
        SetSeededFile(random, file);
        switch (i % 8) {
            case 0:
            case 1:
                for (const char* name : {"Subject", "FileName", "Creator", "Modifier"}) {
                    if (random() % 2 == 0) {
                        file->SetValue(NameInSomeCase(random, name).c_str(),
                                       HValue(kLongTexts[random() % std::size(kLongTexts)]));
                    }
                }
                break;
            case 2:
                // Names as long as "Size", "CTime", "Creator" and "Modifier".
                file->SetValue(random() % 2 == 0 ? "Siz\x82" : "CT\x82\xa0\x65", HValue("x"));
                file->SetValue(random() % 2 == 0 ? "Creat\x82\xa0" : "Modifie\x82",
                               HValue(static_cast<int32_t>(random() % 3)));
                break;
            case 3:
                for (int extra = 0; extra < 17; ++extra) {
                    file->SetValue(("Extra" + std::to_string(extra)).c_str(), HValue(extra));
                }
                break;
            default:
                break;
        }
        ids.push_back(file->GetOID());
    }
    ASSERT_EQ(db.Commit(0), 1);

    auto listing = [&](bool quick) {
        EXPECT_EQ(db.Close(), 1);
        EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        QuickBuild build(quick);
        auto* list = dynamic_cast<HFileList*>(db.Load(listID));
        EXPECT_NE(list, nullptr);
        return list == nullptr ? std::vector<std::string>() : ListingOf(list);
    };
    const std::vector<std::string> old = listing(false);
    ASSERT_EQ(old.size(), 12u);
    EXPECT_EQ(std::count(old[0].begin(), old[0].end(), ' '), 400);
    EXPECT_EQ(listing(true), old);

    ASSERT_EQ(db.Close(), 1);
    ChangeStoredRecord(m_path, ids[40], RenameClass);
    ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    const std::vector<std::string> withStranger = listing(false);
    EXPECT_EQ(withStranger[0].find(" " + std::to_string(ids[40]) + "/"), std::string::npos);
    EXPECT_EQ(listing(true), withStranger);
    ASSERT_EQ(db.Close(), 1);
    ChangeStoredRecord(m_path, ids[200], CutInsideFirstCount);
    ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    const std::vector<std::string> cut = listing(false);
    EXPECT_NE(cut[0].find(" raised "), std::string::npos) << cut[0];
    EXPECT_EQ(listing(true), cut);
}

}  // namespace
