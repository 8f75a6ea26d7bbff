/*
 * Walks one day's log file backwards, entry by entry, and hands templates the columns of each
 * entry; it also passes log settings on to the logger and builds the text that describes a changed
 * value. A page starts in GetIterator, which copies the head into the running position; HasNext
 * then reads the next older entry through ReadPrevious, and GetNext hands it out. The open reader
 * outlives a page, so a following page can go on from the same place. Single entries go through
 * the logger into a record of their own. Template answers share one static value, so a caller must
 * use or copy one before asking for the next.
 */
#include "system/HLogRecords.h"

#include <cstdio>
#include <cstring>

#include "VESKTools/HCSVReader.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "server/HLogger.h"
#include "server/HMessageCatalog.h"

namespace {

// The one value in which this unit answers templates; the next answer
// replaces it.
HValue& Answer() {
    static HValue answer;
    return answer;
}

const HValue& AnswerInt(int32_t value) {
    Answer().SetInt(value);
    return Answer();
}

const HValue& AnswerText(const HString& text) {
    Answer().SetString(text);
    return Answer();
}

// The argument at index, or the empty value past the end.
const HValue& Argument(HVector* args, int32_t index) {
    if (args == nullptr || index >= args->GetCount()) return HValue::Empty;
    return args->GetAt(index);
}

// The date's value text and the position, as the last two columns of an
// entry.
void AppendLocation(HStringList& columns, const HString& dateText, int32_t position) {
    columns.AddTail(dateText);
    // Sixteen bytes hold the longest int32_t, "-2147483648", which is 11 characters and the
    // terminator.
    char number[16];
    const int length = std::snprintf(number, sizeof(number), "%d", position);
    columns.AddTailChars(number, length);
}

void AppendLocation(HStringList& columns, const HDate& date, int32_t position) {
    AppendLocation(columns, HString(HValue(date).GetText()), position);
}

}  // namespace

// --- HLogRecord. -----------------------------------------------------------------

HLogRecord::~HLogRecord() = default;

// The cast matters because the class has several bases: the caller gets a bare pointer and must
// receive the address of the vector part, not of the whole object.
void* HLogRecord::QueryType(int32_t type) {
    return type == HTYPE_VECTOR ? static_cast<HVector*>(this) : nullptr;
}

const HValue& HLogRecord::Invoke(const char* name, HVector* args) {
    if (name == nullptr || HStrCmpNoCase(name, "GetColumn") != 0) return HValue::Empty;
    if (args == nullptr || args->GetCount() < 1) return HValue::Empty;
    const int32_t index = args->GetAt(0).GetInt();
    if (index < 0 || index >= m_columns.GetCount()) return HValue::Empty;
    return AnswerText(m_columns.GetAt(m_columns.FindIndex(index)));
}

// The count includes the date and position columns that AppendLocation adds, so an entry with 5
// fields on its line answers 7.
int32_t HLogRecord::GetCount() { return m_columns.GetCount(); }

bool HLogRecord::IsEmpty() { return m_columns.GetCount() < 1; }

HVectorIterator* HLogRecord::GetIterator() {
    // The record holds a single walk position, so a second GetIterator restarts a walk already
    // under way.
    m_position = m_columns.GetHeadPosition();
    return static_cast<HVectorIterator*>(this);
}

bool HLogRecord::HasNext() { return m_position != nullptr; }

const HValue& HLogRecord::GetNext() {
    // The walk is over a list that a new read may have replaced: a position
    // no longer in it ends the walk.
    if (m_position == nullptr || !m_columns.ContainsPosition(m_position)) {
        m_position = nullptr;
        return HValue::Empty;
    }
    return AnswerText(m_columns.GetNext(m_position));
}

// --- HLogRecordList. -------------------------------------------------------------

HLogRecordList::HLogRecordList() = default;

HLogRecordList::~HLogRecordList() = default;

void* HLogRecordList::QueryType(int32_t type) {
    return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
}

const HValue& HLogRecordList::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    if (HStrCmpNoCase(name, "Date") == 0) {
        Answer().SetDate(m_date);
        return Answer();
    }
    if (HStrCmpNoCase(name, "Head") == 0) return AnswerInt(m_head);
    if (HStrCmpNoCase(name, "Rows") == 0) return AnswerInt(m_rows);
    if (HStrCmpNoCase(name, "Prev") == 0) {
        // Worked out by the logger at each read from the date, head and rows, so it does not
        // depend on how far the page has been iterated.
        return AnswerInt(HLogger::Instance()->SkipRecords(m_date, m_head, m_rows));
    }
    // This is the running position, so it names the next older page's head only once the iteration
    // has ended.
    if (HStrCmpNoCase(name, "Last") == 0) return AnswerInt(m_position);
    return HValue::Empty;
}

void HLogRecordList::SetValue(const char* name, const HValue& value) {
    if (name == nullptr) return;
    if (HStrCmpNoCase(name, "Date") == 0) {
        // An open reader for the former day need not be closed here: ReadPrevious compares the
        // dates and reopens when they differ.
        m_date = value.GetDate();
    } else if (HStrCmpNoCase(name, "Head") == 0) {
        m_head = value.GetInt();
    } else if (HStrCmpNoCase(name, "Rows") == 0) {
        m_rows = value.GetInt();
    }
}

const HValue& HLogRecordList::Invoke(const char* name, HVector* args) {
    if (name == nullptr || HStrCmpNoCase(name, "GetRecord") != 0) return HValue::Empty;
    if (args == nullptr || args->GetCount() < 2) return HValue::Empty;
    // Copied: the date of a time stamp lives in a shared buffer.
    const HDate date = Argument(args, 0).GetDate();
    const int32_t position = Argument(args, 1).GetInt();
    // The answer refers to the list's one found record, so the next "GetRecord" on the same list
    // overwrites its columns.
    Answer().SetObject(ReadLogRecordAt(this, date, position));
    return Answer();
}

HIterator* HLogRecordList::GetIterator() {
    m_position = m_head;
    m_count = 0;
    return static_cast<HIterator*>(this);
}

void HLogRecordList::ClosePage() { m_reader.reset(); }

int32_t HLogRecordList::ReadPrevious(int32_t position, HStringList& columns) {
    columns.RemoveAll();
    // Reading on is allowed only for the same day and when the reader already stands at the asked
    // position. Zero and negative positions never continue: 0 means nothing older is left, and a
    // negative one asks for the file's end, which has to be measured again.
    const bool continues = m_reader != nullptr && m_readerDate == m_date && position > 0 &&
                           m_reader->GetPosition() == position;
    if (!continues) {
        ClosePage();
        if (position == 0) return -1;
        HString path;
        if (!HLogger::Instance()->GetDailyPath(m_date, path)) return -1;
        auto reader = std::make_unique<HCSVReader>();
        if (!reader->Open(path.GetText(), HFile::ModeRead | HFile::ShareDenyNone)) return -1;
        // The member is set only after a successful open, so a reader that is present always has
        // its file open.
        m_reader = std::move(reader);
        m_readerDate = m_date;
        m_readerDateText.AssignChars(HValue(m_date).GetText(), -1);
    }
    try {
        if (!continues) {
            const int32_t length = m_reader->GetFile().GetLength();
            // With a file of 900 bytes, both -1 and 1200 start at 900, while 400 stays 400.
            if (position < 0 || position > length) position = length;
            m_reader->Seek(position, 0);
        }
        if (!m_reader->ReadPrevRecord(&columns)) {
            columns.RemoveAll();
            ClosePage();
            return -1;
        }
        // The reader stands on the line end before the entry, or before the
        // file's first byte.
        const int32_t boundary = m_reader->GetPosition();
        // The start of the file is reported as 0, which keeps -1 free to mean failure.
        return boundary < 0 ? 0 : boundary;
    } catch (const HFileException&) {
        columns.RemoveAll();
        ClosePage();
        return -1;
    }
}

// Each call that reads moves the position to an older entry, while the row count rises only in
// GetNext. The two must therefore alternate: a second HasNext without a GetNext between them skips
// an entry.
int32_t HLogRecordList::HasNext() {
    // The file stays open: the next page may read on where this one ends.
    if (m_rows >= 0 && m_count >= m_rows) return 0;
    // The day's first entry was handed out.
    if (m_count >= 1 && m_position <= 0) {
        ClosePage();
        return 0;
    }
    const int32_t end = m_position;
    HStringList& columns = m_current.GetColumns();
    m_position = ReadPrevious(end, columns);
    if (m_position == -1) return 0;
    // The position passed to the reader: handed back to "GetRecord" with the
    // same date it reads this entry again.
    AppendLocation(columns, m_readerDateText, end);
    return 1;
}

HObject* HLogRecordList::GetNext() {
    // The same record is returned for each entry, and the next HasNext refills it, so a caller
    // that keeps entries must copy the columns.
    ++m_count;
    return &m_current;
}

HLogRecord* ReadLogRecordAt(HLogRecordList* list, const HDate& date, int32_t position) {
    if (list == nullptr) return nullptr;
    // Uses the found record rather than the page's current one, so looking up an entry in the
    // middle of a page leaves the iteration undisturbed.
    HStringList& columns = list->GetFoundRecord().GetColumns();
    const int32_t start = HLogger::Instance()->ReadRecord(date, position, columns);
    if (start == -1) return nullptr;
    // This column holds where the entry begins, whereas a page's rows hold where it ends. For an
    // entry from 400 to 500 a page shows 500 and this shows 400, and passing 400 back reads the
    // next older entry.
    AppendLocation(columns, date, start);
    return &list->GetFoundRecord();
}

// --- The logger's settings and files. --------------------------------------------

bool GetLogStoreLimit(HString& out) { return HLogger::Instance()->GetStoreLimit(out); }

bool SetLogStoreLimit(const char* limit) { return HLogger::Instance()->SetStoreLimit(limit); }

bool IsLogEventEnabled(const char* category, const char* event) {
    return HLogger::Instance()->IsEventEnabled(category, event);
}

bool SetLogEventEnabled(const char* category, const char* event, bool enabled) {
    return HLogger::Instance()->SetConfigFlag(category, event, enabled);
}

int32_t PurgeLogBefore(const HDate& date) {
    HLogger::Instance()->PurgeBefore(date);
    return 1;
}

bool SendLogFilesBetween(const HDate& from, const HDate& to) {
    return HLogger::Instance()->SendLogFiles(from, to);
}

// --- Change texts. -------------------------------------------------------------

bool AppendChangeText(HObject* object, const char* name, const char* newText,
                      HMessageCatalog* section, HString& out) {
    if (object == nullptr || name == nullptr) return false;
    if (newText == nullptr) newText = "";
    // Copied: the label lookup below must not see a value that a later
    // result overwrote.
    HString current(object->GetValue(name).GetText());
    const bool hasCurrent = current.GetLength() > 0;
    const bool hasNew = *newText != '\0';
    if (hasCurrent && hasNew && std::strcmp(current.GetText(), newText) == 0) return false;
    if (!hasCurrent && !hasNew) return false;
    // Looked up only once a difference is certain, so unchanged values cost no catalogue access.
    const char* label = HMessageCatalog::Get(section, name, true);
    HString piece;
    if (hasCurrent && hasNew) {
        // With label "Rows", current "20" and new "50", this gives "(Rows)[20]50".
        piece.Format("(%s)[%s]%s", label, current.GetText(), newText);
    } else if (hasCurrent) {
        piece.Format("(%s)[%s]", label, current.GetText());
    } else {
        piece.Format("(%s)%s", label, newText);
    }
    // No separator is added, so calls for several names run together, as in "(A)[1]2(B)x"; the
    // opening parenthesis marks each new piece.
    out += piece;
    return true;
}
