#ifndef TESTS_QORINOBJECT_CABINET_CABINETRUNSUPPORT_H_
#define TESTS_QORINOBJECT_CABINET_CABINETRUNSUPPORT_H_

// Cabinet operations in real runs (tests/QorinObject/ModuleTestDriver.h):
// the data system with a "Cabinet" database (cabinet.odbx, opened
// read-write as a POST request would), a request time, and a run's end by
// commit (databases written, queued file actions applied) or abort. Python
// reads the committed files and the content directory vesk5/file/Cabinet.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "QorinObject/ModuleTestDriver.h"
#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HCabinetFolders.h"
#include "QorinObject/Cabinet/HSharedFolder.h"
#include "VESKTools/HServerException.h"
#include "odb/HSQLiteDatabase.h"
#include "TestComponents.h"

namespace cabinet_run {

namespace fs = std::filesystem;

inline int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

inline std::string SourceDir() {
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    return source == nullptr ? std::string(".") : std::string(source);
}

inline HCollection* Collection(HObject* object) {
    return object == nullptr ? nullptr
                             : static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

class CabinetRunTest : public module_test::ModuleTest {
protected:
    static constexpr int32_t kNow = 1700000000;
    static constexpr int32_t kDay = 86400;

    void SetUp() override {
        ModuleTest::SetUp();
        if (HasFatalFailure()) return;
        HSQLiteDatabase maker;
        ASSERT_TRUE(maker.Create((DataDirectory() + "/cabinet.odbx").c_str(), 3));
        ASSERT_TRUE(maker.SetRootChild(maker.CreateObject("Object"), "Cabinet"));
        ASSERT_TRUE(maker.Commit(0));
        ASSERT_TRUE(maker.Close());
        StartRun(kNow);
    }

    // The run's request time and login (-1: nobody), the cabinet writable.
    void StartRun(int32_t now, int user = 0) {
        System().SetDatabaseKind("Cabinet", HQorinDataSystem::kKindReadWrite);
        ASSERT_EQ(System().SetOption("TimeStamp", ("ts." + std::to_string(now)).c_str()), 1);
        if (user >= 0) Login(static_cast<size_t>(user));
    }
    void Commit(int32_t next = kNow, int user = 0) {
        CommitRun();
        StartRun(next, user);
    }
    void Abort(int32_t next = kNow, int user = 0) {
        AbortRun();
        StartRun(next, user);
    }

    std::string CabinetDirectory() const { return FileDirectory() + "/Cabinet"; }
    std::string CabinetFile(uint32_t id) const {
        return CabinetDirectory() + "/" + std::to_string(id);
    }
    // The content of a data file, or "<missing>".
    std::string Content(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        if (!in) return "<missing>";
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string Python(const std::string& script, const std::string& args) {
        return test_components::CommandOutput("python3 '" + SourceDir() +
                                              "/tests/QorinObject/Cabinet/" + script + "' " +
                                              args + " 2>&1");
    }
    // Rows of the committed cabinet.odbx whose blob holds the bytes.
    int CountCommittedBlobsWith(const std::string& bytes) {
        std::string out = test_components::CommandOutput(
            "python3 -c \"import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
            "print(d.execute('SELECT count(*) FROM vesk_main WHERE instr(object_data, ?) > 0', "
            "(sys.argv[2].encode(),)).fetchone()[0])\" '" +
            DataDirectory() + "/cabinet.odbx' '" + bytes + "' 2>&1");
        return std::atoi(out.c_str());
    }

    uint32_t NewFolder(const char* name, uint32_t parent = 0) {
        return CreateCabinetFolder(name, "", parent, true);
    }
    // A file added from an upload of the bytes.
    uint32_t AddFile(uint32_t folder, const char* subject, const std::string& bytes,
                     int32_t backs = 0, bool internal = false) {
        HFileItem* upload = AddUpload("File", "a.txt", "text/plain", bytes);
        return AddCabinetFileFromUpload(subject, "", "", backs, "", upload, folder, internal);
    }
    HTarget* File(uint32_t id) { return FindCabinetFile(id); }
    HTarget* Folder(uint32_t id) { return GetCabinetFolder(id); }
};

}  // namespace cabinet_run

#endif  // TESTS_QORINOBJECT_CABINET_CABINETRUNSUPPORT_H_
