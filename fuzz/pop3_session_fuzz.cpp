// libFuzzer target for the POP3 client's session handling: a scripted server
// on 127.0.0.1 answers a whole session from the input's replies (greeting
// with or without an APOP time stamp, USER/PASS or APOP, STAT, LIST, UIDL,
// RETR or TOP to memory, RETR streamed to a file, DELE, QUIT). Byte 0 holds
// the session flags; the rest is cut into the replies at every 0xFF byte.
//
// Beyond "no crash": a STAT count never exceeds the limit, unique IDs hold
// no line break, and when the same well-formed RETR reply was read to
// memory and streamed to a file, both give the message exactly as a
// dot-unstuffing of the reply's lines gives it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ScriptedServer.h"
#include "maillib/MailMd5.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimePart.h"
#include "maillib/Pop3Client.h"

namespace {

enum : uint8_t {
    kApop = 1,
    kHeadersOnly = 2,  // TOP n 0 instead of RETR to memory
    kPreview = 4,
    kLastMessage = 8,
    kTestLoginOnly = 16,
    kEuc = 32,
};

const std::string kSeparator = "\xFF";

// Reply parts: greeting, USER or APOP, PASS, STAT, LIST, UIDL, RETR, DELE, QUIT.
enum Part { kGreeting, kUser, kPass, kStat, kList, kUidl, kRetr, kDele, kQuit, kPartCount };

// The message of a RETR reply when the reply is well formed: a status line
// "+..." and CR LF lines, nothing else breaking a line, no NUL, a blank
// line, and exactly one terminator at the end; lines dot-unstuffed.
// *headerDot tells whether a header line starts with '.' (such a line is
// kept as it came: only the body is unstuffed).
bool WellFormedMessage(const std::string& reply, std::string* message, bool* headerDot) {
    if (reply.empty() || reply[0] != '+') return false;
    size_t start = 0;
    bool first = true;
    bool blank = false;
    message->clear();
    *headerDot = false;
    for (;;) {
        const size_t crlf = reply.find("\r\n", start);
        if (crlf == std::string::npos) return false;
        const std::string line = reply.substr(start, crlf - start);
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
        start = crlf + 2;
        if (first) {
            first = false;
            continue;
        }
        if (line == ".") return start == reply.size() && blank;
        if (!blank && !line.empty() && line[0] == '.') *headerDot = true;
        if (line.empty()) blank = true;
        *message += (line[0] == '.' ? line.substr(1) : line) + "\r\n";
    }
}

// Whether the client's reader can finish on the reply alone: a status line
// needs its line end; a listing or message its terminator, or a negative
// status line.
bool lastMultiLine = false;

bool Complete(const std::string& reply, bool multiLine) {
    if (!multiLine || (!reply.empty() && reply[0] == '-')) return reply.find("\r\n") != std::string::npos;
    return reply.find("\n.\r\n") != std::string::npos;
}

// Whether the client reads exactly the whole reply, nothing left over for the
// next command to read as its own: one status line, or a positive listing
// ending at its first terminator (any other status is read as one line).
// Bytes past that shift every later reply of the session.
bool Exact(const std::string& reply, bool multiLine) {
    if (!multiLine || reply.empty() || reply[0] != '+') return reply.find("\r\n") + 2 == reply.size();
    return reply.find("\n.\r\n") + 4 == reply.size();
}

std::string PartText(MimePart* part) {
    MimeBuffer raw;
    MimeBufferInit(&raw);
    MimePartAppendRaw(part, &raw);
    std::string text(raw.data != nullptr ? reinterpret_cast<const char*>(raw.data) : "", raw.length);
    MimeBufferFree(&raw);
    return text;
}

std::string FileText(int fd) {
    std::string text;
    char chunk[65536];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(fd, chunk, sizeof chunk, at)) > 0) {
        text.append(chunk, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

fuzz::ScriptedServer& Server() {
    static fuzz::ScriptedServer* server = new fuzz::ScriptedServer(false);
    return *server;
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    const std::string stamp = "<4711.1700000000@pop.example.jp>";
    // Two messages, the second with a line that needs dot-stuffing and a
    // Japanese subject in an encoded word.
    const std::string one = "From: a@example.jp\r\nSubject: hello\r\n\r\nbody line\r\n";
    const std::string two =
        "From: b@example.jp\r\nSubject: =?ISO-2022-JP?B?GyRCJEckOSRGJDkbKEI=?=\r\n"
        "Content-Type: text/plain; charset=ISO-2022-JP\r\n\r\n.dot first\r\nlast\r\n";
    auto stuffed = [](const std::string& message) {
        std::string out;
        size_t start = 0;
        while (start < message.size()) {
            const size_t end = message.find("\r\n", start) + 2;
            if (message[start] == '.') out += '.';
            out += message.substr(start, end - start);
            start = end;
        }
        return out;
    };
    std::vector<std::string> parts(kPartCount);
    parts[kGreeting] = "+OK POP3 server ready " + stamp + "\r\n";
    parts[kUser] = "+OK\r\n";
    parts[kPass] = "+OK logged in\r\n";
    parts[kStat] = "+OK 2 " + std::to_string(one.size() + two.size()) + "\r\n";
    parts[kList] = "+OK 2 messages\r\n1 " + std::to_string(one.size()) + "\r\n2 " +
                   std::to_string(two.size()) + "\r\n.\r\n";
    parts[kUidl] = "+OK\r\n1 whqtswO00WBw418f9t5JxYwZ\r\n2 QhdPYR:00WBw1Ph7x7\r\n.\r\n";
    parts[kRetr] = "+OK message follows\r\n" + stuffed(two) + ".\r\n";
    parts[kDele] = "+OK message 1 deleted\r\n";
    parts[kQuit] = "+OK bye\r\n";
    seeds.push_back(std::string(1, static_cast<char>(kPreview)) + Join(parts, kSeparator));
    seeds.push_back(std::string(1, static_cast<char>(kLastMessage)) + Join(parts, kSeparator));

    // APOP: the stamp's digest is the client's work; the server only answers.
    MailMd5Context md5;
    const std::string digest = MailMd5Hex(&md5, (stamp + "secret").c_str());
    parts[kUser] = "+OK maildrop has 2 messages (" + digest.substr(0, 8) + ")\r\n";
    seeds.push_back(std::string(1, static_cast<char>(kApop | kHeadersOnly)) + Join(parts, kSeparator));

    // Refusals and an empty mailbox.
    std::vector<std::string> refused = {"+OK ready\r\n", "-ERR no such user\r\n", "+OK bye\r\n"};
    seeds.push_back(std::string(1, '\0') + Join(refused, kSeparator));
    std::vector<std::string> empty = {"+OK ready " + stamp + "\r\n", "+OK\r\n", "+OK\r\n",
                                      "+OK 0 0\r\n", "+OK\r\n.\r\n", "+OK bye\r\n"};
    seeds.push_back(std::string(1, static_cast<char>(kTestLoginOnly)) + Join(empty, kSeparator));
    seeds.push_back(std::string(1, '\0') + Join(empty, kSeparator));
    // A LIST reply whose status is neither "+" nor "-": it is read as one
    // line and its listing is left for the next command.
    seeds.push_back(std::string(
        "\x04+O0.0@popK\x84\x84\x84\x84\x84\x84\x84\x84>\x0d\x0a\xff+OK\x0d\x0a\xff+OK lo"
        "g^ed in\x0d\x0a\xff+OK 2 185\x0d\x0a\xff)OK 2 messages\x0d\x0a" "1 4[\x0d\x0a" "2"
        " 136\x0d\x0a.\x0d\x0a\xff+OK\x0d\x0a" "1 wh\x0d\x0a\x0d\x0aqtswO00WB2 136\x0d\x0a"
        ".\x0d\x0a\xff+OK\x0d\x0a" "1 wh\x0d\x0a\x0d\x0aqtswO00WBwwO00WB2 136\x0d\x0a.\x0d"
        "\x0a\xffhdPYR:.exampde.jp>\x0d\x0a.\x0d\x0ap>\x0d\x0a\xff+\xff+OK\x0d\x0a\xff" "0"
        "0WB7\x0d\x0a.\x0d\x0a%+OK me+\xff\xff\xff\xffs",
        222));
    // A STAT reply with a second line after it: every later reply of the
    // session shifts by one, so the two RETRs read different replies and
    // nothing is compared.
    seeds.push_back(std::string(
        "\x08+Ojp>\x0d\x0a\xff+OK\x0d@w$j\x90\xfc\x7f\x00\x00gged in\x0d\x0a\xff+OK 2 18'"
        "\x0d\x0a\xff+OK 2 messages\x0d\x0a" "1\x00+OK ready\x0d\x0a\xff-ERR no such user"
        "\x0d\x0a\xff+OK bye\x0d\x0a.\x0d\x0ahqtswO00WBw418f9t5JxQwZ\x0d\x0a" "2 QhdPYR:0"
        "0WBw1Ph7x7\x0d\x0a.\x0d\x0a\xff+OK message `ollows\x0d\x0a" "From\x0d\x0a\x0d\x0a"
        "example.jp\x0d\x0aSubject: =?ISO-\xce\xcf\xcd\xcd\xd2\xb5\xaf\xc8" "B?GyRC1 4[\x0d"
        "\x0a" "2 136\x0d\x0a.\x0d\x0a\xff+OK\x0d\x0a" "1 whqtswO00WBw418f9t5JO-2021-JP\x0d"
        "\x0a\x0d" "7x7\x0d\x0a.\x0a..dot\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0d\x0a\x0d\x0a\x00..do"
        "t first\x0d\x0alast\x0d\x0a.\x0d\x0a\xff+\x00\x00\x00\x00\x00\x00\x00\x00ge 1 de"
        "leted\x0d\x0a\xff+OK e\x0d\x0a",
        400));
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 16)) return 0;
    const uint8_t flags = data[0];
    std::vector<std::string> parts = fuzz::Split(data + 1, size - 1, kSeparator, kPartCount);
    parts.resize(kPartCount);

    // The replies in the order of the commands of a session that succeeds;
    // a failed step ends the session early (QUIT takes the next reply). The
    // script stops after the first reply its reader cannot finish on (no
    // line end, no terminator): the server then closes at once instead of
    // leaving the client waiting.
    std::vector<std::string> script;
    // Whether every reply so far is read whole and alone, so that the two
    // RETRs get the RETR reply and not the shifted rest of an earlier one.
    bool inStep = true;
    bool retrAdded = false;
    auto add = [&](const std::string& reply, bool multiLine) {
        if (!script.empty() && !Complete(script.back(), lastMultiLine)) return;
        if (&reply == &parts[kRetr]) retrAdded = true;
        if (!retrAdded) inStep = inStep && Exact(reply, multiLine);
        script.push_back(reply);
        lastMultiLine = multiLine;
    };
    add(parts[kGreeting], false);
    add(parts[kUser], false);
    if (!(flags & kApop)) add(parts[kPass], false);
    if (!(flags & kTestLoginOnly)) {
        add(parts[kStat], false);
        add(parts[kList], true);
        add(parts[kUidl], true);
        add(parts[kRetr], true);
        add(parts[kRetr], true);  // the same reply streamed to the file
        add(parts[kDele], false);
    }
    add(parts[kQuit], false);

    fuzz::ScriptedServer& server = Server();
    server.Serve(script);
    Pop3Client client;
    Pop3ClientInit(&client);
    if (!Pop3ClientSetServer(&client, "user", "secret", "127.0.0.1", server.port(), 0)) {
        fuzz::Fail("valid server settings refused");
    }
    if (flags & kEuc) Pop3ClientSetLocalCharset(&client, "euc");
    const int32_t apop = (flags & kApop) ? 1 : 0;

    if (flags & kTestLoginOnly) {
        Pop3ClientTestLogin(&client, apop);
    } else {
        const uint32_t count = Pop3ClientStat(&client, apop);
        fuzz::Check(count <= kPop3MessageMax, "STAT count above the limit");
        fuzz::Check(count == client.messageCount, "STAT count not kept");
        if (count > 0) {
            if (Pop3ClientList(&client) != nullptr) fuzz::Check(client.sizes != nullptr, "sizes lost");
            if (char** ids = Pop3ClientUidl(&client)) {
                for (uint32_t i = 0; i <= count; ++i) {
                    if (ids[i] != nullptr) {
                        fuzz::Check(i < count, "unique ID past the count");
                        fuzz::Check(std::strpbrk(ids[i], "\r\n") == nullptr, "unique ID holds a line break");
                    }
                }
            }
            const uint32_t index = (flags & kLastMessage) ? count - 1 : 0;
            MimePart memory;
            MimePartInit(&memory);
            const int inMemory = Pop3ClientRetrieve(&client, index, &memory, (flags & kHeadersOnly) ? 1 : 0);
            const std::string memoryText = inMemory ? PartText(&memory) : std::string();
            MimePartFree(&memory);

            const int fd = memfd_create("pop3_fuzz", 0);
            if (fd < 0) fuzz::Fail("memfd_create");
            MimePart header;
            MimePartInit(&header);
            const int toFile = Pop3ClientRetrieveToFile(&client, index, fd, &header, (flags & kPreview) ? 1 : 0);
            fuzz::Check(header.previewLength >= 0 &&
                            static_cast<uint32_t>(header.previewLength) <= kMimePreviewMax,
                        "preview longer than its limit");
            MimePartFree(&header);
            const std::string fileText = FileText(fd);
            close(fd);

            std::string message;
            bool headerDot = false;
            if (inMemory && toFile && !(flags & kHeadersOnly) && inStep &&
                WellFormedMessage(parts[kRetr], &message, &headerDot)) {
                fuzz::Check(memoryText == fileText, "RETR to memory and to a file differ");
                if (!headerDot) fuzz::Check(fileText == message, "RETR differs from the unstuffed reply");
            }
            const int32_t first = 0;
            Pop3ClientDelete(&client, &first, 1);
        }
    }
    Pop3ClientGetError(&client);
    Pop3ClientFree(&client);
    server.Finish();
    return 0;
}
