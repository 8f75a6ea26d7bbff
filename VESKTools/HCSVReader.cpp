#include "VESKTools/HCSVReader.h"

#include <algorithm>
#include <string_view>
#include <typeinfo>

// Record layout: fields separated by ','; a field starting with '"' is quoted and may hold
// ',', line breaks and doubled quotes ("" for one "). A record ends with CR LF, LF or a lone
// CR; a NUL right after a line end is padding and skipped. NUL bytes never enter a field.

namespace {

inline bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

// After a record's line end: steps onto a NUL that pads it, and past the input's last byte
// when the iterator stands on it, so that the next read finds the end at once.
void LineEndTail(HInputIterator& it) {
    if (it.PeekNext() == 0) it.Next();
    if (it.IsValid() && it.GetPosition() == it.GetLength() - 1) it.Next();
}

// Ends a line break at the iterator: for '\r' also steps onto a '\n' that follows.
void StepOverCrLf(HInputIterator& it, unsigned char c) {
    if (c == '\r' && it.PeekNext() == '\n') it.Next();
}

// Whether the iterator stands where a forward record read may begin: on a line end, on
// the NUL padding after one, or before the first byte.
bool AtRecordBoundary(HInputIterator& it) {
    if (it.GetPosition() < 0) return true;
    if (!it.IsValid()) return false;
    unsigned char c = it.Get();
    if (IsLineEnd(c)) return true;
    return c == 0 && IsLineEnd(it.PeekPrev());
}

// Whether c can go on a run of field bytes: a quoted field's run ends at
// '"', an unquoted one's at ',' or a line end, either at a NUL.
inline bool InRun(char c, bool quoted) {
    if (c == '\0') return false;
    if (quoted) return c != '"';
    return c != ',' && !IsLineEnd(static_cast<unsigned char>(c));
}

// The run of field bytes that the iterator's byte starts, when the iterator
// walks a file window (the run ends at the window's end too): appended to
// the field at once, the iterator left on the run's last byte. False, nothing
// done, when there is no such run and the caller reads the byte itself.
bool AppendRun(HInputIterator& it, bool quoted, HString& field) {
    if (typeid(it) != typeid(HFileIterator)) return false;
    auto& file = static_cast<HFileIterator&>(it);
    const std::string_view bytes = file.BytesInWindow();
    size_t n = 0;
    while (n < bytes.size() && InRun(bytes[n], quoted)) ++n;
    if (n == 0) return false;
    field.AppendChars(bytes.data(), static_cast<int>(n));
    file.StepInWindow(static_cast<int32_t>(n - 1));
    return true;
}

// AppendRun for a field read backwards, whose bytes are collected back to
// front: the run of field bytes that ends at the iterator's byte, appended
// last byte first, the iterator left on the run's first byte.
bool AppendRunBackward(HInputIterator& it, bool quoted, HString& field) {
    if (typeid(it) != typeid(HFileIterator)) return false;
    auto& file = static_cast<HFileIterator&>(it);
    const std::string_view bytes = file.BytesBackInWindow();
    const size_t size = bytes.size();
    size_t n = 0;
    while (n < size && InRun(bytes[size - 1 - n], quoted)) ++n;
    if (n == 0) return false;
    const int32_t length = field.GetLength();
    field.AppendChars(bytes.data() + (size - n), static_cast<int>(n));
    HStringData* block = field.Reserve(field.GetLength() + 1, true, true);
    std::reverse(block->Text() + length, block->Text() + block->length);
    file.StepBackInWindow(static_cast<int32_t>(n - 1));
    return true;
}

}  // namespace

// --- HCSVReader -------------------------------------------------------------------------

HCSVReader::HCSVReader(const char* path, uint32_t flags) {
    HFileException err;
    if (!Open(path, flags, &err)) throw err;
}

HCSVReader::~HCSVReader() { Close(); }

bool HCSVReader::Open(const char* path, uint32_t flags, HFileException* err) {
    Close();
    if (!m_file.Open(path, flags, err)) return false;
    m_iterator.Attach(&m_file);
    return true;
}

void HCSVReader::Close() {
    if (m_file.IsOpen()) m_file.Close();
    m_iterator.Attach(nullptr);
}

int32_t HCSVReader::Seek(int32_t offset, int from) {
    if (!m_file.IsOpen()) return 0;
    int32_t position = m_file.Seek(offset, from);
    m_iterator.Attach(&m_file);
    return position;
}

int HCSVReader::ReadField(HInputIterator& it, HString* out) { return ReadFieldAt(it, out, it.AtBegin()); }

int HCSVReader::ReadFieldAt(HInputIterator& it, HString* out, bool atStart) {
    HString scratch;
    HString& field = out ? *out : scratch;
    field.SetLength(0);

    // Step over the terminator of the previous field.
    if (!atStart) {
        unsigned char c = it.IsValid() ? it.Get() : 0xFF;
        it.Next();
        if (IsLineEnd(c)) {
            if (c == '\r' && it.IsValid() && it.Get() == '\n') it.Next();
            if (it.IsValid() && it.Get() == 0) it.Next();
            // The input's last byte is not skipped here: it may be a whole record of one
            // byte without a line end, which would otherwise be lost.
        } else if (c == ',' && !it.IsValid() && it.AtEnd()) {
            return 0;  // a ',' ending the input leaves an empty last field
        }
    }
    if (!it.IsValid()) return -1;

    unsigned char c = it.Get();
    bool quoted = false;
    if (c == '"') {
        quoted = true;
    } else if (c == ',') {
        return 0;
    } else if (IsLineEnd(c)) {
        StepOverCrLf(it, c);
        LineEndTail(it);
        return 1;
    } else if (c != 0) {
        field.AppendChar(static_cast<char>(c));
    }

    for (;;) {
        it.Next();
        if (!it.IsValid()) return 0;
        if (AppendRun(it, quoted, field)) continue;
        c = it.Get();
        if (!quoted) {
            if (c == ',') return 0;
            if (IsLineEnd(c)) {
                StepOverCrLf(it, c);
                LineEndTail(it);
                return 1;
            }
            if (c != 0) field.AppendChar(static_cast<char>(c));
            continue;
        }
        if (c != '"') {
            if (c != 0) field.AppendChar(static_cast<char>(c));
            continue;
        }
        unsigned char next = it.PeekNext();
        if (next == '"') {
            field.AppendChar('"');
            it.Next();
        } else if (next == ',') {
            it.Next();
            return 0;
        } else if (IsLineEnd(next)) {
            it.Next();
            StepOverCrLf(it, next);
            LineEndTail(it);
            return 1;
        } else {
            return -1;  // a closing quote followed by anything else, or by the end
        }
    }
}

bool HCSVReader::ReadRecord(HInputIterator& it, HStringList* fields) {
    if (fields) fields->RemoveAll();
    if (it.AtEnd()) return false;
    // Inside a record: move on to its line end, so reading starts at a record boundary.
    if (!it.AtBegin() && !AtRecordBoundary(it)) {
        do {
            it.Next();
        } while (it.IsValid() && !IsLineEnd(it.Get()));
        if (!it.IsValid()) return false;
    }
    HString field;
    int rc = 0;
    // The first field starts at the iterator when it stands at the start of the input; every
    // later one after the terminator of the one before (also an empty first field's ',').
    bool atStart = it.AtBegin();
    for (int n = 0; n < kCSVMaxFields; ++n, atStart = false) {
        rc = ReadFieldAt(it, &field, atStart);
        if (rc == -1) break;
        if (fields) fields->AddTail(field);
        if (rc == 1) break;
        if (!it.IsValid() && it.GetPosition() >= it.GetLength()) break;  // the input ended the record
    }
    return rc != -1;
}

int HCSVReader::ReadFieldBackward(HInputIterator& it, HString* out) {
    HString scratch;
    HString& field = out ? *out : scratch;
    field.SetLength(0);
    if (it.AtEnd()) it.Prev();

    // Step back over the terminator that follows the field: a NUL padding a line end, then
    // the line end ('\n' with a '\r' before it, or a lone '\r'); without a NUL, a line end
    // or any one byte (the ',').
    if (!it.IsValid()) return -1;
    unsigned char c = it.Get();
    if (c == 0) {
        it.Prev();
        c = it.IsValid() ? it.Get() : 0xFF;
        if (c == '\n') {
            it.Prev();
            if (it.IsValid() && it.Get() == '\r') it.Prev();
        } else if (c == '\r') {
            it.Prev();
        }
    } else if (c == '\n') {
        it.Prev();
        if (it.IsValid() && it.Get() == '\r') it.Prev();
    } else {
        it.Prev();
        // A ',' at the very start: the start of the input is a field boundary, so the
        // first field is empty.
        if (c == ',' && !it.IsValid() && it.GetPosition() < 0) return 0;
    }
    if (!it.IsValid()) return -1;

    // The field's bytes are collected back to front and turned round at the end.
    c = it.Get();
    bool quoted = false;
    int rc;
    if (c == '"') {
        quoted = true;
    } else if (c == ',') {
        return 0;
    } else if (IsLineEnd(c)) {
        return 1;
    } else if (c != 0) {
        field.AppendChar(static_cast<char>(c));
    }
    for (;;) {
        it.Prev();
        if (!it.IsValid()) {
            rc = 0;  // the start of the input
            break;
        }
        if (AppendRunBackward(it, quoted, field)) continue;
        c = it.Get();
        if (!quoted) {
            if (c == ',') {
                rc = 0;
                break;
            }
            if (IsLineEnd(c)) {
                rc = 1;
                break;
            }
            if (c != 0) field.AppendChar(static_cast<char>(c));
            continue;
        }
        if (c != '"') {
            if (c != 0) field.AppendChar(static_cast<char>(c));
            continue;
        }
        if (it.AtBegin()) {
            // An opening quote at the very start: the start of the input is a field
            // boundary, so the first record reads backwards like any other.
            it.Prev();
            rc = 0;
            break;
        }
        unsigned char prev = it.PeekPrev();
        if (prev == '"') {
            field.AppendChar('"');
            it.Prev();
            continue;
        }
        if (prev == ',') {
            it.Prev();
            rc = 0;
            break;
        }
        if (IsLineEnd(prev)) {
            it.Prev();
            rc = 1;
            break;
        }
        return -1;
    }
    if (field.GetLength() > 1) {
        HStringData* block = field.Reserve(field.GetLength() + 1, true, true);
        std::reverse(block->Text(), block->Text() + block->length);
    }
    return rc;
}

bool HCSVReader::ReadPrevRecord(HInputIterator& it, HStringList* fields) {
    if (fields) fields->RemoveAll();
    if (it.AtBegin() || it.GetPosition() < 0) return false;
    if (it.AtEnd()) it.Prev();
    // Inside a record: move back to the line end before it.
    unsigned char c = it.Get();
    if (!IsLineEnd(c) && c != 0) {
        do {
            it.Prev();
        } while (it.IsValid() && !IsLineEnd(it.Get()));
        if (!it.IsValid()) return false;
    }
    HString field;
    int rc = 0;
    for (int n = 0; n < kCSVMaxFields; ++n) {
        rc = ReadFieldBackward(it, &field);
        if (rc == -1) break;
        if (fields) fields->AddHead(field);
        if (rc == 1) break;
        // The start of the input ends the first record like a line end.
        if (!it.IsValid() && it.GetPosition() < 0) break;
    }
    return rc != -1;
}

// --- HCSVWriter -------------------------------------------------------------------------

HCSVWriter::HCSVWriter(const char* path, uint32_t flags) {
    HFileException err;
    if (!Open(path, flags, &err)) throw err;
}

HCSVWriter::~HCSVWriter() {
    try {
        Close();
    } catch (const HException&) {
        // A destructor must not throw; a failing close has nothing left to report to.
    }
}

bool HCSVWriter::Open(const char* path, uint32_t flags, HFileException* err) {
    Close();
    return m_file.Open(path, flags, err);
}

void HCSVWriter::Close() {
    m_lineOpen = 0;
    m_fieldCount = 0;
    if (m_file.IsOpen()) m_file.Close();
}

void HCSVWriter::BeginLine() {
    m_lineOpen = 1;
    m_fieldCount = 0;
}

void HCSVWriter::WriteField(const HString& value) {
    m_scratch = value;
    Quote(m_scratch);
    if (m_fieldCount > 0) m_file.Write(",", 1);
    if (!m_scratch.IsEmpty()) m_file.Write(m_scratch.GetText(), m_scratch.GetLength());
    ++m_fieldCount;
}

void HCSVWriter::EndLine(bool sync) {
    if (!m_lineOpen) return;
    m_file.Write("\r\n", 2);
    m_lineOpen = 0;
    m_fieldCount = 0;
    if (sync && m_file.IsOpen()) m_file.Flush();  // fsync, when open with write access
}

void HCSVWriter::WriteRecord(HStringList& fields) {
    HString line;
    bool first = true;
    for (HPosition p = fields.GetHeadPosition(); p;) {
        m_scratch = fields.GetNext(p);
        Quote(m_scratch);
        if (!first) line.AppendChar(',');
        line.AppendChars(m_scratch.GetText(), m_scratch.GetLength());
        first = false;
    }
    line.AppendChars("\r\n", 2);
    m_file.Write(line.GetText(), line.GetLength());
}

void HCSVWriter::Quote(HString& s) {
    if (s.IsEmpty()) return;
    HString quoted;
    quoted.Reserve(s.GetLength() + 3, false, false);
    quoted.AppendChar('"');
    const char* p = s.GetText();
    for (int i = 0; i < s.GetLength(); ++i) {
        if (p[i] == '"') quoted.AppendChar('"');
        quoted.AppendChar(p[i]);
    }
    quoted.AppendChar('"');
    s = quoted;
}
