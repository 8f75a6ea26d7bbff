// The child side of the long jobs' crash trials (JobCrashTrial_test.cpp):
// test_e2e started again with QORIN_CRASH_JOB="<job> <mode> <root> <scale>"
// runs one mode of one job on the installation at <root> and exits before
// any test runs:
//   make   builds the job's data set (scale times its base size);
//   run    runs the job to its end, request after request as a page calls
//          it again, printing "started <us>" once the process is set up
//          and "done <us>" at the end (steady clock), and "progress <n>"
//          whenever the job has reported work done (committed);
//   check  reads the stores through the library, nothing opened for
//          writing, and prints the job's invariant ("bad ..." for what
//          breaks it), the rows its sets hold ("count <class> <n>"), the
//          work done ("progress <n>") and its state ("state ..."), which
//          after a finished job equals that of a run never killed.
// Exit status 0 when the mode ran through ("failed ..." and 2 otherwise).

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Address/HAddressCompanyCards.h"
#include "QorinObject/Address/HAddressPersonCards.h"
#include "QorinObject/Address/HAddressRemoval.h"
#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HCabinetFolders.h"
#include "QorinObject/Cabinet/HCabinetTrash.h"
#include "QorinObject/Cabinet/HCabinetVersions.h"
#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Message/HMessagePurge.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/WorkFlow/HWorkFlowFiles.h"
#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "QorinObject/WorkFlow/HWorkFlowPurge.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPageOutput.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "db/HDBConversionState.h"
#include "db/HDBConverter.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBFieldRelation.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBReLookup.h"
#include "db/HDBRecordCopier.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HOdbDatabase.h"
#include "odb/HPersist.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HCookie.h"
#include "server/HDataPath.h"
#include "server/HEnv.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HDatabaseManager.h"
#include "system/HQorinDataSystem.h"

namespace job_trial {

namespace {

namespace fs = std::filesystem;

// The request times: the data sets are made at kMade, the jobs run at
// kRun (cabinet trash entries of kMade have expired by then, with the
// cabinet keeping its trash kDustDays).
constexpr int32_t kMade = 1700000000;
constexpr int32_t kRun = kMade + 40 * 86400;
constexpr int32_t kDustDays = 30;
// Messages and posts last changed before this are old.
constexpr int32_t kOldBefore = kMade - 86400;

std::string g_root;
int g_scale = 1;

int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void Fail(const std::string& what) {
    std::printf("failed %s\n", what.c_str());
    std::fflush(stdout);
    _exit(2);
}

void Require(bool ok, const std::string& what) {
    if (!ok) Fail(what);
}

// Work the job has reported as done (committed), printed at once: a kill
// after it must find at least this much done in the file.
void Progress(int64_t done) {
    std::printf("progress %lld\n", static_cast<long long>(done));
    std::fflush(stdout);
}

// Numbers a data set hands to its job and check ("name value" lines of
// <root>/trial.ids).
void SaveID(const std::string& name, uint32_t id) {
    std::ofstream(g_root + "/trial.ids", std::ios::app) << name << ' ' << id << '\n';
}

uint32_t LoadID(const std::string& name) {
    std::ifstream in(g_root + "/trial.ids");
    std::string key;
    uint32_t id = 0;
    while (in >> key >> id) {
        if (key == name) return id;
    }
    Fail("no id " + name);
}

std::string DataDirectory() { return g_root + "/vesk5/data"; }

// A reading of letters only (a reading may not hold digits).
std::string Reading(int i) {
    std::string text;
    for (int k = 0, n = i * 7 + 1; k < 6; ++k, n /= 26) text += static_cast<char>('a' + n % 26);
    return text;
}

// A store made with its root's child name, as the installation has it.
void MakeStore(const std::string& file, const char* child) {
    HSQLiteDatabase maker;
    Require(maker.Create((DataDirectory() + "/" + file).c_str(), 3) == 1, "create " + file);
    Require(maker.SetRootChild(maker.CreateObject("Object"), child) == 1, "root of " + file);
    Require(maker.Commit(0) == 1 && maker.Close() == 1, "commit " + file);
}

// tamvik.odbx: "Users" with two users, "Groups", "Tamvik" and "Config".
void MakeMainDatabase() {
    fs::create_directories(DataDirectory());
    fs::create_directories(g_root + "/vesk5/file");
    fs::create_directories(g_root + "/upload");
    HSQLiteDatabase maker;
    Require(maker.Create((DataDirectory() + "/tamvik.odbx").c_str(), 3) == 1, "create main");
    HObject* users = maker.CreateObject("Users");
    Require(users != nullptr && maker.SetRootChild(users, "Users") == 1, "users");
    for (const char* name : {"Taro", "Hanako"}) {
        HObject* user = maker.CreateObject("User");
        Require(user != nullptr && AsCollection(users)->Add(user) == 1, "user");
        user->SetString("Name", name);
        user->SetString("Mail", (std::string(name) + "@example.jp").c_str());
        SaveID(name, user->GetOID());
    }
    maker.SetRootChild(maker.CreateObject("Groups"), "Groups");
    maker.SetRootChild(maker.CreateObject("Object"), "Tamvik");
    maker.SetRootChild(maker.CreateObject("Object"), "Config");
    Require(maker.Commit(0) == 1 && maker.Close() == 1, "commit main");
}

// One request of a job: the run's data system, its read-write databases
// sharing the transaction database's connection as the request framework
// sets it up, the login user and the request time. Commit ends it as a
// run ends (databases written, queued file actions applied, the closes'
// COMMITs); leaving it otherwise closes everything unwritten.
class Request {
public:
    Request(int32_t now, std::initializer_list<const char*> writable, bool dbApplication = false) {
        HSQLiteDatabase::InitTransactionDatabase((DataDirectory() + "/transaction").c_str(),
                                                 nullptr);
        m_system = std::make_unique<HQorinDataSystem>();
        for (const char* name : writable) {
            m_system->SetDatabaseKind(name, HQorinDataSystem::kKindReadWrite);
        }
        if (dbApplication) m_system->SetDBApplicationKind(HQorinDataSystem::kKindReadWrite);
        for (const char* name : writable) {
            // The message pool (its manager store and data files) is
            // written with the message database.
            if (std::string(name) != "Message") continue;
            GetMessageDatabaseManager()->GetManagerFile().accessKind =
                HQorinDataSystem::kKindReadWrite;
            SetMessageDatabaseAccessMode(HValue(), HQorinDataSystem::kKindReadWrite);
        }
        Require(m_system->SetOption("TimeStamp", ("ts." + std::to_string(now)).c_str()) == 1,
                "request time");
        Require(m_system->LoginByPassword(LoadID("Taro"), HString()), "login");
    }
    ~Request() { End(); }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    HQorinDataSystem& System() { return *m_system; }
    void Commit() {
        m_system->Commit();
        End();
    }

    // An upload of the field "File" holding the bytes.
    HFileItem* Upload(const std::string& bytes) {
        const std::string path = g_root + "/upload/" + std::to_string(++m_uploads);
        std::ofstream(path, std::ios::binary) << bytes;
        HFileItem* item = GetMultiPart().Add("File");
        item->value.SetCString("a.txt");
        Require(item->AttachFile("text/plain", path.c_str()), "upload");
        return item;
    }

private:
    void End() {
        if (m_system == nullptr) return;
        m_system->Close();
        m_system.reset();
        DestroyMessageDatabaseManager();
        ResetGeneralObjects();
        GetCGIArgs().RemoveAll();
        ResetMultiPart();
        HSQLiteDatabase::CloseTransactionDatabase();
    }

    std::unique_ptr<HQorinDataSystem> m_system;
    int m_uploads = 0;
};

// The state lines print a sorted list of IDs as its count and a digest.
std::string Digest(std::vector<uint32_t> ids) {
    std::sort(ids.begin(), ids.end());
    uint64_t hash = 1469598103934665603ull;
    for (uint32_t id : ids) hash = (hash ^ id) * 1099511628211ull;
    std::ostringstream out;
    out << ids.size() << ' ' << std::hex << hash;
    return out.str();
}

std::vector<uint32_t> MemberIDs(HObject* set) {
    std::vector<uint32_t> ids;
    HCollection* collection = AsCollection(set);
    if (collection == nullptr) return ids;
    for (HIterator* it = collection->GetIterator(); it != nullptr && it->HasNext();) {
        HObject* member = it->GetNext();
        if (member == nullptr) {
            std::printf("bad member that does not load\n");
            continue;
        }
        ids.push_back(member->GetOID());
    }
    return ids;
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// --- Cabinet: the trash and the removal of a folder's files. -----------------------
//
// "Big" holds files that PurgeCabinetTrash destroys, more than its 1000
// per commit; "Keep" holds files that stay; expired trash entries (removed
// at kMade) go first, entries removed 20 days before the run stay.

void CabinetMake() {
    MakeStore("cabinet.odbx", "Cabinet");
    uint32_t big = 0, keep = 0;
    {
        Request request(kMade, {"Cabinet"});
        GetCabinet()->SetInt("Dusts", kDustDays);
        big = CreateCabinetFolder("Big", "", 0, true);
        keep = CreateCabinetFolder("Keep", "", 0, true);
        request.Commit();
    }
    SaveID("big", big);
    SaveID("keep", keep);
    const int files = 4000 * g_scale;
    std::vector<uint32_t> kept;
    for (int first = 0; first < files; first += 500) {
        Request request(kMade, {"Cabinet"});
        for (int i = first; i < std::min(files, first + 500); ++i) {
            const bool inKeep = i % 6 == 0;
            const std::string subject = "F" + std::to_string(i);
            const uint32_t id = AddCabinetFileFromUpload(
                subject.c_str(), "", "", 0, "", request.Upload("content " + std::to_string(i)),
                inKeep ? keep : big, false);
            Require(id != 0, "add file");
            if (inKeep) kept.push_back(id);
            // Every seventh file of "Big" goes into the trash now.
            if (!inKeep && i % 7 == 1) RemoveCabinetFile(id, "", false, false, false);
        }
        request.Commit();
    }
    Request request(kRun - 20 * 86400, {"Cabinet"});
    for (size_t i = 0; i < kept.size(); i += 4) RemoveCabinetFile(kept[i], "", false, false, false);
    request.Commit();
}

void CabinetRun() {
    const uint32_t big = LoadID("big");
    for (bool more = true; more;) {
        Request request(kRun, {"Cabinet"});
        more = PurgeCabinetTrash(big, false, false, true);
        request.Commit();
    }
}

void CabinetCheck() {
    Request request(kRun, {});
    std::vector<uint32_t> ids = MemberIDs(GetCabinetFiles());
    for (uint32_t id : ids) {
        HTarget* file = AsTarget(AsCollection(GetCabinetFiles())->Lookup(id));
        if (file == nullptr) continue;
        for (const std::string& path : StoredFileContentPaths(file)) {
            if (!Exists(path))
                std::printf("bad file %u without its content %s\n", id, path.c_str());
        }
    }
    HTarget* cabinet = AsTarget(GetCabinet());
    std::printf("state files %s\n", Digest(ids).c_str());
    std::printf("state trash %s\n",
                Digest(MemberIDs(cabinet->GetRelationOfKind("Trush", 2))).c_str());
    for (const char* name : {"big", "keep"}) {
        HTarget* folder = GetCabinetFolder(LoadID(name));
        std::printf("state %s %s\n", name,
                    Digest(MemberIDs(folder->GetRelationOfKind("Files", 2))).c_str());
    }
}

// --- Address: emptying the main address book. ----------------------------------------
//
// Persons (every tenth private, which stay) and companies, persons linked
// to companies; DeleteAllCards(-1) removes the rest in batches of 101.

void CardsMake() {
    MakeStore("address.odbx", "Address");
    const int companies = 200 * g_scale;
    const int persons = 6000 * g_scale;
    std::vector<uint32_t> companyIDs;
    HProperties fields;
    HMultiPart uploads;
    {
        Request request(kMade, {"Address"});
        for (int c = 0; c < companies; ++c) {
            fields.RemoveAll();
            fields.Add("CompanyName")->value.SetCString(("Company " + std::to_string(c)).c_str());
            fields.Add("CompanyYomi")->value.SetCString(Reading(c).c_str());
            companyIDs.push_back(CreateCompany(0, fields, uploads, 0));
        }
        request.Commit();
    }
    for (int first = 0; first < persons; first += 250) {
        Request request(kMade, {"Address"});
        for (int i = first; i < std::min(persons, first + 250); ++i) {
            fields.RemoveAll();
            fields.Add("LastName")->value.SetCString(("P" + std::to_string(i)).c_str());
            fields.Add("LastYomi")->value.SetCString(Reading(i).c_str());
            fields.Add("Mail")->value.SetCString(("p" + std::to_string(i) + "@x.example").c_str());
            const uint32_t company = i % 3 == 0 ? companyIDs[i % companies] : 0;
            Require(CreatePerson(0, fields, uploads, company, i % 10 == 0 ? 1 : 0, 0) != 0,
                    "person");
        }
        request.Commit();
    }
    SaveID("cards", static_cast<uint32_t>(persons + companies));
}

int64_t CardsLeft() {
    return AsCollection(GetPersonCards())->GetCount() + AsCollection(GetAddressCards())->GetCount();
}

void CardsRun() {
    // Each batch is committed when the hook runs.
    AddressRemovalHooks().afterCommit = [] { Progress(LoadID("cards") - CardsLeft()); };
    for (int32_t stopped = 1; stopped != 0;) {
        Request request(kRun, {"Address"});
        stopped = DeleteAllCards(-1);
        request.Commit();
    }
}

void CardsCheck() {
    Request request(kRun, {});
    const std::vector<uint32_t> persons = MemberIDs(GetPersonCards());
    int privateCards = 0;
    for (uint32_t id : persons) {
        HObject* card = AsCollection(GetPersonCards())->Lookup(id);
        if (card != nullptr && !card->GetValue("Private").IsEmpty()) ++privateCards;
    }
    const std::vector<uint32_t> companies = MemberIDs(GetAddressCards());
    // The sets' own counts agree with what a walk finds.
    if (AsCollection(GetPersonCards())->GetCount() != static_cast<int32_t>(persons.size())) {
        std::printf("bad person count\n");
    }
    if (AsCollection(GetAddressCards())->GetCount() != static_cast<int32_t>(companies.size())) {
        std::printf("bad company count\n");
    }
    std::printf("count AddressPerson %zu\n", persons.size());
    std::printf("count AddressCompany %zu\n", companies.size());
    std::printf("state persons %s private %d\n", Digest(persons).c_str(), privateCards);
    std::printf("state companies %s\n", Digest(companies).c_str());
    std::printf("state max %d\n", GetSignSettings()->GetValue("Max").GetInt());
    std::printf("progress %lld\n", static_cast<long long>(LoadID("cards") - CardsLeft()));
}

// --- Workflow: the bounded request purge. ---------------------------------------------
//
// Sent requests of three forms over January 2026 (some never sent), every
// second one with an attached file; the purge takes those before the 20th
// with their files, and the deleted form whose requests were all old goes
// with them.

HValue Day(int day) {
    HValue value;
    value.SetDate(HDate(2026, 1, day));
    return value;
}

void WorkFlowMake() {
    MakeStore("workflow.odbx", "WorkFlow");
    const int works = 12000 * g_scale;
    std::vector<uint32_t> forms;
    {
        Request request(kMade, {"WorkFlow"});
        for (int f = 0; f < 3; ++f) {
            HObject* list = GetWorkFlowForms();
            HObject* form = NewObjectOfClass("Object", list);
            Require(AsCollection(list)->Add(form) == 1, "form");
            if (f == 2) form->SetInt("Deleted", 1);
            forms.push_back(form->GetOID());
        }
        request.Commit();
    }
    for (int first = 0; first < works; first += 300) {
        Request request(kMade, {"WorkFlow"});
        HCollection* formList = AsCollection(GetWorkFlowForms());
        for (int i = first; i < std::min(works, first + 300); ++i) {
            // In date order, as requests are written; the deleted form's
            // requests are all old.
            const int f = i % 3;
            const int day = f == 2 ? 1 + i * 19 / works : 1 + i * 28 / works;
            HObject* work = NewObjectOfClass("WorkFlowWork", GetWorkCollection());
            Require(work != nullptr && AsCollection(GetWorkCollection())->Add(work) == 1, "work");
            work->SetInt("UID", static_cast<int32_t>(LoadID("Taro")));
            if (i % 11 != 5) work->SetString("Status", "WorkApprove");
            int32_t stamp = 0;
            HMakeTime(stamp, 2026, 1, day, 10, 0, 0);
            work->SetTimeStamp("TimeStamp", stamp);
            work->SetInt("FID", static_cast<int32_t>(forms[f]));
            HObject* works =
                GetOrCreateRelation(formList->Lookup(forms[f]), "Works", 2, "Form", "RelationSet");
            Require(AsCollection(works)->Add(work) == 1, "link form");
            if (i % 2 == 0) {
                Require(AddUploadedFile(work, request.Upload("request " + std::to_string(i))) !=
                            nullptr,
                        "request file");
            }
        }
        request.Commit();
    }
}

void WorkFlowRun() {
    for (int32_t more = 1; more != 0;) {
        Request request(kRun, {"WorkFlow"});
        ResetWorkFlowPurgeLimits();
        PurgeWorkFlowWorks(-1, Day(20), &more);
        request.Commit();
    }
}

// The file names the workflow store's "-deletions" list holds: files
// whose records a killed run removed, deleted by the store's next open.
std::vector<std::string> ListedForDeletion(const std::string& store) {
    std::vector<std::string> paths;
    std::ifstream in(store + "-deletions");
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) paths.push_back(fs::path(line.substr(tab + 1)).filename());
    }
    return paths;
}

// No surviving request lost its file, and no file of a purged request is
// left (but those waiting in the list for the next open).
void WorkFlowFileCheck(const std::vector<uint32_t>& works) {
    std::vector<std::string> expected;
    const std::string directory = g_root + "/vesk5/file/WorkFlow";
    for (uint32_t id : works) {
        HObject* work = AsCollection(GetWorkCollection())->Lookup(id);
        for (uint32_t file : MemberIDs(work == nullptr ? nullptr : work->GetObject("Files"))) {
            expected.push_back(std::to_string(file));
            if (!Exists(directory + "/" + expected.back())) {
                std::printf("bad request %u without its file %u\n", id, file);
            }
        }
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> listed = ListedForDeletion(DataDirectory() + "/workflow.odbx");
    std::sort(listed.begin(), listed.end());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename();
        if (!std::binary_search(expected.begin(), expected.end(), name) &&
            !std::binary_search(listed.begin(), listed.end(), name)) {
            std::printf("bad file %s of no stored request\n", name.c_str());
        }
    }
    std::printf("state request files %zu\n", expected.size());
}

void WorkFlowCheck() {
    Request request(kRun, {});
    const std::vector<uint32_t> works = MemberIDs(GetWorkCollection());
    std::printf("count WorkFlowWork %zu\n", works.size());
    std::printf("state works %s\n", Digest(works).c_str());
    std::vector<uint32_t> forms = MemberIDs(GetWorkFlowForms());
    std::printf("state forms %s\n", Digest(forms).c_str());
    size_t linked = 0;
    for (uint32_t id : forms) {
        HTarget* form = AsTarget(AsCollection(GetWorkFlowForms())->Lookup(id));
        linked += MemberIDs(form == nullptr ? nullptr : form->GetRelation("Works")).size();
    }
    // Every request is in its form's "Works" and nowhere else.
    if (linked != works.size())
        std::printf("bad %zu requests linked, %zu stored\n", linked, works.size());
    WorkFlowFileCheck(works);
}

// --- Messages: the purge of old private messages and of old forum posts. ------------
//
// Messages and posts in creation order, the older ones before the limit;
// every fourth carries an attachment, a "Files" member whose data file is
// <file directory>/<Message or Forum>/<member ID>.

void MakeMessages(int32_t isPrivate, int count) {
    const char* directory = isPrivate != 0 ? "Message" : "Forum";
    for (int first = 0; first < count; first += 250) {
        Request request(kMade, {"Message", "Forum"});
        HObject* set = GetMessages(isPrivate);
        for (int i = first; i < std::min(count, first + 250); ++i) {
            HObject* message = NewObjectOfClass("Message", set);
            Require(message != nullptr && AsCollection(set)->Add(message) == 1, "message");
            // The last tenth is new.
            const int32_t time = i < count * 9 / 10 ? kOldBefore - 100000 + i : kMade + i;
            message->SetInt("UID", static_cast<int32_t>(LoadID("Taro")));
            message->SetTimeStamp("CTime", time);
            message->SetTimeStamp("MTime", time);
            HVector* recipients =
                AsVector(GetOrCreateChild(message, "UIDs", HTYPE_VECTOR, "Items"));
            Require(recipients != nullptr, "recipients");
            recipients->Add(HValue(static_cast<int32_t>(LoadID("Hanako"))));
            if (i % 4 != 0) continue;
            HObject* files = GetOrCreateChild(message, "Files", HTYPE_COLLECTION, "List");
            HObject* file = NewObjectOfClass("Object", files);
            Require(AsCollection(files)->Add(file) == 1, "attachment");
            file->SetString("FileName", "a.txt");
            HDataPath path;
            Require(path.SetWithIDs(directory, static_cast<int32_t>(file->GetOID()), 0),
                    "attachment path");
            fs::create_directories(fs::path(path.GetText()).parent_path());
            std::ofstream(path.GetText(), std::ios::binary) << "attachment " << i;
        }
        request.Commit();
    }
}

void CheckMessages(int32_t isPrivate, const char* total) {
    Request request(kRun, {});
    const char* directory = isPrivate != 0 ? "Message" : "Forum";
    HObject* set = GetMessages(isPrivate);
    const std::vector<uint32_t> ids = MemberIDs(set);
    for (uint32_t id : ids) {
        HObject* message = AsCollection(set)->Lookup(id);
        for (uint32_t file :
             MemberIDs(message == nullptr ? nullptr : message->GetObject("Files"))) {
            HDataPath path;
            if (!path.SetWithIDs(directory, static_cast<int32_t>(file), 0) ||
                !Exists(path.GetText())) {
                std::printf("bad message %u without its attachment %u\n", id, file);
            }
        }
    }
    std::printf("count Message %zu\n", ids.size());
    std::printf("state messages %s\n", Digest(ids).c_str());
    std::printf("progress %lld\n",
                static_cast<long long>(LoadID(total)) - static_cast<long long>(ids.size()));
}

void MakeMessageStores() {
    MakeStore("message.odbx", "Message");
    MakeStore("forum.odbx", "Forum");
    // The pool's manager store, as an installation has it.
    Request request(kMade, {"Message"});
    GetMessageDatabaseMax();
    request.Commit();
}

void PrivateMessagesMake() {
    MakeMessageStores();
    MakeMessages(1, 5000 * g_scale);
    SaveID("messages", 5000 * g_scale);
}

void PrivateMessagesRun() {
    int64_t deleted = 0;
    for (int32_t more = 1; more != 0;) {
        Request request(kRun, {"Message", "Forum"});
        more = 0;
        deleted += PurgeOldPrivateMessages(kOldBefore, 1, &more);
        request.Commit();
        Progress(deleted);
    }
}

void ForumPostsMake() {
    MakeMessageStores();
    MakeMessages(0, 6000 * g_scale);
    SaveID("posts", 6000 * g_scale);
}

void ForumPostsRun() {
    Request request(kRun, {"Message", "Forum"});
    PurgeOldForumPosts(0, 0, 0, kOldBefore, 1);
    request.Commit();
}

// --- The database application: record removal, index rebuild, re-lookup,
// record copy. ---------------------------------------------------------------------
//
// A user-defined database "did" of records 1..n with a String field "key"
// (indexed, sorted) and a Number field "n"; for the re-lookup a related
// database "rdid" and a lookup field "look"; for the copy a destination
// database "dest" and a copier.

class DBRequest : public Request {
public:
    explicit DBRequest(int32_t now = kRun, bool writable = true) : Request(now, {}, writable) {
        if (writable) {
            System().SetDatabaseKind("Tamvik", HQorinDataSystem::kKindReadWrite);
            System().SetDatabaseKind("DB", HQorinDataSystem::kKindReadWrite);
        }
    }
};

uint32_t AddField(uint32_t did, const char* type) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HObject* fields = GetOrCreateChild(inner, "Fields", HTYPE_COLLECTION, "DBFields");
    HObject* field = NewObjectOfClass("DBField", inner);
    Require(AsCollection(fields)->Add(field) == 1, "field");
    field->SetString("Type", type);
    return field->GetOID();
}

uint32_t AddDatabase() {
    HObject* root = GetGeneralSystem()->GetObject("DB");
    HObject* folders = GetOrCreateChild(root, "Folders", HTYPE_COLLECTION, "List");
    HObject* folder = AsCollection(folders)->GetHead();
    if (folder == nullptr) {
        folder = NewObjectOfClass("Object", root);
        AsCollection(folders)->Add(folder);
    }
    HDBDatabase* entry = AddDatabaseToFolder(folder);
    entry->CreateInner();
    return entry->GetOID();
}

std::string KeyOf(int i) { return (i % 2 == 0 ? "even " : "odd ") + std::to_string(i % 997); }

// Records 1..n of did, items set by fill, committed every 2000 records.
void AddRecords(uint32_t did, int n, const std::function<void(HRecord*, int)>& fill) {
    for (int first = 1; first <= n; first += 2000) {
        DBRequest request(kMade);
        HObject* inner = HDBDatabase::GetInner(did, 0);
        HMap* records = AsMap(GetOrCreateChild(inner, "Records", HTYPE_MAP, "DBRecords"));
        HMap* whatsNew = AsMap(GetOrCreateChild(inner, "WhatsNew", HTYPE_MAP, "DBIndexMap"));
        for (int i = first; i < first + 2000 && i <= n; ++i) {
            HObject* record = NewObjectOfClass("DBRecord", inner);
            records->Add(HValue(i), record);
            record->SetInt("RNumber", i);
            record->SetTimeStamp("CTime", kMade);
            record->SetTimeStamp("MTime", kMade + i);
            whatsNew->Add(record->GetValue("MTime"), record);
            fill(AsRecord(record), i);
        }
        request.Commit();
    }
}

// The database with its fields; the key field indexed (its index filled as
// each record is added) unless indexed is false.
void MakeDBApplication(int records, bool indexed) {
    {
        DBRequest request(kMade);
        request.System().CreateDatabaseFile("DB", 0, nullptr, "DB");
        request.Commit();
    }
    uint32_t did = 0, key = 0, number = 0;
    {
        DBRequest request(kMade);
        did = AddDatabase();
        key = AddField(did, "String");
        number = AddField(did, "Number");
        HObject* inner = HDBDatabase::GetInner(did, 0);
        HDBField* field = HDBField::FindByID(inner, key);
        field->SetInt("Sort", 1);
        GetOrCreateChild(field, "Index", HTYPE_MAP, "DBIndexMap");
        GetOrCreateChild(inner, "WhatsNew", HTYPE_MAP, "DBIndexMap");
        request.Commit();
    }
    SaveID("did", did);
    SaveID("key", key);
    SaveID("number", number);
    AddRecords(did, records, [&](HRecord* items, int i) {
        items->SetItem(key, HValue(KeyOf(i).c_str()));
        items->SetItem(number, HValue(i * 0.5));
    });
    // The indexes as record creation leaves them.
    DBRequest request(kMade);
    HObject* inner = HDBDatabase::GetInner(did, 0);
    if (indexed) {
        RebuildFieldIndex(did, HDBField::FindByID(inner, key));
    } else {
        HDBField::FindByID(inner, key)->RemoveValue("Sort");
    }
    request.Commit();
}

// The numbers of the records of did in record-number order.
std::vector<uint32_t> RecordNumbers(uint32_t did) {
    std::vector<uint32_t> numbers;
    HObject* inner = HDBDatabase::GetInner(did, 0);
    auto* map = AsMap(inner->GetObject("Records"));
    if (map == nullptr) return numbers;
    inner->GetObject("Records")->SetValue("CanIterate", HValue(1));
    for (HIterator* it = map->GetIterator(); it != nullptr && it->HasNext();) {
        HObject* record = it->GetNext();
        if (record != nullptr) numbers.push_back(record->GetValue("RNumber").GetDWord());
    }
    return numbers;
}

int32_t CountOf(HObject* object) {
    return object == nullptr ? -1 : object->GetValue("Count").GetInt();
}

void CheckIndexes(uint32_t did, bool partialAllowed) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    const int32_t records = CountOf(inner->GetObject("Records"));
    HDBField* key = HDBField::FindByID(inner, LoadID("key"));
    const int32_t entries = CountOf(key->GetObject("Index"));
    std::printf("state index %d valid %d sort %d\n", entries, key->GetValue("ValidIndex").GetInt(),
                key->GetValue("Sort").GetInt());
    if (entries != records && !(partialAllowed && entries >= 0 && entries < records)) {
        std::printf("bad index holds %d entries for %d records\n", entries, records);
    }
    const int32_t whatsNew = CountOf(inner->GetObject("WhatsNew"));
    if (whatsNew != records) std::printf("bad WhatsNew %d for %d records\n", whatsNew, records);
}

void DBRemoveMake() {
    MakeDBApplication(12000 * g_scale, true);
    SaveID("records", 12000 * g_scale);
}

// A page of 1000 records removed; each full page is committed before
// DeleteRecordsBatch answers 1.
constexpr int64_t kPageRecords = 1000;

void DBRemoveRun() {
    DBRequest request;
    HValue position;
    for (int64_t pages = 1; DeleteRecordsBatch(LoadID("did"), "odd", nullptr, 0, position) != 0;
         ++pages) {
        Progress(pages * kPageRecords);
    }
    request.Commit();
}

void DBRemoveCheck() {
    DBRequest request(kRun, false);
    const uint32_t did = LoadID("did");
    CheckIndexes(did, false);
    const std::vector<uint32_t> numbers = RecordNumbers(did);
    std::printf("state records %s\n", Digest(numbers).c_str());
    std::printf("progress %lld\n",
                static_cast<long long>(LoadID("records")) - static_cast<long long>(numbers.size()));
}

void DBIndexMake() { MakeDBApplication(15000 * g_scale, false); }

void DBIndexRun() {
    DBRequest request;
    const uint32_t did = LoadID("did");
    EnableFieldSort(did, HDBField::FindByID(HDBDatabase::GetInner(did, 0), LoadID("key")));
    request.Commit();
}

void DBIndexCheck() {
    DBRequest request(kRun, false);
    const uint32_t did = LoadID("did");
    CheckIndexes(did, true);
    // Every entry names a record of that value.
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HDBField* key = HDBField::FindByID(inner, LoadID("key"));
    HObject* index = key->GetObject("Index");
    index->SetValue("CanIterate", HValue(1));
    int wrong = 0;
    for (HIterator* it = AsMap(index)->GetIterator(); it != nullptr && it->HasNext();) {
        HObject* record = it->GetNext();
        if (record == nullptr || AsRecord(record) == nullptr) ++wrong;
    }
    if (wrong != 0) std::printf("bad %d index entries without their record\n", wrong);
    std::printf("state records %s\n", Digest(RecordNumbers(did)).c_str());
}

void DBReLookupMake() {
    MakeDBApplication(10000 * g_scale, false);
    const uint32_t did = LoadID("did");
    uint32_t rdid = 0, rkey = 0, rname = 0;
    {
        DBRequest request(kMade);
        rdid = AddDatabase();
        rkey = AddField(rdid, "String");
        rname = AddField(rdid, "String");
        request.Commit();
    }
    AddRecords(rdid, 997, [&](HRecord* items, int i) {
        items->SetItem(rkey, HValue(KeyOf(i).c_str()));
        items->SetItem(rname, HValue(("name of " + KeyOf(i)).c_str()));
    });
    DBRequest request(kMade);
    const uint32_t look = AddField(did, "String");
    const uint32_t rlid = AddFieldRelation("Trial", did, LoadID("key"), rdid, rkey, 0, 0, 0, 0);
    SetLookupRelation(HDBField::FindByID(HDBDatabase::GetInner(did, 0), look), 1, did, rlid, rname);
    request.Commit();
    SaveID("look", look);
    SaveID("rlid", rlid);
}

void DBReLookupRun() {
    DBRequest request;
    RunReLookup(LoadID("did"), LoadID("rlid"), 0, "", 0);
    request.Commit();
}

void DBReLookupCheck() {
    DBRequest request(kRun, false);
    const uint32_t did = LoadID("did");
    const uint32_t key = LoadID("key");
    const uint32_t look = LoadID("look");
    HObject* inner = HDBDatabase::GetInner(did, 0);
    inner->GetObject("Records")->SetValue("CanIterate", HValue(1));
    int looked = 0, wrong = 0;
    for (HIterator* it = AsMap(inner->GetObject("Records"))->GetIterator();
         it != nullptr && it->HasNext();) {
        HRecord* record = AsRecord(it->GetNext());
        if (record == nullptr) continue;
        const HValue& value = record->GetItem(look);
        if (value.IsEmpty()) continue;
        ++looked;
        const std::string want = std::string("name of ") + record->GetItem(key).GetText();
        if (want != value.GetText()) ++wrong;
    }
    if (wrong != 0) std::printf("bad %d looked-up values that are not the related ones\n", wrong);
    std::printf("state looked up %d\n", looked);
    CheckIndexes(did, true);
}

void DBCopyMake() {
    MakeDBApplication(8000 * g_scale, false);
    SaveID("records", 8000 * g_scale);
    const uint32_t did = LoadID("did");
    DBRequest request(kMade);
    const uint32_t dest = AddDatabase();
    const uint32_t destKey = AddField(dest, "String");
    const uint32_t destNumber = AddField(dest, "Number");
    HDBRecordCopier* copier = NewDBRecordCopier(GetOrCreateDBRecordCopiersByID(did));
    copier->SetName("Trial");
    copier->SetDestination(dest);
    copier->AddFieldPair(LoadID("key"), destKey);
    copier->AddFieldPair(LoadID("number"), destNumber);
    const uint32_t copierID = copier->GetOID();
    request.Commit();
    SaveID("dest", dest);
    SaveID("destnumber", destNumber);
    SaveID("copier", copierID);
}

// The copy goes on where the destination's records end. A slice is in the
// file only with its request's end, and a copy goes through the source in
// its listing order (newest change first: record n, n - 1, ...), so after
// c copies the place to go on is record n - c, as a page that lost the
// place the last slice answered would find it again.
void DBCopyRun() {
    const uint32_t did = LoadID("did");
    int32_t number = 0;
    uint32_t position = 0;
    int32_t copied = 0;
    {
        DBRequest request;
        copied =
            std::max(CountOf(HDBDatabase::GetInner(LoadID("dest"), 0)->GetObject("Records")), 0);
        if (copied > 0) number = static_cast<int32_t>(LoadID("records")) - copied;
    }
    // Every record copied (no record left to go on at): the copy had ended.
    for (bool more = copied == 0 || number >= 1; more;) {
        DBRequest request;
        HDBRecordCopier* copier =
            FindDBRecordCopier(FindDBRecordCopiersByID(did), LoadID("copier"));
        Require(copier != nullptr, "copier");
        copier->SetCounter(&copied);
        more = copier->CopyAll(number, position);
        request.Commit();
        Progress(copied);
    }
}

void DBCopyCheck() {
    DBRequest request(kRun, false);
    const uint32_t dest = LoadID("dest");
    const uint32_t destNumber = LoadID("destnumber");
    HObject* inner = HDBDatabase::GetInner(dest, 0);
    HObject* records = inner->GetObject("Records");
    std::vector<uint32_t> copied;
    if (records != nullptr) {
        records->SetValue("CanIterate", HValue(1));
        for (HIterator* it = AsMap(records)->GetIterator(); it != nullptr && it->HasNext();) {
            HRecord* record = AsRecord(it->GetNext());
            if (record != nullptr)
                copied.push_back(static_cast<uint32_t>(record->GetItem(destNumber).GetReal() * 2));
        }
    }
    std::vector<uint32_t> sorted = copied;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        std::printf("bad a source record copied twice\n");
    }
    std::printf("state copies %s\n", Digest(copied).c_str());
    std::printf("progress %zu\n", copied.size());
}

// --- Block-file conversion: a block file into an SQLite store. -----------------------
//
// "blocks.odb" (groups of objects under the root, some removed) is
// converted onto "session.odbx", which already holds an older store: the
// target must be that old store or the whole conversion, never anything
// between, and the block file stays as it was.

const char kBlockFile[] = "blocks.odb";
const char kConvertedFile[] = "session.odbx";

std::string DataPath(const char* name) { return DataDirectory() + "/" + name; }

// FNV-1a over bytes (eight at a time: the block file is large), carried on
// from hash.
uint64_t Fnv(uint64_t hash, const void* bytes, size_t size) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t i = 0;
    for (uint64_t word = 0; i + 8 <= size; i += 8) {
        std::memcpy(&word, p + i, 8);
        hash = (hash ^ word) * 1099511628211ull;
    }
    for (; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    return (hash ^ size) * 1099511628211ull;
}

std::string Hex(uint64_t hash) {
    std::ostringstream out;
    out << std::hex << hash;
    return out.str();
}

// The rows of an SQLite store (ID and record bytes, in ID order) and its
// next-ID sequence as "<rows> <hash>", read with SQLite itself and opened
// for writing as the next run would (a hot journal is rolled back); "none"
// without the file.
std::string StoreDigest(const std::string& path) {
    if (!Exists(path)) return "none";
    sqlite3* db = nullptr;
    std::string answer = "unreadable";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* rows = nullptr;
        uint64_t hash = 1469598103934665603ull;
        long count = 0;
        bool read = sqlite3_prepare_v2(db, "SELECT oid, object_data FROM vesk_main ORDER BY oid",
                                       -1, &rows, nullptr) == SQLITE_OK;
        int rc = SQLITE_ERROR;
        while (read && (rc = sqlite3_step(rows)) == SQLITE_ROW) {
            const int64_t oid = sqlite3_column_int64(rows, 0);
            hash = Fnv(hash, &oid, sizeof oid);
            hash = Fnv(hash, sqlite3_column_blob(rows, 1), sqlite3_column_bytes(rows, 1));
            ++count;
        }
        sqlite3_finalize(rows);
        sqlite3_stmt* seq = nullptr;
        if (read && rc == SQLITE_DONE &&
            sqlite3_prepare_v2(db, "SELECT seq FROM sqlite_sequence WHERE name='vesk_main'", -1,
                               &seq, nullptr) == SQLITE_OK &&
            sqlite3_step(seq) == SQLITE_ROW) {
            const int64_t last = sqlite3_column_int64(seq, 0);
            answer = std::to_string(count) + " " + Hex(Fnv(hash, &last, sizeof last));
        }
        sqlite3_finalize(seq);
    }
    sqlite3_close(db);
    return answer;
}

// What the block file holds, in the form of StoreDigest: its records by ID
// and its last ID.
std::string BlockDigest() {
    HOdbDatabase block(HOdbDatabase::kLargeGrowthStep, HOdbDatabase::kPageSize);
    Require(block.Open(DataPath(kBlockFile).c_str(), HDatabase::kReadOnly) == 1, "open block");
    std::vector<std::pair<uint32_t, int32_t>> entries;
    block.GetIndex().ForEachEntry([&](uint32_t oid, int32_t offset) {
        entries.emplace_back(oid, offset);
        return true;
    });
    std::sort(entries.begin(), entries.end());
    uint64_t hash = 1469598103934665603ull;
    std::vector<uint8_t> slot;
    for (const auto& [oid, offset] : entries) {
        const int64_t id = oid;
        const int32_t capacity = block.ReadRecord(offset, slot);
        hash = Fnv(Fnv(hash, &id, sizeof id), slot.data(), static_cast<size_t>(capacity));
    }
    const int64_t last = block.GetLastOID();
    block.Close();
    return std::to_string(entries.size()) + " " + Hex(Fnv(hash, &last, sizeof last));
}

// The bytes of the block file and its side files ("blocks.*").
std::string BlockFileBytes() {
    uint64_t hash = 1469598103934665603ull;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(DataDirectory())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("blocks.", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::ifstream in(DataPath(name.c_str()), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        hash = Fnv(Fnv(hash, name.data(), name.size()), bytes.data(), bytes.size());
    }
    return std::to_string(names.size()) + " " + Hex(hash);
}

void SaveText(const std::string& name, const std::string& text) {
    std::ofstream(g_root + "/trial." + name) << text << '\n';
}

std::string LoadText(const std::string& name) {
    std::ifstream in(g_root + "/trial." + name);
    std::string text;
    std::getline(in, text);
    if (text.empty()) Fail("no text " + name);
    return text;
}

void BlockConvertMake() {
    {
        HOdbDatabase block(HOdbDatabase::kLargeGrowthStep, HOdbDatabase::kPageSize);
        Require(block.Create(DataPath(kBlockFile).c_str(), HDatabase::kReadWrite) == 1,
                "create block file");
        const int groups = 100 * g_scale;
        const std::string text(400, 'x');
        for (int g = 0; g < groups; ++g) {
            auto* group = static_cast<HTarget*>(block.CreateObject("Object"));
            block.GetRoot()->SetObject(("G" + std::to_string(g)).c_str(), group);
            for (int i = 0; i < 1000; ++i) {
                auto* child = static_cast<HTarget*>(block.CreateObject("Object"));
                group->SetObject(("C" + std::to_string(i)).c_str(), child);
                child->SetInt("N", g * 1000 + i);
                child->SetString("Text", (text + std::to_string(i)).c_str());
            }
            // Some objects removed: their IDs have no record left.
            for (int i = 3; i < 1000; i += 97) group->RemoveObject(("C" + std::to_string(i)).c_str());
        }
        // One commit: each commit of a block file goes through its mirror.
        Require(block.Commit(1) == 1, "commit block file");
        Require(block.Close() == 1, "close block file");
    }
    // The older store under the converted file's name.
    MakeStore(kConvertedFile, "Session");
    SaveText("old", StoreDigest(DataPath(kConvertedFile)));
    SaveText("new", BlockDigest());
    SaveText("bytes", BlockFileBytes());
}

void BlockConvertRun() {
    HSQLiteDatabase converter;
    if (converter.ConvertFromBlockFile(DataPath(kBlockFile).c_str(),
                                       DataPath(kConvertedFile).c_str(), nullptr,
                                       nullptr) != 1) {
        Fail(std::string("conversion: ") + converter.GetErrorText());
    }
    // The conversion answered 1: the converted store is in place.
    Progress(1);
}

void BlockConvertCheck() {
    const std::string target = StoreDigest(DataPath(kConvertedFile));
    const bool converted = target == LoadText("new");
    if (!converted && target != LoadText("old")) {
        std::printf("bad %s is neither the older store nor the whole conversion: %s\n",
                    kConvertedFile, target.c_str());
    }
    const std::string bytes = BlockFileBytes();
    if (bytes != LoadText("bytes")) std::printf("bad the block file changed: %s\n", bytes.c_str());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(DataDirectory())) {
        if (!entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const std::string& name : names) listed += " " + name;
    std::printf("state target %s\n", target.c_str());
    std::printf("state block %s\n", bytes.c_str());
    std::printf("state files%s\n", listed.c_str());
    std::printf("progress %d\n", converted ? 1 : 0);
}

// --- Version conversion: the driver, slice after slice as a browser drives it. -------
//
// Data of format "8.0" connected to this installation: databases of
// records whose create-time index is repaired on the way, and every user's
// old per-user file ("users/<ID>.odbx", root "Profile") whose settings
// move into his personal file. The child drives the conversion as the
// conversion page does, one request per slice; the browser's cookies live
// in <root>/trial.cookies, taken over once a request has ended, as a
// browser takes them from the answer. The converter's clock advances one
// second per reading, so that a slice ends after about 30 databases or
// users.

constexpr char kConversionToken[] = "0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr int kOldLinks = 3;

std::string IDList(const std::vector<uint32_t>& ids) {
    std::string text;
    for (uint32_t id : ids) text += std::to_string(id) + " ";
    return text;
}

std::vector<uint32_t> LoadIDList(const std::string& name) {
    std::ifstream in(g_root + "/trial." + name);
    std::vector<uint32_t> ids;
    for (uint32_t id = 0; in >> id;) ids.push_back(id);
    return ids;
}

std::string OldUserFile(uint32_t id) {
    return DataDirectory() + "/users/" + std::to_string(id) + ".odbx";
}

std::string PersonalFilePath(uint32_t id) {
    return DataDirectory() + "/personal/" + std::to_string(id) + ".odbx";
}

int32_t OldRows(uint32_t id) { return static_cast<int32_t>(10 + id % 40); }

// Users U0... besides Taro and Hanako; "Config" "Ver" of an older build.
void AddConversionUsers(int count) {
    HSQLiteDatabase main;
    Require(main.Open((DataDirectory() + "/tamvik.odbx").c_str(), HDatabase::kReadWrite, nullptr,
                      10, nullptr) == 1,
            "open main");
    HObject* users = main.GetRootChild("Users");
    for (int i = 0; i < count; ++i) {
        HObject* user = main.CreateObject("User");
        Require(user != nullptr && AsCollection(users)->Add(user) == 1, "user");
        user->SetString("Name", ("U" + std::to_string(i)).c_str());
    }
    main.GetRootChild("Config")->SetInt("Ver", 8000);
    Require(main.Commit(0) == 1 && main.Close() == 1, "commit main");
}

// A user's old file: the list rows and three bookmarks, one of them to a
// database.
void MakeOldUserFile(HQorinDataSystem& system, uint32_t id, uint32_t did) {
    system.CreateDatabaseFile("users", static_cast<int32_t>(id), nullptr, "Profile");
    HSQLiteDatabase file;
    Require(HSystem::GetSystem()->OpenDatabase(&file, OldUserFile(id).c_str(),
                                               HQorinDataSystem::kKindReadWrite, 0, nullptr, true,
                                               10, false),
            "open old file");
    HObject* profile = file.GetRootChild("Profile");
    Require(profile != nullptr, "profile");
    GetOrCreateChild(profile, "DB", HTYPE_TARGET, "Object")->SetInt("Rows", OldRows(id));
    HObject* links = GetOrCreateChild(profile, "MyLinks", HTYPE_COLLECTION, "List");
    for (int k = 0; k < kOldLinks; ++k) {
        HObject* link = NewObjectOfClass("Object", profile);
        Require(link != nullptr && AsCollection(links)->Add(link) == 1, "link");
        if (k == 0) {
            link->SetInt("DID", static_cast<int32_t>(did));
        } else {
            link->SetString("Alias", ("link " + std::to_string(k)).c_str());
            link->SetString("URL", ("https://example.jp/" + std::to_string(id)).c_str());
        }
    }
    Require(file.Commit(0) == 1, "commit old file");
    file.Close();
}

void ConversionMake() {
    AddConversionUsers(100 * g_scale);
    // Taro administers.
    std::ofstream(DataDirectory() + "/admin") << "\n" << LoadID("Taro") << "\n";
    {
        DBRequest request(kMade);
        request.System().CreateDatabaseFile("DB", 0, nullptr, "DB");
        request.Commit();
    }
    std::vector<uint32_t> dids;
    for (int d = 0; d < 24 * g_scale; ++d) {
        uint32_t did = 0, key = 0;
        {
            DBRequest request(kMade);
            did = AddDatabase();
            key = AddField(did, "String");
            HObject* inner = HDBDatabase::GetInner(did, 0);
            GetOrCreateChild(inner, "WhatsNew", HTYPE_MAP, "DBIndexMap");
            GetOrCreateChild(inner, "CreateTimeIndex", HTYPE_MAP, "DBIndexMap");
            inner->SetString("Version", "8.0");
            request.Commit();
        }
        // More records than one step of the index repair takes.
        AddRecords(did, 1200, [&](HRecord* items, int i) {
            items->SetItem(key, HValue(KeyOf(i).c_str()));
        });
        dids.push_back(did);
    }
    std::vector<uint32_t> users;
    {
        DBRequest request(kMade);
        HObject* root = HDBApplication::GetRoot();
        root->SetString("Version", "8.0");
        root->SetInt("ConnectTamvik", 1);
        users = MemberIDs(GetGeneralSystem()->GetObject("Users"));
        request.Commit();
    }
    fs::create_directories(DataDirectory() + "/users");
    std::ofstream olds(g_root + "/trial.olds");
    for (uint32_t id : users) {
        {
            Request request(kMade, {});
            MakeOldUserFile(request.System(), id, dids[id % dids.size()]);
        }
        olds << id << ' ' << StoreDigest(OldUserFile(id)) << '\n';
    }
    SaveText("dbs", IDList(dids));
    SaveText("users", IDList(users));
}

using CookieJar = std::map<std::string, std::string>;

CookieJar LoadCookies() {
    CookieJar jar;
    std::ifstream in(g_root + "/trial.cookies");
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) jar[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return jar;
}

// Kept whole, as a browser keeps its cookies.
void SaveCookies(const CookieJar& jar) {
    const std::string path = g_root + "/trial.cookies";
    {
        std::ofstream out(path + ".new");
        for (const auto& [name, value] : jar) out << name << '=' << value << '\n';
    }
    fs::rename(path + ".new", path);
}

// The answer's "Set-Cookie:" lines applied: an empty value deletes.
void TakeCookies(const std::string& answer, CookieJar& jar) {
    std::istringstream lines(answer);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string head = "Set-Cookie: ";
        if (line.rfind(head, 0) != 0) continue;
        const std::string pair = line.substr(head.size(), line.find(';') - head.size());
        const size_t eq = pair.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = pair.substr(0, eq);
        const std::string value = pair.substr(eq + 1);
        if (value.empty()) {
            jar.erase(name);
        } else {
            jar[name] = value;
        }
    }
}

int64_t IndexOf(const std::vector<uint32_t>& ids, uint32_t id) {
    const auto at = std::find(ids.begin(), ids.end(), id);
    return at == ids.end() ? -1 : at - ids.begin();
}

// The work the browser's state says is done, counted as the check counts
// it: the databases before the one to resume at, then the data root, then
// the users before the one to resume at, then the end.
int64_t ReportedConversion(const CookieJar& jar, bool finished) {
    const std::vector<uint32_t> dids = LoadIDList("dbs");
    const std::vector<uint32_t> users = LoadIDList("users");
    if (finished) return static_cast<int64_t>(dids.size() + users.size()) + 2;
    const auto field = [&](const char* name) {
        const auto at = jar.find(name);
        return at == jar.end() ? 0 : std::atoll(at->second.c_str());
    };
    const uint32_t next = static_cast<uint32_t>(field("NextID"));
    if (field("NextStep") == 1) return std::max<int64_t>(IndexOf(dids, next), 0);
    if (field("NextStep") == 2) {
        return static_cast<int64_t>(dids.size()) + 1 + std::max<int64_t>(IndexOf(users, next), 0);
    }
    return 0;
}

// One request of the conversion page with the browser's cookies.
int32_t ConversionRequest(CookieJar& jar) {
    std::string header;
    for (const auto& [name, value] : jar) header += (header.empty() ? "" : "; ") + name + "=" + value;
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("SCRIPT_NAME", "/cgi-bin/qorin.cgi", 1);
    setenv("SERVER_NAME", "www.example.jp", 1);
    setenv("SERVER_PORT", "80", 1);
    setenv("HTTP_COOKIE", header.c_str(), 1);
    ResetCookieState();
    ResetEnvironmentCache();
    int32_t more = 0;
    std::string answer;
    {
        // The users' list rows go into the main database.
        Request request(kRun, {"Tamvik", "DB"}, true);
        HPageOutput::Instance().Reset();
        HPageOutput::Instance().SetCapture(true);
        more = HDBConversionState().RunStep();
        answer = HPageOutput::Instance().GetCaptured().GetText();
        HPageOutput::Instance().Reset();
        request.Commit();
    }
    TakeCookies(answer, jar);
    return more;
}

void ConversionRun() {
    SetDBConverterClock([] {
        static int32_t seconds = kRun;
        return seconds++;
    });
    CookieJar jar = LoadCookies();
    // The conversion page gave the browser its token.
    if (jar.empty()) jar["SSID"] = kConversionToken;
    SaveCookies(jar);
    for (int32_t more = 1; more != 0;) {
        more = ConversionRequest(jar);
        SaveCookies(jar);
        Progress(ReportedConversion(jar, more == 0));
    }
}

struct PersonalState {
    bool exists = false;
    bool sound = false;
    bool converted = false;  // "DB" under "Personal"
    int32_t links = -1;
};

PersonalState ReadPersonal(uint32_t id) {
    PersonalState state;
    state.exists = Exists(PersonalFilePath(id));
    if (!state.exists) return state;
    HSQLiteDatabase file;
    if (!HSystem::GetSystem()->OpenDatabase(&file, PersonalFilePath(id).c_str(),
                                            HQorinDataSystem::kKindReadOnly, 0, nullptr, true, 10,
                                            false)) {
        return state;
    }
    if (HObject* personal = file.GetRootChild("Personal")) {
        state.sound = true;
        state.converted = personal->GetObject("DB") != nullptr;
        HObject* bookmark = personal->GetObject("Bookmark");
        HCollection* links = bookmark != nullptr ? AsCollection(bookmark->GetObject("Links")) : nullptr;
        if (links != nullptr) state.links = links->GetCount();
    }
    file.Close();
    return state;
}

void ConversionCheck() {
    const std::vector<uint32_t> dids = LoadIDList("dbs");
    const std::vector<uint32_t> users = LoadIDList("users");
    std::map<uint32_t, std::string> olds;
    {
        std::ifstream in(g_root + "/trial.olds");
        uint32_t id = 0;
        for (std::string digest; in >> id && std::getline(in >> std::ws, digest);) olds[id] = digest;
    }
    DBRequest request(kRun, false);
    int64_t progress = 0;
    bool prefix = true;
    std::string databases;
    for (uint32_t did : dids) {
        HObject* inner = HDBDatabase::GetInner(did, 0);
        const std::string version = inner->GetValue("Version").GetText();
        const int32_t records = CountOf(inner->GetObject("Records"));
        const int32_t index = CountOf(inner->GetObject("CreateTimeIndex"));
        const int32_t repaired = inner->GetValue("RepairedCreateTimeIndex").GetInt();
        const bool converted = version == "9.0";
        if (converted && (inner->GetValue("Tamvik").GetInt() != 1 || repaired != 1 ||
                          index != records)) {
            std::printf("bad database %u converted half: index %d of %d, repaired %d\n", did,
                        index, records, repaired);
        }
        if (!converted && version != "8.0") std::printf("bad database %u version %s\n", did, version.c_str());
        if (records != 1200) std::printf("bad database %u holds %d records\n", did, records);
        prefix = prefix && converted;
        if (prefix) ++progress;
        databases += version + " " + std::to_string(index) + ";";
    }
    HObject* root = HDBApplication::GetRoot();
    const std::string rootVersion = root->GetValue("Version").GetText();
    if (rootVersion == "9.0" && !prefix) std::printf("bad data root converted before its databases\n");
    prefix = prefix && rootVersion == "9.0";
    if (prefix) ++progress;
    HCollection* userList = AsCollection(GetGeneralSystem()->GetObject("Users"));
    std::string people;
    for (uint32_t id : users) {
        HObject* user = userList->Lookup(id);
        HObject* config = user != nullptr ? user->GetObject("Config") : nullptr;
        const int32_t rows = config != nullptr ? config->GetValue("ListRows").GetInt() : 0;
        const bool old = Exists(OldUserFile(id));
        const PersonalState personal = ReadPersonal(id);
        if (old && StoreDigest(OldUserFile(id)) != olds[id]) {
            std::printf("bad old file of user %u changed\n", id);
        }
        if (personal.exists && !personal.sound) std::printf("bad personal file of user %u\n", id);
        if (personal.converted && personal.links != kOldLinks) {
            std::printf("bad user %u converted half: %d bookmarks\n", id, personal.links);
        }
        if (!old && !personal.converted) std::printf("bad user %u lost his old settings\n", id);
        if (!old && rows != OldRows(id)) {
            std::printf("bad user %u lost his list rows (%d)\n", id, rows);
        }
        const bool done = !old && personal.converted && rows == OldRows(id);
        prefix = prefix && done;
        if (prefix) ++progress;
        people += std::to_string(old) + std::to_string(personal.converted) + " " +
                  std::to_string(personal.links) + " " + std::to_string(rows) + ";";
    }
    const bool directory = Exists(DataDirectory() + "/convert");
    if (prefix && !directory) ++progress;
    std::string results;
    HObject* convert = root->GetObject("Convert");
    HObject* result = convert != nullptr ? convert->GetObject("Result") : nullptr;
    for (const char* name : {"Personal", "NotifyURL", "System", "CommonLink", "ExtraWhiteList",
                             "Admin", "UserGroup"}) {
        if (result != nullptr && result->GetValue(name).GetInt() == 1) results += std::string(" ") + name;
    }
    std::string cookies;
    for (const auto& [name, value] : LoadCookies()) cookies += " " + name + "=" + value;
    std::printf("state databases %s\n", Hex(Fnv(1469598103934665603ull, databases.data(), databases.size())).c_str());
    std::printf("state users %s\n", Hex(Fnv(1469598103934665603ull, people.data(), people.size())).c_str());
    std::printf("state root %s repaired %d results%s\n", rootVersion.c_str(),
                root->GetValue("RepairedAllCreateTimeIndex").GetInt(), results.c_str());
    std::printf("state conversion directory %d cookies%s\n", directory ? 1 : 0, cookies.c_str());
    std::printf("progress %lld\n", static_cast<long long>(progress));
}

// --- Standalone conversion: the standalone user database becomes the main one. -------
//
// Data of a current build not connected to the suite (mode 2): the driver
// converts two databases of format "8.0", then the data root, which adopts
// "dbuser.odbx" (many users, each with a password date to convert) as the
// main database "tamvik.odbx"; its administrator file "dbadmin" is dropped
// (the suite has its own). The main database must always be the old one or
// the whole adopted one, no backup may be half written under its name, and
// the user database stays until the adopted one and the converted data
// root are in their files. The converter's clock stands still: the whole
// conversion is one request.

constexpr int kStartMenus = 2;
constexpr int kOldBookmarks = 2;
constexpr int kAppLinks = 3;
// Enough users that copying and converting them takes a few seconds.
constexpr int kStandaloneUsers = 50000;

std::string FileBytes(const std::string& path) {
    if (!Exists(path)) return "none";
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return std::to_string(bytes.size()) + " " +
           Hex(Fnv(1469598103934665603ull, bytes.data(), bytes.size()));
}

// "dbuser.odbx": its users in the order of the main database's first ones,
// so that Taro keeps his ID (the trial's requests log him in).
void MakeStandaloneUsers(int count) {
    HSQLiteDatabase maker;
    Require(maker.Create(DataPath("dbuser.odbx").c_str(), 3) == 1, "create dbuser");
    HObject* users = maker.CreateObject("Users");
    Require(users != nullptr && maker.SetRootChild(users, "Users") == 1, "standalone users");
    const std::string note(200, 'n');
    for (int i = 0; i < count; ++i) {
        HObject* user = maker.CreateObject("User");
        Require(user != nullptr && AsCollection(users)->Add(user) == 1, "standalone user");
        if (i == 0) Require(user->GetOID() == LoadID("Taro"), "Taro's ID in dbuser");
        user->SetString("Name", i == 0 ? "Taro" : ("S" + std::to_string(i)).c_str());
        user->SetString("Account", ("s" + std::to_string(i)).c_str());
        user->SetString("Note", note.c_str());
        user->SetDateTime("PasswordChangeDate", HDateTime(2020, 1 + i % 12, 1 + i % 28, 9, 0, 0));
    }
    Require(maker.SetRootChild(maker.CreateObject("Groups"), "Groups") == 1, "groups");
    Require(maker.SetRootChild(maker.CreateObject("Object"), "DBUser") == 1, "DBUser");
    Require(maker.Commit(0) == 1 && maker.Close() == 1, "commit dbuser");
}

void StandaloneMake() {
    {
        HSQLiteDatabase main;
        Require(main.Open(DataPath("tamvik.odbx").c_str(), HDatabase::kReadWrite, nullptr, 10,
                          nullptr) == 1,
                "open main");
        HObject* config = main.GetRootChild("Config");
        config->SetInt("Ver", 9001);
        config->SetString("Theme", "blue");
        HObject* menus = GetOrCreateChild(config, "StartMenus", HTYPE_COLLECTION, "List");
        for (int i = 0; i < kStartMenus; ++i) {
            HObject* menu = NewObjectOfClass("Object", config);
            Require(menu != nullptr && AsCollection(menus)->Add(menu) == 1, "menu");
            menu->SetString("Name", ("menu " + std::to_string(i)).c_str());
        }
        HObject* bookmark = main.CreateObject("Object");
        Require(main.SetRootChild(bookmark, "Bookmark") == 1, "bookmark");
        HObject* links = GetOrCreateChild(bookmark, "Links", HTYPE_COLLECTION, "List");
        for (int i = 0; i < kOldBookmarks; ++i) {
            HObject* link = NewObjectOfClass("Object", bookmark);
            Require(link != nullptr && AsCollection(links)->Add(link) == 1, "link");
            link->SetString("URL", ("https://example.jp/" + std::to_string(i)).c_str());
        }
        Require(main.Commit(0) == 1 && main.Close() == 1, "commit main");
    }
    {
        DBRequest request(kMade);
        request.System().CreateDatabaseFile("DB", 0, nullptr, "DB");
        request.Commit();
    }
    for (int d = 0; d < 2; ++d) {
        DBRequest request(kMade);
        const uint32_t did = AddDatabase();
        AddField(did, "String");
        HDBDatabase::GetInner(did, 0)->SetString("Version", "8.0");
        request.Commit();
    }
    {
        DBRequest request(kMade);
        HObject* root = HDBApplication::GetRoot();
        root->SetString("Version", "8.0");
        HObject* links = GetOrCreateChild(root, "AppLinks", HTYPE_COLLECTION, "List");
        for (int i = 0; i < kAppLinks; ++i) {
            HObject* link = NewObjectOfClass("Object", root);
            Require(link != nullptr && AsCollection(links)->Add(link) == 1, "app link");
            link->SetString("Name", ("app " + std::to_string(i)).c_str());
        }
        request.Commit();
    }
    MakeStandaloneUsers(kStandaloneUsers * g_scale);
    // Taro administers (the conversion page asks for it); the standalone
    // administrator file then stays out of the suite's and goes.
    std::ofstream(DataPath("admin")) << "\n" << LoadID("Taro") << "\n";
    std::ofstream(DataPath("dbadmin")) << "digest:1\nAll\nGuest\n" << LoadID("Taro") << "\n";
    SaveText("main", StoreDigest(DataPath("tamvik.odbx")));
    SaveText("dbuser", FileBytes(DataPath("dbuser.odbx")));
    SaveText("dbadmin", FileBytes(DataPath("dbadmin")));
    SaveText("count", std::to_string(kStandaloneUsers * g_scale));
}

void StandaloneRun() {
    SetDBConverterClock([] { return kRun; });
    CookieJar jar = LoadCookies();
    if (jar.empty()) jar["SSID"] = kConversionToken;
    SaveCookies(jar);
    for (int32_t more = 1; more != 0;) {
        more = ConversionRequest(jar);
        SaveCookies(jar);
        if (more == 0) Progress(1);
    }
}

// Whether the main database is the whole adopted one; "bad" lines for an
// adopted one that is not whole. Its summary goes into summary.
bool ReadAdoptedMain(bool rootConverted, std::string& summary) {
    HSQLiteDatabase main;
    if (main.Open(DataPath("tamvik.odbx").c_str(), HDatabase::kReadOnly, nullptr, 10, nullptr) != 1) {
        std::printf("bad main database does not open\n");
        return false;
    }
    const bool adopted = main.GetRootChild("Projects") != nullptr;
    if (adopted) {
        HCollection* users = AsCollection(main.GetRootChild("Users"));
        int32_t converted = 0, count = 0;
        for (uint32_t id : MemberIDs(main.GetRootChild("Users"))) {
            HObject* user = users->Lookup(id);
            ++count;
            if (user->GetValue("PasswordChangeDate").IsEmpty() &&
                user->GetValue("_PasswordTimeStamp").GetType() == HValue::TYPE_TIMESTAMP) {
                ++converted;
            }
        }
        HObject* config = main.GetRootChild("Config");
        HObject* bookmark = main.GetRootChild("Bookmark");
        auto members = [](HObject* owner, const char* name) {
            HCollection* list = owner != nullptr ? AsCollection(owner->GetObject(name)) : nullptr;
            return list != nullptr ? list->GetCount() : -1;
        };
        const int32_t menus = members(config, "StartMenus");
        const int32_t links = members(bookmark, "Links");
        const int32_t wantLinks = kOldBookmarks + (rootConverted ? kAppLinks : 0);
        const bool whole = std::to_string(count) == LoadText("count") && converted == count &&
                           main.GetRootChild("DBUser") == nullptr && config != nullptr &&
                           std::string(config->GetValue("Theme").GetText()) == "blue" &&
                           config->GetValue("Ver").GetInt() == 9001 && menus == kStartMenus &&
                           links == wantLinks && main.GetRootChild("Tamvik") != nullptr &&
                           main.GetRootChild("Facilities") != nullptr &&
                           main.GetRootChild("FacilityGroups") != nullptr;
        if (!whole) {
            std::printf("bad main database adopted half: users %d of %d converted, menus %d, "
                        "links %d\n",
                        converted, count, menus, links);
        }
        summary = std::to_string(count) + " " + std::to_string(converted) + " " +
                  std::to_string(menus) + " " + std::to_string(links);
    }
    main.Close();
    return adopted;
}

void StandaloneCheck() {
    std::string rootVersion, results;
    {
        DBRequest request(kRun, false);
        HObject* root = HDBApplication::GetRoot();
        rootVersion = root->GetValue("Version").GetText();
        HObject* convert = root->GetObject("Convert");
        HObject* result = convert != nullptr ? convert->GetObject("Result") : nullptr;
        for (const char* name : {"Personal", "NotifyURL", "System", "CommonLink",
                                 "ExtraWhiteList", "Admin", "UserGroup"}) {
            if (result != nullptr && result->GetValue(name).GetInt() == 1) {
                results += std::string(" ") + name;
            }
        }
        if (rootVersion != "8.0" && rootVersion != "9.0") {
            std::printf("bad data root version %s\n", rootVersion.c_str());
        }
    }
    const bool rootConverted = rootVersion == "9.0";
    std::string summary = "old";
    const bool adopted = ReadAdoptedMain(rootConverted, summary);
    if (!adopted && StoreDigest(DataPath("tamvik.odbx")) != LoadText("main")) {
        std::printf("bad main database is neither the old one nor the adopted one\n");
    }
    if (rootConverted && (!adopted || results.find("UserGroup") == std::string::npos)) {
        std::printf("bad data root converted without the adoption\n");
    }
    const std::string users = FileBytes(DataPath("dbuser.odbx"));
    if (users == "none" && !(adopted && rootConverted)) {
        std::printf("bad dbuser.odbx gone before the adoption was committed\n");
    }
    if (users != "none" && users != LoadText("dbuser")) std::printf("bad dbuser.odbx changed\n");
    const std::string usersBackup = FileBytes(DataPath("dbuser.odbx.bak"));
    if (usersBackup != "none" && usersBackup != LoadText("dbuser")) {
        std::printf("bad dbuser.odbx.bak is not the whole user database\n");
    }
    const std::string mainBackup = StoreDigest(DataPath("tamvik.odbx.bak"));
    if (mainBackup != "none" && mainBackup != LoadText("main")) {
        std::printf("bad tamvik.odbx.bak is not the old main database: %s\n", mainBackup.c_str());
    }
    const std::string admin = FileBytes(DataPath("admin"));
    const std::string dbadmin = FileBytes(DataPath("dbadmin"));
    if (dbadmin != "none" && dbadmin != LoadText("dbadmin")) std::printf("bad dbadmin changed\n");
    if (admin == "none" && dbadmin == "none") std::printf("bad administrator file lost\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(DataDirectory())) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() || name.rfind("transaction", 0) == 0) continue;
        if (name.size() > 8 && name.compare(name.size() - 8, 8, "-journal") == 0) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const std::string& name : names) listed += " " + name;
    std::string cookies;
    for (const auto& [name, value] : LoadCookies()) cookies += " " + name + "=" + value;
    std::printf("state main %s\n", summary.c_str());
    std::printf("state root %s results%s\n", rootVersion.c_str(), results.c_str());
    std::printf("state backups %s / %s\n", usersBackup.c_str(), mainBackup.c_str());
    std::printf("state admin %s dbuser %s\n", admin.c_str(), users.c_str());
    std::printf("state files%s\n", listed.c_str());
    std::printf("state conversion directory %d cookies%s\n",
                Exists(DataDirectory() + "/convert") ? 1 : 0, cookies.c_str());
    std::printf("progress %d\n", adopted && rootConverted ? 1 : 0);
}

// --- The table of jobs. ----------------------------------------------------------------

struct Job {
    const char* name;
    void (*make)();
    void (*run)();
    void (*check)();
};

const Job kJobs[] = {
    {"cabinet", CabinetMake, CabinetRun, CabinetCheck},
    {"cards", CardsMake, CardsRun, CardsCheck},
    {"workflow", WorkFlowMake, WorkFlowRun, WorkFlowCheck},
    {"messages", PrivateMessagesMake, PrivateMessagesRun, [] { CheckMessages(1, "messages"); }},
    {"forum", ForumPostsMake, ForumPostsRun, [] { CheckMessages(0, "posts"); }},
    {"dbremove", DBRemoveMake, DBRemoveRun, DBRemoveCheck},
    {"dbindex", DBIndexMake, DBIndexRun, DBIndexCheck},
    {"dbrelookup", DBReLookupMake, DBReLookupRun, DBReLookupCheck},
    {"dbcopy", DBCopyMake, DBCopyRun, DBCopyCheck},
    {"blockconvert", BlockConvertMake, BlockConvertRun, BlockConvertCheck},
    {"conversion", ConversionMake, ConversionRun, ConversionCheck},
    {"standalone", StandaloneMake, StandaloneRun, StandaloneCheck},
};

int RunChild(const std::string& job, const std::string& mode) {
    const Job* found = nullptr;
    for (const Job& entry : kJobs) {
        if (job == entry.name) found = &entry;
    }
    if (found == nullptr) Fail("unknown job " + job);
    ResetBaseDirectories();
    SetStandardBaseDirectories();
    RootDirectory() = (g_root + "/").c_str();
    try {
        if (mode == "make") {
            MakeMainDatabase();
            found->make();
        } else if (mode == "run") {
            std::printf("started %lld\n", static_cast<long long>(NowMicros()));
            std::fflush(stdout);
            found->run();
            std::printf("done %lld\n", static_cast<long long>(NowMicros()));
        } else if (mode == "check") {
            found->check();
        } else {
            Fail("unknown mode " + mode);
        }
    } catch (const HException& e) {
        const auto* coded = dynamic_cast<const HToolsException*>(&e);
        Fail("exception " + std::string(e.GetClassName()) + " " +
             std::to_string(coded != nullptr ? coded->GetCode() : 0));
    } catch (...) {
        Fail("exception");
    }
    std::fflush(stdout);
    return 0;
}

// Runs before any test when the program is a trial's child.
class ChildEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* request = std::getenv("QORIN_CRASH_JOB");
        if (request == nullptr || *request == '\0') return;
        std::istringstream words(request);
        std::string job, mode;
        words >> job >> mode >> g_root >> g_scale;
        if (g_scale < 1) g_scale = 1;
        const int status = RunChild(job, mode);
        std::fflush(stdout);
        _exit(status);
    }
};

::testing::Environment* const kChild = ::testing::AddGlobalTestEnvironment(new ChildEnvironment);

}  // namespace

}  // namespace job_trial
