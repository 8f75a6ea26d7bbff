// Compiled templates: the record writers of every parsed class, the compiled
// file's writer and loader with its structure check, and the runners of the
// loaded records. Every runner is the twin of the parsed object's run: lines
// run through the same statement code over the words of their tokens record.

#include "script/HScriptCompiled.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "script/HEvalItems.h"
#include "script/HScript.h"
#include "script/HScriptContext.h"
#include "script/HScriptFlow.h"
#include "script/HScriptLimits.h"
#include "script/HScriptNames.h"
#include "script/HScriptRecord.h"
#include "script/HScriptSubMap.h"
#include "script/HScriptVariables.h"
#include "script/internal/NamePlan.h"
#include "script/internal/ScriptOutput.h"
#include "script/internal/ScriptRunGuards.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

// ---- record helpers ----------------------------------------------------------

int32_t RecordHeaderSize(uint16_t type) {
    switch (type) {
        case kRecordLine:
        case kRecordFlow:
        case kRecordSub:
        case kRecordString:
        case kRecordTokens:
        case kRecordOperand: return 12;
        case kRecordNode: return 16;
        default: return 8;
    }
}

void SetRecordSize(unsigned char* header, int32_t size, bool computePadding) {
    std::memcpy(header, &size, 4);
    const uint16_t padding = computePadding ? static_cast<uint16_t>((4 - size % 4) % 4) : 0;
    std::memcpy(header + 6, &padding, 2);
}

void WriteRecordPadding(const unsigned char* header, HFile* file, bool write) {
    static const unsigned char kZeros[4] = {0, 0, 0, 0};
    const uint16_t padding = RecordPadding(header);
    if (write && file != nullptr && padding > 0 && padding < 4) file->Write(kZeros, padding);
}

const unsigned char* HBSTokens::GetAt(int32_t index) const {
    if (m_record == nullptr || index < 0 || index >= GetCount()) return nullptr;
    const unsigned char* word = m_record + kTokensRecordHeaderSize;
    for (int32_t i = 0; i < index; ++i) word = RecordNext(word);
    return word;
}

const unsigned char* HBSFlow::GetBody() const {
    if (m_record == nullptr || RecordSize(m_record) <= kFlowRecordHeaderSize) return nullptr;
    return m_record + kFlowRecordHeaderSize;
}

namespace {

// A record whose header is written first with size 0 and rewritten with its
// size once its content is written.
class RecordScope {
public:
    RecordScope(HFile* file, uint16_t type, int32_t headerSize)
        : m_file(file), m_start(file->GetPosition()), m_headerSize(headerSize) {
        std::memset(m_header, 0, sizeof m_header);
        std::memcpy(m_header + 4, &type, 2);
        m_file->Write(m_header, m_headerSize);
    }
    unsigned char* Header() { return m_header; }
    void SetU16(int offset, uint16_t value) { std::memcpy(m_header + offset, &value, 2); }
    void Finish() {
        SetRecordSize(m_header, m_file->GetPosition() - m_start, false);
        m_file->WriteAt(m_start, m_header, m_headerSize);
        m_file->SeekToEnd();
    }

private:
    HFile* m_file;
    int32_t m_start;
    int32_t m_headerSize;
    unsigned char m_header[16];
};

bool WriteTextRecord(HFile* file, uint16_t type, const HString& text) {
    if (file == nullptr) return false;
    RecordScope record(file, type, kRecordHeaderSize);
    // An empty text writes one NUL (the length below 1 means strlen).
    if (!WriteStringRecord(file, text.GetText(), text.GetLength())) return false;
    record.Finish();
    return true;
}

// The children of a flow, sub definitions passed over; false on a failure or
// more children than the count field holds.
bool CompileChildren(HFile* file, const HPtrList& children, int32_t& count) {
    count = 0;
    for (HPosition pos = children.GetHeadPosition(); pos != nullptr;) {
        auto* item = static_cast<HScriptItem*>(children.GetNext(pos));
        if (item->IsFlowKind(kFlowSub)) continue;
        if (!item->Compile(file)) return false;
        if (++count > 0xFFFF) return false;
    }
    return true;
}

}  // namespace

bool WriteTokensRecord(HFile* file, const HScriptWordList* words) {
    if (file == nullptr) return false;
    const int32_t count = words != nullptr ? words->GetCount() : 0;
    if (count > 0xFFFF) return false;
    RecordScope record(file, kRecordTokens, kTokensRecordHeaderSize);
    record.SetU16(8, words != nullptr && words->m_expression ? 1 : 0);
    record.SetU16(10, static_cast<uint16_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const HString& word = words->GetWord(i);
        if (!WriteStringRecord(file, word.GetText(), word.GetLength())) return false;
    }
    record.Finish();
    return true;
}

// ---- Compile operations of the parsed classes ------------------------------

bool HScriptItem::Compile(HFile* file) { return WriteTextRecord(file, kRecordText, m_text); }

bool HScriptEmbed::Compile(HFile* file) { return WriteTextRecord(file, kRecordEmbed, m_text); }

bool HScriptInclude::Compile(HFile* file) { return WriteTextRecord(file, kRecordInclude, m_text); }

// The expression record holds the words from index 2 (3 for "var") parsed as
// an expression. The statements read their own words when they run, so a
// line whose words do not parse as one is stored without it (flag 0 in the
// line header; the tokens header keeps the word list's flag).
bool HScriptLine::Compile(HFile* file) {
    if (file == nullptr) return false;
    std::unique_ptr<HEvalItems> expression;
    if (m_words && m_words->m_expression) {
        HPosition pos = m_words->FindIndex(m_kind == kLineVar ? 3 : 2);
        if (pos != nullptr) {
            try {
                expression.reset(new HEvalItems(1, false));
                expression->Parse(*m_words, pos);
            } catch (const HToolsException&) {
                expression.reset();
            }
        }
    }
    RecordScope record(file, kRecordLine, kLineRecordHeaderSize);
    record.SetU16(8, static_cast<uint16_t>(m_kind));
    record.SetU16(10, expression ? 1 : 0);
    if (!WriteTokensRecord(file, m_words.get())) return false;
    if (expression && !expression->Compile(file)) return false;
    record.Finish();
    return true;
}

bool HScriptFlow::Compile(HFile* file) {
    if (file == nullptr) return false;
    if (m_kind == kFlowIf) return CompileIf(file);
    if (m_kind == kFlowSelect) return CompileSelect(file);
    RecordScope record(file, m_kind == kFlowSub ? kRecordSub : kRecordFlow,
                       kFlowRecordHeaderSize);
    record.Header()[10] = static_cast<unsigned char>(m_kind);
    record.Header()[11] = m_words && m_words->GetCount() > 0 ? 1 : 0;
    if (!WriteTokensRecord(file, m_words.get())) return false;
    int32_t count = 0;
    if (!CompileChildren(file, m_children, count)) return false;
    record.SetU16(8, static_cast<uint16_t>(count));
    record.Finish();
    return true;
}

int32_t HScriptFlow::CompileBranch(HFile* file) {
    if (file == nullptr) return -1;
    RecordScope record(file, kRecordFlow, kFlowRecordHeaderSize);
    record.Header()[10] = static_cast<unsigned char>(m_kind);
    record.Header()[11] = m_expression != nullptr ? 1 : 0;
    if (m_expression != nullptr && !m_expression->Compile(file)) return -1;
    int32_t count = 0;
    if (!CompileChildren(file, m_children, count)) return -1;
    record.SetU16(8, static_cast<uint16_t>(count));
    record.Finish();
    if (m_else == nullptr) return 1;
    const int32_t rest = m_else->CompileBranch(file);
    return rest < 0 ? -1 : 1 + rest;
}

bool HScriptFlow::CompileIf(HFile* file) {
    if (file == nullptr) return false;
    RecordScope record(file, kRecordFlow, kFlowRecordHeaderSize);
    record.Header()[10] = kFlowIf;
    const int32_t branches = CompileBranch(file);
    if (branches < 0 || branches > 0xFFFF) return false;
    record.SetU16(8, static_cast<uint16_t>(branches));
    record.Finish();
    return true;
}

bool HScriptFlow::CompileCase(HFile* file) {
    if (file == nullptr) return false;
    RecordScope record(file, kRecordFlow, kFlowRecordHeaderSize);
    record.Header()[10] = static_cast<unsigned char>(m_kind);
    record.Header()[11] = m_expression != nullptr ? 1 : 0;
    if (m_expression != nullptr && !m_expression->Compile(file)) return false;
    int32_t count = 0;
    if (!CompileChildren(file, m_children, count)) return false;
    record.SetU16(8, static_cast<uint16_t>(count));
    record.Finish();
    return true;
}

bool HScriptFlow::CompileSelect(HFile* file) {
    if (file == nullptr) return false;
    RecordScope record(file, kRecordFlow, kFlowRecordHeaderSize);
    record.Header()[10] = kFlowSelect;
    record.Header()[11] = 1;
    if (m_expression != nullptr && !m_expression->Compile(file)) return false;
    int32_t count = 0;
    for (HPosition pos = m_cases.GetHeadPosition(); pos != nullptr;) {
        if (!static_cast<HScriptFlow*>(m_cases.GetNext(pos))->CompileCase(file)) return false;
        ++count;
    }
    if (m_else != nullptr) {
        if (!m_else->CompileCase(file)) return false;
        ++count;
    }
    if (count > 0xFFFF) return false;
    record.SetU16(8, static_cast<uint16_t>(count));
    record.Finish();
    return true;
}

// Every sub below this flow, in tree order, each followed by the subs nested
// in it; included files keep their own subs.
bool HScriptFlow::CompileSubs(HFile* file) {
    for (HPosition pos = m_children.GetHeadPosition(); pos != nullptr;) {
        auto* item = static_cast<HScriptItem*>(m_children.GetNext(pos));
        if (auto* entry = dynamic_cast<HScriptSubEntry*>(item)) {
            HScriptSub* sub = entry->GetSub();
            if (sub != nullptr && !(sub->Compile(file) && sub->CompileSubs(file))) return false;
        } else if (auto* flow = dynamic_cast<HScriptFlow*>(item)) {
            if (dynamic_cast<HScriptInclude*>(flow) != nullptr) continue;
            if (!flow->CompileSubs(file)) return false;
        }
    }
    for (HPosition pos = m_cases.GetHeadPosition(); pos != nullptr;) {
        if (!static_cast<HScriptFlow*>(m_cases.GetNext(pos))->CompileSubs(file)) return false;
    }
    return m_else == nullptr || m_else->CompileSubs(file);
}

bool CompileIncludeBody(HScriptInclude* include, HFile* file) {
    if (include == nullptr || file == nullptr) return false;
    RecordScope record(file, kRecordFlow, kFlowRecordHeaderSize);
    record.Header()[10] = kFlowBody;
    int32_t count = 0;
    if (!CompileChildren(file, include->GetChildren(), count)) return false;
    record.SetU16(8, static_cast<uint16_t>(count));
    record.Finish();
    return true;
}

// ---- the compiled file -------------------------------------------------------

namespace {

// The template file's modification time; false (error number reset) when
// the name resolves to no file.
bool TemplateTime(HServer* server, const char* name, int32_t& time) {
    HString path;
    struct stat st {};
    if (!server->ResolvePagePath(name, path, false) || ::stat(path.GetText(), &st) != 0) {
        errno = 0;
        return false;
    }
    time = static_cast<int32_t>(st.st_mtime);
    return true;
}

// Reads until size bytes or the end; the count, -1 on an error.
int64_t ReadFully(int fd, unsigned char* buffer, int64_t size) {
    int64_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, static_cast<size_t>(size - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}

class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int m_fd;
};

// The words of a tokens record as a word list with its expression flag.
HScriptWordList* WordsOf(const unsigned char* tokens);

// ---- structure check ----

class ImageCheck {
public:
    ImageCheck(const unsigned char* image, const unsigned char* end) : m_image(image), m_end(end) {}

    // The record at p inside [p, end): header readable, aligned, size at
    // least its header, record and its padding inside end.
    bool Record(const unsigned char* p, const unsigned char* end) const {
        if (end - p < kRecordHeaderSize || ((p - m_image) & 3) != 0) return false;
        const uint16_t type = RecordType(p);
        const int32_t size = RecordSize(p);
        const int32_t header = RecordHeaderSize(type);
        if (size < header || size > end - p) return false;
        const uint16_t padding = RecordPadding(p);
        if (type == kRecordString) {
            if (padding != (4 - size % 4) % 4) return false;
        } else if (padding != 0) {
            return false;
        }
        return padding <= end - p - size;
    }

    bool String(const unsigned char* p, const unsigned char* end) const {
        if (!Record(p, end) || RecordType(p) != kRecordString) return false;
        const int32_t length = RecordI32(p + 8);
        // The size is checked against the record first, so a stored length
        // near the largest integer cannot overflow the sum.
        return length >= 1 && length <= RecordSize(p) - kStringRecordHeaderSize &&
               RecordSize(p) == length + kStringRecordHeaderSize &&
               p[kStringRecordHeaderSize + length - 1] == '\0';
    }

    // A record that holds exactly one string record after its header.
    bool Holder(const unsigned char* p, int32_t header) const {
        const unsigned char* end = p + RecordSize(p);
        const unsigned char* s = p + header;
        return String(s, end) && RecordNext(s) == end;
    }

    bool Tokens(const unsigned char* p, const unsigned char* end) const {
        if (!Record(p, end) || RecordType(p) != kRecordTokens) return false;
        const unsigned char* stop = p + RecordSize(p);
        const unsigned char* w = p + kTokensRecordHeaderSize;
        int32_t count = 0;
        while (w < stop) {
            if (!String(w, stop)) return false;
            w = RecordNext(w);
            ++count;
        }
        return w == stop && count == RecordU16(p + 10);
    }

    bool Expression(const unsigned char* p, const unsigned char* end, int32_t depth) const {
        if (depth > kScriptMaxExpressionDepth || !Record(p, end)) return false;
        const uint16_t type = RecordType(p);
        if (type == kRecordOperand) return Holder(p, kOperandRecordHeaderSize);
        if (type != kRecordNode) return false;
        const unsigned char* stop = p + RecordSize(p);
        const unsigned char* o = p + kNodeRecordHeaderSize;
        int32_t count = 0;
        while (o < stop) {
            if (!Expression(o, stop, depth + 1)) return false;
            o = RecordNext(o);
            ++count;
        }
        return o == stop && count == RecordU16(p + 10);
    }

    // A line's words must classify as its stored kind by the parser's own
    // word rules, so its statement reads them as it reads parsed words.
    bool Line(const unsigned char* p) const {
        const unsigned char* end = p + RecordSize(p);
        const unsigned char* t = p + kLineRecordHeaderSize;
        if (!Tokens(t, end)) return false;
        try {
            std::unique_ptr<HScriptWordList> words(WordsOf(t));
            if (HScriptLine::Classify(*words) != RecordU16(p + 8)) return false;
        } catch (const HToolsException&) {
            return false;
        }
        const unsigned char* rest = RecordNext(t);
        if (rest == end) return true;
        return Expression(rest, end, 0) && RecordNext(rest) == end;
    }

    // A statement of a body: text, line, embed, include or a loop, "if" or
    // "select" flow.
    bool Statement(const unsigned char* p, const unsigned char* end, int32_t depth) const {
        if (!Record(p, end)) return false;
        switch (RecordType(p)) {
            case kRecordText:
            case kRecordEmbed:
            case kRecordInclude: return Holder(p, kRecordHeaderSize);
            case kRecordLine: return Line(p);
            case kRecordFlow: {
                const int kind = p[10];
                if (kind != kFlowForTo && kind != kFlowForEach && kind != kFlowIf &&
                    kind != kFlowSelect) {
                    return false;
                }
                return Flow(p, depth + 1);
            }
            default: return false;
        }
    }

    // The children from first to the end of the flow record; their number
    // must equal the flow's count.
    bool Children(const unsigned char* flow, const unsigned char* first, int32_t depth,
                  int branchKinds) const {
        const unsigned char* end = flow + RecordSize(flow);
        int32_t count = 0;
        const unsigned char* c = first;
        while (c < end) {
            if (branchKinds == 0) {
                if (!Statement(c, end, depth)) return false;
            } else {
                if (!Record(c, end) || RecordType(c) != kRecordFlow) return false;
                const int kind = c[10];
                const bool ok = branchKinds == kFlowIf ? (kind == kFlowIf || kind == kFlowElse)
                                                       : (kind == kFlowCase || kind == kFlowDefault);
                if (!ok || !Branch(c, depth + 1)) return false;
            }
            c = RecordNext(c);
            ++count;
        }
        return c == end && count == RecordU16(flow + 8);
    }

    // An "if" branch, "else", "case" or "default": its expression when the
    // lead flag is set, then its body.
    bool Branch(const unsigned char* p, int32_t depth) const {
        if (depth > kScriptMaxParseDepth || RecordSize(p) < kFlowRecordHeaderSize) return false;
        const unsigned char* end = p + RecordSize(p);
        const unsigned char* first = p + kFlowRecordHeaderSize;
        const int kind = p[10];
        if (p[11] != 0) {
            if (kind == kFlowElse || kind == kFlowDefault) return false;
            if (!Expression(first, end, 0)) return false;
            first = RecordNext(first);
        }
        return Children(p, first, depth, 0);
    }

    // The words a loop reads by index past their first byte are there and
    // not empty, as the parser makes them: for-to word 1 (and words 3, 5),
    // for-each words 2 and 4.
    static bool LoopWords(const unsigned char* tokens, int kind) {
        HBSTokens words(tokens);
        if (kind == kFlowForTo) return words.GetCount() >= 6 && words.GetWord(1)[0] != '\0';
        if (kind == kFlowForEach) {
            return words.GetCount() >= 5 && words.GetWord(2)[0] != '\0' &&
                   words.GetWord(4)[0] != '\0';
        }
        if (kind == kFlowSub) return words.GetCount() >= 2;
        return true;
    }

    // A flow or sub record (loops, "if", "select", bodies and subs).
    bool Flow(const unsigned char* p, int32_t depth) const {
        if (depth > kScriptMaxParseDepth) return false;
        const unsigned char* end = p + RecordSize(p);
        const unsigned char* first = p + kFlowRecordHeaderSize;
        const int kind = p[10];
        const bool lead = p[11] != 0;
        switch (kind) {
            case kFlowIf:
                return !lead && Children(p, first, depth, kFlowIf);
            case kFlowSelect:
                if (!lead || !Expression(first, end, 0)) return false;
                return Children(p, RecordNext(first), depth, kFlowCase);
            case kFlowBody:
            case kFlowForTo:
            case kFlowForEach:
            case kFlowSub: {
                // The tokens record of the flow's words: required with the
                // lead flag, optional otherwise (an include body has none).
                const bool hasTokens = first < end && end - first >= kRecordHeaderSize &&
                                       RecordType(first) == kRecordTokens;
                if (lead && !hasTokens) return false;
                if (hasTokens) {
                    if (!Tokens(first, end)) return false;
                    if (!LoopWords(first, kind)) return false;
                    first = RecordNext(first);
                }
                return Children(p, first, depth, 0);
            }
            default: return false;
        }
    }

    // Sub records, then one body flow record ending the image.
    bool Image() const {
        const unsigned char* p = m_image;
        while (p < m_end && Record(p, m_end) && RecordType(p) == kRecordSub) {
            if (p[10] != kFlowSub || !Flow(p, 0)) return false;
            p = RecordNext(p);
        }
        if (p >= m_end || !Record(p, m_end) || RecordType(p) != kRecordFlow ||
            p[10] != kFlowBody || !Flow(p, 0)) {
            return false;
        }
        return RecordNext(p) == m_end;
    }

private:
    const unsigned char* m_image;
    const unsigned char* m_end;
};

}  // namespace

bool CheckCompiledImage(const unsigned char* image, int32_t length) {
    if (image == nullptr || length <= 0 || (length & 3) != 0) return false;
    return ImageCheck(image, image + length).Image();
}

bool CompileTemplateFile(HScript* /*script*/, const char* name, HScriptFlow* flow) {
    HServer* server = HServerContext::Instance().GetServer();
    if (server == nullptr || flow == nullptr) return false;
    HString path;
    if (!server->GetCompiledPath(name, path, true)) return false;
    int32_t time = 0;
    if (!TemplateTime(server, name, time)) return false;

    // Opened without truncation and emptied only once the exclusive lock is
    // held: a writer that loses the race never empties the file another
    // process is writing.
    HFile file;
    if (!file.Open(path.GetText(), HFile::ModeRead | HFile::ModeWrite | HFile::ModeCreate |
                                       HFile::ModeNoTruncate | HFile::ShareExclusive |
                                       HFile::TypeBinary,
                   nullptr)) {
        errno = 0;
        return false;  // another process is writing it
    }
    bool ok = false;
    try {
        unsigned char header[kCompiledHeaderSize] = {};
        if (file.ReadAt(0, header, kCompiledHeaderSize) == kCompiledHeaderSize &&
            RecordI32(header) == static_cast<int32_t>(kCompiledMagic) &&
            RecordI32(header + 8) == time) {
            file.Close();
            return false;  // current
        }
        file.SetLength(0);
        file.SeekToBegin();
        const uint32_t magic = kCompiledMagic;
        std::memset(header, 0, sizeof header);
        std::memcpy(header, &magic, 4);
        std::memcpy(header + 8, &time, 4);
        file.Write(header, kCompiledHeaderSize);
        auto* include = dynamic_cast<HScriptInclude*>(flow);
        ok = flow->CompileSubs(&file) &&
             (include != nullptr ? CompileIncludeBody(include, &file) : flow->Compile(&file));
        // The length word stays 0 until every record is written: a file cut
        // short by a crash or a failed write never matches its own size, so
        // the loader takes it as stale and the page is parsed again.
        if (ok) {
            const uint32_t length = static_cast<uint32_t>(file.SeekToEnd());
            file.WriteAt(4, &length, 4);
        }
    } catch (...) {
        ok = false;
    }
    file.Close();
    if (!ok) {
        HRemoveFile(path.GetText());
        errno = 0;
    }
    return ok;
}

std::unique_ptr<unsigned char[]> LoadCompiledImage(const char* name, int32_t& length) {
    length = 0;
    HServer* server = HServerContext::Instance().GetServer();
    if (server == nullptr) return nullptr;
    HString path;
    if (!server->GetCompiledPath(name, path, false)) return nullptr;
    int32_t time = 0;
    if (!TemplateTime(server, name, time)) return nullptr;
    const int fd = ::open(path.GetText(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errno = 0;
        return nullptr;
    }
    FdCloser closer(fd);
    unsigned char header[kCompiledHeaderSize];
    if (ReadFully(fd, header, kCompiledHeaderSize) != kCompiledHeaderSize ||
        RecordI32(header) != static_cast<int32_t>(kCompiledMagic) ||
        RecordI32(header + 8) != time) {
        return nullptr;
    }
    // A length word that is not the file's size marks a file still being
    // written, or left unfinished: stale, not damaged.
    uint32_t fileLength;
    std::memcpy(&fileLength, header + 4, 4);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(fileLength) ||
        fileLength <= static_cast<uint32_t>(kCompiledHeaderSize) || fileLength > 0x7FFFFFF0u) {
        errno = 0;
        return nullptr;
    }
    const int32_t n = static_cast<int32_t>(fileLength) - kCompiledHeaderSize;
    const size_t blockSize = static_cast<size_t>(n & ~7) + 16;
    std::unique_ptr<unsigned char[]> image(new (std::nothrow) unsigned char[blockSize]);
    if (!image) return nullptr;
    if (ReadFully(fd, image.get(), n) != n) {
        errno = 0;
        return nullptr;
    }
    std::memset(image.get() + n, 0, blockSize - static_cast<size_t>(n));
    if (!CheckCompiledImage(image.get(), n)) return nullptr;
    length = n;
    return image;
}

const unsigned char* RegisterCompiledSubs(const unsigned char* first, const unsigned char* end) {
    HScriptSubMap& subs = HScriptContext::Instance().GetSubMap();
    const unsigned char* p = first;
    while (p != nullptr && p < end && RecordType(p) == kRecordSub) {
        HBSFlow flow(p);
        HBSTokens tokens(p + kFlowRecordHeaderSize);
        const char* name = flow.HasLead() && tokens.GetCount() > 1 ? tokens.GetWord(1) : "";
        subs.AddSub(name)->BindEntry(p);
        p = RecordNext(p);
    }
    return p != nullptr && p < end ? p : nullptr;
}

const unsigned char* LoadCompiledInclude(HScript* /*script*/, const char* name,
                                         std::unique_ptr<unsigned char[]>& image) {
    int32_t length = 0;
    std::unique_ptr<unsigned char[]> loaded = LoadCompiledImage(name, length);
    if (!loaded) return nullptr;
    const unsigned char* body = RegisterCompiledSubs(loaded.get(), loaded.get() + length);
    image = std::move(loaded);
    return body;
}

// ---- running records -----------------------------------------------------------

namespace {

// The embed records' names taken apart, by record address: made at a
// record's first run and dropped together with the images (ReleaseCompiled).
// Open addressing over a power-of-two table: a page looks a plan up for
// every embed it writes.
// A record's plan with the record's bytes it was made from.
struct EmbedPlan {
    std::unique_ptr<HScriptNamePlan> plan;
    std::string bytes;
};

class EmbedPlanTable {
public:
    EmbedPlan& Find(const unsigned char* record) {
        if (!m_slots.empty()) {
            for (size_t i = Home(record);; i = (i + 1) & (m_slots.size() - 1)) {
                if (m_slots[i].record == record) return m_slots[i].entry;
                if (m_slots[i].record == nullptr) break;
            }
        }
        if ((m_count + 1) * 2 > m_slots.size()) Grow();
        ++m_count;
        return Place(record);
    }
    void Clear() {
        m_slots.clear();
        m_count = 0;
        m_bits = 0;
    }

private:
    struct Slot {
        const unsigned char* record = nullptr;
        EmbedPlan entry;
    };

    size_t Home(const unsigned char* record) const {
        const uint64_t key = reinterpret_cast<uintptr_t>(record) >> 2;
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - m_bits));
    }
    EmbedPlan& Place(const unsigned char* record) {
        size_t i = Home(record);
        while (m_slots[i].record != nullptr) i = (i + 1) & (m_slots.size() - 1);
        m_slots[i].record = record;
        return m_slots[i].entry;
    }
    void Grow() {
        std::vector<Slot> old(std::move(m_slots));
        m_bits = m_bits == 0 ? 6 : m_bits + 1;
        m_slots = std::vector<Slot>(size_t{1} << m_bits);
        for (Slot& slot : old) {
            if (slot.record != nullptr) Place(slot.record) = std::move(slot.entry);
        }
    }

    std::vector<Slot> m_slots;
    size_t m_count = 0;
    int m_bits = 0;
};

EmbedPlanTable& EmbedPlans() {
    static auto* plans = new EmbedPlanTable();
    return *plans;
}

bool ClosesBody(const char* text) {
    return std::strstr(text, "</body") != nullptr || std::strstr(text, "</BODY") != nullptr ||
           std::strstr(text, "</Body") != nullptr;
}

HScriptWordList* WordsOf(const unsigned char* tokens) {
    auto* words = new HScriptWordList();
    HBSTokens view(tokens);
    const int32_t count = view.GetCount();
    const unsigned char* word = count > 0 ? tokens + kTokensRecordHeaderSize : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        words->AddTailChars(HBSString(word).GetText(), -1);
        word = RecordNext(word);
    }
    words->m_expression = view.GetExpressionFlag();
    return words;
}

// The first child of a flow record: after the lead record when its lead flag
// is set.
const unsigned char* FirstChild(const unsigned char* flow) {
    const unsigned char* first = flow + kFlowRecordHeaderSize;
    return flow[11] != 0 ? RecordNext(first) : first;
}

const unsigned char* FlowEnd(const unsigned char* flow) { return flow + RecordSize(flow); }

int32_t RunIfRecord(const unsigned char* record) {
    const unsigned char* end = FlowEnd(record);
    for (const unsigned char* branch = record + kFlowRecordHeaderSize; branch < end;
         branch = RecordNext(branch)) {
        if (branch[11] != 0 && !HBSEvalItems::IsTrue(branch + kFlowRecordHeaderSize)) continue;
        return RunCompiledBody(branch);
    }
    return 0;
}

int32_t RunSelectRecord(const unsigned char* record) {
    const unsigned char* expression = record + kFlowRecordHeaderSize;
    const HValue kept(*HBSEvalItems::GetValue(expression));
    const unsigned char* end = FlowEnd(record);
    for (const unsigned char* branch = RecordNext(expression); branch < end;
         branch = RecordNext(branch)) {
        const int kind = branch[10];
        if (kind != kFlowSelect && kind != kFlowCase && kind != kFlowDefault) return 0;
        if (branch[11] != 0) {
            const HValue* value = HBSEvalItems::GetValue(branch + kFlowRecordHeaderSize);
            if (kept.Compare(value != nullptr ? *value : HValue::Empty) != 0) continue;
        }
        return RunCompiledBody(branch);
    }
    return 0;
}

}  // namespace

int32_t RunCompiledText(const unsigned char* record) {
    WriteOutput(HBSItem(record).GetText());
    return 0;
}

int32_t RunCompiledEmbed(const unsigned char* record) {
    EmbedPlan& entry = EmbedPlans().Find(record);
    // Records run from buffers other than the script's images (a caller's
    // own) may come and go at one address: a plan is used only for the very
    // bytes of the record it was made from.
    const size_t size = static_cast<size_t>(RecordSize(record));
    if (!entry.plan || entry.bytes.size() != size ||
        std::memcmp(entry.bytes.data(), record, size) != 0) {
        entry.plan = HScriptNamePlan::ForEmbed(
            RecordStringText(record + kRecordHeaderSize, record + RecordSize(record)));
        entry.bytes.assign(reinterpret_cast<const char*>(record), size);
    }
    WriteScriptEmbed(*entry.plan);
    return 0;
}

int32_t RunCompiledLine(const unsigned char* record) {
    HBSLine view(record);
    HScriptLine line(WordsOf(record + kLineRecordHeaderSize), view.GetKind());
    return line.Run();
}

int32_t RunCompiledBody(const unsigned char* record) {
    const unsigned char* end = FlowEnd(record);
    for (const unsigned char* child = FirstChild(record); child < end; child = RecordNext(child)) {
        const int32_t code = RunCompiledRecord(child);
        if (code != 0) return code;
    }
    return 0;
}

int32_t RunCompiledFlow(const unsigned char* record) {
    if (RecordType(record) != kRecordFlow) return 0;  // sub records run only when called
    switch (record[10]) {
        case kFlowBody:
        case kFlowElse:
        case kFlowCase:
        case kFlowDefault: return RunCompiledBody(record);
        case kFlowForTo: {
            std::unique_ptr<HScriptWordList> words(WordsOf(record + kFlowRecordHeaderSize));
            return ScriptRunForTo(*words, [record] { return RunCompiledBody(record); });
        }
        case kFlowForEach: {
            std::unique_ptr<HScriptWordList> words(WordsOf(record + kFlowRecordHeaderSize));
            return ScriptRunForEach(*words, [record] { return RunCompiledBody(record); });
        }
        case kFlowIf: return RunIfRecord(record);
        case kFlowSelect: return RunSelectRecord(record);
        default: return 0;
    }
}

int32_t RunCompiledRecord(const unsigned char* record) {
    switch (RecordType(record)) {
        case kRecordText: return RunCompiledText(record);
        case kRecordLine: return RunCompiledLine(record);
        case kRecordEmbed: return RunCompiledEmbed(record);
        case kRecordFlow:
        case kRecordSub: return RunCompiledFlow(record);
        case kRecordInclude: {
            const char* name = HBSInclude(record).GetName();
            HScriptInclude* include = FindLoadedInclude(name);
            if (include == nullptr) include = HScript::Instance().CompiledInclude(record, name);
            return include->Run();
        }
        default: return 0;
    }
}

int32_t CallSubWithWords(HScriptSub* sub, const unsigned char* tokens, int32_t first) {
    HScriptLine line(WordsOf(tokens), kLineCall);
    return line.CallSub(sub, first);
}

const HValue* EvaluateCompiledCall(const unsigned char* tokens, const char* word, int32_t first) {
    HScriptLine line(WordsOf(tokens), kLineAssign);
    return line.CallNamed(word, first);
}

const HValue* InvokeCompiledMethod(const unsigned char* tokens, HObject* object,
                                   const char* method, int32_t first) {
    HScriptLine line(WordsOf(tokens), kLineAssign);
    return line.CallMethod(object, method, first);
}

// ---- subs and includes -----------------------------------------------------------

void HScriptSub::BindEntry(const unsigned char* record) { m_record = record; }

int32_t HScriptSub::Call(HVector* args) {
    if (m_record == nullptr) return Invoke(args);
    RunDepthGuard depth;
    ScopeGuard scope(HScriptScopeRegistry::kSub, this);
    HBSTokens tokens(m_record + kFlowRecordHeaderSize);
    const int32_t count = tokens.GetCount();
    for (int32_t i = 2; i < count; ++i) {
        const char* word = tokens.GetWord(i);
        if (word[0] != '$') continue;
        const HValue* argument = args != nullptr && i - 2 < args->GetCount()
                                     ? &args->GetAt(i - 2)
                                     : &HValue::Empty;
        const bool nothing = argument->IsEmpty() || (argument->GetType() == HValue::TYPE_OBJECT &&
                                                     argument->GetObject() == nullptr);
        if (!DeclareLocalValue(word + 1, nothing ? HValue::Empty : *argument)) {
            HTHROW(HServerException, 301);
        }
    }
    return RunCompiledBody(m_record);
}

int32_t HScriptInclude::RunCompiled() {
    RunDepthGuard depth;
    if (!m_loaded) Load();
    if (m_shared != nullptr) return m_shared->Run();
    if (m_image) {
        if (m_body == nullptr) return 0;
        ScopeGuard scope(HScriptScopeRegistry::kInclude, this);
        return RunCompiledFlow(m_body);
    }
    ScopeGuard scope(HScriptScopeRegistry::kInclude, this);
    return RunBody();
}

// ---- the page script ---------------------------------------------------------------

bool HScript::RunCompiled(const char* name) {
    int32_t length = 0;
    std::unique_ptr<unsigned char[]> image = LoadCompiledImage(name, length);
    if (!image) return false;
    m_root->RemoveAllItems();
    ClearLoadedIncludes();
    m_pendingIncludes.RemoveAll();
    const unsigned char* body = RegisterCompiledSubs(image.get(), image.get() + length);
    // Bound subs point into the image: it stays until the sub map is emptied
    // at the end of the server run (ReleaseCompiled).
    m_pageImages.push_back(std::move(image));
    m_ranCompiled = true;
    if (body != nullptr) {
        const unsigned char* end = FlowEnd(body);
        for (const unsigned char* child = FirstChild(body); child < end;
             child = RecordNext(child)) {
            if (!m_footerWritten && RecordType(child) == kRecordText &&
                ClosesBody(HBSItem(child).GetText())) {
                if (HServer* server = HServerContext::Instance().GetServer()) {
                    server->WriteFooter();
                }
                m_footerWritten = true;
            }
            if (RunCompiledRecord(child) != 0) break;
        }
    }
    HServer* server = HServerContext::Instance().GetServer();
    if (!m_footerWritten && server != nullptr && server->IsDefaultHeader()) {
        server->WriteFooter();
        m_footerWritten = true;
    }
    return true;
}

HScriptInclude* HScript::CompiledInclude(const unsigned char* record, const char* name) {
    for (auto& [origin, include] : m_compiledIncludes) {
        if (origin == record) return include.get();
    }
    std::unique_ptr<HScriptInclude> include(new HScriptInclude(false));
    include->SetFileName(name);
    include->SetCompiledOrigin(record);
    HScriptInclude* made = include.get();
    m_compiledIncludes.emplace_back(record, std::move(include));
    return made;
}

void HScript::AddPendingInclude(HScriptInclude* include) {
    if (include != nullptr) m_pendingIncludes.AddTail(include);
}

void HScript::CompilePending(const char* pageName) {
    HServer* server = HServerContext::Instance().GetServer();
    if (server != nullptr) {
        // Only a name that passes the page-name check names a compiled file.
        HString checked;
        const char* page = pageName != nullptr ? pageName : "";
        if (!m_ranCompiled && (*page == '\0' || server->ResolvePagePath(page, checked, true))) {
            CompileTemplateFile(this, *page == '\0' ? server->GetDefaultPageName() : page,
                                m_root.get());
        }
        for (HPosition pos = m_pendingIncludes.GetHeadPosition(); pos != nullptr;) {
            auto* include = static_cast<HScriptInclude*>(m_pendingIncludes.GetNext(pos));
            // The name the body was loaded under: a "$" part may name
            // another file by now.
            HString name(include->GetLoadedName());
            if (name.IsEmpty()) continue;
            int32_t cut = name.Find(".html", 0);
            if (cut < 0) cut = name.Find(".htm", 0);
            if (cut >= 0) name.Truncate(cut);
            CompileTemplateFile(this, name.GetText(), include);
        }
    }
    m_pendingIncludes.RemoveAll();
    errno = 0;
}

void HScript::ReleaseCompiled() {
    m_pendingIncludes.RemoveAll();
    // Includes made from records may be in the loaded list.
    HPtrList& loaded = m_loadedIncludes;
    for (auto& entry : m_compiledIncludes) {
        HPosition pos = loaded.Find(entry.second.get());
        if (pos != nullptr) loaded.RemoveAt(pos);
    }
    m_compiledIncludes.clear();
    m_pageImages.clear();
    EmbedPlans().Clear();
    m_ranCompiled = false;
}
