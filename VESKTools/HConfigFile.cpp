#include "VESKTools/HConfigFile.h"

#include "VESKTools/HFile.h"

// File syntax, one item per line (lines are trimmed first):
//   ; comment
//   [section name]
//   key=value            key and value are tokens, see ScanToken
// Lines before the first section and lines that parse as nothing are ignored.

namespace {

inline bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
inline bool IsBlank(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

constexpr int kNoStop = -1;

struct ScanResult {
    int stop;          // index where the scan stopped (the text length at its end)
    bool closedQuote;  // stopped at the closing quote of a quoted part
};

// Scans one token of text[0, len): quotes group, ';' starts a comment, stopByte ends it.
// Outside quotes: double-byte characters are copied whole, a quote opens a quoted part (not
// copied), ';' ends the token (right-trimmed), stopByte stops, anything else is copied.
// Inside quotes: the matching quote closes and stops, the other quote is copied, a backslash
// copies the next byte literally, double-byte characters are copied whole.
ScanResult ScanToken(const char* text, int len, int stopByte, HString& token) {
    token.SetLength(0);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    int i = 0;
    unsigned char quote = 0;
    while (i < len) {
        unsigned char c = s[i];
        if (IsLead(c)) {
            int n = (i + 1 < len && s[i + 1] != 0) ? 2 : 1;
            token.AppendChars(text + i, n);
            i += n;
            continue;
        }
        if (quote == 0) {
            if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == ';') {
                token.TrimRight();
                return {i, false};
            } else if (static_cast<int>(c) == stopByte) {
                return {i, false};
            } else {
                token.AppendChar(static_cast<char>(c));
            }
            ++i;
            continue;
        }
        if (c == quote) return {i, true};
        if (c == '\\') {
            if (i + 1 >= len) return {i, false};
            token.AppendChar(text[i + 1]);
            i += 2;
            continue;
        }
        token.AppendChar(static_cast<char>(c));
        ++i;
    }
    return {len, false};
}

// Parses a trimmed line as key=value; false when it is no pair.
bool ParsePair(const HString& line, HString& key, HString& value) {
    const char* text = line.GetText();
    int len = line.GetLength();
    ScanResult r = ScanToken(text, len, '=', key);
    if (key.IsEmpty() || r.stop >= len) return false;
    int valueStart;
    if (r.closedQuote) {
        int i = r.stop + 1;
        while (i < len && IsBlank(static_cast<unsigned char>(text[i]))) ++i;
        if (i >= len || text[i] != '=') return false;
        valueStart = i + 1;
    } else if (text[r.stop] == '=') {
        valueStart = r.stop + 1;
    } else {
        return false;  // a comment inside the key
    }
    while (valueStart < len && IsBlank(static_cast<unsigned char>(text[valueStart]))) ++valueStart;
    ScanToken(text + valueStart, len - valueStart, kNoStop, value);
    return true;
}

bool HoldsLineBreak(const HBaseString& s) {
    const char* p = s.GetText();
    for (int i = 0; i < s.GetLength(); ++i)
        if (p[i] == '\r' || p[i] == '\n') return true;
    return false;
}

// Appends text as the reader will read it back. A text holding a quote, '=' or ';', starting
// with '[' or a blank, or ending in a blank, is put in single quotes; inside them a single
// quote and a backslash get a backslash before them (double-byte characters are copied
// whole, so a trail byte 0x5C stays as it is). Escaping the backslash, and quoting texts
// whose blanks the reader would trim, make every text read back unchanged.
void AppendQuoted(HString& out, const HBaseString& text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.GetText());
    int len = text.GetLength();
    bool needQuotes = len > 0 && (IsBlank(s[0]) || IsBlank(s[len - 1]) || s[0] == '[');
    for (int i = 0; i < len && !needQuotes; ++i) {
        unsigned char c = s[i];
        if (IsLead(c)) {
            ++i;
            continue;
        }
        needQuotes = c == '\'' || c == '"' || c == '=' || c == ';';
    }
    if (!needQuotes) {
        out.AppendChars(text.GetText(), len);
        return;
    }
    out.AppendChar('\'');
    for (int i = 0; i < len; ++i) {
        unsigned char c = s[i];
        if (IsLead(c) && i + 1 < len) {
            out.AppendChars(text.GetText() + i, 2);
            ++i;
            continue;
        }
        if (c == '\'' || c == '\\') out.AppendChar('\\');
        out.AppendChar(static_cast<char>(c));
    }
    out.AppendChar('\'');
}

// Reads the file line by line: comments (";" first) and blank lines are
// skipped, "[name]" opens a section, and "key=value" pairs inside a section
// go to onPair(section, key, value). Pairs before the first section are
// ignored. Read errors propagate as HFileException.
template <typename OnSection, typename OnPair>
void ParseLines(HStdioFile& file, const OnSection& onSection, const OnPair& onPair) {
    HString line;
    HString section;
    bool inSection = false;
    HString key;
    HString value;
    while (file.ReadString(line, false)) {
        line.TrimLeft();
        if (line.GetAt(0) == ';') continue;
        line.TrimRight();
        if (line.IsEmpty()) continue;
        if (line.GetAt(0) == '[' && line.GetLastChar() == ']') {
            section = line.Mid(1, line.GetLength() - 2);
            inSection = true;
            onSection(section);
            continue;
        }
        if (inSection && ParsePair(line, key, value)) onPair(section, key, value);
    }
}

}  // namespace

HConfigFile::HConfigFile(const char* path) {
    HFileException err;
    if (!Load(path, &err)) throw err;
}

HConfigFile::~HConfigFile() { RemoveAll(); }

void HConfigFile::RemoveAll() {
    for (HPosition p = m_sections.GetStartPosition(); p;)
        delete static_cast<HConfigSection*>(m_sections.GetNextValue(p));
    m_sections.RemoveAll();
}

void HConfigFile::Register(HConfigSection* section) {
    void*& slot = m_sections.FindOrAdd(section->GetName());
    if (slot != nullptr && slot != section) delete static_cast<HConfigSection*>(slot);
    slot = section;
}

bool HConfigFile::Load(const char* path, HFileException* err) {
    RemoveAll();
    m_path.AssignChars(path, -1);
    HStdioFile file;
    HFileException openErr;
    if (!file.Open(path, HFile::ModeRead | HFile::TypeText, &openErr)) {
        if (err) *err = openErr;
        return false;
    }
    HConfigSection* current = nullptr;
    try {
        ParseLines(
            file,
            [&](const HString& name) {
                if (current) Register(current);
                current = nullptr;
                current = new HConfigSection(name.GetText());
            },
            [&](const HString&, const HString& key, const HString& value) {
                HValue v;
                v.SetText(value.GetText(), value.GetLength());
                current->SetAt(key, v);
            });
    } catch (const HFileException& e) {
        delete current;
        file.Close();
        if (err) *err = e;
        return false;
    } catch (...) {
        delete current;
        throw;
    }
    if (current) Register(current);
    file.Close();
    return true;
}

bool HConfigFile::ReadEntries(const char* path, const EntryVisitor& visit, HFileException* err) {
    HStdioFile file;
    HFileException openErr;
    if (!file.Open(path, HFile::ModeRead | HFile::TypeText, &openErr)) {
        if (err) *err = openErr;
        return false;
    }
    try {
        ParseLines(file, [](const HString&) {}, visit);
    } catch (const HFileException& e) {
        file.Close();
        if (err) *err = e;
        return false;
    }
    file.Close();
    return true;
}

bool HConfigFile::Save(const char* path, HFileException* err) {
    // The whole text is built and checked first, so that a section that cannot be written
    // never leaves the file truncated.
    HString text;
    for (HPosition p = m_sections.GetStartPosition(); p;) {
        const HConfigSection* section = static_cast<const HConfigSection*>(m_sections.GetNextValue(p));
        if (HoldsLineBreak(section->GetName())) HTHROW(HInvalidArgumentException);
        text.AppendChar('[');
        text.AppendChars(section->GetName().GetText(), section->GetName().GetLength());
        text.AppendChars("]\n", 2);
        for (HPosition q = section->GetStartPosition(); q;) {
            const HHashMapStringToValue::Assoc* assoc = section->GetNextAssocNode(q);
            const HValue& value = assoc->value;
            // A line break would split the pair, an empty key would not read back.
            if (assoc->key.IsEmpty() || HoldsLineBreak(assoc->key)) HTHROW(HInvalidArgumentException);
            AppendQuoted(text, assoc->key);
            text.AppendChar('=');
            if (value.GetType() == HValue::TYPE_STRING) {
                if (HoldsLineBreak(value.GetString())) HTHROW(HInvalidArgumentException);
                AppendQuoted(text, value.GetString());
            } else {
                text.AppendChars(value.GetText(), -1);
            }
            text.AppendChar('\n');
        }
        text.AppendChar('\n');
    }

    HString target(path != nullptr ? HString(path) : m_path);
    HFile file;
    HFileException openErr;
    const unsigned flags = HFile::ModeCreate | HFile::ModeRead | HFile::ModeWrite | HFile::ShareExclusive;
    if (!file.Open(target.GetText(), flags, &openErr)) {
        if (err) *err = openErr;
        return false;
    }
    try {
        file.Write(text.GetText(), text.GetLength());
        file.Close();
    } catch (const HFileException& e) {
        file.Close();
        if (err) {
            *err = e;
            return false;
        }
        throw;
    }
    return true;
}

bool HConfigFile::HasSection(const char* name) const {
    return name != nullptr && m_sections.FindAssocChars(name) != nullptr;
}

HConfigSection* HConfigFile::GetSection(const char* name, bool create) {
    if (name == nullptr || *name == 0) throw HInvalidArgumentException();
    HHashMapStringToPtr::Assoc* assoc = m_sections.FindAssocChars(name);
    if (assoc) return static_cast<HConfigSection*>(assoc->value);
    if (!create) throw HNotFoundException();
    HConfigSection* section = new HConfigSection(name);
    m_sections.SetAt(name, section);
    return section;
}

HConfigSection* HConfigFile::GetExistingSection(const char* name) { return GetSection(name, false); }

void HConfigFile::RemoveSection(const char* name) {
    if (name == nullptr) return;
    HHashMapStringToPtr::Assoc* assoc = m_sections.FindAssocChars(name);
    if (assoc == nullptr) return;
    delete static_cast<HConfigSection*>(assoc->value);
    m_sections.RemoveKey(name);
}
