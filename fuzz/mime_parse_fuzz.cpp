// libFuzzer target for the MIME reader and the reply readers of the socket
// class. The first byte selects the target: even, a message goes through
// Load, every header lookup, Parse (recursively over the children) and
// DecodeText; odd, the rest is served as a server reply over a socket pair to
// ReadPop3Status, ReadPop3MultiLine and ReadSmtpReply.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "maillib/CSocketIO.h"
#include "maillib/MimePart.h"
#include "FuzzSupport.h"

namespace {

// Ties a MimeBuffer to its scope, so that each lookup in Walk starts with a fresh buffer and none
// needs a free of its own.
struct Buffer {
    MimeBuffer b;
    Buffer() { MimeBufferInit(&b); }
    ~Buffer() { MimeBufferFree(&b); }
};

void Walk(MimePart* part, int depth) {
    static const char* const kHeaders[] = {"From", "Subject:", "Content-Type", "Content-Transfer-Encoding",
                                           "Content-Disposition", "To", "Date"};
    for (const char* name : kHeaders) {
        Buffer raw, decoded;
        int32_t pos = 0;
        // The second call gets the pos and the buffer the first one left, which tries a repeated
        // lookup as well as a first one.
        MimePartFindHeader(part, name, &raw.b, &pos);
        MimePartFindHeader(part, name, &raw.b, &pos);
        MimePartGetHeader(part, name, &decoded.b, nullptr);
    }
    for (const char* param : {"charset", "boundary", "name"}) {
        Buffer out;
        MimePartFindHeaderParam(part, "Content-Type", param, &out.b, nullptr);
        MimeDecodeHeaderValue(part, "Content-Type", param, &out.b, nullptr);
    }
    {
        Buffer out;
        MimeDecodeHeaderValue(part, "Content-Disposition", "filename", &out.b, nullptr);
    }
    // Parsing comes before the children are fetched, as its result bounds the index. The root has
    // depth 0, so parts down to depth 8 are visited; those at 8 are still parsed and decoded, but
    // their children are not entered.
    const int32_t children = MimeMessageParse(part);
    for (int32_t i = 0; i < children && depth < 8; ++i) {
        MimePart* child = nullptr;
        if (MimeMessageGetPart(part, static_cast<uint32_t>(i), &child)) Walk(child, depth + 1);
    }
    Buffer text, utf;
    MimePartDecodeText(part, &text.b, 0);
    MimePartDecodeText(part, &utf.b, 1);
    Buffer raw;
    MimePartAppendRaw(part, &raw.b);
}

// Every reader gets a new socket pair and the whole input from its first byte, so what one
// consumes does not shorten the reply for the next.
void Replies(const uint8_t* data, size_t size) {
    for (int reader = 0; reader < 3; ++reader) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
        size_t done = 0;
        while (done < size) {
            // Nothing reads the other end until the loop is over, so a blocking send could wait
            // forever once the socket buffer is full. With MSG_DONTWAIT it fails instead, and the
            // readers get the part that fitted.
            const ssize_t n = send(fds[1], data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Ends the stream after the last byte: a reader that wants more than the input holds meets
        // end of file instead of waiting for data that never comes.
        shutdown(fds[1], SHUT_WR);
        CSocketIO io;
        io.socketFd = fds[0];
        if (reader == 0) {
            io.ReadPop3Status();
        } else if (reader == 1) {
            // The caller releases the text with delete[]; starting from null keeps that valid when
            // the reader sets nothing.
            char* text = nullptr;
            io.ReadPop3MultiLine(&text);
            delete[] text;
        } else {
            io.ReadSmtpReply();
        }
        io.Close();
        close(fds[1]);
    }
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    // The explicit length 1 keeps the leading zero byte, which a plain literal would lose as its
    // terminator. Being even, it selects the message branch.
    seeds.emplace_back(std::string("\x00", 1) +
        "From: =?ISO-2022-JP?B?GyRCJEYkOSRIGyhC?= <a@example.jp>\r\nSubject: test\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npreamble\r\n--b1\r\n"
        "Content-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: 7bit\r\n\r\n\x1b$B$3$s\x1b(B\r\n"
        "--b1\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
        "Content-Disposition: attachment; filename*=UTF-8''caf%C3%A9.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b1--\r\n");
    seeds.emplace_back("\x01+OK 2 messages\r\n1 120\r\n.\r\n250-mail.example.jp\r\n250 OK\r\n");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if ((data[0] & 1) == 0) {
        MimePart part;
        MimePartInit(&part);
        // Length 0 would mean "up to the NUL": hand over a terminated copy.
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        MimePartLoad(&part, text.c_str(), static_cast<int32_t>(text.size()), 3);
        Walk(&part, 0);
        MimePartFree(&part);
    } else {
        Replies(data + 1, size - 1);
    }
    return 0;
}
