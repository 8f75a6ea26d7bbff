// The mail and network library's TCP client connection, with optional TLS.
//
// IPv4 connect by host name or dotted address, every wait limited by the
// connection's time-out, a growable receive buffer that always holds
// NUL-terminated text after a successful Receive, and the reply readers of
// POP3 and SMTP. The POP3 and SMTP clients own one connection each; the
// request framework's HTTP client derives from CSocketIO and uses its
// operations and public fields directly. Nothing here throws: operations
// return 0 (or null) and leave a code of MailError.h in `error`.
//
// TLS always verifies the peer: the certificate chain against the system CA
// store (plus the extra CA file set with SetExtraCaFile), and the name given
// to Connect (or SetTlsHost) against the certificate; names are sent as SNI,
// and TLS 1.2 is the least version accepted. A failed handshake closes the
// connection, so nothing can go on in plain text after TLS was asked for.
#ifndef MAILLIB_CSOCKETIO_H_
#define MAILLIB_CSOCKETIO_H_

#include <cstdint>

#include "maillib/MimeBuffer.h"

// The OpenSSL context and connection of one TLS session (opaque here).
struct CSocketTls;

class CSocketIO {
public:
    CSocketIO();
    ~CSocketIO();
    CSocketIO(const CSocketIO&) = delete;
    CSocketIO& operator=(const CSocketIO&) = delete;

    // Connect status -1, socket -1, no buffer, time-out 0 (waits only poll),
    // error 0, grow step 1024, capacity 0, no TLS.
    void Init();
    // Shuts TLS and the socket down, closes it and frees the receive buffer.
    // Safe to call again; the time-out and grow step are kept.
    void Close();
    // Resolves `host` (dotted IPv4 address or name) and connects. Errors 17
    // (no host, not resolvable), 16 (socket or connect failed). The connect
    // itself blocks; the time-out limits the later waits.
    int Connect(const char* host, uint16_t port);
    // Limit of every later wait; error 0.
    void SetTimeout(uint32_t milliseconds);
    // Reads more data into the receive buffer at `offset` (0 starts a new
    // text) and returns the new total length, 0 on failure (errors 15, 16, 1;
    // a read error or a peer that closed before sending frees the buffer). The
    // buffer grows by whole grow steps, at least by half its capacity; with a
    // grow step above 32,767 one call keeps collecting while data follows
    // within 10 ms.
    uint32_t Receive(uint32_t offset);
    // Receive without the multi-read waits: once the first data arrived, the
    // call takes only what is already waiting, whatever the grow step. For
    // callers that consume the text as it arrives, where a wait at the end
    // of a transfer is only lost time.
    uint32_t ReceiveAvailable(uint32_t offset);
    // Writes all `length` bytes. Errors 15 (no socket), 16. Null data: 0
    // without a code.
    int Send(const void* data, int32_t length);
    // TLS client handshake on the connected socket (verification as above).
    // Sets no error code (callers report 18); on failure no TLS objects remain
    // and the connection is closed.
    int StartTls();
    // Makes the receive buffer at least `size` bytes, keeping its first
    // `keep` bytes. 0 without a change when size or the capacity is below
    // keep; error 1 when memory runs out.
    int ReserveBuffer(uint32_t size, uint32_t keep);
    void FreeBuffer();
    // Discards input that is already waiting or arrives within 100 µs, then
    // Send.
    int SendCommand(const void* data, int32_t length);
    // Discards input that is already waiting, without waiting for more, then
    // Send. For a dialogue whose replies are read to their last line (SMTP),
    // where nothing is due before the next command and a wait before every
    // command only delays the exchange.
    int SendNextCommand(const void* data, int32_t length);
    // One POP3 status line into the receive buffer: its length on "+", else 0
    // with error 64 (nothing read) or 65 (negative).
    uint32_t ReadPop3Status();
    // A complete dot-terminated POP3 reply (status line first) in a new
    // new[] allocation at *text, NUL bytes turned into spaces, terminator cut
    // (the line break before it kept), body lines dot-unstuffed. Returns its
    // length; 0 and a null text on failure (errors 1, 65 and Receive's).
    uint32_t ReadPop3MultiLine(char** text);
    // First position at or after `from` where the first `bufferLength` bytes
    // of the receive buffer hold `text`; null if none.
    char* FindInBuffer(const char* text, uint32_t bufferLength, uint32_t from);
    // A complete SMTP reply with its continuation lines: the buffer length
    // when the code is acceptable, else 0 with errors 32-39.
    uint32_t ReadSmtpReply();

    // The name the peer's certificate must carry, when it differs from the
    // host given to Connect (HTTPS through a proxy's CONNECT). 0 when memory
    // runs out (error 1) or the name holds a control byte (error 3).
    int SetTlsHost(const char* name);
    // A PEM file of further trusted CA certificates, for every later TLS
    // start of the process (null or empty: the system store only). Returns 0
    // when the name cannot be kept.
    static int SetExtraCaFile(const char* path);

    int32_t connectStatus;   // result of the last connect: -1 not connected, 0 connected
    int32_t socketFd;        // descriptor, -1 when none
    int32_t timeoutSeconds;  // wait limit, seconds part
    int32_t timeoutMicros;   // wait limit, microseconds part
    int32_t error;           // MailError.h; cleared by every operation that can fail
    char* receiveBuffer;     // owned (new[]), NUL-terminated text after Receive, or null
    uint32_t growStep;       // growth of the receive buffer; above 32,767: multi-read
    uint32_t capacity;       // bytes allocated for receiveBuffer
    int32_t tlsActive;       // 1 once a handshake on this socket succeeded
    CSocketTls* tls;         // owned, null unless TLS is active

private:
    uint32_t ReceiveWithin(uint32_t offset, int64_t firstWait, int64_t followUpWait);
    int SendAfterDrain(const void* data, int32_t length, int64_t drainWait, int64_t followUpWait);
    int WaitReadable(int64_t micros);
    int WaitWritable();
    int64_t ReadChunk(char* block, uint32_t size);
    void ApplyIoLimit();

    char* tlsHost_;  // owned copy of the name TLS verifies, or null
};

// A connection that collects outgoing text and writes it in larger pieces.
class CSmtpSocketIO : public CSocketIO {
public:
    CSmtpSocketIO();
    ~CSmtpSocketIO();

    // Appends `length` bytes (0: up to the NUL) to the pending output. 0 when
    // there is no pending-output buffer or the append fails.
    int QueueOutput(const char* text, int32_t length);
    // Sends the whole pending output and clears it (storage freed). Error 2
    // without a pending-output buffer; 0 without a code when it is empty.
    int FlushOutput();

    MimeBuffer* pendingOutput;  // owned, or null when it could not be made
};

#endif  // MAILLIB_CSOCKETIO_H_
