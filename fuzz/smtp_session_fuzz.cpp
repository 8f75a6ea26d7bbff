// libFuzzer target for the SMTP client's session: a scripted server on
// 127.0.0.1 answers a whole send (or a connection test) from the input's
// replies: the greeting, the EHLO capabilities (or HELO), the AUTH LOGIN
// prompts, AUTH PLAIN, the CRAM-MD5 challenge, MAIL, RCPT, DATA, the reply
// after the message text and QUIT. Byte 0 holds the session flags; the rest
// is cut into the replies at every 0xFF byte.
//
// Beyond "no crash": every command line is one the client may send; the
// AUTH LOGIN answers are the user and the password a prompt asked for; a
// CRAM-MD5 answer over a well-formed challenge is the user and the HMAC-MD5
// OpenSSL computes; and after a successful send the server received exactly
// the captured message text.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ScriptedServer.h"
#include "VESKTools/HBase64.h"
#include "maillib/MimeBuffer.h"
#include "maillib/SmtpMessage.h"

namespace {

enum : uint8_t {
    kAuthMask = 3,  // 0 none, 1 LOGIN, 2 PLAIN, 3 CRAM-MD5
    kMoreRecipients = 4,
    kTestOnly = 8,
    kLongPassword = 16,  // over 64 bytes: CRAM-MD5 keys with its MD5
    kCapture = 32,
};

const std::string kSeparator = "\xFF";
const char kUser[] = "alice";
const char kShortPassword[] = "s3cret";
const std::string kLongPasswordText(80, 'p');

// Reply parts: greeting, EHLO/HELO, three AUTH replies, MAIL, RCPT (for
// every recipient), DATA, the end of the text, QUIT.
enum Part { kGreeting, kHello, kAuth1, kAuth2, kAuth3, kMail, kRcpt, kData, kDataEnd, kQuit, kPartCount };

// Whether the client's reply reader can finish on the reply alone (the
// reply's last line, or a line it refuses).
bool Complete(const std::string& reply) {
    size_t scan = 0;
    for (;;) {
        const size_t lf = reply.find('\n', scan);
        if (lf == std::string::npos) return false;
        const size_t length = lf - scan;
        if (length < 3) return true;
        if (reply[lf - 1] == '\r' && (length < 4 || reply[scan + 3] != '-')) return true;
        scan = lf + 1;
    }
}

std::string Base64(const std::string& bytes) {
    std::string out(HBase64EncodedSize(bytes.size()), '\0');
    HBase64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
    return out;
}

// Strict base64 (the alphabet, padding only at the end, whole groups), so
// that any decoder gives the same bytes.
bool StrictBase64(const std::string& text, std::string* bytes) {
    if (text.size() % 4 != 0) return false;
    size_t pad = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            if (i + 2 < text.size()) return false;
            ++pad;
        } else if (pad != 0 || std::strchr(kHBase64Alphabet, c) == nullptr || c == '\0') {
            return false;
        }
    }
    bytes->assign(text.size() / 4 * 3, '\0');
    if (!text.empty() &&
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes->data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) < 0) {
        return false;
    }
    bytes->resize(bytes->size() - pad);
    return true;
}

std::string CramAnswer(const std::string& password, const std::string& challenge) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_md5(), password.data(), static_cast<int>(password.size()),
         reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), digest, &n);
    std::string answer = std::string(kUser) + " ";
    char two[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        answer += two;
    }
    return answer;
}

// The text of a 334 prompt: from the fifth byte to the first CR LF.
std::string PromptText(const std::string& reply) {
    const std::string text = reply.size() > 4 ? reply.substr(4) : std::string();
    return text.substr(0, text.find("\r\n"));
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

fuzz::ScriptedServer& Server() {
    static fuzz::ScriptedServer* server = new fuzz::ScriptedServer(true);
    return *server;
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    std::vector<std::string> parts(kPartCount);
    parts[kGreeting] = "220 mail.example.jp ESMTP ready\r\n";
    parts[kHello] =
        "250-mail.example.jp greets you\r\n250-PIPELINING\r\n250-SIZE 10240000\r\n"
        "250-AUTH LOGIN PLAIN CRAM-MD5\r\n250-STARTTLS\r\n250 8BITMIME\r\n";
    parts[kMail] = "250 2.1.0 Ok\r\n";
    parts[kRcpt] = "250 2.1.5 Ok\r\n";
    parts[kData] = "354 End data with <CR><LF>.<CR><LF>\r\n";
    parts[kDataEnd] = "250 2.0.0 Ok: queued as 4711\r\n";
    parts[kQuit] = "221 2.0.0 Bye\r\n";
    // No authentication, HELO.
    {
        std::vector<std::string> plain = parts;
        plain[kHello] = "250 mail.example.jp\r\n";
        seeds.push_back(std::string(1, static_cast<char>(kCapture)) + Join(plain, kSeparator));
        seeds.push_back(std::string(1, static_cast<char>(kTestOnly | kMoreRecipients)) +
                        Join(plain, kSeparator));
    }
    // AUTH LOGIN: the prompts in either order.
    parts[kAuth1] = "334 " + Base64("Username:") + "\r\n";
    parts[kAuth2] = "334 " + Base64("Password:") + "\r\n";
    parts[kAuth3] = "235 2.7.0 Authentication successful\r\n";
    seeds.push_back(std::string(1, static_cast<char>(1 | kCapture | kMoreRecipients)) + Join(parts, kSeparator));
    std::swap(parts[kAuth1], parts[kAuth2]);
    seeds.push_back(std::string(1, static_cast<char>(1)) + Join(parts, kSeparator));
    // AUTH PLAIN.
    parts[kAuth1] = "235 2.7.0 Authentication successful\r\n";
    seeds.push_back(std::string(1, static_cast<char>(2 | kCapture)) + Join(parts, kSeparator));
    // CRAM-MD5 with the challenge of RFC 2195.
    parts[kAuth1] = "334 " + Base64("<1896.697170952@postoffice.reston.mci.net>") + "\r\n";
    parts[kAuth2] = "235 2.7.0 Authentication successful\r\n";
    seeds.push_back(std::string(1, static_cast<char>(3 | kCapture)) + Join(parts, kSeparator));
    seeds.push_back(std::string(1, static_cast<char>(3 | kLongPassword | kTestOnly)) + Join(parts, kSeparator));
    // Refusals: a recipient, the authentication, the greeting.
    {
        std::vector<std::string> refused = parts;
        refused[kRcpt] = "550 5.1.1 No such user\r\n";
        seeds.push_back(std::string(1, static_cast<char>(3 | kMoreRecipients)) + Join(refused, kSeparator));
        refused[kAuth2] = "535 5.7.8 Authentication failed\r\n";
        seeds.push_back(std::string(1, static_cast<char>(3)) + Join(refused, kSeparator));
        refused[kGreeting] = "554 no service\r\n";
        seeds.push_back(std::string(1, '\0') + Join(refused, kSeparator));
    }
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 16)) return 0;
    const uint8_t flags = data[0];
    const int32_t auth = flags & kAuthMask;
    std::vector<std::string> parts = fuzz::Split(data + 1, size - 1, kSeparator, kPartCount);
    parts.resize(kPartCount);
    const int recipients = (flags & kMoreRecipients) ? 3 : 1;

    // The replies of a session that succeeds, up to the first one the
    // client's reader cannot finish on.
    std::vector<std::string> script;
    auto add = [&](const std::string& reply) {
        if (!script.empty() && !Complete(script.back())) return;
        script.push_back(reply);
    };
    add(parts[kGreeting]);
    add(parts[kHello]);
    const int authReplies = auth == 1 ? 3 : auth == 2 ? 1 : auth == 3 ? 2 : 0;
    for (int i = 0; i < authReplies; ++i) add(parts[kAuth1 + i]);
    if (flags & kTestOnly) {
        add(parts[kMail]);  // the reply to RSET
    } else {
        add(parts[kMail]);
        for (int i = 0; i < recipients; ++i) add(parts[kRcpt]);
        add(parts[kData]);
        add(parts[kDataEnd]);
    }
    add(parts[kQuit]);

    fuzz::ScriptedServer& server = Server();
    server.Serve(script);

    const std::string password = (flags & kLongPassword) ? kLongPasswordText : kShortPassword;
    SmtpMessage m;
    SmtpMessageInit(&m);
    SmtpSetServer(&m, "127.0.0.1", server.port(), kSmtpEncryptNone);
    if (auth != 0 && SmtpSetAuth(&m, static_cast<uint32_t>(auth), kUser, password.c_str()) != auth) {
        fuzz::Fail("valid credentials refused");
    }
    SmtpMessageSetFrom(&m, "Sender <sender@example.jp>");
    SmtpMessageAddTo(&m, "to@example.jp");
    if (recipients > 1) {
        SmtpMessageAddCc(&m, "cc@example.jp");
        SmtpMessageAddBcc(&m, "bcc@example.jp");
    }
    SmtpMessageSetSubject(&m, "session");
    SmtpMessageSetBody(&m, "first line\n.starts with a dot\nlast line\n", "text/plain");

    MimeBuffer capture;
    MimeBufferInit(&capture);
    int sent = 0;
    if (flags & kTestOnly) {
        SmtpClientTestConnection(&m);
    } else {
        sent = SmtpMessageSend(&m, (flags & kCapture) ? &capture : nullptr);
    }
    SmtpGetError(&m);
    SmtpMessageFree(&m);
    server.Finish();

    // What the server saw.
    static const char* const kVerbs[] = {"EHLO ", "HELO ", "AUTH LOGIN", "AUTH PLAIN ", "AUTH CRAM-MD5",
                                         "MAIL FROM:<", "RCPT TO:<", "DATA", "RSET", "QUIT"};
    const std::vector<std::string>& commands = server.commands;
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::string& line = commands[i];
        fuzz::Check(line.find('\r') == std::string::npos && line.find('\0') == std::string::npos,
                    "a command line holds CR or NUL");
        // After DATA the server may have taken the message text for commands.
        if (line == "DATA") break;
        bool known = false;
        for (const char* verb : kVerbs) known = known || StartsWith(line, verb);
        if (known) continue;
        // Otherwise an answer inside AUTH: the reply it answers is the
        // script's entry after the command (the greeting is entry 0).
        fuzz::Check(auth == 1 || auth == 3, "a line that is no command outside AUTH");
        fuzz::Check(i < script.size(), "more lines than replies");
        const std::string prompt = PromptText(script[i]);
        std::string asked;
        if (auth == 1) {
            fuzz::Check(StrictBase64(line, &asked), "an AUTH LOGIN answer that is no base64");
            std::string decodedPrompt;
            if (StrictBase64(prompt, &decodedPrompt)) {
                const bool forUser = strncasecmp(decodedPrompt.c_str(), "username", 8) == 0;
                const bool forPassword = strncasecmp(decodedPrompt.c_str(), "password", 8) == 0;
                if (forUser) fuzz::Check(asked == kUser, "AUTH LOGIN answered a user prompt with something else");
                if (forPassword) {
                    fuzz::Check(asked == password, "AUTH LOGIN answered a password prompt with something else");
                }
            }
        } else {
            std::string challenge;
            fuzz::Check(StrictBase64(line, &asked), "a CRAM-MD5 answer that is no base64");
            if (StrictBase64(prompt, &challenge)) {
                fuzz::Check(asked == CramAnswer(password, challenge), "CRAM-MD5 answer differs from OpenSSL's HMAC");
            }
        }
    }
    // (A server that answered DATA without 354 took the text for commands.)
    if (sent && (flags & kCapture) && server.dataEnded) {
        const std::string captured(capture.data != nullptr ? reinterpret_cast<const char*>(capture.data) : "",
                                   capture.length);
        fuzz::Check(captured == server.dataText, "the server received other text than was captured");
    }
    MimeBufferFree(&capture);
    return 0;
}
