// Feeds arbitrary status directories to the reader list of a message that
// asks for confirmation (LoadMessageReaders, and the reader count
// GetMessageReaderCount): each reader is a marker file in the message's
// status directory under the file directory, "<user ID>" (its time the
// file's change time, read through HFileStatus::ReadFromPath) or
// "<user ID>.YYYYMMDDhhmmss". Input: byte 0 chooses whether the writer is
// among the recipients (bit 0) and whether one recipient's read time lies
// in the message's "ReadTimes" record already (bit 1); the rest is cut at
// '\n' into names, each made an empty file, or a directory after a '/'.
//
// Beyond "no crash": the list holds each recipient once and the writer at
// its head; a reader's time is his record item, else his plain file's
// change time, else the time in the name of his first timed file in
// directory order (none when that name does not read); the reader count
// is the number of entries with a time, and the count without the list is
// that plus the writer when he is no recipient and has read.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Message/HMessageReads.h"
#include "QorinObject/Message/HMessageStatusFileManager.h"
#include "QorinObject/Message/HMessageStore.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "bench/PersonalBenchSupport.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "server/HObjectPath.h"
#include "server/HSystem.h"

namespace {

constexpr size_t kMaxNames = 24;
constexpr int32_t kRecordTime = 1690000000;

struct Run {
    std::unique_ptr<personal_bench::Installation> installation;
    std::vector<uint32_t> users;  // the writer first
    uint32_t message = 0;
    std::string directory;

    void Open() {
        installation.reset();
        installation = std::make_unique<personal_bench::Installation>(
            "message_readers_fuzz", std::vector<std::pair<std::string, std::string>>{{"message.odbx", "Message"}},
            std::vector<std::string>{"Message", "Tamvik"}, [this](HSQLiteDatabase& main, const std::vector<HObject*>&) {
                HObject* list = main.GetRoot()->GetObject("Users");
                for (int i = 0; i < 4; ++i) {
                    HObject* user = main.CreateObject("User");
                    AsCollection(list)->Add(user);
                    users.push_back(user->GetOID());
                }
            });
        // The installation starts from empty hooks: the message databases
        // are put back.
        RegisterMessageDatabaseServices();
        users.insert(users.begin(), installation->userID);
        HObject* messages = GetMessages(1);
        HObject* made = NewObjectOfClass("Message", messages);
        AsCollection(messages)->Add(made);
        made->SetInt("UID", static_cast<int32_t>(users[0]));
        GetOrCreateChild(made, "ReadTimes", HTYPE_RECORD, "Record");
        message = made->GetOID();
        directory = std::string(GetFileDirectory()) + "/Message/" + std::to_string(message);
    }
};

Run& Shared() {
    static Run* run = [] {
        auto* r = new Run();
        r->Open();
        std::atexit([] { Shared().installation.reset(); });
        return r;
    }();
    return *run;
}

bool IsDirectoryEntry(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The read time the reader's files give: his plain file's change time,
// else the time in the name of his first timed file in directory order;
// false when he has none (or that name does not read).
bool FileTime(const std::string& directory, uint32_t user, int32_t& time) {
    const std::string plain = std::to_string(user);
    const std::string timed = plain + ".";
    std::string first;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || IsDirectoryEntry(directory + "/" + name)) continue;
        if (name == plain) {
            struct stat status;
            time = stat((directory + "/" + name).c_str(), &status) == 0 ? static_cast<int32_t>(status.st_ctime) : 0;
            closedir(dir);
            return true;
        }
        if (!found && name.compare(0, timed.size(), timed) == 0) {
            first = name;
            found = true;
        }
    }
    closedir(dir);
    if (!found) return false;
    int32_t id = 0;
    bool isTimed = false;
    return first.size() > 2 && ParseReaderFileName(first.c_str(), &id, &time, &isTimed);
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    const std::vector<uint32_t>& users = Shared().users;
    auto id = [&](size_t i) { return std::to_string(users[i]); };
    seeds.push_back(std::string(1, '\0') + id(1) + ".20240101093000\n" + id(2) + "\n" + id(3) + ".20240230101010\n" +
                    id(3) + ".20240101093001\nx\n" + id(0));
    seeds.push_back(std::string(1, '\3') + "/" + id(1) + "\n" + id(1) + ".2024\n0" + id(2) + "\n" + id(2) +
                    ".20371231235959x\n/" + id(3) + ".20240101093000");
    seeds.push_back(std::string(1, '\1') + id(0) + ".20240102030405\n-" + id(1) + "\n" + id(4) + ".\n" + id(4));
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    Run& run = Shared();
    const std::vector<uint32_t>& users = run.users;
    const bool writerListed = (data[0] & 1) != 0;
    const bool recorded = (data[0] & 2) != 0;

    HObject* message = GetMessage(run.message, 1);
    HVector* uids = GetIDList(message, "UIDs");
    uids->RemoveAll();
    std::vector<uint32_t> recipients = {users[1], users[2], users[3], users[4]};
    if (writerListed) recipients.insert(recipients.begin() + 2, users[0]);
    for (uint32_t user : recipients) uids->Add(HValue(static_cast<int32_t>(user)));
    auto* readTimes = AsRecord(message->GetObject("ReadTimes"));
    readTimes->RemoveAllItems();
    if (recorded) {
        HValue time;
        time.SetTimeStamp(kRecordTime);
        readTimes->SetItem(users[2], time);
    }

    HRemoveDirectory(run.directory.c_str(), true);
    HMakeDirectory(run.directory.c_str(), true);
    for (const std::string& line : fuzz::Split(data + 1, size - 1, "\n", kMaxNames)) {
        const bool isDirectory = !line.empty() && line[0] == '/';
        const std::string name = isDirectory ? line.substr(1) : line;
        if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
            continue;
        }
        const std::string path = run.directory + "/" + name;
        if (isDirectory) {
            mkdir(path.c_str(), 0700);
        } else {
            fuzz::WriteFile(path, "", 0);
        }
    }

    // Fresh stores: each holds the list of the first message it loads.
    ResetMessageStatusFileManager();
    ResetSnapshotStatusFileManager();
    const int32_t counted = GetMessageReaderCount(message);
    ResetMessageStatusFileManager();
    HMessageStatusFileManager* store = nullptr;
    try {
        store = LoadMessageReaders(0, run.message);
    } catch (const HException&) {
        fuzz::Fail("the reader list of a message raised");
    }

    std::vector<HObject*> entries;
    for (HIterator* it = store->GetIterator(); it->HasNext();) entries.push_back(it->GetNext());
    fuzz::Check(entries.size() == recipients.size() + (writerListed ? 0 : 1), "the list is not the recipients and the writer");
    fuzz::Check(entries[0]->GetValue("UID").GetInt() == static_cast<int32_t>(users[0]), "the writer is not at the head");
    int32_t timed = 0;
    for (HObject* entry : entries) {
        const auto user = static_cast<uint32_t>(entry->GetValue("UID").GetInt());
        const HValue& stamp = entry->GetValue("TimeStamp");
        if (!stamp.IsEmpty()) ++timed;
        const bool isRecipient = std::find(recipients.begin(), recipients.end(), user) != recipients.end();
        if (!isRecipient) {
            fuzz::Check(stamp.IsEmpty(), "the writer outside the recipients has a time in the list");
            continue;
        }
        int32_t expected = 0;
        bool read = false;
        if (recorded && user == users[2]) {
            expected = kRecordTime;
            read = true;
        } else {
            read = FileTime(run.directory, user, expected);
        }
        fuzz::Check(stamp.IsEmpty() == !read, read ? "a reader without a time" : "a time for one who has not read");
        if (read) fuzz::Check(stamp.GetInt() == expected, "a reader's time is not the one his file or record gives");
    }
    fuzz::Check(store->GetReaderCount() == timed, "the reader count is not the number of times");
    int32_t writerTime = 0;
    const bool writerCounted = !writerListed && FileTime(run.directory, users[0], writerTime);
    fuzz::Check(counted == timed + (writerCounted ? 1 : 0), "the count without the list differs from the list");
    return 0;
}
