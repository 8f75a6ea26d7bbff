#ifndef DB_HDBNOTIFICATIONCONDITION_H_
#define DB_HDBNOTIFICATIONCONDITION_H_

// Notification conditions of a user-defined database. The inner's child
// "Notification" ("Object"; "Exec" non-empty turns the mails on) holds
// "Conditions" (HDBNotificationConditionList, "DBNotificationConditionList"),
// the conditions in evaluation order. A condition
// (HDBNotificationCondition, "DBNotificationCondition") says which record
// operations are announced, who gets an internal alert ("InternalUIDs",
// "InternalCreator", "InternalWorker") and who a mail ("UIDs",
// "Addresses", "Creator", "Worker"), and how the mail is laid out
// ("Subject", "Footer", the block flags "Event", "URL", "Record",
// "RecordComment" and the listed fields "FIDs").
//
// Receivers typed as free text go to the mail library, which takes
// comma-separated lists: an entry holding a comma, a semicolon, a line
// break or NUL, or longer than a mail address can be, is refused when it
// is added (13894) and skipped when it is read from older data, so one
// entry is always one receiver.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HContainerList.h"
#include "odb/HTarget.h"

class HDBSearchCondition;
class HStringList;
class HVector;
class HVectorIterator;

// The record operations that notifications announce.
enum HDBNotifyOperation : int32_t {
    kNotifyAddRecord = 0,
    kNotifyModifyRecord = 1,
    kNotifyDeleteRecord = 2,
    kNotifyBulkDeleteRecords = 3,
    kNotifyReplaceRecords = 4,
    kNotifyReLookup = 5,
    kNotifyImportCSV = 6,
    kNotifyCopyRecords = 7,
    kNotifyImportMail = 8,
    kNotifyAddComment = 9,
    kNotifyAssignWorker = 10,
};

class HDBNotificationConditionList : public HContainerList {
public:
    explicit HDBNotificationConditionList(HDatabase* database) : HContainerList(database) {}
    ~HDBNotificationConditionList() override;
    const char* GetClassName() override;
};

// What a copy and the input check read a condition from (slots 0-20).
class HDBNotificationConditionSource {
public:
    virtual ~HDBNotificationConditionSource() = default;
    virtual HString GetName() = 0;
    virtual int32_t GetType() = 0;
    virtual int32_t GetFID() = 0;
    virtual HValue GetValue() = 0;
    virtual HString GetExpr() = 0;
    virtual bool GetCreator() = 0;
    virtual bool GetWorker() = 0;
    virtual bool GetInternalCreator() = 0;
    virtual bool GetInternalWorker() = 0;
    // Iterators over values; null for none.
    virtual HVectorIterator* GetInternalUIDs() = 0;
    virtual HVectorIterator* GetUIDs() = 0;
    virtual HVectorIterator* GetAddresses() = 0;
    virtual HString GetSubject() = 0;
    virtual HString GetFooter() = 0;
    virtual HVectorIterator* GetFIDs() = 0;
    virtual int32_t GetEvent() = 0;
    virtual int32_t GetURL() = 0;
    virtual int32_t GetRecord() = 0;
    virtual int32_t GetRecordComment() = 0;
    virtual int32_t GetDaySpanValue() = 0;
    virtual HString GetDaySpanExpr() = 0;
};

// User IDs in the order they were added, with a hash index.
class HDBUserIDSet {
public:
    // False when the ID is there already.
    bool Add(uint32_t id);
    bool Contains(uint32_t id) const { return m_index.count(id) != 0; }
    const std::vector<uint32_t>& IDs() const { return m_ids; }
    void Clear();

    // Every member of `users` but `acting` was added: a later "All" of the
    // same operation would add nothing, as long as no stored object changed
    // since (the set only grows until it is cleared).
    void NoteAllUsers(const void* users, uint32_t acting);
    bool HoldsAllUsers(const void* users, uint32_t acting) const;

private:
    std::vector<uint32_t> m_ids;
    std::unordered_set<uint32_t> m_index;
    const void* m_allUsers = nullptr;
    uint32_t m_allActing = 0;
    uint64_t m_allChanges = 0;
};

class HDBNotificationCondition : public HTarget {
public:
    static constexpr int32_t kMaxRecipients = 99;

    explicit HDBNotificationCondition(HDatabase* database);
    ~HDBNotificationCondition() override;

    // "IsValid", "CheckAlive", "CheckCondition" (1 or the empty value);
    // other names as the target.
    const HValue& GetValue(const char* name) override;
    const char* GetClassName() override;

    HString GetName();
    // HServerException 10204 for a blank name.
    void SetName(const char* name);
    // 1-11; any other stored value reads as 1.
    int32_t GetType();
    void SetType(int32_t type);
    int32_t GetFID();
    void SetFID(int32_t fid);
    const HValue& GetValueProperty();
    void SetConditionValue(const HValue& value);
    // The operator code: empty "Expr" is EQ (6), an unknown name 0.
    int32_t GetOperator();
    void SetOperator(const char* name);
    bool IsCreatorNotified();
    bool IsWorkerNotified();
    bool IsInternalCreatorNotified();
    bool IsInternalWorkerNotified();
    void SetCreatorNotified(bool on);
    void SetWorkerNotified(bool on);
    void SetInternalCreatorNotified(bool on);
    void SetInternalWorkerNotified(bool on);
    int32_t GetEvent();
    int32_t GetURL();
    int32_t GetRecord();
    int32_t GetRecordComment();
    void SetEvent(int32_t on);
    void SetURL(int32_t on);
    void SetRecord(int32_t on);
    void SetRecordComment(int32_t on);
    HString GetSubject();
    // HQorinException 13897 for an empty subject.
    void SetSubject(const char* subject);
    HString GetFooter();
    void SetFooter(const char* footer);
    int32_t GetDaySpanValue();
    void SetDaySpanValue(int32_t value);
    HString GetDaySpanExpr();
    void SetDaySpanExpr(const char* expr);
    // The value lists, made when missing.
    HVector* GetInternalUIDs();
    HVector* GetUIDs();
    HVector* GetAddresses();
    HVector* GetFIDs();

    void AddInternalUID(const HValue& id);
    void AddFID(uint32_t fid);
    // HQorinException 13894 when the receivers already number more than
    // 99, or (AddAddress) for an entry that is not one plain receiver; a
    // value already listed is no error.
    void AddUID(uint32_t uid);
    void AddAddress(const char* address);
    void RemoveInternalUID(const HValue& id);
    void RemoveUID(uint32_t uid);
    void RemoveAddress(const char* address);
    // "UIDs" + "Addresses" + "Creator" + "Worker" above 99.
    bool HasTooManyRecipients();
    // One receiver a mail can be sent to: not empty, at most 254 bytes, no
    // comma, semicolon, CR, LF.
    static bool IsSingleAddress(const char* address);

    // Copies the source (internalOnly: the alert part only) and stamps
    // "MTime".
    void CopyFrom(HDBNotificationConditionSource& source, bool internalOnly);
    bool IsValid();
    bool CheckAlive();
    bool CheckCondition();

    bool MatchesAddedRecord(HObject* inner, HObject* record);
    bool MatchesModifiedRecord(HObject* inner, HObject* record,
                               const std::vector<uint32_t>& changedFIDs);
    bool IsAddType() { return GetType() == 1; }
    bool IsEditType() { return GetType() == 2; }
    bool IsDeleteType() { return GetType() == 3; }
    bool IsCommentType() { return GetType() == 10; }
    bool IsWorkerAssignType() { return GetType() == 11; }
    // Whether an operation of that kind matches the condition; kinds 0 and
    // 1 through the two functions above.
    bool MatchesOperation(int32_t kind, HObject* inner, HObject* record,
                          const std::vector<uint32_t>& changedFIDs);

    // The type 8 test, made once for the object's life (null: none).
    HDBSearchCondition* PrepareSearchCondition(HObject* inner);
    HDBSearchCondition* BuildSearchCondition(HObject* inner, int32_t fieldType, HObject* field);

    // Alert receivers of this condition into newUsers; seenUsers is kept by
    // the caller across the conditions of one operation.
    void CollectUsers(HObject* inner, uint32_t creatorUID, uint32_t workerUID,
                      std::vector<uint32_t>& newUsers, HDBUserIDSet& seenUsers);
    // Mail receivers; sentAddresses is kept across the conditions of one
    // operation (exact text).
    void CollectNotificationMailAddresses(HObject* users, uint32_t creatorUID, uint32_t workerUID,
                                          HStringList& plainAddresses,
                                          HStringList& smartAddresses,
                                          std::vector<uint32_t>& smartUIDs,
                                          std::set<std::string>& sentAddresses);
    void CollectMailAddresses(HObject* users, uint32_t creatorUID, uint32_t workerUID,
                              HStringList& addresses);

private:
    HVector* List(const char* name);
    void SetFlag(const char* name, bool on);
    void AddNotifiedUserOrGroup(uint32_t id, uint32_t acting, std::vector<uint32_t>& newUsers,
                                HDBUserIDSet& seenUsers);
    HDBSearchCondition* BuildDateKeywordCondition(const HValue& value, int32_t op,
                                                  HObject* field);

    std::unique_ptr<HDBSearchCondition> m_search;
    bool m_prepared = false;
    HValue m_answer;
};

// The inner's "Notification"."Conditions", or null; the Of forms take the
// database ID (HServerException 501 for a missing database).
HDBNotificationConditionList* GetNotificationConditions(HObject* inner);
HDBNotificationConditionList* GetNotificationConditionsOf(uint32_t did);
HDBNotificationConditionList* GetOrCreateNotificationConditions(HObject* inner);
HDBNotificationConditionList* GetOrCreateNotificationConditionsOf(uint32_t did);
HDBNotificationCondition* NewNotificationCondition(HObject* list);

// HServerException 10204 (blank), HQorinException 13895 (name in use).
void CheckNotificationConditionName(HObject* list, const char* name, uint32_t exceptID);
// HServerException 501 (not listed), HQorinException 13896 (a duplicate).
void CheckDuplicateCondition(HObject* list, uint32_t conditionID);
// HServerException 10204 (type 0), HQorinException 13896.
void CheckDuplicateConditionInput(HObject* list, HDBNotificationConditionSource& source,
                                  uint32_t exceptID);

#endif  // DB_HDBNOTIFICATIONCONDITION_H_
