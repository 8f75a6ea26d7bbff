// Feeds arbitrary import rows to the administration's row imports: the
// shared bookmarks (ImportBookmark), groups (ImportGroup) and users' mail
// accounts (ImportUserMailAccount), and reads each imported account back
// through ReadPOP3Settings. The first byte chooses the import (bits 0-1:
// bookmarks, groups, mail accounts); the rest is split into rows at '\n'
// and fields at '\t'. For mail accounts the first row is the stored record
// of mail server 1 instead: its fields are "POP3", "POP3Port", "APOP" and
// "POP3EncryptionType", each a text, or after 'i' an integer, after 'r' a
// real, '-' for none. The rows run from the command line over an
// installation with the users "a" and "b" and the group "g".
//
// Beyond "no crash": every row answers one of its import's codes and a
// refused row changes nothing; an imported bookmark or group is found by
// its name; an imported account changes one user at most, holds what the
// row says, and its POP3 settings are the account's and the server
// record's (the port the stored number's low 16 bits, 110 for 0).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ImportRecords.h"
#include "QorinObject/Mail/HMailServers.h"
#include "QorinObject/Mail/HMailSession.h"
#include "VESKTools/HException.h"
#include "VESKTools/HPtrList.h"
#include "bench/PersonalBenchSupport.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "system/HBookmarks.h"
#include "system/HUserAdmin.h"

namespace {

enum Import : uint8_t { kBookmarks, kGroups, kMailAccounts };

constexpr const char* kServerFields[] = {"POP3", "POP3Port", "APOP", "POP3EncryptionType"};

struct Run {
    std::unique_ptr<personal_bench::Installation> installation;
    uint32_t serverID = 0;
    int runs = 0;

    void Open() {
        installation.reset();
        installation = std::make_unique<personal_bench::Installation>(
            "admin_rows_fuzz", std::vector<std::pair<std::string, std::string>>{}, std::vector<std::string>{"Tamvik"},
            [](HSQLiteDatabase& main, const std::vector<HObject*>& users) {
                users[0]->SetString("Name", "a");
                HObject* list = main.GetRoot()->GetObject("Users");
                HObject* user = main.CreateObject("User");
                AsCollection(list)->Add(user);
                user->SetString("Name", "b");
                main.SetRootChild(main.CreateObject("Groups"), "Groups");
                HObject* config = main.CreateObject("Object");
                main.SetRootChild(config, "Config");
                HObject* servers = main.CreateObject("List");
                config->SetObject("MailServers", servers);
                AsCollection(servers)->Add(main.CreateObject("Object"));
            });
        // The installation starts from empty hooks: the mail module's look-up
        // of server records is put back.
        RegisterMailServices();
        AddGroup("g", "", "", "", "", "");
        HObject* servers = GetGeneralSystem()->GetObject("Config")->GetObject("MailServers");
        serverID = AsCollection(servers)->GetHead()->GetOID();
    }
};

// Lists that grow without end would slow every later run.
Run& Shared() { return fuzz::SharedRun<Run>(100); }

HString Field(const HStringList& row, int32_t index) {
    HPosition pos = row.FindIndex(index);
    return pos == nullptr ? HString() : row.GetAt(pos);
}

std::string Text(HObject* object, const char* name) { return object->GetValue(name).GetText(); }

HString Trimmed(const HString& text) {
    HString out(text);
    out.TrimLeft();
    out.TrimRight();
    return out;
}

int32_t CountOf(HObject* list) {
    HCollection* members = AsCollection(list);
    return members == nullptr ? 0 : members->GetCount();
}

HObject* Links() {
    HObject* bookmark = GetBookmark();
    return bookmark == nullptr ? nullptr : bookmark->GetObject("Links");
}

void ImportBookmarkRow(const HStringList& row) {
    const int32_t before = CountOf(Links());
    const int32_t code = ImportBookmark(row);
    fuzz::Check(code == 0 || code == 10204 || code == 14005, "a bookmark row answered an unknown code");
    if (code != 0) {
        fuzz::Check(CountOf(Links()) == before, "a refused bookmark row changed the bookmarks");
        return;
    }
    fuzz::Check(CountOf(Links()) - before <= 1, "a bookmark row added more than one bookmark");
    const HString name = Field(row, 0);
    const HString url = Trimmed(Field(row, 1));
    bool found = false;
    HCollection* links = AsCollection(Links());
    for (HIterator* it = links->GetIterator(); it != nullptr && it->HasNext() && !found;) {
        HObject* link = it->GetNext();
        found = link != nullptr && name == link->GetValue("Name").GetText() && url == link->GetValue("URL").GetText();
    }
    fuzz::Check(found, "an imported bookmark is not in the list with its name and address");
}

void ImportGroupRow(const HStringList& row) {
    HObject* groups = GetGeneralSystem()->GetObject("Groups");
    const int32_t before = CountOf(groups);
    const int32_t code = ImportGroup(row);
    fuzz::Check(code == 0 || code == 10204 || code == 14003 || code == 14005, "a group row answered an unknown code");
    const int32_t added = CountOf(groups) - before;
    if (code != 0) {
        fuzz::Check(added == 0, "a refused group row changed the groups");
        return;
    }
    fuzz::Check(added == 0 || added == 1, "a group row added more than one group");
    // Names are stored as given and looked up trimmed: a name with blanks
    // around it is found by nobody.
    const HString name(Field(row, 1).GetText());
    if (Trimmed(name) == name) {
        fuzz::Check(FindGroupByName(name.GetText()) != 0, "an imported group is not found by its name");
    }
}

void SetServerRecord(HObject* server, const HStringList& row) {
    server->RemoveAllValues();
    for (int32_t i = 0; i < 4; ++i) {
        const HString field = Field(row, i);
        const char* text = field.GetText();
        HValue value;
        switch (text[0]) {
            case 'i': value.SetInt(static_cast<int32_t>(std::strtol(text + 1, nullptr, 10))); break;
            case 'r': value.SetReal(std::strtod(text + 1, nullptr)); break;
            case '-': continue;
            default: value.SetString(field); break;
        }
        server->SetValue(kServerFields[i], value);
    }
}

struct Account {
    std::string mail, name, password, smtpName, smtpPassword;
    uint32_t serverID = 0;
};

Account AccountOf(HObject* user) {
    Account out;
    out.mail = Text(user, "Mail");
    if (HObject* account = user->GetObject("MailAccount")) {
        out.name = Text(account, "Name");
        out.password = Text(account, "_Password");
        out.smtpName = Text(account, "SMTPName");
        out.smtpPassword = Text(account, "_SMTPPassword");
        out.serverID = account->GetValue("MailServerID").GetDWord();
    }
    return out;
}

bool operator==(const Account& a, const Account& b) {
    return a.mail == b.mail && a.name == b.name && a.password == b.password && a.smtpName == b.smtpName &&
           a.smtpPassword == b.smtpPassword && a.serverID == b.serverID;
}

void CheckPOP3Settings(HObject* account, HObject* server) {
    HPOP3Settings settings;
    bool read = false;
    try {
        read = ReadPOP3Settings(account, settings, false, true);
    } catch (const HException&) {
        fuzz::Fail("reading POP3 settings raised without the throw flag");
    }
    const bool withServer = account->GetValue("MailServerID").GetDWord() != 0;
    const std::string host = withServer ? Text(server, "POP3") : "";
    const std::string user = Text(account, "Name");
    fuzz::Check(read == (!host.empty() && !user.empty()), "POP3 settings read without a host or name, or not read");
    if (!read) return;
    fuzz::Check(host == settings.host.GetText() && user == settings.user.GetText() &&
                    Text(account, "_Password") == settings.password.GetText(),
                "POP3 settings are not the account's");
    const auto stored = static_cast<uint16_t>(server->GetValue("POP3Port").GetInt());
    fuzz::Check(settings.port == (stored == 0 ? 110 : stored), "a POP3 port is not the stored number's");
    fuzz::Check(settings.apop == 0 || settings.apop == 1, "an APOP switch other than 0 and 1");
}

void ImportMailAccountRow(const HStringList& row, HObject* server) {
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    std::vector<HObject*> members;
    std::vector<Account> before;
    for (HIterator* it = users->GetIterator(); it != nullptr && it->HasNext();) {
        HObject* user = it->GetNext();
        members.push_back(user);
        before.push_back(AccountOf(user));
    }
    ImportUserMailAccount(row);
    int changed = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        const Account after = AccountOf(members[i]);
        HObject* account = members[i]->GetObject("MailAccount");
        if (account != nullptr) CheckPOP3Settings(account, server);
        if (after == before[i]) continue;
        ++changed;
        fuzz::Check(after.mail == Field(row, 4).GetText() && after.name == Field(row, 5).GetText(),
                    "an imported account does not hold the row's address and name");
        const HString password = Field(row, 6);
        if (password.GetText()[0] != '*') {
            fuzz::Check(after.password == password.GetText(), "an imported password was not stored");
        } else {
            fuzz::Check(after.password == before[i].password, "a starred password changed the stored one");
        }
    }
    fuzz::Check(changed <= 1, "an account row changed more than one user");
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.push_back(std::string(1, char(kBookmarks)) +
                    "Wiki\t http://wiki.example.jp/ \tmemo\nWiki\thttp://wiki.example.jp/\tagain\n"
                    " \thttp://x/\t\nBad\tjavascript:alert(1)\t\nMail\tmailto:a@example.jp");
    seeds.push_back(std::string(1, char(kGroups)) +
                    "0\tSupport\t\xbb\xcd\xdf\xb0\xc4\tsupport@example.jp\thttp://s/\t03\t04\n"
                    "0\t \n0\tX\tab1\n0\tX\t\t\tjavascript:x\n1\tg2\t\t\t\t\tF");
    // Its second row names a group blank up to a NUL: the group was made,
    // then its profile check raised.
    seeds.push_back(std::string("\x01" "0\tRupport\t\xbb\xcd\xdf\xb0\xc4\tsupporet@xample.jp\thttp://s/\t03\t04\n"
                                "0\t \0" "0\tX\tab", 62) +
                    std::string(23, '\0') + "1\n0\tX\t\t\tjavascript:x\n1\tg2\t\t\x0b\t\tF");
    const std::string server = std::to_string(Shared().serverID);
    seeds.push_back(std::string(1, char(kMailAccounts)) + "pop.example.jp\ti995\ti1\ti2\n0\ta\t" + server +
                    "\t\ta@example.jp\tacc\tpw\tsmtp\tspw\n0\tb\t" + server +
                    "\t\tb@example.jp\tbee\t****\t\t\n0\tnobody\t1\t\tn@x\tn\tp");
    seeds.push_back(std::string(1, char(kMailAccounts)) + "\ti-65536\tr2.5\t-\n0\tA\t7\t\tx@y\tq\tw");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Run& run = Shared();
    const auto import = static_cast<Import>(data[0] % 3);
    auto rows = fuzz::SplitRecords(reinterpret_cast<const char*>(data + 1), size - 1);
    HObject* server = AsCollection(GetGeneralSystem()->GetObject("Config")->GetObject("MailServers"))
                          ->Lookup(run.serverID);
    bool first = true;
    for (const auto& row : rows) {
        switch (import) {
            case kBookmarks: ImportBookmarkRow(*row); break;
            case kGroups: ImportGroupRow(*row); break;
            default:
                if (first) {
                    SetServerRecord(server, *row);
                } else {
                    ImportMailAccountRow(*row, server);
                }
                break;
        }
        first = false;
    }
    return 0;
}
