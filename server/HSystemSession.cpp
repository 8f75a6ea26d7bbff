// The system object's session operations and the end-of-run clean-ups of
// expired sessions and old temporary files.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "VESKTools/HFileSystem.h"
#include "VESKTools/HOutput.h"
#include "server/HCookie.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HSession.h"
#include "server/HSystem.h"
#include "server/internal/ServerText.h"

namespace {

// The draws of the two clean-ups, each about one run in 1000.
constexpr int32_t kPurgeSessionsDraw = 7;
constexpr int32_t kPurgeTempFilesDraw = 3;
// Temporary files older than this are left over from runs that ended badly.
constexpr int64_t kTempFileLifetime = 86400;
// A persistent session cookie lives a year.
constexpr time_t kSessionCookieLifetime = 31536000;

int32_t RemoveOldTempFile(const char* path, int32_t, void* user) {
    int64_t requestTime = *static_cast<const int64_t*>(user);
    struct stat st;
    // The link itself is looked at: a link is never a regular file here, so
    // neither it nor its target is removed.
    if (lstat(path, &st) != 0) {
        errno = 0;
        return 1;
    }
    if (S_ISREG(st.st_mode) && static_cast<int64_t>(st.st_mtime) + kTempFileLifetime < requestTime) {
        HRemoveFile(path);
        errno = 0;
    }
    return 1;
}

}  // namespace

void HSystem::WriteSessionCookie(const char* value) {
    const char* name = GetSessionCookieName();
    time_t expires = 0;
    HServer* server = HServerContext::Instance().GetServer();
    const char* remoteHost = server_internal::GetEnvOrEmpty("HTTP_X_BRENLA_REMOTE_HOST");
    if (server != nullptr && server->GetSessionExpires() >= 1 && *remoteHost == '\0') {
        WriteOutput("P3P: CP=\"CAO PSA OUR\"\r\n");
        expires = static_cast<time_t>(m_requestTime) + kSessionCookieLifetime;
    }
    // The session (and with it an administrator's login) must not travel
    // with a form that a page of another site posts here.
    WriteSetCookieHeaderSameSite(name, value, expires, nullptr, nullptr, true, "Lax");
}

bool HSystem::ReadSessionCookie(HString& out) { return GetCookieValue(GetSessionCookieName(), out); }

HSession* HSystem::GetSession() {
    if (m_session) return m_session.get();
    HString id;
    if (!ReadSessionCookie(id) || id.IsEmpty()) return nullptr;
    m_session.reset(HSessionStore::Get().OpenSession(id.GetText()));
    return m_session.get();
}

HSession* HSystem::CreateSession(bool setCookie) {
    if (HSession* session = GetSession()) return session;
    std::unique_ptr<HSession> session(HSessionStore::Get().CreateNewSession());
    if (!session) return nullptr;
    if (setCookie) WriteSessionCookie(session->GetID().GetText());
    m_session = std::move(session);
    return m_session.get();
}

void HSystem::DeleteSession(bool clearCookie) {
    if (GetSession() == nullptr) return;
    HString id(m_session->GetID());
    // The cookie goes first: the browser must not present an ID whose file
    // is gone.
    if (clearCookie) WriteSessionCookie(nullptr);
    m_session.reset();
    HSessionStore::Get().RemoveSessionFiles(id.GetText());
}

void HSystem::CommitSession() {
    if (m_session) m_session->CommitSessionDatabase();
}

void HSystem::CloseSession() {
    if (m_session) {
        m_session->CloseSessionDatabase();
        m_session.reset();
    }
    PurgeExpiredSessions();
}

HObject* HSystem::GetSessionData() {
    HSession* session = GetSession();
    return session != nullptr ? session->GetData() : nullptr;
}

void HSystem::PurgeExpiredSessions() {
    if (!DrawCleanupChance(kPurgeSessionsDraw)) return;
    HSessionStore::Get().PurgeSessions();
}

void HSystem::PurgeTempFiles() {
    if (!DrawCleanupChance(kPurgeTempFilesDraw)) return;
    const char* directory = GetTempDirectory();
    if (directory == nullptr || *directory == '\0') return;
    HString pattern(directory);
    pattern.AppendChars("/*", 2);
    int64_t requestTime = m_requestTime;
    HEnumFiles(pattern.GetText(), HEnumFlagFiles, false, RemoveOldTempFile, &requestTime);
    errno = 0;
}
