// Settings of the mail-to-record import: field roles and their types, the
// header list, admitted senders (with user entries gone stale after a data
// take-over), kept-mail UIDs, Reset and CopyFrom, and the login test against
// a loopback dovecot, its refusals compared with Python's poplib.

#include "db/HDBMailRecordConf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "DBViewSupport.h"
#include "NotifyMailServers.h"
#include "QorinObject/Mail/HMailException.h"
#include "VESKTools/HException.h"
#include "VESKTools/HVector.h"
#include "maillib/CSocketIO.h"
#include "maillib/TestCerts.h"
#include "odb/HObjectCasts.h"

using namespace db_test;

namespace {

// Tests reach the settings through did_, the database that RecordsFixture provides. The helpers
// fetch the object anew on each call, so they keep working after a removal or a commit has made an
// earlier pointer useless.
class MailRecordConfTest : public RecordsFixture {
protected:
    // The login hook is set through a free function and outlives a test, while the lambda given to
    // it below captures locals by reference. Clearing it here covers a test that leaves early,
    // before its own reset.
    void TearDown() override {
        SetDBMailRecordLoginAddressHook(nullptr);
        RecordsFixture::TearDown();
    }
    // Creates the settings when they are absent, and UIDs() and Admitted() go through it too. A
    // test that needs the absent state must therefore look with FindDBMailRecordConfByID before
    // calling a helper.
    HDBMailRecordConf* Conf() { return GetOrCreateDBMailRecordConfByID(did_); }
    // Takes the type as its number, which TypeName turns into the name AddField expects, and
    // returns the new field's ID.
    uint32_t FieldOf(int32_t type) { return AddField(HDBField::TypeName(type), false); }
    // Copies the list in its stored order, so comparing the result checks the sorting as well as
    // the content.
    std::vector<std::string> UIDs() {
        std::vector<std::string> out;
        HVector* list = AsVector(Conf()->GetNotDeletedMailUIDs());
        for (int32_t i = 0; i < list->GetCount(); ++i) out.push_back(list->GetAt(i).GetText());
        return out;
    }
    // The entries of "Admitted": "u<UID>" or "a<Address>".
    std::vector<std::string> Admitted() {
        std::vector<std::string> out;
        for (HIterator* it = Conf()->GetAdmitted()->GetIterator(); it->HasNext();) {
            HObject* entry = it->GetNext();
            const uint32_t uid = entry->GetValue("UID").GetDWord();
            // A nonzero UID decides the kind of entry: user 7 would read "u7", an entry without a
            // user reads like "apartner.example".
            out.push_back(uid != 0 ? "u" + std::to_string(uid)
                                   : std::string("a") + entry->GetValue("Address").GetText());
        }
        return out;
    }
};

TEST_F(MailRecordConfTest, LookupCreationAndReceivedInfo) {
    // Finding does not create: the answer is null until Conf() has run, and from then on it is the
    // same object that Conf() returned.
    EXPECT_EQ(nullptr, FindDBMailRecordConfByID(did_));
    // The received info hangs on the settings, so asking for it before they exist raises S501
    // instead of returning null.
    EXPECT_EQ("S501", Raised([&] { GetDBMailReceivedInfoByID(did_); }));
    HDBMailRecordConf* conf = Conf();
    EXPECT_EQ(conf, FindDBMailRecordConfByID(did_));
    EXPECT_EQ(Inner(), conf->GetInner());
    HObject* info = GetDBMailReceivedInfoByID(did_);
    EXPECT_EQ(info, GetDBMailReceivedInfo(Inner()));
    // Removed through the database ID and looked up through the inner object, which shows that
    // both ways lead to the same child.
    RemoveDBMailRecordConfByID(did_);
    EXPECT_EQ(nullptr, FindDBMailRecordConf(Inner()));
    // Another class under the name is not the settings.
    GetOrCreateChild(Inner(), "MailRecord", 0, "Object");
    // The finder checks the class as well as the name and answers null. The creating call cannot
    // put a second child under the taken name, so it raises.
    EXPECT_EQ(nullptr, FindDBMailRecordConf(Inner()));
    EXPECT_EQ("S501", Raised([&] { GetOrCreateDBMailRecordConf(Inner()); }));
}

// Each role is offered one field of each of five types. A refusal is "Q" and the role's own code,
// so a Text field offered as the subject gives Q13682.
TEST_F(MailRecordConfTest, FieldRolesCheckTheFieldType) {
    const uint32_t string = FieldOf(0), text = FieldOf(1), number = FieldOf(2),
                   dateTime = FieldOf(10), file = FieldOf(11);
    // Pointers to members let one loop drive the six setter and getter pairs.
    struct Case {
        void (HDBMailRecordConf::*set)(uint32_t);
        uint32_t (HDBMailRecordConf::*get)();
        // The last entry must be the one the loop below tries last among those allowed, because
        // the getter is compared with allowed.back() once the loop is through.
        std::vector<uint32_t> allowed;
        int code;
    };
    const Case cases[] = {
        {&HDBMailRecordConf::SetFromFieldID, &HDBMailRecordConf::GetFromFieldID, {string}, 13681},
        {&HDBMailRecordConf::SetSubjectFieldID, &HDBMailRecordConf::GetSubjectFieldID, {string},
         13682},
        {&HDBMailRecordConf::SetDateFieldID, &HDBMailRecordConf::GetDateFieldID,
         {string, dateTime}, 13683},
        {&HDBMailRecordConf::SetContentFieldID, &HDBMailRecordConf::GetContentFieldID, {text},
         13685},
        {&HDBMailRecordConf::SetFileFieldID, &HDBMailRecordConf::GetFileFieldID, {file}, 13686},
        {&HDBMailRecordConf::SetMailSourceFieldID, &HDBMailRecordConf::GetMailSourceFieldID,
         {file}, 13687},
    };
    HDBMailRecordConf* conf = Conf();
    EXPECT_TRUE(conf->HasNoField());
    // The property works by presence: an int while no role and no header is set, an empty value as
    // soon as there is one.
    EXPECT_EQ(HValue::TYPE_INT, conf->GetValue("NoField").GetType());
    for (const Case& c : cases) {
        for (uint32_t fid : {string, text, number, dateTime, file}) {
            const bool ok =
                std::find(c.allowed.begin(), c.allowed.end(), fid) != c.allowed.end();
            const std::string refused = "Q" + std::to_string(c.code);
            EXPECT_EQ(ok ? "" : refused, Raised([&] { (conf->*c.set)(fid); })) << fid;
        }
        // A refused ID leaves the stored one alone. For the content role, text is accepted second
        // and the three refusals after it must not disturb it.
        EXPECT_EQ(c.allowed.back(), (conf->*c.get)());
        // An ID that names no field fails in the lookup with S501, before there is a type that
        // could earn the role's own code.
        EXPECT_EQ("S501", Raised([&] { (conf->*c.set)(99999); }));
        (conf->*c.set)(0);
        // Zero passes without a type check and takes the role away. With each role cleared like
        // this, HasNoField is true again when the header checks start.
        EXPECT_EQ(0u, (conf->*c.get)());
    }
    // Header lines go into String or Text fields only.
    EXPECT_EQ("Q13684", Raised([&] { conf->AddFieldHeader(number, "X-Number"); }));
    // No field and no header name are both passed over without an error, which is why HasNoField
    // still holds after these two calls.
    conf->AddFieldHeader(0, "X-None");
    conf->AddFieldHeader(text, "");
    EXPECT_TRUE(conf->HasNoField());
    conf->AddFieldHeader(text, "X-Mailer");
    conf->AddFieldHeader(text, "Received");
    // One field can carry several header names. Both stay in the list, and the lookup by field
    // gives the one added first.
    EXPECT_STREQ("X-Mailer", conf->GetFieldHeader(text));
    EXPECT_EQ(nullptr, conf->GetFieldHeader(string));
    EXPECT_EQ(2, conf->GetFieldHeaders()->GetCount());
    EXPECT_FALSE(conf->HasNoField());
    EXPECT_EQ(HValue::TYPE_EMPTY, conf->GetValue("NoField").GetType());
}

// The two kinds of entry match differently. An address entry is looked for as a part of the sender
// with letter case respected; a user entry is compared with the whole sender and case is ignored.
TEST_F(MailRecordConfTest, AdmittedSendersMatchAsTheyAreEntered) {
    User(0)->SetString("Mail", " Taro@Example.JP ");
    // An address of blanks counts as none, so this user is passed over by AddAdmittedUser and
    // refused with Q13688 by the list itself.
    User(1)->SetString("Mail", "  ");
    HDBMailRecordConf* conf = Conf();
    conf->AddAdmittedAddress("  partner.example  ");
    // Same as the entry before once blanks are trimmed and case is ignored, so it adds nothing and
    // the first spelling stays.
    conf->AddAdmittedAddress("PARTNER.EXAMPLE");
    conf->AddAdmittedAddress(" ");
    conf->AddAdmittedUser(userIDs.at(0));
    conf->AddAdmittedUser(userIDs.at(0));
    conf->AddAdmittedUser(userIDs.at(1));  // no address: nothing
    conf->AddAdmittedUser(99999);          // no such user: nothing
    EXPECT_EQ((std::vector<std::string>{"apartner.example", "u" + std::to_string(userIDs.at(0))}),
              Admitted());
    // The qualified call reads through HTarget's own GetValue, so no override in the settings
    // class takes part. The stamp matters because the age of user entries is judged by it.
    EXPECT_EQ(settings_test::kRunTime, conf->HTarget::GetValue("MTime").GetInt());
    // The list's own operations refuse what the settings pass over.
    EXPECT_EQ("S501", Raised([&] { conf->GetAdmitted()->AddUser(99999); }));
    EXPECT_EQ("Q13688", Raised([&] { conf->GetAdmitted()->AddUser(userIDs.at(1)); }));
    EXPECT_EQ("Q13689", Raised([&] { conf->GetAdmitted()->AddAddress(" \t"); }));

    struct Case {
        const char* sender;
        bool admitted;
    };
    // The blanks around the address are gone now, so the table tests letter case and whole-address
    // matching alone.
    User(0)->SetString("Mail", "Taro@Example.JP");
    for (const Case& c : std::vector<Case>{{"someone@partner.example", true},
                                           {"x@partner.example.evil", true},
                                           {"x@PARTNER.example", false},
                                           {"taro@example.jp", true},
                                           {"Taro <taro@example.jp>", false},
                                           {"", false}}) {
        EXPECT_EQ(c.admitted, conf->IsAdmitted(c.sender)) << c.sender;
    }
}

// User entries are trusted only while the settings were changed no earlier than the data was
// connected. Address entries do not depend on that.
TEST_F(MailRecordConfTest, StaleUserEntriesAdmitNobodyAndGoAtTheNextChange) {
    User(0)->SetString("Mail", "taro@example.jp");
    User(1)->SetString("Mail", "hanako@example.jp");
    HDBMailRecordConf* conf = Conf();
    conf->AddAdmittedUser(userIDs.at(0));
    conf->AddAdmittedAddress("@example.org");
    EXPECT_TRUE(conf->IsAdmitted("taro@example.jp"));
    // The data is taken over from another installation after the change.
    DBRoot()->SetTimeStamp("ConnectTime", settings_test::kRunTime + 60);
    CommitRun();
    conf = Conf();
    EXPECT_FALSE(conf->IsAdmittedUserValid());
    // Like NoField, this property says no by being empty.
    EXPECT_EQ(HValue::TYPE_EMPTY, conf->GetValue("IsValidAdmittedUser").GetType());
    EXPECT_FALSE(conf->IsAdmitted("taro@example.jp"));
    EXPECT_TRUE(conf->IsAdmitted("a@example.org"));
    // Two users in a row: the stale entry goes, both new ones stay.
    conf->AddAdmittedUser(userIDs.at(1));
    // The first addition has already cleared out the stale entry and renewed the stamp. Were the
    // stamp not renewed, this second one would throw out the user just added.
    conf->AddAdmittedUser(userIDs.at(0));
    EXPECT_EQ((std::vector<std::string>{"a@example.org", "u" + std::to_string(userIDs.at(1)),
                                        "u" + std::to_string(userIDs.at(0))}),
              Admitted());
    EXPECT_TRUE(conf->IsAdmitted("taro@example.jp"));
    // Removal goes by the OID of the entry, not by the user ID inside it. The head is the
    // "@example.org" entry, so the two users remain.
    const uint32_t first = conf->GetAdmitted()->GetHead()->GetOID();
    conf->RemoveAdmitted(first);
    EXPECT_EQ(2u, Admitted().size());
    conf->ClearAdmitted();
    EXPECT_TRUE(Admitted().empty());
}

TEST_F(MailRecordConfTest, KeptMailUIDsStaySortedAndUnique) {
    HDBMailRecordConf* conf = Conf();
    // Seven additions with two repeats, in no order, leave five entries.
    for (const char* uid : {"m3", "a1", "Z9", "m3", "\xE3\x81\x82", "a10", "a1"}) {
        conf->AddNotDeletedMailUID(uid);
    }
    // The order is by unsigned bytes: "Z" (5A) comes before "a" (61), "a1" before the longer
    // "a10", and the UTF-8 word starting with E3 last. A signed comparison would put that word
    // first.
    EXPECT_EQ((std::vector<std::string>{"Z9", "a1", "a10", "m3", "\xE3\x81\x82"}), UIDs());
    EXPECT_TRUE(conf->IsNotDeletedMailUID("a10"));
    // The lookup wants the whole UID; "a" is merely how two of the entries begin.
    EXPECT_FALSE(conf->IsNotDeletedMailUID("a"));
    conf->RemoveNotDeletedMailUID("a1");
    // Removing a UID that is not listed changes nothing and raises nothing.
    conf->RemoveNotDeletedMailUID("none");
    EXPECT_EQ((std::vector<std::string>{"Z9", "a10", "m3", "\xE3\x81\x82"}), UIDs());
    conf->ClearNotDeletedMailUIDs();
    EXPECT_TRUE(UIDs().empty());
}

// Each setting gets a value that differs from what Reset leaves, apart from the two that must
// survive, so a member forgotten in Reset or CopyFrom shows up as a wrong value.
TEST_F(MailRecordConfTest, ResetKeepsEncryptionAndSmtpPasswordCopyTakesTheRest) {
    const uint32_t string = FieldOf(0), text = FieldOf(1);
    User(0)->SetString("Mail", "taro@example.jp");
    HDBMailRecordConf* conf = Conf();
    conf->SetValid(true);
    conf->SetPOP3Server("pop.example.jp");
    conf->SetPOP3Port("995");
    conf->SetPOP3Account("box");
    conf->SetPOP3Password("secret");
    conf->SetSMTPPassword("smtp-secret");
    conf->SetPOP3EncryptionType(1);
    conf->SetAPOP(true);
    conf->SetFromFieldID(string);
    conf->SetContentFieldID(text);
    conf->SetReceiveAdmittedAddress(true);
    conf->SetLimittedMailSize(100);
    conf->SetNotDeleteServerMail(true);
    conf->SetDeleteServerMailNotAdmitted(true);
    conf->AddFieldHeader(string, "X-Id");
    conf->AddAdmittedAddress("a@example.jp");
    conf->AddAdmittedUser(userIDs.at(0));
    conf->AddNotDeletedMailUID("u1");

    // A copy in a second database with fields of the same IDs' types.
    const uint32_t other = NewDatabase("Other");
    HObject* otherInner = HDBDatabase::GetInner(other, 0);
    HDBMailRecordConf* target = GetOrCreateDBMailRecordConf(otherInner);
    // The field IDs name no field there: the checked setters refuse.
    EXPECT_EQ("S501", Raised([&] { target->CopyFrom(conf); }));

    // Within the same database the copy takes everything but the kept mails
    // and the SMTP password.
    HObject* second = GetOrCreateChild(Inner(), "SecondConf", HTYPE_TARGET, "DBMailRecordConf");
    auto* twin = dynamic_cast<HDBMailRecordConf*>(second);
    ASSERT_NE(nullptr, twin);
    twin->CopyFrom(conf);
    EXPECT_TRUE(twin->IsValid());
    EXPECT_STREQ("pop.example.jp", twin->GetPOP3Server());
    EXPECT_STREQ("995", twin->GetPOP3Port());
    EXPECT_STREQ("secret", twin->GetPOP3Password());
    EXPECT_STREQ("", twin->GetSMTPPassword());
    EXPECT_EQ(1, twin->GetPOP3EncryptionType());
    EXPECT_TRUE(twin->GetAPOP());
    EXPECT_EQ(string, twin->GetFromFieldID());
    EXPECT_EQ(text, twin->GetContentFieldID());
    EXPECT_EQ(100, twin->GetLimittedMailSize());
    EXPECT_TRUE(twin->GetNotDeleteServerMail() && twin->GetDeleteServerMailNotAdmitted() &&
                twin->GetReceiveAdmittedAddress());
    EXPECT_STREQ("X-Id", twin->GetFieldHeader(string));
    // Both kinds of entry came across, and the copied user entry counts as current at once.
    EXPECT_TRUE(twin->IsAdmitted("a@example.jp") && twin->IsAdmitted("taro@example.jp"));
    EXPECT_FALSE(twin->IsNotDeletedMailUID("u1"));

    conf->Reset();
    EXPECT_FALSE(conf->IsValid());
    EXPECT_STREQ("", conf->GetPOP3Server());
    // Reset stores an empty string as the password, while NotDeleteServerMail further down loses
    // its value altogether. HTarget's GetValue is named so that the stored state is seen.
    EXPECT_EQ(HValue::TYPE_STRING, conf->HTarget::GetValue("_POP3Password").GetType());
    EXPECT_STREQ("", conf->GetPOP3Password());
    // This is the 1 set at the start of the test, not a default.
    EXPECT_EQ(1, conf->GetPOP3EncryptionType());
    EXPECT_STREQ("smtp-secret", conf->GetSMTPPassword());
    EXPECT_FALSE(conf->GetAPOP());
    EXPECT_EQ(0u, conf->GetFromFieldID());
    // The limit returns to its default of 3072 in place of the 100 set above.
    EXPECT_EQ(3072, conf->GetLimittedMailSize());
    EXPECT_EQ(HValue::TYPE_EMPTY, conf->HTarget::GetValue("NotDeleteServerMail").GetType());
    EXPECT_EQ(0, conf->GetFieldHeaders()->GetCount());
    EXPECT_TRUE(Admitted().empty());
    EXPECT_TRUE(UIDs().empty());
}

// The login test against dovecot on loopback; Python's poplib sees the same
// answers from the same server.
TEST_F(MailRecordConfTest, LoginTestAgainstDovecot) {
    notify_servers::Servers servers(true);
    REQUIRE_COMPONENT(servers.popMissing.empty(), servers.popMissing.c_str());
    REQUIRE_COMPONENT(test_components::PythonHas("poplib"), "python3");
    HDBMailRecordConf* conf = Conf();
    conf->SetPOP3Server("127.0.0.1");
    conf->SetPOP3Port(std::to_string(servers.popPort).c_str());
    conf->SetPOP3Account(notify_servers::kPopUser);
    conf->SetPOP3Password(notify_servers::kPopPassword);
    EXPECT_EQ("", Raised([&] { conf->TestLogin(); }));
    // The same account must also get in with APOP switched on, against the same server.
    conf->SetAPOP(true);
    EXPECT_EQ("", Raised([&] { conf->TestLogin(); }));
    conf->SetAPOP(false);

    // Runs one Python process per password and hands user and password over as shell words in
    // single quotes, so neither may contain such a quote. A refused login prints "refused"; a
    // failed connection prints neither word and fails the comparison.
    const auto poplib = [&](const char* password) {
        return test_components::CommandOutput(
            "python3 -c \"import poplib,sys\n"
            "p=poplib.POP3('127.0.0.1'," + std::to_string(servers.popPort) + ")\n"
            "p.user(sys.argv[1])\n"
            "try:\n  p.pass_(sys.argv[2]); print('ok')\n"
            "except poplib.error_proto: print('refused')\n\" '" +
            std::string(notify_servers::kPopUser) + "' '" + password + "'");
    };
    EXPECT_EQ("ok\n", poplib(notify_servers::kPopPassword));
    EXPECT_EQ("refused\n", poplib("wrong"));
    conf->SetPOP3Password("wrong");
    // Zero stands for nothing thrown, so a login that passes by mistake fails the comparison as
    // well.
    int code = 0;
    try {
        conf->TestLogin();
    } catch (const HMailException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(11102, code);

    // No port: POP3's own, as the client is asked for it.
    conf->SetPOP3Password(notify_servers::kPopPassword);
    int32_t asked = -1;
    // The hook is handed the port the client is about to use. It notes the number and then puts in
    // the test server's port, so the login succeeds without anything listening on 110.
    SetDBMailRecordLoginAddressHook([&](HString&, int32_t& port) {
        asked = port;
        port = servers.popPort;
    });
    // Empty, zero, not a number, and 65536, which is 0 in 16 bits: each one falls back to 110.
    for (const char* text : {"", "0", "x25", "65536"}) {
        conf->SetPOP3Port(text);
        // Set back in each round so that a number left from the round before cannot pass for a
        // call of the hook.
        asked = -1;
        EXPECT_EQ("", Raised([&] { conf->TestLogin(); })) << text;
        EXPECT_EQ(110, asked) << text;
    }
    conf->SetPOP3Port("65646");  // read as 16 bits: 110 + 65536
    conf->TestLogin();
    EXPECT_EQ(110, asked);
    // From here on the port in the settings must be the one really connected to.
    SetDBMailRecordLoginAddressHook(nullptr);

    // Nothing listens: the connection failure.
    conf->SetPOP3Port(std::to_string(notify_servers::FreePort()).c_str());
    code = 0;
    // The failure may arrive as either exception type, so both are caught and their codes land in
    // the same variable.
    try {
        conf->TestLogin();
    } catch (const HMailException& e) {
        code = e.GetCode();
    } catch (const HQorinException& e) {
        code = e.GetCode();
    }
    EXPECT_TRUE(code == 1101 || code == 13893) << code;
    // A login the client refuses to send.
    conf->SetPOP3Account("a\r\nQUIT");
    // The port is still the one where nothing listens. Getting T2 instead of the connection
    // failure shows that the account is checked before the client connects.
    EXPECT_EQ("T2", Raised([&] { conf->TestLogin(); }));
}

// dovecot with TLS on connect and STLS, serving a certificate of the test
// CA; the client trusts it only with the CA configured.
struct TlsDovecot {
    testcerts::Authority ca;
    std::string dir;
    test_components::ChildProcess process;
    int port = 0;
    int tlsPort = 0;
    std::string missing;

    TlsDovecot() {
        const passwd* pw = getpwnam("dovecot");
        char tmpl[] = "/tmp/db_mailrecord_tls_XXXXXX";
        // mkdtemp comes last so that no directory is made when the account or the program is
        // absent. It writes the final name into tmpl, which therefore has to be a writable array.
        if (pw == nullptr || access("/usr/sbin/dovecot", X_OK) != 0 || mkdtemp(tmpl) == nullptr) {
            missing = "dovecot (dovecot-pop3d)";
            return;
        }
        dir = tmpl;
        // mkdtemp makes the directory with mode 0700, and the server's processes under other
        // accounts could not enter it.
        chmod(dir.c_str(), 0755);
        ca.WriteServerPem("DNS:localhost,IP:127.0.0.1", dir + "/cert.pem", dir + "/key.pem");
        chmod((dir + "/key.pem").c_str(), 0644);
        const std::string home = dir + "/home";
        // Parents come before children, and each level is handed to the dovecot account, because
        // the users file below makes that account the owner of the mailbox.
        for (const char* sub : {"", "/Maildir", "/Maildir/cur", "/Maildir/new", "/Maildir/tmp"}) {
            notify_servers::fs::create_directories(home + sub);
            chown((home + sub).c_str(), pw->pw_uid, pw->pw_gid);
        }
        // One passwd-file line: name, password with its scheme, uid, gid, an empty field and the
        // home directory. The temporary stream closes at the end of the statement, so the file is
        // complete before the server starts.
        std::ofstream(dir + "/users") << notify_servers::kPopUser << ":{PLAIN}"
                                      << notify_servers::kPopPassword << ":" << pw->pw_uid << ":"
                                      << pw->pw_gid << "::" << home << "::\n";
        port = notify_servers::FreePort();
        tlsPort = notify_servers::FreePort();
        // The run and state directories lie in the temporary one, apart from a system-wide
        // dovecot. The pop3 listener offers STLS and pop3s speaks TLS from the first byte.
        // first_valid_uid is lowered because the mailbox belongs to a system account.
        std::ofstream(dir + "/dovecot.conf")
            << "base_dir = " << dir << "/run\nstate_dir = " << dir << "/state\n"
            << "log_path = " << dir << "/dovecot.log\n"
            << "protocols = pop3\nlisten = 127.0.0.1\n"
            << "ssl = yes\nssl_cert = <" << dir << "/cert.pem\nssl_key = <" << dir
            << "/key.pem\nssl_min_protocol = TLSv1.2\n"
            << "disable_plaintext_auth = no\nauth_mechanisms = plain\nfirst_valid_uid = 1\n"
            << "default_internal_user = dovecot\ndefault_login_user = dovenull\n"
            << "mail_location = maildir:" << home << "/Maildir\n"
            << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << dir
            << "/users\n}\nuserdb {\n  driver = passwd-file\n  args = username_format=%u " << dir
            << "/users\n}\nservice pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n"
            << "    port = " << port << "\n  }\n  inet_listener pop3s {\n    address = 127.0.0.1\n"
            << "    port = " << tlsPort << "\n    ssl = yes\n  }\n}\n";
        // With -F dovecot stays in the foreground, so the child started here is the server itself
        // and can be watched and stopped.
        if (!process.Start("/usr/sbin/dovecot", {"dovecot", "-c", dir + "/dovecot.conf", "-F"})) {
            missing = "dovecot did not start";
            return;
        }
        // Waits up to 300 times 50 ms, 15 seconds, for both ports, and gives up early when the
        // process has ended.
        for (int i = 0; i < 300; ++i) {
            if (test_components::CanConnectLoopback(port) &&
                test_components::CanConnectLoopback(tlsPort)) {
                return;
            }
            if (process.Ended() >= 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        missing = "dovecot did not start; see " + dir + "/dovecot.log";
    }
    ~TlsDovecot() {
        // The server goes first, since it still writes into the directory while it runs. The
        // error_code form keeps remove_all from throwing out of the destructor.
        process.Stop();
        std::error_code ec;
        if (!dir.empty()) notify_servers::fs::remove_all(dir, ec);
    }
};

TEST_F(MailRecordConfTest, LoginTestOverTlsTrustsOnlyTheConfiguredCA) {
    TlsDovecot server;
    REQUIRE_COMPONENT(server.missing.empty(), server.missing.c_str());
    HDBMailRecordConf* conf = Conf();
    conf->SetPOP3Server("127.0.0.1");
    conf->SetPOP3Account(notify_servers::kPopUser);
    conf->SetPOP3Password(notify_servers::kPopPassword);
    struct Case {
        int32_t encryption;
        int port;
    };
    // Type 1 is TLS on connect and needs the pop3s port; type 2 starts in plain text on the
    // ordinary port and switches with STLS.
    for (const Case& c : {Case{1, server.tlsPort}, Case{2, server.port}}) {
        conf->SetPOP3EncryptionType(c.encryption);
        conf->SetPOP3Port(std::to_string(c.port).c_str());
        // The extra CA is a static setting of CSocketIO. It is cleared before the refusal is
        // checked and again after the accepted login, so the trust does not leak into the next
        // case or another test.
        CSocketIO::SetExtraCaFile(nullptr);
        EXPECT_NE("", Raised([&] { conf->TestLogin(); })) << "untrusted, type " << c.encryption;
        CSocketIO::SetExtraCaFile(server.ca.caFile().c_str());
        EXPECT_EQ("", Raised([&] { conf->TestLogin(); })) << "type " << c.encryption;
        CSocketIO::SetExtraCaFile(nullptr);
    }
}

}  // namespace
