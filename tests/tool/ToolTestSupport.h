/*
 * Gives a test its own directory tree and resets the shared server context before and after it. A
 * test writes input with the file helpers, runs code that finds its paths through the base
 * directories, then reads back files or captured output. The maintenance server judges text of the
 * layout that CommandFile builds. StartCapture and StopCapture share the saved descriptor and have
 * to come in pairs.
 */
#ifndef TESTS_TOOL_TOOLTESTSUPPORT_H_
#define TESTS_TOOL_TOOLTESTSUPPORT_H_

// A temporary installation root with a data directory and a main database
// file, a server that judges maintenance windows at a time of day the test
// chooses, standard output captured into a string, and small file helpers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "VESKTools/HFile.h"
#include "VESKTools/HItems.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "tool/HMaintenanceFile.h"

// The maintenance reader of the suite's general server, at a fixed time of
// day: the window "sh..em" of line 2 is in force when now lies inside it
// (over midnight when start is not before end).
class MaintenanceTestServer : public HServer {
public:
    // Minutes since midnight, so noon is 720; a test sets it directly.
    int nowMinutes = 12 * 60;

    bool IsMaintenance() override {
        HString path;
        GetMaintenanceFilePath(path);
        HStdioFile file;
        if (!file.Open(path, HFile::ModeRead | HFile::ShareDenyWrite | HFile::TypeText)) {
            return false;
        }
        return ReadMaintenanceFile(&file);
    }

    bool ReadMaintenanceFile(HFile* raw) override {
        HStdioFile* file = dynamic_cast<HStdioFile*>(raw);
        if (file == nullptr || !file->IsOpen()) return false;
        file->SeekToBegin();
        HString line;
        // The first line is read only to get past it; an empty file ends here as no maintenance.
        if (!file->ReadString(line, false)) return false;
        // Values not found stay 0. With none found, start and end are both 0 and the window holds
        // all day.
        int values[4] = {0, 0, 0, 0};
        if (file->ReadString(line, false)) {
            const char* keys[4] = {"sh=", "sm=", "eh=", "em="};
            for (int i = 0; i < 4; ++i) {
                int at = line.Find(keys[i], 0);
                if (at < 0) continue;
                const char* p = line.GetText() + at + 3;
                // Two digits must follow the key, so seven is written 07; "22" gives 2 * 10 + 2.
                // The test of p[0] avoids reading past the terminator.
                values[i] = (p[0] - '0') * 10 + (p[0] ? p[1] - '0' : 0);
            }
        }
        if (values[0] < 0 || values[0] > 23 || values[2] < 0 || values[2] > 23 || values[1] < 0 ||
            values[1] > 59 || values[3] < 0 || values[3] > 59) {
            return false;
        }
        int start = values[0] * 60 + values[1];
        int end = values[2] * 60 + values[3];
        // Both ends count as inside. 09:00 to 17:00 is 540 to 1020, so 720 is in. 22:00 to 06:00
        // is 1320 to 360 and takes the second return: 1380 is in, 720 is not.
        if (start < end) return nowMinutes >= start && nowMinutes <= end;
        return nowMinutes >= start || nowMinutes <= end;
    }

    void SetScriptName(const char* name) { m_scriptName = name; }
};

class ToolFixture : public ::testing::Test {
protected:
    void SetUp() override {
        HServerContext::Instance().Reset();
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        char dir[] = "/tmp/qorin_tool_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = std::string(dir) + "/";
        data_ = root_ + "vesk5/data";
        logs_ = root_ + "logs";
        ASSERT_EQ(std::system(("mkdir -p '" + data_ + "' '" + logs_ + "'").c_str()), 0);
        SetStandardBaseDirectories();
        // Assigned after the standard directories are set, so the temporary root is what remains.
        RootDirectory() = root_.c_str();
        ProgramDirectory() = root_.c_str();
        WriteFile(data_ + "/tamvik.odbx", "");
    }

    void TearDown() override {
        // A test that stopped at a failed assertion may still be capturing; standard output has to
        // be restored before the next test.
        if (capturing_) StopCapture();
        HServerContext::Instance().Reset();
        ResetBaseDirectories();
        std::string command = "rm -rf '" + root_ + "'";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cleanup";
    }

    std::string MaintPath() const { return data_ + "/maint"; }
    std::string BackupPath() const { return data_ + "/maint.bak"; }

    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    static bool Exists(const std::string& path) {
        struct stat info;
        return ::stat(path.c_str(), &info) == 0;
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> out;
        std::stringstream in(text);
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }
    // The log lines without their "[name date time] " prefix.
    static std::vector<std::string> LogMessages(const std::string& path) {
        std::vector<std::string> out;
        for (const std::string& line : Lines(ReadFile(path))) {
            // Cuts at the first "] ", so a later one in the message stays; a line without it is
            // kept whole.
            size_t close = line.find("] ");
            out.push_back(close == std::string::npos ? line : line.substr(close + 2));
        }
        return out;
    }

    static std::string CommandFile(const char* window, const std::string& owner) {
        std::string text = std::string("Maintenance : File\n") + window + "\n\n";
        if (!owner.empty()) text += "command=" + owner + "\n";
        return text;
    }

    // Standard output goes to a temporary file until StopCapture.
    void StartCapture() {
        // Text already buffered must reach the real output before the switch, or it would turn up
        // in the capture.
        std::fflush(stdout);
        saved_stdout_ = ::dup(STDOUT_FILENO);
        capture_ = std::tmpfile();
        ::dup2(::fileno(capture_), STDOUT_FILENO);
        capturing_ = true;
    }
    std::string StopCapture() {
        std::fflush(stdout);
        ::dup2(saved_stdout_, STDOUT_FILENO);
        ::close(saved_stdout_);
        capturing_ = false;
        std::string text;
        // The duplicated descriptor shares its file offset with capture_, which therefore stands
        // at the end after the writes.
        std::rewind(capture_);
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, capture_)) > 0) {
            text.append(buffer, got);
        }
        std::fclose(capture_);
        return text;
    }

    MaintenanceTestServer server_;
    std::string root_, data_, logs_;
    bool capturing_ = false;
    int saved_stdout_ = -1;
    FILE* capture_ = nullptr;
};

// An argument list as the command line makes it: name=value words, a bare
// word with the integer value 1.
inline void FillArgs(HCGIArgs& args, const std::vector<std::string>& words) {
    args.RemoveAll();
    for (const std::string& word : words) {
        // Only the first equal sign splits: "a=b=c" gives name a and value b=c, and "a=" gives an
        // empty value.
        size_t equal = word.find('=');
        HProperty* item = args.Add(word.substr(0, equal).c_str());
        if (equal == std::string::npos) {
            item->value.SetText("1");
        } else {
            item->value.SetText(word.substr(equal + 1).c_str());
        }
    }
}

#endif  // TESTS_TOOL_TOOLTESTSUPPORT_H_
