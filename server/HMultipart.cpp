/*
 * Reads a multipart/form-data body from a descriptor and sorts its parts into form arguments and
 * uploaded files. ParseMultipartFrom looks for each part's Content-Disposition line and hands the
 * rest of the part to HFileItem::ReadFileContent when it names a file, otherwise to
 * ReadFieldValue. Both pull from one HMultipartReader, so each has to consume its part including
 * the whole boundary line before the next one can start. They answer 1 when another part follows,
 * 0 at the closing boundary and -1 when the part cannot be completed. File content streams through
 * HUploadTempFile to disk, and the HFileItem then owns that file until it is moved away or the
 * item is deleted.
 */
#include "server/HMultipart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <strings.h>

#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HValue.h"
#include "server/HRequestFields.h"
#include "server/HServerContext.h"
#include "server/HStringOps.h"
#include "server/HSystem.h"

namespace {

// Must not be smaller than kLineSize. NextPiece hands out an unfinished line only once kLineSize
// bytes are buffered, and it would take a full but smaller buffer for the end of the input.
constexpr int32_t kReadBufferSize = 262144;

// The length is tested first because text may be a piece of the read buffer without a closing NUL.
// An empty prefix matches everything, so an empty boundary would end each part at its first line.
bool StartsNoCase(const char* text, int32_t length, const HString& prefix) {
    return length >= prefix.GetLength() &&
           strncasecmp(text, prefix.GetText(), static_cast<size_t>(prefix.GetLength())) == 0;
}

// The LF is already gone when a line gets here, so the blank line of a CRLF body arrives as a
// single "\r".
bool IsEmptyLine(const char* text, int32_t length) {
    return length == 0 || (length == 1 && text[0] == '\r');
}

// "--" right after the boundary marks the closing boundary.
int32_t BoundaryAnswer(const char* line, int32_t length, const HString& boundary) {
    // The line must already be known to start with the boundary. With the boundary "--X", the line
    // "--X--" answers 0 and "--X\r" answers 1.
    const int32_t b = boundary.GetLength();
    return (length >= b + 2 && line[b] == '-' && line[b + 1] == '-') ? 0 : 1;
}

// The quoted value of `key` in a Content-Disposition line: the text after
// key="  up to the next double quote. The key must stand as a word of its
// own, so "name" is never found inside "filename".
HString DispositionParameter(const HString& line, const char* key) {
    HString pattern;
    pattern.Format("%s=\"", key);
    int at = 0;
    // In filename="a"; name="f" the first hit for name=" lies inside "filename", with an "e"
    // before it, so the search goes on one character further and finds the real one.
    while ((at = line.Find(pattern.GetText(), at)) >= 0) {
        const unsigned char before = at > 0 ? static_cast<unsigned char>(line.GetAt(at - 1)) : ' ';
        if (!std::isalnum(before) && before != '_' && before != '-') break;
        ++at;
    }
    if (at < 0) return HString();
    const int start = at + pattern.GetLength();
    const int end = line.FindChar('"', start);
    // Without a closing quote the rest of the line is the value.
    return end < 0 ? line.MidToEnd(start) : line.Mid(start, end - start);
}

// A field after a file part that names the file's extension and type
// ("pdf.type/application/pdf").
void PairWithFile(HFileItem& file, const HString& value) {
    // The caller comes here only with a value that contains ".type" in one of three spellings, so
    // it is not empty and its first character can be read.
    HString name(file.value.GetText());
    const int slash = value.FindChar('/');
    if (name.FindChar('.') < 0) {
        if (value.GetAt(0) != '.') name += '.';
        name += slash < 0 ? value : value.Left(slash);
    }
    // In "pdf.type/application/pdf" the first slash is at 8, so the content type becomes
    // "application/pdf"; the slash inside the type is kept.
    if (slash >= 0) file.contentType = value.MidToEnd(slash + 1);
    file.value.SetString(name);
}

// The part of an uploaded file's name after its last "/" or "\\", blanks
// turned into "_".
void CleanFileName(HString& fileName) {
    // Converted first, so that the separators are searched in the text that is finally stored. For
    // example "C:\docs\my file.txt" ends up as "my_file.txt".
    fileName.ConvertToSjis();
    const int slash = fileName.ReverseFindChar('/');
    const int backslash = fileName.ReverseFindChar('\\');
    const int cut = std::max(slash, backslash);
    if (cut >= 0) fileName = fileName.MidToEnd(cut + 1);
    ReplaceBlanksWithUnderscore(fileName);
}

}  // namespace

// --- HMultipartReader ----------------------------------------------------------

// An upload's content is mostly long runs without a boundary: memchr for the
// LF and a look at the next two bytes pass over it at the speed of the copy,
// where memmem's general search of a three-byte pattern costs many times the
// copy per byte.
const char* FindLineBeforeDashes(const char* text, size_t size) {
    const char* end = text + size;
    const char* at = text;
    while (end - at >= 3) {
        // Leaving out the last two bytes keeps lf[1] and lf[2] inside the text. An LF that close
        // to the end is not judged here; the caller decides about it once more input is there.
        const auto* lf = static_cast<const char*>(
            std::memchr(at, '\n', static_cast<size_t>(end - at - 2)));
        if (lf == nullptr) return nullptr;
        if (lf[1] == '-' && lf[2] == '-') return lf;
        at = lf + 1;
    }
    return nullptr;
}

// The descriptor is only borrowed and is not closed by the destructor. A negative length counts as
// zero, so nothing is read.
HMultipartReader::HMultipartReader(int descriptor, long remaining)
    : m_descriptor(descriptor), m_remaining(remaining > 0 ? remaining : 0) {
    m_buffer = new (std::nothrow) char[kReadBufferSize];
    if (m_buffer == nullptr) throw HMemoryException(__FILE__, __LINE__);
}

HMultipartReader::~HMultipartReader() { delete[] m_buffer; }

// Moves the unread bytes to the front and reads once behind them. This makes pointers handed out
// earlier invalid, so a piece has to be used before the next call that may fill. False means no
// new bytes: the input ended, the announced length is used up, or the buffer is full.
bool HMultipartReader::Fill() {
    if (m_start > 0) {
        std::memmove(m_buffer, m_buffer + m_start, static_cast<size_t>(m_end - m_start));
        m_end -= m_start;
        m_start = 0;
    }
    if (m_eof || m_remaining <= 0 || m_end >= kReadBufferSize) return false;
    // Capped by the announced length, so bytes that follow the body stay unread in the descriptor.
    const long want = std::min<long>(m_remaining, kReadBufferSize - m_end);
    for (;;) {
        const ssize_t n = ::read(m_descriptor, m_buffer + m_end, static_cast<size_t>(want));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The input ended before the announced length: a cut body.
            m_eof = true;
            return false;
        }
        m_end += static_cast<int32_t>(n);
        m_remaining -= n;
        return true;
    }
}

// Not a plain query: with an empty buffer it reads, and so may wait for input.
bool HMultipartReader::AtEnd() { return m_start == m_end && !Fill(); }

// Answers the next line without its LF, a CR staying in it. A line with no LF in its first
// kLineSize bytes comes in several pieces, and lineEnd is true on the last one only, so callers
// must remember whether a piece begins a line. Null means that nothing is left.
const char* HMultipartReader::NextPiece(int32_t& length, bool& lineEnd) {
    for (;;) {
        const int32_t available = m_end - m_start;
        const char* start = m_buffer + m_start;
        const int32_t look = std::min(available, kLineSize);
        const char* lf = static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(look)));
        if (lf != nullptr) {
            length = static_cast<int32_t>(lf - start);
            lineEnd = true;
            m_start += length + 1;
            return start;
        }
        if (available >= kLineSize) {
            length = kLineSize;
            lineEnd = false;
            m_start += kLineSize;
            return start;
        }
        if (!Fill()) {
            if (available == 0) return nullptr;
            // A last line without LF.
            length = available;
            lineEnd = true;
            m_start = m_end;
            // Counted back from m_end because the failed Fill may have moved the bytes to the
            // front, which leaves start pointing at the wrong place.
            return m_buffer + m_end - available;
        }
    }
}

// Call it only at the start of a line, since the first two bytes are judged as one. It answers
// whole lines, the last LF included, and does not read from the descriptor; null sends the caller
// to NextPiece, which does.
const char* HMultipartReader::TakeLinesBeforeDashes(int32_t& length) {
    const char* start = m_buffer + m_start;
    const int32_t available = m_end - m_start;
    if (available < 2 || (start[0] == '-' && start[1] == '-')) return nullptr;
    const char* stop = FindLineBeforeDashes(start, static_cast<size_t>(available));
    // With "abc\r\ndef\r\n--X" buffered, the LF at 9 is found and 10 bytes are taken, leaving
    // "--X" for the boundary test. When no line begins with dashes, everything up to the last LF
    // is taken and the unfinished line stays.
    const char* lastLf = stop != nullptr
                             ? stop
                             : static_cast<const char*>(memrchr(start, '\n', static_cast<size_t>(available)));
    if (lastLf == nullptr) return nullptr;
    length = static_cast<int32_t>(lastLf - start) + 1;
    m_start += length;
    return start;
}

bool HMultipartReader::ReadHeaderLine(HString& line) {
    int32_t length = 0;
    bool lineEnd = false;
    const char* piece = NextPiece(length, lineEnd);
    if (piece == nullptr) return false;
    // Copied before the loop below asks for more, since that may overwrite the piece. Of a longer
    // line only the first kLineSize - 1 characters are kept; the rest is read and dropped so that
    // the next call starts on a new line.
    line.AssignChars(piece, std::min(length, kLineSize - 1));
    while (!lineEnd) {
        if (NextPiece(length, lineEnd) == nullptr) break;
    }
    return true;
}

// --- HUploadTempFile -------------------------------------------------------------

HUploadTempFile::HUploadTempFile() = default;

// A file that is still open here was not completed, which covers every early return and exception
// in ReadFileContent. After a successful Close the file stays on disk.
HUploadTempFile::~HUploadTempFile() {
    if (IsOpen()) {
        // Not finished: the content is dropped with the file.
        const HString path(m_path);
        m_fill = 0;
        // An exception must not leave a destructor, and the file has to be removed even when
        // closing it fails.
        try {
            HFile::Close();
        } catch (...) {
        }
        HRemoveFile(path.GetText());
    }
    delete[] m_buffer;
}

// Optional and repeatable: without a buffer, Write passes the data straight to the file.
void HUploadTempFile::AllocateBuffer() {
    if (m_buffer != nullptr) return;
    m_buffer = new (std::nothrow) char[kBufferSize];
    if (m_buffer == nullptr) throw HMemoryException(__FILE__, __LINE__);
}

void HUploadTempFile::WriteBuffer() {
    if (m_fill > 0) {
        const int32_t fill = m_fill;
        // Reset before the write, so that bytes whose write threw are not written a second time by
        // a later call.
        m_fill = 0;
        HFile::Write(m_buffer, fill);
    }
}

void HUploadTempFile::Write(const void* data, int32_t length) {
    if (length <= 0) return;
    const char* bytes = static_cast<const char*>(data);
    if (m_buffer == nullptr || length > kBufferSize) {
        // Bytes still waiting in the buffer come before these, so they go out first to keep the
        // order.
        WriteBuffer();
        HFile::Write(bytes, length);
        return;
    }
    // Tops the buffer up, writes it out and keeps the rest. With room for 10 bytes and 25 to
    // write, 10 go out with the full buffer and 15 start the next one. The rest always fits,
    // because longer data took the direct way above.
    if (m_fill + length > kBufferSize) {
        const int32_t fit = kBufferSize - m_fill;
        std::memcpy(m_buffer + m_fill, bytes, static_cast<size_t>(fit));
        m_fill = kBufferSize;
        WriteBuffer();
        bytes += fit;
        length -= fit;
    }
    std::memcpy(m_buffer + m_fill, bytes, static_cast<size_t>(length));
    m_fill += length;
}

void HUploadTempFile::Flush() {
    WriteBuffer();
    HFile::Flush();
}

void HUploadTempFile::Close() {
    // Without the test, buffered bytes would be written to a file that is not open.
    if (IsOpen()) WriteBuffer();
    HFile::Close();
}

// --- HFileItem -------------------------------------------------------------------

HFileItem::~HFileItem() {
    // A path in tempPath means ownership: the file goes with the item unless MoveToFile has
    // cleared the path.
    if (!tempPath.IsEmpty()) HRemoveFile(tempPath.GetText());
}

// Trimming also takes off the CR that a header line still carries. Parameters stay in the subtype:
// "text/plain; charset=x" gives "text" and "plain; charset=x".
void HFileItem::SetContentType(const char* text) {
    contentType = text ? text : "";
    contentType.TrimLeft();
    contentType.TrimRight();
    const int slash = contentType.FindChar('/');
    if (slash < 0) {
        mainType = contentType;
        subType.Truncate(0);
    } else {
        mainType = contentType.Left(slash);
        subType = contentType.MidToEnd(slash + 1);
    }
}

int32_t HFileItem::ReadFileContent(HMultipartReader& reader, const HString& boundary) {
    if (boundary.IsEmpty()) throw HInvalidArgumentException(__FILE__, __LINE__);
    // An item holds one file; a second path would replace the first, and nothing would remove that
    // file any more.
    if (!tempPath.IsEmpty()) throw HFileException(__FILE__, __LINE__, HFileException::invalidFile);
    HUploadTempFile file;
    file.AllocateBuffer();

    // Headers.
    HString line;
    for (;;) {
        if (!reader.ReadHeaderLine(line)) return -1;
        if (StartsNoCase(line.GetText(), line.GetLength(), HString("Content-Type:"))) {
            // 13 is the length of "Content-Type:".
            SetContentType(line.GetText() + 13);
        } else if (StartsNoCase(line.GetText(), line.GetLength(), boundary)) {
            // The part ended within its headers. No file was created, so tempPath stays empty
            // although the answer is not an error.
            return BoundaryAnswer(line.GetText(), line.GetLength(), boundary);
        } else if (IsEmptyLine(line.GetText(), line.GetLength())) {
            break;
        }
    }
    const char* directory = GetTempDirectory();
    struct stat st;
    if (directory != nullptr && *directory != '\0' && stat(directory, &st) != 0) {
        HMakeDirectory(directory, false);
    }
    HFileException error;
    if (!file.Open(directory, HFile::ModeRead | HFile::ModeWrite | HFile::ModeCreate |
                                  HFile::ModePrivate | HFile::ShareDenyNone,
                   &error)) {
        throw HFileException(__FILE__, __LINE__, error.GetCause());
    }

    // Content, up to the boundary line. Runs of whole lines that cannot be
    // the boundary go to the file in one step.
    const bool dashed = boundary.GetLength() >= 2 && boundary.GetAt(0) == '-' && boundary.GetAt(1) == '-';
    // Wider than the 32-bit limit, so the sum can pass INT32_MAX and be compared with it instead
    // of overflowing.
    int64_t written = 0;
    bool lineStart = true;
    for (;;) {
        int32_t length = 0;
        bool lineEnd = false;
        // The shortcut skips lines by looking for dashes, so it is right only for a boundary that
        // starts with "--" and only at the start of a line.
        if (lineStart && dashed) {
            const char* run = reader.TakeLinesBeforeDashes(length);
            if (run != nullptr) {
                written += length;
                if (written > INT32_MAX) return -1;
                file.Write(run, length);
                continue;
            }
        }
        const char* piece = reader.NextPiece(length, lineEnd);
        if (piece == nullptr) return -1;  // the file goes with `file`
        // The lineStart test keeps boundary text in the middle of a long line, where a new piece
        // happens to begin, from ending the file.
        if (lineStart && StartsNoCase(piece, length, boundary)) {
            const int32_t answer = BoundaryAnswer(piece, length, boundary);
            // Reads the rest of an overlong boundary line, so that the next part starts at its
            // headers.
            while (!lineEnd && reader.NextPiece(length, lineEnd) != nullptr) {
            }
            // The line break before the boundary belongs to the boundary but has already been
            // written, so it is cut off again: "abc\r\n" counts 5 and leaves 3 bytes. The buffer
            // must be written first, or its bytes would land after the cut.
            file.WriteBuffer();
            const int32_t fileLength = static_cast<int32_t>(std::max<int64_t>(written - 2, 0));
            file.SetLength(fileLength);
            // From here the item owns the file; once closed, it is no longer removed by the
            // destructor of file.
            tempPath = file.GetFilePath();
            size = fileLength;
            file.Close();
            return answer;
        }
        written += length + (lineEnd ? 1 : 0);
        // Sizes are 32-bit: a larger upload is refused as a cut one.
        if (written > INT32_MAX) return -1;
        file.Write(piece, length);
        // NextPiece took the LF off, so it is put back; a piece that does not end its line gets
        // none.
        if (lineEnd) file.Write("\n", 1);
        lineStart = lineEnd;
    }
}

// The item takes the file over as if it had been uploaded, so the file is deleted with the item
// unless it is moved first. The size is -1 when it cannot be read or does not fit in 32 bits.
bool HFileItem::AttachFile(const char* type, const char* path) {
    if (!tempPath.IsEmpty() || path == nullptr || !HFileExists(path)) return false;
    SetContentType(type);
    struct stat st;
    size = (stat(path, &st) == 0 && st.st_size <= INT32_MAX) ? static_cast<int32_t>(st.st_size) : -1;
    tempPath = path;
    return true;
}

// On success the path is cleared and the target outlives the item. On failure the item keeps its
// temporary file, so the caller may try another target.
bool HFileItem::MoveToFile(const char* target) {
    if (tempPath.IsEmpty() || target == nullptr || *target == '\0') return false;
    if (!HRenameFile(tempPath.GetText(), target, false)) {
        // Another file system: copy, then remove the temporary file.
        if (errno != EXDEV) return false;
        try {
            if (!HCopyFile(tempPath.GetText(), target, false)) return false;
        } catch (const HException&) {
            return false;
        }
        // Only after a complete copy, so a failed one loses nothing.
        HRemoveFile(tempPath.GetText());
    }
    tempPath.Truncate(0);
    return true;
}

// --- HMultiPart -------------------------------------------------------------------

HFileItem* HMultiPart::GetItemByNumber(int32_t number) {
    // The number is not a position: it is turned into text and looked up as the name of a part, so
    // 3 finds the part named "3".
    HString name;
    name.Format("%d", static_cast<int>(number));
    return Find(name.GetText(), nullptr);
}

// Compares exactly, case included, with the stored name, which is the cleaned one: "my file.txt"
// has to be asked for as "my_file.txt". The first match in list order wins.
HFileItem* HMultiPart::FindItemByFileName(const char* fileName) {
    if (fileName == nullptr) return nullptr;
    HPosition pos = GetHeadPosition();
    while (pos != nullptr) {
        HFileItem* item = GetNext(pos);
        if (item->value.GetType() == HValue::TYPE_STRING &&
            std::strcmp(item->value.GetText(), fileName) == 0) {
            return item;
        }
    }
    return nullptr;
}

// Deleting the item also removes a temporary file it still owns. An item that is not in this list
// is left untouched and not deleted.
void HMultiPart::RemoveItem(HFileItem* item) {
    HPosition pos = m_list.Find(item);
    if (pos == nullptr) return;
    m_list.RemoveAt(pos);
    delete item;
}

// Made on first use and never deleted, so the end of the process runs no destructor for the list.
HMultiPart& GetMultiPart() {
    static HMultiPart* list = new HMultiPart();
    return *list;
}

void ResetMultiPart() {
    GetMultiPart().RemoveAll();
    // Cleared with the items, or the uploadCutOff hook would go on reporting the previous body as
    // cut.
    GetMultiPart().failedPart = 0;
}

// --- Reading the body ---------------------------------------------------------------

int32_t ReadFieldValue(HMultipartReader& reader, const HString& boundary, HString& value) {
    if (boundary.IsEmpty()) throw HInvalidArgumentException(__FILE__, __LINE__);
    value.Truncate(0);
    HString line;
    for (;;) {
        if (!reader.ReadHeaderLine(line)) return -1;
        // A boundary before the blank line means a part without content; the value stays empty.
        if (StartsNoCase(line.GetText(), line.GetLength(), boundary)) {
            return BoundaryAnswer(line.GetText(), line.GetLength(), boundary);
        }
        if (IsEmptyLine(line.GetText(), line.GetLength())) break;
    }
    bool lineStart = true;
    for (;;) {
        int32_t length = 0;
        bool lineEnd = false;
        const char* piece = reader.NextPiece(length, lineEnd);
        if (piece == nullptr) {
            // A value whose end was not seen is dropped, not handed on in part.
            value.Truncate(0);
            return -1;
        }
        if (lineStart && length > boundary.GetLength() && StartsNoCase(piece, length, boundary)) {
            const int32_t answer = BoundaryAnswer(piece, length, boundary);
            while (!lineEnd && reader.NextPiece(length, lineEnd) != nullptr) {
            }
            // Takes off the line break that belongs to the boundary: "abc\r\n" has 5 characters
            // and keeps 3. One more CR at the end is removed below, so "abc\r\r\n" gives "abc"
            // too.
            const int kept = value.GetLength() - 2;
            value.Truncate(kept > 0 ? kept : 0);
            if (value.GetLength() > 0 && value.GetAt(value.GetLength() - 1) == '\r') {
                value.Truncate(value.GetLength() - 1);
            }
            // Converted only when complete, since a piece may end in the middle of a multi-byte
            // character.
            value.ConvertToSjis();
            return answer;
        }
        value.AppendChars(piece, length);
        if (lineEnd) value.AppendChar('\n');
        lineStart = lineEnd;
    }
}

void ParseMultipartFrom(int descriptor, HMultiPart& list, HCGIArgs& args, long remaining,
                        const HString& boundary) {
    HMultipartReader reader(descriptor, remaining);
    HString line;
    // Preamble, up to the first boundary.
    for (;;) {
        // A body that ends before its first boundary adds nothing to either list.
        if (!reader.ReadHeaderLine(line)) return;
        if (StartsNoCase(line.GetText(), line.GetLength(), boundary)) break;
    }
    const HString disposition("Content-Disposition: form-data;");
    HFileItem* previousFile = nullptr;
    for (;;) {
        if (!reader.ReadHeaderLine(line)) return;
        // Other lines are passed over, so a Content-Type header is noticed only when it comes
        // after the Content-Disposition line.
        if (!StartsNoCase(line.GetText(), line.GetLength(), disposition)) continue;
        const HString name = DispositionParameter(line, "name");
        HString fileName = DispositionParameter(line, "filename");
        int32_t answer = 0;
        // A file field left empty by the user arrives as filename="" and is treated like an
        // ordinary field.
        if (fileName.IsEmpty()) {
            HString value;
            answer = ReadFieldValue(reader, boundary, value);
            if (answer == -1) return;
            // Only the field directly after a file can describe it, as previousFile is cleared
            // after each field. Such a value changes the file item and does not appear among the
            // arguments.
            if (previousFile != nullptr &&
                (value.Find(".type") >= 0 || value.Find(".Type") >= 0 || value.Find(".TYPE") >= 0)) {
                PairWithFile(*previousFile, value);
            } else {
                HProperty* entry = args.Add(name.GetText());
                if (value.IsEmpty() || IsPasswordFieldName(name.GetText())) {
                    entry->value.SetString(value);
                } else {
                    entry->value.SetText(value.GetText(), value.GetLength());
                }
            }
            previousFile = nullptr;
        } else {
            // Added before its content is read, so both failure paths below have to take it out
            // again; otherwise the list would keep an item without a complete file.
            HFileItem* item = list.Add(name.GetText());
            try {
                answer = item->ReadFileContent(reader, boundary);
            } catch (...) {
                list.RemoveItem(item);
                throw;
            }
            if (answer == -1) {
                list.RemoveItem(item);
                // Lets the uploadCutOff hook tell a cut upload from a complete body. Parts read
                // before it stay in the lists.
                list.failedPart = 1;
                return;
            }
            // The item and the argument get the same cleaned name, so an argument's value can be
            // used with FindItemByFileName.
            CleanFileName(fileName);
            item->value.SetString(fileName);
            args.Add(name.GetText())->value.SetString(fileName);
            item->flag = 0;
            item->recordedSize = item->size;
            previousFile = item;
        }
        // After the closing boundary the rest of the input is left unread.
        if (answer == 0) return;
    }
}

void ParseMultipart(HMultiPart& list, HCGIArgs& args, long remaining, const HString& boundary) {
    ParseMultipartFrom(HServerContext::Instance().GetInputDescriptor(), list, args, remaining,
                       boundary);
}

// Connects the server's hooks to the process-wide list, so that uploads of one body stay there
// until discardUploads is called.
void RegisterMultipartHooks() {
    HServerHooks& hooks = HServerContext::Instance().Hooks();
    hooks.readMultipart = [](HCGIArgs& args, long length, const HString& boundary) {
        ParseMultipart(GetMultiPart(), args, length, boundary);
    };
    hooks.uploadCutOff = [] { return GetMultiPart().failedPart != 0; };
    hooks.discardUploads = ResetMultiPart;
}
