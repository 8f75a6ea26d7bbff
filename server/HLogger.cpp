/*
 * Decides which system events are recorded and turns the accepted ones into CSV lines queued in
 * memory. An entry passes the open check, then the store limit, level and event settings, then the
 * conversion of its arguments to extra fields; QueueLine puts the fixed columns in front and adds
 * the line to the pending list, which leaves memory only through Flush. The process shares one
 * logger and one disable flag, so the flag has to be set before the logger is first made to have
 * an effect. Settings are loaded by the first call that needs them, and a closed logger answers
 * false throughout.
 */
#include "server/HLogger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "VESKTools/HCSVReader.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HSystemLog.h"
#include "odb/HTarget.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/internal/ServerSecrets.h"
#include "server/internal/ServerText.h"

namespace {

// Made by Instance and deleted only by Reset. Find hands it out without making it, so callers of
// Find must expect null.
HLogger* g_logger = nullptr;
// Read once, in Open: setting it later does not close a logger that is already open.
bool g_disabled = false;

// The root directory's text goes straight in front of "vesk5" with no separator added, so a root
// that is not empty must end with its own slash.
const char kDirectoryFormat[] = "%svesk5/log/system";
const char kSettingsFormat[] = "%svesk5/data/log/logger.ini";
const char kGlobalSection[] = "Global";
const char kStoreLimitKey[] = "StoreLimit";
// Indexed by the level number, so the order must match the enum kDebug to kError. Accepts keeps
// other numbers away from QueueLine, which does not check the index itself.
const char* const kLevelNames[] = {"DEBUG", "INFO", "NOTIFY", "WARN", "ERROR"};
// Each numeric conversion is formatted alone into a buffer of this size.
constexpr int kConversionBufferSize = 128;

bool HasLineBreak(const char* text) {
    // Null counts as text without a break because SetSetting passes its value here before
    // replacing a null with empty text.
    return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

// Context fields are written as they are unless they hold a comma, a quote or
// a line break: quoted by CSV rules then, so that a user name with a comma
// does not shift every later column and one with a line break cannot forge a
// line. Ordinary lines stay byte for byte as readers expect them.
void AppendContextField(HString& line, const char* text) {
    line.AppendChar(',');
    // The comma is already written at this point, so an absent value still occupies its column and
    // the later ones keep their places.
    if (text == nullptr || *text == '\0') return;
    if (std::strpbrk(text, ",\"\r\n") == nullptr) {
        line.AppendChars(text, -1);
        return;
    }
    HString quoted(text);
    HCSVWriter::Quote(quoted);
    line += quoted;
}

// One extra field: in double quotes with every quote doubled; an empty field
// is nothing between its commas.
void AppendExtraField(HString& line, const HString& text) {
    line.AppendChar(',');
    if (text.GetLength() == 0) return;
    // Quote changes the string it is given, so it works on a copy and the caller's list stays as
    // it was.
    HString quoted(text);
    HCSVWriter::Quote(quoted);
    line += quoted;
}

// Field 7: the script's file name, "?" and the query with secret values
// masked; empty without SCRIPT_NAME.
void GetRequestField(HString& out) {
    out.SetLength(0);
    const char* script = server_internal::GetEnv("SCRIPT_NAME");
    if (script == nullptr) return;
    const char* name = script;
    for (const char* p = script; *p != '\0'; ++p) {
        // The name restarts after every slash or backslash, so the last one wins: "/cgi/main.cgi"
        // leaves "main.cgi", and a path that ends in a slash leaves an empty name.
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    out.AppendChars(name, -1);
    // Written even without a query, so "main.cgi" alone is logged as "main.cgi?".
    out.AppendChar('?');
    const char* query = server_internal::GetEnvOrEmpty("QUERY_STRING");
    if (*query != '\0') {
        HString masked;
        server_internal::MaskSecretArguments(query, masked);
        out += masked;
    }
}

// The extra fields of a format; false for a conversion the log does not take.
bool MakeFields(const char* format, va_list args, HStringList& fields) {
    // Walks the format and takes one argument per conversion, in order: "id %d by %s" with 7 and
    // "ann" gives the two fields "7" and "ann", while the words between are dropped. The arguments
    // must match the conversions in type and number, because nothing here can check them. On
    // false, fields may already hold the earlier conversions, so the caller must discard the list.
    char buffer[kConversionBufferSize];
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        switch (*p) {
            case '\0':
                // Returning here matters: going on with the loop would step past the terminator
                // and read beyond the format.
                return true;
            case 'e':
                // snprintf cuts the text at 127 characters and ends it with a zero. That matters
                // for %f and %F, where a value such as 1e200 needs over 200 characters.
                std::snprintf(buffer, sizeof(buffer), "%e", va_arg(args, double));
                break;
            case 'f':
                std::snprintf(buffer, sizeof(buffer), "%f", va_arg(args, double));
                break;
            case 'g':
                std::snprintf(buffer, sizeof(buffer), "%g", va_arg(args, double));
                break;
            case 'F':
                std::snprintf(buffer, sizeof(buffer), "%F", va_arg(args, double));
                break;
            case 'G':
                std::snprintf(buffer, sizeof(buffer), "%G", va_arg(args, double));
                break;
            case 'd':
                std::snprintf(buffer, sizeof(buffer), "%d", va_arg(args, int));
                break;
            case 'i':
                std::snprintf(buffer, sizeof(buffer), "%i", va_arg(args, int));
                break;
            case 'o':
                std::snprintf(buffer, sizeof(buffer), "%o", va_arg(args, unsigned));
                break;
            case 'u':
                std::snprintf(buffer, sizeof(buffer), "%u", va_arg(args, unsigned));
                break;
            case 'x':
                std::snprintf(buffer, sizeof(buffer), "%x", va_arg(args, unsigned));
                break;
            case 'X':
                std::snprintf(buffer, sizeof(buffer), "%X", va_arg(args, unsigned));
                break;
            case 'p':
                std::snprintf(buffer, sizeof(buffer), "%p", va_arg(args, void*));
                break;
            case 's': {
                const char* text = va_arg(args, const char*);
                fields.AddTailChars(text != nullptr ? text : "");
                // Continues the outer loop, because the text is already added; a break would add
                // the buffer as a second field, with whatever an earlier conversion left in it.
                continue;
            }
            default:
                return false;
        }
        fields.AddTailChars(buffer);
    }
    return true;
}

// Adapts the logger to the function type of the system-log writer: the category override becomes
// the display text, and the result is 1 for a queued line and 0 for a refused one.
int32_t WriteThroughLogger(int32_t level, const char* category, const char* categoryOverride,
                           const char* event, const char* format, va_list args) {
    return HLogger::Instance()->WriteEntryV(level, category, categoryOverride, event, format, args)
               ? 1
               : 0;
}

}  // namespace

// --- The instance. ---------------------------------------------------------

HLogger::HLogger() {}

HLogger* HLogger::Instance() {
    if (g_logger == nullptr) {
        HLogger* logger = new (std::nothrow) HLogger();
        if (logger == nullptr) HTHROW(HBadAllocException);
        // Stored before Open runs, and kept even if Open leaves the logger closed, so the
        // directory is tried once and not again on each call.
        g_logger = logger;
        logger->Open();
    }
    return g_logger;
}

HLogger* HLogger::Find() { return g_logger; }

void HLogger::Reset() {
    // Lines still queued are dropped with the logger, and pointers obtained from Instance or Find
    // are no longer valid afterwards.
    delete g_logger;
    g_logger = nullptr;
    g_disabled = false;
}

void HLogger::Open() {
    if (g_disabled) return;
    HString directory;
    directory.Format(kDirectoryFormat, RootDirectory().GetText());
    // Returning before m_directory is set is what marks the logger as closed, since IsOpen looks
    // only at that string. The settings path and the run time are therefore filled in only for an
    // open logger.
    if (!HMakeDirectory(directory.GetText(), true)) return;
    m_directory = directory;
    m_settingsPath.Format(kSettingsFormat, RootDirectory().GetText());
    m_runTime.SetFromTimeT(HGetCurrentTime());
}

bool DisableSystemLog() {
    // The flag must be set before Instance is called, because that call may be the one that makes
    // the logger and runs Open. If the logger was opened earlier it stays open, and the answer is
    // false.
    g_disabled = true;
    return !HLogger::Instance()->IsOpen();
}

void RegisterSystemLogWriter() {
    if (HGetSystemLogWriter() == nullptr) HSetSystemLogWriter(WriteThroughLogger);
}

void FlushSystemLog() {
    if (HLogger* logger = HLogger::Find()) logger->Flush();
}

// --- Settings. -------------------------------------------------------------

bool HLogger::LoadSettings() {
    if (!IsOpen()) return false;
    if (m_settingsLoaded) return true;
    // Only a successful load is remembered. After a failure the next call tries the file again;
    // after a success the file is not read again by this logger.
    m_settingsLoaded = m_settings.Load(m_settingsPath.GetText());
    return m_settingsLoaded;
}

bool HLogger::GetSetting(const char* section, const char* key, HString& value) {
    if (section == nullptr || *section == '\0' || key == nullptr || !LoadSettings()) return false;
    // Tested first so that GetSection, called without permission to create, is dereferenced only
    // for a section that exists. On every false return, value keeps what the caller had in it.
    if (!m_settings.HasSection(section)) return false;
    HValue found;
    if (!m_settings.GetSection(section, false)->Lookup(key, found)) return false;
    value = found.GetText();
    return true;
}

bool HLogger::SetSetting(const char* section, const char* key, const char* value) {
    if (section == nullptr || *section == '\0' || key == nullptr || *key == '\0') return false;
    // A line break would end the line in the ini file and forge another.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    if (!LoadSettings()) return false;
    HValue text;
    // A null value is stored as empty text; it does not remove the key.
    text.SetCString(value != nullptr ? value : "");
    m_settings.GetSection(section, true)->SetAt(key, text);
    m_modified = 1;
    return true;
}

bool HLogger::SetConfigFlag(const char* section, const char* key, bool flag) {
    // This first call does the checks, loads the settings and marks them modified. The empty text
    // it stores is replaced at once by the number below.
    if (!SetSetting(section, key, "")) return false;
    HValue number;
    number.SetInt(flag ? 1 : 0);
    m_settings.GetSection(section, true)->SetAt(key, number);
    return true;
}

bool HLogger::RemoveSettingsSection(const char* section) {
    if (section == nullptr || *section == '\0' || !LoadSettings()) return false;
    m_settings.RemoveSection(section);
    // True means that the settings could be loaded, not that the section was there.
    return true;
}

bool HLogger::GetStoreLimit(HString& value) {
    return GetSetting(kGlobalSection, kStoreLimitKey, value);
}

bool HLogger::SetStoreLimit(const char* value) {
    return SetSetting(kGlobalSection, kStoreLimitKey, value);
}

bool HLogger::IsEventEnabled(const char* category, const char* event) {
    HString value;
    if (category == nullptr || event == nullptr || !GetSetting(category, event, value)) {
        return false;
    }
    const size_t digits = std::strspn(value.GetText(), "0123456789");
    // The whole value must consist of digits before its number counts: "1" and "01" enable the
    // event, while "", "1 " and "1x" do not, although atoi alone would read the last two as 1.
    return digits > 0 && digits == static_cast<size_t>(value.GetLength()) &&
           std::atoi(value.GetText()) == 1;
}

bool HLogger::IsLogOn() {
    HString limit;
    // A missing store limit switches the log off just as "no" in either case does. Other values,
    // even an empty one, leave it on.
    return GetStoreLimit(limit) && HStrCmpNoCase(limit.GetText(), "no") != 0;
}

bool HLogger::Accepts(int32_t level, const char* category, const char* event) {
    // The level range also guards the lookup in kLevelNames. An event without its own setting is
    // refused, so new events stay silent until they are enabled.
    return IsLogOn() && level >= m_minimumLevel && level < 5 && IsEventEnabled(category, event);
}

// --- Entries. --------------------------------------------------------------

bool HLogger::WriteEntry(int32_t level, const char* category, const char* displayText,
                         const char* event, const char* format, ...) {
    va_list args;
    // WriteEntryV consumes the argument list, so it can be passed on only once for each va_start.
    va_start(args, format);
    const bool queued = WriteEntryV(level, category, displayText, event, format, args);
    va_end(args);
    return queued;
}

bool HLogger::WriteEntryV(int32_t level, const char* category, const char* displayText,
                          const char* event, const char* format, va_list args) {
    // Acceptance is judged by the category, never by displayText, which changes only what the
    // second column shows.
    if (!IsOpen() || !Accepts(level, category, event)) return false;
    HLog fields;
    // The fields are local, so a format that fails halfway leaves no partial line in the queue.
    if (format != nullptr && !MakeFields(format, args, fields)) return false;
    return QueueLine(level, displayText != nullptr ? displayText : category, event, fields);
}

bool HLogger::WriteEntryFields(int32_t level, const char* category, const char* event,
                               const HStringList& fields) {
    if (!IsOpen() || !Accepts(level, category, event)) return false;
    return QueueLine(level, category, event, fields);
}

bool HLogger::QueueLine(int32_t level, const char* column2, const char* event,
                        const HStringList& fields) {
    // The columns are level, category, event, run time, user ID, user name, request and client
    // address; extra fields start at the ninth. Readers depend on this order, so a new fixed
    // column would shift the extra ones.
    HString line(kLevelNames[level]);
    line.AppendChar(',');
    line.AppendChars(column2 != nullptr ? column2 : "", -1);
    line.AppendChar(',');
    line.AppendChars(event != nullptr ? event : "", -1);
    AppendContextFields(line);
    for (HPosition position = fields.GetHeadPosition(); position != nullptr;) {
        AppendExtraField(line, fields.GetNext(position));
    }
    // Each line brings its own line end, because Flush joins the queued lines without putting
    // anything between them.
    line.AppendChars("\r\n", 2);
    m_pending.AddTail(line);
    return true;
}

void HLogger::AppendContextFields(HString& line) {
    HString text;
    text.Format("%04d-%02d-%02d %02d:%02d:%02d", m_runTime.date.year, m_runTime.date.month,
                m_runTime.date.day, m_runTime.time.hour, m_runTime.time.minute,
                m_runTime.time.second);
    line.AppendChar(',');
    line += text;

    HTarget* user = server_internal::FindLoginUser();
    // The string is reused from column to column; without clearing it, a run with no login would
    // repeat the time in the user ID column.
    text.SetLength(0);
    if (user != nullptr) text.Format("%ld", static_cast<long>(user->GetOID()));
    AppendContextField(line, text.GetText());
    AppendContextField(line, user != nullptr ? user->GetValue("Name").GetText() : "");

    GetRequestField(text);
    AppendContextField(line, text.GetText());

    // Cleared again so that the request text does not appear as the address when there is no
    // server.
    text.SetLength(0);
    if (HServer* server = HServerContext::Instance().GetServer()) server->GetClientAddress(text);
    AppendContextField(line, text.GetText());
}
