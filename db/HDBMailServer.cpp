/*
 * Copies the system's mail settings into plain strings and numbers, so later changes to the
 * configuration don't reach a snapshot already taken. Create reads each setting by name, and a
 * missing configuration reads as if every setting were empty.
 */
#include "db/HDBMailServer.h"

#include <string.h>

#include <cstdlib>

#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "system/HSystemSettings.h"

namespace {

std::string Text(HObject* config, const char* name) {
    const HValue& value = config != nullptr ? config->GetValue(name) : HValue::Empty;
    return value.IsEmpty() ? std::string() : std::string(value.GetText());
}

// The integer of a setting (a text read as a decimal number); `empty` when
// the setting is empty.
int32_t Int(HObject* config, const char* name, int32_t empty) {
    const HValue& value = config != nullptr ? config->GetValue(name) : HValue::Empty;
    if (value.IsEmpty()) return empty;
    return static_cast<int32_t>(std::strtol(value.GetText(), nullptr, 10));
}

// The overwrite must come before clear, while size() still covers the characters. Unlike a plain
// memset, explicit_bzero is not dropped by the optimizer as a useless store.
void Wipe(std::string& secret) {
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

HDBMailServer* HDBMailServer::Create() {
    auto* server = new HDBMailServer();
    HObject* config = GetMailConfig();
    server->m_sender = Text(config, "Mail");
    server->m_smtpHost = Text(config, "SMTP");
    // Without an SMTP host the remaining members keep their initial values: both ports are 0 here,
    // not 25 and 110, and no password is copied.
    if (server->m_smtpHost.empty()) return server;
    // Only an empty setting takes the default; a text without leading digits reads as 0, not 25.
    server->m_smtpPort = Int(config, "SMTPPort", 25);
    server->m_smtpEncryption = Int(config, "SMTPEncryptionType", 0);
    server->m_popBeforeSMTP = Int(config, "POPBeforeSMTP", 0);
    server->m_apop = Int(config, "APOP", 0);
    server->m_waitBeforeSMTP = Int(config, "WaitingTimeBeforeSMTP", 0);
    server->m_pop3Host = Text(config, "POP3");
    server->m_pop3Port = Int(config, "POP3Port", 110);
    server->m_pop3Encryption = Int(config, "POP3EncryptionType", 0);
    server->m_pop3User = Text(config, "Name");
    server->m_pop3Password = Text(config, "_Password");
    server->m_smtpAuth = Int(config, "SMTPAuth", 0);
    server->m_smtpType = Int(config, "SMTPType", 0);
    server->m_smtpUser = Text(config, "SMTPName");
    server->m_smtpPassword = Text(config, "_SMTPPassword");
    return server;
}

HDBMailServer::~HDBMailServer() {
    Wipe(m_pop3Password);
    Wipe(m_smtpPassword);
}
