// The SMTP client of the outgoing-mail record: connection, greeting, TLS,
// authentication, envelope, DATA and QUIT.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "VESKTools/HDigest.h"
#include "maillib/CSocketIO.h"
#include "maillib/MimeEncode.h"
#include "maillib/SmtpMessage.h"
#include "maillib/internal/SmtpMessageInt.h"

namespace {

// The note left in the error text when the server accepted the message but
// QUIT then failed.
const char kQuitAfterSendNote[] = "The message was accepted; QUIT failed: ";
const char kNoReply[] = "no reply";

// A buffer that frees itself; Wipe overwrites its content first (for
// buffers that held credentials).
struct ScopedBuffer {
    MimeBuffer b;
    bool secret = false;
    ScopedBuffer() { MimeBufferInit(&b); }
    ~ScopedBuffer() {
        if (secret && b.data != nullptr) explicit_bzero(b.data, b.capacity);
        MimeBufferFree(&b);
    }
    const char* text() const { return b.data != nullptr ? reinterpret_cast<const char*>(b.data) : ""; }
    ScopedBuffer(const ScopedBuffer&) = delete;
    ScopedBuffer& operator=(const ScopedBuffer&) = delete;
};

void SetErrorText(SmtpMessage* message, const char* text) {
    delete[] message->errorText;
    message->errorText = SmtpCopyString(text);
}

// The server's words of the failed step, and the connection's code.
void FailFromConnection(SmtpMessage* message) {
    CSmtpSocketIO* connection = message->connection;
    SetErrorText(message, connection->receiveBuffer);
    message->error = connection->error != kMailErrNone ? connection->error : kMailErrSmtpSyntax;
}

void DropConnection(SmtpMessage* message) {
    delete message->connection;  // the destructor closes the socket
    message->connection = nullptr;
}

// Sends one command line built from `parts`; `secret` wipes the line
// afterwards.
bool SendParts(SmtpMessage* message, std::initializer_list<const char*> parts, bool secret = false) {
    ScopedBuffer line;
    line.secret = secret;
    for (const char* part : parts) {
        if (!MimeBufferAppend(&line.b, part, static_cast<uint32_t>(std::strlen(part)))) {
            message->error = kMailErrNoMemory;
            return false;
        }
    }
    if (!message->connection->SendNextCommand(line.b.data, static_cast<int32_t>(line.b.length))) {
        FailFromConnection(message);
        return false;
    }
    return true;
}

bool ReadReply(SmtpMessage* message) {
    if (message->connection->ReadSmtpReply() == 0) {
        FailFromConnection(message);
        return false;
    }
    return true;
}

bool Command(SmtpMessage* message, std::initializer_list<const char*> parts) {
    return SendParts(message, parts) && ReadReply(message);
}

// Ends a session that failed after connecting: QUIT when the socket is still
// open (its failure replaces the earlier code), then the connection goes.
void QuitAfterFailure(SmtpMessage* message) {
    if (message->connection == nullptr) return;
    if (message->connection->socketFd < 0) {
        DropConnection(message);
        return;
    }
    SmtpClientQuit(message);
}

// The reply text from its fifth byte up to the first CR LF, base64-decoded.
// A reply too short to hold a prompt ends the exchange with the reply as the
// error text; the error field keeps its code (0).
bool DecodePrompt(SmtpMessage* message, ScopedBuffer* decoded) {
    const char* reply = message->connection->receiveBuffer;
    if (reply == nullptr || std::strlen(reply) <= 3) {
        SetErrorText(message, reply);
        return false;
    }
    const char* text = std::strlen(reply) > 4 ? reply + 4 : reply + std::strlen(reply);
    const char* end = std::strstr(text, "\r\n");
    const auto length = static_cast<int32_t>(end != nullptr ? end - text : std::strlen(text));
    MimeDecodeBase64(&decoded->b, text, length);
    if (decoded->b.error == kMailErrNoMemory ||
        (decoded->b.data == nullptr && !MimeBufferAppend(&decoded->b, "", 0)) ||
        !MimeBufferTerminate(&decoded->b)) {
        message->error = kMailErrNoMemory;
        return false;
    }
    return true;
}

// Base64 of `length` bytes of a credential, sent as one line.
bool SendEncodedAnswer(SmtpMessage* message, const char* data, uint32_t length) {
    ScopedBuffer encoded;
    encoded.secret = true;
    if (length != 0 && !MimeEncodeBase64(&encoded.b, reinterpret_cast<const unsigned char*>(data), length)) {
        message->error = kMailErrNoMemory;
        return false;
    }
    return SendParts(message, {encoded.text(), "\r\n"}, true);
}

bool AuthPlain(SmtpMessage* message) {
    const char* user = message->user;
    const char* password = message->password != nullptr ? message->password : "";
    const size_t u = std::strlen(user);
    const size_t p = std::strlen(password);
    // user NUL user NUL password (RFC 4616 with the user as both identities).
    char block[2 * kSmtpCredentialMax + kSmtpCredentialMax + 2];
    std::memcpy(block, user, u);
    block[u] = '\0';
    std::memcpy(block + u + 1, user, u);
    block[2 * u + 1] = '\0';
    std::memcpy(block + 2 * u + 2, password, p);
    const auto length = static_cast<uint32_t>(2 * u + 2 + p);
    ScopedBuffer encoded;
    encoded.secret = true;
    const bool ok = MimeEncodeBase64(&encoded.b, reinterpret_cast<const unsigned char*>(block), length) != 0;
    explicit_bzero(block, sizeof block);
    if (!ok) {
        message->error = kMailErrNoMemory;
        return false;
    }
    return SendParts(message, {"AUTH PLAIN ", encoded.text(), "\r\n"}, true) && ReadReply(message);
}

bool AuthLogin(SmtpMessage* message) {
    if (!SendParts(message, {"AUTH LOGIN\r\n"})) return false;
    for (int step = 0; step < 2; ++step) {
        if (!ReadReply(message)) return false;
        ScopedBuffer prompt;
        if (!DecodePrompt(message, &prompt)) return false;
        const char* asked = prompt.text();
        if (prompt.b.length >= 8 && MimeStrCaseCmp(asked, "username", 8) == 0) {
            if (!SendEncodedAnswer(message, message->user, static_cast<uint32_t>(std::strlen(message->user)))) {
                return false;
            }
        } else if (prompt.b.length >= 8 && MimeStrCaseCmp(asked, "password", 8) == 0) {
            const char* password = message->password != nullptr ? message->password : "";
            if (!SendEncodedAnswer(message, password, static_cast<uint32_t>(std::strlen(password)))) {
                return false;
            }
        } else {
            // A prompt that asks for neither: the exchange cannot go on. The
            // reply becomes the error text; the error field keeps 0.
            SetErrorText(message, message->connection->receiveBuffer);
            return false;
        }
    }
    return ReadReply(message);
}

bool AuthCramMd5(SmtpMessage* message) {
    // 1. The key: the password, its MD5 when longer than 64 bytes, padded
    // with zeros to 64.
    unsigned char key[64] = {};
    const char* password = message->password != nullptr ? message->password : "";
    const size_t p = std::strlen(password);
    if (p > 64) {
        MakeMD5Digest(key, password, static_cast<int>(p));
    } else {
        std::memcpy(key, password, p);
    }
    // 2.-3. The challenge.
    if (!Command(message, {"AUTH CRAM-MD5\r\n"})) return false;
    ScopedBuffer challenge;
    if (!DecodePrompt(message, &challenge)) return false;
    // 4. HMAC-MD5 (RFC 2104) of the challenge under the key.
    ScopedBuffer inner;
    inner.secret = true;
    unsigned char pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = key[i] ^ 0x36;
    unsigned char digest[16];
    bool ok = MimeBufferAppend(&inner.b, pad, 64) &&
              MimeBufferAppend(&inner.b, challenge.b.data != nullptr ? challenge.b.data : pad, challenge.b.length);
    if (ok) MakeMD5Digest(digest, reinterpret_cast<const char*>(inner.b.data), static_cast<int>(inner.b.length));
    unsigned char outer[64 + 16];
    for (int i = 0; i < 64; ++i) outer[i] = key[i] ^ 0x5c;
    std::memcpy(outer + 64, digest, sizeof digest);
    MakeMD5Digest(digest, reinterpret_cast<const char*>(outer), sizeof outer);
    explicit_bzero(key, sizeof key);
    explicit_bzero(pad, sizeof pad);
    explicit_bzero(outer, sizeof outer);
    if (!ok) {
        message->error = kMailErrNoMemory;
        return false;
    }
    // 5. "user hex-digest", base64-encoded.
    const size_t u = std::strlen(message->user);
    char answer[kSmtpCredentialMax + 1 + 32 + 1];
    std::memcpy(answer, message->user, u);
    answer[u] = ' ';
    for (int i = 0; i < 16; ++i) std::snprintf(answer + u + 1 + 2 * i, 3, "%02x", digest[i]);
    ok = SendEncodedAnswer(message, answer, static_cast<uint32_t>(u + 33));
    explicit_bzero(answer, sizeof answer);
    return ok && ReadReply(message);
}

bool Authenticate(SmtpMessage* message) {
    switch (message->authKind) {
        case kSmtpAuthLogin: return AuthLogin(message);
        case kSmtpAuthPlain: return AuthPlain(message);
        case kSmtpAuthCramMd5: return AuthCramMd5(message);
        default: return true;
    }
}

// The local host name for the greeting: gethostname, replaced by its
// canonical name when the resolver knows one.
bool FindLocalHostName(SmtpMessage* message) {
    char* name = message->localHostName;
    if (name == nullptr) return false;
    if (gethostname(name, kSmtpLocalHostNameSize) != 0) {
        name[0] = '\0';
        return false;
    }
    name[kSmtpLocalHostNameSize - 1] = '\0';
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) == 0 && found != nullptr) {
        const char* canonical = found->ai_canonname;
        if (canonical != nullptr && *canonical != '\0' && std::strlen(canonical) < kSmtpLocalHostNameSize &&
            !SmtpHasLineBreak(canonical)) {
            std::strcpy(name, canonical);
        }
        freeaddrinfo(found);
    }
    // The name goes into the EHLO/HELO line.
    return name[0] != '\0' && !SmtpHasLineBreak(name);
}

// The credentials that authentication will need, checked before any
// network step.
bool CredentialsUsable(SmtpMessage* message) {
    if (message->authKind < kSmtpAuthLogin || message->authKind > kSmtpAuthCramMd5) return true;
    return message->user != nullptr;
}

// Envelope, DATA and the message text.
bool WriteMessage(SmtpMessage* message, MimeBuffer* capture) {
    if (message->connection == nullptr) {
        message->error = kMailErrSmtpUnavailable;
        return false;
    }
    auto addrSpec = [](const SmtpAddress* address, ScopedBuffer* out) {
        const char* text = reinterpret_cast<const char*>(address->text.data);
        const int32_t n = address->addrEnd - address->addrStart;
        if (text != nullptr && n > 0 && address->addrStart >= 0 &&
            static_cast<uint32_t>(address->addrEnd) <= address->text.length) {
            if (!MimeBufferAppend(&out->b, text + address->addrStart, static_cast<uint32_t>(n))) return false;
        }
        return MimeBufferAppend(&out->b, "", 0) && MimeBufferTerminate(&out->b);
    };
    // 2. MAIL FROM.
    {
        ScopedBuffer from;
        if (!addrSpec(message->from, &from)) {
            message->error = kMailErrNoMemory;
            return false;
        }
        if (!Command(message, {"MAIL FROM:<", from.text(), ">\r\n"})) return false;
    }
    // 3. RCPT TO for every To, Cc and Bcc address; the first refusal ends it.
    SmtpAddress* const* lists[3] = {message->to, message->cc, message->bcc};
    const uint32_t counts[3] = {message->toCount, message->ccCount, message->bccCount};
    for (int l = 0; l < 3; ++l) {
        for (uint32_t i = 0; i < counts[l]; ++i) {
            ScopedBuffer to;
            if (!addrSpec(lists[l][i], &to)) {
                message->error = kMailErrNoMemory;
                return false;
            }
            if (!Command(message, {"RCPT TO:<", to.text(), ">\r\n"})) return false;
        }
    }
    // 4. DATA.
    if (!Command(message, {"DATA\r\n"})) return false;
    // 5. The message text, queued and written in large blocks.
    char boundary[kSmtpBoundarySize];
    if (!SmtpMakeBoundary(boundary)) {
        message->error = kMailErrNetwork;
        return false;
    }
    if (capture != nullptr) {
        const uint64_t estimate = SmtpEstimateMessageSize(message) + capture->length;
        if (estimate < UINT32_MAX) MimeBufferReserve(capture, static_cast<uint32_t>(estimate));
    }
    SmtpTextSink sink(message->connection, capture);
    SmtpWriteMessageText(message, &sink, boundary);
    // 6. The final dot goes to the server only, never into the capture.
    SmtpTextSink wire(message->connection, nullptr);
    if (!sink.failed()) {
        wire.Put(".\r\n", 3);
        wire.Flush();
    }
    if (sink.failed() || wire.failed()) {
        message->error = sink.failed() ? sink.error : wire.error;
        SetErrorText(message, message->connection->receiveBuffer);
        return false;
    }
    return ReadReply(message);
}

}  // namespace

int SmtpSetServer(SmtpMessage* message, const char* host, int32_t port, int32_t encryption) {
    message->error = kMailErrNone;
    char* copy = nullptr;
    if (host != nullptr) {
        copy = SmtpCopyString(host);
        if (copy == nullptr) {
            message->error = kMailErrNoMemory;
            return 0;
        }
    }
    delete[] message->host;
    message->host = copy;
    message->encryption = encryption;
    message->port = static_cast<uint16_t>(port);
    return 1;
}

int32_t SmtpSetAuth(SmtpMessage* message, uint32_t kind, const char* user, const char* password) {
    message->error = kMailErrNone;
    if (message->password != nullptr) explicit_bzero(message->password, std::strlen(message->password));
    delete[] message->user;
    delete[] message->password;
    message->user = nullptr;
    message->password = nullptr;
    if (kind < kSmtpAuthLogin || kind > kSmtpAuthCramMd5) {
        message->authKind = kSmtpAuthNone;
        return kSmtpAuthNone;
    }
    message->authKind = static_cast<int32_t>(kind);
    auto bad = [](const char* text) {
        return text != nullptr && (SmtpHasLineBreak(text) || std::strlen(text) > kSmtpCredentialMax);
    };
    if (bad(user) || bad(password)) {
        message->error = kMailErrInvalidArgument;
        return -1;
    }
    char* userCopy = nullptr;
    char* passwordCopy = nullptr;
    if ((user != nullptr && (userCopy = SmtpCopyString(user)) == nullptr) ||
        (password != nullptr && (passwordCopy = SmtpCopyString(password)) == nullptr)) {
        delete[] userCopy;
        message->error = kMailErrNoMemory;
        return -1;
    }
    message->user = userCopy;
    message->password = passwordCopy;
    return message->authKind;
}

int SmtpClientConnect(SmtpMessage* message) {
    // 1. Preconditions.
    message->error = kMailErrNone;
    if (message->host == nullptr || *message->host == '\0') {
        message->error = kMailErrSmtpUnavailable;
        return 0;
    }
    if (message->connection != nullptr) return 1;
    if (!CredentialsUsable(message)) {
        message->error = kMailErrInvalidArgument;
        return 0;
    }
    // 2. The connection.
    auto* connection = new (std::nothrow) CSmtpSocketIO;
    if (connection == nullptr || connection->pendingOutput == nullptr) {
        delete connection;
        message->error = kMailErrSmtpUnavailable;
        return 0;
    }
    // The pending output holds up to a flush's worth of text; growing it in
    // one step keeps the queue from copying itself as it fills.
    MimeBufferSetGrowStep(connection->pendingOutput, kSmtpPendingGrowStep);
    message->connection = connection;
    if (!connection->Connect(message->host, message->port)) {
        SetErrorText(message, connection->receiveBuffer);
        message->error = connection->error;
        DropConnection(message);
        return 0;
    }
    // 3. TLS on connect.
    if (message->encryption == kSmtpEncryptTls && !connection->StartTls()) {
        message->error = kMailErrTls;
        QuitAfterFailure(message);
        message->error = kMailErrTls;
        return 0;
    }
    // 4.-5. Time-out and greeting.
    connection->SetTimeout(kSmtpTimeoutMs);
    if (!ReadReply(message)) {
        QuitAfterFailure(message);
        return 0;
    }
    // 6. The local host name.
    if (!FindLocalHostName(message)) {
        message->error = kMailErrResolve;
        QuitAfterFailure(message);
        return 0;
    }
    // 7. EHLO when authenticating or for STARTTLS, else HELO.
    const bool extended = (message->authKind >= kSmtpAuthLogin && message->authKind <= kSmtpAuthCramMd5) ||
                          message->encryption == kSmtpEncryptStartTls;
    if (!Command(message, {extended ? "EHLO " : "HELO ", message->localHostName, "\r\n"})) {
        QuitAfterFailure(message);
        return 0;
    }
    // 8. STARTTLS. Once it was asked for, a refusal (the reply's code and
    // text) or a failed handshake (error 18) ends the session: nothing more
    // goes out in plain text but QUIT.
    if (message->encryption == kSmtpEncryptStartTls && !connection->tlsActive) {
        if (!Command(message, {"STARTTLS\r\n"})) {
            QuitAfterFailure(message);
            return 0;
        }
        if (!connection->StartTls()) {
            message->error = kMailErrTls;
            DropConnection(message);
            return 0;
        }
        if (!Command(message, {"EHLO ", message->localHostName, "\r\n"})) {
            QuitAfterFailure(message);
            return 0;
        }
    }
    // 9. Authentication.
    if (!Authenticate(message)) {
        QuitAfterFailure(message);
        return 0;
    }
    return 1;
}

int SmtpClientQuit(SmtpMessage* message) {
    if (message->connection == nullptr) return 1;
    const bool ok = SendParts(message, {"QUIT\r\n"}) && ReadReply(message);
    DropConnection(message);
    return ok ? 1 : 0;
}

int SmtpMessageSend(SmtpMessage* message, MimeBuffer* capture) {
    message->error = kMailErrNone;
    // The error text describes this send only.
    SetErrorText(message, nullptr);
    bool sent = false;
    // 1.-3. Recipients, body and sender, before any connection.
    if (message->toCount == 0 && message->ccCount == 0 && message->bccCount == 0) {
        message->error = kMailErrSmtpNoRecipient;
    } else if (message->body == nullptr && (message->body = SmtpCopyString("")) == nullptr) {
        message->error = kMailErrNoMemory;
    } else if (message->from == nullptr) {
        message->error = kMailErrSmtpNoSender;
    } else if (SmtpClientConnect(message)) {
        // 4.-5. Connected: the envelope and the message.
        if (WriteMessage(message, capture)) {
            sent = true;
            // 6. The server has taken the message: a QUIT that fails now must
            // not make the caller send it a second time, so it is only noted.
            if (!SmtpClientQuit(message)) {
                const char* reply = message->errorText != nullptr && *message->errorText != '\0'
                                        ? message->errorText
                                        : kNoReply;
                ScopedBuffer note;
                if (MimeBufferAppend(&note.b, kQuitAfterSendNote, sizeof kQuitAfterSendNote - 1) &&
                    MimeBufferAppend(&note.b, reply, static_cast<uint32_t>(std::strlen(reply))) &&
                    MimeBufferTerminate(&note.b)) {
                    SetErrorText(message, note.text());
                }
            }
            message->error = kMailErrNone;
        } else {
            const int32_t error = message->error;
            QuitAfterFailure(message);
            if (message->error == kMailErrNone) message->error = error;
        }
    }
    if (!sent) {
        // 7. Failure.
        if (capture != nullptr) MimeBufferClear(capture);
        return 0;
    }
    if (capture != nullptr) {
        if (capture->data == nullptr) MimeBufferAppend(capture, "", 0);
        MimeBufferTerminate(capture);
    }
    return 1;
}

int SmtpClientTestConnection(SmtpMessage* message) {
    SetErrorText(message, nullptr);
    if (!SmtpClientConnect(message)) return 0;
    const bool ok = Command(message, {"RSET\r\n"});
    SmtpClientQuit(message);
    return ok ? 1 : 0;
}

const char* SmtpGetError(SmtpMessage* message) {
    if (message->errorText == nullptr || *message->errorText == '\0') return nullptr;
    return message->errorText;
}
