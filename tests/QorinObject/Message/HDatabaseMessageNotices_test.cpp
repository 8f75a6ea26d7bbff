// Notices of pool messages: who gets an alert file for which event, the
// file's lines as the independent reader sees them after the commit, and
// the summary line checked against Python's cp932 codec.

#include "QorinObject/Message/HDatabaseMessageNotices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "QorinObject/Message/PoolMessageTestSupport.h"

namespace {

using pool_test::Collection;
using pool_test::Vector;

class DatabaseMessageNoticesTest : public pool_test::PoolMessageTest {
protected:
    // A follow under the message, newest of all.
    void AddFollow(HObject* message, size_t writer, const char* data, int32_t time) {
        HObject* follows = GetMessageFollows(message);
        HObject* follow = NewObjectOfClass("Object", follows);
        ASSERT_EQ(Collection(follows)->Add(follow), 1);
        follow->SetValue("UID", Int(U(writer)));
        follow->SetString("Creator", Users()[writer].name);
        follow->SetString("Data", data);
        follow->SetValue("CTime", Time(time));
    }
};

TEST_F(DatabaseMessageNoticesTest, CreateNoticeReachesTheRecipientsOnly) {
    int32_t dbid = 0;
    HObject* message = NewPoolMessage(0, {1, 2}, dbid, "line one\r\nline two");
    message->SetString("Receivers", "Hanako");
    message->SetString("Subject", "Lunch\nat noon");
    GetOrCreateChild(message, "ReadTimes", HTYPE_RECORD, "Record");
    HVector* files = Vector(GetOrCreateChild(message, "FileIDs", HTYPE_VECTOR, "Items"));
    files->Add(Int(41));
    files->Add(Int(42));
    const uint32_t oid = message->GetOID();
    EXPECT_EQ(NotifyDatabaseMessage(0, 0, message, nullptr, 0), 1);
    // Nothing but the directory reaches the disk before the commit.
    EXPECT_EQ(AlertNames(UserID(1)), "");
    CommitAll();
    const std::string name = NoticeName("c", dbid, oid);
    EXPECT_EQ(dbid, 10);  // a fresh pool fills its highest file first
    EXPECT_EQ(AlertNames(UserID(0)), "(none)");
    EXPECT_EQ(AlertNames(UserID(1)), name);
    EXPECT_EQ(AlertNames(UserID(2)), name);
    const std::string expected =
        "action=create\nAppName=Message\nDBType=Distributed\nDBKey=" + std::to_string(dbid) +
        "\nOID=" + std::to_string(oid) + "\nCreateorID=" + std::to_string(U(0)) +
        "\nCreator=Taro\nCTime=" + std::to_string(kNow - 100) + "\nModifierID=" +
        std::to_string(U(0)) + "\nModifier=Taro\nMTime=" + std::to_string(kNow - 100) +
        "\nSubject=Lunch at noon\nData=line one line two\nFileCount=2\nDelay=0\nURL=\n"
        "extra=Hanako\nextra=1\nextra=2\nextra=\nlines=20\n";
    EXPECT_EQ(ReadAlert(UserID(1), name), expected);
}

// The targets as they were found before the stored lists were walked in
// order: each element reached by its index, known users only, "skip" left
// out.
std::vector<uint32_t> IndexWalk(HVector* list, uint32_t skip) {
    HCollection* known = AsCollection(GetGeneralSystem()->GetObject("Users"));
    std::vector<uint32_t> ids;
    for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
        const uint32_t id = list->GetAt(i).GetDWord();
        if (id != skip && id != 0 && known->Lookup(id) != nullptr) ids.push_back(id);
    }
    return ids;
}

// Each ID once, in the order first found, as the queued item lists them.
std::string Once(const std::vector<uint32_t>& ids) {
    std::vector<uint32_t> seen;
    std::string out;
    for (uint32_t id : ids) {
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        out += std::to_string(id) + " ";
    }
    return out;
}

std::string QueuedUsers() {
    HItems<HUniversalFileItem>& queue = GetAlertManager().GetWriteQueue();
    if (queue.GetCount() != 1) return "queued items: " + std::to_string(queue.GetCount());
    const HDWordArray& users = queue.GetAt(queue.GetHeadPosition())->GetUsers();
    std::vector<uint32_t> ids;
    for (int32_t i = 0; i < users.GetSize(); ++i) ids.push_back(users.GetAt(i));
    return Once(ids);
}

TEST_F(DatabaseMessageNoticesTest, StoredListsWalkedInOrderGiveTheTargetsTheIndexWalkGave) {
    int32_t dbid = 0;
    // The writer is a recipient, so that only the lists name the targets;
    // unknown, zero and repeated IDs stand among them.
    HObject* message = NewPoolMessage(0, {2, 0, 1}, dbid);
    HVector* recipients = Vector(message->GetObject("UIDs"));
    for (int32_t id : {987654, 0, U(2), U(1)}) recipients->Add(Int(id));
    HVector* out = Vector(GetOrCreateChild(message, "OutUIDs", HTYPE_VECTOR, "Items"));
    for (int32_t id : {U(1), 555, U(2)}) out->Add(Int(id));
    std::vector<uint32_t> deleted = IndexWalk(out, 0);
    const std::vector<uint32_t> all = IndexWalk(recipients, 0);
    deleted.insert(deleted.end(), all.begin(), all.end());
    ASSERT_EQ(all, (std::vector<uint32_t>{UserID(2), UserID(0), UserID(1), UserID(2), UserID(1)}));
    struct Case {
        int32_t kind;
        int32_t subKind;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {0, 0, all},
        {1, 0, all},
        {2, 0, deleted},
        {3, 3, IndexWalk(recipients, UserID(0))},
    };
    for (const Case& c : cases) {
        GetAlertManager().Reset();
        EXPECT_EQ(NotifyDatabaseMessage(c.kind, c.subKind, message, nullptr, 0), 1);
        EXPECT_EQ(QueuedUsers(), Once(c.expected)) << c.kind;
    }
    GetAlertManager().Reset();
}

TEST_F(DatabaseMessageNoticesTest, TargetsOfEachEvent) {
    int32_t dbid = 0;
    HObject* message = NewPoolMessage(0, {1}, dbid);
    AddFollow(message, 1, "a reply", kNow - 50);
    const uint32_t oid = message->GetOID();
    // A follow notice reaches the writer, who is no recipient, first.
    EXPECT_EQ(NotifyDatabaseMessage(1, 1, message, nullptr, 0), 1);
    // A deletion also reaches the users taken out.
    HVector* out = Vector(GetOrCreateChild(message, "OutUIDs", HTYPE_VECTOR, "Items"));
    out->Add(Int(U(2)));
    EXPECT_EQ(NotifyDatabaseMessage(2, 0, message, nullptr, 0), 1);
    // Kinds above 3 write nothing.
    EXPECT_EQ(NotifyDatabaseMessage(4, 0, message, nullptr, 0), 0);
    CommitAll();
    const std::string m = NoticeName("m", dbid, oid);
    const std::string d = NoticeName("d", dbid, oid);
    EXPECT_EQ(AlertNames(UserID(0)), d + " " + m);
    EXPECT_EQ(AlertNames(UserID(1)), d + " " + m);
    EXPECT_EQ(AlertNames(UserID(2)), d);
    const std::string follow = ReadAlert(UserID(0), m);
    EXPECT_NE(follow.find("action=follow\n"), std::string::npos) << follow;
    EXPECT_NE(follow.find("\nModifierID=" + std::to_string(U(1)) + "\nModifier=Hanako\nMTime=" +
                          std::to_string(kNow - 50) + "\n"),
              std::string::npos)
        << follow;
    EXPECT_NE(follow.find("\nData=a reply\n"), std::string::npos) << follow;
    // A deletion carries no author and no text.
    const std::string deleted = ReadAlert(UserID(2), d);
    EXPECT_NE(deleted.find("\nModifierID=0\nModifier=\nMTime=0\nSubject=Lunch\nData=\n"),
              std::string::npos)
        << deleted;
}

TEST_F(DatabaseMessageNoticesTest, OutAddAndExplicitUsers) {
    int32_t dbid = 0;
    // The writer is a recipient himself.
    HObject* message = NewPoolMessage(0, {0, 1}, dbid);
    message->SetValue("ContentsMTime", Time(kNow - 10));
    message->SetValue("ContentsMID", Int(U(0)));
    message->SetString("ContentsModifier", "Taro");
    const uint32_t oid = message->GetOID();
    EXPECT_EQ(NotifyDatabaseMessage(3, 3, message, nullptr, 0), 1);
    // Given users get it in their order; IDs the system does not know get no
    // directory at all.
    const uint32_t given[] = {UserID(2), 987654u, 0u};
    EXPECT_EQ(NotifyDatabaseMessage(1, 0, message, given, 3), 1);
    const uint32_t nobody[] = {987654u};
    EXPECT_EQ(NotifyDatabaseMessage(1, 0, message, nobody, 1), 0);
    CommitAll();
    const std::string a = NoticeName("a", dbid, oid);
    const std::string m = NoticeName("m", dbid, oid);
    EXPECT_EQ(AlertNames(UserID(0)), "(none)");
    EXPECT_EQ(AlertNames(UserID(1)), a);
    EXPECT_EQ(AlertNames(UserID(2)), m);
    EXPECT_FALSE(std::filesystem::exists(NotifyDirectory(987654u)));
    EXPECT_FALSE(std::filesystem::exists(NotifyDirectory(0)));
    EXPECT_NE(ReadAlert(UserID(1), a).find("action=out\n"), std::string::npos);
    // A contents change reports its own author and time.
    const std::string modify = ReadAlert(UserID(2), m);
    EXPECT_NE(modify.find("action=modify\n"), std::string::npos) << modify;
    EXPECT_NE(modify.find("\nModifierID=" + std::to_string(U(0)) + "\nModifier=Taro\nMTime=" +
                          std::to_string(kNow - 10) + "\n"),
              std::string::npos)
        << modify;
    EXPECT_NE(modify.find("extra=0\nextra=2\nextra=" + std::to_string(kNow - 10) + "\n"),
              std::string::npos)
        << modify;
}

TEST_F(DatabaseMessageNoticesTest, RecipientsThatAreNoListRaise101) {
    int32_t dbid = 0;
    HObject* message = NewPoolMessage(0, {1}, dbid);
    message->RemoveObject("UIDs");
    ASSERT_NE(GetOrCreateChild(message, "UIDs", HTYPE_RECORD, "Record"), nullptr);
    EXPECT_EQ(forum_test::CodeOf([&] { NotifyDatabaseMessage(0, 0, message, nullptr, 0); }), 101);
    CommitAll();
    EXPECT_EQ(AlertNames(UserID(1)), "(none)");
}

TEST_F(DatabaseMessageNoticesTest, SummaryAgainstPythonCp932) {
    // "日本語テキスト" in Shift_JIS.
    const std::string kanji = "\x93\xfa\x96\x7b\x8c\xea\x83\x65\x83\x4c\x83\x58\x83\x67";
    const struct {
        std::string text;
        size_t bytes;
    } cases[] = {
        {std::string(200, 'a'), 128},
        {std::string(127, 'a') + kanji, 129},
        {std::string(126, 'a') + kanji, 128},
        {"a\r\nb", 3},
        {"a\rb\nc\n\r", 7},
        {"", 0},
        {kanji, kanji.size()},
    };
    // One Python run checks every case: the summary decodes as whole
    // characters and is the normalised text cut at the first character
    // that ends at or after byte 128.
    const std::string checker =
        "import sys\n"
        "a=sys.argv[1:]\n"
        "for s,g in zip(a[0::2],a[1::2]):\n"
        "    src=open(s,'rb').read().decode('cp932')\n"
        "    got=open(g,'rb').read()\n"
        "    flat=src.replace('\\r\\n',' ').replace('\\r',' ').replace('\\n',' ')\n"
        "    want=''\n"
        "    for ch in flat:\n"
        "        if len(want.encode('cp932'))>=128: break\n"
        "        want+=ch\n"
        "    print(len(got), got.decode('cp932')==want)\n";
    const std::string dir = DataDirectory() + "/";
    std::string args;
    std::string expected;
    int i = 0;
    for (const auto& c : cases) {
        const HString summary = MakeMessageNoticeSummary(c.text.c_str());
        EXPECT_EQ(static_cast<size_t>(summary.GetLength()), c.bytes) << c.text;
        const std::string src = dir + "src" + std::to_string(i);
        const std::string got = dir + "got" + std::to_string(i++);
        std::ofstream(src, std::ios::binary) << c.text;
        std::ofstream(got, std::ios::binary) << std::string(summary.GetText(), summary.GetLength());
        args += " " + Quote(src) + " " + Quote(got);
        expected += std::to_string(c.bytes) + " True\n";
    }
    EXPECT_EQ(Python(checker, args), expected);
    EXPECT_STREQ(MakeMessageNoticeSummary("a\r\nb").GetText(), "a b");
}

}  // namespace
