// A plain-structure POP3 client (RFC 1939) with APOP, STLS (RFC 2595) and TLS
// on connect.
//
// One record holds the server settings, at most one open connection and the
// listings fetched over it. Messages are addressed by 0-based index and sent
// 1-based. Every operation returns 0 or null on failure and leaves a code of
// MailError.h in `error` and, where the server answered, the server's reply in
// `errorText`. User names and passwords holding CR, LF or NUL, or longer than
// kPop3ArgumentMax, are refused with error 3 before anything is sent.
#ifndef MAILLIB_POP3CLIENT_H_
#define MAILLIB_POP3CLIENT_H_

#include <cstdint>

#include "maillib/MimePart.h"

class CSocketIO;

// Longest user name, password or APOP time stamp put into a command; the
// commands are built in buffers of about 1 KiB.
constexpr uint32_t kPop3ArgumentMax = 960;
// Most messages a mailbox listing is taken to hold; a STAT count above it is
// refused with error 3 (the listings are allocated from the count).
constexpr uint32_t kPop3MessageMax = 1000000;
// Wait limits: a bare connection test, and every exchange once a login was
// asked for.
constexpr uint32_t kPop3TestTimeoutMs = 60000;
constexpr uint32_t kPop3TimeoutMs = 300000;

struct Pop3Client {
    char* host;            // owned copy, or null
    char* user;            // owned copy, or null
    char* password;        // owned copy, or null
    int32_t error;         // MailError.h
    uint32_t port;
    int32_t localCharset;  // 3 Shift_JIS (default), 2 EUC-JP: target of ISO-2022-JP
    CSocketIO* connection; // owned, non-null while connected
    uint32_t messageCount; // from STAT
    uint32_t* sizes;       // owned, count + 1 entries, or null
    char** uniqueIds;      // owned, count + 1 owned strings (last null), or null
    char* errorText;       // owned copy of the server's reply of the last failed step
    int32_t encryption;    // 0 none, 1 TLS on connect, 2 STLS after the greeting
};

// All fields 0 or null, local charset 3.
void Pop3ClientInit(Pop3Client* client);
// Deletes the error text, then Clear, then Quit.
void Pop3ClientFree(Pop3Client* client);

// A client record owned by one scope: initialised here and freed (quitting
// an open session) when the scope ends, whatever is thrown.
struct Pop3ClientScope {
    Pop3ClientScope() { Pop3ClientInit(&client); }
    ~Pop3ClientScope() { Pop3ClientFree(&client); }
    Pop3ClientScope(const Pop3ClientScope&) = delete;
    Pop3ClientScope& operator=(const Pop3ClientScope&) = delete;
    Pop3Client client;
};
// Deletes host, user, password, sizes and unique IDs; count 0.
void Pop3ClientClear(Pop3Client* client);
// Clear, copies user and password, then SetHost. Error 1 when memory runs
// out; error 3 for a user or password with CR, LF or NUL or over the limit.
int Pop3ClientSetServer(Pop3Client* client, const char* user, const char* password,
                        const char* host, int32_t port, int32_t encryption);
int Pop3ClientSetHost(Pop3Client* client, const char* host, int32_t port, int32_t encryption);
// "sjis"/"pck" select Shift_JIS, "euc" EUC-JP; any other name returns 0 and
// changes nothing.
int Pop3ClientSetLocalCharset(Pop3Client* client, const char* name);
// Connects, logs in and sends STAT; returns the message count and stays
// connected. 0 on failure (the error field tells it from an empty mailbox).
uint32_t Pop3ClientStat(Pop3Client* client, int32_t useApop);
// LIST: fills and returns the sizes (count + 1 entries).
uint32_t* Pop3ClientList(Pop3Client* client);
// UIDL: fills and returns the unique IDs (count + 1 entries, last null).
char** Pop3ClientUidl(Pop3Client* client);
// TOP n 0 (headersOnly) or RETR n; the part takes the reply text over.
int Pop3ClientRetrieve(Pop3Client* client, uint32_t index, MimePart* part, int32_t headersOnly);
// RETR n streamed into the open file `fd` (the message without the status
// line, dot-unstuffed); the header is loaded into `headerPart` and, with
// wantPreview, its preview holds the first 512 body bytes as received. A
// failed write is error 1 and 0.
int Pop3ClientRetrieveToFile(Pop3Client* client, uint32_t index, int fd, MimePart* headerPart,
                             int32_t wantPreview);
// DELE for each listed index, in order; a refusal stops with error 64.
int Pop3ClientDelete(Pop3Client* client, const int32_t* indices, uint32_t count);
// QUIT and close; 0 when not connected.
int Pop3ClientQuit(Pop3Client* client);
// Connects, reads the greeting (and does STLS), then QUIT; no login.
bool Pop3ClientTestConnection(Pop3Client* client, int32_t useApop);
// Connects and logs in, then QUIT; true when the login succeeded.
bool Pop3ClientTestLogin(Pop3Client* client, int32_t useApop);
// The error text, or null when there is none or it is empty.
const char* Pop3ClientGetError(Pop3Client* client);

#endif  // MAILLIB_POP3CLIENT_H_
