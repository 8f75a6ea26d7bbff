// Write faults in the database application: a record with a file field
// added, edited (its file replaced) and deleted, each committed.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "VESKTools/HFileSystem.h"
#include "db/DBEditorSupport.h"
#include "faults/WriteFaultLoop.h"

namespace {

using namespace db_test;

class RecordWriteFaults : public RecordsFixture {
protected:
    void SetUp() override {
        RecordsFixture::SetUp();
        SignIn(0);
        ASSERT_TRUE(HMakeDirectory(GetFileDirectory(), true));
        fid_ = AddField("File", false);
        CommitRun();
    }
    // An upload of the bytes (its file made again in every run: the commit
    // moves it away).
    std::unique_ptr<HFileItem> Upload(const char* name, const std::string& bytes) {
        const std::string path = root_ + "upload-" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        auto item = std::make_unique<HFileItem>();
        item->value = HValue(name);
        item->AttachFile("text/plain", path.c_str());
        return item;
    }
    // Adds (record 0) or edits the record with an upload of the bytes as
    // its file; the edit takes the record's edit lock first. True when the
    // editor answered as it does on success.
    bool WriteRecordWithFile(uint32_t record, const char* name, const std::string& bytes) {
        SignIn(0);
        // Kept until the run's commit, whose file actions read it.
        upload_ = Upload(name, bytes);
        InputTable inputs;
        inputs[fid_].upload = upload_.get();
        TableRecordEditor editor(did_, inputs, nullptr);
        if (record == 0) return editor.AddRecord(nullptr) == 1;
        if (RecordNumber(record)->TryEditLock("S1") != 0) return false;
        editor.ModifyRecord(record);
        return true;
    }
    // Adds record 1 with a file, committed, as the state before.
    void AddRecordWithFile() {
        ASSERT_TRUE(WriteRecordWithFile(0, "first.txt", std::string(3000, 'f')));
        CommitRun();
    }
    void Check(const char* name, std::function<bool()> run) {
        write_faults::ExpectNoWriteFaults(name, root_, std::move(run));
    }
    // The loop over WriteRecordWithFile and the run's commit. The notifier
    // commits the record's database in the middle of the run: the record's
    // file goes in place before that commit, so a refused mkdir or rename
    // fails the write with the record left as it was.
    void CheckWrite(const char* name, uint32_t record, const char* file, const std::string& bytes) {
        write_faults::Operation operation;
        operation.name = name;
        operation.root = root_;
        operation.run = [=, this] {
            if (!WriteRecordWithFile(record, file, bytes)) return false;
            CommitRun();
            return true;
        };
        write_faults::ExpectNoWriteFaults(operation);
    }

    uint32_t fid_ = 0;
    std::unique_ptr<HFileItem> upload_;
};

TEST_F(RecordWriteFaults, RecordAddedWithItsFile) {
    CheckWrite("record add with a file", 0, "report.txt", std::string(6000, 'r'));
}

TEST_F(RecordWriteFaults, RecordEditedWithANewFile) {
    AddRecordWithFile();
    CheckWrite("record edit with a file", 1, "second.txt", std::string(7000, 's'));
}

// The record's file goes after the record is durably gone; a removal the
// file system then refuses leaves the file as garbage that no record names,
// and the run still succeeds (the loop accepts such leftovers).
TEST_F(RecordWriteFaults, RecordDeletedWithItsFile) {
    AddRecordWithFile();
    Check("record delete with a file", [&] {
        SignIn(0);
        TableRecordEditor deleter(did_, {}, nullptr);
        deleter.DeleteRecord(1);
        CommitRun();
        return true;
    });
}

}  // namespace
