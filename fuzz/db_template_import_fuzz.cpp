// Feeds damaged database files to the import of database templates
// (ImportTemplateFile), which takes an uploaded database or template file
// into the installation: brought to the current format, renamed when its
// name is taken, stripped of this or another installation's settings. The
// files are a database of the library's own making (fields of several
// kinds, a view, records, a creator index, mail-import, page and
// notification settings) and a template made from it; the input damages
// one stored object of one of them. Input: byte 0 chooses the file (bit 0)
// and the object (the rest of the byte, by position in the file); the rest
// takes the place of that object's data.
//
// Beyond "no crash": a refused file leaves neither a list entry nor a file
// behind; an imported one is named with a name no other template holds and
// has no mail-import settings, and an imported database has become a
// template ("Template" 1) without records or creator index.

#include <sqlite3.h>
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FuzzStore.h"
#include "FuzzSupport.h"
#include "VESKTools/HFileSystem.h"
#include "db/HDBCustomize.h"
#include "db/HDBDatabase.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBMailRecordConf.h"
#include "db/HDBRecord.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBTemplate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HQorinDataSystem.h"

namespace {

// One stored object of a file: its ID, class name and data.
struct Row {
    uint32_t oid = 0;
    std::string className;
    std::string data;
};

struct SourceFile {
    std::string bytes;
    std::vector<Row> rows;
};

// A command-line installation with the database application's "DB" file
// and one database in a folder, on the memory file system where there is
// one: every input commits the run, and synced writes to disk would take
// most of the time.
class Site {
public:
    Site() {
        std::string pattern =
            (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) + "/db_template_import_fuzz_XXXXXX";
        m_root = std::string(mkdtemp(pattern.data())) + "/";
        HMakeDirectory((m_root + "vesk5/data/db").c_str(), true);
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        RootDirectory() = m_root.c_str();
        SetStandardBaseDirectories();
        HSQLiteDatabase main;
        main.Create((m_root + "vesk5/data/tamvik.odbx").c_str(), HDatabase::kReadWrite);
        main.SetRootChild(main.CreateObject("Users"), "Users");
        main.SetRootChild(main.CreateObject("Groups"), "Groups");
        main.SetRootChild(main.CreateObject("Object"), "Tamvik");
        main.SetRootChild(main.CreateObject("Object"), "Config");
        main.Commit(0);
        main.Close();
        Start();
        system->CreateDatabaseFile("DB", 0, nullptr, "DB");
        Restart();
        HObject* root = system->GetObject("DB");
        HObject* folders = GetOrCreateChild(root, "Folders", HTYPE_COLLECTION, "List");
        HObject* folder = NewObjectOfClass("Object", root);
        AsCollection(folders)->Add(folder);
        HDBDatabase* entry = AddDatabaseToFolder(folder);
        entry->CreateInner();
        const uint32_t did = entry->GetOID();
        HObject* inner = HDBDatabase::GetInner(did, 0);
        HObject* fields = GetOrCreateChild(inner, "Fields", HTYPE_COLLECTION, "DBFields");
        for (const char* type : {"String", "Number", "Date", "URL", "User", "Relation", "Calc"}) {
            HObject* field = NewObjectOfClass("DBField", inner);
            AsCollection(fields)->Add(field);
            field->SetString("Type", type);
        }
        inner->SetString("Name", "Orders");
        inner->SetString("Memo", "memo");
        HObject* views = GetOrCreateChild(inner, "Views", HTYPE_COLLECTION, "DBViews");
        HObject* view = NewObjectOfClass("DBView", inner);
        AsCollection(views)->Add(view);
        view->SetString("Name", "List");
        for (int32_t n = 0; n < 5; ++n) CreateDBRecordInDatabase(inner, 0)->SetString("Filler", "record");
        GetOrCreateChild(inner, "CreatorIndex", HTYPE_MAP, "DBIndexMap");
        GetOrCreateDBMailRecordConf(inner)->SetString("_Password", "secret");
        HObject* customize = GetOrCreateDBCustomize(inner);
        customize->SetString("LogoURL", "javascript:alert(1)");
        customize->SetString("bgURL", "https://example.com/bg.png");
        customize->SetString("Color", "#336699");
        GetOrCreateChild(inner, "Notification", HTYPE_TARGET, "Object")->SetInt("Exec", 1);
        GetOrCreateChild(inner, "FieldRelations", HTYPE_COLLECTION, "List");
        Restart();
        HString path;
        HDBDatabase::GetFilePath(path, did);
        files[0] = Read(path.GetText());
        HDBTemplate* made = CreateTemplateFromDatabase(GetOrCreateDBTemplates(), did, "Orders", "memo", nullptr);
        HDBDatabase::GetFilePath(path, made->GetOID());
        Restart();
        files[1] = Read(path.GetText());
        upload = m_root + "upload.dbmx";
    }
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;
    ~Site() {
        system->Close();
        system.reset();
        ResetGeneralObjects();
        ResetBaseDirectories();
        HServerContext::Instance().Reset();
        HRemoveDirectory(m_root.c_str(), true);
    }

    // Commits the run and starts the next.
    void Restart() {
        system->Commit();
        system->Close();
        system.reset();
        ResetGeneralObjects();
        Start();
    }

    std::string DBDirectory() const { return m_root + "vesk5/data/db"; }

    std::unique_ptr<HQorinDataSystem> system;
    SourceFile files[2];
    std::string upload;

private:
    void Start() {
        system = std::make_unique<HQorinDataSystem>();
        system->SetDatabaseKind("Tamvik", HQorinDataSystem::kKindReadWrite);
        system->SetDatabaseKind("DB", HQorinDataSystem::kKindReadWrite);
        system->SetDBApplicationKind(HQorinDataSystem::kKindReadWrite);
        RegisterDBApplicationHooks();
        RegisterIndexUpkeepServices();
    }

    std::string m_root;

    // The file's bytes and its stored objects in ID order.
    static SourceFile Read(const char* path) {
        SourceFile file;
        file.bytes = fuzz::ReadFile(path);
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fuzz::Fail("a source file does not open");
        sqlite3_stmt* rows = nullptr;
        sqlite3_prepare_v2(db, "SELECT oid, object_data FROM vesk_main ORDER BY oid", -1, &rows, nullptr);
        while (sqlite3_step(rows) == SQLITE_ROW) {
            const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(rows, 1));
            const std::vector<uint8_t> record(blob, blob + sqlite3_column_bytes(rows, 1));
            if (record.size() < 12) continue;
            const uint32_t length = record[8] | record[9] << 8 | record[10] << 16 | static_cast<uint32_t>(record[11]) << 24;
            if (length > record.size() - 12) continue;
            Row row;
            row.oid = static_cast<uint32_t>(sqlite3_column_int64(rows, 0));
            row.className.assign(record.begin() + 12, record.begin() + 12 + length);
            size_t end = record.size();
            while (end > 12 + length && record[end - 1] == 0) --end;
            row.data.assign(record.begin() + 12 + length, record.begin() + static_cast<std::ptrdiff_t>(end));
            file.rows.push_back(row);
        }
        sqlite3_finalize(rows);
        sqlite3_close(db);
        return file;
    }
};

Site& Shared() {
    static Site* site = [] {
        auto* s = new Site();
        std::atexit([] { delete &Shared(); });
        return s;
    }();
    return *site;
}

// The uploaded file: the source with one object's data replaced.
void WriteUpload(const Site& site, const SourceFile& file, const Row& row, const uint8_t* data, size_t size) {
    unlink(site.upload.c_str());
    fuzz::WriteFile(site.upload, file.bytes.data(), file.bytes.size());
    sqlite3* db = nullptr;
    if (sqlite3_open(site.upload.c_str(), &db) != SQLITE_OK) fuzz::Fail("the upload does not open");
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    const std::vector<uint8_t> record = fuzz::StoredRecord(row.oid, row.className.c_str(), data, size);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE vesk_main SET object_data = ? WHERE oid = ?", -1, &update, nullptr);
    sqlite3_bind_blob(update, 1, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    sqlite3_bind_int64(update, 2, row.oid);
    sqlite3_step(update);
    sqlite3_finalize(update);
    sqlite3_close(db);
}

std::set<std::string> FilesIn(const std::string& directory) {
    std::set<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) names.insert(entry->d_name);
    closedir(dir);
    return names;
}

int32_t CountOf(HObject* owner, const char* name) {
    HObject* child = owner->GetObject(name);
    if (HCollection* members = AsCollection(child)) return members->GetCount();
    return child != nullptr ? child->GetValue("Count").GetInt() : 0;
}

// Whether the uploaded file is a database rather than a template (its
// root's "Template" empty or 0); null when its root does not read.
const bool* IsDatabaseFile(const std::string& path) {
    static bool answer = false;
    HSQLiteDatabase upload;
    bool read = false;
    try {
        if (upload.Open(path.c_str(), HDatabase::kReadOnly)) {
            if (HObject* root = upload.GetRootChild("Database")) {
                answer = root->GetValue("Template").GetInt() == 0;
                read = true;
            }
        }
    } catch (const HException&) {
    }
    upload.Close();
    return read ? &answer : nullptr;
}

void CheckImported(HObject* templates, HDBTemplate* imported, const bool* wasDatabase) {
    const std::string name = imported->GetValue("Name").GetText();
    fuzz::Check(!name.empty(), "an imported template without a name");
    HCollection* members = AsCollection(templates);
    for (HIterator* it = members->GetIterator(); it->HasNext();) {
        HObject* other = it->GetNext();
        if (other != nullptr && other != imported) {
            fuzz::Check(name != other->GetValue("Name").GetText(), "an imported template took another's name");
        }
    }
    HObject* inner = nullptr;
    try {
        inner = imported->GetInner(1);
    } catch (const HException&) {
        fuzz::Fail("an imported template does not open");
    }
    fuzz::Check(inner->GetObject("MailRecord") == nullptr, "an imported template keeps mail-import settings");
    // A template file keeps what it holds; a database becomes a template.
    if (wasDatabase == nullptr || !*wasDatabase) return;
    fuzz::Check(inner->GetValue("Template").GetInt() == 1, "an imported database did not become a template");
    fuzz::Check(CountOf(inner, "Records") == 0, "an imported database keeps records");
    fuzz::Check(inner->GetObject("CreatorIndex") == nullptr, "an imported database keeps a creator index");
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    Site& site = Shared();
    for (uint8_t which = 0; which < 2; ++which) {
        const std::vector<Row>& rows = site.files[which].rows;
        for (size_t i = 0; i < rows.size() && i < 128; ++i) {
            seeds.push_back(std::string(1, static_cast<char>(i << 1 | which)) + rows[i].data);
        }
    }
    // The record map's header: count 5 over a missing root (the template
    // claimed five records).
    seeds.push_back(std::string("\x18\x05\x00\x00\x00\x0f\x00\x00\x07", 9) + std::string(8, '\0') + "\x01");
    // A record node whose entry named the file's "Database" object (it was
    // removed with the map in the middle of the map's walk).
    seeds.push_back(std::string("\x1c\x05\x00\x00\x00\x05", 6) + std::string(10, '\xff') +
                    std::string("\x00\x10\x00\x00\x00\x02\x00\x00\x00\xb9\x18", 11) + std::string(100, '\0') +
                    std::string(32, 'O') +
                    std::string("\x00\x00\x00\x00\x11\x18\x30\x00\x05\x73\x71\x6c\x69\x74\x0f\x00\x00\x00\x03\x00"
                                "\x00\x00\x12\x00\x00\x00\x04\x00\x00\x01\x13\x01",
                                32) +
                    std::string(11, '\0') + "\x7e" + std::string(18, '\0') + "\x05" + std::string(21, '\0') +
                    std::string("\x05\x00\x0f", 3));
    // A record node whose entry named the record map itself (its removal
    // started again without end).
    seeds.push_back(std::string("\x1c\x16\x00\x00\x00\x00\x00\x00\x00\x00" "1\x07\x00\x00\x00\x0e\x13\x00\x00\x00\x00\x01"
                                "\x00\x00mplate\x01\x00\x00\x00\x01\x00\x00\x00\x17\x00\x00\x00RepairedCreateTimeIndex"
                                "\x01\x00\x00\x00\x01\x00\x00\x00\x05\x00\x00\x00MTime\x04\x00\x00\x00" "6\xdc!k\x05\x00"
                                "\x00\x00" "CTime\x04\x00\x00\x00" "6\xdc!k\x07\x00\x00\x00\x06\x00\x00\x00" "Fields\x03"
                                "\x00\x00\x00\x05\x00\x00\x00Views\x0b\x00\x00\x00\x07\x00\x00\x00Records\x0d\x00\x00\x00"
                                "\x09\x00\x00\x00" "Customize\x16\x00\x00\x10\x00\x00\xdf\x02\x00\x00\x00\x11\x00\x00\x00"
                                "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                                "\x00\x00\x00\x05`",
                                208));
    // A record claiming the record map as its own child (removing the
    // record freed the map in the middle of its emptying).
    seeds.push_back(std::string("$\x07\x00\x00\x00\x07\x00\x00\x00Version\x03\x00\x00\x00\x03\x00\x00\x00" "9.0\x04\x00"
                                "\x00\x00N\xe1me\x03\x00\x00\x00\x06\x00\x00\x00Orders\x04\x00\x00\x00Memo\x03\x00\x00"
                                "\x00\x04\x00\x00\x00memo\x08\x00\x00\x00Template\x01\x00\x00\x00\x01\x00\x00\x00\x17\x00"
                                "\x00\x00RepairedCreateTimeIndex\x01\x00\x00\x00\x01\x00\x00\x00\x05\x00\x00\x00MTime\x04"
                                "\x00\x00\x00" "6\xdc!k\x05\x00\x00\x00" "CTime\x04\x00\x00\x00" "6\xdc!k\x07\x00\x00\x00"
                                "\x06\x00\x00\x00" "Fields\x02\xf6\x00\x00\x05\x00\x00\x00Views\x0b\x00\x00\x00\x07\x00"
                                "\x00\x00Records\x0d\x00\x00\x00\x09\x00\x00\x00" "Customize\x16\x00\x00\x00\x0c\x00\x00"
                                "\x00Notifscat\x87n\x00o\x00\x18\x00\x0e\x00\x00\x00" "F\xa1\xa1\xa1\xa1\xa1\xa1",
                                252));
    // A record claiming the file's "Database" object as its child (removing
    // the record took the object with it: the template did not open).
    seeds.push_back(std::string("$\x07\x00\x00\x00\x07\x00\x00\x00Version\x03\x00\x00\x00\x03\x00\x00\x00" "9.0\x04"
                                "\x00\x00\x00N\xe1me\x03\x00\x00\x00\x06\x00\x00\x00Orders\x04\x00\x00\x00Memo\x03"
                                "\x00\x00\x00\x04\x00\x00\x00memo\x08\x00\x00\x00Template\x01\x00\x00\x00\x01\x00\x00"
                                "\x00\x17\x00\x00\x00RepairedCreateTimeIndex\x01\x00\x00\x00\x01\x00\x00\x00\x05\x00"
                                "\x00\x00MTime\x04\x00\x00\x00" "6\xdc!k\x05\x00\x00\x00" "CTime\x04\x00\x00\x00" "6"
                                "\xdc!k\x07\x00\x00\x00\x06\x00\x00\x00" "Fields\x02",
                                173) +
                    std::string(117, '\x00') +
                    std::string("\xf6\x00\x00\x05\x00\x00\x00Views\x0b\x00\x00\x00\x07\x00\x00\x00Records\x0d\x00\x00"
                                "\x00\x09\x00\x00\x00" "Customize\x16\x00\x00\x00\x0c\x00\x00\x00Notifscat\x87n\x00o"
                                "\x00\x18\x00\x0e\x00\x00\x00" "F",
                                73) +
                    std::string(94, '\xa1') +
                    std::string("ielRdela\x04\x03tions\x19\x00\x00\x00\x08\x00\x00\x00WhatsNew\x1a",
                                32));
    // The field relations listing the file's root (emptying the list removed
    // the root with the list in it).
    seeds.push_back(std::string("\x30\x05\x00\x00\x00\x80\x09\x00\x00\x00\x00\x00\x00\x01", 14) +
                    std::string(24, '\0') + "\x0f");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    Site& site = Shared();
    const SourceFile& file = site.files[data[0] & 1];
    const Row& row = file.rows[(data[0] >> 1) % file.rows.size()];
    WriteUpload(site, file, row, data + 1, size - 1);
    const bool* wasDatabase = IsDatabaseFile(site.upload);

    HObject* templates = GetOrCreateDBTemplates();
    const int32_t before = AsCollection(templates)->GetCount();
    const std::set<std::string> filesBefore = FilesIn(site.DBDirectory());
    HDBTemplate* imported = nullptr;
    try {
        imported = ImportTemplateFile(templates, site.upload.c_str());
    } catch (const HException&) {
    } catch (int) {
        // A name check of the database application throws its bare code.
    }
    if (imported == nullptr) {
        fuzz::Check(AsCollection(templates)->GetCount() == before, "a refused file left a template entry");
        site.Restart();
        fuzz::Check(FilesIn(site.DBDirectory()) == filesBefore, "a refused file left a file behind");
    } else {
        fuzz::Check(AsCollection(templates)->GetCount() == before + 1, "an import made other than one template");
        CheckImported(templates, imported, wasDatabase);
        RemoveDBTemplate(templates, imported->GetOID());
        site.Restart();
    }
    return 0;
}
