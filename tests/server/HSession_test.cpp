/*
 * Exercises the life of a session against real files in a temporary root: creation, lookup by
 * cookie, expiry, purging, locking and removal. A test plays requests one after another:
 * NewRequest replaces the system object and sets the cookie, the body works on the session, and
 * Commit followed by Close leaves it on disk for the next request. The store, the server context,
 * the page output and the cookie state are shared by the whole process, so the fixture resets them
 * before and after each test. Age is simulated by setting file times back, not by waiting.
 */
#include "server/HSession.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestComponents.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPageOutput.h"
#include "VESKTools/HServerException.h"
#include "odb/HTarget.h"
#include "server/HCookie.h"
#include "server/HEnv.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

// The expected Set-Cookie lines below spell this name out, so the two must change together.
constexpr char kCookieName[] = "VIROZIDERIV";

// Gives the tests a way to set the configured expiry, which decides whether the session cookie
// carries an expiry date.
class SessionServer : public HServer {
public:
    void SetSessionExpires(int32_t seconds) { m_sessionExpires = seconds; }
};

// Answers no transaction database, so that Commit and Close in these tests are concerned with the
// session alone, and supplies a fixed cookie name.
class SessionSystem : public HSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return kCookieName; }
};

// Answers 0 when nothing is raised. An exception of another type is not caught here and fails the
// calling test.
int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

bool Exists(const std::string& path) {
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link counts as present even if its target is
    // gone. The purge tests need to tell a link from its target.
    return lstat(path.c_str(), &st) == 0;
}

void SetModified(const std::string& path, time_t when) {
    struct utimbuf times{when, when};
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
    ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next step looks at it.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// A session ID is exactly 48 lower-case hexadecimal digits. The stale-cookie test below breaks
// this rule in one way at a time.
bool IsSessionIDText(const std::string& id) {
    if (id.size() != 48) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Variables inherited from the shell or left by another test would change the cookie path
        // and the session lookup.
        for (const char* name : {"HTTP_COOKIE", "SCRIPT_NAME", "HTTP_X_BRENLA_REMOTE_HOST",
                                 "SERVER_NAME", "SERVER_PORT", "HTTP_HOST", "HTTPS"}) {
            unsetenv(name);
        }
        HServerContext::Instance().Reset();
        HPageOutput::Instance().Reset();
        HPageOutput::Instance().SetCapture(true);
        HSessionStore::Reset();
        ResetCookieState();
        ResetEnvironmentCache();
        // No purge unless a test asks for one.
        SetCleanupDraw([] { return 0; });
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/qorin_session_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = std::string(dir) + "/";
        // The root comes first because the base directories are placed beneath it; the session
        // directory is then vesk5/session under this root.
        RootDirectory() = root_.c_str();
        SetStandardBaseDirectories();
        sessionDir_ = root_ + "vesk5/session";
        // The cookie path is the directory of this script, which is why the expected lines say
        // "path=/cgi-bin/app/".
        setenv("SCRIPT_NAME", "/cgi-bin/app/index.cgi", 1);
        server_ = std::make_unique<SessionServer>();
    }

    void TearDown() override {
        // The system and the server are destroyed before the shared state is reset, so their
        // destructors still find it in place.
        system_.reset();
        server_.reset();
        SetCleanupDraw(nullptr);
        HSessionStore::Reset();
        ResetCookieState();
        ResetEnvironmentCache();
        ResetBaseDirectories();
        HPageOutput::Instance().Reset();
        HServerContext::Instance().Reset();
        for (const char* name : {"HTTP_COOKIE", "SCRIPT_NAME", "HTTP_X_BRENLA_REMOTE_HOST"}) {
            unsetenv(name);
        }
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    // A fresh system object, as the next request has.
    SessionSystem& NewRequest(const std::string& cookie = "") {
        // The old object goes before the new one is built; a plain assignment would construct the
        // new one first and have two alive for a moment. References from an earlier call are
        // dangling from here on, and MakeSession calls this function too.
        system_.reset();
        system_ = std::make_unique<SessionSystem>();
        if (cookie.empty()) {
            unsetenv("HTTP_COOKIE");
        } else {
            setenv("HTTP_COOKIE", cookie.c_str(), 1);
        }
        // The cookies must be parsed afresh from the variable set above, and clearing the capture
        // makes Output() show only what the new request writes.
        ResetCookieState();
        HPageOutput::Instance().ClearCaptured();
        return *system_;
    }

    std::string Output() { return HPageOutput::Instance().GetCaptured().GetText(); }

    std::string SessionPath(const std::string& id) { return sessionDir_ + "/" + id; }

    // Makes a session through a request and answers its ID.
    std::string MakeSession(const char* key = "Visits", int value = 1) {
        SessionSystem& system = NewRequest();
        HSession* session = system.CreateSession(true);
        // ASSERT cannot be used in a function that returns a value, so the null case is reported
        // here and then answered with an empty ID.
        EXPECT_NE(session, nullptr);
        if (session == nullptr) return "";
        // The ID is copied into a string before Close, so the returned text does not depend on the
        // session object.
        std::string id = session->GetID().GetText();
        system.GetSessionData()->SetInt(key, value);
        // The data must be committed before the close; otherwise the next request would not find
        // the value.
        system.Commit();
        system.Close();
        return id;
    }

    std::string root_;
    std::string sessionDir_;
    std::unique_ptr<SessionServer> server_;
    std::unique_ptr<SessionSystem> system_;
};

TEST_F(SessionTest, CreatedSessionIsFoundByItsCookieInTheNextRequest) {
    SessionSystem& first = NewRequest();
    HSession* session = first.CreateSession(true);
    ASSERT_NE(session, nullptr);
    std::string id = session->GetID().GetText();
    EXPECT_TRUE(IsSessionIDText(id)) << id;
    // A second call answers the session that is already open. The output below accordingly holds a
    // single cookie line.
    EXPECT_EQ(first.CreateSession(true), session);
    EXPECT_EQ(Output(), std::string("Set-Cookie: VIROZIDERIV=") + id +
                            "; path=/cgi-bin/app/; HttpOnly; SameSite=Lax\r\n");
    first.GetSessionData()->SetString("Name", "alice");
    first.Commit();
    first.Close();
    EXPECT_TRUE(Exists(SessionPath(id)));

    // The session cookie stands between two others, so the lookup has to pick it by name.
    SessionSystem& second = NewRequest("a=1; VIROZIDERIV=" + id + "; b=2");
    HObject* data = second.GetSessionData();
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data->GetValue("Name").GetText(), "alice");
    EXPECT_EQ(second.GetSession()->GetID().GetText(), id);
    // A second session gets another ID.
    std::string other = MakeSession();
    EXPECT_NE(other, id);
}

TEST_F(SessionTest, ExpiredSessionIsRemovedWithItsFilesWhenPresented) {
    std::string id = MakeSession();
    // Files kept for a session live beside it in a directory named after the ID with "files"
    // appended. An expired session must take that directory along.
    std::string files = SessionPath(id) + "files";
    ASSERT_EQ(mkdir(files.c_str(), 0755), 0);
    Touch(files + "/1");
    HSessionStore::Reset();
    int32_t now = HSessionStore::Get().GetStoreTime();
    // Exactly at the expiry the session still lives; one second past it,
    // it is gone.
    SetModified(SessionPath(id), now - HSessionStore::kDefaultExpires);
    EXPECT_NE(NewRequest(std::string(kCookieName) + "=" + id).GetSessionData(), nullptr);
    // Destroys the system object of the first lookup before the file is dated back, so that no
    // earlier request is still at work on the session.
    system_.reset();
    SetModified(SessionPath(id), now - HSessionStore::kDefaultExpires - 1);
    EXPECT_EQ(NewRequest(std::string(kCookieName) + "=" + id).GetSessionData(), nullptr);
    EXPECT_FALSE(Exists(SessionPath(id)));
    EXPECT_FALSE(Exists(files));
}

// A directory and a missing path both count as expired, and the missing one leaves errno at 0.
// IsSessionValid is more than a question: when it finds a session past its time it also removes
// the file.
TEST_F(SessionTest, ExpiryTestsOfTheStore) {
    HSessionStore& store = HSessionStore::Get();
    ASSERT_EQ(system(("mkdir -p '" + sessionDir_ + "'").c_str()), 0);
    std::string directory = SessionPath(std::string(48, 'a'));
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    EXPECT_TRUE(store.IsSessionExpired(directory.c_str()));
    EXPECT_TRUE(store.IsSessionExpired(SessionPath(std::string(48, 'b')).c_str()));
    EXPECT_EQ(errno, 0);
    // A directory named like a session is no session.
    EXPECT_FALSE(store.IsSessionValid(std::string(48, 'a').c_str()));
    EXPECT_FALSE(store.IsSessionValid(""));

    HSessionStore::SetExpires(3600);
    EXPECT_EQ(store.GetExpires(), 3600);
    // Zero is not accepted as an expiry, and the earlier 3600 stays in force.
    HSessionStore::SetExpires(0);
    EXPECT_EQ(store.GetExpires(), 3600);
    std::string id = MakeSession();
    EXPECT_TRUE(store.IsSessionValid(id.c_str()));
    SetModified(SessionPath(id), store.GetStoreTime() - 3601);
    EXPECT_FALSE(store.IsSessionValid(id.c_str()));
    EXPECT_FALSE(Exists(SessionPath(id)));
}

// The cookie gets an expiry date only if an expiry is configured and no remote host is named; an
// empty host counts as none. The date lies 365 days ahead whatever the configured seconds, which
// is why 3600 still yields a date in the following year.
TEST_F(SessionTest, SessionCookieLineFollowsTheConfiguredExpiry) {
    struct Case {
        int32_t sessionExpires;
        const char* remoteHost;
        bool persistent;
    } cases[] = {
        {0, nullptr, false},
        {3600, nullptr, true},
        {3600, "", true},
        {3600, "gateway.example.jp", false},
    };
    for (const Case& c : cases) {
        server_->SetSessionExpires(c.sessionExpires);
        if (c.remoteHost != nullptr) {
            setenv("HTTP_X_BRENLA_REMOTE_HOST", c.remoteHost, 1);
        } else {
            unsetenv("HTTP_X_BRENLA_REMOTE_HOST");
        }
        SessionSystem& system = NewRequest();
        // Fixes the current time so that the date in the cookie can be written out in the expected
        // text.
        system.SetOption("TimeStamp", "ts.1700000000");
        system.WriteSessionCookie("0123");
        std::string expected;
        if (c.persistent) {
            // 1700000000 + 365 days.
            expected = "P3P: CP=\"CAO PSA OUR\"\r\n"
                       "Set-Cookie: VIROZIDERIV=0123; expires=Wed, 13-Nov-2024 22:13:20 GMT; "
                       "path=/cgi-bin/app/; HttpOnly; SameSite=Lax\r\n";
        } else {
            expected = "Set-Cookie: VIROZIDERIV=0123; path=/cgi-bin/app/; HttpOnly; SameSite=Lax\r\n";
        }
        EXPECT_EQ(Output(), expected) << c.sessionExpires << " " << (c.remoteHost ? c.remoteHost : "-");
        HSetCurrentTime(0);
    }
    unsetenv("HTTP_X_BRENLA_REMOTE_HOST");
}

// The output stream of the ordering test: each write records whether the
// session file still existed at that moment.
struct OrderProbe {
    std::string path;
    std::vector<std::pair<std::string, bool>> writes;
};

ssize_t ProbeWrite(void* cookie, const char* data, size_t size) {
    auto* probe = static_cast<OrderProbe*>(cookie);
    // Exists runs as part of the write itself, which ties each piece of output to the state of the
    // file at that moment.
    probe->writes.emplace_back(std::string(data, size), Exists(probe->path));
    // The callback has to report the full size as written; a smaller number would be taken by
    // stdio as a failed write.
    return static_cast<ssize_t>(size);
}

TEST_F(SessionTest, DeleteSessionClearsTheCookieBeforeTheFileGoes) {
    std::string id = MakeSession();
    SessionSystem& system = NewRequest(std::string(kCookieName) + "=" + id);
    ASSERT_NE(system.GetSession(), nullptr);
    OrderProbe probe{SessionPath(id), {}};
    FILE* stream = fopencookie(&probe, "w", {nullptr, ProbeWrite, nullptr, nullptr});
    ASSERT_NE(stream, nullptr);
    // Without buffering each write reaches the probe at once. A buffered stream would deliver the
    // text at fclose, after the file is gone, and the order could not be seen.
    setvbuf(stream, nullptr, _IONBF, 0);
    HPageOutput::Instance().ClearCaptured();
    HPageOutput::Instance().SetStream(stream);
    HPageOutput::Instance().SetCapture(false);
    system.DeleteSession(true);
    // The stream is detached before it is closed, so that the page output does not keep a pointer
    // to a closed stream.
    HPageOutput::Instance().SetStream(nullptr);
    std::fclose(stream);

    std::string written;
    for (const auto& [text, fileThere] : probe.writes) {
        EXPECT_TRUE(fileThere) << text;
        // The line may arrive in several pieces, so they are joined before the comparison. The
        // comparison also fails if nothing was written at all.
        written += text;
    }
    EXPECT_EQ(written,
              "Set-Cookie: VIROZIDERIV=; expires=Thu, 01-Jan-1970 00:00:00 GMT; "
              "path=/cgi-bin/app/; HttpOnly; SameSite=Lax\r\n");
    EXPECT_FALSE(Exists(SessionPath(id)));
    EXPECT_EQ(system.GetSession(), nullptr);
    // Without the flag nothing is written.
    std::string second = MakeSession();
    SessionSystem& again = NewRequest(std::string(kCookieName) + "=" + second);
    again.DeleteSession(false);
    EXPECT_EQ(Output(), "");
    EXPECT_FALSE(Exists(SessionPath(second)));
}

TEST_F(SessionTest, StaleOrForeignCookiesGiveNoSessionAndTouchNothing) {
    ASSERT_EQ(system(("mkdir -p '" + sessionDir_ + "'").c_str()), 0);
    // Old files a crafted ID would name: outside the session directory, and
    // inside it under a name that is not an ID.
    std::string outside = root_ + "x";
    std::string inside = SessionPath("ABCDEF");
    Touch(outside);
    Touch(inside);
    // With a time of 1000 both files look long expired. Had their names been accepted as IDs, the
    // expiry check would have removed them.
    SetModified(outside, 1000);
    SetModified(inside, 1000);
    const std::string ids[] = {
        std::string(48, 'c'),          // well formed, no file: stale
        "../../x",                     // leaves the directory
        std::string(47, 'a'),          // one short
        std::string(49, 'a'),          // one long
        std::string(47, 'a') + "A",    // upper case
        std::string(47, 'a') + "g",    // not hexadecimal
        "ABCDEF",
        "",
    };
    for (const std::string& id : ids) {
        SessionSystem& system = NewRequest(std::string(kCookieName) + "=" + id);
        EXPECT_EQ(system.GetSessionData(), nullptr) << id;
        EXPECT_EQ(system.GetSession(), nullptr) << id;
        // Deleting with the cookie flag set must stay silent when the cookie led to no session.
        system.DeleteSession(true);
        HSessionStore::Get().RemoveSessionFiles(id.c_str());
        EXPECT_FALSE(HSessionStore::Get().IsSessionValid(id.c_str())) << id;
        EXPECT_EQ(HSessionStore::Get().OpenSession(id.c_str()), nullptr) << id;
    }
    EXPECT_TRUE(Exists(outside));
    EXPECT_TRUE(Exists(inside));
    // Nothing was written for a session that was never there.
    EXPECT_EQ(Output(), "");
}

// The lock has to come from another process, because POSIX record locks do not conflict within a
// single one.
TEST_F(SessionTest, SessionHeldByAnotherProcessIsBusy) {
    REQUIRE_COMPONENT(test_components::PythonHas(""), "python3");
    std::string id = MakeSession();
    std::string marker = root_ + "locked";
    // The script locks the session file, makes the marker file to say so, and then waits on its
    // standard input, which stays open until pclose.
    std::string script =
        "import fcntl,sys\n"
        "f=open(sys.argv[1],'r+b')\n"
        "fcntl.lockf(f,fcntl.LOCK_EX)\n"
        "open(sys.argv[2],'w').close()\n"
        "sys.stdin.read()\n";
    std::string scriptPath = root_ + "hold.py";
    std::ofstream(scriptPath) << script;
    FILE* holder = popen(("python3 '" + scriptPath + "' '" + SessionPath(id) + "' '" + marker + "'")
                             .c_str(),
                         "w");
    ASSERT_NE(holder, nullptr);
    // Waits up to 400 times 25 ms, that is ten seconds, for the marker. Going on earlier could
    // open the session before it is locked.
    for (int i = 0; i < 400 && !Exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(Exists(marker));

    // A short wait keeps the test quick, as the lock is held throughout this attempt.
    HSessionStore::SetOpenWait(1);
    SessionSystem& system = NewRequest(std::string(kCookieName) + "=" + id);
    EXPECT_EQ(CodeOf([&] { system.GetSession(); }), 102);
    // Along with code 102 the name of the busy database is left in the request arguments, where an
    // error page can pick it up.
    HProperty* name = GetCGIArgs().Find("ODBName", nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->value.GetText(), "session");
    // Closes the pipe, which ends the script's read, and waits for the process to exit. The lock
    // is gone when this returns.
    pclose(holder);

    // Once the other process lets go, the session opens.
    EXPECT_NE(NewRequest(std::string(kCookieName) + "=" + id).GetSession(), nullptr);
}

// The draw decides which purge a closing request performs: in this test 0 does nothing, 7 purges
// sessions and 3 purges temporary files. Each step also checks that the other kind was left alone.
TEST_F(SessionTest, ForcedPurgesRemoveOnlyExpiredSessionsAndDayOldTempFiles) {
    std::string fresh = MakeSession();
    std::string stale = MakeSession();
    std::string staleFiles = SessionPath(stale) + "files";
    ASSERT_EQ(mkdir(staleFiles.c_str(), 0755), 0);
    Touch(staleFiles + "/3");
    std::string tempDir = root_ + "vesk5/tmp";
    ASSERT_EQ(system(("mkdir -p '" + tempDir + "/sub'").c_str()), 0);
    std::string outside = root_ + "keep";
    Touch(outside);
    Touch(tempDir + "/new");
    Touch(tempDir + "/old");
    Touch(tempDir + "/sub/old");
    ASSERT_EQ(symlink(outside.c_str(), (tempDir + "/link").c_str()), 0);
    // A link whose name is a well-formed ID, so the session purge has to deal with it and not skip
    // it as a foreign file.
    ASSERT_EQ(symlink(outside.c_str(), SessionPath(std::string(48, 'd')).c_str()), 0);

    HSessionStore::Reset();
    int32_t now = HSessionStore::Get().GetStoreTime();
    SetModified(SessionPath(stale), now - HSessionStore::kDefaultExpires - 10);
    // The link target is older than a day, so a purge that judged links by their target would act
    // on it.
    SetModified(outside, now - 100000);
    // The limit is about a day, and these files lie 61 seconds beyond 86400. "new" is only an hour
    // old and has to stay.
    SetModified(tempDir + "/old", now - 86401 - 60);
    SetModified(tempDir + "/sub/old", now - 86401 - 60);
    SetModified(tempDir + "/new", now - 3600);

    // Draws that miss purge nothing.
    SessionSystem& idle = NewRequest();
    idle.Close();
    EXPECT_TRUE(Exists(SessionPath(stale)));
    EXPECT_TRUE(Exists(tempDir + "/old"));

    SetCleanupDraw([] { return 7; });
    NewRequest().Close();
    EXPECT_TRUE(Exists(SessionPath(fresh)));
    EXPECT_FALSE(Exists(SessionPath(stale)));
    EXPECT_FALSE(Exists(staleFiles));
    // A link in the session directory goes; its target stays.
    EXPECT_FALSE(Exists(SessionPath(std::string(48, 'd'))));
    EXPECT_TRUE(Exists(outside));
    EXPECT_TRUE(Exists(tempDir + "/old"));

    SetCleanupDraw([] { return 3; });
    NewRequest().Close();
    EXPECT_FALSE(Exists(tempDir + "/old"));
    EXPECT_TRUE(Exists(tempDir + "/new"));
    // The temporary purge does not descend into subdirectories and leaves links alone, so these
    // two stay although their age would qualify.
    EXPECT_TRUE(Exists(tempDir + "/sub/old"));
    EXPECT_TRUE(Exists(tempDir + "/link"));
    EXPECT_TRUE(Exists(outside));
}

TEST_F(SessionTest, RemovingASessionNeverFollowsItsFilesLink) {
    std::string outside = root_ + "outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    Touch(outside + "/keep");
    std::string id = MakeSession();
    std::string files = SessionPath(id) + "files";
    // The link stands where the session's files directory would be. Removal may take the link away
    // but must not empty the directory it points to.
    ASSERT_EQ(symlink(outside.c_str(), files.c_str()), 0);
    NewRequest(std::string(kCookieName) + "=" + id).DeleteSession(false);
    EXPECT_FALSE(Exists(SessionPath(id)));
    EXPECT_TRUE(Exists(outside + "/keep"));
}

TEST_F(SessionTest, CommitRestartsTheExpiry) {
    std::string id = MakeSession();
    int32_t now = HSessionStore::Get().GetStoreTime();
    // Moves the file 5000 seconds back, still within the default expiry, so that a renewed time
    // can be told from the old one.
    SetModified(SessionPath(id), now - 5000);
    SessionSystem& system = NewRequest(std::string(kCookieName) + "=" + id);
    ASSERT_NE(system.GetSession(), nullptr);
    system.Commit();
    struct stat st;
    ASSERT_EQ(stat(SessionPath(id).c_str(), &st), 0);
    // One second of tolerance allows for rounding between the store's clock and the time of the
    // file.
    EXPECT_GE(st.st_mtime, now - 1);
    // Without a session, commit and close do nothing.
    SessionSystem& none = NewRequest();
    none.CommitSession();
    none.CloseSession();
    EXPECT_EQ(none.GetSessionData(), nullptr);
}

// Covers the objects of a session and the files attached to it. File actions are queued when
// called and carried out at Commit, so a true result means accepted and not yet done.
TEST_F(SessionTest, SessionObjectsAndFileActions) {
    SessionSystem& system = NewRequest();
    HSession* session = system.CreateSession(false);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(Output(), "");
    HObject* object = session->CreateObject("Object");
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(session->IsInSessionDatabase(object));
    EXPECT_TRUE(session->IsInSessionDatabase(session->GetData()));
    // A default-constructed session has no database and no ID. It answers null or false, whereas
    // an open session raises 502 for an unknown class.
    HSession other;
    EXPECT_FALSE(other.IsInSessionDatabase(object));
    EXPECT_EQ(other.CreateObject("Object"), nullptr);
    EXPECT_EQ(CodeOf([&] { session->CreateObject("NoSuchStoredClass"); }), 502);
    EXPECT_FALSE(session->CreateSessionDatabase(SessionPath("x").c_str(), nullptr));

    std::string id = session->GetID().GetText();
    std::string files = SessionPath(id) + "files";
    std::string source = root_ + "upload.txt";
    std::ofstream(source) << "payload";
    // The copy is queued before the move because the move takes the source file away; in the
    // opposite order the copy would find nothing.
    EXPECT_TRUE(session->SessionCopyFileIn(source.c_str(), 1));
    EXPECT_TRUE(session->SessionMoveFileIn(source.c_str(), 2));
    system.Commit();
    EXPECT_TRUE(Exists(files + "/1"));
    EXPECT_TRUE(Exists(files + "/2"));
    EXPECT_FALSE(Exists(source));
    std::string out = root_ + "out.txt";
    EXPECT_TRUE(session->SessionCopyFileOut(1, out.c_str()));
    // Again the order matters: file 1 is copied out by the action before this one and can then be
    // deleted in the same commit.
    EXPECT_TRUE(session->SessionDeleteFile(1));
    EXPECT_TRUE(session->SessionMoveFileOut(2, (root_ + "moved.txt").c_str()));
    system.Commit();
    EXPECT_TRUE(Exists(out));
    EXPECT_FALSE(Exists(files + "/1"));
    EXPECT_TRUE(Exists(root_ + "moved.txt"));
    // A session without an ID queues nothing.
    EXPECT_FALSE(other.SessionDeleteFile(1));
    // The commit emptied the queue, and the refused call on the session without an ID added
    // nothing to it.
    EXPECT_EQ(system.GetFileActions().GetCount(), 0);

    // Removing the session takes its files directory along.
    system.DeleteSession(false);
    EXPECT_FALSE(Exists(files));
}

}  // namespace
