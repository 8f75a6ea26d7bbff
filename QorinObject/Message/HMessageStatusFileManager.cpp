#include "QorinObject/Message/HMessageStatusFileManager.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "server/HDataPath.h"
#include "system/HDataSystemServices.h"

namespace {

constexpr const char* kStatusRoot = "Message";
constexpr const char* kConfirmedDirectory = "Confirmed";
// A timed name's time part: YYYYMMDDhhmmss.
constexpr int32_t kTimeDigits = 14;

HMessageStatusFileManager* g_statusFiles = nullptr;

HValue g_size;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a text that IsInt32Text accepted.
int32_t DigitsValue(const char* text, size_t length) {
    bool negative = text[0] == '-';
    int64_t value = 0;
    for (size_t i = negative ? 1 : 0; i < length; ++i) value = value * 10 + (text[i] - '0');
    return static_cast<int32_t>(negative ? -value : value);
}

// A fixed column of digits.
int32_t Column(const char* digits, int32_t offset, int32_t width) {
    int32_t value = 0;
    for (int32_t i = 0; i < width; ++i) value = value * 10 + (digits[offset + i] - '0');
    return value;
}

HVector* VectorChild(HObject* message, const char* name) {
    HObject* child = message->GetObject(name);
    return child != nullptr ? static_cast<HVector*>(child->QueryType(HTYPE_VECTOR)) : nullptr;
}

HRecord* RecordChild(HObject* message, const char* name) {
    HObject* child = message->GetObject(name);
    return child != nullptr ? static_cast<HRecord*>(child->QueryType(HTYPE_RECORD)) : nullptr;
}

// "UIDs" of a merge or a load: a message without recipients is broken.
HVector* RequireRecipients(HObject* message) {
    HVector* recipients = VectorChild(message, "UIDs");
    if (recipients == nullptr) throw HServerException(101);
    return recipients;
}

// The list's values in order. A value list answers GetAt by walking from
// its head, so a walk by index would cost recipients squared.
std::vector<HValue> ValuesOf(HVector* list) {
    std::vector<HValue> values;
    values.reserve(static_cast<size_t>(list->GetCount()));
    if (HVectorIterator* it = list->GetIterator()) {
        while (it->HasNext()) values.push_back(it->GetNext());
    } else {
        for (int32_t i = 0; i < list->GetCount(); ++i) values.push_back(list->GetAt(i));
    }
    return values;
}

// A symbolic link where a status directory should be is never followed: its
// target could be any directory of the machine.
bool IsLink(const char* path) {
    struct stat status;
    bool link = lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
    errno = 0;
    return link;
}

std::string DecimalText(int64_t value) { return std::to_string(value); }

// The timed reader name of a time stamp's local time; false when the stamp
// does not convert.
bool TimedName(int32_t userID, int32_t time, HString& out) {
    HDateTime local;
    if (!local.SetFromTimeT(time)) return false;
    out.Format("%d.%04d%02d%02d%02d%02d%02d", userID, local.date.year, local.date.month,
               local.date.day, local.time.hour, local.time.minute, local.time.second);
    return true;
}

// The user ID of a name's part before its first "." when that part is the
// canonical decimal text of an integer (as "%ld" writes it), so that a
// listed name is found under the ID a look-up formats.
bool CanonicalUserID(const char* text, size_t length, int32_t& out) {
    if (length == 0 || !IsInt32Text(text, static_cast<int32_t>(length))) return false;
    const char* digits = text[0] == '-' ? text + 1 : text;
    if (digits[0] == '0' && (length > 1 || text[0] == '-')) return false;
    out = DigitsValue(text, length);
    return true;
}

int CompareEntries(HMessageStatus* a, HMessageStatus* b) {
    const HValue& aTime = a->GetValue("TimeStamp");
    const HValue& bTime = b->GetValue("TimeStamp");
    bool aRead = !aTime.IsEmpty();
    bool bRead = !bTime.IsEmpty();
    if (aRead && bRead) return -aTime.Compare(bTime);
    if (aRead != bRead) return aRead ? -1 : 1;
    int32_t aIndex = a->GetValue("Index").GetInt();
    int32_t bIndex = b->GetValue("Index").GetInt();
    return aIndex < bIndex ? -1 : (aIndex > bIndex ? 1 : 0);
}

}  // namespace

// --- HMessageStatus. -------------------------------------------------------------

const HValue& HMessageStatus::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    if (HStrCmpNoCase(name, "UID") == 0) return m_uid;
    if (HStrCmpNoCase(name, "TimeStamp") == 0) return m_timeStamp;
    if (HStrCmpNoCase(name, "Index") == 0) return m_index;
    return HValue::Empty;
}

void HMessageStatus::SetValue(const char* name, const HValue& value) {
    if (name == nullptr) return;
    if (HStrCmpNoCase(name, "UID") == 0) {
        m_uid = value;
    } else if (HStrCmpNoCase(name, "TimeStamp") == 0) {
        m_timeStamp = value;
    } else if (HStrCmpNoCase(name, "Index") == 0) {
        m_index = value;
    }
}

// --- Names. ------------------------------------------------------------------------

namespace {

// The "YYYYMMDDhhmmss" texts already converted within one pass over a
// directory: the readers of one message mostly share few distinct texts, and
// every conversion consults the time zone afresh. Each text, keyed by its 14
// digits read as one number, maps to whether it converts and its stamp.
using TimeMemo = std::unordered_map<int64_t, std::pair<bool, int32_t>>;

// The time part of a timed name, after its first ".": 14 digits of a valid
// local date and time, whose stamp goes to `fileTime` (when given).
bool ReadTimePart(const char* rest, int32_t* fileTime, TimeMemo* memo) {
    for (int32_t i = 0; i < kTimeDigits; ++i) {
        if (!IsDigit(rest[i])) return false;
    }
    // YYYYMMDDhhmmss, local standard time; HMakeTime refuses what is no
    // valid date and time (24:00:00 is the next day's midnight).
    auto convert = [rest](int32_t& time) {
        return HMakeTime(time, Column(rest, 0, 4), Column(rest, 4, 2), Column(rest, 6, 2),
                         Column(rest, 8, 2), Column(rest, 10, 2), Column(rest, 12, 2)) != 0;
    };
    int32_t time = 0;
    bool valid = false;
    if (memo != nullptr) {
        int64_t key = 0;
        for (int32_t i = 0; i < kTimeDigits; ++i) key = key * 10 + (rest[i] - '0');
        auto [it, added] = memo->try_emplace(key);
        if (added) it->second.first = convert(it->second.second);
        valid = it->second.first;
        time = it->second.second;
    } else {
        valid = convert(time);
    }
    if (!valid) return false;
    if (fileTime != nullptr) *fileTime = time;
    return true;
}

// ParseReaderFileName; `anyID` (when given) receives the ID before the
// check of 0, once the ID text has been read.
bool ParseName(const char* name, int32_t* userID, int32_t* fileTime, bool* timed, TimeMemo* memo,
               int32_t* anyID = nullptr) {
    if (name == nullptr || *name == '\0') return false;
    const char* dot = std::strchr(name, '.');
    size_t idLength = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
    // "-" and ten digits at most; longer texts are no reader names.
    if (idLength == 0 || idLength > 11) return false;
    if (!IsInt32Text(name, static_cast<int32_t>(idLength))) return false;
    int32_t id = DigitsValue(name, idLength);
    if (anyID != nullptr) *anyID = id;
    if (userID != nullptr) {
        if (id == 0) return false;
        *userID = id;
    }
    if (timed != nullptr) *timed = dot != nullptr;
    if (dot == nullptr) return true;
    return ReadTimePart(dot + 1, fileTime, memo);
}

}  // namespace

bool ParseReaderFileName(const char* name, int32_t* userID, int32_t* fileTime, bool* timed) {
    return ParseName(name, userID, fileTime, timed, nullptr);
}

// --- Object and collection interface. -----------------------------------------------

HMessageStatusFileManager::~HMessageStatusFileManager() { m_sorted.clear(); }

void* HMessageStatusFileManager::QueryType(int32_t type) {
    return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
}

const HValue& HMessageStatusFileManager::GetValue(const char* name) {
    if (name != nullptr && std::strcmp(name, "Size") == 0) {
        g_size.SetInt(m_entries.GetCount());
        return g_size;
    }
    return HValue::Empty;
}

void HMessageStatusFileManager::SetValue(const char* name, const HValue& value) {
    if (name == nullptr) return;
    if (std::strcmp(name, "Reverse") == 0) {
        m_reverse = value.GetInt() != 0 ? 1 : 0;
    } else if (std::strcmp(name, "Sort") == 0) {
        int32_t natural = HStrCmpNoCase(value.GetText(), "TimeStamp") == 0 ? 0 : 1;
        if (natural != m_naturalOrder) m_prepared = 0;
        m_naturalOrder = natural;
    }
}

void HMessageStatusFileManager::SetInt(const char* name, int32_t value) {
    if (name != nullptr && std::strcmp(name, "Reverse") == 0) m_reverse = value != 0 ? 1 : 0;
}

void HMessageStatusFileManager::Commit() { HStatusFileManager::Commit(); }

void HMessageStatusFileManager::PrepareOrder() {
    if (m_prepared != 0 || m_loaded == 0) return;
    m_prepared = 1;
    if (m_sorted.empty()) {
        try {
            m_sorted.reserve(static_cast<size_t>(m_entries.GetCount()));
        } catch (const std::bad_alloc&) {
            HTHROW(HToolsException, 2);
        }
        int32_t index = 0;
        HPosition pos = m_entries.GetHeadPosition();
        while (pos != nullptr) {
            HMessageStatus* entry = m_entries.GetNext(pos);
            entry->SetValue("Index", HValue(index++));
            m_sorted.push_back(entry);
        }
        m_arrayCount = static_cast<int32_t>(m_sorted.size());
    }
    // Equal read times keep no particular order; stable keeps list order.
    std::stable_sort(m_sorted.begin(), m_sorted.end(), [](HMessageStatus* a, HMessageStatus* b) {
        return CompareEntries(a, b) < 0;
    });
}

HIterator* HMessageStatusFileManager::GetIterator() {
    if (m_naturalOrder != 0) {
        m_listPosition = m_reverse != 0 ? m_entries.GetTailPosition() : m_entries.GetHeadPosition();
    } else {
        PrepareOrder();
        m_arrayPosition = m_reverse != 0 ? m_arrayCount - 1 : 0;
    }
    return this;
}

int32_t HMessageStatusFileManager::HasNext() {
    if (m_naturalOrder != 0) return m_listPosition != nullptr ? 1 : 0;
    if (m_reverse != 0) return m_arrayPosition >= 0 ? 1 : 0;
    return m_arrayPosition < m_arrayCount ? 1 : 0;
}

HObject* HMessageStatusFileManager::GetNext() {
    if (m_naturalOrder != 0) {
        if (m_listPosition == nullptr) HTHROW(HInvalidArgumentException);
        if (m_reverse != 0) {
            return static_cast<HMessageStatus*>(m_entries.GetList().GetPrev(m_listPosition));
        }
        return m_entries.GetNext(m_listPosition);
    }
    if (m_arrayPosition < 0 || m_arrayPosition >= m_arrayCount) {
        HTHROW(HInvalidArgumentException);
    }
    HMessageStatus* entry = m_sorted[static_cast<size_t>(m_arrayPosition)];
    m_arrayPosition += m_reverse != 0 ? -1 : 1;
    return entry;
}

// --- Paths. ----------------------------------------------------------------------------

bool HMessageStatusFileManager::BuildStatusDirectoryPath(HStringList& out,
                                                         const HDataObjectInfo& message) {
    if (message.GetID() == 0) return false;
    int32_t type = message.GetType();
    if (type != HDataObjectInfo::kSingle && type != HDataObjectInfo::kDistributed) return false;
    std::string dbid;
    if (type == HDataObjectInfo::kDistributed) {
        // The DBID names a directory: only a pool file number may, never
        // stored text (which could climb out of the status store).
        const HValue& key = message.GetKey();
        if (key.GetType() != HValue::TYPE_INT) return false;
        HDistDatabaseManager* pool = GetMessageDatabaseManager();
        if (pool == nullptr) return false;
        int32_t max = 0;
        try {
            max = pool->GetDatabaseMax();
        } catch (const HException&) {
            return false;
        }
        if (key.GetInt() < 1 || key.GetInt() > max) return false;
        dbid = DecimalText(key.GetInt());
    }
    out.AddTailChars(kStatusRoot);
    if (!dbid.empty()) {
        out.AddTailChars(kConfirmedDirectory);
        out.AddTailChars(dbid.c_str());
    }
    out.AddTailChars(DecimalText(message.GetID()).c_str());
    return true;
}

bool HMessageStatusFileManager::BuildReaderFilePath(HStringList& out,
                                                    const HDataObjectInfo& message,
                                                    int32_t userID, int32_t time) {
    HString name;
    if (time != 0) {
        if (!TimedName(userID, time, name)) return false;
    } else {
        name.Format("%ld", static_cast<long>(userID));
    }
    HStringList path;
    if (!BuildStatusDirectoryPath(path, message)) return false;
    path.AddTail(name);
    out.Append(&path);
    return true;
}

// --- Reads of one reader. ---------------------------------------------------------------

void HMessageStatusFileManager::MarkMessageRead(const HDataObjectInfo& message, int32_t userID) {
    if (HasReaderRead(nullptr, message, userID)) return;
    HStringList path;
    // The time of the read is the clock's, not the request's: the name says
    // when the reader confirmed.
    if (!BuildReaderFilePath(path, message, userID, HGetCurrentTime())) return;
    AddCreatePath(path);
}

bool HMessageStatusFileManager::HasReaderRead(HRecord* readTimes, const HDataObjectInfo& message,
                                              int32_t userID) {
    if (readTimes != nullptr && !readTimes->GetItem(static_cast<uint32_t>(userID)).IsEmpty()) {
        return true;
    }
    HStringList directory;
    if (!BuildStatusDirectoryPath(directory, message)) return false;
    return FindIndexed(IndexDirectory(directory), nullptr, userID);
}

HMessageStatusFileManager::ReaderIndex& HMessageStatusFileManager::IndexDirectory(
    const HStringList& directory) {
    HString path;
    if (!JoinDataPath(directory, path, false)) {
        m_index = ReaderIndex();
        return m_index;
    }
    // Within one count or load, one pass over the directory serves every
    // reader of the message: a scan per reader would cost readers x files.
    if (m_keepIndex && m_index.exists && m_index.directory == path.GetText()) return m_index;
    m_index = ReaderIndex();
    m_index.directory = path.GetText();
    if (IsLink(path.GetText())) return m_index;
    DIR* dir = opendir(path.GetText());
    if (dir == nullptr) {
        errno = 0;
        return m_index;
    }
    m_index.exists = true;
    while (const dirent* item = readdir(dir)) {
        const char* name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        bool isDirectory = item->d_type == DT_DIR;
        if (item->d_type == DT_UNKNOWN) {
            struct stat status;
            std::string full = m_index.directory + "/" + name;
            isDirectory = lstat(full.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
            errno = 0;
        }
        if (isDirectory) continue;
        const char* dot = std::strchr(name, '.');
        const size_t idLength =
            dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
        int32_t id = 0;
        if (!CanonicalUserID(name, idLength, id)) continue;
        ReaderIndex::Reader& reader = m_index.readers[id];
        if (dot == nullptr) {
            reader.plain = true;
        } else if (reader.name == ReaderIndex::Reader::kNoName) {
            // The first file of a reader in directory order decides.
            reader.name = static_cast<uint32_t>(m_index.names.size());
            m_index.names.append(name, std::strlen(name) + 1);
        }
    }
    closedir(dir);
    return m_index;
}

bool HMessageStatusFileManager::FindIndexed(ReaderIndex& index, HFileStatus* entry,
                                            int32_t userID) {
    if (!index.exists) return false;
    auto it = index.readers.find(userID);
    if (it == index.readers.end()) return false;
    ReaderIndex::Reader& reader = it->second;
    using Timed = ReaderIndex::Reader::Timed;
    if (!reader.plain) {
        if (reader.name == ReaderIndex::Reader::kNoName) return false;
        if (reader.timed == Timed::kUnread) {
            // The ID part was read at listing (the canonical text of the
            // ID); what remains of a parse is the 0 it refuses and the time.
            const char* dot = std::strchr(index.names.c_str() + reader.name, '.');
            const bool valid = userID != 0 && ReadTimePart(dot + 1, &reader.time, &index.times);
            reader.timed = valid ? Timed::kValid : Timed::kInvalid;
        }
        if (reader.timed == Timed::kInvalid) return false;
    }
    if (entry != nullptr) {
        const std::string full =
            index.directory + "/" +
            (reader.plain ? DecimalText(userID) : std::string(index.names.c_str() + reader.name));
        if (!entry->ReadFromPath(full.c_str())) entry->SetFromValues(full.c_str(), 0, 0, 0);
        // A timed name carries the time of the read.
        if (!reader.plain) {
            entry->SetFromValues(full.c_str(), reader.time, entry->GetAccessTime(),
                                 entry->GetModifyTime());
        }
    }
    return true;
}

bool HMessageStatusFileManager::FindReaderFile(HFileStatus& entry, const HStringList& directory,
                                               int32_t userID) {
    return FindIndexed(IndexDirectory(directory), &entry, userID);
}

bool HMessageStatusFileManager::FindMessageReaderFile(HFileStatus& entry, int32_t type,
                                                      const HValue& dbid, uint32_t oid,
                                                      int32_t userID) {
    HStringList directory;
    if (!BuildStatusDirectoryPath(directory, HDataObjectInfo(type, dbid, oid))) return false;
    return FindReaderFile(entry, directory, userID);
}

HValue HMessageStatusFileManager::GetReaderReadTime(HRecord* readTimes, int32_t type,
                                                    const HValue& dbid, uint32_t oid,
                                                    const HValue& user) {
    if (readTimes != nullptr) {
        const HValue& item = readTimes->GetItem(user.GetDWord());
        if (!item.IsEmpty()) return item;
    }
    HFileStatus entry;
    HValue time;
    if (FindMessageReaderFile(entry, type, dbid, oid, user.GetInt())) {
        time.SetTimeStamp(entry.GetChangeTime());
    }
    return time;
}

// --- Messages. -------------------------------------------------------------------------

HMessageStatusFileManager::OneDirectoryPass::OneDirectoryPass(HMessageStatusFileManager& files)
    : m_files(files) {
    m_files.m_index = ReaderIndex();
    m_files.m_keepIndex = true;
}

HMessageStatusFileManager::OneDirectoryPass::~OneDirectoryPass() {
    m_files.m_keepIndex = false;
    m_files.m_index = ReaderIndex();
}

HDataObjectInfo HMessageStatusFileManager::IdentityOf(HObject* message) {
    return HDataObjectInfo(HDataObjectInfo::TypeFromName(message->GetValue("DatabaseType").GetText()),
                           message->GetValue("DBID"), message->GetOID());
}

bool HMessageStatusFileManager::IsLoadedFor(const HDataObjectInfo& message) const {
    return m_loaded != 0 &&
           !m_loadedFor.Differs(message.GetType(), message.GetKey(), message.GetID());
}

int32_t HMessageStatusFileManager::CountMessageReaders(HObject* message) {
    HDataObjectInfo identity = IdentityOf(message);
    if (IsLoadedFor(identity)) return m_listReaderCount;
    HVector* recipients = VectorChild(message, "UIDs");
    HRecord* readTimes = RecordChild(message, "ReadTimes");
    if (recipients == nullptr || readTimes == nullptr) return 0;
    OneDirectoryPass pass(*this);
    // The directory is named and read once for every reader.
    HStringList directory;
    bool hasDirectory = BuildStatusDirectoryPath(directory, identity);
    ReaderIndex* index = hasDirectory ? &IndexDirectory(directory) : nullptr;
    auto hasRead = [&](int32_t userID) {
        if (!readTimes->GetItem(static_cast<uint32_t>(userID)).IsEmpty()) return true;
        return index != nullptr && FindIndexed(*index, nullptr, userID);
    };
    int32_t count = 0;
    for (const HValue& user : ValuesOf(recipients)) {
        if (hasRead(user.GetInt())) ++count;
    }
    const HValue& writer = message->GetValue("UID");
    if (!recipients->Contains(writer) && hasRead(writer.GetInt())) ++count;
    m_readerCount = count;
    return count;
}

void HMessageStatusFileManager::RecordMessageRead(HObject* message, const HValue& user,
                                                  const HValue& time) {
    HRecord* readTimes = RecordChild(message, "ReadTimes");
    if (readTimes == nullptr) return;
    if (HasReaderRead(readTimes, IdentityOf(message), user.GetInt())) return;
    AddReaderTime(message, readTimes, user, time);
}

int32_t HMessageStatusFileManager::AddReaderTime(HObject* message, HRecord* readTimes,
                                                 const HValue& user, const HValue& time) {
    if (readTimes == nullptr) return 0;
    uint32_t id = user.GetDWord();
    if (readTimes->GetItem(id).IsEmpty()) {
        if (!readTimes->SetItem(id, time)) throw HServerException(101);
        message->SetInt("ReaderCount", message->GetValue("ReaderCount").GetInt() + 1);
    }
    return message->GetValue("ReaderCount").GetInt();
}

bool HMessageStatusFileManager::ReadStatusDirectory(HObject* message) {
    std::vector<ListedName> names;
    return ReadStatusDirectory(message, names);
}

bool HMessageStatusFileManager::ReadStatusDirectory(HObject* message,
                                                    std::vector<ListedName>& names) {
    names.clear();
    HDataObjectInfo identity = IdentityOf(message);
    HStringList directory;
    if (!BuildStatusDirectoryPath(directory, identity)) return false;
    // The base lists one directory per manager; a second message of the run
    // gets its own listing.
    if (IsListed() &&
        m_listedFor.Differs(identity.GetType(), identity.GetKey(), identity.GetID())) {
        ForgetListing();
    }
    HString path;
    if (!JoinDataPath(directory, path, false) || IsLink(path.GetText())) return false;
    if (!ListDirectory(directory)) return false;
    m_listedFor = identity;
    // Each name is read once, here; the merge takes its reading over.
    names.reserve(static_cast<size_t>(GetListing().GetCount()));
    TimeMemo memo;
    HPosition pos = GetListing().GetHeadPosition();
    while (pos != nullptr) {
        HFileStatus* entry = GetListing().GetNext(pos);
        ListedName name;
        int32_t time = 0;
        int32_t id = 0;
        name.parsed = ParseName(entry->GetFileName().GetText(), nullptr, &time, &name.timed,
                                &memo, &id);
        name.userID = name.parsed ? id : 0;
        // The other times stay the file's own, read only when asked for.
        if (name.parsed && name.timed) entry->SetChangeTime(time);
        names.push_back(name);
    }
    return true;
}

void HMessageStatusFileManager::RemoveReaderFile(HObject* message, int32_t userID, int32_t time) {
    HStringList path;
    if (BuildReaderFilePath(path, IdentityOf(message), userID, time)) AddRemovePath(path);
}

void HMessageStatusFileManager::RemoveStatusDirectory(HObject* message) {
    HStringList directory;
    if (BuildStatusDirectoryPath(directory, IdentityOf(message))) {
        AddRemoveDirectoryPath(directory);
    }
}

void HMessageStatusFileManager::MergeListedReaders(HObject* message, HRecord* readTimes,
                                                   const std::vector<ListedName>& names,
                                                   int32_t& added) {
    HStringList directory;
    BuildStatusDirectoryPath(directory, IdentityOf(message));
    DirectoryRemovals removals(*this, directory);
    HPosition pos = GetListing().GetHeadPosition();
    for (size_t i = 0; pos != nullptr; ++i) {
        HFileStatus* entry = GetListing().GetNext(pos);
        const char* name = entry->GetFileName().GetText();
        // A reader name with an ID other than 0.
        if (!names[i].parsed || names[i].userID == 0) continue;
        const int32_t userID = names[i].userID;
        const auto id = static_cast<uint32_t>(userID);
        if (readTimes->GetItem(id).IsEmpty()) {
            HValue time;
            time.SetTimeStamp(entry->GetChangeTime());
            if (!readTimes->SetItem(id, time)) throw HServerException(101);
            ++added;
        }
        // The listed name itself is removed: a name written by another
        // hand ("007.<time>", text after the time) would never match the
        // one rebuilt from the ID and time, and would be merged again at
        // every later follow.
        if (std::strstr(name, "..") == nullptr) {
            removals.Add(name);
        } else {
            RemoveReaderFile(message, userID, names[i].timed ? entry->GetChangeTime() : 0);
        }
    }
}

int32_t HMessageStatusFileManager::MergeReaderFiles(HObject* message) {
    RequireRecipients(message);
    HRecord* readTimes = RecordChild(message, "ReadTimes");
    if (readTimes == nullptr) return 0;
    int32_t readers = message->GetValue("ReaderCount").GetInt();
    int32_t users = message->GetValue("UserCount").GetInt();
    if (readers >= users) {
        RemoveStatusDirectory(message);
        return 1;
    }
    std::vector<ListedName> names;
    if (ReadStatusDirectory(message, names) && GetListing().GetCount() > 0) {
        // AddReaderTime for each listed reader, its count kept here and
        // stored once, also when a reader fails: the message ends as after
        // one AddReaderTime per reader, without a property read and write
        // per file.
        int32_t added = 0;
        auto storeCount = [&] {
            if (added > 0) message->SetInt("ReaderCount", readers + added);
            readers = message->GetValue("ReaderCount").GetInt();
        };
        try {
            MergeListedReaders(message, readTimes, names, added);
        } catch (...) {
            storeCount();
            throw;
        }
        storeCount();
    }
    if (readers >= users) RemoveStatusDirectory(message);
    return 1;
}

void HMessageStatusFileManager::ClearList() {
    m_sorted.clear();
    m_arrayCount = 0;
    m_arrayPosition = 0;
    m_listPosition = nullptr;
    m_prepared = 0;
    m_entries.RemoveAll();
    m_loaded = 0;
}

int32_t HMessageStatusFileManager::LoadMessageStatuses(HObject* message) {
    HDataObjectInfo identity = IdentityOf(message);
    if (IsLoadedFor(identity)) return 1;
    HRecord* readTimes = RecordChild(message, "ReadTimes");
    if (readTimes == nullptr) return 0;
    HVector* recipients = RequireRecipients(message);
    // The list belongs to one message: another message's list goes first.
    ClearList();
    OneDirectoryPass pass(*this);
    m_readerCount = 0;
    const HValue& writerValue = message->GetValue("UID");
    int32_t writer = writerValue.GetInt();
    for (const HValue& user : ValuesOf(recipients)) {
        HValue time = GetReaderReadTime(readTimes, identity.GetType(), identity.GetKey(),
                                        identity.GetID(), user);
        auto* entry = new HMessageStatus();
        if (user.GetInt() == writer) {
            m_entries.AddHead(entry);
        } else {
            m_entries.AddTail(entry);
        }
        entry->SetValue("UID", user);
        entry->SetValue("TimeStamp", time);
        if (!time.IsEmpty()) ++m_readerCount;
    }
    if (!recipients->Contains(writerValue)) {
        auto* entry = new HMessageStatus();
        m_entries.AddHead(entry);
        entry->SetValue("UID", HValue(writer));
    }
    m_listReaderCount = m_readerCount;
    m_loaded = 1;
    m_loadedFor = identity;
    return 1;
}

// --- The process-wide manager. --------------------------------------------------------------

HMessageStatusFileManager& GetMessageStatusFileManager() {
    if (g_statusFiles == nullptr) g_statusFiles = new HMessageStatusFileManager();
    return *g_statusFiles;
}

void ResetMessageStatusFileManager() {
    delete g_statusFiles;
    g_statusFiles = nullptr;
}
