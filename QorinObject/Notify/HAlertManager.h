#ifndef QORINOBJECT_NOTIFY_HALERTMANAGER_H_
#define QORINOBJECT_NOTIFY_HALERTMANAGER_H_

// The alert-file queue. Alert files are written, and processed ones removed,
// only when the data system commits: writers and the import queue file
// items on the one global HAlertManager during a request, and the data
// system's commit applies them (through its commitAlertFiles slot, which
// this module fills at start-up; the removal of a user's personal data
// reaches RemoveUserAlertDirectory through removeUserAlertDirectory).
//
// An item names one file under a directory path that is repeated for each
// of its users: <installation directory><prefix>/<part>/.../<user ID>/<name>.
// Paths are built only from the item's parts, which the code fixes, the
// numeric user IDs and the file name; a part or name that could leave its
// directory ("", ".", "..", or holding "/") builds no path at all.

#include <cstdint>

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HGrowBuffer.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"

// One file name under a directory path, for several users, with the file's
// bytes. Owned by whoever made it; the manager's queues own their copies.
class HUniversalFileItem {
public:
    HUniversalFileItem();
    virtual ~HUniversalFileItem();
    HUniversalFileItem(const HUniversalFileItem&) = delete;
    HUniversalFileItem& operator=(const HUniversalFileItem& other) {
        Assign(other);
        return *this;
    }

    // Copies the bytes; false (old content kept) for null bytes or length 0.
    virtual bool SetContent(const void* bytes, int32_t length);
    virtual const char* GetContent() const;
    virtual int32_t GetContentSize() const;

    // Copies the other's name, prefix, parts, users and content (emptied
    // when the other has none).
    void Assign(const HUniversalFileItem& other);
    void SetName(const char* text);
    void ClearName();
    void SetPrefix(const char* text);
    void AddPart(const char* text);
    // The number in decimal ("%d").
    void AddNumberPart(int32_t number);
    void RemoveLastPart();
    // Appends the ID unless it is listed already.
    void AddUser(uint32_t userID);
    // AddUser of each ID in order, in time linear in their number.
    void AddUsers(const HDWordArray& userIDs);
    // Removes the first entry equal to the ID.
    void RemoveUser(uint32_t userID);

    // The installation directory (the run's root directory, ending with
    // "/"), the prefix, then each part followed by "/"; with makeDirectories
    // each missing directory is made (mode 0755) right after its part. A
    // directory that cannot be made ends the building with false and the
    // text holding that directory's path. BuildFilePath appends the name;
    // false at once without parts or name. BuildDirectoryPath ends with "/";
    // false at once without parts.
    bool BuildFilePath(HString& out, bool makeDirectories) const;
    bool BuildDirectoryPath(HString& out, bool makeDirectories) const;

    const HString& GetName() const { return m_name; }
    const HString& GetPrefix() const { return m_prefix; }
    const HStringList& GetParts() const { return m_parts; }
    const HDWordArray& GetUsers() const { return m_users; }

private:
    bool BuildPath(HString& out, bool makeDirectories) const;

    HString m_name;
    HString m_prefix;
    HStringList m_parts;
    HDWordArray m_users;
    HGrowBuffer m_content;
};

// The global queue of file operations applied at commit: files to write,
// files to remove, user directories to remove, each applied in queue order.
class HAlertManager : public HObject {
public:
    HAlertManager();
    ~HAlertManager() override;

    // Null for every name.
    HObject* GetObject(const char* name) override;
    // Kept for the interface's slot order; answers 0.
    virtual int32_t GetState();
    // WriteFiles, RemoveFiles, RemoveDirectories, in this order.
    virtual void Commit();

    // Appends a copy of the item to the write queue, then makes each of its
    // users' directories at once. A directory that cannot be made raises
    // HQorinException 14004 with the run's argument "FailedToCreateName"
    // holding its path; the item stays queued.
    void AddFile(const HUniversalFileItem& item);
    void AddFileRemoval(const HUniversalFileItem& item);
    void AddDirectoryRemoval(const HUniversalFileItem& item);

    // Each applies its queue and then empties it, so that a later commit of
    // the same process does not apply it again. Failures are skipped (and
    // noted in the system log); the other items and users still go.
    void WriteFiles();
    void RemoveFiles();
    void RemoveDirectories();

    HItems<HUniversalFileItem>& GetWriteQueue() { return m_writes; }
    HItems<HUniversalFileItem>& GetRemovalQueue() { return m_removals; }
    HItems<HUniversalFileItem>& GetDirectoryRemovalQueue() { return m_directoryRemovals; }
    // Drops everything queued (tests, and a process that starts a new run).
    void Reset();

private:
    HItems<HUniversalFileItem> m_writes;
    HItems<HUniversalFileItem> m_removals;
    HItems<HUniversalFileItem> m_directoryRemovals;
};

// The process's manager, made on first use and destroyed at exit.
HAlertManager& GetAlertManager();

// Free functions on the global manager. Committing and the removal of a
// user's alert directory are reached through the data system
// (CommitAlertFiles and RemoveUserAlertDirectory of
// system/HDataSystemServices.h), which this module's registration serves.
void QueueAlertFile(const HUniversalFileItem& item);
void QueueAlertFileRemoval(const HUniversalFileItem& item);
void WriteAlertFiles();
void RemoveAlertFiles();
// Queues the removal of "vesk5/data/notify/<user ID>/" and all it holds.
void QueueUserAlertDirectoryRemoval(uint32_t userID);

// Fills the data system's commitAlertFiles and removeUserAlertDirectory
// slots; done at start-up, and again by tests after a reset.
void RegisterAlertFileHooks();

#endif  // QORINOBJECT_NOTIFY_HALERTMANAGER_H_
