// Feeds arbitrary Cookie headers to the session look-up of a request
// (HSystem::GetSession: the session cookie's value through
// HSessionStore::IsValidSessionID and OpenSession). The session directory
// holds three live sessions, an expired one, a directory (holding a file)
// and a symbolic link named like session IDs (the link's files directory a link to a
// directory outside); the input up to its first NUL is HTTP_COOKIE.
//
// Beyond "no crash": a session opens exactly when the cookie names a live
// one, and it is that one; nothing outside the session directory is
// touched, no live session loses its file, the directory keeps its file,
// and an expired session's file is removed when its ID is presented.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "server/HCookie.h"
#include "server/HServerContext.h"
#include "server/HSession.h"
#include "server/HSystem.h"

namespace {

const char* const kLive[] = {"0123456789abcdef0123456789abcdef0123456789abcdef",
                             "ffffffffffffffffffffffffffffffffffffffffffffffff",
                             "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718"};
constexpr const char* kExpired = "00000000000000000000000000000000000000000000dead";
constexpr const char* kDirectory = "d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1d1";
constexpr const char* kLink = "1111111111111111111111111111111111111111111111ee";
constexpr const char* kCookie = "FUZZSESSION";

class FuzzSystem : public HSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return kCookie; }
};

struct Site {
    std::string root = fuzz::TempPath("session_cookie_fuzz");
    std::string sessions;
    std::string outside;

    Site() {
        HServerContext::Instance().Reset();
        SetStandardBaseDirectories();
        RootDirectory() = (root + "/").c_str();
        sessions = GetSessionDirectory();
        outside = root + "/outside";
        HMakeDirectory(sessions.c_str(), true);
        HMakeDirectory(outside.c_str(), true);
        fuzz::WriteFile(outside + "/keep", "x", 1);
    }

    std::string PathOf(const char* id) const { return sessions + "/" + id; }

    // The directory as every input starts it.
    void Prepare() {
        for (const char* id : kLive) MakeSession(id, 0);
        MakeSession(kExpired, 3 * 86400);
        mkdir(PathOf(kDirectory).c_str(), 0700);
        fuzz::WriteFile(PathOf(kDirectory) + "/inner", "x", 1);
        if (access(PathOf(kLink).c_str(), F_OK) != 0) symlink((outside + "/keep").c_str(), PathOf(kLink).c_str());
        const std::string files = PathOf(kLink) + "files";
        struct stat status;
        if (lstat(files.c_str(), &status) != 0) symlink(outside.c_str(), files.c_str());
        if (access((outside + "/keep").c_str(), F_OK) != 0) fuzz::Fail("a file outside the sessions went");
    }

    void MakeSession(const char* id, int32_t age) {
        const std::string path = PathOf(id);
        if (access(path.c_str(), F_OK) != 0) {
            HSession session;
            HFileException error;
            if (!session.CreateSessionDatabase(path.c_str(), &error)) fuzz::Fail("a session cannot be made");
            session.CloseSessionDatabase();
        }
        const time_t when = HSessionStore::Get().GetStoreTime() - age;
        const timespec times[2] = {{when, 0}, {when, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
};

Site& Shared() {
    static Site* site = new Site();
    return *site;
}

bool Exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    for (const char* id : {kLive[0], kLive[2], kExpired, kDirectory, kLink}) {
        seeds.push_back(std::string(kCookie) + "=" + id + "; other=1");
    }
    seeds.push_back(std::string("x=1; ") + kCookie + "=\"" + kLive[1] + "\"; " + kCookie + "=" + kLive[0]);
    seeds.push_back(std::string(kCookie) + "=../../outside/keep");
    seeds.push_back(std::string(kCookie) + "=" + std::string(kLive[0]).substr(0, 47) + "G");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    Site& site = Shared();
    site.Prepare();
    std::string header(reinterpret_cast<const char*>(data), size);
    header = header.substr(0, header.find('\0'));
    setenv("HTTP_COOKIE", header.c_str(), 1);
    HString presented;
    const bool hasCookie = GetCookieValue(kCookie, presented);
    const std::string id = hasCookie ? presented.GetText() : "";

    bool live = false;
    for (const char* known : kLive) live = live || id == known;
    {
        FuzzSystem system;
        HSession* session = nullptr;
        try {
            session = system.GetSession();
        } catch (const HException&) {
            fuzz::Fail("a session look-up raised");
        }
        fuzz::Check((session != nullptr) == live, live ? "a live session did not open" : "a session opened for no live ID");
        if (session != nullptr) fuzz::Check(id == session->GetID().GetText(), "another session than the cookie's opened");
    }
    unsetenv("HTTP_COOKIE");

    fuzz::Check(Exists(site.outside + "/keep"), "a file outside the session directory went");
    for (const char* known : kLive) fuzz::Check(Exists(site.PathOf(known)), "a live session lost its file");
    if (id == kExpired) fuzz::Check(!Exists(site.PathOf(kExpired)), "an expired session presented kept its file");
    fuzz::Check(Exists(site.PathOf(kDirectory) + "/inner"), "a directory named like a session was emptied");
    return 0;
}
