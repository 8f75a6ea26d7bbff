#ifndef TESTS_QORINOBJECT_MAIL_MAILTESTSUPPORT_H_
#define TESTS_QORINOBJECT_MAIL_MAILTESTSUPPORT_H_

// Shared by the mail tests: Python as an oracle (a script run on an input
// file), hexadecimal helpers, a capture of the page output stream through a
// pipe, and received mails stored in the login user's personal database with
// their raw text in the data file "Personal/<user ID>/<mail ID>".

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "QorinObject/Mail/HMail.h"
#include "QorinObject/ModuleTestDriver.h"
#include "VESKTools/HPageOutput.h"
#include "maillib/MimePart.h"
#include "maillib/PythonOracle.h"

namespace oracle_hex {
using oracle::Hex;
using oracle::Unhex;
}  // namespace oracle_hex

namespace mail_test {

using oracle::WriteTemp;

// Output of `env python3 script input`; *ok false when it failed.
inline std::string RunPythonScript(const std::string& script, const std::string& input, bool* ok,
                                   const std::string& environment) {
    return oracle::RunPython(script, input, ok, "PYTHONIOENCODING=utf-8 " + environment);
}

// Everything written to the page output stream while it lives; a reader
// thread drains the pipe so that large writes never block.
class OutputCapture {
public:
    OutputCapture() {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_read = fds[0];
        m_stream = fdopen(fds[1], "w");
        m_reader = std::thread([this] {
            char chunk[65536];
            ssize_t n;
            while ((n = read(m_read, chunk, sizeof chunk)) > 0)
                m_text.append(chunk, static_cast<size_t>(n));
        });
        HPageOutput::Instance().SetStream(m_stream);
    }
    ~OutputCapture() { Finish(); }
    // Restores the stream and answers what was written.
    const std::string& Finish() {
        if (m_stream != nullptr) {
            HPageOutput::Instance().SetStream(stdout);
            std::fclose(m_stream);
            m_stream = nullptr;
            m_reader.join();
            close(m_read);
        }
        return m_text;
    }

private:
    int m_read = -1;
    FILE* m_stream = nullptr;
    std::thread m_reader;
    std::string m_text;
};

// The decoded header of a raw message as the receive step stores it
// (encoded words decoded, UTF-8 to Shift_JIS with the geta mark).
inline std::string DecodedHeader(const std::string& raw, const char* name) {
    MimePart part;
    MimePartInit(&part);
    MimePartLoad(&part, raw.data(), static_cast<int32_t>(raw.size()), 3);
    MimeBuffer out;
    MimeBufferInit(&out);
    std::string value;
    if (MimePartGetHeader(&part, name, &out, nullptr) && out.data != nullptr) {
        value.assign(reinterpret_cast<char*>(out.data), out.length);
    }
    MimeBufferFree(&out);
    MimePartFree(&part);
    return value;
}

class MailTest : public module_test::ModuleTest {
protected:
    // A new mail of the login user (index 0 logs in first), stored under the
    // personal root with its raw text as its data file and its location set
    // through the name interface, as a page does. The header values the
    // receive step keeps are stored as properties.
    HMail* StoreMail(const std::string& raw, bool storeHeaders = true) {
        if (System().GetLoginUser() == nullptr) Login(0);
        HDatabase* database = PersonalDatabase();
        auto* mail = dynamic_cast<HMail*>(database->CreateObject("Mail"));
        EXPECT_NE(mail, nullptr);
        if (mail == nullptr) return nullptr;
        EXPECT_EQ(Personal()->SetObject(("Mail" + std::to_string(++m_mails)).c_str(), mail), 1);
        const std::string uid = std::to_string(System().GetLoginUser()->GetOID());
        WriteDataFile({"Personal", uid, std::to_string(mail->GetOID())}, raw);
        if (storeHeaders) {
            for (const char* name : {"From", "To", "Cc", "Subject"}) {
                const std::string value = DecodedHeader(raw, name);
                if (!value.empty())
                    mail->SetStringN(name, value.data(), static_cast<int32_t>(value.size()));
            }
            const std::string type = DecodedHeader(raw, "Content-Type");
            if (!type.empty()) mail->SetString("CT", type.c_str());
            mail->SetInt("Size", static_cast<int32_t>(raw.size()));
        }
        mail->SetValue("Prefix", HValue("Personal"));
        mail->SetValue("Key", HValue(uid.c_str()));
        return mail;
    }

    int m_mails = 0;
};

inline std::string Text(const HValue& value) {
    const HBaseString& s = value.GetString();
    if (value.GetType() == HValue::TYPE_STRING)
        return std::string(s.GetText(), static_cast<size_t>(s.GetLength()));
    return value.GetText();
}

}  // namespace mail_test

#endif  // TESTS_QORINOBJECT_MAIL_MAILTESTSUPPORT_H_
