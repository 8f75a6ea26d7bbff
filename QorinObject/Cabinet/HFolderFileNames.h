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

#include <cstdint>
#include <string>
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

private:
    bool IsFor(HObject* fileList) const;
    void Read(HObject* fileList);
    void Enter(HObject* member);

    HDatabase* m_database = nullptr;
    uint32_t m_listID = 0;
    // The change count at which the names were known to be those stored.
    uint64_t m_changes = 0;
    bool m_current = false;
    // The IDs of the members showing one name, in list order. A name is
    // nearly always one member's: its ID is kept in place, and only the
    // members that share it take room of their own.
    struct Members {
        uint32_t first;
        std::vector<uint32_t> more;
    };
    // Display name -> its members.
    std::unordered_map<std::string, Members> m_members;
};

#endif  // QORINOBJECT_CABINET_HFOLDERFILENAMES_H_
