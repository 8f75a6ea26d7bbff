// Write faults in the block-file conversion: a block file converted onto
// the name of an older SQLite store, which must stay that store or become
// the whole conversion; the block file stays as it was.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "faults/WriteFaultLoop.h"
#include "odb/HOdbDatabase.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"

namespace {

namespace fs = std::filesystem;

class ConversionWriteFaults : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/qorin_faults_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        fs::create_directories(Data());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string Data() const { return root_ + "/vesk5/data"; }

    // A block file of a few groups of objects, some removed.
    void MakeBlockFile(const std::string& path) {
        HOdbDatabase block(HOdbDatabase::kLargeGrowthStep, HOdbDatabase::kPageSize);
        ASSERT_EQ(block.Create(path.c_str(), HDatabase::kReadWrite), 1);
        for (int g = 0; g < 3; ++g) {
            auto* group = static_cast<HTarget*>(block.CreateObject("Object"));
            block.GetRoot()->SetObject(("G" + std::to_string(g)).c_str(), group);
            for (int i = 0; i < 40; ++i) {
                auto* child = static_cast<HTarget*>(block.CreateObject("Object"));
                group->SetObject(("C" + std::to_string(i)).c_str(), child);
                child->SetInt("N", g * 100 + i);
                child->SetString("Text", std::string(300, static_cast<char>('a' + i % 26)).c_str());
            }
            group->RemoveObject("C7");
        }
        ASSERT_EQ(block.Commit(1), 1);
        ASSERT_EQ(block.Close(), 1);
    }
    void MakeOlderStore(const std::string& path) {
        HSQLiteDatabase maker;
        ASSERT_TRUE(maker.Create(path.c_str(), 3));
        ASSERT_TRUE(maker.SetRootChild(maker.CreateObject("Object"), "Session"));
        ASSERT_TRUE(maker.Commit(0));
        ASSERT_TRUE(maker.Close());
    }

    std::string root_;
};

TEST_F(ConversionWriteFaults, BlockFileConvertedOntoAnOlderStore) {
    const std::string block = Data() + "/blocks.odb";
    const std::string target = Data() + "/session.odbx";
    MakeBlockFile(block);
    MakeOlderStore(target);
    write_faults::ExpectNoWriteFaults("block-file conversion", root_, [&] {
        HSQLiteDatabase converter;
        return converter.ConvertFromBlockFile(block.c_str(), target.c_str(), nullptr, nullptr) ==
               1;
    });
}

}  // namespace
