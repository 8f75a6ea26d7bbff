#ifndef QORINOBJECT_CABINET_HFOLDERFILENAMES_H_
#define QORINOBJECT_CABINET_HFOLDERFILENAMES_H_

// HFolderFileNames: the display names ("Subject", else "FileName") of the
// members of one folder's file list, so that the name check of a file added
// to a folder of n files costs what one look-up costs instead of a walk of
// the n files. It answers exactly what the walk (FindFileByDisplayName)
// answers: it is read by the same walk, and trusted only while no stored
// object of any database changed since (odb_changes), or while the only
// changes since were the steps of an add that told it of the file it added
// (Added). Any other change, a rollback or a reload makes the next question
// read the list again.
//
// One list is held at a time (the process's last one asked about), as the
// checks of one request or batch concern one folder after another.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class HDatabase;
class HObject;

class HFolderFileNames {
public:
    // The one index of the process.
    static HFolderFileNames& Instance();

    // Whether a member of the list other than ownID has the display name
    // (byte for byte, up to its first NUL); the list is read again when the
    // index is not current for it.
    bool Contains(HObject* fileList, const char* name, uint32_t ownID);

    // The record was just added to the list, and every stored change since
    // the last Contains on this list was a step of that add, none of which
    // touched another member. When the index was current then, it takes the
    // record in and stays current; otherwise nothing happens.
    void Added(HObject* fileList, HObject* record);

    // Forgets the list (the next question reads it again).
    void Clear();

    // Whether names hash to one value, so that every name shares its slots'
    // run with the others and is told apart by reading it again (off by
    // default; tests compare the two).
    static void SetOneHashForTesting(bool on);

private:
    // One slot per distinct display name: a 32-bit hash of the name (never
    // 0; 0 marks a free slot) and the ID of its first member in list order.
    // The names are not copied: a slot whose hash matches is confirmed by
    // reading its member's name again, which nothing has changed since it
    // was entered (the index is trusted only while nothing changed). Eight
    // bytes a file instead of a copy of each name in a heap node of its own,
    // for folders of thousands of files.
    struct Slot {
        uint32_t hash;
        uint32_t first;
    };

    bool IsFor(HObject* fileList) const;
    void Read(HObject* fileList);
    // The answer of a walk of the list.
    static bool WalkContains(HObject* fileList, const char* name, uint32_t ownID);
    // Enters the member under its display name; false when a member that
    // a slot names cannot be read to compare with.
    bool Enter(HObject* member);
    // The slot of the name, or the free slot where it would go (null while
    // there are no slots); *known is false when a slot's member could not
    // be read.
    Slot* Find(const char* name, size_t length, uint32_t hash, bool* known);
    void Grow();

    HDatabase* m_database = nullptr;
    uint32_t m_listID = 0;
    // The change count at which the names were known to be those stored.
    uint64_t m_changes = 0;
    bool m_current = false;
    // The slots hold every member of the last read, each name compared.
    bool m_complete = false;
    // Open addressing with linear probing; a power of two in size, at most
    // half full.
    std::vector<Slot> m_slots;
    size_t m_used = 0;
    // The later members of a name several members show, in list order, by
    // the ID of the name's first member (in a visible folder only files
    // renamed or moved outside the check share a name).
    std::unordered_map<uint32_t, std::vector<uint32_t>> m_more;
};

#endif  // QORINOBJECT_CABINET_HFOLDERFILENAMES_H_
