// Feeds arbitrary alert files to the alert import (ImportAlertFiles), which
// moves the login user's pending alert files, written by other processes,
// into his private alert store. Input: byte 0 chooses the group imported
// (all, "Message", "calendar", "Library", a name of none); the rest is cut
// at "\x01\x02" into files, each a kind byte (0-13, giving the file-name
// code) and the file's bytes.
//
// Beyond "no crash": the import reads no more files than lie there, stores
// no more alerts than the readable files hold, and after the commit every
// file of the imported group that could be read is gone while every other
// file is still there (nothing is lost that was not taken in).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HAlertImport.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "QorinObject/Notify/HAlertWriters.h"
#include "QorinObject/Notify/HPrivateAlertStore.h"
#include "QorinObject/Schedule/HScheduleAlerts.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "bench/PersonalBenchSupport.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"

namespace {

constexpr size_t kMaxFiles = 32;
const char* const kGroups[] = {nullptr, "Message", "calendar", "Library", "Nope"};

struct Run {
    std::unique_ptr<personal_bench::Installation> installation;
    int runs = 0;

    void Open() {
        installation.reset();
        installation = std::make_unique<personal_bench::Installation>(
            "alert_import_fuzz",
            std::vector<std::pair<std::string, std::string>>{{"calendar.odbx", "Calendar"}, {"message.odbx", "Message"}},
            std::vector<std::string>{"Tamvik", "Calendar", "Message"});
        // The installation starts from empty hooks: the modules' services
        // the import reaches are put back.
        RegisterAlertFileHooks();
        RegisterMessageDatabaseServices();
        RegisterScheduleAlerts();
    }
};

// An alert store that grows without end would slow every later run.
Run& Shared() { return fuzz::SharedRun<Run>(100); }

std::string Directory() {
    HString directory;
    if (GetUserAlertDirectory(directory) == 0) fuzz::Fail("nobody logged in");
    return directory.GetText();
}

// Whether the import of that group takes files of that kind.
bool Imports(const char* group, int32_t kind) {
    if (group == nullptr) return true;
    if (HStrCmpNoCase(group, "Message") == 0) return kind <= 3;
    if (HStrCmpNoCase(group, "Calendar") == 0) return kind >= 4 && kind <= 8;
    if (HStrCmpNoCase(group, "Library") == 0) return kind >= 9;
    return false;
}

int32_t StoredAlerts() {
    HCollection* alerts = AsCollection(GetAlertsList());
    return alerts == nullptr ? 0 : alerts->GetCount();
}

struct File {
    std::string path;
    int32_t kind = 0;
    bool readable = false;
    bool valid = false;
};

}  // namespace

namespace fuzz {

// Files the modules' writers make, one of each kind.
void MakeSeeds(std::vector<std::string>& seeds) {
    Run& run = Shared();
    const std::string directory = Directory();
    HDWordArray users;
    users.Add(run.installation->userID);
    std::string all(1, '\0');
    for (int32_t kind = 0; kind < kAlertKindCount; ++kind) {
        HRemoveDirectory(directory.c_str(), true);
        HInternalAlertData record;
        record.application = kind <= 3 ? "Message" : kind <= 8 ? "Calendar" : "Library";
        record.dbKey.SetInt(kind <= 8 ? 0 : 5);
        record.id.Format("%d", 100 + kind);
        record.creatorID = 3;
        record.creator = "Creator";
        record.time = 1000;
        record.modifierID = 4;
        record.modifier = "Modifier";
        record.modifiedTime = 1001;
        record.subject.Format("Subject %d", kind);
        record.data = "Data of the record";
        record.url.Format("http://host/record?id=%d", kind);
        record.lines.AddTailChars("ts.1000");
        record.lines.AddTailChars("0");
        WriteAlertFile(kind, 0, &record, users);
        GetAlertManager().Commit();
        HStringList names;
        ScanAlertFiles(directory.c_str(), kind, names);
        if (names.IsEmpty()) continue;
        const std::string file = ReadFile(directory + names.GetAt(names.GetHeadPosition()).GetText());
        seeds.push_back(std::string(1, char(kind % 5)) + std::string(1, char(kind)) + file);
        all += (all.size() > 1 ? "\x01\x02" : "") + std::string(1, char(kind)) + file;
    }
    seeds.push_back(all);
    HRemoveDirectory(directory.c_str(), true);
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    Shared();
    const char* group = kGroups[data[0] % 5];
    const std::string directory = Directory();
    HRemoveDirectory(directory.c_str(), true);
    HMakeDirectory(directory.c_str(), true);

    std::vector<File> files;
    int32_t valid = 0;
    for (const std::string& part : fuzz::Split(data + 1, size - 1, "\x01\x02", kMaxFiles)) {
        if (part.empty()) continue;
        File file;
        file.kind = static_cast<uint8_t>(part[0]) % kAlertKindCount;
        const char* code = nullptr;
        const char* action = nullptr;
        GetAlertKindWords(file.kind, 0, &code, &action);
        file.path = directory + code + std::to_string(files.size()) + ".msg";
        fuzz::WriteFile(file.path, part.data() + 1, part.size() - 1);
        HInternalAlertData record;
        file.readable = record.Read(file.path.c_str());
        file.valid = file.readable && record.IsValid();
        if (file.valid && Imports(group, file.kind)) ++valid;
        files.push_back(file);
    }

    const int32_t before = StoredAlerts();
    try {
        ImportAlertFiles(group);
    } catch (const HException&) {
        // The store or a module's handler refused: the files stay for a
        // later import.
        GetAlertManager().Reset();
        return 0;
    }
    fuzz::Check(GetImportedAlertCount() <= static_cast<int32_t>(files.size()) &&
                    GetImportedAlertCount() <= kMaxAlertFilesPerImport,
                "more files imported than lie there");
    fuzz::Check(StoredAlerts() - before <= valid, "more alerts stored than the valid files hold");
    GetAlertManager().Commit();
    for (const File& file : files) {
        const bool taken = file.readable && Imports(group, file.kind);
        const bool present = access(file.path.c_str(), F_OK) == 0;
        fuzz::Check(present != taken, taken ? "a file taken in is still there" : "a file not taken in is gone");
    }
    return 0;
}
