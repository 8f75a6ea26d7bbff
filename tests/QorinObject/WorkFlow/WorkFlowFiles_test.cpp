// Attached files: records in the owner's "Files", data files in the
// workflow tree or the login user's personal tree, queued until commit.

#include <filesystem>
#include <string>

#include "QorinObject/WorkFlow/HWorkFlowFiles.h"
#include "QorinObject/WorkFlow/WorkFlowTestSupport.h"
#include "server/HDataPath.h"

using namespace workflow_test;

namespace {

// Follows attached files from upload through copy, move and removal to the commit. The owner
// decides the tree: a work's files lie in the workflow tree, a draft's in the login user's
// directory, and the record's ID is the file name in both. Uploads reach the disk at once, while
// copies, moves and deletions wait in a queue until CommitRun, so the tests look at the disk on
// both sides of a commit. A user is logged in from the start because the personal tree cannot be
// found without one.
class WorkFlowFilesTest : public WorkFlowTest {
protected:
    void SetUp() override {
        WorkFlowTest::SetUp();
        m_user = AddUser("requester");
        Login(m_user);
    }
    // A stored object of the personal database (a draft).
    HObject* NewDraft() {
        HObject* drafts = GetDraftWorks();
        HObject* draft = NewObjectOfClass("WorkFlowWork", drafts);
        EXPECT_EQ(AsCollection(drafts)->Add(draft), 1);
        return draft;
    }
    std::string WorkFlowFile(uint32_t id) { return FilePath("WorkFlow/" + std::to_string(id)); }
    std::string PersonalFile(uint32_t id) {
        return FilePath("Personal/" + std::to_string(m_user) + "/" + std::to_string(id));
    }
    // Asks IsWorkFlowStorage for the tree, so the copy loop can check either kind of destination
    // with one call.
    std::string FileOf(HObject* owner, uint32_t id) {
        return IsWorkFlowStorage(owner) ? WorkFlowFile(id) : PersonalFile(id);
    }
    int32_t QueuedActions() { return m_system->GetFileActions().GetCount(); }

    uint32_t m_user = 0;
};

TEST_F(WorkFlowFilesTest, UploadIsWrittenAtOnceAndItsNameStaysADisplayName) {
    HObject* work = NewWork(m_user);
    HObject* draft = NewDraft();
    EXPECT_TRUE(IsWorkFlowStorage(work));
    EXPECT_FALSE(IsWorkFlowStorage(draft));
    // Without uploads no record is made, and not even an empty "Files" list appears.
    EXPECT_EQ(AttachUploadedFiles(work), nullptr);
    EXPECT_EQ(work->GetObject("Files"), nullptr);
    // Path parts and a control byte must survive in the record unchanged while the file on disk is
    // named by the ID. The \x01 escape ends at the slash, which is no hex digit.
    const std::string hostile = "../../etc/passwd\x01/x";
    AddUpload("12", hostile.c_str(), "first bytes", "application/pdf");
    AddUpload("13", "plain", "second", "");
    // Attaches both uploads and answers the record of the last one.
    HObject* last = AttachUploadedFiles(work);
    ASSERT_NE(last, nullptr);
    HCollection* files = AsCollection(work->GetObject("Files"));
    ASSERT_EQ(files->GetCount(), 2);
    HObject* first = files->GetHead();
    EXPECT_EQ(std::string(first->GetValue("FileName").GetText()), hostile);
    // The content type is split at its slash. The second upload came with an empty type, which
    // gives two empty strings instead of missing values.
    EXPECT_STREQ(first->GetValue("Type").GetText(), "application");
    EXPECT_STREQ(first->GetValue("SubType").GetText(), "pdf");
    EXPECT_EQ(first->GetValue("Size").GetInt(), 11);
    EXPECT_EQ(first->GetValue("TimeStamp").GetType(), HValue::TYPE_TIMESTAMP);
    EXPECT_EQ(first->GetValue("TimeStamp").GetInt(), m_system->GetRequestTime());
    EXPECT_STREQ(last->GetValue("Type").GetText(), "");
    EXPECT_STREQ(last->GetValue("SubType").GetText(), "");
    // Written at once under the record's ID, before any commit.
    EXPECT_EQ(ReadFileBytes(WorkFlowFile(first->GetOID())), "first bytes");
    EXPECT_EQ(ReadFileBytes(WorkFlowFile(last->GetOID())), "second");
    // The personal tree needs the login user.
    AddUpload("14", "mine", "personal bytes");
    HObject* own = AddUploadedFile(draft, GetMultiPart().Find("14", nullptr));
    EXPECT_EQ(ReadFileBytes(PersonalFile(own->GetOID())), "personal bytes");
    Login(0);
    // The upload is still present; what is missing is the login user, and so the directory to
    // write to.
    EXPECT_EQ(CodeOf([&] { AddUploadedFile(draft, GetMultiPart().Find("14", nullptr)); }), 10102);
    CommitRun();
    EXPECT_EQ(ReadFileBytes(WorkFlowFile(first->GetOID())), "first bytes");
    // Nothing but the numbered files exists in the trees.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(FilePath(""))) {
        if (entry.is_regular_file()) ++entries;
    }
    // Two files of the work and one of the draft; the refused upload left nothing behind.
    EXPECT_EQ(entries, 3u);
}

// The four combinations of copy and move between the workflow tree and the
// personal tree, checked byte for byte after the commit.
TEST_F(WorkFlowFilesTest, CopiesAndMovesLandInTheirTreesAtCommit) {
    HObject* work = NewWork(m_user);
    HObject* draft = NewDraft();
    // The length is given because the text holds a zero byte: 8 + 1 + 5 + 1 = 15. Without it the
    // string would end after "workflow".
    const std::string workBytes("workflow\0bytes\xff", 15);
    const std::string draftBytes = "personal file";
    HObject* workFile = AddUploadedFile(work, AddUpload("1", "w.bin", workBytes));
    HObject* draftFile = AddUploadedFile(draft, AddUpload("2", "d.txt", draftBytes));
    CommitRun();
    const uint32_t w = workFile->GetOID(), d = draftFile->GetOID();
    // Copies leave their sources.
    const struct {
        HObject* destination;
        HObject* source;
        uint32_t id;
        const std::string* bytes;
    } copies[] = {{work, work, w, &workBytes},
                  {draft, work, w, &workBytes},
                  {work, draft, d, &draftBytes},
                  {draft, draft, d, &draftBytes}};
    std::vector<std::pair<std::string, const std::string*>> expected;
    for (const auto& c : copies) {
        // The record is complete at once, with size and name from the source, although its data
        // file does not exist before the commit.
        HObject* record = CopyAttachedFile(c.destination, c.source, c.id);
        EXPECT_EQ(record->GetValue("Size").GetInt(), static_cast<int32_t>(c.bytes->size()));
        EXPECT_EQ(record->GetValue("FileName"), c.source == work ? HValue("w.bin") : HValue("d.txt"));
        expected.emplace_back(FileOf(c.destination, record->GetOID()), c.bytes);
        EXPECT_FALSE(std::filesystem::exists(expected.back().first));  // queued only
    }
    CommitRun();
    for (const auto& e : expected) EXPECT_EQ(ReadFileBytes(e.first), *e.second) << e.first;
    EXPECT_EQ(ReadFileBytes(WorkFlowFile(w)), workBytes);
    EXPECT_EQ(ReadFileBytes(PersonalFile(d)), draftBytes);

    // Moves: each source record leaves its list and its file its tree; the
    // stored size travels with the record.
    workFile->SetValue("Size", HValue(4242));
    // 4242 is not the real size of 15 bytes, so finding it in the new record proves that a move
    // takes over the stored number and does not measure the file.
    HObject* toDraft = MoveAttachedFile(draft, work, w);
    EXPECT_EQ(toDraft->GetValue("Size").GetInt(), 4242);
    // The source record leaves its list at once, unlike its data file, which stays until the
    // commit.
    EXPECT_EQ(AsCollection(work->GetObject("Files"))->ContainsOID(w), 0);
    HObject* toWork = MoveAttachedFile(work, draft, d);
    CommitRun();
    EXPECT_EQ(ReadFileBytes(PersonalFile(toDraft->GetOID())), workBytes);
    EXPECT_EQ(ReadFileBytes(WorkFlowFile(toWork->GetOID())), draftBytes);
    EXPECT_FALSE(std::filesystem::exists(WorkFlowFile(w)));
    EXPECT_FALSE(std::filesystem::exists(PersonalFile(d)));
    // The moved records go at the commit: their IDs are taken before it.
    const uint32_t movedWork = toWork->GetOID();
    // A move within one owner also makes a new record with a new ID, so the data file changes its
    // name and the old one must be gone.
    const uint32_t withinWork = MoveAttachedFile(work, work, movedWork)->GetOID();
    const uint32_t withinDraft = MoveAttachedFile(draft, draft, toDraft->GetOID())->GetOID();
    CommitRun();
    EXPECT_EQ(ReadFileBytes(WorkFlowFile(withinWork)), draftBytes);
    EXPECT_EQ(ReadFileBytes(PersonalFile(withinDraft)), workBytes);
    EXPECT_FALSE(std::filesystem::exists(WorkFlowFile(movedWork)));
}

// A draft update attaches every upload and its File item takes its own
// again: both records keep their data through the commit.
TEST_F(WorkFlowFilesTest, OneUploadTwiceInOneRequestCommits) {
    HObject* draft = NewDraft();
    HFileItem* upload = AddUpload("5", "twice.txt", "twice");
    HObject* first = AddUploadedFile(draft, upload);
    HObject* second = AddUploadedFile(draft, upload);
    // The queue counts uploads here, not records: two records of one upload leave a single action.
    EXPECT_EQ(QueuedActions(), 1);
    CommitRun();
    EXPECT_EQ(ReadFileBytes(PersonalFile(first->GetOID())), "twice");
    EXPECT_EQ(ReadFileBytes(PersonalFile(second->GetOID())), "twice");
}

TEST_F(WorkFlowFilesTest, FailedRequestKeepsOnlyTheUploadWrittenAtOnce) {
    HObject* work = NewWork(m_user);
    HObject* draft = NewDraft();
    HObject* kept = AddUploadedFile(work, AddUpload("1", "a", "kept"));
    CommitRun();
    HObject* upload = AddUploadedFile(draft, AddUpload("2", "b", "at once"));
    HObject* copy = CopyAttachedFile(draft, work, kept->GetOID());
    // One action belongs to the upload, although its file is already written, and one to the copy.
    ASSERT_EQ(QueuedActions(), 2);
    // The request fails here: no commit, the queue is dropped with the run.
    EXPECT_EQ(ReadFileBytes(PersonalFile(upload->GetOID())), "at once");
    // The copy has its record, but its data would have come with the commit.
    EXPECT_FALSE(std::filesystem::exists(PersonalFile(copy->GetOID())));
}

TEST_F(WorkFlowFilesTest, MissingSourcesAndRecords) {
    HObject* work = NewWork(m_user);
    HObject* draft = NewDraft();
    HObject* record = AddUploadedFile(work, AddUpload("1", "a", "bytes"));
    CommitRun();
    // Takes the data file away behind the record's back, so the record is found but its source is
    // not.
    ASSERT_TRUE(std::filesystem::remove(WorkFlowFile(record->GetOID())));
    EXPECT_EQ(CodeOf([&] { CopyAttachedFile(draft, work, record->GetOID()); }), 10302);
    // The failed copy still leaves a record in the destination, with -1 as its size.
    HCollection* files = AsCollection(draft->GetObject("Files"));
    ASSERT_EQ(files->GetCount(), 1);
    EXPECT_EQ(files->GetHead()->GetValue("Size").GetInt(), -1);
    EXPECT_EQ(CodeOf([&] { MoveAttachedFile(draft, work, record->GetOID()); }), 10302);
    // An ID that is not in the list and an owner that has no "Files" list at all answer alike.
    EXPECT_EQ(CodeOf([&] { CopyAttachedFile(draft, work, record->GetOID() + 100); }), 501);
    EXPECT_EQ(CodeOf([&] { CopyAttachedFile(work, NewWork(m_user), 1); }), 501);
    // None of the refused calls may leave an action that a later commit would carry out.
    EXPECT_EQ(QueuedActions(), 0);
}

TEST_F(WorkFlowFilesTest, RemovingQueuesTheDeletionOfDataFiles) {
    HObject* work = NewWork(m_user);
    HObject* draft = NewDraft();
    HObject* a = AddUploadedFile(work, AddUpload("1", "a", "A"));
    HObject* b = AddUploadedFile(work, AddUpload("2", "b", "B"));
    HObject* c = AddUploadedFile(draft, AddUpload("3", "c", "C"));
    CommitRun();
    // Taken now because the record of a removed file may be gone after the commit.
    const uint32_t aID = a->GetOID(), bID = b->GetOID(), cID = c->GetOID();
    // The ID exists, but in the draft's list. The work answers 0 and queues nothing.
    EXPECT_EQ(RemoveAttachedFile(work, cID), 0);
    EXPECT_EQ(QueuedActions(), 0);
    // The record goes at once and the data file at the commit.
    EXPECT_EQ(RemoveAttachedFile(work, aID), 1);
    EXPECT_EQ(AsCollection(work->GetObject("Files"))->GetCount(), 1);
    EXPECT_EQ(RemoveAllFiles(draft), 0);
    EXPECT_EQ(AsCollection(draft->GetObject("Files"))->GetCount(), 1);  // records stay
    EXPECT_TRUE(std::filesystem::exists(WorkFlowFile(aID)));
    CommitRun();
    EXPECT_FALSE(std::filesystem::exists(WorkFlowFile(aID)));
    EXPECT_TRUE(std::filesystem::exists(WorkFlowFile(bID)));
    EXPECT_FALSE(std::filesystem::exists(PersonalFile(cID)));
    EXPECT_EQ(RemoveAllFiles(NewWork(m_user)), 0);  // no "Files"
    // A plain object is neither a work nor a draft, so both removals refuse it before looking for
    // files.
    HObject* loose = NewObjectOfClass("Object", work);
    EXPECT_EQ(CodeOf([&] { RemoveAttachedFile(loose, aID); }), 101);
    EXPECT_EQ(CodeOf([&] { RemoveAllFiles(loose); }), 101);
    Login(0);
    EXPECT_EQ(CodeOf([&] { RemoveAllFiles(draft); }), 10102);
}

}  // namespace
