#ifndef DB_HDBMAILRECORDCONF_H_
#define DB_HDBMAILRECORDCONF_H_

// Settings of a database's mail-to-record import: the child "MailRecord"
// ("DBMailRecordConf") of the database's inner object. Named values:
// "IsValid", "POP3Server", "POP3Port" (text, read as a decimal 16-bit
// number; 0 means 110), "POP3Account", "_POP3Password", "POP3EncryptionType"
// (0 none, 1 TLS on connect, 2 STARTTLS), "_SMTPPassword", "APOP", the field
// IDs "FromFieldID", "SubjectFieldID", "DateFieldID", "ContentFieldID",
// "FileFieldID", "MailSourceFieldID", "ReceiveAdmittedAddress",
// "LimittedMailSize", "NotDeleteServerMail", "DeleteServerMailNotAdmitted"
// and "MTime" (last change of the admitted senders). Flags are the integer
// 1 or absent. Children: "FieldHeaders" (entries "FID" + "Header": a header
// line that goes into a field), "Admitted" (entries "UID", a user admitted
// by the user's "Mail", or "Address", a text the sender must contain),
// "NotDeletedMailUIDs" ("Items": UIDs of mails left on the server, sorted
// by byte order, unique) and "ReceivedInfo" ("Object": the receiving run's
// own data).
//
// The passwords are stored as the import run reads them; their names start
// with "_", so pages and requests never see them.
//
// Failures: HServerException 501 (a field or user that does not exist;
// "ReceivedInfo" without settings), HQorinException 13681-13687 (a field of
// the wrong type for its role), 13688 / 13689 (admitted user without an
// address, empty admitted address), 13893 (login test failed otherwise),
// HMailException 1101, 1121, 1122, 11102 (login test) and HToolsException 2
// (the POP3 client cannot be set up).

#include <cstdint>
#include <functional>

#include "VESKTools/HString.h"
#include "odb/HContainerList.h"
#include "odb/HTarget.h"

// "DBMailRecordFieldConf": "FID" and "Header".
class HDBMailRecordFieldConf : public HTarget {
public:
    explicit HDBMailRecordFieldConf(HDatabase* database) : HTarget(database) {}
    ~HDBMailRecordFieldConf() override;
    const char* GetClassName() override;
};

class HDBMailRecordFieldConfList : public HContainerList {
public:
    explicit HDBMailRecordFieldConfList(HDatabase* database) : HContainerList(database) {}
    ~HDBMailRecordFieldConfList() override;
    const char* GetClassName() override;
};

// "DBMailRecordAdmitted": "UID" or "Address".
class HDBMailRecordAdmitted : public HTarget {
public:
    explicit HDBMailRecordAdmitted(HDatabase* database) : HTarget(database) {}
    ~HDBMailRecordAdmitted() override;
    const char* GetClassName() override;
    // An address entry: its non-empty "Address" occurs in the sender text
    // (letter case counts). A user entry: user entries are valid and the
    // user's "Mail" equals the sender text, case ignored.
    virtual bool Matches(const char* sender, bool userEntriesValid);
};

class HDBMailRecordAdmittedList : public HContainerList {
public:
    explicit HDBMailRecordAdmittedList(HDatabase* database) : HContainerList(database) {}
    ~HDBMailRecordAdmittedList() override;
    const char* GetClassName() override;
    virtual bool IsAdmitted(const char* sender, bool userEntriesValid);

    // The entry of that user, made when missing: HServerException 501 for a
    // user that does not exist, HQorinException 13688 for one whose "Mail"
    // is blank.
    HObject* AddUser(uint32_t uid);
    // The entry whose "Address" equals the trimmed text (case ignored), made
    // when missing; HQorinException 13689 for a blank text.
    HObject* AddAddress(const char* text);
    void RemoveUserEntries();
};

class HDBMailRecordConf : public HTarget {
public:
    static constexpr int32_t kDefaultMailSize = 3072;
    static constexpr int32_t kDefaultPOP3Port = 110;

    explicit HDBMailRecordConf(HDatabase* database) : HTarget(database) {}
    ~HDBMailRecordConf() override;

    // "NoField" (HasNoField) and "IsValidAdmittedUser" answer 1 or the
    // empty value; other names the stored value.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;

    virtual void Reset();
    // Takes the other's settings (the field IDs through their checks), its
    // header list and its admitted senders; not "_SMTPPassword" and not the
    // kept mails.
    virtual void CopyFrom(HDBMailRecordConf* other);

    virtual bool IsValid();
    virtual const char* GetPOP3Server();
    virtual const char* GetPOP3Account();
    virtual const char* GetPOP3Password();
    virtual const char* GetPOP3Port();
    virtual int32_t GetPOP3EncryptionType();
    virtual const char* GetSMTPPassword();
    virtual bool GetAPOP();
    virtual uint32_t GetFromFieldID();
    virtual uint32_t GetSubjectFieldID();
    virtual uint32_t GetDateFieldID();
    virtual uint32_t GetContentFieldID();
    virtual uint32_t GetFileFieldID();
    virtual uint32_t GetMailSourceFieldID();
    virtual bool GetReceiveAdmittedAddress();
    virtual int32_t GetLimittedMailSize();
    virtual bool GetNotDeleteServerMail();
    virtual bool GetDeleteServerMailNotAdmitted();
    // No field ID of the settings or of the header list names an existing
    // field.
    virtual bool HasNoField();

    virtual void SetValid(bool on);
    virtual void SetPOP3Server(const char* text);
    virtual void SetPOP3Account(const char* text);
    virtual void SetPOP3Password(const char* text);
    virtual void SetPOP3Port(const char* text);
    virtual void SetSMTPPassword(const char* text);
    virtual void SetAPOP(bool on);
    // 0 removes the value; else the field must exist (501) and be of the
    // role's type (13681-13687).
    virtual void SetFromFieldID(uint32_t fid);
    virtual void SetSubjectFieldID(uint32_t fid);
    virtual void SetDateFieldID(uint32_t fid);
    virtual void SetContentFieldID(uint32_t fid);
    virtual void SetFileFieldID(uint32_t fid);
    virtual void SetMailSourceFieldID(uint32_t fid);
    virtual void SetReceiveAdmittedAddress(bool on);
    virtual void SetLimittedMailSize(int32_t size);
    virtual void SetNotDeleteServerMail(bool on);
    virtual void SetDeleteServerMailNotAdmitted(bool on);
    virtual void SetPOP3EncryptionType(int32_t type);

    // Nothing for field 0 or an empty name; else a String or Text field
    // (13684) gets a new entry.
    virtual void AddFieldHeader(uint32_t fid, const char* header);
    virtual void ClearFieldHeaders();
    // The "Header" of the first entry of that field, or null.
    virtual const char* GetFieldHeader(uint32_t fid);
    virtual HDBMailRecordFieldConfList* GetFieldHeaders();

    virtual bool IsAdmitted(const char* sender);
    // Each first drops the user entries when they are stale, then adds;
    // a missing user, one without an address or a blank text adds nothing.
    virtual void AddAdmittedUser(uint32_t uid);
    virtual void AddAdmittedAddress(const char* text);
    virtual void RemoveAdmitted(uint32_t entryID);
    virtual void ClearAdmitted();
    virtual HDBMailRecordAdmittedList* GetAdmitted();

    virtual bool IsNotDeletedMailUID(const char* uid);
    virtual void AddNotDeletedMailUID(const char* uid);
    virtual void RemoveNotDeletedMailUID(const char* uid);
    virtual void ClearNotDeletedMailUIDs();

    // Logs in to the mailbox and out again; throws what failed.
    virtual void TestLogin();
    // False when the data was taken over from another installation after
    // the admitted senders last changed (their user IDs name that
    // installation's users).
    virtual bool IsAdmittedUserValid();
    virtual HObject* GetNotDeletedMailUIDs();
    virtual HObject* GetInner();

private:
    uint32_t FieldID(const char* name);
    void SetFlag(const char* name, bool on);
    void SetCheckedField(const char* name, uint32_t fid, int32_t typeA, int32_t typeB,
                         int32_t code);
    // Drops stale user entries; the list counts as current afterwards.
    void DropStaleUserEntries();
    // The index of uid in the kept-mail list, or where it would go.
    int32_t FindUID(HObject* list, const char* uid, bool* found);

    HObject* m_inner = nullptr;
    int8_t m_userValid = -1;
    HValue m_answer;
};

// --- Look-up. ---------------------------------------------------------------------------
// "MailRecord" when it is a "DBMailRecordConf" (case ignored), else null.
HDBMailRecordConf* FindDBMailRecordConf(HObject* inner);
HDBMailRecordConf* FindDBMailRecordConfByID(uint32_t did);
// "MailRecord", made when missing; HServerException 501 when the child is
// of another class.
HDBMailRecordConf* GetOrCreateDBMailRecordConf(HObject* inner);
HDBMailRecordConf* GetOrCreateDBMailRecordConfByID(uint32_t did);
void RemoveDBMailRecordConf(HObject* inner);
void RemoveDBMailRecordConfByID(uint32_t did);
// "ReceivedInfo" of the settings, made as "Object" when missing;
// HServerException 501 without settings.
HObject* GetDBMailReceivedInfo(HObject* inner);
HObject* GetDBMailReceivedInfoByID(uint32_t did);

// The address the login test connects to, as the tests see it (null: the
// settings' own).
void SetDBMailRecordLoginAddressHook(std::function<void(HString& host, int32_t& port)> hook);

#endif  // DB_HDBMAILRECORDCONF_H_
