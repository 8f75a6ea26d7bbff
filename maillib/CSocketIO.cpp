#include "maillib/CSocketIO.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

// One TLS session: the context and the connection made from it.
struct CSocketTls {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
};

namespace {

// One read asks for at most this many bytes (a stack block).
constexpr uint32_t kReadBlock = 32768;
// A grow step above this switches Receive into multi-read mode.
constexpr uint32_t kMultiReadStep = 32767;
// Follow-up waits of a multi-read Receive.
constexpr int64_t kFollowUpWaitMicros = 10000;
// The wait of the drain before a command.
constexpr int64_t kDrainWaitMicros = 100;
// Blocking TLS reads, writes and handshakes are limited by the connection's
// time-out; while none is set (waits only poll), by this many seconds, so a
// peer that stops in the middle of a TLS record cannot hang the caller.
constexpr int kIoLimitSeconds = 60;
// The pending SSL_read/SSL_write result that means "wait and try again".
constexpr int64_t kRetry = -2;

std::string& ExtraCaFile() {
    static std::string path;
    return path;
}

// OpenSSL is initialised once per process; the per-connection calls follow
// in StartTls.
void InitOpenSsl() {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr);
    });
}

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the
// peer has gone; that must not end the process. The signal is blocked for the
// call and a SIGPIPE it caused is taken off the pending set again.
class SigPipeGuard {
public:
    SigPipeGuard() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~SigPipeGuard() {
        if (!wasPending_) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec zero{0, 0};
                sigtimedwait(&set_, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigPipeGuard(const SigPipeGuard&) = delete;
    SigPipeGuard& operator=(const SigPipeGuard&) = delete;

private:
    sigset_t set_;
    sigset_t old_;
    bool wasPending_;
};

bool IsDottedAddress(const char* host) {
    in_addr addr;
    return inet_pton(AF_INET, host, &addr) == 1;
}

bool HasControlByte(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n') return true;
    }
    return false;
}

char* CopyString(const char* text) {
    const size_t n = std::strlen(text);
    char* copy = new (std::nothrow) char[n + 1];
    if (copy != nullptr) std::memcpy(copy, text, n + 1);
    return copy;
}

// Error codes of the SMTP reply codes that are failures.
int32_t SmtpReplyError(int code) {
    switch (code) {
        case 421: return kMailErrSmtpUnavailable;
        case 500: case 501: case 502: case 504: return kMailErrSmtpSyntax;
        case 552: return kMailErrSmtpStorage;
        case 451: case 452: return kMailErrSmtpLocal;
        case 450: case 550: case 553: return kMailErrSmtpMailbox;
        case 551: return kMailErrSmtpNotLocal;
        case 554: return kMailErrSmtpFailed;
        case 432: case 454: case 503: case 530: case 534: case 535: case 538:
            return kMailErrSmtpAuth;
        default: break;
    }
    // Codes the table does not list are failures too, by their class.
    if (code >= 400 && code < 500) return kMailErrSmtpLocal;
    if (code >= 500 && code < 600) return kMailErrSmtpSyntax;
    return kMailErrNone;
}

}  // namespace

CSocketIO::CSocketIO() : tlsHost_(nullptr) { Init(); }

CSocketIO::~CSocketIO() {
    Close();
    delete[] tlsHost_;
}

void CSocketIO::Init() {
    connectStatus = -1;
    socketFd = -1;
    receiveBuffer = nullptr;
    timeoutSeconds = 0;
    timeoutMicros = 0;
    error = kMailErrNone;
    growStep = 1024;
    capacity = 0;
    tlsActive = 0;
    tls = nullptr;
}

void CSocketIO::Close() {
    if (tls != nullptr && tlsActive && tls->ssl != nullptr) {
        SigPipeGuard guard;
        SSL_shutdown(tls->ssl);
    }
    if (connectStatus != -1 && socketFd >= 0) shutdown(socketFd, SHUT_RDWR);
    if (socketFd >= 0) close(socketFd);
    socketFd = -1;
    connectStatus = -1;
    if (tls != nullptr) {
        if (tls->ssl != nullptr) SSL_free(tls->ssl);
        if (tls->ctx != nullptr) SSL_CTX_free(tls->ctx);
        delete tls;
        tls = nullptr;
        ERR_clear_error();
    }
    tlsActive = 0;
    FreeBuffer();
}

int CSocketIO::Connect(const char* host, uint16_t port) {
    error = kMailErrNone;
    if (host == nullptr || *host == '\0') {
        error = kMailErrResolve;
        return 0;
    }
    if (socketFd >= 0) Close();
    char* name = CopyString(host);
    if (name == nullptr) {
        error = kMailErrNoMemory;
        return 0;
    }
    delete[] tlsHost_;
    tlsHost_ = name;

    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        error = kMailErrResolve;
        return 0;
    }
    sockaddr_in addr;
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    freeaddrinfo(found);
    addr.sin_port = htons(port);

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = kMailErrNetwork;
        return 0;
    }
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    connectStatus = rc;
    if (rc != 0) {
        close(fd);
        socketFd = -1;
        connectStatus = -1;
        error = kMailErrNetwork;
        return 0;
    }
    socketFd = fd;
    ApplyIoLimit();
    return 1;
}

void CSocketIO::SetTimeout(uint32_t milliseconds) {
    timeoutSeconds = static_cast<int32_t>(milliseconds / 1000);
    timeoutMicros = static_cast<int32_t>((milliseconds % 1000) * 1000);
    error = kMailErrNone;
    ApplyIoLimit();
}

void CSocketIO::ApplyIoLimit() {
    if (socketFd < 0) return;
    timeval limit;
    limit.tv_sec = timeoutSeconds;
    limit.tv_usec = timeoutMicros;
    if (timeoutSeconds <= 0 && timeoutMicros <= 0) {
        limit.tv_sec = kIoLimitSeconds;
        limit.tv_usec = 0;
    }
    setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(socketFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// 1 readable (or TLS holds decrypted bytes already), 0 timed out, -1 failed.
int CSocketIO::WaitReadable(int64_t micros) {
    if (tlsActive && tls != nullptr && tls->ssl != nullptr && SSL_pending(tls->ssl) > 0) return 1;
    if (micros < 0) micros = 0;
    pollfd pfd{socketFd, POLLIN, 0};
    const timespec limit{static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
    int rc;
    do {
        rc = ppoll(&pfd, 1, &limit, nullptr);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -1 : (rc == 0 ? 0 : 1);
}

int CSocketIO::WaitWritable() {
    const int64_t micros = static_cast<int64_t>(timeoutSeconds) * 1000000 + timeoutMicros;
    pollfd pfd{socketFd, POLLOUT, 0};
    const timespec limit{static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
    int rc;
    do {
        rc = ppoll(&pfd, 1, &limit, nullptr);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Bytes read (> 0), 0 when the peer closed, -1 on failure, kRetry when TLS
// took a record that held no data (a session ticket) and must wait again.
int64_t CSocketIO::ReadChunk(char* block, uint32_t size) {
    if (tlsActive && tls != nullptr && tls->ssl != nullptr) {
        const int n = SSL_read(tls->ssl, block, static_cast<int>(size));
        if (n > 0) return n;
        const int reason = SSL_get_error(tls->ssl, n);
        ERR_clear_error();
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) return kRetry;
        if (reason == SSL_ERROR_ZERO_RETURN) return 0;
        if (reason == SSL_ERROR_SYSCALL && n == 0) return 0;
        return -1;
    }
    ssize_t n;
    do {
        n = recv(socketFd, block, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

uint32_t CSocketIO::Receive(uint32_t offset) {
    return ReceiveWithin(offset, static_cast<int64_t>(timeoutSeconds) * 1000000 + timeoutMicros,
                         kFollowUpWaitMicros);
}

uint32_t CSocketIO::ReceiveAvailable(uint32_t offset) {
    return ReceiveWithin(offset, static_cast<int64_t>(timeoutSeconds) * 1000000 + timeoutMicros, 0);
}

uint32_t CSocketIO::ReceiveWithin(uint32_t offset, int64_t firstWait, int64_t followUpWait) {
    if (socketFd < 0) {
        error = kMailErrNoSocket;
        return 0;
    }
    error = kMailErrNone;
    if (offset == 0 && (growStep == UINT32_MAX || !ReserveBuffer(growStep + 1, 0))) {
        error = kMailErrNoMemory;
        return 0;
    }
    char block[kReadBlock];
    bool any = false;
    int64_t wait = firstWait;
    for (;;) {
        const int ready = WaitReadable(wait);
        if (ready < 0) {
            error = kMailErrNetwork;
            return 0;
        }
        if (ready == 0) {
            if (!any) {
                error = kMailErrNetwork;
                return 0;
            }
            break;
        }
        const int64_t n = ReadChunk(block, kReadBlock);
        if (n == kRetry) continue;
        // A failure after data arrived (a TLS peer that closes without
        // close_notify) ends this call with that data; the next call
        // reports the failure.
        if (n < 0 && any) break;
        if (n < 0 || (n == 0 && !any)) {
            FreeBuffer();
            error = kMailErrNetwork;
            return 0;
        }
        if (n == 0) break;
        any = true;
        const uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(n);
        if (end < capacity) {
            std::memcpy(receiveBuffer + offset, block, static_cast<size_t>(n));
            offset = static_cast<uint32_t>(end);
            if (growStep > kMultiReadStep && capacity - end >= static_cast<uint64_t>(n)) {
                wait = followUpWait;
                continue;
            }
            break;
        }
        // Grow by whole grow steps until the data fits with room for a NUL,
        // and by at least half the capacity: a reply collected over many
        // calls (a line that does not end, a long header) would otherwise be
        // copied whole at every read, the work growing with its square.
        const uint64_t step = growStep != 0 ? growStep : 1;
        uint64_t grown = capacity + ((end - capacity) / step + 1) * step;
        const uint64_t geometric = uint64_t{capacity} + capacity / 2;
        if (geometric > grown && geometric + capacity <= UINT32_MAX) grown = geometric;
        if (grown > UINT32_MAX || !ReserveBuffer(static_cast<uint32_t>(grown), offset)) {
            FreeBuffer();
            error = kMailErrNoMemory;
            return 0;
        }
        std::memcpy(receiveBuffer + offset, block, static_cast<size_t>(n));
        offset = static_cast<uint32_t>(end);
        break;
    }
    if (offset >= capacity && (offset == UINT32_MAX || !ReserveBuffer(offset + 1, offset))) {
        FreeBuffer();
        error = kMailErrNoMemory;
        return 0;
    }
    receiveBuffer[offset] = '\0';
    return offset;
}

int CSocketIO::Send(const void* data, int32_t length) {
    if (data == nullptr) return 0;
    if (socketFd < 0) {
        error = kMailErrNoSocket;
        return 0;
    }
    error = kMailErrNone;
    const char* p = static_cast<const char*>(data);
    size_t left = length > 0 ? static_cast<size_t>(length) : 0;
    while (left > 0) {
        if (WaitWritable() != 1) {
            error = kMailErrNetwork;
            return 0;
        }
        int64_t n;
        if (tlsActive && tls != nullptr && tls->ssl != nullptr) {
            SigPipeGuard guard;
            const int chunk = left > 0x40000000u ? 0x40000000 : static_cast<int>(left);
            const int rc = SSL_write(tls->ssl, p, chunk);
            if (rc <= 0) {
                const int reason = SSL_get_error(tls->ssl, rc);
                ERR_clear_error();
                if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) continue;
                n = -1;
            } else {
                n = rc;
            }
        } else {
            do {
                n = send(socketFd, p, left, MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) n = -1;
        }
        if (n <= 0) {
            error = kMailErrNetwork;
            return 0;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 1;
}

int CSocketIO::StartTls() {
    if (socketFd < 0) return 0;
    InitOpenSsl();
    CSocketTls* handle = new (std::nothrow) CSocketTls;
    if (handle == nullptr) return 0;
    tls = handle;
    bool ok = false;
    do {
        handle->ctx = SSL_CTX_new(TLS_client_method());
        if (handle->ctx == nullptr) break;
        // User names, passwords and messages go over this connection: a peer
        // whose certificate does not verify against the CAs and the host
        // name is refused, and so is anything older than TLS 1.2.
        SSL_CTX_set_min_proto_version(handle->ctx, TLS1_2_VERSION);
        SSL_CTX_set_verify(handle->ctx, SSL_VERIFY_PEER, nullptr);
        // Records without data (session tickets) must come back to the wait
        // loop instead of blocking inside SSL_read.
        SSL_CTX_clear_mode(handle->ctx, SSL_MODE_AUTO_RETRY);
        if (SSL_CTX_set_default_verify_paths(handle->ctx) != 1) break;
        const std::string& extra = ExtraCaFile();
        if (!extra.empty() &&
            SSL_CTX_load_verify_locations(handle->ctx, extra.c_str(), nullptr) != 1) {
            break;
        }
        handle->ssl = SSL_new(handle->ctx);
        if (handle->ssl == nullptr) break;
        // Without a name there is nothing to check the certificate against.
        if (tlsHost_ == nullptr || *tlsHost_ == '\0') break;
        if (IsDottedAddress(tlsHost_)) {
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle->ssl), tlsHost_) != 1) break;
        } else {
            if (SSL_set_tlsext_host_name(handle->ssl, tlsHost_) != 1) break;
            if (SSL_set1_host(handle->ssl, tlsHost_) != 1) break;
        }
        if (SSL_set_fd(handle->ssl, socketFd) != 1) break;
        ApplyIoLimit();
        SigPipeGuard guard;
        if (SSL_connect(handle->ssl) != 1) break;
        if (SSL_get_verify_result(handle->ssl) != X509_V_OK) break;
        ok = true;
    } while (false);
    if (ok) {
        tlsActive = 1;
        return 1;
    }
    if (handle->ssl != nullptr) SSL_free(handle->ssl);
    if (handle->ctx != nullptr) SSL_CTX_free(handle->ctx);
    delete handle;
    tls = nullptr;
    tlsActive = 0;
    ERR_clear_error();
    // Whatever the peer is, the caller asked for TLS: the connection must not
    // go on in plain text.
    if (connectStatus != -1 && socketFd >= 0) shutdown(socketFd, SHUT_RDWR);
    if (socketFd >= 0) close(socketFd);
    socketFd = -1;
    connectStatus = -1;
    return 0;
}

int CSocketIO::ReserveBuffer(uint32_t size, uint32_t keep) {
    if (static_cast<uint64_t>(size) + capacity > UINT32_MAX) {
        error = kMailErrNoMemory;
        return 0;
    }
    if (size == 0) {
        FreeBuffer();
        return 1;
    }
    if (size < keep || capacity < keep) return 0;
    if (capacity < size) {
        char* grown = new (std::nothrow) char[size];
        if (grown == nullptr) {
            error = kMailErrNoMemory;
            return 0;
        }
        if (keep != 0) std::memcpy(grown, receiveBuffer, keep);
        delete[] receiveBuffer;
        receiveBuffer = grown;
        capacity = size;
    }
    if (keep < size) receiveBuffer[keep] = '\0';
    return 1;
}

void CSocketIO::FreeBuffer() {
    delete[] receiveBuffer;
    receiveBuffer = nullptr;
    capacity = 0;
}

int CSocketIO::SendCommand(const void* data, int32_t length) {
    return SendAfterDrain(data, length, kDrainWaitMicros, kFollowUpWaitMicros);
}

int CSocketIO::SendNextCommand(const void* data, int32_t length) {
    return SendAfterDrain(data, length, 0, 0);
}

int CSocketIO::SendAfterDrain(const void* data, int32_t length, int64_t drainWait, int64_t followUpWait) {
    if (socketFd < 0) {
        error = kMailErrNoSocket;
        return 0;
    }
    while (WaitReadable(drainWait) == 1 && ReceiveWithin(0, drainWait, followUpWait) != 0) {
    }
    if (socketFd < 0) {
        error = kMailErrNoSocket;
        return 0;
    }
    return Send(data, length);
}

uint32_t CSocketIO::ReadPop3Status() {
    uint32_t total = 0;
    for (;;) {
        const uint32_t before = total;
        total = Receive(total);
        if (total == 0 || receiveBuffer == nullptr) {
            error = kMailErrPop3NoStatus;
            return 0;
        }
        const uint32_t from = before > 0 ? before - 1 : 0;
        if (memmem(receiveBuffer + from, total - from, "\r\n", 2) != nullptr) break;
    }
    if (receiveBuffer[0] == '+') return total;
    error = kMailErrPop3Negative;
    return 0;
}

uint32_t CSocketIO::ReadPop3MultiLine(char** text) {
    if (text == nullptr) return 0;
    *text = nullptr;
    char* acc = nullptr;
    uint64_t length = 0;
    uint64_t room = 0;
    for (;;) {
        const uint32_t n = Receive(0);
        if (n == 0 || receiveBuffer == nullptr) {
            delete[] acc;
            return 0;
        }
        if (acc == nullptr && n > 3 && receiveBuffer[0] == '-') {
            error = kMailErrPop3Negative;
            return 0;
        }
        if (length + n + 1 > room) {
            // Doubling keeps a reply that arrives in many chunks linear.
            uint64_t want = room * 2;
            if (want < length + n + 1) want = length + n + 1;
            if (want > UINT32_MAX) want = length + n + 1;
            char* grown = want <= UINT32_MAX ? new (std::nothrow) char[want] : nullptr;
            if (grown == nullptr) {
                delete[] acc;
                error = kMailErrNoMemory;
                return 0;
            }
            if (length != 0) std::memcpy(grown, acc, length);
            delete[] acc;
            acc = grown;
            room = want;
        }
        const uint64_t oldLength = length;
        for (uint32_t i = 0; i < n; ++i) {
            const char c = receiveBuffer[i];
            acc[length++] = c == '\0' ? ' ' : c;
        }
        acc[length] = '\0';
        if (length <= 3) continue;
        // Start 4 bytes back, so that a terminator split over two reads is found.
        const uint64_t from = oldLength < 5 ? 0 : oldLength - 4;
        const char* hit = static_cast<const char*>(memmem(acc + from, length - from, "\n.\r\n", 4));
        if (hit == nullptr) continue;
        uint64_t end = static_cast<uint64_t>(hit - acc) + 1;
        acc[end] = '\0';
        // Dot-unstuffing of the body: only after the blank line, so header
        // lines and listings stay as they are.
        if (const char* blank = static_cast<const char*>(memmem(acc, end, "\r\n\r\n", 4))) {
            uint64_t w = static_cast<uint64_t>(blank - acc) + 4;
            char prev = '\n';
            for (uint64_t r = w; r < end; ++r) {
                const char c = acc[r];
                if (!(c == '.' && prev == '\n')) acc[w++] = c;
                prev = c;
            }
            end = w;
            acc[end] = '\0';
        }
        *text = acc;
        return static_cast<uint32_t>(end);
    }
}

char* CSocketIO::FindInBuffer(const char* text, uint32_t bufferLength, uint32_t from) {
    if (text == nullptr || receiveBuffer == nullptr) return nullptr;
    const size_t n = std::strlen(text);
    if (n > bufferLength) return nullptr;
    for (uint64_t i = from; i + n <= bufferLength; ++i) {
        if (std::strncmp(receiveBuffer + i, text, n) == 0) return receiveBuffer + i;
    }
    return nullptr;
}

uint32_t CSocketIO::ReadSmtpReply() {
    uint32_t total = 0;
    uint32_t scan = 0;
    // The line from `scan` holds no LF before this offset: a line that keeps
    // coming is searched once, not again from its start after every read.
    uint32_t searched = 0;
    for (;;) {
        total = Receive(total);
        if (total == 0 || receiveBuffer == nullptr) {
            error = kMailErrSmtpSyntax;
            return 0;
        }
        for (;;) {
            const char* line = receiveBuffer + scan;
            const uint32_t from = searched > scan ? searched : scan;
            const char* lf =
                static_cast<const char*>(std::memchr(receiveBuffer + from, '\n', total - from));
            if (lf == nullptr) {
                searched = total;
                break;
            }
            const uint32_t lineLength = static_cast<uint32_t>(lf - line);
            const uint32_t next = scan + lineLength + 1;
            if (lineLength < 3) {
                error = kMailErrSmtpSyntax;
                return 0;
            }
            if (lf[-1] != '\r') {
                scan = next;
                continue;
            }
            if (lineLength < 4) {
                error = kMailErrSmtpSyntax;
                return 0;
            }
            if (line[3] == '-') {
                scan = next;
                continue;
            }
            // The last line: the code is that of the reply's first line.
            const char* b = receiveBuffer;
            for (int i = 0; i < 3; ++i) {
                if (b[i] < '0' || b[i] > '9') {
                    error = kMailErrSmtpSyntax;
                    return 0;
                }
            }
            const int code = (b[0] - '0') * 100 + (b[1] - '0') * 10 + (b[2] - '0');
            if (code < 200 || code > 599) {
                error = kMailErrSmtpSyntax;
                return 0;
            }
            const int32_t failure = SmtpReplyError(code);
            if (failure != kMailErrNone) {
                error = failure;
                return 0;
            }
            return total;
        }
    }
}

int CSocketIO::SetTlsHost(const char* name) {
    error = kMailErrNone;
    if (name == nullptr || HasControlByte(name)) {
        error = kMailErrInvalidArgument;
        return 0;
    }
    char* copy = CopyString(name);
    if (copy == nullptr) {
        error = kMailErrNoMemory;
        return 0;
    }
    delete[] tlsHost_;
    tlsHost_ = copy;
    return 1;
}

int CSocketIO::SetExtraCaFile(const char* path) {
    try {
        ExtraCaFile() = path != nullptr ? path : "";
    } catch (...) {
        return 0;
    }
    return 1;
}

CSmtpSocketIO::CSmtpSocketIO() : pendingOutput(new (std::nothrow) MimeBuffer) {
    if (pendingOutput != nullptr) MimeBufferInit(pendingOutput);
}

CSmtpSocketIO::~CSmtpSocketIO() {
    if (pendingOutput != nullptr) {
        MimeBufferFree(pendingOutput);
        delete pendingOutput;
    }
}

int CSmtpSocketIO::QueueOutput(const char* text, int32_t length) {
    if (pendingOutput == nullptr || text == nullptr) return 0;
    const size_t n = length == 0 ? std::strlen(text) : (length > 0 ? static_cast<size_t>(length) : 0);
    if (n > UINT32_MAX) return 0;
    return MimeBufferAppend(pendingOutput, text, static_cast<uint32_t>(n));
}

int CSmtpSocketIO::FlushOutput() {
    error = kMailErrNone;
    if (pendingOutput == nullptr) {
        error = kMailErrNoData;
        return 0;
    }
    if (pendingOutput->data == nullptr || pendingOutput->length == 0) {
        MimeBufferClear(pendingOutput);
        return 0;
    }
    int result = 0;
    // Send takes a signed length; larger content goes out in pieces.
    const unsigned char* p = pendingOutput->data;
    uint32_t left = pendingOutput->length;
    result = 1;
    while (left > 0 && result) {
        const uint32_t piece = left > 0x40000000u ? 0x40000000u : left;
        result = Send(p, static_cast<int32_t>(piece));
        p += piece;
        left -= piece;
    }
    MimeBufferClear(pendingOutput);
    return result;
}
