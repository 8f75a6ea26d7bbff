// Adding and changing cabinet files: the checks (limits, names, rights,
// hidden folders), locks, access records, notices and the queued content.

#include "QorinObject/Cabinet/HCabinetFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CabinetTestSupport.h"
#include "QorinObject/Cabinet/HCabinetFolders.h"
#include "QorinObject/Cabinet/HCabinetInt.h"
#include "QorinObject/Cabinet/HCabinetNotices.h"
#include "QorinObject/Cabinet/HCabinetTrash.h"
#include "QorinObject/Cabinet/HFolderFileNames.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/internal/HPoolInt.h"
#include "odb/HMap.h"
#include "odb/HRecord.h"
#include "odb/internal/HListIndex.h"
#include "odb/internal/HRelationUpkeep.h"
#include "server/HDataPath.h"
#include "server/HMultipart.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

using cabinet_test::AsCollection;
using cabinet_test::RunCommand;
using cabinet_test::Source;
namespace fs = std::filesystem;

constexpr int32_t kNow = 1700000000;
constexpr int32_t kDay = 86400;

int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

class CabinetFilesTest : public cabinet_test::CabinetTest {
protected:
    void SetUp() override {
        CabinetTest::SetUp();
        for (HTarget*& user : users_) {
            user = NewStored("User");
            ASSERT_EQ(AsCollection(db.GetRoot()->GetObject("Users"))->Link(user), 1);
        }
        users_[0]->SetValue("Name", HValue("Alice"));
        users_[0]->SetValue("Mail", HValue("alice@example.com"));
        m_system->SetLoginUser(users_[0]);
        ASSERT_EQ(m_system->SetOption("TimeStamp", ("ts." + std::to_string(kNow)).c_str()), 1);
        RootDirectory() = (m_dir + "/").c_str();
        SetStandardBaseDirectories();
        fs::create_directories(m_dir + "/vesk5/file");
        folder_ = CreateCabinetFolder("Docs", "", 0, false);
        hidden_ = NewFolder(GetHiddenRoot(), "Message")->GetOID();
    }
    // The store file as SQL text, written by Python's sqlite3 (iterdump).
    std::string DumpedStore() {
        return RunCommand(
            "python3 -c \"import sqlite3,sys; "
            "print('\\n'.join(sqlite3.connect(sys.argv[1]).iterdump()))\" '" +
            m_path + "'");
    }
    void TearDown() override {
        ResetBaseDirectories();
        RootDirectory() = "";
        HSetCurrentTime(0);
        CabinetTest::TearDown();
    }

    // A seeded run of adds taken one way: each step's answer (an error as
    // its negative code) and the store dumped at its end.
    struct SeededRun {
        std::vector<int64_t> answers;
        std::string dump;
    };
    // Two ways of one seeded run end alike, and the reference run met each
    // of codes (answers above success counted as success).
    static void ExpectSameRuns(const SeededRun& reference, const SeededRun& other, int64_t success,
                               std::initializer_list<int64_t> codes) {
        EXPECT_EQ(other.answers, reference.answers);
        EXPECT_TRUE(other.dump == reference.dump) << "the stores differ";
        EXPECT_NE(reference.dump.find("INSERT INTO"), std::string::npos) << reference.dump;
        std::map<int64_t, int> seen;
        for (int64_t answer : reference.answers) ++seen[answer <= success ? answer : success];
        for (const int64_t code : codes) EXPECT_GT(seen[code], 0) << code;
    }

    HTarget* Add(const char* subject, const char* fileName, int64_t size, uint32_t folder,
                 bool internal = false) {
        return CreateCabinetFileRecord(subject, "", "G", 2, "first", fileName, size, folder,
                                       internal);
    }

    HTarget* users_[2] = {};
    uint32_t folder_ = 0;
    uint32_t hidden_ = 0;
};

TEST_F(CabinetFilesTest, LimitsAndNames) {
    SetCabinetFileLimits(1, 1);
    struct Case {
        int64_t size;
        bool hiddenFolder;
        int32_t code;
    };
    int n = 0;
    for (const Case& c : {Case{0, false, 0}, Case{1024, false, 0}, Case{1025, false, 14905},
                          Case{1024, true, 0}, Case{1025, true, 14906}}) {
        const std::string name = "f" + std::to_string(++n);
        EXPECT_EQ(CodeOf([&] {
                      Add(name.c_str(), "", c.size, c.hiddenFolder ? hidden_ : folder_, true);
                  }),
                  c.code)
            << c.size << (c.hiddenFolder ? " hidden" : " visible");
    }
    SetCabinetFileLimits(0, 0);

    HTarget* first = Add("Plan", "a.txt", 10, folder_);
    EXPECT_EQ(CodeOf([&] { Add("Plan", "b.txt", 10, folder_); }), 14901);
    EXPECT_EQ(CodeOf([&] { Add("", "a.txt", 10, folder_); }), 0) << "named by the file name";
    EXPECT_EQ(CodeOf([&] { Add("", "a.txt", 10, folder_); }), 14901);
    EXPECT_EQ(CodeOf([&] { Add("", "", 10, folder_); }), 10302);
    EXPECT_NE(Add("Plan", "b.txt", 10, hidden_, true), nullptr) << "no name check when hidden";
    EXPECT_NE(Add("Plan", "b.txt", 10, hidden_, true), nullptr);
    EXPECT_EQ(CodeOf([&] { Add("Other", "c.txt", 10, hidden_); }), 10103) << "pages never";

    EXPECT_EQ(first->GetValue("Size").GetInt(), 10);
    EXPECT_EQ(first->GetValue("Backs").GetInt(), 2);
    EXPECT_EQ(std::string(first->GetValue("Mail").GetText()), "alice@example.com");
    EXPECT_EQ(first->GetValue("UID").GetDWord(), users_[0]->GetOID());
    EXPECT_EQ(GetCabinetFolder(folder_)->GetValue("TotalSize").GetInt(), 1024 + 20);
    HObject* log = AsCollection(first->GetObject("Logs"))->GetHead();
    EXPECT_EQ(std::string(log->GetValue("Command").GetText()), "Create");
    EXPECT_EQ(std::string(log->GetValue("Data").GetText()), "first");
    EXPECT_EQ(std::string(log->GetValue("Group").GetText()), "G");
    HObject* sent = GetCabinetUserEntry(users_[0]->GetOID())->GetRelationOfKind("Sent", 2);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(AsCollection(sent)->ContainsOID(first->GetOID()), 1);

    // Renaming checks the folder's names too.
    HTarget* second = Add("Memo", "m.txt", 1, folder_);
    EXPECT_EQ(CodeOf([&] { RenameCabinetFile(second->GetOID(), "Plan", ""); }), 14901);
    EXPECT_EQ(RenameCabinetFile(second->GetOID(), "Minutes", ""), second->GetOID());
    m_system->SetLoginUser(nullptr);
    EXPECT_EQ(CodeOf([&] { Add("Late", "", 1, folder_); }), 10102);
}

TEST_F(CabinetFilesTest, LocksAndTheirHolders) {
    // Everybody reads the folder; only the first user has full rights.
    HObject* access = SetAccess(GetCabinetFolder(folder_), 10);
    static_cast<HRecord*>(access->QueryType(HTYPE_RECORD))->SetItem(users_[0]->GetOID(), HValue(100));
    HTarget* file = Add("Plan", "a.txt", 1, folder_);
    EXPECT_EQ(LockCabinetFile(file->GetOID()), 0) << "locking is off";
    EXPECT_TRUE(file->GetValue("Editor").IsEmpty());
    GetCabinet()->SetValue("UseLock", HValue(1));
    EXPECT_EQ(LockCabinetFile(file->GetOID()), 1);
    EXPECT_EQ(CodeOf([&] { LockCabinetFile(file->GetOID()); }), 14902) << "also by the holder";
    // Another user may not break the lock without full rights.
    m_system->SetLoginUser(users_[1]);
    EXPECT_EQ(CodeOf([&] { UnlockCabinetFile(file->GetOID()); }), 10103);
    EXPECT_EQ(CodeOf([&] { LockCabinetFile(file->GetOID()); }), 10103) << "read only";
    EXPECT_FALSE(file->GetValue("Editor").IsEmpty());
    m_system->SetLoginUser(users_[0]);
    EXPECT_EQ(UnlockCabinetFile(file->GetOID()), 1) << "the holder may";
    EXPECT_TRUE(file->GetValue("Editor").IsEmpty());
    // A holder who is no user any more holds nothing.
    file->SetValue("Editor", HValue(424242));
    EXPECT_EQ(LockCabinetFile(file->GetOID()), 1);
    EXPECT_EQ(file->GetValue("Editor").GetDWord(), users_[0]->GetOID());
}

TEST_F(CabinetFilesTest, MovesAndAccessRecords) {
    const uint32_t other = CreateCabinetFolder("Other", "", 0, false);
    HTarget* modified = Add("One", "1.txt", 100, folder_);
    HTarget* moved = Add("Two", "2.txt", 50, folder_);
    HProperties args;
    args.Add("All")->value = HValue(100);
    for (HTarget* file : {modified, moved}) {
        ASSERT_EQ(SetCabinetFileAccess(file->GetOID(), &args), 1);
    }
    EXPECT_EQ(ModifyCabinetFile(modified->GetOID(), "One", "d", "", 0, "", other), 1);
    EXPECT_EQ(MoveCabinetFile(moved->GetOID(), other, false), 1);
    EXPECT_EQ(GetCabinetFolder(folder_)->GetValue("TotalSize").GetInt(), 0);
    EXPECT_EQ(GetCabinetFolder(other)->GetValue("TotalSize").GetInt(), 150);
    HObject* twin = Add("One", "x.txt", 1, folder_);
    EXPECT_EQ(CodeOf([&] { MoveCabinetFile(twin->GetOID(), other, true); }), 14901);
    {
        HServer server;  // not run: a request, not the command line
        HServerContext::Instance().SetServer(&server);
        EXPECT_EQ(CodeOf([&] { MoveCabinetFile(twin->GetOID(), hidden_, false); }), 10103);
        HServerContext::Instance().SetServer(nullptr);
    }
    EXPECT_EQ(MoveCabinetFile(twin->GetOID(), hidden_, true), 1) << "a module may";
    // The command line may move it out of the hidden tree and back.
    const uint32_t third = CreateCabinetFolder("Third", "", 0, false);
    EXPECT_EQ(MoveCabinetFile(twin->GetOID(), third, false), 1);
    EXPECT_EQ(MoveCabinetFile(twin->GetOID(), hidden_, false), 1);

    // The stored files as the independent reader sees them: the file moved
    // through Modify lost its own "Access", the one moved through Move kept
    // it.
    const std::string m = std::to_string(modified->GetOID());
    const std::string v = std::to_string(moved->GetOID());
    EXPECT_EQ(db.Commit(0), 1);
    EXPECT_EQ(db.Close(), 1);
    std::string out =
        RunCommand("python3 '" + Source() + "/tests/odb/relation_reader.py' '" + m_path + "'");
    EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    EXPECT_EQ(out.find(m + " Object object Access -> "), std::string::npos) << out;
    EXPECT_NE(out.find(v + " Object object Access -> "), std::string::npos) << out;
    EXPECT_NE(out.find(m + " Object relation Folder -> " + std::to_string(other)),
              std::string::npos)
        << out;
}

TEST_F(CabinetFilesTest, NoticesAndNewFiles) {
    m_system->SetLoginUser(users_[1]);
    SetFolderSubscription(folder_, true, false);
    m_system->SetLoginUser(users_[0]);
    HTarget* file = Add("Plan", "a.txt", 1, folder_);
    HObject* notices = GetCabinetUserEntry(users_[1]->GetOID())->GetObject("NotifyFiles");
    ASSERT_NE(notices, nullptr);
    EXPECT_TRUE(static_cast<HVector*>(notices->QueryType(HTYPE_VECTOR))
                    ->Contains(HValue(static_cast<int32_t>(file->GetOID()))));
    EXPECT_FALSE(IsCabinetFileNew(file->GetOID())) << "made by the login user";
    m_system->SetLoginUser(users_[1]);
    EXPECT_TRUE(IsCabinetFileNew(file->GetOID()));
    HValue old;
    old.SetTimeStamp(kNow - 32 * kDay);
    file->SetValue("CTime", old);
    EXPECT_FALSE(IsCabinetFileNew(file->GetOID())) << "32 days ago";
    EXPECT_FALSE(IsCabinetFileNew(0));

    uint32_t folderID = 0;
    int32_t readable = 1;
    EXPECT_EQ(GetCabinetFileForReader(file->GetOID(), &folderID, &readable), file);
    EXPECT_EQ(folderID, folder_);
    EXPECT_EQ(readable, 1);
    EXPECT_EQ(GetCabinetFileForReader(999999, &folderID, &readable), nullptr);
}

TEST_F(CabinetFilesTest, ContentComesFromTheUploadOrTheStoredFile) {
    const std::string upload = m_dir + "/upload.bin";
    {
        std::ofstream out(upload, std::ios::binary);
        for (int i = 0; i < 3000; ++i) out.put(static_cast<char>(i * 7));
    }
    HFileItem item;
    item.value = HValue("report.pdf");
    ASSERT_TRUE(item.AttachFile("application/pdf", upload.c_str()));
    const uint32_t id = AddCabinetFileFromUpload("", "", "", 0, "", &item, folder_);
    EXPECT_EQ(std::string(FindCabinetFile(id)->GetValue("FileName").GetText()), "report.pdf");
    EXPECT_EQ(FindCabinetFile(id)->GetValue("Size").GetInt(), 3000);

    // A stored file of another module is moved in; a missing one makes
    // nothing, and no directory name climbs out of the file tree.
    fs::create_directories(m_dir + "/vesk5/file/Forum/12");
    { std::ofstream(m_dir + "/vesk5/file/Forum/12/5") << "hello"; }
    const uint32_t stored =
        AddCabinetFileFromStoredFile("Hello", "", "", 0, "", "Forum", 12, 5, "h.txt", folder_);
    EXPECT_NE(stored, 0u);
    EXPECT_EQ(FindCabinetFile(stored)->GetValue("Size").GetInt(), 5);
    const int32_t before = AsCollection(GetCabinetFiles())->GetCount();
    for (const char* directory : {"Forum", "..", "Forum/12", "", "a.b"}) {
        EXPECT_EQ(AddCabinetFileFromStoredFile("X", "", "", 0, "", directory, 12, 6, "x", folder_),
                  0u)
            << directory;
    }
    EXPECT_EQ(AsCollection(GetCabinetFiles())->GetCount(), before);

    m_system->GetFileActions().CommitFileActions();
    const std::string files = m_dir + "/vesk5/file/Cabinet/";
    std::string digests = RunCommand(
        "python3 -c \"import hashlib,sys; "
        "print(*[hashlib.sha256(open(p,'rb').read()).hexdigest() for p in sys.argv[1:]])\" '" +
        files + std::to_string(id) + "' '" + files + std::to_string(stored) + "'");
    std::string expected = RunCommand(
        "python3 -c \"import hashlib; "
        "print(hashlib.sha256(bytes((i*7)%256 for i in range(3000))).hexdigest(), "
        "hashlib.sha256(b'hello').hexdigest())\"");
    EXPECT_EQ(digests, expected);
    EXPECT_FALSE(fs::exists(m_dir + "/vesk5/file/Forum/12/5")) << "moved";
}

TEST_F(CabinetFilesTest, PersonalFilesBringTheirNameAndCleanTypes) {
    HTarget* own = NewStored("Upload");
    own->SetValue("FileName", HValue("notes.txt"));
    own->SetValue("Size", HValue(4));
    own->SetValue("Type", HValue("text\r\nX-Injected: 1"));
    own->SetValue("SubType", HValue("plain"));
    const std::string dir = m_dir + "/vesk5/file/Personal/" + std::to_string(users_[0]->GetOID());
    fs::create_directories(dir);
    { std::ofstream(dir + "/" + std::to_string(own->GetOID())) << "note"; }
    const uint32_t id = AddCabinetFileFromPersonalFile("", own, folder_);
    ASSERT_NE(id, 0u);
    HTarget* file = FindCabinetFile(id);
    EXPECT_EQ(std::string(file->GetValue("FileName").GetText()), "notes.txt");
    EXPECT_EQ(file->GetValue("Size").GetInt(), 4);
    EXPECT_EQ(std::string(file->GetValue("Type").GetText()), "textX-Injected: 1");
    EXPECT_EQ(std::string(file->GetValue("SubType").GetText()), "plain");
    EXPECT_EQ(AddCabinetFileFromPersonalFile("", NewObject(), folder_), 0u) << "not stored";
    m_system->GetFileActions().CommitFileActions();
    EXPECT_TRUE(fs::exists(m_dir + "/vesk5/file/Cabinet/" + std::to_string(id)));
}

// A folder's names are read once and kept while nothing else changes, and
// adds keep them up to date. One seeded run of adds, renames, changes,
// moves, direct writes of "Subject" and "FileName", removals to the trash,
// restores, commits and drops of uncommitted changes over two folders,
// made three ways from the same committed start: with the names read again
// for every check (the walk the check always made before), kept as the
// adds keep them, and kept with every answer compared with the walk
// (FindFileByDisplayName) after each step. The codes of the steps and the
// committed stores (Python's sqlite3 dump) must be the same.
// The add reads its folder's "IsHidden" once for the page refusal, the size
// limit and the name check: over seeded adds (visible, hidden and nested
// hidden folders, pages and internal callers, sizes about both limits,
// clashing names, no login) it answers each add as the separate checks did,
// in their order, and every refused add leaves the store as it was.
TEST_F(CabinetFilesTest, AddAnswersAsTheSeparateChecks) {
    HSharedFolder* sub = NewFolder(GetCabinetFolder(folder_), "Sub");
    const uint32_t nested = NewFolder(GetCabinetFolder(hidden_), "1")->GetOID();
    const uint32_t folders[] = {0, folder_, sub->GetOID(), hidden_, nested, 999999};
    const char* const subjects[] = {"", "Plan", "Memo", "a.txt"};
    const char* const fileNames[] = {"a.txt", "Plan", ""};
    const int64_t sizes[] = {0, 1024, 1025, 20 * 1024, 20 * 1024 + 1, -5};
    auto oldChecks = [](uint32_t folderID, const char* subject, const char* fileName,
                        int64_t size, bool internal) {
        if (GetGeneralSystem()->GetLoginUser() == nullptr) throw HServerException(10102);
        HTarget* folder = GetCabinetFolder(folderID);
        const bool hidden = IsHiddenFolder(folder);
        RefuseHiddenForPages(folder, internal);
        if (!hidden) CheckFolderNotDenyFull(folder);
        CheckFolderFileSize(folder, size);
        HObject* files = GetOrCreateRelation(folder, "Files", 2, "Folder", "FileList");
        if (!hidden) CheckFileNameUnique(files, subject, fileName, 0);
    };
    std::mt19937 random(142);
    auto pick = [&random](auto& list) { return list[random() % std::size(list)]; };
    std::map<int32_t, int> seen;
    for (int step = 0; step < 600; ++step) {
        if (step % 50 == 0) {
            const int32_t standard = static_cast<int32_t>(random() % 3) * 10;
            SetCabinetFileLimits(standard, standard == 0 ? 0 : 1);
        }
        const uint32_t folder = pick(folders);
        const char* subject = pick(subjects);
        const char* fileName = pick(fileNames);
        const int64_t size = pick(sizes);
        const bool internal = random() % 3 != 0;
        m_system->SetLoginUser(random() % 20 == 0 ? nullptr : users_[0]);
        const int32_t expected =
            CodeOf([&] { oldChecks(folder, subject, fileName, size, internal); });
        const int32_t before = AsCollection(GetCabinetFiles())->GetCount();
        const int32_t code = CodeOf([&] {
            CreateCabinetFileRecord(subject, "", "G", 0, "", fileName, size, folder, internal);
        });
        ASSERT_EQ(code, expected) << "step " << step << " folder " << folder << " size " << size
                                  << " internal " << internal;
        EXPECT_EQ(AsCollection(GetCabinetFiles())->GetCount(), before + (code == 0 ? 1 : 0)) << step;
        ++seen[code];
    }
    // The run met the cases it is about.
    for (const int32_t code : {0, 501, 10102, 10103, 10302, 14901, 14905, 14906}) {
        EXPECT_GT(seen[code], 0) << code;
    }
}

TEST_F(CabinetFilesTest, KeptFolderNamesAnswerAsTheWalk) {
    const uint32_t folders[] = {folder_, CreateCabinetFolder("Other", "", 0, false)};
    const uint32_t login = users_[0]->GetOID();
    ASSERT_EQ(db.Commit(0), 1);
    ASSERT_EQ(db.Close(), 1);
    const std::string start = m_dir + "/start.db";
    fs::copy_file(m_path, start);

    const char* const subjects[] = {"", "Plan", "Memo", "a.txt", "Notes"};
    const char* const fileNames[] = {"a.txt", "b.txt", "Plan", ""};
    const char* const asked[] = {"Plan", "Memo", "a.txt", "Notes", "b.txt", "c.txt"};
    enum Mode { kReadEachCheck, kKept, kKeptAndCompared };
    struct Outcome {
        std::vector<int32_t> codes;
        std::string dump;
        int compared = 0;
    };
    auto filesOf = [](uint32_t folder) {
        return GetCabinetFolder(folder)->GetRelationOfKind("Files", 2);
    };
    auto run = [&](Mode mode) {
        Outcome out;
        fs::copy_file(start, m_path, fs::copy_options::overwrite_existing);
        EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        auto logIn = [&] { m_system->SetLoginUser(static_cast<HTarget*>(db.Load(login))); };
        logIn();
        HFolderFileNames::Instance().Clear();
        std::mt19937 random(142);
        auto pick = [&random](auto& list) { return list[random() % std::size(list)]; };
        std::vector<uint32_t> files;
        auto someFile = [&]() -> uint32_t {
            return files.empty() ? 999999 : files[random() % files.size()];
        };
        for (int step = 0; step < 400; ++step) {
            if (mode == kReadEachCheck) HFolderFileNames::Instance().Clear();
            const uint32_t folder = pick(folders);
            int32_t code = 0;
            try {
                // Every draw in its own statement: the three runs draw alike.
                const uint32_t op = random() % 12;
                const char* subject = pick(subjects);
                const char* fileName = pick(fileNames);
                const uint32_t file = someFile();
                switch (op) {
                case 0: case 1: case 2: case 3:
                    files.push_back(Add(subject, fileName, 1, folder)->GetOID());
                    break;
                case 4: RenameCabinetFile(file, subject, ""); break;
                case 5: ModifyCabinetFile(file, subject, "d", "", 0, "", folder); break;
                case 6: MoveCabinetFile(file, folder, false); break;
                case 7: {
                    // A change that no cabinet operation announces.
                    HTarget* record = FindCabinetFile(file);
                    if (record == nullptr) {
                        code = -2;
                    } else if (random() % 2 == 0) {
                        record->SetValue("Subject", HValue(subject));
                    } else {
                        record->SetValue("FileName", HValue(fileName));
                    }
                    break;
                }
                case 8: RemoveCabinetFile(file, "", false, false); break;
                case 9: RestoreCabinetFile(folder, file, ""); break;
                case 10: code = db.Commit(0); break;
                default:
                    // Uncommitted changes dropped: the store reads its file again.
                    EXPECT_EQ(db.Close(), 1);
                    EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
                    logIn();
                    break;
                }
            } catch (const HServerException& e) {
                code = e.GetCode();
            } catch (...) {
                code = -1;
            }
            out.codes.push_back(code);
            if (mode != kKeptAndCompared) continue;
            for (uint32_t each : folders) {
                HObject* list = filesOf(each);
                std::vector<uint32_t> owners = {0};
                for (HObject* member : FileListMembers(list)) owners.push_back(member->GetOID());
                for (const char* name : asked) {
                    for (uint32_t own : owners) {
                        const bool walk = FindFileByDisplayName(list, name, own) != nullptr;
                        if (HFolderFileNames::Instance().Contains(list, name, own) != walk) {
                            ADD_FAILURE() << "step " << step << " folder " << each << " name "
                                          << name << " own " << own << " walk " << walk;
                            return out;
                        }
                        ++out.compared;
                    }
                }
            }
        }
        EXPECT_EQ(db.Commit(0), 1);
        EXPECT_EQ(db.Close(), 1);
        out.dump = DumpedStore();
        return out;
    };

    const Outcome walked = run(kReadEachCheck);
    const Outcome kept = run(kKept);
    const Outcome compared = run(kKeptAndCompared);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(kept.codes, walked.codes);
    EXPECT_EQ(compared.codes, walked.codes);
    EXPECT_TRUE(kept.dump == walked.dump) << "the stores differ";
    EXPECT_TRUE(compared.dump == walked.dump) << "the stores differ";
    EXPECT_NE(walked.dump.find("INSERT INTO"), std::string::npos) << walked.dump;
    // The run met the cases it is about.
    auto count = [&](int32_t code) {
        return std::count(walked.codes.begin(), walked.codes.end(), code);
    };
    EXPECT_GT(count(14901), 20);
    EXPECT_GT(count(0), 100);
    EXPECT_GT(compared.compared, 10000);

    EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    HFolderFileNames::Instance().Clear();
    std::remove(start.c_str());
}

// The add as it was made of the public steps, each asking the system for
// the Cabinet object again, and the size check looking the folder up a
// second time by its ID.
HTarget* AddBySeparateSteps(const char* subject, const char* data, const char* group, int32_t backs,
                            const char* comment, const char* fileName, int64_t size,
                            uint32_t folderID, bool internal) {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    if (user == nullptr) throw HServerException(10102);
    HTarget* folder = GetCabinetFolder(folderID);
    const bool hidden = IsHiddenFolder(folder);
    if (!internal && hidden) throw HServerException(10103);
    if (!hidden) CheckFolderNotDenyFull(folder);
    GetCabinetFolder(folder->GetOID());
    const int64_t limit = GetCabinetFileLimit(hidden);
    if (limit >= 1 && limit < size) throw HQorinException(hidden ? 14906 : 14905);
    HObject* files = GetOrCreateRelation(folder, "Files", 2, "Folder", "FileList");
    if (!hidden) CheckFileNameUnique(files, subject, fileName, 0);
    HObject* all = GetCabinetFiles();
    HTarget* record = dynamic_cast<HTarget*>(NewObjectOfClass("Object", all));
    if (record == nullptr || AsCollection(all)->Add(record) == 0 ||
        AsCollection(files)->Add(record) == 0) {
        throw HServerException(502);
    }
    const int32_t stored = size < 0 ? 0 : size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
    record->SetValue("Subject", HValue(subject));
    record->SetValue("Data", HValue(data));
    record->SetValue("FileName", HValue(fileName));
    record->SetInt("Size", stored);
    record->SetInt("Backs", backs);
    SetCreator(record, group);
    record->SetValue("Mail", user->GetValue("Mail"));
    AddFileLog(record, "Create", comment, group);
    AddFolderTotalSize(folder, stored);
    if (!hidden) NotifyFolderSubscribers(record, false);
    HObject* sent =
        GetOrCreateRelation(GetCabinetUserEntry(user->GetOID()), "Sent", 2, "User", "Relation");
    AsCollection(sent)->Add(record);
    if (!hidden) HFolderFileNames::Instance().Added(files, record);
    return record;
}

// An add takes the Cabinet object once for its folder, file set and user
// entry, and looks a folder found by a non-zero ID up only once. One seeded
// run of adds (the root, visible, nested, hidden and missing folders; pages
// and modules; clashing, case-different, blank, non-ASCII and long names;
// sizes about the limits; several users, one without a cabinet entry yet,
// and no login) mixed with renames, subscriptions, a root moved out of the
// folder set and back, commits and dropped changes, made from the same
// committed start once with the steps above and once with
// CreateCabinetFileRecord: the codes, the new IDs and the committed stores
// (Python's sqlite3 dump: every record, log entry and membership) are the
// same.
TEST_F(CabinetFilesTest, AddStoresAsTheSeparateSteps) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    const uint32_t sub = CreateCabinetFolder("Sub", "", folder_, false);
    const uint32_t nested = NewFolder(GetCabinetFolder(hidden_), "1")->GetOID();
    // A root that is not a member of the cabinet's folders: the size check's
    // look-up by ID refuses it.
    HSharedFolder* outside = dynamic_cast<HSharedFolder*>(db.CreateObject("SharedFolder"));
    ASSERT_NE(outside, nullptr);
    ASSERT_EQ(db.GetRoot()->SetObject("Outside", outside), 1);
    const uint32_t outsideID = outside->GetOID();
    const uint32_t rootID = GetCabinetRoot()->GetOID();
    m_system->SetLoginUser(users_[1]);
    SetFolderSubscription(folder_, true, false);
    HTarget* third = NewStored("User");
    ASSERT_EQ(AsCollection(db.GetRoot()->GetObject("Users"))->Link(third), 1);
    const uint32_t logins[] = {users_[0]->GetOID(), users_[1]->GetOID(), third->GetOID(),
                               users_[0]->GetOID(), users_[1]->GetOID(), 0};
    const uint32_t folders[] = {0, folder_, sub, hidden_, nested, 999999, rootID};
    ASSERT_EQ(db.Commit(0), 1);
    ASSERT_EQ(db.Close(), 1);
    const std::string start = m_dir + "/start.db";
    fs::copy_file(m_path, start);

    const std::string longName(300, 'n');
    const char* const subjects[] = {"",         "Plan",  "plan",
                                    " Plan ",   "a.txt", "\xE5\x90\x8D\xE5\x89\x8D",
                                    "\x83\x5C", "a\tb",  longName.c_str()};
    const char* const fileNames[] = {"a.txt", "Plan", "", "\x83\x5C.txt"};
    const int64_t sizes[] = {0, 1024, 1025, 20 * 1024, 20 * 1024 + 1, -5, INT64_C(1) << 33};
    using Outcome = SeededRun;
    auto run = [&](bool separate) {
        Outcome out;
        fs::copy_file(start, m_path, fs::copy_options::overwrite_existing);
        EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        HFolderFileNames::Instance().Clear();
        uint32_t login = logins[0];
        auto logIn = [&] {
            m_system->SetLoginUser(login == 0 ? nullptr : static_cast<HTarget*>(db.Load(login)));
        };
        logIn();
        std::mt19937 random(1150);
        auto pick = [&random](auto& list) { return list[random() % std::size(list)]; };
        std::vector<uint32_t> added;
        for (int step = 0; step < 700; ++step) {
            // Every draw in its own statement: the two runs draw alike.
            const uint32_t op = random() % 20;
            const uint32_t folder = pick(folders);
            const char* subject = pick(subjects);
            const char* fileName = pick(fileNames);
            const int64_t size = pick(sizes);
            const bool internal = random() % 3 != 0;
            const uint32_t file = added.empty() ? 999999 : added[random() % added.size()];
            int64_t answer = 0;
            try {
                if (op < 12) {
                    HTarget* record =
                        separate ? AddBySeparateSteps(subject, "d", "G", 1, "c", fileName, size,
                                                      folder, internal)
                                 : CreateCabinetFileRecord(subject, "d", "G", 1, "c", fileName,
                                                           size, folder, internal);
                    added.push_back(record->GetOID());
                    answer = record->GetOID();
                } else if (op == 12) {
                    const int32_t standard = static_cast<int32_t>(random() % 3) * 10;
                    SetCabinetFileLimits(standard, standard == 0 ? 0 : 1);
                } else if (op == 13) {
                    login = pick(logins);
                    logIn();
                } else if (op == 14) {
                    answer = RenameCabinetFile(file, subject, "");
                } else if (op == 15) {
                    SetFolderSubscription(folder, random() % 2 == 0, false);
                } else if (op == 16) {
                    // The root moved out of the folder set, or back.
                    const uint32_t root = random() % 2 == 0 ? outsideID : rootID;
                    answer = GetCabinet()->SetRelation("Root", db.Load(root), "Cabinet", 0);
                } else if (op == 17 || op == 18) {
                    answer = db.Commit(0);
                } else {
                    // Uncommitted changes dropped: the store reads its file again.
                    EXPECT_EQ(db.Close(), 1);
                    EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
                    logIn();
                }
            } catch (const HServerException& e) {
                answer = -e.GetCode();
            }
            out.answers.push_back(answer);
        }
        EXPECT_EQ(db.Commit(0), 1);
        EXPECT_EQ(db.Close(), 1);
        out.dump = DumpedStore();
        return out;
    };

    const Outcome separate = run(true);
    const Outcome once = run(false);
    ExpectSameRuns(separate, once, 1, {1, -501, -10102, -10103, -10302, -14901, -14905, -14906});

    EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    HFolderFileNames::Instance().Clear();
    std::remove(start.c_str());
}

// The values of a new record and of its "Create" log entry: texts given,
// empty or missing (data, group, comment, subject), and users with and
// without a name and a mail address, added once by the steps above and once
// by CreateCabinetFileRecord from the same committed start: the answers
// and the committed stores are the same.
TEST_F(CabinetFilesTest, AddWritesRecordAndLogAsTheSeparateSteps) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    HTarget* named = NewStored("User");
    ASSERT_EQ(AsCollection(db.GetRoot()->GetObject("Users"))->Link(named), 1);
    named->SetValue("Name", HValue("Bob"));
    named->SetInt("Mail", 7);
    const uint32_t logins[] = {users_[0]->GetOID(), users_[1]->GetOID(), named->GetOID()};
    // A visible folder for each login's adds, so that no name clashes.
    const uint32_t visible[] = {folder_, CreateCabinetFolder("Two", "", 0, false),
                                CreateCabinetFolder("Three", "", 0, false)};
    // The first user's "Personal" folder: its adds stamp the user's personal
    // data (or fail alike where the run has none).
    HSharedFolder* personal = NewFolder(GetHiddenRoot(), "Personal");
    HSharedFolder* own = NewFolder(personal, "1");
    HObject* map = GetOrCreateRelation(personal, "FolderMap", 4, "FolderMapRoot", "DWordRelation");
    ASSERT_EQ(static_cast<HMap*>(map->QueryType(HTYPE_MAP))
                  ->Add(HValue(static_cast<int32_t>(users_[0]->GetOID())), own),
              1);
    const uint32_t ownID = own->GetOID();
    ASSERT_EQ(db.Commit(0), 1);
    ASSERT_EQ(db.Close(), 1);
    const std::string start = m_dir + "/start.db";
    fs::copy_file(m_path, start);

    struct Case {
        const char* subject;
        const char* data;
        const char* group;
        const char* comment;
    };
    const Case cases[] = {
        {"Plan", "d", "G", "c"},     {"", "", "", ""},         {nullptr, nullptr, nullptr, nullptr},
        {"A", nullptr, "G", "c"},    {"B", "d", nullptr, "c"}, {"C", "d", "G", nullptr},
        {"D", "", nullptr, ""},      {nullptr, "d", "", "c"},  {"E", "d", "", nullptr},
        {"F", nullptr, "G", nullptr}};
    auto run = [&](bool separate) {
        std::vector<int64_t> answers;
        fs::copy_file(start, m_path, fs::copy_options::overwrite_existing);
        EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        HFolderFileNames::Instance().Clear();
        int n = 0;
        for (size_t i = 0; i < std::size(logins); ++i) {
            m_system->SetLoginUser(static_cast<HTarget*>(db.Load(logins[i])));
            for (const uint32_t folder : {visible[i], hidden_, ownID}) {
                for (const Case& c : cases) {
                    const std::string fileName = "f" + std::to_string(++n) + ".txt";
                    int64_t answer = 0;
                    try {
                        answer =
                            (separate
                                 ? AddBySeparateSteps(c.subject, c.data, c.group, 3, c.comment,
                                                      fileName.c_str(), n, folder, true)
                                 : CreateCabinetFileRecord(c.subject, c.data, c.group, 3, c.comment,
                                                           fileName.c_str(), n, folder, true))
                                ->GetOID();
                    } catch (const HServerException& e) {
                        answer = -e.GetCode();
                    }
                    answers.push_back(answer);
                }
            }
        }
        EXPECT_EQ(db.Commit(0), 1);
        EXPECT_EQ(db.Close(), 1);
        return std::make_pair(answers, DumpedStore());
    };

    const auto separate = run(true);
    const auto once = run(false);
    EXPECT_EQ(once.first, separate.first);
    EXPECT_TRUE(once.second == separate.second) << "the stores differ";
    EXPECT_GT(std::count_if(separate.first.begin(), separate.first.end(),
                            [](int64_t answer) { return answer > 0; }),
              50);

    EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    HFolderFileNames::Instance().Clear();
    std::remove(start.c_str());
}

// Adds of over two thousand files to two folders by two users, with clashing
// names, renames, removals to the trash and back, moves, commits and dropped
// changes, made from the same committed start once as the store used to work
// (each entry's name its own copy, list index tables and the pool's heap
// chunks faulted in page by page, each membership hook fetching the list's
// owner twice, the size stamp reading the cabinet's hidden root again) and
// once as it works now (names shared through the store, those pages made
// resident in one call, the owner fetched once, the hidden root read by the
// add's hidden test taken over): the answers
// and the committed stores are the same, and only the second run shares the
// names of the files' back links.
TEST_F(CabinetFilesTest, AddsStoreTheSameWithSharedNamesAndResidentPages) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    const uint32_t other = CreateCabinetFolder("Other", "", 0, false);
    const uint32_t logins[] = {users_[0]->GetOID(), users_[1]->GetOID()};
    ASSERT_EQ(db.Commit(0), 1);
    ASSERT_EQ(db.Close(), 1);
    const std::string start = m_dir + "/start.db";
    fs::copy_file(m_path, start);
    struct Defaults {
        ~Defaults() { Set(true); }
        static void Set(bool now) {
            odb_internal::SetShareMemberNamesForTesting(now);
            odb_internal::SetResidentListIndexForTesting(now);
            HPoolSetPopulateHeapChunksForTesting(now);
            odb_internal::SetRelationOwnerFetchedOnceForTesting(now);
            SetCabinetHiddenRootReusedForTesting(now);
        }
    } restore;
    struct Outcome {
        std::vector<int64_t> answers;
        std::string dump;
        bool shared = false;
    };
    auto run = [&](bool now) {
        Defaults::Set(now);
        Outcome out;
        fs::copy_file(start, m_path, fs::copy_options::overwrite_existing);
        EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        HFolderFileNames::Instance().Clear();
        uint32_t login = logins[0];
        auto logIn = [&] { m_system->SetLoginUser(static_cast<HTarget*>(db.Load(login))); };
        logIn();
        std::mt19937 random(2213);
        std::vector<uint32_t> added;
        for (int step = 0; step < 3000; ++step) {
            const uint32_t op = random() % 50;
            const uint32_t folder = random() % 8 == 0 ? other : folder_;
            const uint32_t file = added.empty() ? 999999 : added[random() % added.size()];
            // Now and then a name already given: refused (14901) in the
            // same folder.
            const std::string subject = "F" + std::to_string(random() % 8 == 0 ? step / 2 : step);
            int64_t answer = 0;
            try {
                if (op < 44) {
                    HTarget* record = CreateCabinetFileRecord(subject.c_str(), "d", "", 0, "c",
                                                              "f.txt", 10, folder, false);
                    added.push_back(record->GetOID());
                    answer = record->GetOID();
                } else if (op == 44) {
                    answer = RenameCabinetFile(file, (subject + "r").c_str(), "");
                } else if (op == 45) {
                    answer = RemoveCabinetFile(file, "gone", true, false);
                } else if (op == 46) {
                    answer = RestoreCabinetFile(folder, file, "back");
                } else if (op == 47) {
                    answer = MoveCabinetFile(file, folder, false);
                } else if (op == 48) {
                    login = logins[random() % 2];
                    logIn();
                } else if (random() % 4 != 0) {
                    answer = db.Commit(0);
                } else {
                    // Uncommitted changes dropped: the store reads its file again.
                    EXPECT_EQ(db.Close(), 1);
                    EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
                    logIn();
                }
            } catch (const HServerException& e) {
                answer = -e.GetCode();
            }
            out.answers.push_back(answer);
        }
        // Two files made one after the other since the last read of the
        // store (a loaded entry reads its own copy of its name).
        m_system->SetLoginUser(static_cast<HTarget*>(db.Load(logins[0])));
        HTarget* first = CreateCabinetFileRecord("Last 1", "", "", 0, "", "f.txt", 1, other);
        HTarget* last = CreateCabinetFileRecord("Last 2", "", "", 0, "", "f.txt", 1, other);
        HRelationItem* a = first->FindRelationItem("Folder");
        HRelationItem* b = last->FindRelationItem("Folder");
        HObjectItem* logsA = first->FindObjectItem("Logs");
        HObjectItem* logsB = last->FindObjectItem("Logs");
        EXPECT_TRUE(a != nullptr && b != nullptr && logsA != nullptr && logsB != nullptr);
        out.shared = a != nullptr && b != nullptr && a->name.GetText() == b->name.GetText() &&
                     a->backName.GetText() == b->backName.GetText() && logsA != nullptr &&
                     logsB != nullptr && logsA->name.GetText() == logsB->name.GetText();
        EXPECT_EQ(db.Commit(0), 1);
        EXPECT_EQ(db.Close(), 1);
        out.dump = DumpedStore();
        return out;
    };

    const Outcome before = run(false);
    const Outcome now = run(true);
    EXPECT_EQ(now.answers, before.answers);
    EXPECT_TRUE(now.dump == before.dump) << "the stores differ";
    EXPECT_NE(before.dump.find("INSERT INTO"), std::string::npos) << before.dump;
    EXPECT_FALSE(before.shared);
    EXPECT_TRUE(now.shared);
    // The run met the cases it is about.
    std::map<int64_t, int> seen;
    for (int64_t answer : before.answers) ++seen[answer <= 1 ? answer : 2];
    for (const int64_t code : {1, 2, -14901}) EXPECT_GT(seen[code], 0) << code;
    EXPECT_GT(std::count_if(before.answers.begin(), before.answers.end(),
                            [](int64_t answer) { return answer > 1; }),
              2100);

    EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    HFolderFileNames::Instance().Clear();
    std::remove(start.c_str());
}

// Adds one after another to one folder by one user take what the add before
// found about the folder, the user and the cabinet. Seeded adds, mostly
// several in a row to the same folder (names differing in case, reserved
// member names, duplicates, both names empty, sizes about the limits, pages
// and internal callers), between changes of what an add finds (logins,
// subscriptions, a folder moved into the hidden tree and back, the root
// moved out of the folder set, the user's "Personal" folder mapped and
// unmapped, the user's cabinet entry removed, limits, renames and removals,
// folders and entries unloaded after a commit, dropped changes), are made
// from one committed start with those answers kept and with every add
// finding them again: the answers and errors, and the committed stores, are
// the same.
TEST_F(CabinetFilesTest, AddsInARowStoreAsAddsAlone) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    const uint32_t sub = CreateCabinetFolder("Sub", "", folder_, false);
    const uint32_t other = CreateCabinetFolder("Other", "", 0, false);
    const uint32_t nested = NewFolder(GetCabinetFolder(hidden_), "1")->GetOID();
    HSharedFolder* personal = NewFolder(GetHiddenRoot(), "Personal");
    const uint32_t personalID = personal->GetOID();
    const uint32_t own = NewFolder(personal, "own")->GetOID();
    // The personal data that the adds to a user's own folder stamp.
    ASSERT_EQ(db.GetRoot()->SetObject("Personal", NewObject()), 1);
    HSharedFolder* outside = dynamic_cast<HSharedFolder*>(db.CreateObject("SharedFolder"));
    ASSERT_NE(outside, nullptr);
    ASSERT_EQ(db.GetRoot()->SetObject("Outside", outside), 1);
    const uint32_t outsideID = outside->GetOID();
    const uint32_t rootID = GetCabinetRoot()->GetOID();
    HTarget* third = NewStored("User");
    ASSERT_EQ(AsCollection(db.GetRoot()->GetObject("Users"))->Link(third), 1);
    const uint32_t logins[] = {users_[0]->GetOID(), users_[1]->GetOID(), third->GetOID(), 0};
    const uint32_t folders[] = {0, folder_, sub, other, hidden_, nested, own, 999999};
    ASSERT_EQ(db.Commit(0), 1);
    ASSERT_EQ(db.Close(), 1);
    const std::string start = m_dir + "/start.db";
    fs::copy_file(m_path, start);

    const char* const subjects[] = {"",           "Plan",    "plan",      "PLAN",
                                    "Properties", "objects", "RELATIONS", "a.txt"};
    const char* const fileNames[] = {"a.txt", "Plan", ""};
    const int64_t sizes[] = {0, 10, 1025, 20 * 1024 + 1};
    struct Restore {
        ~Restore() { SetCabinetAddRunKeptForTesting(true); }
    } restore;
    using Outcome = SeededRun;
    auto run = [&](bool kept) {
        SetCabinetAddRunKeptForTesting(kept);
        const std::string first = "ts." + std::to_string(kNow);
        EXPECT_EQ(m_system->SetOption("TimeStamp", first.c_str()), 1);
        Outcome out;
        fs::copy_file(start, m_path, fs::copy_options::overwrite_existing);
        EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        HFolderFileNames::Instance().Clear();
        uint32_t login = logins[0];
        auto logIn = [&] {
            m_system->SetLoginUser(login == 0 ? nullptr : static_cast<HTarget*>(db.Load(login)));
        };
        logIn();
        std::mt19937 random(7321);
        auto pick = [&random](auto& list) { return list[random() % std::size(list)]; };
        std::vector<uint32_t> added;
        uint32_t folder = folder_;
        for (int step = 0; step < 1500; ++step) {
            // Every draw in its own statement: the two runs draw alike.
            const uint32_t op = random() % 40;
            if (random() % 4 == 0) folder = pick(folders);
            const bool fresh = random() % 3 != 0;
            const std::string unique = "F" + std::to_string(step);
            const char* subject = fresh ? unique.c_str() : pick(subjects);
            const char* fileName = pick(fileNames);
            const int64_t size = random() % 5 == 0 ? pick(sizes) : 10;
            const bool internal = random() % 4 != 0;
            const uint32_t file = added.empty() ? 999999 : added[random() % added.size()];
            const bool flag = random() % 2 == 0;
            // Now and then a later request time: the stamps tell the adds
            // apart.
            if (random() % 8 == 0) {
                const std::string stamp = "ts." + std::to_string(kNow + step);
                EXPECT_EQ(m_system->SetOption("TimeStamp", stamp.c_str()), 1);
            }
            int64_t answer = 0;
            try {
                if (op < 26) {
                    HTarget* record = CreateCabinetFileRecord(subject, "d", "G", 1, "c", fileName,
                                                              size, folder, internal);
                    added.push_back(record->GetOID());
                    // The user's entry that lists the record.
                    HObject* entry = record->GetRelation("User");
                    out.answers.push_back(entry != nullptr ? entry->GetOID() : 0);
                    answer = record->GetOID();
                } else if (op < 29) {
                    login = pick(logins);
                    logIn();
                } else if (op == 29) {
                    SetFolderSubscription(folder, flag, false);
                } else if (op == 30) {
                    // Into the hidden tree or back: its adds turn hidden.
                    answer = MoveCabinetFolder(sub, flag ? nested : folder_, true);
                } else if (op == 31) {
                    answer = GetCabinet()->SetRelation("Root", db.Load(flag ? outsideID : rootID),
                                                       "Cabinet", 0);
                } else if (op == 32) {
                    HObject* map = GetOrCreateRelation(db.Load(personalID), "FolderMap", 4,
                                                       "FolderMapRoot", "DWordRelation");
                    const HValue key(static_cast<int32_t>(login));
                    answer =
                        flag ? static_cast<HMap*>(map->QueryType(HTYPE_MAP))->Add(key, db.Load(own))
                             : static_cast<HMap*>(map->QueryType(HTYPE_MAP))->RemoveKey(key);
                } else if (op == 33) {
                    HObject* users = GetCabinetUsers();
                    answer = static_cast<HMap*>(users->QueryType(HTYPE_MAP))
                                 ->RemoveKey(HValue(static_cast<int32_t>(login)));
                } else if (op == 34) {
                    const int32_t standard = static_cast<int32_t>(random() % 3) * 10;
                    SetCabinetFileLimits(standard, standard == 0 ? 0 : 1);
                } else if (op == 35) {
                    answer = flag ? RenameCabinetFile(file, unique.c_str(), "")
                                  : RemoveCabinetFile(file, "gone", true, false);
                } else if (op == 36) {
                    // Committed objects unloaded: the next add fetches them
                    // again (nothing stored changes). Folders that no other
                    // loaded folder keeps as its top level only.
                    answer = db.Commit(0);
                    for (const uint32_t id : {other, own}) {
                        HPersist* object = db.Load(id);
                        if (object != nullptr) object->Unload();
                    }
                    if (HObject* users = GetCabinetUsers()) {
                        HObject* entry = static_cast<HMap*>(users->QueryType(HTYPE_MAP))
                                             ->Lookup(HValue(static_cast<int32_t>(login)));
                        auto* stored = entry != nullptr
                                           ? static_cast<HPersist*>(entry->QueryType(HTYPE_PERSIST))
                                           : nullptr;
                        if (stored != nullptr) stored->Unload();
                    }
                } else if (op == 37) {
                    // Uncommitted changes dropped: the store reads its file again.
                    EXPECT_EQ(db.Close(), 1);
                    EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
                    logIn();
                } else {
                    answer = db.Commit(0);
                }
            } catch (const HServerException& e) {
                answer = -e.GetCode();
            }
            out.answers.push_back(answer);
            // The stamp of the personal data after each step, read without
            // making anything.
            HObject* data = db.GetRoot()->GetObject("Personal");
            HObject* stamped = data != nullptr ? data->GetObject("Cabinet") : nullptr;
            out.answers.push_back(stamped != nullptr ? stamped->GetValue("FTime").GetInt() : -1);
        }
        EXPECT_EQ(db.Commit(0), 1);
        EXPECT_EQ(db.Close(), 1);
        out.dump = DumpedStore();
        return out;
    };

    const Outcome alone = run(false);
    const Outcome kept = run(true);
    ExpectSameRuns(alone, kept, 2, {2, -501, -10102, -10103, -10302, -14901, -14905});

    EXPECT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
    HFolderFileNames::Instance().Clear();
    std::remove(start.c_str());
}

}  // namespace
