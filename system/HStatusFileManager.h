#ifndef SYSTEM_HSTATUSFILEMANAGER_H_
#define SYSTEM_HSTATUSFILEMANAGER_H_

// The status-file store: per-user states kept as empty marker files under
// the file directory ("vesk5/file"), whose existence is the state and whose
// name carries the data (a 14-digit local date and time, an ID, a kind).
// HStatusFileManager queues creations and removals during a run and applies
// them at commit: removals, then directory removals, then creations. The
// modules' managers (message reads, time card, whereabouts) derive from it;
// each is owned by its module.
//
// Path components may come from request input, so every component is
// checked when it is queued: none may be empty, contain "/" or "\\" or "..",
// or be ".". A directory removal must name a directory at least two levels
// below the file directory, so that a missing owner ID never widens it to a
// module's whole store. A refused path raises HInvalidArgumentException and
// queues nothing.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "VESKTools/HDate.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"

class HValue;

struct HSharedRemovals;

// A path relative to the file directory, as its components. The list is
// made when first asked for: an item queued by
// HStatusFileManager::DirectoryRemovals holds no more than its name and the
// directory shared with the other removals of that batch, and a queue of
// thousands of them is made and dropped within one run.
class HServerFileItem {
public:
    HServerFileItem() = default;
    ~HServerFileItem();
    HServerFileItem(const HServerFileItem&) = delete;
    HServerFileItem& operator=(const HServerFileItem&) = delete;

    HStringList& GetComponents() {
        if (m_components == nullptr) FormComponents();
        return *m_components;
    }
    const HStringList& GetComponents() const {
        if (m_components == nullptr) FormComponents();
        return *m_components;
    }

private:
    friend class HStatusFileManager;
    // Makes the list (from the shared storage, which it then lets go of).
    void FormComponents() const;

    // The name of an item made by DirectoryRemovals.
    const char* SharedName() const;

    // Owned; null until first asked for.
    mutable HStringList* m_components = nullptr;
    // The batch's storage (one reference held); null once the list is
    // formed or for an item queued otherwise.
    mutable HSharedRemovals* m_shared = nullptr;
    // With m_shared: the name itself when it fits with its NUL (the last
    // byte is then 0), else the last byte is 1 and the first bytes hold the
    // address of the name's copy in the shared storage. Status file names
    // mostly fit, and the item then takes the same heap block as one that
    // held an empty component list: a large batch adds no memory to fault
    // in.
    static constexpr size_t kNameBytes = 24;
    char m_name[kNameBytes] = {};
};

// One entry of a directory listing.
class HFileStatus {
public:
    // False, nothing changed, for a null or empty text. Otherwise: a text
    // holding "/" is the full path and the name follows its last "/"; any
    // other text is joined to the working directory. False (names empty)
    // when the working directory cannot be read into 1024 bytes.
    bool SetPath(const char* text);
    bool SetFromStat(const char* path, const struct stat& status);
    bool SetFromValues(const char* path, int32_t changeTime, int32_t accessTime,
                       int32_t modifyTime);
    // Examines the file; false (errno cleared) when that fails or for null.
    bool ReadFromPath(const char* path);
    // A listed file (a full path) whose times are read, without following a
    // link, when first asked for: most readers of a listing want its names
    // alone, and examining every file of a large directory costs more than
    // reading the directory. The answers are those of SetFromStat at that
    // moment; a file that cannot be examined then gives what a failed
    // examination at listing gives: the name joined to the working
    // directory (SetPath of the name) and zero times.
    bool SetListedPath(const char* path);
    // SetListedPath of the directory (ending in "/") followed by the name
    // (not empty, no "/"), the full path joined only when first asked for:
    // the entries of one listing share the directory's text, and most
    // readers of a listing never ask.
    void SetListedFile(const HString& directory, const char* name);
    // The change time alone; the other times stay as they are (or are read
    // when asked for).
    void SetChangeTime(int32_t changeTime);

    const HString& GetFullPath() const {
        Examine();
        return m_fullPath;
    }
    const HString& GetFileName() const { return m_fileName; }
    int32_t GetChangeTime() const {
        if (!m_changeTimeSet) Examine();
        return m_changeTime;
    }
    int32_t GetAccessTime() const {
        Examine();
        return m_accessTime;
    }
    int32_t GetModifyTime() const {
        Examine();
        return m_modifyTime;
    }

private:
    void Examine() const {
        if (m_unexamined) ExamineListedFile();
    }
    void ExamineListedFile() const;

    // The times of a listed file are read on demand, hence mutable.
    mutable HString m_fullPath;
    HString m_fileName;
    // Set by SetListedFile until the full path is joined (then null).
    mutable HString m_directory;
    mutable int32_t m_changeTime = 0;
    mutable int32_t m_accessTime = 0;
    mutable int32_t m_modifyTime = 0;
    mutable bool m_unexamined = false;
    bool m_changeTimeSet = false;
};

class HStatusFileManager : public HObject {
public:
    HStatusFileManager() = default;
    ~HStatusFileManager() override = default;
    HStatusFileManager(const HStatusFileManager&) = delete;
    HStatusFileManager& operator=(const HStatusFileManager&) = delete;

    // Applies the queues (they stay filled): removes the queued files, then
    // the queued directory trees (failures ignored; a symbolic link standing
    // where a directory is queued is removed as a link, its target never
    // touched), then creates each queued
    // file that does not exist yet, empty, making its directories; an
    // existing file is not touched. A file that cannot be created raises
    // HFileException with the cause and the later creations are not done.
    virtual void Commit();

    // Queueing; nothing touches the disk before Commit. Components: dir when
    // not empty, the ID in decimal when not 0, the name (or the value's
    // text) when not empty.
    void AddCreateFile(const char* dir, int32_t id, const char* name);
    void AddCreateFileByValue(const char* dir, const HValue& value, int32_t id1, int32_t id2);
    void AddCreatePath(const HStringList& components);
    void AddRemoveFile(const char* dir, int32_t id, const char* name);
    void AddRemoveFileByValue(const char* dir, const HValue& value, int32_t id1, int32_t id2);
    void AddRemovePath(const HStringList& components);
    // Removals of many files of one directory: Add(name) queues what
    // AddRemovePath of the directory's components and the name queues,
    // with the same checks; the directory's components (which must outlive
    // this and not change while it is used) are checked and copied once,
    // with the first name. The queued items share that copy and one buffer
    // of their names, so a removal costs its item and its list node alone.
    class DirectoryRemovals {
    public:
        DirectoryRemovals(HStatusFileManager& files, const HStringList& directory)
            : m_files(files), m_directory(directory) {}
        ~DirectoryRemovals();
        DirectoryRemovals(const DirectoryRemovals&) = delete;
        DirectoryRemovals& operator=(const DirectoryRemovals&) = delete;
        void Add(const char* name);

    private:
        HStatusFileManager& m_files;
        const HStringList& m_directory;
        bool m_checked = false;
        // Made with the first queued name; one reference held here.
        HSharedRemovals* m_shared = nullptr;
    };
    // The directory of the components (a placeholder "0" is appended and the
    // parent of the full path removed) with everything below it.
    void AddRemoveDirectory(const char* dir, const HValue& value, int32_t id1, int32_t id2);
    void AddRemoveDirectoryPath(const HStringList& components);

    // Lists the directory named by the components under the file directory
    // (missing levels made), once per manager: later calls keep the first
    // listing. False when the directory cannot be made or is no directory.
    // Sub-directories are left out by the kind the directory gives; each
    // file's times are read when first asked for (HFileStatus::SetListedPath).
    bool ListDirectory(const HStringList& components);
    // Drops the listing, so that the next ListDirectory reads its directory
    // again (a manager that moves on to another owner's directory).
    void ForgetListing();
    // Fills `entry` from the file named by the components (nothing made).
    bool StatPath(HFileStatus& entry, const HStringList& components);

    HItems<HServerFileItem>& GetCreateQueue() { return m_create; }
    HItems<HServerFileItem>& GetRemoveQueue() { return m_remove; }
    HItems<HServerFileItem>& GetRemoveTreeQueue() { return m_removeTree; }
    HItems<HFileStatus>& GetListing() { return m_listing; }
    bool IsListed() const { return m_listed; }

private:
    HItems<HServerFileItem> m_create;
    HItems<HServerFileItem> m_remove;
    HItems<HServerFileItem> m_removeTree;
    HItems<HFileStatus> m_listing;
    bool m_listed = false;
};

// Reads the local date-time at the head of a status file name (columns 1-4
// year, 5-6 month, 7-8 day, 9-10 hour, 11-12 minute, 13-14 second). `out`
// is unset first; false for a name of 13 bytes or fewer and for an invalid
// date or time (hour 24 only with minute and second 0).
bool ParseStatusFileName(const char* name, HDateTime& out);
// ParseStatusFileName, then the time stamp of that local time (daylight
// saving off); true when both succeed.
bool StatusFileNameToTime(const char* name, int32_t& out);
// True when the first `length` bytes are a decimal integer of at most 10
// digits (leading zeros allowed, "-" only before 1-9) that fits int32_t.
bool IsInt32Text(const char* text, int32_t length);

#endif  // SYSTEM_HSTATUSFILEMANAGER_H_
