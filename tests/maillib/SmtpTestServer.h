// A scripted SMTP server for the client tests, on the loopback server of
// LoopbackServer.h: it answers every command as a small permissive server
// would, records the command lines and the DATA text as received, checks
// AUTH PLAIN, LOGIN and CRAM-MD5 against its own user and password (HMAC by
// OpenSSL, independent of the library's MD5), and lets a test replace the
// answer to any command.
#ifndef TESTS_MAILLIB_SMTPTESTSERVER_H_
#define TESTS_MAILLIB_SMTPTESTSERVER_H_

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "LoopbackServer.h"

namespace smtptest {

inline std::string Base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

inline std::string Unbase64(const std::string& text) {
    if (text.empty()) return {};
    std::string out(3 * (text.size() / 4) + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return "<bad base64>";
    size_t size = static_cast<size_t>(n);
    if (text.size() >= 1 && text[text.size() - 1] == '=') --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

inline std::string HmacMd5Hex(const std::string& key, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &n);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

struct Script {
    std::string user = "alice";
    std::string password = "s3cret";
    std::string greeting = "220 loopback ESMTP ready";
    std::string challenge = "<1896.697170952@postoffice.example.net>";
    SSL_CTX* tls = nullptr;      // for STARTTLS and TLS on connect
    bool tlsOnConnect = false;
    bool passwordFirst = false;  // AUTH LOGIN asks for the password first
    bool dropAtQuit = false;     // closes without answering QUIT
    // Returns a reply (with its CR LF) to send instead of the normal answer to
    // the n-th command line (0-based), or "" for the normal answer. A reply
    // given for STARTTLS, DATA or AUTH stops that command's normal work.
    std::function<std::string(const std::string& line, size_t n)> override;

    std::vector<std::string> commands;  // every line received outside DATA
    std::string data;                   // the DATA text as received (stuffed)
    std::string authDecoded;            // the decoded credential of the last AUTH
    int messages = 0;                   // DATA texts completed with "."
    bool sawQuit = false;

    void Serve(loopback::Peer& peer) {
        if (tlsOnConnect && !peer.StartTls(tls)) return;
        peer.Send(greeting + "\r\n");
        std::string line;
        while (peer.ReadLine(&line)) {
            commands.push_back(line);
            if (override) {
                const std::string reply = override(line, commands.size() - 1);
                if (!reply.empty()) {
                    peer.Send(reply);
                    if (line == "QUIT") {
                        sawQuit = true;
                        return;
                    }
                    continue;
                }
            }
            std::string verb = line.substr(0, line.find(' '));
            for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
            if (verb == "EHLO") {
                peer.Send("250-loopback greets you\r\n250-AUTH PLAIN LOGIN CRAM-MD5\r\n250-8BITMIME\r\n250 STARTTLS\r\n");
            } else if (verb == "HELO") {
                peer.Send("250 loopback\r\n");
            } else if (verb == "STARTTLS") {
                peer.Send("220 2.0.0 ready to start TLS\r\n");
                if (!peer.StartTls(tls)) return;
            } else if (verb == "AUTH") {
                if (!Auth(peer, arg)) return;
            } else if (verb == "MAIL" || verb == "RCPT" || verb == "RSET" || verb == "NOOP") {
                peer.Send("250 2.1.0 ok\r\n");
            } else if (verb == "DATA") {
                peer.Send("354 end data with <CR><LF>.<CR><LF>\r\n");
                data.clear();
                std::string body;
                while (peer.ReadLine(&body) && body != ".") data += body + "\r\n";
                ++messages;
                peer.Send("250 2.0.0 queued as 12345\r\n");
            } else if (verb == "QUIT") {
                sawQuit = true;
                if (!dropAtQuit) peer.Send("221 2.0.0 bye\r\n");
                return;
            } else {
                peer.Send("500 5.5.2 unrecognised command\r\n");
            }
        }
    }

    bool Auth(loopback::Peer& peer, const std::string& arg) {
        const std::string mechanism = arg.substr(0, arg.find(' '));
        std::string answer;
        if (mechanism == "PLAIN") {
            authDecoded = Unbase64(arg.substr(arg.find(' ') + 1));
            const bool ok = authDecoded == user + std::string(1, '\0') + user + std::string(1, '\0') + password;
            peer.Send(ok ? "235 2.7.0 accepted\r\n" : "535 5.7.8 bad credentials\r\n");
            return true;
        }
        if (mechanism == "LOGIN") {
            std::string first, second;
            peer.Send(std::string("334 ") + Base64(passwordFirst ? "Password:" : "Username:") + "\r\n");
            if (!peer.ReadLine(&first)) return false;
            commands.push_back(first);
            peer.Send(std::string("334 ") + Base64(passwordFirst ? "Username:" : "Password:") + "\r\n");
            if (!peer.ReadLine(&second)) return false;
            commands.push_back(second);
            const std::string u = Unbase64(passwordFirst ? second : first);
            const std::string p = Unbase64(passwordFirst ? first : second);
            authDecoded = u + "/" + p;
            peer.Send(u == user && p == password ? "235 2.7.0 accepted\r\n" : "535 5.7.8 bad credentials\r\n");
            return true;
        }
        if (mechanism == "CRAM-MD5") {
            peer.Send("334 " + Base64(challenge) + "\r\n");
            if (!peer.ReadLine(&answer)) return false;
            commands.push_back(answer);
            authDecoded = Unbase64(answer);
            const bool ok = authDecoded == user + " " + HmacMd5Hex(password, challenge);
            peer.Send(ok ? "235 2.7.0 accepted\r\n" : "535 5.7.8 bad credentials\r\n");
            return true;
        }
        peer.Send("504 5.5.4 unknown mechanism\r\n");
        return true;
    }
};

}  // namespace smtptest

#endif  // TESTS_MAILLIB_SMTPTESTSERVER_H_
