// The installation directory as modules see it.
#include "server/HServerContext.h"

#include <gtest/gtest.h>

#include "VESKTools/HString.h"

namespace {

TEST(HServerContextTest, InstallationDirectoryEndsWithOneSlash) {
    struct Case {
        const char* root;
        const char* directory;
    } cases[] = {{"/opt/qorin", "/opt/qorin/"}, {"/opt/qorin/", "/opt/qorin/"}, {"", ""}};
    for (const Case& c : cases) {
        RootDirectory() = c.root;
        HString directory;
        GetInstallationDirectory(directory);
        EXPECT_STREQ(c.directory, directory.GetText()) << c.root;
    }
    HServerContext::Instance().Reset();
}

}  // namespace
