// The top page's list of new mails and messages over generated folders,
// checked against a brute-force model that reads the committed store
// (top_list_model.py), and its edge cases.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Message/ForumTestSupport.h"
#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderOperations.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/PersonalTools/HPersonalPrivateMessages.h"
#include "VESKTools/HVector.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"

namespace {

HValue Stamp(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

class PrivateTopListTest : public forum_test::ForumTest {
protected:
    static constexpr int32_t kBase = kNow - 100000;

    // A new element of the type, changed at mtime, filed in the folder.
    HTarget* File(HObject* folder, const char* type, int32_t ctime, int32_t mtime) {
        HTarget* e = NewMyFolderElement(GetMyFolderMap(), type, Stamp(ctime), Stamp(mtime));
        FileElementInFolder(e, folder, false);
        return e;
    }
    HTarget* Message(HObject* folder, int32_t mtime, uint32_t eid, bool read) {
        HTarget* e = File(folder, "Message", mtime - 50, mtime);
        e->SetInt("EID", static_cast<int32_t>(eid));
        e->SetInt("MID", static_cast<int32_t>(UserID(1)));
        if (read) e->SetInt("Read", 1);
        return e;
    }
    void Subscribe(const std::vector<HValue>& values) {
        HObject* cabinet = GetPersonalCabinet();
        HVector* list = AsVector(GetOrCreateChild(cabinet, "Subscribe", HTYPE_VECTOR, "Items"));
        list->RemoveAll();
        for (const HValue& v : values) list->Add(v);
    }
    void TopPage(int32_t messageRows, int32_t mailRows) {
        HObject* top = GetOrCreateChild(Personal(), "TopPage", HTYPE_TARGET, "Object");
        top->SetInt("CabinetRows", messageRows);
        top->SetInt("MailRows", mailRows);
    }
    std::vector<uint32_t> Build(int32_t rows = -1) {
        HPersonalPrivateMessages list;
        list.SetRowLimit(rows);
        std::vector<uint32_t> ids;
        HIterator* it = list.GetIterator();
        while (it->HasNext()) {
            HObject* e = it->GetNext();
            ids.push_back(e != nullptr ? e->GetOID() : 0);
        }
        EXPECT_EQ(list.GetCount(), static_cast<int32_t>(ids.size()));
        return ids;
    }
    uint32_t MapOf(HObject* folder) {
        return AsTarget(folder)->GetRelationOfKind("WhatsNew", 4)->GetOID();
    }
    std::vector<uint32_t> Model(int32_t messageRows, int32_t mailRows,
                                const std::vector<uint32_t>& maps) {
        std::string args = PersonalPath(0) + " " + std::to_string(messageRows) + " " +
                           std::to_string(mailRows);
        for (uint32_t m : maps) args += " " + std::to_string(m);
        std::istringstream out(message_test::RunCommand(
            "python3 '" + message_test::Source() +
            "/tests/QorinObject/PersonalTools/top_list_model.py' " + args + " 2>&1"));
        std::vector<uint32_t> ids;
        for (uint32_t id; out >> id;) ids.push_back(id);
        // Anything else the model printed is an error of the model's run.
        std::string rest;
        out.clear();
        std::getline(out, rest, '\0');
        EXPECT_EQ(rest, "") << "top_list_model.py";
        return ids;
    }
};

TEST_F(PrivateTopListTest, MergeEqualsTheModelOverGeneratedFolders) {
    const uint32_t workID = CreateMyFolder("Work", "", 0);
    HObject* inbox = GetInboxFolder();
    HObject* work = GetMyFolderByID(workID);
    HObject* sent = GetSentFolder();
    constexpr int32_t kElements = 2000;
    for (int32_t i = 0; i < kElements; ++i) {
        const int32_t mtime = kBase + i * 10;  // equal across the folders
        // Inbox: a rare unread mail, read mails, messages, memos.
        switch (i % 8) {
            case 0:
                if (i % 80 == 0) {
                    File(inbox, "Mail", mtime, mtime);
                    break;
                }
                [[fallthrough]];
            case 1:
            case 5:
                File(inbox, "Mail", mtime, mtime)->SetInt("Read", 1);
                break;
            case 2:
                Message(inbox, mtime, 10000 + i, i % 64 == 2);
                break;
            case 3:
                Message(inbox, mtime, 10000 + i, true)->SetTimeStamp("ATime", mtime - 1);
                break;
            default:
                File(inbox, "Memo", mtime, mtime);
        }
        // Work: read messages, some seen since, some with an out or delete
        // time, some switched off; every 16th the copy of an Inbox message.
        HTarget* m = Message(work, mtime, i % 16 == 2 ? 10000 + i : 20000 + i, true);
        switch (i % 5) {
            case 0: m->SetTimeStamp("ATime", mtime); break;
            case 1: m->SetTimeStamp("ATime", mtime + 5); m->SetTimeStamp("OutTime", mtime); break;
            case 2: m->SetInt("Unsubscribe", 1); break;
            case 3: m->SetTimeStamp("ATime", mtime + 5); m->SetTimeStamp("DeleteTime", mtime); break;
            default: m->SetInt("Out", i % 3 == 0 ? 1 : 0);
        }
        // Sent: sent mails and own messages, unchanged or followed since.
        if (i % 2 == 0) {
            File(sent, "SentMail", mtime, mtime);
        } else {
            HTarget* own = Message(sent, mtime, 30000 + i, false);
            own->SetInt("Sent", 1);
            own->SetTimeStamp("CTime", i % 3 == 0 ? mtime : mtime - 7);
        }
    }
    Subscribe({HValue("Sent"), HValue(static_cast<int32_t>(workID)), HValue("Inbox")});
    const std::vector<uint32_t> maps = {MapOf(work), MapOf(inbox), MapOf(sent)};
    TopPage(100, 100);
    Commit();

    struct Case {
        int32_t messageRows;
        int32_t mailRows;
    } cases[] = {{100, 100}, {7, 3}, {0, 100}, {100, 0}};
    for (const Case& c : cases) {
        TopPage(c.messageRows, c.mailRows);
        Commit();
        HPersonalPrivateMessages::ResetLoadCount();
        const std::vector<uint32_t> got = Build();
        // Lazy: never more elements than merge steps plus one per source.
        EXPECT_LE(HPersonalPrivateMessages::GetLoadCount(),
                  HPersonalPrivateMessages::kMaxSteps + 3);
        // The model reads the committed file once this run let it go.
        AbortRun();
        EXPECT_EQ(got, Model(c.messageRows, c.mailRows, maps))
            << c.messageRows << "/" << c.mailRows;
        EXPECT_FALSE(got.empty());
        StartRun(kNow);
    }
    // Both limits 0: empty, and no folder is read.
    TopPage(0, 0);
    HPersonalPrivateMessages::ResetLoadCount();
    EXPECT_TRUE(Build().empty());
    EXPECT_EQ(HPersonalPrivateMessages::GetLoadCount(), 0);
    TopPage(-3, 500);
    Commit();
    const std::vector<uint32_t> clamped = Build();
    AbortRun();
    EXPECT_EQ(clamped, Model(0, 100, maps));
}

TEST_F(PrivateTopListTest, EdgeCases) {
    const uint32_t workID = CreateMyFolder("Work", "", 0);
    HObject* inbox = GetInboxFolder();
    HObject* work = GetMyFolderByID(workID);
    HObject* sent = GetSentFolder();
    // Without a "Subscribe" list the Inbox and the Sent folder are shown.
    GetPersonalCabinet()->RemoveObject("Subscribe");
    // Without TopPage: at most 5 mails and 5 messages.
    std::vector<uint32_t> mails;
    for (int32_t i = 0; i < 8; ++i) mails.push_back(File(inbox, "Mail", kBase + i, kBase + i)->GetOID());
    std::vector<uint32_t> messages;
    for (int32_t i = 0; i < 8; ++i) {
        HTarget* own = Message(sent, kBase + 100 + i, 500 + i, false);
        own->SetInt("Sent", 1);
        messages.push_back(own->GetOID());
    }
    std::vector<uint32_t> got = Build();
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + 5),
              std::vector<uint32_t>(messages.rbegin(), messages.rbegin() + 5));
    EXPECT_EQ(std::vector<uint32_t>(got.begin() + 5, got.end()),
              std::vector<uint32_t>(mails.rbegin(), mails.rbegin() + 5));

    // "Sent" and a folder ID: the folder's entries first on equal MTime; a
    // message in both is shown once; a read message seen since its change
    // is shown only with an out or delete time.
    const int32_t t = kBase + 1000;
    HTarget* inWork = Message(work, t, 900, false);
    HTarget* inSent = Message(sent, t, 901, false);
    inSent->SetInt("Sent", 1);
    Message(sent, t - 1, 900, false)->SetInt("Sent", 1);  // the same message
    HTarget* seen = Message(work, t - 2, 902, true);
    seen->SetTimeStamp("ATime", t);
    HTarget* outSeen = Message(work, t - 3, 903, true);
    outSeen->SetTimeStamp("ATime", t);
    outSeen->SetTimeStamp("OutTime", t - 3);
    Subscribe({HValue("Sent"), HValue(static_cast<int32_t>(workID))});
    got = Build(3);
    EXPECT_EQ(got, (std::vector<uint32_t>{inWork->GetOID(), inSent->GetOID(), outSeen->GetOID()}));

    // An unread Inbox mail is listed until it is read.
    Subscribe({HValue("Inbox")});
    EXPECT_EQ(Build(1), std::vector<uint32_t>{mails.back()});
    MarkElementReadByID(mails.back());
    Commit();
    EXPECT_EQ(Build(1), std::vector<uint32_t>{mails[6]});
    // Nobody logged in: empty.
    Logout();
    EXPECT_TRUE(Build().empty());
}

}  // namespace
