#include "QorinObject/Notify/HAlertData.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "VESKTools/HDate.h"
#include "VESKTools/HFile.h"

namespace {

// Decimal number of a line as the files' readers always took it: strtol
// base 10, so text that is no number gives 0 and trailing text is ignored.
int32_t LineNumber(const HString* line) {
    if (line == nullptr) return 0;
    return static_cast<int32_t>(std::strtol(line->GetText(), nullptr, 10));
}

void AssignLine(HString& field, const HString* line) {
    if (line == nullptr) {
        field.Truncate(0);
    } else {
        field = *line;
    }
}

// The line as a string value, whatever it looks like: stored records keep
// the database type and key as the text that was read.
void AssignValueLine(HValue& field, const HString* line) {
    if (line == nullptr) {
        field.SetEmpty();
    } else {
        field.SetChars(line->GetText(), line->GetLength());
    }
}

// Reads the lines of an open stream into lines within the record limits: a
// line longer than the limit keeps its first kMaxLineBytes bytes, and the
// lines after the first kMaxLines are not read. A CR right before the LF
// belongs to the line end wherever the limit fell.
void ReadLines(FILE* stream, HStringList& lines) {
    HString line;
    bool pending = false;
    bool lastWasCR = false;
    int c;
    while (lines.GetCount() < HAlertData::kMaxLines && (c = getc(stream)) != EOF) {
        pending = true;
        if (c == '\n') {
            const int n = line.GetLength();
            if (lastWasCR && n > 0 && n <= HAlertData::kMaxLineBytes &&
                line.GetText()[n - 1] == '\r') {
                line.Truncate(n - 1);
            }
            if (line.GetLength() > HAlertData::kMaxLineBytes) {
                line.Truncate(HAlertData::kMaxLineBytes);
            }
            lines.AddTail(line);
            line.Truncate(0);
            pending = false;
            lastWasCR = false;
            continue;
        }
        lastWasCR = c == '\r';
        // One byte past the limit is kept, so that a CR there is still seen
        // as part of the line end and the cut is made at the LF.
        if (line.GetLength() <= HAlertData::kMaxLineBytes) line.AppendChar(static_cast<char>(c));
    }
    if (pending && lines.GetCount() < HAlertData::kMaxLines) {
        if (line.GetLength() > HAlertData::kMaxLineBytes) line.Truncate(HAlertData::kMaxLineBytes);
        lines.AddTail(line);
    }
}

}  // namespace

// ------------------------------------------------------------------ HAlertData

HAlertData::HAlertData() = default;

HAlertData::~HAlertData() = default;

bool HAlertData::Read(const char* filePath) {
    Clear();
    if (filePath == nullptr || *filePath == '\0') return false;
    HStdioFile file;
    if (!file.Open(filePath, HFile::ModeRead | HFile::ShareDenyNone | HFile::TypeText)) {
        return false;
    }
    path = filePath;
    struct stat status;
    if (::fstat(file.GetDescriptor(), &status) != 0) {
        errno = 0;
        return false;
    }
    // Only plain files are alert files; a directory opens but reads nothing.
    if (!S_ISREG(status.st_mode)) {
        Clear();
        return false;
    }
    fileTime = static_cast<int32_t>(status.st_mtime);
    ReadLines(file.GetStream(), lines);
    // A file that cannot be read to its end is unreadable, not short.
    const bool failed = std::ferror(file.GetStream()) != 0;
    if (failed) {
        Clear();
        return false;
    }
    return true;
}

int32_t HAlertData::Parse() { return 1; }

bool HAlertData::IsValid() { return time != 0; }

const HString* HAlertData::LineAt(int32_t index) const {
    if (index < 0 || index >= lines.GetCount()) return nullptr;
    return &lines.GetAt(lines.FindIndex(index));
}

HString HAlertData::GetLine(int32_t index) {
    const HString* line = LineAt(index);
    return line == nullptr ? HString() : *line;
}

void HAlertData::Clear() {
    lines.RemoveAll();
    action.Truncate(0);
    id.Truncate(0);
    application.Truncate(0);
    time = 0;
    modifiedTime = 0;
    url.Truncate(0);
    suffix.Truncate(0);
    path.Truncate(0);
    fileTime = 0;
}

// ---------------------------------------------------------- HInternalAlertData

HInternalAlertData::HInternalAlertData() : HAlertData(kKindInternal) {}

HInternalAlertData::~HInternalAlertData() = default;

bool HInternalAlertData::Read(const char* filePath) {
    if (!HAlertData::Read(filePath)) return false;
    Parse();
    return true;
}

int32_t HInternalAlertData::Parse() {
    // One walk over the first sixteen lines; the rest stay in lines only.
    const HString* at[16] = {};
    HPosition pos = lines.GetHeadPosition();
    for (int i = 0; i < 16 && pos != nullptr; ++i) at[i] = &lines.GetNext(pos);
    AssignLine(action, at[0]);
    AssignLine(application, at[1]);
    AssignValueLine(dbType, at[2]);
    AssignValueLine(dbKey, at[3]);
    AssignLine(id, at[4]);
    creatorID = LineNumber(at[5]);
    AssignLine(creator, at[6]);
    time = LineNumber(at[7]);
    modifierID = LineNumber(at[8]);
    AssignLine(modifier, at[9]);
    modifiedTime = LineNumber(at[10]);
    AssignLine(subject, at[11]);
    AssignLine(data, at[12]);
    fileCount = LineNumber(at[13]);
    delay = LineNumber(at[14]);
    AssignLine(url, at[15]);
    return 1;
}

bool HInternalAlertData::IsValid() { return lines.GetCount() > 15 && time != 0; }

void HInternalAlertData::Clear() {
    dbType.SetEmpty();
    dbKey.SetEmpty();
    creatorID = 0;
    creator.Truncate(0);
    modifierID = 0;
    modifier.Truncate(0);
    subject.Truncate(0);
    data.Truncate(0);
    fileCount = 0;
    delay = 0;
    HAlertData::Clear();
}

// ------------------------------------------------------- HExternalAddAlertData

HExternalAddAlertData::HExternalAddAlertData() : HAlertData(kKindExternalAdd) {}

HExternalAddAlertData::~HExternalAddAlertData() = default;

bool HExternalAddAlertData::Read(const char* filePath) {
    if (!HAlertData::Read(filePath)) return false;
    Parse();
    return true;
}

int32_t HExternalAddAlertData::Parse() {
    const HString* at[10] = {};
    HPosition pos = lines.GetHeadPosition();
    for (int i = 0; i < 10 && pos != nullptr; ++i) at[i] = &lines.GetNext(pos);
    AssignLine(action, at[0]);
    AssignLine(id, at[1]);
    AssignLine(application, at[2]);
    type = LineNumber(at[3]);
    delay = LineNumber(at[4]);
    AssignLine(subject, at[5]);
    AssignLine(data, at[6]);
    AssignLine(creator, at[7]);
    time = LineNumber(at[8]);
    AssignLine(url, at[9]);
    arrivalTime = HGetCurrentTime();
    return 1;
}

bool HExternalAddAlertData::IsValid() { return lines.GetCount() > 9 && time != 0; }

void HExternalAddAlertData::Clear() {
    type = 0;
    delay = 0;
    subject.Truncate(0);
    data.Truncate(0);
    creator.Truncate(0);
    arrivalTime = 0;
    HAlertData::Clear();
}

// ---------------------------------------------------- HExternalDeleteAlertData

HExternalDeleteAlertData::HExternalDeleteAlertData() : HAlertData(kKindExternalDelete) {}

HExternalDeleteAlertData::~HExternalDeleteAlertData() = default;

bool HExternalDeleteAlertData::Read(const char* filePath) {
    if (!HAlertData::Read(filePath)) return false;
    Parse();
    return true;
}

int32_t HExternalDeleteAlertData::Parse() {
    const HString* at[4] = {};
    HPosition pos = lines.GetHeadPosition();
    for (int i = 0; i < 4 && pos != nullptr; ++i) at[i] = &lines.GetNext(pos);
    AssignLine(action, at[0]);
    AssignLine(id, at[1]);
    AssignLine(application, at[2]);
    time = LineNumber(at[3]);
    return 1;
}

bool HExternalDeleteAlertData::IsValid() { return lines.GetCount() > 3 && time != 0; }
