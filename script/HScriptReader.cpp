#include "script/HScriptReader.h"

#include <cstring>

#include "VESKTools/HFile.h"
#include "script/HScriptWordList.h"

// Only the first byte (the empty line before the first read) and the last
// byte are set: every read ends its line with a NUL, nothing reads past it,
// and clearing all 16 KiB cost a page's parse a quarter of its instructions.
HScriptReader::HScriptReader(HStdioFile* file) : m_file(file) {
    m_buffer[0] = '\0';
    m_buffer[kScriptLineBufferSize - 1] = '\0';
}

HScriptReader::~HScriptReader() = default;

bool HScriptReader::ReadLine() {
    ++m_lineNumber;
    m_length = 0;
    m_buffer[0] = '\0';
    if (m_atEnd || m_file == nullptr || !m_file->IsOpen()) return false;
    // fgets stores at most size - 1 bytes and a NUL, so the buffer's last byte
    // is never written.
    if (m_file->ReadLine(m_buffer, kScriptMaxLineRead + 1, true) == nullptr) {
        m_buffer[0] = '\0';
        m_atEnd = true;
        return false;
    }
    m_length = static_cast<int32_t>(std::strlen(m_buffer));
    return true;
}
