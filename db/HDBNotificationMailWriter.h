#ifndef DB_HDBNOTIFICATIONMAILWRITER_H_
#define DB_HDBNOTIFICATIONMAILWRITER_H_

// The subject and body of a notification mail for one matched condition and
// one record operation. HDBMailWriter holds the layout and the fixed
// Japanese texts (Shift_JIS) and asks its concrete class for the context;
// HDBNotificationMailWriter answers from the condition and from what the
// notifier sets before asking for the texts. Subject and body are built in
// growing strings; nothing is cut but a field value in the subject
// (20 bytes and "..."), and line breaks never reach the subject.

#include <cstdint>
#include <functional>

#include "VESKTools/HString.h"

class HDBNotificationCondition;
class HObject;
class HVectorIterator;

class HDBMailWriter {
public:
    HDBMailWriter() = default;
    HDBMailWriter(const HDBMailWriter&) = delete;
    HDBMailWriter& operator=(const HDBMailWriter&) = delete;
    // A writer is used through its base and has a subclass: the destructor
    // is virtual.
    virtual ~HDBMailWriter();

    virtual void MakeSubject(HString& out);
    virtual void MakeBody(HString& out);
    virtual void GetOperationBlockText(HString& out);
    virtual void GetURLBlockText(HString& out);
    virtual void GetCommentContentText(HString& out);

    virtual const char* GetSubjectTemplate() = 0;
    virtual int32_t HasEventBlock() = 0;
    virtual int32_t HasURLBlock() = 0;
    virtual int32_t HasRecordBlock() = 0;
    virtual int32_t HasCommentBlock() = 0;
    // An iterator over the field IDs of the record block; null for none.
    virtual HVectorIterator* GetFieldIterator() = 0;
    virtual const char* GetFooter() = 0;
    virtual uint32_t GetDatabaseID() = 0;
    virtual int32_t GetRecordNumber() = 0;
    virtual uint32_t GetFieldID() = 0;
    virtual uint32_t GetRelationID() = 0;
    virtual uint32_t GetSourceDatabaseID() = 0;
    virtual int32_t GetCount() = 0;
    virtual const char* GetFromText() = 0;
    virtual const char* GetToText() = 0;
    // Null when there is none.
    virtual const char* GetValueText() = 0;
    virtual int32_t GetOperator() = 0;
    virtual int32_t IsSetValueMode() = 0;
    virtual int32_t GetCommentNumber() = 0;
    virtual uint32_t GetWorker() = 0;
    virtual uint32_t GetTargetUser() = 0;
    virtual int32_t GetOperation() = 0;
    virtual int32_t GetConditionType() = 0;

    virtual void MakeOperationBlock(HString& out);
    virtual void MakeAddBlock(HString& out);
    virtual void MakeEditBlock(HString& out);
    virtual void MakeDeleteBlock(HString& out);
    virtual void MakeDeleteAllBlock(HString& out);
    virtual void MakeReplaceBlock(HString& out);
    virtual void MakeReLookupBlock(HString& out);
    virtual void MakeCSVImportBlock(HString& out);
    virtual void MakeCopyBlock(HString& out);
    virtual void MakeMailImportBlock(HString& out);
    virtual void MakeValueSetBlock(HString& out);
    virtual void MakeFieldUpdateBlock(HString& out);
    virtual void MakeCommentBlock(HString& out);
    // The header line, "\n", the record sentence (database name and record
    // number into format), "\n".
    virtual void MakeRecordSentenceBlock(HString& out, const char* format);
    // The catalogue entry's "Name", kept; HServerException 501 when the
    // database is missing.
    virtual const char* GetDatabaseName();
    virtual void MakeHeaderLine(HString& out);
    // Null when the kind has none.
    virtual const char* GetOperationName();
    virtual void MakeURLBlock(HString& out);
    virtual void MakeRecordURLBlock(HString& out);
    virtual void MakeDatabaseURLBlock(HString& out);
    virtual void MakeRecordContentBlock(HString& out);
    virtual void MakeFieldBlock(HObject* inner, HObject* record, HObject* field, HString& out);
    virtual void MakeCommentContentBlock(HString& out);
    virtual void MakeWorkerBlock(HString& out);

private:
    // The frame of every operation block around a sentence.
    void Frame(HString& out, const HString& sentence);
    // The address block around an internal and an external address.
    void AddressBlock(HString& out, const HString& internal, const HString& external);
    HObject* Inner();
    HObject* Record();
    HObject* FieldOf(uint32_t fid);

    HString m_databaseName;
};

class HDBNotificationMailWriter : public HDBMailWriter {
public:
    HDBNotificationMailWriter(int32_t operation, HDBNotificationCondition* condition)
        : m_operation(operation), m_condition(condition) {}
    ~HDBNotificationMailWriter() override;

    void SetDatabaseID(uint32_t did) { m_did = did; }
    void SetRecordNumber(int32_t number) { m_number = number; }
    void SetFieldID(uint32_t fid) { m_fid = fid; }
    void SetRelationID(uint32_t id) { m_relationID = id; }
    void SetSourceDatabaseID(uint32_t did) { m_sourceDID = did; }
    void SetCount(int32_t count) { m_count = count; }
    void SetFromText(const char* text) { m_fromText = text != nullptr ? text : ""; }
    void SetToText(const char* text) { m_toText = text != nullptr ? text : ""; }
    void SetSetValueMode(int32_t on) { m_setValueMode = on; }
    void SetCommentNumber(int32_t number) { m_commentNumber = number; }
    void SetWorker(uint32_t uid) { m_worker = uid; }
    void SetTargetUser(uint32_t uid) { m_targetUser = uid; }

    const char* GetSubjectTemplate() override;
    int32_t HasEventBlock() override;
    int32_t HasURLBlock() override;
    int32_t HasRecordBlock() override;
    int32_t HasCommentBlock() override;
    HVectorIterator* GetFieldIterator() override;
    const char* GetFooter() override;
    uint32_t GetDatabaseID() override { return m_did; }
    int32_t GetRecordNumber() override { return m_number; }
    uint32_t GetFieldID() override;
    uint32_t GetRelationID() override { return m_relationID; }
    uint32_t GetSourceDatabaseID() override { return m_sourceDID; }
    int32_t GetCount() override { return m_count; }
    const char* GetFromText() override { return m_fromText.GetText(); }
    const char* GetToText() override { return m_toText.GetText(); }
    const char* GetValueText() override;
    int32_t GetOperator() override;
    int32_t IsSetValueMode() override { return m_setValueMode; }
    int32_t GetCommentNumber() override { return m_commentNumber; }
    uint32_t GetWorker() override { return m_worker; }
    uint32_t GetTargetUser() override { return m_targetUser; }
    int32_t GetOperation() override { return m_operation; }
    int32_t GetConditionType() override;

private:
    int32_t m_operation;
    HDBNotificationCondition* m_condition;
    uint32_t m_did = 0;
    int32_t m_number = 0;
    uint32_t m_fid = 0;
    uint32_t m_relationID = 0;
    uint32_t m_sourceDID = 0;
    int32_t m_count = 0;
    HString m_fromText;
    HString m_toText;
    HString m_valueText;
    bool m_valueTextMade = false;
    bool m_hasValueText = false;
    int32_t m_setValueMode = 0;
    int32_t m_commentNumber = 0;
    uint32_t m_worker = 0;
    uint32_t m_targetUser = 0;
    HString m_subject;
    HString m_footer;
};

// The field-relation code's part in the writer: the field relation of that
// ID in database did, or null (filled by the field-relation code; while
// empty the re-lookup block is empty).
struct HDBMailWriterServices {
    std::function<HObject*(uint32_t did, uint32_t relationID)> findFieldRelation;
};
HDBMailWriterServices& GetDBMailWriterServices();

#endif  // DB_HDBNOTIFICATIONMAILWRITER_H_
