#ifndef DB_HDBRECORDNOTICES_H_
#define DB_HDBRECORDNOTICES_H_

// Record notices: per user and database, one notice per record (record
// number 0 for operations on many records) holding the latest event of
// that record the user has not seen yet. They are made from the internal
// alerts of application "Library" that the notifications module imports
// for the signed-in user (through the handler row this code registers),
// and from notification mails of this installation that come back into
// the user's notification mailbox. Notices live in the user's entry of the
// database (HDBLibraryEntries.h, "RecordNotices"); a comment notice may
// keep the notice it covers in its child "BackUp", brought back when the
// comment is deleted. HDBNotifyList lets templates walk one database's
// notices, newest first.
//
// Alert files and returned mails are outside input: numbers are read with
// range checks, and anything malformed or foreign changes nothing.

#include <cstdint>
#include <vector>

#include "QorinObject/Schedule/HCalendarFollowNotifyList.h"
#include "odb/HCollection.h"

class HAlertData;
class HObject;
class HProperties;
struct AlertHandlerRow;
struct NotifyMailData;

// Sets the handlers of codes 1, 2 and 3 to OnRecordAlert and of code 7 to
// OnBulkAlert; the name and the other slots stay. Nothing for null.
void InitDBAlertHandlers(AlertHandlerRow* row);
// Handlers of the alert table; always 1 (the alert is dealt with).
int32_t OnRecordAlert(HAlertData* alert, HProperties* properties, int32_t reserved, int32_t row);
int32_t OnBulkAlert(HAlertData* alert, HProperties* properties, int32_t reserved, int32_t row);
// Writes the notice's properties from the alert.
void FillRecordNotice(HObject* notice, uint32_t did, uint32_t number, int32_t type,
                      HAlertData* alert);
// 1 when the mail is a notification mail of this installation's database
// application (then it became a notice here), else 0.
int32_t HandleDBOwnNotifyMail(NotifyMailData* data);

// Reads "qorin-" followed by six or seven non-negative 32-bit decimal
// numbers separated by "-" and nothing after; false for anything else.
bool ParseOwnNotifyUniqueID(const char* text, std::vector<int32_t>& numbers);

class HDBNotifyList : public HCommand, public HCollection, public HIterator {
public:
    HDBNotifyList();
    ~HDBNotifyList() override;

    // 5: the collection part; null for every other interface.
    void* QueryType(int32_t type) override;
    // Loads the notices of the database set last and starts at the first.
    virtual HIterator* Iterate();
    HIterator* GetIterator() override { return Iterate(); }
    int32_t HasNext() override;
    // HInvalidArgumentException past the end.
    HObject* GetNext() override;
    int32_t GetCount() override { return static_cast<int32_t>(m_notices.size()); }

    void SetDatabaseID(uint32_t did) { m_did = did; }
    uint32_t GetDatabaseID() const { return m_did; }

private:
    uint32_t m_did = 0;
    // Object IDs of the notices, newest first; fetched again when handed out.
    std::vector<uint32_t> m_notices;
    size_t m_position = 0;
};

// The process-wide list set to database did.
HDBNotifyList* GetDBNotifyList(uint32_t did);

// Fills the database application's row of the alert table, its handler of
// returned notification mails and the catalogue's notice list. Start-up.
void RegisterDBRecordNotices();

#endif  // DB_HDBRECORDNOTICES_H_
