// libFuzzer target for the maintenance file "<data directory>/maint": the
// input (after byte 0) is the file, read by the general server's
// ReadMaintenanceFile (through IsMaintenance) and by the tool's
// ReadMaintenanceWindow and ReadMaintenanceOwner. Then byte 0 and the input
// make a window, a message and an owner that the tool's writer writes and
// its readers read back.
//
// Beyond "no crash": a window in force gives the page times in range; the
// texts read hold no line break; what the writer wrote reads back as the
// same window, message and owner.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "server/HGeneralServer.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "tool/HMaintenanceFile.h"

namespace {

// An installation root under /tmp with a data directory and a main
// database file (the maintenance writer takes its owner), made once.
const std::string& Root() {
    static const std::string root = [] {
        std::string dir = fuzz::TempPath("maintenance_fuzz") + "/";
        const std::string data = dir + "vesk5/data";
        if (std::system(("mkdir -p '" + data + "'").c_str()) != 0) fuzz::Fail("cannot make the data directory");
        fuzz::WriteFile(data + "/tamvik.odbx", "", 0);
        return dir;
    }();
    return root;
}

HGeneralServer& Server() {
    static HGeneralServer* server = [] {
        auto* s = new HGeneralServer();
        SetStandardBaseDirectories();
        RootDirectory() = Root().c_str();
        ProgramDirectory() = Root().c_str();
        return s;
    }();
    return *server;
}

// Lines end with LF (a CR before it belongs to the line end; a lone CR is
// text).
bool HasLineBreak(const HString& text) { return std::memchr(text.GetText(), '\n', text.GetLength()) != nullptr; }

int32_t IntArgument(const char* name) {
    HProperty* item = GetCGIArgs().Find(name, nullptr);
    return item != nullptr ? item->value.GetInt() : -1;
}

// Text for a line of the file: the input's bytes without line breaks and
// NUL, at most 200 of them.
std::string LineText(const std::string& input) {
    std::string out;
    for (char c : input) {
        if (c != '\n' && c != '\r' && c != '\0' && out.size() < 200) out += c;
    }
    return out;
}

}  // namespace

namespace fuzz {

// Files the tool's writer makes: a window with a message, a command's file,
// and a window over midnight.
void MakeSeeds(std::vector<std::string>& seeds) {
    Server();
    HString path;
    GetMaintenanceFilePath(path);
    auto take = [&](uint8_t mode) {
        seeds.push_back(std::string(1, static_cast<char>(mode)) + ReadFile(path.GetText()));
        unlink(path.GetText());
    };
    unlink(path.GetText());
    if (SetMaintenanceFile(9, 30, 17, 45, "\x83\x81\x83\x93\x83\x65\x83\x69\x83\x93\x83\x58 now", nullptr, 0, false)) {
        take(0);
    }
    HString owner;
    MakeCommandOwner(owner, "/var/log/qorin/repair.log");
    if (SetMaintenanceFile(0, 0, 0, 0, "", owner.GetText(), 0, false)) take(1);
    seeds.push_back(std::string(1, '\2') + "Maintenance : File\r\nsh=22sm=00eh=02em=30\r\nnightly\r\n");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    HGeneralServer& server = Server();
    const uint8_t mode = data[0];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    HString path;
    GetMaintenanceFilePath(path);
    HString backup;
    GetMaintenanceBackupPath(backup);
    unlink(backup.GetText());
    fuzz::WriteFile(path.GetText(), input.data(), input.size());

    GetCGIArgs().RemoveAll();
    try {
        if (server.IsMaintenance()) {
            const int32_t sh = IntArgument("SetHour"), sm = IntArgument("SetMinute");
            const int32_t eh = IntArgument("EndHour"), em = IntArgument("EndMinute");
            fuzz::Check(sh >= 0 && sh <= 23 && eh >= 0 && eh <= 23 && sm >= 0 && sm <= 59 && em >= 0 && em <= 59,
                        "a window in force with a time out of range");
        }
        HTime start, end;
        HString message, owner;
        if (ReadMaintenanceWindow(start, end, message, 0)) {
            fuzz::Check(!HasLineBreak(message), "a maintenance message holds a line break");
        }
        if (ReadMaintenanceOwner(owner, 0)) {
            fuzz::Check(owner.GetLength() > 0 && !HasLineBreak(owner), "an owner that is empty or holds a line break");
        }
        HString name;
        GetOwnerCommandName(owner.GetText(), name);
    } catch (const HException&) {
    }

    // What the writer writes, its readers read back.
    unlink(path.GetText());
    const std::string text = LineText(input);
    const int32_t sh = mode % 24, sm = (mode * 7) % 60;
    const int32_t eh = sh + 1 + (mode / 24) % (24 - sh), em = eh == 24 ? 0 : (mode * 13) % 60;
    try {
        if (mode & 1) {
            // A command's window: the whole day, so always in force.
            const std::string ownerText = std::string(kSystemTaskPrefix) + text;
            fuzz::Check(SetMaintenanceFile(0, 0, 0, 0, "", ownerText.c_str(), 0, false), "a command's file not written");
            HString owner;
            fuzz::Check(ReadMaintenanceOwner(owner, 0) && ownerText == owner.GetText(), "the owner did not read back");
            fuzz::Check(IsMaintenanceOwner(ownerText.c_str()), "the writer is not the owner");
            fuzz::Check(RemoveMaintenance(true, 0), "a command's file not removed");
        } else {
            fuzz::Check(SetMaintenanceFile(sh, sm, eh, em, text.c_str(), nullptr, 0, false), "a window not written");
            HTime start, end;
            HString message;
            fuzz::Check(ReadMaintenanceWindow(start, end, message, 0), "a written window does not read");
            fuzz::Check(start.hour == sh && start.minute == sm && end.hour == eh && end.minute == em,
                        "the window did not read back");
            fuzz::Check(text == message.GetText(), "the message did not read back");
        }
    } catch (const HException&) {
        fuzz::Fail("the writer or a reader raised on a valid window");
    }
    unlink(path.GetText());
    return 0;
}
