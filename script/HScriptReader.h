#ifndef SCRIPT_HSCRIPTREADER_H_
#define SCRIPT_HSCRIPTREADER_H_

// The template parser's line source: an open template file read line by line
// into a fixed buffer whose last byte always stays NUL, and the number of the
// line last read (0 before the first read). The file is not owned.

#include <cstdint>
#include <memory>

#include "script/HScriptLimits.h"

class HStdioFile;
class HScriptWordList;

class HScriptReader {
public:
    explicit HScriptReader(HStdioFile* file);
    ~HScriptReader();
    HScriptReader(const HScriptReader&) = delete;
    HScriptReader& operator=(const HScriptReader&) = delete;

    // Adds 1 to the line number and reads the next line, its line break kept,
    // at most kScriptMaxLineRead bytes (a longer line goes on as the next
    // line). False at the end of the file.
    bool ReadLine();

    const char* GetLine() const { return m_buffer; }
    // Bytes of the line up to its first NUL byte.
    int32_t GetLength() const { return m_length; }
    int32_t GetLineNumber() const { return m_lineNumber; }

    // The line that ended a branch of a select ("case" or "default"), handed
    // from the branch that met it to the select's branch loop.
    std::unique_ptr<HScriptWordList>& Handoff() { return m_handoff; }

private:
    HStdioFile* m_file;
    char m_buffer[kScriptLineBufferSize];
    int32_t m_length = 0;
    int32_t m_lineNumber = 0;
    bool m_atEnd = false;  // the end once met stays the end
    std::unique_ptr<HScriptWordList> m_handoff;
};

#endif  // SCRIPT_HSCRIPTREADER_H_
