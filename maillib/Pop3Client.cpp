#include "maillib/Pop3Client.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "VESKTools/HFileSystem.h"
#include "maillib/CSocketIO.h"
#include "maillib/MailMd5.h"
#include "maillib/MimeCharset.h"

namespace {

// Commands are formatted into a buffer of this size.
constexpr size_t kCommandMax = 1024;
// RetrieveToFile never sizes the receive buffer above this.
constexpr uint64_t kStreamGrowMax = 524288;
constexpr uint32_t kDefaultGrowStep = 1024;

char* CopyString(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text);
    char* copy = new (std::nothrow) char[n + 1];
    if (copy != nullptr) std::memcpy(copy, text, n + 1);
    return copy;
}

// A value that goes into a command line: no line breaks (a NUL cannot occur
// inside a C string), and short enough for the command buffer.
bool IsCommandSafe(const char* text) {
    if (text == nullptr) return true;
    const size_t n = std::strlen(text);
    if (n > kPop3ArgumentMax) return false;
    return std::strpbrk(text, "\r\n") == nullptr;
}

void SetErrorText(Pop3Client* client, const char* text) {
    delete[] client->errorText;
    client->errorText = CopyString(text);
}

// The server's words of the failed step, and the connection's code.
void FailFromConnection(Pop3Client* client) {
    SetErrorText(client, client->connection->receiveBuffer);
    client->error = client->connection->error;
}

void DropConnection(Pop3Client* client) {
    if (client->connection == nullptr) return;
    client->connection->Close();
    delete client->connection;
    client->connection = nullptr;
}

bool NewConnection(Pop3Client* client) {
    DropConnection(client);
    client->connection = new (std::nothrow) CSocketIO;
    if (client->connection == nullptr) {
        client->error = kMailErrNoMemory;
        return false;
    }
    return true;
}

void DeleteListings(Pop3Client* client) {
    delete[] client->sizes;
    client->sizes = nullptr;
    if (client->uniqueIds != nullptr) {
        for (uint32_t i = 0; i <= client->messageCount; ++i) delete[] client->uniqueIds[i];
        delete[] client->uniqueIds;
        client->uniqueIds = nullptr;
    }
}

bool SendFormatted(Pop3Client* client, const char* format, ...) __attribute__((format(printf, 2, 3)));

bool SendFormatted(Pop3Client* client, const char* format, ...) {
    char command[kCommandMax];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(command, sizeof command, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof command) {
        client->connection->error = kMailErrInvalidArgument;
        return false;
    }
    return client->connection->SendCommand(command, n) != 0;
}

// Sends a command and reads its status line.
bool Exchange(Pop3Client* client, const char* command) {
    return client->connection->SendCommand(command, static_cast<int32_t>(std::strlen(command))) &&
           client->connection->ReadPop3Status() != 0;
}

// Connects, reads the greeting, does STLS and, with `login`, logs in.
bool Pop3ClientOpen(Pop3Client* client, bool login, int32_t useApop) {
    CSocketIO* conn = client->connection;
    if (client->host == nullptr ||
        (login && (client->user == nullptr || client->password == nullptr))) {
        client->error = kMailErrInvalidArgument;
        return false;
    }
    if (!IsCommandSafe(client->user) || !IsCommandSafe(client->password)) {
        client->error = kMailErrInvalidArgument;
        return false;
    }
    if (!conn->Connect(client->host, static_cast<uint16_t>(client->port))) {
        FailFromConnection(client);
        return false;
    }
    if (client->encryption == 1 && !conn->StartTls()) {
        client->error = kMailErrTls;
        return false;
    }
    conn->SetTimeout(login ? kPop3TimeoutMs : kPop3TestTimeoutMs);
    if (!conn->ReadPop3Status()) {
        FailFromConnection(client);
        return false;
    }
    std::string digest;
    if (useApop) {
        const char* greeting = conn->receiveBuffer;
        const char* open = std::strchr(greeting, '<');
        const char* close = open != nullptr ? std::strchr(open, '>') : nullptr;
        if (close == nullptr) {
            SetErrorText(client, greeting);
            client->error = kMailErrPop3NoTimestamp;
            return false;
        }
        if (login) {
            std::string stamp(open, close + 1);
            stamp += client->password;
            MailMd5Context md5;
            digest = MailMd5Hex(&md5, stamp.c_str());
        }
    }
    if (client->encryption == 2 && !conn->tlsActive) {
        if (!Exchange(client, "STLS\r\n")) {
            FailFromConnection(client);
            return false;
        }
        // Once STLS was asked for there is no way back to plain text: a
        // failed handshake leaves the connection closed.
        if (!conn->StartTls()) {
            client->error = kMailErrTls;
            return false;
        }
    }
    if (!login) return true;
    if (useApop) {
        if (SendFormatted(client, "APOP %s %s\r\n", client->user, digest.c_str()) &&
            conn->ReadPop3Status()) {
            return true;
        }
        FailFromConnection(client);
        if (client->error == kMailErrPop3Negative) client->error = kMailErrPop3Pass;
        return false;
    }
    if (!SendFormatted(client, "USER %s\r\n", client->user) || !conn->ReadPop3Status()) {
        FailFromConnection(client);
        if (client->error == kMailErrPop3Negative) client->error = kMailErrPop3User;
        return false;
    }
    if (SendFormatted(client, "PASS %s\r\n", client->password) && conn->ReadPop3Status()) {
        return true;
    }
    FailFromConnection(client);
    if (client->error == kMailErrPop3Negative) client->error = kMailErrPop3Pass;
    return false;
}

// The text of a line starting at `p` after its first space, up to CR or LF;
// `next` is the start of the following line (or `end`).
bool LineValue(const char* p, const char* end, const char** value, const char** valueEnd,
               const char** next) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* lineEnd = lf != nullptr ? lf : end;
    *next = lf != nullptr ? lf + 1 : end;
    const char* space = static_cast<const char*>(std::memchr(p, ' ', static_cast<size_t>(lineEnd - p)));
    if (space == nullptr) return false;
    const char* v = space + 1;
    const char* e = v;
    while (e < lineEnd && *e != '\r' && *e != '\n') ++e;
    *value = v;
    *valueEnd = e;
    return true;
}

// Sends LIST or UIDL and returns the reply text with the status line checked.
char* ReadListing(Pop3Client* client, const char* command, uint32_t* length) {
    CSocketIO* conn = client->connection;
    char* text = nullptr;
    uint32_t n = 0;
    if (conn->SendCommand(command, static_cast<int32_t>(std::strlen(command)))) {
        n = conn->ReadPop3MultiLine(&text);
    }
    if (text == nullptr || text[0] != '+') {
        delete[] text;
        FailFromConnection(client);
        if (client->error == kMailErrNone) client->error = kMailErrPop3Negative;
        return nullptr;
    }
    *length = n;
    return text;
}

uint32_t RetrieveGrowStep(uint32_t size) {
    return static_cast<uint32_t>(((static_cast<uint64_t>(size) + 256) & ~uint64_t{1023}) + 2048 >
                                         0x7FFFFFFF
                                     ? 0x7FFFFFFF
                                     : ((static_cast<uint64_t>(size) + 256) & ~uint64_t{1023}) + 2048);
}

bool ReadyToRetrieve(Pop3Client* client, uint32_t index) {
    if (client->connection == nullptr || index >= client->messageCount) return false;
    return client->sizes != nullptr || Pop3ClientList(client) != nullptr;
}

void SpacesForNuls(char* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] == '\0') p[i] = ' ';
    }
}

// Writes every byte; short writes are continued.
bool WriteAll(int fd, const char* p, size_t n) { return HWriteToDescriptor(fd, p, n); }

// Reads more behind `total`, NUL bytes made spaces; the new received length,
// 0 on failure. Lines are written out as they arrive, so a read takes what is
// waiting and does not linger for more (that wait would come at the end of
// every message).
uint32_t ReceiveMore(CSocketIO* conn, uint32_t total) {
    const uint32_t got = conn->ReceiveAvailable(total);
    if (got == 0 || conn->receiveBuffer == nullptr) return 0;
    // The header and the file are handled as C strings further on; a NUL from
    // the server would cut them short.
    SpacesForNuls(conn->receiveBuffer + total, got - total);
    return got;
}

// A failed read while a message is retrieved: the server's words, and a code
// that is never 0 even when the connection set none.
int FailRetrieveRead(Pop3Client* client) {
    FailFromConnection(client);
    if (client->error == kMailErrNone) client->error = kMailErrNetwork;
    return 0;
}

// Reads until the status line is complete; the received length, 0 on failure.
uint32_t ReceiveStatusLine(CSocketIO* conn) {
    uint32_t total = 0;
    for (;;) {
        const uint32_t before = total;
        total = ReceiveMore(conn, total);
        if (total == 0) return 0;
        // One byte back: the CR of the pair may have ended the last read.
        const uint32_t from = before > 0 ? before - 1 : 0;
        if (conn->FindInBuffer("\r\n", total, from) != nullptr) return total;
    }
}

// Finds the header end, reading more until the blank line or the terminator
// has arrived; *total grows with what was read. A message without a blank line
// is all header: its terminator is overwritten so that the header ends there,
// and *complete says the whole message is in the buffer. False on a failed
// read.
bool FindHeaderEnd(CSocketIO* conn, uint32_t* total, uint32_t* headerEnd, bool* complete) {
    uint32_t searched = 0;
    for (;;) {
        // Four bytes back, so that a pattern split by a read is still found.
        const uint32_t from = searched > 4 ? searched - 4 : 0;
        const char* blank = conn->FindInBuffer("\r\n\r\n", *total, from);
        const char* term = conn->FindInBuffer("\r\n.\r\n", *total, from);
        if (blank != nullptr && (term == nullptr || blank <= term)) {
            *headerEnd = static_cast<uint32_t>(blank - conn->receiveBuffer) + 4;
            return true;
        }
        if (term != nullptr) {
            std::memcpy(const_cast<char*>(term) + 2, "\r\n ", 3);
            *headerEnd = static_cast<uint32_t>(term - conn->receiveBuffer) + 4;
            *complete = true;
            return true;
        }
        searched = *total;
        *total = ReceiveMore(conn, *total);
        if (*total == 0) return false;
    }
}

// Hands a copy of the status line and header to the part, which parses the
// header behind the status line and takes the copy over. False when the copy
// cannot be allocated.
bool LoadHeaderPart(Pop3Client* client, MimePart* part, uint32_t statusEnd, uint32_t headerEnd) {
    char* header = new (std::nothrow) char[headerEnd + 1];
    if (header == nullptr) {
        client->error = kMailErrNoMemory;
        return false;
    }
    std::memcpy(header, client->connection->receiveBuffer, headerEnd);
    header[headerEnd] = '\0';
    MimePartLoadBuffer(part, header, static_cast<int32_t>(statusEnd),
                       static_cast<int32_t>(headerEnd - statusEnd), client->localCharset);
    return true;
}

// What streaming a message into its file has seen so far.
struct MessageStream {
    char preview[kMimePreviewMax];
    uint32_t previewLength = 0;
    bool inBody = false;
    bool terminatorSeen = false;
};

// One pass over the received bytes from `pos`: every complete line (ending in
// CR LF) is moved together at `pos`, body lines dot-unstuffed, up to the
// terminator line, which is left out. Returns the end of the moved lines;
// *readEnd is where the first line not taken begins. Nothing before
// `lineSearched` holds a line end.
uint32_t UnstuffCompleteLines(char* buf, uint32_t total, uint32_t pos, uint32_t lineSearched,
                              int32_t wantPreview, MessageStream* s, uint32_t* readEnd) {
    uint32_t r = pos;
    uint32_t w = pos;
    for (;;) {
        const uint32_t from = lineSearched > r ? lineSearched : r;
        const char* lf = static_cast<const char*>(std::memchr(buf + from, '\n', total - from));
        // Lines end with CR LF; a bare LF belongs to its line.
        while (lf != nullptr && (lf == buf + r || lf[-1] != '\r')) {
            lf = static_cast<const char*>(
                std::memchr(lf + 1, '\n', static_cast<size_t>(buf + total - (lf + 1))));
        }
        if (lf == nullptr) break;
        const uint32_t lineLength = static_cast<uint32_t>(lf - (buf + r)) + 1;
        const char* line = buf + r;
        if (lineLength == 3 && line[0] == '.') {
            s->terminatorSeen = true;
            r += lineLength;
            break;
        }
        if (!s->inBody) {
            if (lineLength == 2) s->inBody = true;
            std::memmove(buf + w, line, lineLength);
            w += lineLength;
        } else {
            if (wantPreview && s->previewLength < kMimePreviewMax) {
                const uint32_t take = std::min(lineLength, kMimePreviewMax - s->previewLength);
                std::memcpy(s->preview + s->previewLength, line, take);
                s->previewLength += take;
            }
            const uint32_t skip = line[0] == '.' ? 1 : 0;
            std::memmove(buf + w, line + skip, lineLength - skip);
            w += lineLength - skip;
        }
        r += lineLength;
    }
    *readEnd = r;
    return w;
}

// Streams the message from `pos` (right behind the status line) into the
// file, one write per pass, reading more until the terminator. A message
// whose terminator arrived stays complete even when the read after it fails.
int StreamMessage(Pop3Client* client, int fd, uint32_t pos, uint32_t total, bool headerComplete,
                  int32_t wantPreview, MessageStream* s) {
    CSocketIO* conn = client->connection;
    bool terminatorArrived = headerComplete;
    // The incomplete line kept at the buffer's start holds no line end before
    // this offset: a line that keeps coming is searched once, not again from
    // its start after every read.
    uint32_t lineSearched = 0;
    for (;;) {
        char* buf = conn->receiveBuffer;
        uint32_t r = pos;
        const uint32_t w = UnstuffCompleteLines(buf, total, pos, lineSearched, wantPreview, s, &r);
        if (w > pos && !WriteAll(fd, buf + pos, w - pos)) {
            // A failed local write is the library's resource failure (1),
            // not a network error: the server is fine and may be asked again.
            client->error = kMailErrNoMemory;
            SetErrorText(client, nullptr);
            return 0;
        }
        if (s->terminatorSeen) return 1;
        // Keep the incomplete last line at the start of the buffer.
        const uint32_t rest = total - r;
        std::memmove(buf, buf + r, rest);
        buf[rest] = '\0';
        total = rest;
        pos = 0;
        lineSearched = rest;
        if (headerComplete) return 1;
        const uint32_t got = ReceiveMore(conn, total);
        if (got == 0) {
            SetErrorText(client, conn->receiveBuffer);
            if (terminatorArrived) return 1;
            client->error = conn->error != kMailErrNone ? conn->error : kMailErrNetwork;
            return 0;
        }
        const uint32_t from = total > 4 ? total - 4 : 0;
        if (conn->FindInBuffer("\r\n.\r\n", got, from) != nullptr) terminatorArrived = true;
        total = got;
    }
}

}  // namespace

void Pop3ClientInit(Pop3Client* client) {
    if (client == nullptr) return;
    client->host = nullptr;
    client->user = nullptr;
    client->password = nullptr;
    client->error = kMailErrNone;
    client->port = 0;
    client->localCharset = kMimeLocalSjis;
    client->connection = nullptr;
    client->messageCount = 0;
    client->sizes = nullptr;
    client->uniqueIds = nullptr;
    client->errorText = nullptr;
    client->encryption = 0;
}

void Pop3ClientFree(Pop3Client* client) {
    if (client == nullptr) return;
    delete[] client->errorText;
    client->errorText = nullptr;
    Pop3ClientClear(client);
    Pop3ClientQuit(client);
}

void Pop3ClientClear(Pop3Client* client) {
    if (client == nullptr) return;
    delete[] client->host;
    delete[] client->user;
    if (client->password != nullptr) {
        std::memset(client->password, 0, std::strlen(client->password));
        delete[] client->password;
    }
    client->host = client->user = client->password = nullptr;
    DeleteListings(client);
    client->messageCount = 0;
}

int Pop3ClientSetServer(Pop3Client* client, const char* user, const char* password,
                        const char* host, int32_t port, int32_t encryption) {
    if (client == nullptr) return 0;
    client->error = kMailErrNone;
    if (!IsCommandSafe(user) || !IsCommandSafe(password)) {
        client->error = kMailErrInvalidArgument;
        return 0;
    }
    Pop3ClientClear(client);
    client->user = CopyString(user);
    client->password = CopyString(password);
    if ((user != nullptr && client->user == nullptr) ||
        (password != nullptr && client->password == nullptr)) {
        client->error = kMailErrNoMemory;
        return 0;
    }
    return Pop3ClientSetHost(client, host, port, encryption);
}

int Pop3ClientSetHost(Pop3Client* client, const char* host, int32_t port, int32_t encryption) {
    if (client == nullptr) return 0;
    client->error = kMailErrNone;
    delete[] client->host;
    client->host = CopyString(host);
    if (host != nullptr && client->host == nullptr) {
        client->error = kMailErrNoMemory;
        return 0;
    }
    client->encryption = encryption;
    client->port = static_cast<uint16_t>(port);
    return 1;
}

int Pop3ClientSetLocalCharset(Pop3Client* client, const char* name) {
    if (client == nullptr) return 0;
    client->error = kMailErrNone;
    const int32_t charset = MimeLocalCharsetFromName(name);
    if (charset == 0) return 0;
    client->localCharset = charset;
    return 1;
}

uint32_t Pop3ClientStat(Pop3Client* client, int32_t useApop) {
    if (client == nullptr) return 0;
    client->error = kMailErrNone;
    DeleteListings(client);
    client->messageCount = 0;
    if (!NewConnection(client)) return 0;
    CSocketIO* conn = client->connection;
    if (Pop3ClientOpen(client, true, useApop)) {
        if (Exchange(client, "STAT\r\n")) {
            // "+OK count size": the count starts at the fifth byte.
            const char* p = conn->receiveBuffer + 4;
            uint64_t count = 0;
            bool tooMany = false;
            if (std::strlen(conn->receiveBuffer) >= 5) {
                while (*p >= '0' && *p <= '9') {
                    count = count * 10 + static_cast<uint64_t>(*p - '0');
                    if (count > kPop3MessageMax) {
                        tooMany = true;
                        break;
                    }
                    ++p;
                }
            }
            if (!tooMany) {
                client->messageCount = static_cast<uint32_t>(count);
                return client->messageCount;
            }
            client->error = kMailErrInvalidArgument;
        } else {
            client->error = conn->error;
        }
    }
    SetErrorText(client, conn->receiveBuffer);
    Pop3ClientQuit(client);
    return 0;
}

uint32_t* Pop3ClientList(Pop3Client* client) {
    if (client == nullptr) return nullptr;
    client->error = kMailErrNone;
    if (client->connection == nullptr) {
        client->error = kMailErrNoData;
        return nullptr;
    }
    delete[] client->sizes;
    client->sizes = new (std::nothrow) uint32_t[client->messageCount + 1]();
    if (client->sizes == nullptr) {
        client->error = kMailErrNoMemory;
        return nullptr;
    }
    uint32_t n = 0;
    char* text = ReadListing(client, "LIST\r\n", &n);
    if (text == nullptr) {
        delete[] client->sizes;
        client->sizes = nullptr;
        return nullptr;
    }
    const char* end = text + n;
    const char* p = static_cast<const char*>(std::memchr(text, '\n', n));
    p = p != nullptr ? p + 1 : end;
    for (uint32_t i = 0; i < client->messageCount && p < end; ++i) {
        const char* v;
        const char* ve;
        const char* next;
        if (LineValue(p, end, &v, &ve, &next)) {
            uint64_t size = 0;
            for (const char* q = v; q < ve && *q >= '0' && *q <= '9'; ++q) {
                size = size * 10 + static_cast<uint64_t>(*q - '0');
                if (size > UINT32_MAX) size = UINT32_MAX;
            }
            client->sizes[i] = static_cast<uint32_t>(size);
        }
        p = next;
    }
    delete[] text;
    return client->sizes;
}

char** Pop3ClientUidl(Pop3Client* client) {
    if (client == nullptr) return nullptr;
    client->error = kMailErrNone;
    if (client->connection == nullptr) {
        client->error = kMailErrNoData;
        return nullptr;
    }
    if (client->uniqueIds != nullptr) {
        for (uint32_t i = 0; i <= client->messageCount; ++i) delete[] client->uniqueIds[i];
        delete[] client->uniqueIds;
    }
    client->uniqueIds = new (std::nothrow) char*[client->messageCount + 1]();
    if (client->uniqueIds == nullptr) {
        client->error = kMailErrNoMemory;
        return nullptr;
    }
    uint32_t n = 0;
    char* text = ReadListing(client, "UIDL\r\n", &n);
    if (text == nullptr) return nullptr;
    const char* end = text + n;
    const char* p = static_cast<const char*>(std::memchr(text, '\n', n));
    p = p != nullptr ? p + 1 : end;
    for (uint32_t i = 0; i < client->messageCount && p < end; ++i) {
        const char* v;
        const char* ve;
        const char* next;
        if (LineValue(p, end, &v, &ve, &next)) {
            const std::string id(v, ve);
            client->uniqueIds[i] = CopyString(id.c_str());
            if (client->uniqueIds[i] == nullptr) {
                client->error = kMailErrNoMemory;
                SetErrorText(client, text);
                delete[] text;
                return nullptr;
            }
        }
        p = next;
    }
    delete[] text;
    return client->uniqueIds;
}

int Pop3ClientRetrieve(Pop3Client* client, uint32_t index, MimePart* part, int32_t headersOnly) {
    if (client == nullptr || part == nullptr) return 0;
    client->error = kMailErrNone;
    if (!ReadyToRetrieve(client, index)) return 0;
    CSocketIO* conn = client->connection;
    bool sent;
    if (headersOnly) {
        sent = SendFormatted(client, "TOP %u 0\r\n", index + 1);
    } else {
        sent = SendFormatted(client, "RETR %u\r\n", index + 1);
        conn->growStep = RetrieveGrowStep(client->sizes[index]);
    }
    char* text = nullptr;
    const uint32_t n = sent ? conn->ReadPop3MultiLine(&text) : 0;
    conn->growStep = kDefaultGrowStep;
    if (text == nullptr || n == 0) {
        delete[] text;
        FailFromConnection(client);
        return 0;
    }
    const char* lf = static_cast<const char*>(std::memchr(text, '\n', n));
    const uint32_t offset = lf != nullptr ? static_cast<uint32_t>(lf - text) + 1 : n;
    if (offset >= n) {
        delete[] text;
        return 0;
    }
    return MimePartLoadBuffer(part, text, static_cast<int32_t>(offset),
                              static_cast<int32_t>(n - offset), client->localCharset);
}

int Pop3ClientRetrieveToFile(Pop3Client* client, uint32_t index, int fd, MimePart* headerPart,
                             int32_t wantPreview) {
    if (client == nullptr) return 0;
    client->error = kMailErrNone;
    if (headerPart == nullptr || fd < 0) {
        client->error = kMailErrInvalidArgument;
        return 0;
    }
    if (!ReadyToRetrieve(client, index)) return 0;
    CSocketIO* conn = client->connection;
    if (!SendFormatted(client, "RETR %u\r\n", index + 1)) {
        FailFromConnection(client);
        return 0;
    }
    // Capped so that a large message is streamed, never held whole.
    uint64_t step = RetrieveGrowStep(client->sizes[index]);
    conn->growStep = static_cast<uint32_t>(step > kStreamGrowMax ? kStreamGrowMax : step);
    struct GrowStepReset {
        CSocketIO* c;
        ~GrowStepReset() { c->growStep = kDefaultGrowStep; }
    } reset{conn};

    uint32_t total = ReceiveStatusLine(conn);
    if (total == 0) return FailRetrieveRead(client);
    if (conn->receiveBuffer[0] == '-') {
        SetErrorText(client, conn->receiveBuffer);
        client->error = kMailErrPop3Negative;
        return 0;
    }
    const uint32_t statusEnd =
        static_cast<uint32_t>(conn->FindInBuffer("\r\n", total, 0) - conn->receiveBuffer) + 2;

    bool headerComplete = false;
    uint32_t headerEnd = 0;
    if (!FindHeaderEnd(conn, &total, &headerEnd, &headerComplete)) return FailRetrieveRead(client);
    if (!LoadHeaderPart(client, headerPart, statusEnd, headerEnd)) return 0;

    // The file gets the whole message without the status line.
    MessageStream stream;
    if (!StreamMessage(client, fd, statusEnd, total, headerComplete, wantPreview, &stream)) return 0;
    if (wantPreview && stream.previewLength > 0) {
        MimePartSetPreview(headerPart, stream.preview, stream.previewLength);
    }
    return 1;
}

int Pop3ClientDelete(Pop3Client* client, const int32_t* indices, uint32_t count) {
    if (client == nullptr) return 0;
    client->error = kMailErrNone;
    if (client->connection == nullptr) {
        client->error = kMailErrNoData;
        return 0;
    }
    if (count != 0 && indices == nullptr) {
        client->error = kMailErrInvalidArgument;
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (indices[i] < 0) {
            client->error = kMailErrInvalidArgument;
            return 0;
        }
        if (!SendFormatted(client, "DELE %u\r\n", static_cast<uint32_t>(indices[i]) + 1) ||
            !client->connection->ReadPop3Status()) {
            SetErrorText(client, client->connection->receiveBuffer);
            client->error = kMailErrPop3NoStatus;
            return 0;
        }
    }
    return 1;
}

int Pop3ClientQuit(Pop3Client* client) {
    if (client == nullptr || client->connection == nullptr) return 0;
    if (client->connection->SendCommand("QUIT\r\n", 6)) client->connection->ReadPop3Status();
    DropConnection(client);
    return 1;
}

bool Pop3ClientTestConnection(Pop3Client* client, int32_t useApop) {
    if (client == nullptr) return false;
    client->error = kMailErrNone;
    if (!NewConnection(client)) return false;
    const bool ok = Pop3ClientOpen(client, false, useApop);
    Pop3ClientQuit(client);
    return ok;
}

bool Pop3ClientTestLogin(Pop3Client* client, int32_t useApop) {
    if (client == nullptr) return false;
    client->error = kMailErrNone;
    if (!NewConnection(client)) return false;
    const bool ok = Pop3ClientOpen(client, true, useApop);
    Pop3ClientQuit(client);
    return ok;
}

const char* Pop3ClientGetError(Pop3Client* client) {
    if (client == nullptr || client->errorText == nullptr || client->errorText[0] == '\0') {
        return nullptr;
    }
    return client->errorText;
}
