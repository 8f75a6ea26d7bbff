// libFuzzer target for outgoing-mail composition: the address setters, the
// header, body and attachment setters and the address-list splitter take
// arbitrary text, and the message writer then turns the record into the text
// sent after DATA (written to a socket pair whose far end is drained). The
// input's first byte picks the charsets; the rest is split at NUL bytes into
// From, To list, Subject, body, attachment name and attachment type.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "VESKTools/HPtrList.h"
#include "maillib/CSocketIO.h"
#include "maillib/SmtpMessage.h"
#include "maillib/internal/SmtpMessageInt.h"
#include "FuzzSupport.h"

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.emplace_back(std::string("\x20", 1) + "Sender <from@example.jp>" + '\0' + "\x93\xfa\x96\x7b <to@example.jp>, cc@example.jp" +
                       '\0' + "Subject \x93\xfa\x96\x7b" + '\0' + "body\n.dot line\n" + '\0' + "X-Note" + '\0' + "a.txt");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    std::vector<std::string> fields(6);
    size_t field = 0;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0 && field + 1 < fields.size()) {
            ++field;
        } else if (data[i] != 0) {
            fields[field] += static_cast<char>(data[i]);
        }
    }

    {
        HStringList out;
        SmtpParseHeaderWords(fields[1].c_str(), &out, selector & 1, (selector >> 1) & 1);
    }

    SmtpMessage m;
    SmtpMessageInit(&m);
    if (selector & 4) SmtpMessageSetCharset(&m, "us-ascii");
    if (selector & 8) SmtpMessageSetLocalCharset(&m, "euc");
    SmtpMessageSetFrom(&m, fields[0].c_str());
    SmtpMessageSetSender(&m, fields[0].c_str());
    SmtpMessageAddTo(&m, fields[1].c_str());
    SmtpMessageAddBcc(&m, fields[1].c_str());
    SmtpMessageSetSubject(&m, fields[2].c_str());
    SmtpMessageAddXHeader(&m, fields[4].c_str(), fields[2].c_str());
    SmtpMessageSetBody(&m, fields[3].c_str(), (selector & 16) ? "text/html" : "text/plain");
    if (selector & 32) {
        SmtpMessageAddAttachment(&m, fields[3].data(), static_cast<int32_t>(fields[3].size()),
                                 fields[5].empty() ? nullptr : fields[5].c_str(), fields[4].c_str(),
                                 selector & 64);
    }

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
        std::thread drain([fd = fds[1]] {
            char chunk[65536];
            while (recv(fd, chunk, sizeof chunk, 0) > 0) {
            }
        });
        {
            CSmtpSocketIO connection;
            connection.socketFd = fds[0];
            connection.connectStatus = 0;
            connection.SetTimeout(1000);
            MimeBuffer capture;
            MimeBufferInit(&capture);
            SmtpTextSink sink(&connection, &capture);
            char boundary[kSmtpBoundarySize];
            if (SmtpMakeBoundary(boundary)) SmtpWriteMessageText(&m, &sink, boundary);
            sink.Flush();
            MimeBufferFree(&capture);
        }  // closes fds[0], which ends the drain
        drain.join();
        close(fds[1]);
    }
    SmtpMessageFree(&m);
    return 0;
}
