#ifndef SERVER_HMESSAGECATALOG_H_
#define SERVER_HMESSAGECATALOG_H_

// The message catalogue: user-visible texts kept in ini-style files under the
// resource directories, found by dotted keys such as
// "Logger.System.UserDelete.Name". Every part before the last "." names a
// nested catalogue backed by one file ("logger.ini", "logger/system.ini",
// ...); a key missing in a catalogue is looked up in its parents. The tree is
// process-wide (GetMessageCatalog), grows as paths are asked for, and reads
// each file at most once.

#include <cstdint>

#include "VESKTools/HHashMap.h"
#include "VESKTools/HString.h"

// One catalogue of the tree; the root has no name and no file. A catalogue
// owns its children.
class HMessageCatalog {
public:
    HMessageCatalog(HMessageCatalog* parent, const char* name);
    ~HMessageCatalog();
    HMessageCatalog(const HMessageCatalog&) = delete;
    HMessageCatalog& operator=(const HMessageCatalog&) = delete;

    // The text of a dotted key, never null: the empty text when nothing is
    // found. A key without "." is looked up in catalogue itself; otherwise the
    // part before the last "." names the catalogue (made when missing) and the
    // part after it, which must not be empty, is the key. With fallBack a key
    // missing in a catalogue is looked up in its parents. A null catalogue
    // answers the empty text.
    static const char* Get(HMessageCatalog* catalog, const char* key, bool fallBack);
    // As Get; copies the text into out (emptied when nothing is found) and
    // answers whether a key was found.
    static bool TryGet(HMessageCatalog* catalog, const char* key, HString& out, bool fallBack);

    HMessageCatalog* GetParent() const { return m_parent; }
    const HString& GetName() const { return m_name; }
    const HString& GetPrimaryDirectory() const { return m_primaryDirectory; }
    const HString& GetSecondaryDirectory() const { return m_secondaryDirectory; }
    bool IsLoaded() const { return m_loaded; }

    // The named child (names compared without case), made when missing and
    // create is set; null otherwise, and for a name holding "/", "\\" or
    // nothing, which could not name a file of this catalogue's directory.
    HMessageCatalog* GetChild(const char* name, int32_t length, bool create);
    // Root only: sets both directories and makes the root read again.
    void SetDirectories(const char* primary, const char* secondary);

private:
    // Reads the file on the first lookup (primary directory, else the
    // secondary one); a missing file leaves no entries.
    void Load();
    bool ReadFile(const HString& directory);
    // The entry of key in this catalogue, then (fallBack) in its parents.
    const HString* LocalLookup(const char* key, bool fallBack);
    // Both entry points after the catalogue and the key were split.
    const HString* Find(const char* key, bool fallBack);

    HMessageCatalog* m_parent;
    bool m_loaded;
    HHashMapStringToString m_entries;
    HHashMapStringToPtr m_children;
    HString m_primaryDirectory;
    HString m_secondaryDirectory;
    HString m_name;
};

// The root of the process's catalogue tree, made on first use;
// HToolsException 2 when it cannot be allocated.
HMessageCatalog* GetMessageCatalog();
// Sets the root's resource directories (either may be null or empty) and
// makes it read again; a catalogue with a name refuses (false). Children made
// earlier keep the directories they copied.
bool SetMessageCatalogDirs(HMessageCatalog* catalog, const char* primary, const char* secondary);
bool SetMessageCatalogDirs(const char* primary, const char* secondary);
// The catalogue of a dotted path below catalog: split at the first ".",
// child by child, made when missing with create. Null for a null catalogue,
// one without a primary directory, an empty path or an empty part.
HMessageCatalog* FindSubCatalog(HMessageCatalog* catalog, const char* path, bool create);
// The text of the key formatted printf-style, looked up from the root with
// fall back on; never null.
const char* GetMessageText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The catalogue of the path formatted printf-style, from the root, made when
// missing; null as FindSubCatalog. The log writers ask "Logger.<area>.<op>".
HMessageCatalog* FindMessageCatalog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Deletes the root with all its children; the next use makes a new one.
void DestroyMessageCatalog();

#endif  // SERVER_HMESSAGECATALOG_H_
