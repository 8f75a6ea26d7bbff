// Feeds arbitrary rows to the card import. The first byte chooses a person
// or a company row and the options (a book, private, the extended columns,
// the member column); the rest is split at tabs into at most 200 columns.
// A row may only answer a code: it must never crash, and a row that is
// refused must leave the card sets as they were (nothing of it stored).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "FuzzSupport.h"
#include "FuzzSystem.h"
#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressImport.h"
#include "QorinObject/Address/HAddressStore.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPtrList.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"

namespace {

class FuzzSystem : public fuzz::FuzzSystem {
public:
    HObject* GetObject(const char* name) override {
        if (name == nullptr) return nullptr;
        if (HStrCmpNoCase(name, "Address") == 0) return address;
        if (HStrCmpNoCase(name, "Users") == 0) return users;
        return nullptr;
    }
    HObject* address = nullptr;
    HObject* users = nullptr;
};

struct Store {
    std::string path = fuzz::TempPath("address_import_fuzz") + ".db";
    std::unique_ptr<HSQLiteDatabase> db;
    FuzzSystem system;
    int runs = 0;

    // A new store with two users ("a", "b") and one book.
    void Open() {
        db.reset();
        std::remove(path.c_str());
        db = std::make_unique<HSQLiteDatabase>();
        db->Create(path.c_str(), HDatabase::kReadWrite);
        system.address = db->CreateObject("Object");
        db->GetRoot()->SetObject("Address", system.address);
        system.users = GetOrCreateChild(db->GetRoot(), "Users", 5, "List");
        for (const char* name : {"a", "b"}) {
            HObject* user = NewObjectOfClass("Object", system.users);
            static_cast<HCollection*>(system.users->QueryType(HTYPE_COLLECTION))->Add(user);
            user->SetString("Name", name);
        }
        CreateAddressBook(HValue(1));
    }
    ~Store() {
        db.reset();
        std::remove(path.c_str());
    }
};

Store& Shared() {
    static Store store;
    // A store that grows without end would slow every later run.
    if (store.db == nullptr || ++store.runs % 200 == 0) store.Open();
    return store;
}

int32_t Count(HObject* cards) {
    return static_cast<HCollection*>(cards->QueryType(HTYPE_COLLECTION))->GetCount();
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.push_back(std::string("\x00", 1) + "7\tAcme, Inc.\t\tacme\t100\tTokyo");
    seeds.push_back("\x01Ito\tTaro\tito\ttaro\t\t\tito@x\t\t042\tAcme\t\tacme");
    seeds.push_back("\x0c\tMembers\t\tmem\t\t\t\t\t\t a ; ;b \tC-1");
    seeds.push_back("\x07P\t\tp\t\t\t\t\t\t6\tDee\t\tdee");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Store& store = Shared();
    const uint8_t flags = data[0];
    HStringList row;
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t start = 0;
    const size_t length = size - 1;
    for (size_t i = 0; i <= length && row.GetCount() < 200; ++i) {
        if (i == length || text[i] == '\t') {
            row.AddTailChars(text + start, static_cast<int32_t>(i - start));
            start = i + 1;
        }
    }
    HProperties options;
    if (flags & 2) options.Add("BID")->value.SetInt(static_cast<int32_t>(
        static_cast<HCollection*>(GetAddressBooks()->QueryType(HTYPE_COLLECTION))->GetHead()->GetOID()));
    if (flags & 4) options.Add("Private")->value.SetInt(1);
    if (flags & 8) options.Add("UseBizTool")->value.SetInt(1);
    if (flags & 16) options.Add("Available")->value.SetCString("Report");
    if (flags & 32) options.Add("PrefixSuffix")->value.SetCString("kk");
    const int32_t persons = Count(GetPersonCards());
    const int32_t companies = Count(GetAddressCards());
    const int32_t answer = (flags & 1) ? ImportPersonRow(row, &options) : ImportCompanyRow(row, &options);
    if (answer != 0) {
        fuzz::Check(Count(GetPersonCards()) == persons, "a refused row left a person card");
        fuzz::Check(Count(GetAddressCards()) == companies, "a refused row left a company card");
    }
    (void)store;
    return 0;
}
