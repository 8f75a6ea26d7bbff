// Documents written from drafts, their notify lists, locks and comments,
// and the files that follow them, read back from the file tree after
// commit.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ProjectTestSupport.h"
#include "QorinObject/Project/HProjectDocs.h"
#include "VESKTools/HDWordArray.h"
#include "server/HMultipart.h"

namespace {

using namespace project_test;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Users: 0 writer (login), 1 and 2 members and readers, 3 no member.
class ProjectDocsTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        Login(0);
        m_pid = MakeProject("P", {0, 1, 2}, 0);
        m_other = MakeProject("Other", {0}, 0);
        NextRun();
        Login(0);
    }
    HObject* Project() { return GetProject(m_pid, false); }
    HObject* Doc(uint32_t id) { return Coll(Project()->GetObject("DocSet"))->Lookup(id); }
    std::string DataFile(uint32_t id) { return FileDirectory() + "/Project/" + std::to_string(id); }
    int32_t Dnts(size_t user, uint32_t doc) {
        HObject* stamps = GetProjectUser(Project(), UserID(user))->GetObject("DNTS");
        return stamps == nullptr
                   ? -1
                   : static_cast<HRecord*>(stamps->QueryType(HTYPE_RECORD))->GetItem(doc).GetInt();
    }
    // A document with a file, written from a draft that tells users 1, 2
    // and 3 (3 is no member and is not told).
    uint32_t WriteDocument() {
        NewProjectDocDraft(m_pid);
        SetProjectDocDraft("Spec", "text", false, AddUpload("File", "spec.txt", "text/plain", "SPEC"));
        HProperties members;
        for (size_t u : {1u, 2u, 3u}) PutInt(members, "Members", UserID(u));
        SetProjectDocDraftMembers(members);
        return AddProjectDoc(m_pid, Project()->GetOID(), "G1");
    }
    uint32_t m_pid = 0;
    uint32_t m_other = 0;
};

TEST_F(ProjectDocsTest, CommentsRewindReadersStampsAndFilesFollowTheDocument) {
    SetTime("ts.1000");
    const uint32_t doc = WriteDocument();
    EXPECT_STREQ(Doc(doc)->GetValue("FileName").GetText(), "spec.txt");
    EXPECT_STREQ(Doc(doc)->GetValue("CGroup").GetText(), "G1");
    EXPECT_EQ(Dnts(1, doc), 1000);
    EXPECT_FALSE(IsDocNotified(m_pid, doc, UserID(3)));
    EXPECT_EQ(AddProjectDocComment(m_pid, doc, "", "G", nullptr), 0u) << "nothing to add";
    // One upload per field and request, as a browser sends them.
    NextRun();
    Login(0);
    SetTime("ts.2000");
    const uint32_t c1 = AddProjectDocComment(m_pid, doc, "first", "G", nullptr);
    SetTime("ts.3000");
    AddUpload("File", "shot.png", "image/png", "PNG");
    const uint32_t c2 = AddProjectDocComment(m_pid, doc, "", "G", &GetMultiPart());
    ASSERT_NE(c2, 0u);
    EXPECT_EQ(IDsOf(Doc(doc)->GetObject("Comments")), (std::vector<uint32_t>{c2, c1}));
    EXPECT_EQ(Dnts(1, doc), 3000);
    EXPECT_EQ(Doc(doc)->GetValue("LastModified").GetInt(), 3000);
    NextRun();
    // A document on another project, with a file that must stay.
    Login(0);
    HObject* otherProject = GetProject(m_other, false);
    NewProjectDocDraft(m_other);
    SetProjectDocDraft("O", "", false, AddUpload("File", "o.txt", "text/plain", "KEEP"));
    const uint32_t otherDoc = AddProjectDoc(m_other, otherProject->GetOID(), "");
    NextRun();
    EXPECT_EQ(Slurp(DataFile(doc)), "SPEC");
    EXPECT_EQ(Slurp(DataFile(c2)), "PNG");

    // Deleting the newest comment rewinds to the older one's time.
    Login(0);
    DeleteProjectDocComment(m_pid, doc, c2);
    EXPECT_EQ(Dnts(1, doc), 2000);
    DeleteProjectDocComment(m_pid, doc, c1);
    EXPECT_EQ(Dnts(2, doc), 1000) << "no comment left: the document's CTime";
    NextRun();
    EXPECT_FALSE(std::filesystem::exists(DataFile(c2)));

    Login(0);
    SetTime("ts.4000");
    const uint32_t c3 = AddProjectDocComment(m_pid, doc, "again", "G", nullptr);
    AddUpload("File", "again.png", "image/png", "PNG2");
    AttachProjectCommentFile(Coll(Doc(doc)->GetObject("Comments"))->Lookup(c3), &GetMultiPart());
    NextRun();
    EXPECT_EQ(Slurp(DataFile(c3)), "PNG2");
    Login(0);
    DeleteProjectDoc(m_pid, doc);
    EXPECT_EQ(Doc(doc), nullptr);
    EXPECT_FALSE(IsDocNotified(m_pid, doc, UserID(1)));
    NextRun();
    EXPECT_FALSE(std::filesystem::exists(DataFile(doc)));
    EXPECT_FALSE(std::filesystem::exists(DataFile(c3)));
    EXPECT_EQ(Slurp(DataFile(otherDoc)), "KEEP");
}

TEST_F(ProjectDocsTest, NotifyListsLocksAndChanges) {
    SetTime("ts.1000");
    const uint32_t doc = WriteDocument();
    // Member 1's value empty: removed and its notice cleared; a non-member
    // is ignored; member 2 stays.
    HProperties wanted;
    Put(wanted, std::to_string(UserID(1)).c_str(), "");
    Put(wanted, std::to_string(UserID(2)).c_str(), "on");
    Put(wanted, std::to_string(UserID(3)).c_str(), "on");
    SetProjectDocNotify(m_pid, doc, wanted);
    // User 3 is no project member: the list keeps it, untouched.
    EXPECT_EQ(IntsOf(Doc(doc)->GetObject("Notify")),
              (std::vector<int32_t>{static_cast<int32_t>(UserID(2)), static_cast<int32_t>(UserID(3))}));
    EXPECT_FALSE(IsDocNotified(m_pid, doc, UserID(1)));
    EXPECT_TRUE(IsDocNotified(m_pid, doc, UserID(2)));
    HDWordArray ids;
    ids.Add(UserID(1));
    SetProjectDocNotifyIDs(m_pid, doc, ids);
    EXPECT_TRUE(IsDocNotified(m_pid, doc, UserID(1)));
    EXPECT_FALSE(IsDocNotified(m_pid, doc, UserID(2)));
    EXPECT_EQ(Doc(doc)->GetValue("NMTime").GetInt(), 1000);

    SetTime("ts.1500");
    LockProjectDoc(m_pid, doc);
    EXPECT_EQ(Doc(doc)->GetValue("EID").GetInt(), static_cast<int32_t>(UserID(0)));
    EXPECT_EQ(Doc(doc)->GetValue("ETime").GetInt(), 1500);
    UnlockProjectDoc(m_pid, doc);
    EXPECT_TRUE(Doc(doc)->GetValue("EID").IsEmpty());
    LockProjectDoc(m_pid, doc);
    NextRun();
    EXPECT_EQ(Slurp(DataFile(doc)), "SPEC");

    // A change from a draft without a file drops the document's file,
    // moves it under a task and releases the lock.
    Login(0);
    HObject* project = Project();
    HObject* task = AddTask(project, project, "K");
    LoadProjectDocDraft(m_pid, doc);
    HObject* draft = GetPersonalProjectDraft();
    EXPECT_EQ(draft->GetObject("File")->GetValue("Size").GetInt(), 4);
    SetProjectDocDraft("Spec 2", "new", true, nullptr);
    HProperties remove;
    PutInt(remove, "Member", UserID(1));
    RemoveProjectDocDraftMembers(remove);
    HProperties masters;
    PutInt(masters, "Master", UserID(2));
    PutInt(masters, "master", UserID(2));
    AddProjectDocDraftMasters(masters);
    EXPECT_EQ(IntsOf(draft->GetObject("Notify")), (std::vector<int32_t>{static_cast<int32_t>(UserID(2))}));
    ModifyProjectDoc(m_pid, doc, task->GetOID(), "G2");
    EXPECT_STREQ(Doc(doc)->GetValue("Name").GetText(), "Spec 2");
    EXPECT_TRUE(Doc(doc)->GetValue("FileName").IsEmpty());
    EXPECT_TRUE(Doc(doc)->GetValue("EID").IsEmpty());
    EXPECT_STREQ(Doc(doc)->GetValue("MGroup").GetText(), "G2");
    EXPECT_EQ(Tgt(Doc(doc))->GetRelation("Parent"), task);
    EXPECT_EQ(IDsOf(Tgt(project)->GetRelation("Documents")), (std::vector<uint32_t>{}));
    NextRun();
    EXPECT_FALSE(std::filesystem::exists(DataFile(doc)));
    // Loading a document whose file is missing: "Size" -1 and 10302.
    Login(0);
    Doc(doc)->SetString("FileName", "gone.txt");
    EXPECT_EQ(CodeOf([&] { LoadProjectDocDraft(m_pid, doc); }), 10302);
    EXPECT_EQ(GetPersonalProjectDraft()->GetObject("File")->GetValue("Size").GetInt(), -1);
    DiscardProjectDocDraft();
    EXPECT_EQ(GetPersonalProject()->GetObject("Draft"), nullptr);
    DiscardProjectDocDraft();
}

TEST_F(ProjectDocsTest, WritingNeedsAMemberWhoCanReadAndCommentsTheirWriters) {
    SetTime("ts.1000");
    const uint32_t doc = WriteDocument();
    const uint32_t comment = AddProjectDocComment(m_pid, doc, "mine", "", nullptr);
    NextRun();
    Web(true);
    Login(3);  // no member
    const struct {
        const char* what;
        std::function<void()> step;
    } refused[] = {
        {"comment", [&] { AddProjectDocComment(m_pid, doc, "x", "", nullptr); }},
        {"lock", [&] { LockProjectDoc(m_pid, doc); }},
        {"delete", [&] { DeleteProjectDoc(m_pid, doc); }},
        {"delete comment", [&] { DeleteProjectDocComment(m_pid, doc, comment); }},
    };
    for (const auto& r : refused) EXPECT_EQ(CodeOf(r.step), 10103) << r.what;
    // Private projects: a reader who cannot see the project cannot copy a
    // document out of it.
    System().GetObject("Project")->SetString("Access", "1");
    Project()->SetInt("Private", 1);
    EXPECT_EQ(CodeOf([&] { LoadProjectDocDraft(m_pid, doc); }), 10103);
    AbortRun();
    Login(1);  // a member, not the comment's writer nor the document's
    EXPECT_EQ(CodeOf([&] { DeleteProjectDocComment(m_pid, doc, comment); }), 10103);
    EXPECT_NE(AddProjectDocComment(m_pid, doc, "reply", "", nullptr), 0u);
    AbortRun();
    Login(0);
    EXPECT_EQ(CodeOf([&] { DeleteProjectDocComment(m_pid, doc, comment); }), 0);
}

}  // namespace
