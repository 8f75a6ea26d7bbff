/*
 * Looks up message texts in a tree of catalogues, each backed by an ini file that is read when a
 * lookup first reaches it. A dotted key names the path to a catalogue and, after the last dot, the
 * entry in it; when fallback is asked for, the search then climbs through the parents. Children
 * are made on demand and copy their directories from the parent at that moment, so the root's
 * directories must be set before the first lookup. The tree owns its catalogues and texts, and
 * pointers to them last no longer than it does.
 */
#include "server/HMessageCatalog.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"

namespace {

// Both maps of a catalogue start with this many buckets.
constexpr uint32_t kCatalogBuckets = 37;

HMessageCatalog* g_root = nullptr;

const char kEmptyText[] = "";

// A child's directory: the parent's, "/" and the parent's name in lower case.
// An empty directory stays empty: it stands for "none", and a child must not
// look for its file under the file system's root instead.
HString ChildDirectory(const HString& parentDirectory, const HString& parentName) {
    HString directory(parentDirectory);
    if (directory.GetLength() == 0 || parentName.GetLength() == 0) return directory;
    HString lower(parentName);
    lower.MakeLower();
    directory.AppendChar('/');
    directory += lower;
    return directory;
}

// A name becomes part of a path, where a separator would lead to another directory, and an
// embedded zero would cut the key short when it is used as a C string.
bool IsUsableName(const char* name, int32_t length) {
    if (length <= 0) return false;
    for (int32_t i = 0; i < length; ++i) {
        if (name[i] == '/' || name[i] == '\\' || name[i] == '\0') return false;
    }
    return true;
}

}  // namespace

HMessageCatalog::HMessageCatalog(HMessageCatalog* parent, const char* name)
    : m_parent(parent), m_loaded(false), m_name(name != nullptr ? name : "") {
    // Names and keys match in either case, in line with the lower-case file names: "Server" and
    // "server" must lead to the same catalogue and file.
    m_entries.SetCaseSensitive(false);
    m_entries.InitHashTable(kCatalogBuckets, true);
    m_children.SetCaseSensitive(false);
    m_children.InitHashTable(kCatalogBuckets, true);
    if (parent != nullptr) {
        // The root has no name, so its children take its directory unchanged. With the root at
        // "msg", child "Server" reads "msg/server.ini", and its own child "User" gets the
        // directory "msg/server" and reads "msg/server/user.ini".
        m_primaryDirectory = ChildDirectory(parent->m_primaryDirectory, parent->m_name);
        m_secondaryDirectory = ChildDirectory(parent->m_secondaryDirectory, parent->m_name);
    }
}

HMessageCatalog::~HMessageCatalog() {
    for (HPosition position = m_children.GetStartPosition(); position != nullptr;) {
        // The map holds untyped pointers, so the cast is needed for the destructor to run; that
        // destructor deletes the next level, and so on down the tree.
        delete static_cast<HMessageCatalog*>(m_children.GetNextValue(position));
    }
    m_children.RemoveAll();
}

HMessageCatalog* HMessageCatalog::GetChild(const char* name, int32_t length, bool create) {
    if (name == nullptr || !IsUsableName(name, length)) return nullptr;
    HString key(name, length);
    void* found = nullptr;
    if (m_children.Lookup(key.GetText(), found)) return static_cast<HMessageCatalog*>(found);
    if (!create) return nullptr;
    // Made without checking for a file, so a mistyped name also yields a catalogue, one that stays
    // empty. The parent's map owns it from here on.
    auto* child = new HMessageCatalog(this, key.GetText());
    m_children.SetAt(key, child);
    return child;
}

void HMessageCatalog::SetDirectories(const char* primary, const char* secondary) {
    m_primaryDirectory = primary != nullptr ? primary : "";
    m_secondaryDirectory = secondary != nullptr ? secondary : "";
    // Makes the next lookup read again. Children that already exist keep the directories they
    // copied.
    m_loaded = false;
}

void HMessageCatalog::Load() {
    if (m_loaded) return;
    // Set before reading, so a missing file is looked for once and not again at every lookup.
    m_loaded = true;
    // After a change of directories this drops the old entries, and with them the texts that
    // earlier lookups returned pointers to.
    m_entries.RemoveAll();
    // The root has no name and therefore reads no file; it serves as the start of the tree.
    if (m_primaryDirectory.GetLength() == 0 || m_name.GetLength() == 0) return;
    // The secondary directory is a fallback for a missing file, not for
    // missing keys: an installation's own file replaces the shared one whole.
    if (!ReadFile(m_primaryDirectory) && m_secondaryDirectory.GetLength() > 0) {
        ReadFile(m_secondaryDirectory);
    }
}

bool HMessageCatalog::ReadFile(const HString& directory) {
    HString path(directory);
    HString fileName(m_name);
    fileName.MakeLower();
    path.AppendChar('/');
    path += fileName;
    path.AppendChars(".ini", 4);
    HStdioFile file;
    if (!file.Open(path.GetText(), HFile::ModeRead | HFile::ShareDenyNone)) return false;
    HString line;
    try {
        while (file.ReadString(line, false)) {
            // Only a semicolon in the first column makes a comment; lines without "=", such as
            // section headings, are passed over below.
            if (line.GetAt(0) == ';') continue;
            const int equals = line.FindChar('=');
            if (equals < 0) continue;
            HString key(line.GetText(), equals);
            // The split is at the first "=", so a value may contain more of them: "Title = a=b"
            // gives the key "Title" and the value "a=b".
            HString value(line.GetText() + equals + 1);
            key.TrimLeft();
            key.TrimRight();
            if (key.GetLength() == 0) continue;
            value.TrimLeft();
            value.TrimRight();
            m_entries.SetAt(key, value);
        }
    } catch (const HFileException&) {
        // A read error ends the file; the lines read so far stay.
    }
    // True means that the file was opened, even if it held no entries, and this keeps Load from
    // turning to the secondary directory.
    return true;
}

const HString* HMessageCatalog::LocalLookup(const char* key, bool fallBack) {
    for (HMessageCatalog* catalog = this; catalog != nullptr; catalog = catalog->m_parent) {
        catalog->Load();
        // The nearest catalogue wins, so a child's text hides one of the same key in its parents.
        // The pointer leads into the map and is not a copy.
        if (auto* assoc = catalog->m_entries.FindAssocChars(key)) return &assoc->value;
        if (!fallBack) break;
    }
    return nullptr;
}

const HString* HMessageCatalog::Find(const char* key, bool fallBack) {
    const char* dot = std::strrchr(key, '.');
    if (dot == nullptr) return LocalLookup(key, fallBack);
    if (dot[1] == '\0') return nullptr;
    // Splits at the last dot: "server.user.title" asks the catalogue "server.user" for "title". A
    // key that starts with its only dot gives an empty path, which FindSubCatalog refuses.
    HString head(key, static_cast<int>(dot - key));
    HMessageCatalog* catalog = FindSubCatalog(this, head.GetText(), true);
    return catalog != nullptr ? catalog->LocalLookup(dot + 1, fallBack) : nullptr;
}

const char* HMessageCatalog::Get(HMessageCatalog* catalog, const char* key, bool fallBack) {
    // Answers empty text instead of null, so the result can be used directly. A missing key and an
    // empty value look the same here; TryGet tells them apart.
    if (catalog == nullptr || key == nullptr) return kEmptyText;
    const HString* text = catalog->Find(key, fallBack);
    return text != nullptr ? text->GetText() : kEmptyText;
}

bool HMessageCatalog::TryGet(HMessageCatalog* catalog, const char* key, HString& out,
                             bool fallBack) {
    // Cleared first, so a failed lookup leaves no earlier text in out. On success the caller gets
    // its own string.
    out.SetLength(0);
    if (catalog == nullptr || key == nullptr) return false;
    const HString* text = catalog->Find(key, fallBack);
    if (text == nullptr) return false;
    out = *text;
    return true;
}

HMessageCatalog* GetMessageCatalog() {
    if (g_root == nullptr) {
        g_root = new (std::nothrow) HMessageCatalog(nullptr, nullptr);
        if (g_root == nullptr) HTHROW(HToolsException, 2);
    }
    return g_root;
}

bool SetMessageCatalogDirs(HMessageCatalog* catalog, const char* primary, const char* secondary) {
    // Only a catalogue without a name, that is a root, takes directories; the others derive theirs
    // from the parent.
    if (catalog == nullptr || catalog->GetName().GetLength() > 0) return false;
    catalog->SetDirectories(primary, secondary);
    return true;
}

bool SetMessageCatalogDirs(const char* primary, const char* secondary) {
    return SetMessageCatalogDirs(GetMessageCatalog(), primary, secondary);
}

HMessageCatalog* FindSubCatalog(HMessageCatalog* catalog, const char* path, bool create) {
    // Without this check, a lookup made before the directories are set would create children with
    // an empty directory, and they would keep it after the root gets its own.
    if (catalog == nullptr || catalog->GetPrimaryDirectory().GetLength() == 0) return nullptr;
    if (path == nullptr || *path == '\0') return nullptr;
    while (catalog != nullptr) {
        const char* dot = std::strchr(path, '.');
        if (dot == nullptr) {
            return catalog->GetChild(path, static_cast<int32_t>(std::strlen(path)), create);
        }
        // Refuses empty parts, as in ".a", "a." or "a..b". Parts before the empty one may already
        // have been created by then.
        if (dot == path || dot[1] == '\0') return nullptr;
        catalog = catalog->GetChild(path, static_cast<int32_t>(dot - path), create);
        path = dot + 1;
    }
    return nullptr;
}

const char* GetMessageText(const char* format, ...) {
    if (format == nullptr) return kEmptyText;
    HString key;
    va_list args;
    va_start(args, format);
    // The arguments build the key, not the message: "server.err%d" with 12 looks up "err12" in the
    // catalogue "server". Placeholders in the text found are returned as they stand.
    key.FormatV(format, args);
    va_end(args);
    return HMessageCatalog::Get(GetMessageCatalog(), key.GetText(), true);
}

HMessageCatalog* FindMessageCatalog(const char* format, ...) {
    if (format == nullptr) return nullptr;
    HString path;
    va_list args;
    va_start(args, format);
    path.FormatV(format, args);
    va_end(args);
    return FindSubCatalog(GetMessageCatalog(), path.GetText(), true);
}

void DestroyMessageCatalog() {
    delete g_root;
    // Cleared so that the next GetMessageCatalog makes a new root, which needs its directories set
    // again.
    g_root = nullptr;
}
