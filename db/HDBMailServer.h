#ifndef DB_HDBMAILSERVER_H_
#define DB_HDBMAILSERVER_H_

// A snapshot of the system's mail settings for the notification mails, made
// fresh on every call and owned by the global object list.

#include <cstdint>
#include <string>

#include "db/HDBOptimizer.h"

class HDBMailServer : public HDBObjectCreator {
public:
    // A new snapshot of "Config" > "MailConfig", entered in the object list;
    // the caller does not own it.
    static HDBMailServer* Create();
    // The passwords are wiped before the memory is given back.
    ~HDBMailServer() override;

    // Null when the setting is empty.
    const char* GetSender() const { return m_sender.empty() ? nullptr : m_sender.c_str(); }
    const char* GetSMTPHost() const { return m_smtpHost.empty() ? nullptr : m_smtpHost.c_str(); }
    int32_t GetSMTPPort() const { return m_smtpPort; }
    int32_t GetSMTPEncryptionType() const { return m_smtpEncryption; }
    int32_t GetPOPBeforeSMTP() const { return m_popBeforeSMTP; }
    int32_t GetAPOP() const { return m_apop; }
    int32_t GetWaitBeforeSMTP() const { return m_waitBeforeSMTP; }
    const std::string& GetPOP3Host() const { return m_pop3Host; }
    int32_t GetPOP3Port() const { return m_pop3Port; }
    int32_t GetPOP3EncryptionType() const { return m_pop3Encryption; }
    const std::string& GetPOP3User() const { return m_pop3User; }
    const std::string& GetPOP3Password() const { return m_pop3Password; }
    int32_t GetSMTPAuth() const { return m_smtpAuth; }
    int32_t GetSMTPType() const { return m_smtpType; }
    const std::string& GetSMTPUser() const { return m_smtpUser; }
    const std::string& GetSMTPPassword() const { return m_smtpPassword; }

protected:
    HDBMailServer() = default;

private:
    std::string m_sender;
    std::string m_smtpHost;
    int32_t m_smtpPort = 0;
    int32_t m_smtpEncryption = 0;
    int32_t m_popBeforeSMTP = 0;
    int32_t m_apop = 0;
    int32_t m_waitBeforeSMTP = 0;
    std::string m_pop3Host;
    int32_t m_pop3Port = 0;
    int32_t m_pop3Encryption = 0;
    std::string m_pop3User;
    std::string m_pop3Password;
    int32_t m_smtpAuth = 0;
    int32_t m_smtpType = 0;
    std::string m_smtpUser;
    std::string m_smtpPassword;
};

#endif  // DB_HDBMAILSERVER_H_
