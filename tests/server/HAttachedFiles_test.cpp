// Attached-file records: uploads turned into file records and queued data
// files, copies and moves to another record, value copies and deletions;
// and the queued data-file transfer they use.

#include "server/HAttachedFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HContainerList.h"
#include "odb/HPersist.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HDataPath.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace fs = std::filesystem;

namespace {

// The stored class name of a persistent object.
const char* ClassOf(HObject* object) {
    // An object that does not answer to the persistent type gives an empty text instead of null,
    // so the string comparisons in the tests stay valid.
    auto* persist = static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
    return persist != nullptr ? persist->GetClassName() : "";
}

// Returns 0 when the call raises nothing. Exceptions of types other than HServerException pass
// through and fail the test.
int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// The script stands between single quotes on a shell command line, so it can't contain a single
// quote of its own. Callers pass arguments by ending the script with a quote and opening a new one
// for each argument; the last is closed here. Error output is merged in, so a Python traceback
// appears in the failed comparison.
std::string RunPython(const std::string& script) {
    std::string command = "python3 -c '" + script + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    return out;
}

class FilesSystem : public HSystem {
public:
    // No transaction database is offered here; the fixture's Commit() commits db_ itself.
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "TESTSESSION"; }
};

class AttachedFilesTest : public ::testing::Test {
protected:
    // Builds a private root directory, points the base directories at it, fixes the clock, and
    // then makes the system object and a database with one stored record. The root has to be set
    // before SetStandardBaseDirectories, and the directories below it must exist before uploads
    // are written.
    void SetUp() override {
        char pattern[] = "/tmp/qorin_attach_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        HServerContext::Instance().Reset();
        ResetBaseDirectories();
        RootDirectory() = (root_ + "/").c_str();
        SetStandardBaseDirectories();
        fs::create_directories(root_ + "/vesk5/file");
        fs::create_directories(root_ + "/uploads");
        // Links the stored list class into the test program.
        ASSERT_NE(typeid(HContainerList).name(), nullptr);
        // The clock is fixed before the system object is made, because the tests expect this value
        // as the run's time stamp even after they move the clock on.
        HSetCurrentTime(1700000000);
        system_ = std::make_unique<FilesSystem>();
        ASSERT_EQ(db_.Create((root_ + "/work.odbx").c_str(), 2), 1);
        record_ = db_.CreateObject("Object");
        ASSERT_EQ(db_.SetRootChild(record_, "Record"), 1);
    }
    void TearDown() override {
        // The database file lies below root_, so it is closed before the directory is removed. The
        // system object goes before the server context is reset.
        db_.Close();
        system_.reset();
        ResetMultiPart();
        HSetCurrentTime(0);
        ResetBaseDirectories();
        HServerContext::Instance().Reset();
        RootDirectory() = "";
        fs::remove_all(root_);
    }

    // An upload of the request whose temporary file holds `content`.
    HFileItem* Upload(const char* field, const char* fileName, const char* type,
                      const std::string& content) {
        // The temporary file is named after the field, so two uploads in one test need different
        // field names or the second overwrites the first.
        std::string path = root_ + "/uploads/" + field;
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // disk before AttachFile is given the path.
        std::ofstream(path, std::ios::binary) << content;
        // The item comes from the request's multipart state, which TearDown resets; callers don't
        // delete it.
        HFileItem* item = GetMultiPart().NewItem();
        item->name.AssignChars(field, -1);
        item->value.SetCString(fileName);
        EXPECT_TRUE(item->AttachFile(type, path.c_str()));
        return item;
    }

    // Collects the members in iterator order, which the tests compare with the order of adding.
    // The list must answer to the collection type, as the result isn't checked for null.
    std::vector<HObject*> Members(HObject* list) {
        std::vector<HObject*> out;
        auto* collection = static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION));
        for (HIterator* it = collection->GetIterator(); it->HasNext();) out.push_back(it->GetNext());
        return out;
    }

    // Stores the records first and carries out the queued file actions after that. If the database
    // commit fails, the assertion leaves this helper before any file is touched, though the
    // calling test goes on.
    void Commit() {
        ASSERT_EQ(db_.Commit(0), 1);
        system_->GetFileActions().CommitFileActions();
    }

    // A data file is named by its record's object id, so record 12 under "mod" is expected at
    // vesk5/file/mod/12 below the root.
    std::string DataFile(const char* dataName, uint32_t oid) {
        return root_ + "/vesk5/file/" + dataName + "/" + std::to_string(oid);
    }

    std::string root_;
    // Held by pointer so that SetUp can make it after fixing the clock and TearDown can drop it
    // before resetting the context.
    std::unique_ptr<FilesSystem> system_;
    HSQLiteDatabase db_;
    // Obtained from db_ and not deleted by the fixture.
    HObject* record_ = nullptr;
};

TEST_F(AttachedFilesTest, NoUploadLeavesNoFilesChild) {
    // Without uploads the record itself is returned, and the "Files" list isn't created just to
    // stay empty.
    EXPECT_EQ(AttachUploadedFiles(record_, "mod", true), record_);
    EXPECT_EQ(record_->GetObject("Files"), nullptr);
    EXPECT_EQ(system_->GetFileActions().GetCount(), 0);
}

TEST_F(AttachedFilesTest, UploadsBecomeRecordsAndDataFilesAtCommit) {
    HFileItem* first = Upload("f1", "report.pdf", "application/pdf", "PDF bytes");
    // The explicit length of 6 keeps the zero byte and the byte after it; built from the literal
    // alone, the string would end after 4 bytes.
    HFileItem* second = Upload("f2", "photo.png", "image/png", std::string("\x89PNG\0\1", 6));
    // The temporary paths are copied now, so the check after the commit can look for them whatever
    // becomes of the items.
    std::string firstTemp = first->tempPath.GetText();
    std::string secondTemp = second->tempPath.GetText();
    HSetCurrentTime(1700000500);  // the run's time stamp stays that of its start
    HObject* last = AttachUploadedFiles(record_, "mod", true);
    HObject* list = record_->GetObject("Files");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(ClassOf(list), "List");
    std::vector<HObject*> files = Members(list);
    ASSERT_EQ(files.size(), 2u);
    // The return value is the record of the last upload, not the list or the parent.
    EXPECT_EQ(last, files[1]);
    const char* names[] = {"report.pdf", "photo.png"};
    const char* types[][2] = {{"application", "pdf"}, {"image", "png"}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(ClassOf(files[i]), "Object");
        EXPECT_STREQ(files[i]->GetValue("FileName").GetText(), names[i]);
        EXPECT_STREQ(files[i]->GetValue("Type").GetText(), types[i][0]);
        EXPECT_STREQ(files[i]->GetValue("SubType").GetText(), types[i][1]);
        EXPECT_EQ(files[i]->GetValue("TimeStamp").GetType(), HValue::TYPE_TIMESTAMP);
        EXPECT_EQ(files[i]->GetValue("TimeStamp").GetInt(), 1700000000);
    }
    // Nothing reaches the data tree before the commit.
    EXPECT_FALSE(fs::exists(root_ + "/vesk5/file/mod"));
    Commit();
    // Prints whether both data files hold the uploaded bytes and whether the two temporary files
    // still exist. The expected "False False" shows that the uploads were moved, not copied.
    std::string script = "import os,sys\n"
                         "a,b,t1,t2=sys.argv[1:5]\n"
                         "print(open(a,\"rb\").read()==b\"PDF bytes\",\n"
                         "      open(b,\"rb\").read()==b\"\\x89PNG\\x00\\x01\",\n"
                         "      os.path.exists(t1), os.path.exists(t2))";
    std::string out = RunPython(script + "' '" + DataFile("mod", files[0]->GetOID()) + "' '" +
                                DataFile("mod", files[1]->GetOID()) + "' '" + firstTemp + "' '" +
                                secondTemp);
    EXPECT_EQ(out, "True True False False\n");
}

TEST_F(AttachedFilesTest, WithoutDataNameOrDataFlagNoFileIsQueued) {
    // One upload is attached three times, and each call adds a record. None queues a file: the
    // first has no data name, the second has the flag off, and the third has a name that would
    // leave the data tree.
    Upload("f1", "a.txt", "text/plain", "a");
    AttachUploadedFiles(record_, nullptr, true);
    AttachUploadedFiles(record_, "mod", false);
    AttachUploadedFiles(record_, "../up", true);
    EXPECT_EQ(Members(record_->GetObject("Files")).size(), 3u);
    EXPECT_EQ(system_->GetFileActions().GetCount(), 0);
}

TEST_F(AttachedFilesTest, MissingTypeGivesEmptyTexts) {
    HFileItem* item = Upload("f1", "noext", "", "x");
    // Both type parts are cleared by hand, so the result doesn't rest on what AttachFile makes of
    // an empty type.
    item->mainType.Truncate(0);
    item->subType.Truncate(0);
    item->size = 1;
    HObject* list = db_.CreateObject("List");
    ASSERT_EQ(db_.SetRootChild(list, "L"), 1);
    HObject* file = AddUploadedFile(list, item, nullptr, false);
    EXPECT_STREQ(file->GetValue("Type").GetText(), "");
    EXPECT_STREQ(file->GetValue("SubType").GetText(), "");
    // "Size" is checked only after this call, which takes it from the item.
    SetUploadedFileValues(file, item);
    EXPECT_EQ(file->GetValue("Size").GetInt(), 1);
    EXPECT_STREQ(file->GetValue("FileName").GetText(), "noext");
}

TEST_F(AttachedFilesTest, ListMustBeStored) {
    HFileItem* item = Upload("f1", "a.txt", "text/plain", "a");
    // A null list and a record of class "Object" are refused with the same code, 502.
    EXPECT_EQ(CodeOf([&] { AddUploadedFile(nullptr, item, "mod", true); }), 502);
    EXPECT_EQ(CodeOf([&] { AddUploadedFile(record_, item, "mod", true); }), 502);
}

TEST_F(AttachedFilesTest, CopyAndMoveKeepTheSourceRecord) {
    Upload("f1", "plan.txt", "text/plain", "the plan");
    HObject* source = AttachUploadedFiles(record_, "mod", true);
    // The first commit puts the data file in place; copy and move need it there as their source.
    Commit();
    HObject* other = db_.CreateObject("Object");
    ASSERT_EQ(db_.SetRootChild(other, "Other"), 1);
    HObject* otherFiles = GetOrCreateChild(other, "Files", HTYPE_COLLECTION, "List");

    HSetCurrentTime(1700000900);
    // The copy is queued before the move. Both read the same source file, so with the actions
    // reversed the copy would find it gone.
    HObject* copy = CopyAttachedFile(otherFiles, source, "mod");
    HObject* moved = MoveAttachedFile(otherFiles, source, 1234567, "mod");
    for (HObject* made : {copy, moved}) {
        EXPECT_STREQ(made->GetValue("FileName").GetText(), "plan.txt");
        EXPECT_STREQ(made->GetValue("Type").GetText(), "text");
        EXPECT_STREQ(made->GetValue("SubType").GetText(), "plain");
    }
    // A copy keeps the source's time stamp, although the clock now reads 1700000900; a move takes
    // the one passed in.
    EXPECT_EQ(copy->GetValue("TimeStamp").GetInt(), 1700000000);
    EXPECT_EQ(moved->GetValue("TimeStamp").GetInt(), 1234567);
    ASSERT_EQ(system_->GetFileActions().GetCount(), 2);
    Commit();
    // The move takes only the data file. The source record stays in its own list, and the new
    // record is added to the other.
    EXPECT_EQ(Members(record_->GetObject("Files")), (std::vector<HObject*>{source}));
    EXPECT_EQ(Members(otherFiles), (std::vector<HObject*>{copy, moved}));
    std::string out =
        RunPython("import os,sys\n"
                  "s,c,m=sys.argv[1:4]\n"
                  "print(os.path.exists(s), open(c).read(), open(m).read())' '" +
                  DataFile("mod", source->GetOID()) + "' '" + DataFile("mod", copy->GetOID()) +
                  "' '" + DataFile("mod", moved->GetOID()));
    EXPECT_EQ(out, "False the plan the plan\n");

    // Moving a record whose data file is gone raises 10302; without a data
    // name only the record is made.
    EXPECT_EQ(CodeOf([&] { MoveAttachedFile(otherFiles, source, 1, "mod"); }), 10302);
    CopyAttachedFile(otherFiles, source, nullptr);
    // The count of 0 covers both calls: the failed move left nothing in the queue, and the copy
    // without a data name added nothing.
    EXPECT_EQ(system_->GetFileActions().GetCount(), 0);
}

TEST_F(AttachedFilesTest, DeleteQueuesRemovalsAndKeepsRecords) {
    Upload("f1", "a.txt", "text/plain", "a");
    Upload("f2", "b.txt", "text/plain", "b");
    AttachUploadedFiles(record_, "mod", true);
    Commit();
    std::vector<HObject*> files = Members(record_->GetObject("Files"));
    // Without a data name there is no file to find, so nothing is queued.
    DeleteAttachedFiles(record_, nullptr);
    EXPECT_EQ(system_->GetFileActions().GetCount(), 0);
    DeleteAttachedFiles(record_, "mod");
    EXPECT_EQ(system_->GetFileActions().GetCount(), 2);
    // Queued removals leave the files alone until the commit.
    EXPECT_TRUE(fs::exists(DataFile("mod", files[0]->GetOID())));
    Commit();
    EXPECT_FALSE(fs::exists(DataFile("mod", files[0]->GetOID())));
    EXPECT_FALSE(fs::exists(DataFile("mod", files[1]->GetOID())));
    // Only the data files go; both records are still members of the list.
    EXPECT_EQ(Members(record_->GetObject("Files")).size(), 2u);
    // A record without "Files", or whose "Files" is no collection.
    HObject* bare = db_.CreateObject("Object");
    ASSERT_EQ(db_.SetRootChild(bare, "Bare"), 1);
    DeleteAttachedFiles(bare, "mod");
    // Replaces the missing child with a plain string, so the second call meets a "Files" that
    // exists but can't be iterated.
    bare->SetString("Files", "not a list");
    DeleteAttachedFiles(bare, "mod");
    EXPECT_EQ(system_->GetFileActions().GetCount(), 0);
}

TEST_F(AttachedFilesTest, CopyFileValuesKeepsNameWhenSourceHasNone) {
    HObject* source = db_.CreateObject("Object");
    HObject* target = db_.CreateObject("Object");
    target->SetString("FileName", "kept.txt");
    target->SetInt("Size", 9);
    target->SetString("Type", "text");
    target->SetString("SubType", "plain");
    source->SetString("SubType", "png");
    // The source has only a "SubType". "FileName" and "Size" are overwritten only when the source
    // has them, while "Type" is taken over even when absent, so the target's "text" is emptied.
    CopyFileValues(target, source);
    EXPECT_STREQ(target->GetValue("FileName").GetText(), "kept.txt");
    EXPECT_EQ(target->GetValue("Size").GetInt(), 9);
    EXPECT_TRUE(target->GetValue("Type").IsEmpty());
    EXPECT_STREQ(target->GetValue("SubType").GetText(), "png");
    source->SetString("FileName", "new.png");
    source->SetInt("Size", 3);
    CopyFileValues(target, source);
    EXPECT_STREQ(target->GetValue("FileName").GetText(), "new.png");
    EXPECT_EQ(target->GetValue("Size").GetInt(), 3);
}

// Covers how names and ids become paths. A path is the data name, the first id and, unless it is
// 0, the second id: a, 1, 2 gives a/1/2 and a, 5, 0 gives a/5. The last argument chooses move over
// copy.
TEST_F(AttachedFilesTest, RegisterDataFileTransfer) {
    fs::create_directories(root_ + "/vesk5/file/a/1");
    std::ofstream(root_ + "/vesk5/file/a/1/2") << "x";
    HServerFileActions actions;
    // Unbuildable paths queue nothing.
    EXPECT_FALSE(RegisterDataFileTransfer(actions, "a", 0, 2, nullptr, 5, 0, false));
    // A word that is not a plain module word is refused outright.
    for (const char* word : {"..", "a/b", "a\\b", "a.b", "a\nb", "."}) {
        try {
            RegisterDataFileTransfer(actions, "a", 1, 2, word, 5, 0, false);
            // Reached only when the call returns, whether true or false; a bad word has to raise.
            ADD_FAILURE() << word;
        } catch (const HServerException& e) {
            EXPECT_EQ(e.GetCode(), 10201) << word;
        }
        // The same words are refused as source name too, here with a valid target.
        EXPECT_THROW(RegisterDataFileTransfer(actions, word, 1, 2, "a", 5, 0, false),
                     HServerException);
    }
    // A missing source name and a first target id of 0 only return false, and the count below
    // confirms that nothing was queued.
    EXPECT_FALSE(RegisterDataFileTransfer(actions, nullptr, 1, 2, "b", 5, 0, true));
    EXPECT_FALSE(RegisterDataFileTransfer(actions, "a", 1, 2, "b", 0, 0, true));
    EXPECT_EQ(actions.GetCount(), 0);
    // With a null target name the file stays under the source's name, so the copy goes to a/5.
    EXPECT_TRUE(RegisterDataFileTransfer(actions, "a", 1, 2, nullptr, 5, 0, false));
    // a/5 isn't on disk yet when this move is queued; the copy before it creates it. The pair
    // works only if the commit runs the actions in the order they were queued.
    EXPECT_TRUE(RegisterDataFileTransfer(actions, "a", 5, 0, "b", 7, 8, true));
    ASSERT_EQ(actions.GetCount(), 2);
    HPosition pos = actions.GetHeadPosition();
    // GetNext also advances pos, so these two lines read the actions in queue order.
    HServerFileAction* copy = actions.GetNext(pos);
    HServerFileAction* move = actions.GetNext(pos);
    std::string files = root_ + "/vesk5/file";
    EXPECT_EQ(copy->kind, HServerFileAction::kCopy);
    EXPECT_EQ(std::string(copy->firstPath.GetText()), files + "/a/1/2");
    EXPECT_EQ(std::string(copy->secondPath.GetText()), files + "/a/5");
    EXPECT_EQ(move->kind, HServerFileAction::kMove);
    EXPECT_EQ(std::string(move->firstPath.GetText()), files + "/a/5");
    EXPECT_EQ(std::string(move->secondPath.GetText()), files + "/b/7/8");
    actions.CommitFileActions();
    // The original survives its copy, a/5 existed only between the two actions, and b/7 was
    // created on the way, as the test makes no directory for it.
    EXPECT_TRUE(fs::exists(files + "/a/1/2"));
    EXPECT_FALSE(fs::exists(files + "/a/5"));
    EXPECT_TRUE(fs::exists(files + "/b/7/8"));
}

}  // namespace
