#ifndef QORINOBJECT_MESSAGE_HMESSAGESTATUSFILEMANAGER_H_
#define QORINOBJECT_MESSAGE_HMESSAGESTATUSFILEMANAGER_H_

// Read confirmation of messages: each read is one empty marker file in the
// message's status directory under the file directory, created when the
// reader's request commits, so that concurrent readers never write the
// shared message record. A later request that writes the message anyway
// folds the files into its "ReadTimes" record and "ReaderCount"
// (MergeReaderFiles).
//
//   status directory  "Message/<object ID>"                 default database
//                     "Message/Confirmed/<DBID>/<object ID>" pool file DBID
//   reader files      "<user ID>.YYYYMMDDhhmmss" (local time of the read),
//                     or "<user ID>" alone (its time: the file's change time)
//
// Only integers ever reach these paths: a DBID must be an integer value in
// 1..DatabaseMax of the pool, else the message has no status directory.
// HMessageStatusFileManager also holds the reader list of one message for
// the confirmation page, walked through its collection interface. The
// module owns one instance per process (GetMessageStatusFileManager); the
// data system commits it after the message databases.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "system/HDatabaseManager.h"
#include "system/HStatusFileManager.h"

class HRecord;

// One reader entry of a loaded list: "UID", "TimeStamp" (empty when
// unread) and "Index" (position in the list, set when sorted); names
// without regard to case.
class HMessageStatus : public HObject {
public:
    HMessageStatus() = default;
    ~HMessageStatus() override = default;

    const HValue& GetValue(const char* name) override;
    void SetValue(const char* name, const HValue& value) override;

private:
    HValue m_uid;
    HValue m_timeStamp;
    HValue m_index;
};

// Reads a reader file name: "<int32>" or "<int32>.<YYYYMMDDhhmmss...>".
// The integer is 1 to 10 digits (leading zeros allowed) or "-" and 1 to 10
// digits starting 1-9, within the 32-bit range; with `userID` given it is
// stored there and 0 is refused. With a "." the text after the first "."
// must begin with 14 digits of a valid local date and time: `timed` is set
// and `fileTime` (when given) receives its time stamp. False for anything
// else, with the outputs unspecified.
bool ParseReaderFileName(const char* name, int32_t* userID, int32_t* fileTime, bool* timed);

class HMessageStatusFileManager : public HStatusFileManager, public HCollection, public HIterator {
public:
    HMessageStatusFileManager() = default;
    ~HMessageStatusFileManager() override;

    // --- Object and collection interface of the reader list. ---------------
    // Id 5 gives the collection interface; any other id null.
    void* QueryType(int32_t type) override;
    // "Size": the number of entries (readers and non-readers).
    const HValue& GetValue(const char* name) override;
    // "Reverse": walk from the end when non-zero; "Sort": "TimeStamp" (no
    // case) walks by read time, any other text in list order.
    void SetValue(const char* name, const HValue& value) override;
    void SetInt(const char* name, int32_t value) override;
    // Applies the queued removals, directory removals and creations.
    void Commit() override;
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // The next entry; HInvalidArgumentException past the end.
    HObject* GetNext() override;

    // --- Paths. -------------------------------------------------------------
    // Appends the status directory's components; false (nothing appended)
    // for a type other than 0 and 1, a DBID that is not an integer in
    // 1..DatabaseMax, or no pool.
    bool BuildStatusDirectoryPath(HStringList& out, const HDataObjectInfo& message);
    // The directory, then the timed name of `time` (local time) or, for time
    // 0, the plain name. False when the directory fails or the time does
    // not convert.
    bool BuildReaderFilePath(HStringList& out, const HDataObjectInfo& message, int32_t userID,
                             int32_t time);

    // --- Reads of one reader. -------------------------------------------------
    // Queues the timed file of the current clock unless the reader already
    // has a file.
    void MarkMessageRead(const HDataObjectInfo& message, int32_t userID);
    // A non-empty item of `readTimes` (may be null), else a plain file, else
    // a timed file whose name parses.
    bool HasReaderRead(HRecord* readTimes, const HDataObjectInfo& message, int32_t userID);
    // The user's plain file, else the first file of the directory named
    // "<user ID>." followed by anything: true when found and its name
    // parses. `entry` gets the path, name and times (the change time is the
    // time of the read).
    bool FindReaderFile(HFileStatus& entry, const HStringList& directory, int32_t userID);
    bool FindMessageReaderFile(HFileStatus& entry, int32_t type, const HValue& dbid, uint32_t oid,
                               int32_t userID);
    // The record's item, else the time stamp of the reader's file, else
    // empty.
    HValue GetReaderReadTime(HRecord* readTimes, int32_t type, const HValue& dbid, uint32_t oid,
                             const HValue& user);

    // --- Messages. --------------------------------------------------------------
    // Readers among "UIDs" plus the writer when he is not in it; 0 without
    // "UIDs" or "ReadTimes". The count of a loaded list when it is this
    // message's.
    int32_t CountMessageReaders(HObject* message);
    // With "ReadTimes" and a reader who has not read yet: AddReaderTime.
    void RecordMessageRead(HObject* message, const HValue& user, const HValue& time);
    // Sets the reader's item and adds 1 to "ReaderCount" when he has no
    // item; answers "ReaderCount" (0 for a null record); 101 when the item
    // cannot be set.
    int32_t AddReaderTime(HObject* message, HRecord* readTimes, const HValue& user,
                          const HValue& time);
    // Folds the listed reader files into "ReadTimes" and "ReaderCount" and
    // queues their removal, and the directory's once everybody has read;
    // 0 without "ReadTimes", 101 without "UIDs".
    int32_t MergeReaderFiles(HObject* message);
    // Lists the message's status directory (its file times replaced by the
    // times in timed names); false without a directory, when unreadable, or
    // when a symbolic link stands in its place (never followed).
    bool ReadStatusDirectory(HObject* message);
    void RemoveReaderFile(HObject* message, int32_t userID, int32_t time);
    void RemoveStatusDirectory(HObject* message);
    // Loads the reader list of the message once (the writer at the head);
    // 0 without "ReadTimes", 101 without "UIDs". Loading another message
    // replaces the list.
    int32_t LoadMessageStatuses(HObject* message);

    HItems<HMessageStatus>& GetEntries() { return m_entries; }
    int32_t GetReaderCount() const { return m_readerCount; }

private:
    // What one pass over a status directory found, by user ID: whether a
    // plain file exists, and the first "<ID>."-named file in directory
    // order. A look-up of one reader reads the directory afresh; the
    // operations over every reader of a message read it once for all.
    struct ReaderIndex {
        // A reader's files. A plain name is the canonical text of its ID, so
        // only its presence is kept; the first timed name is kept in `names`
        // and read (its time checked) when the reader is first looked up.
        struct Reader {
            static constexpr uint32_t kNoName = UINT32_MAX;
            enum class Timed : uint8_t { kUnread, kValid, kInvalid };
            bool plain = false;
            Timed timed = Timed::kUnread;
            int32_t time = 0;
            uint32_t name = kNoName;  // offset in `names`
        };
        std::string directory;
        bool exists = false;
        std::unordered_map<int32_t, Reader> readers;
        // The kept timed names, each ended by a zero byte: one buffer instead
        // of a string per listed file.
        std::string names;
        // The time texts already converted in this pass (as the listing's
        // reading keeps them): by the 14 digits read as one number.
        std::unordered_map<int64_t, std::pair<bool, int32_t>> times;
    };

    ReaderIndex& IndexDirectory(const HStringList& directory);
    // How one listed name read as a reader name: its ID (0 unless parsed)
    // and whether it is timed.
    struct ListedName {
        bool parsed = false;
        bool timed = false;
        int32_t userID = 0;
    };
    // ReadStatusDirectory, giving the reading of each listed name in
    // listing order.
    bool ReadStatusDirectory(HObject* message, std::vector<ListedName>& names);
    // The items and removals of the merge for the listed readers; `added`
    // counts the items set so far (also when a reader fails).
    void MergeListedReaders(HObject* message, HRecord* readTimes,
                            const std::vector<ListedName>& names, int32_t& added);
    // Keeps one reading of the directory for the operation's lifetime.
    class OneDirectoryPass {
    public:
        explicit OneDirectoryPass(HMessageStatusFileManager& files);
        ~OneDirectoryPass();
        OneDirectoryPass(const OneDirectoryPass&) = delete;
        OneDirectoryPass& operator=(const OneDirectoryPass&) = delete;

    private:
        HMessageStatusFileManager& m_files;
    };
    // The identity of a message: its type, DBID value and object ID.
    static HDataObjectInfo IdentityOf(HObject* message);
    bool IsLoadedFor(const HDataObjectInfo& message) const;
    void ClearList();
    void PrepareOrder();
    bool FindIndexed(ReaderIndex& index, HFileStatus* entry, int32_t userID);

    int32_t m_loaded = 0;
    int32_t m_naturalOrder = 1;
    int32_t m_prepared = 0;
    std::vector<HMessageStatus*> m_sorted;
    int32_t m_arrayCount = 0;
    int32_t m_arrayPosition = 0;
    HPosition m_listPosition = nullptr;
    int32_t m_reverse = 0;
    int32_t m_readerCount = 0;
    // The readers of the loaded list (a count of another message does not
    // change it).
    int32_t m_listReaderCount = 0;
    HItems<HMessageStatus> m_entries;

    // The message whose list is loaded and the one whose directory the base
    // has listed.
    HDataObjectInfo m_loadedFor;
    HDataObjectInfo m_listedFor;
    ReaderIndex m_index;
    bool m_keepIndex = false;
};

// The process-wide manager that the data system commits.
HMessageStatusFileManager& GetMessageStatusFileManager();
// Replaces it with a fresh one (tests; a process that starts a new run).
void ResetMessageStatusFileManager();

#endif  // QORINOBJECT_MESSAGE_HMESSAGESTATUSFILEMANAGER_H_
