// Write faults in the messages: a private message with a long note and an
// attachment, sent and committed.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "QorinObject/Message/ForumTestSupport.h"
#include "QorinObject/Message/HMessageSending.h"
#include "faults/WriteFaultLoop.h"
#include "server/HMultipart.h"

namespace {

class MessageWriteFaults : public forum_test::ForumTest {};

TEST_F(MessageWriteFaults, MessageSentAndCommitted) {
    // Every user's personal database exists already (a first use makes
    // one, whatever the run then does); the loop's runs start from a data
    // system that has opened nothing.
    for (size_t user = 0; user < 3; ++user) {
        Login(user);
        ASSERT_NE(Personal(), nullptr);
    }
    CommitRun();
    write_faults::ExpectNoWriteFaults("message send and commit", Root(), [&] {
        StartRun(kNow);
        HProperties args;
        Arg(args, "Subject", "Lunch");
        // Long enough that the commit must grow message.odbx.
        Arg(args, "Data", std::string(40000, 'n'));
        const std::string upload = Root() + "/upload-menu.txt";
        std::ofstream(upload, std::ios::binary) << std::string(5000, 'm');
        HMultiPart uploads;
        HFileItem* item = uploads.Add("File");
        item->value.SetCString("menu.txt");
        if (!item->AttachFile("text/plain", upload.c_str())) return false;
        const uint32_t recipients[] = {UserID(1), UserID(2)};
        if (SendMessage(args, uploads, recipients, 2) == 0) return false;
        CommitRun();
        return true;
    });
}

}  // namespace
