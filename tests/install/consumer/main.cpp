// Creates a SQLite data store in the directory given, stores a child object
// of the registered class "Object", commits, opens the store again and reads
// the value back. Prints "ok" and exits 0 when it all holds.
#include <cstdio>
#include <string>

#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer <directory>\n");
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/consumer.odbx";
    {
        HSQLiteDatabase db;
        if (db.Create(path.c_str(), HDatabase::kReadWrite) != 1) return 1;
        HObject* child = db.CreateObject("Object");
        if (child == nullptr) return 1;
        db.GetRoot()->SetObject("A", child);
        child->SetInt("N", 42);
        if (db.Commit(1) != 1 || db.Close() != 1) return 1;
    }
    HSQLiteDatabase db;
    if (db.Open(path.c_str(), HDatabase::kReadOnly) != 1) return 1;
    HObject* child = db.GetRoot()->GetObject("A");
    if (child == nullptr || child->GetValue("N").GetInt() != 42) return 1;
    db.Close();
    std::puts("ok");
    return 0;
}
