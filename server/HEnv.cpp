/*
 * Answers questions about the process environment: the document root, the script directory, the
 * web server and, from HTTP_USER_AGENT, the browser family and version. Facts that have to be
 * worked out are computed on first use and kept in one process-wide EnvCache until
 * ResetEnvironmentCache replaces it; other variables are read anew at each call. A browser test
 * takes its family's cached version, filled by that family's parser, and compares it through
 * Reaches or Line. HEnv::GetValue offers these answers by name, looking first among the tests,
 * then among the prepared texts, then in the environment itself.
 */
#include "server/HEnv.h"

#include <cstdlib>
#include <cstring>

#include "VESKTools/HNameTable.h"
#include "VESKTools/HValue.h"
#include "server/HServerContext.h"
#include "server/internal/ServerText.h"

// POSIX leaves the declaration of environ to the program; the "ALL" text walks it.
extern char** environ;

using server_internal::EqualsNoCase;
using server_internal::GetEnvOrEmpty;
using server_internal::GetEnv;

namespace {

// Facts kept for the process. A fact of -1 (flags) or 0 (versions) has not
// been computed yet.
struct EnvCache {
    // A separate flag from rootFound, so that a search that found nothing is remembered too and
    // not repeated.
    bool rootKnown = false;
    bool rootFound = false;
    HString documentRoot;
    bool scriptDirectoryKnown = false;
    HString scriptDirectory;
    int apache = -1;
    int mac = -1;
    double msie = 0;
    double netscape = 0;
    double firefox = 0;
    double webkit = 0;
};

// Allocated once and never deleted, so the cache stays usable while other static objects are being
// destroyed.
EnvCache& Cache() {
    static EnvCache* cache = new EnvCache();
    return *cache;
}

// Stored in a version slot when the agent is not of that family. It differs from 0, so the
// negative answer is cached, and it lies below every threshold, so each version test fails on it.
constexpr double kNotOfFamily = -1;

const char* UserAgent() { return GetEnvOrEmpty("HTTP_USER_AGENT"); }

// strtod over [begin, end).
double ReadNumber(const char* begin, const char* end) {
    // strtod needs a terminated text, hence the copy of the range. A range without a number gives
    // 0, which ParseMSIE turns into kNotOfFamily.
    HString text(begin, static_cast<int>(end - begin));
    return std::strtod(text.GetText(), nullptr);
}

// A dotted version read as one number: every "." after the first becomes
// "0", so 7.1.2 reads as 7.102 and 3.6.13 as 3.6013.
double ReadDottedVersion(HString text) {
    // The text is taken by value because it is edited here. The first dot stays as the decimal
    // point, so later parts cannot lift a version into the next line: 3.5.9 becomes 3.509, still
    // below 3.6.
    int first = text.FindChar('.', 0);
    if (first >= 0) {
        for (int i = first + 1; i < text.GetLength(); ++i) {
            if (text.GetAt(i) == '.') text.SetAt(i, '0');
        }
    }
    return std::strtod(text.GetText(), nullptr);
}

// The text after `marker`, cut at the first space, then at the first `cut`.
HString TextAfter(const char* agent, const char* marker, char cut) {
    // The marker must occur in the agent, since the result is used without a check; the parsers
    // test for it before they call. With the cut '+', "Firefox/3.6.13+x y" gives "3.6.13".
    const char* found = std::strstr(agent, marker);
    HString text(found + std::strlen(marker));
    int space = text.FindChar(' ', 0);
    if (space >= 0) text.Truncate(space);
    if (cut != '\0') {
        int at = text.FindChar(cut, 0);
        if (at >= 0) text.Truncate(at);
    }
    return text;
}

// The number after "Mozilla/" when a space follows it somewhere; -1
// otherwise.
double MozillaVersion(const char* agent) {
    // strtod stops by itself at the first character that is not part of the number, so
    // "Mozilla/4.0 (compatible" reads as 4. The -1 lies below the minimum of every caller, so a
    // missing number rejects the agent there.
    const char* mozilla = std::strstr(agent, "Mozilla/");
    if (mozilla == nullptr) return -1;
    const char* number = mozilla + 8;
    if (std::strchr(number, ' ') == nullptr) return -1;
    return std::strtod(number, nullptr);
}

// Reads the number between "MSIE " and the next semicolon: "MSIE 5.5; Windows" gives 5.5. The
// length check keeps the step over those five characters inside the text, and an agent without a
// semicolon is refused.
double ParseMSIE(const char* agent) {
    const char* msie = std::strstr(agent, "MSIE");
    if (msie == nullptr || std::strlen(msie) < 5) return kNotOfFamily;
    const char* number = msie + 5;
    const char* semicolon = std::strchr(number, ';');
    if (semicolon == nullptr) return kNotOfFamily;
    double version = ReadNumber(number, semicolon);
    return version == 0 ? kNotOfFamily : version;
}

// Two sources give the version. Mozilla numbers from 3 up to but not including 5 are the version
// themselves, so "Mozilla/4.7 [en]" gives 4.7; from 5 on the "Netscape/" number counts, and only
// from 6. Agents with "MSIE" are ruled out first because they carry a Mozilla number as well.
double ParseNetscape(const char* agent) {
    if (std::strstr(agent, "MSIE") != nullptr) return kNotOfFamily;
    double mozilla = MozillaVersion(agent);
    if (mozilla < 3) return kNotOfFamily;
    if (mozilla < 5) return mozilla;
    if (std::strstr(agent, "Netscape/") == nullptr) return kNotOfFamily;
    double version = ReadDottedVersion(TextAfter(agent, "Netscape/", '\0'));
    return version < 6 ? kNotOfFamily : version;
}

double ParseFirefox(const char* agent) {
    if (std::strstr(agent, "MSIE") != nullptr) return kNotOfFamily;
    if (MozillaVersion(agent) < 5 || std::strstr(agent, "Firefox/") == nullptr) {
        return kNotOfFamily;
    }
    double version = ReadDottedVersion(TextAfter(agent, "Firefox/", '+'));
    return version == 0 ? kNotOfFamily : version;
}

// The result is the engine's build number, such as 525.13, and not a Safari version; SafariBuild
// translates the thresholds to match. The word "Safari" is not looked for, so any agent with these
// WebKit marks belongs to the family.
double ParseWebKit(const char* agent) {
    if (std::strstr(agent, "KHTML") == nullptr || MozillaVersion(agent) < 5 ||
        std::strstr(agent, "AppleWebKit/") == nullptr) {
        return kNotOfFamily;
    }
    double version = ReadDottedVersion(TextAfter(agent, "AppleWebKit/", 'u'));
    return version == 0 ? kNotOfFamily : version;
}

// The family's kept version, parsed on first use; an agent that is missing
// or empty belongs to no family.
double FamilyVersion(double& slot, double (*parse)(const char*)) {
    // The slot is a reference into the cache, so the parsed version is stored for later calls. A
    // parser must never return 0, as that would mark the slot as unread and parse the agent again
    // each time.
    if (slot == 0) {
        const char* agent = UserAgent();
        slot = *agent == '\0' ? kNotOfFamily : parse(agent);
    }
    return slot;
}

double MSIE() { return FamilyVersion(Cache().msie, ParseMSIE); }
double Netscape() { return FamilyVersion(Cache().netscape, ParseNetscape); }
double Firefox() { return FamilyVersion(Cache().firefox, ParseFirefox); }
double WebKit() { return FamilyVersion(Cache().webkit, ParseWebKit); }

// Threshold 0: detected. Otherwise the version reaches the threshold.
bool Reaches(double version, double threshold) {
    if (threshold == 0) return version > 0;
    return version >= threshold;
}

// The or-later rule: with the flag, reaching the threshold; without it,
// reaching it but not the next one.
bool Line(double version, double threshold, double next, bool orLater) {
    // The upper bound is exclusive. With thresholds 5 and 5.5, version 5.01 passes either way,
    // while 5.5 passes only with orLater.
    if (!Reaches(version, threshold)) return false;
    return orLater || !Reaches(version, next);
}

// The minimum WebKit build of a Safari version.
double SafariBuild(double version) {
    // Each step holds for all versions below its limit that the steps before did not take: 2 and
    // 2.5 both give build 400. The order from low to high is therefore needed.
    if (version < 1) return 85.7;
    if (version < 1.2) return 100;
    if (version < 1.3) return 120;
    if (version < 2) return 300;
    if (version < 3) return 400;
    if (version < 3.1) return 500;
    return 525;
}

// Both ends are converted to builds before comparing: versions 1 and 2 without orLater accept
// builds from 100 up to but not including 400.
bool SafariLine(double version, double next, bool orLater) {
    return Line(WebKit(), SafariBuild(version), SafariBuild(next), orLater);
}

// Every "<", ">" and double quote escaped; "&" stays.
void EscapeAngleAndQuote(const char* text, HString& out) {
    // The output is emptied before the text is read, so text must not point into out.
    out.SetLength(0);
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
            case '<': out.AppendChars("&lt;", 4); break;
            case '>': out.AppendChars("&gt;", 4); break;
            case '"': out.AppendChars("&quot;", 6); break;
            default: out.AppendChar(*p); break;
        }
    }
}

}  // namespace

// --- Environment texts. ----------------------------------------------------

bool GetDocumentRoot(HString& out) {
    // When no root is found, out is left untouched.
    EnvCache& cache = Cache();
    if (!cache.rootKnown) {
        cache.rootKnown = true;
        HString root;
        const char* pathInfo = GetEnvOrEmpty("PATH_INFO");
        const char* translated = GetEnvOrEmpty("PATH_TRANSLATED");
        if (*translated == '\0') {
            root = GetEnvOrEmpty("DOCUMENT_ROOT");
        } else {
            // PATH_TRANSLATED is the root followed by PATH_INFO, so cutting as many characters as
            // PATH_INFO has leaves the root: "/srv/www/app/x" with "/app/x" gives "/srv/www". Only
            // the length is used, and a PATH_INFO at least as long as the whole text leaves
            // nothing.
            root = translated;
            int cut = static_cast<int>(std::strlen(pathInfo));
            root.Truncate(cut < root.GetLength() ? root.GetLength() - cut : 0);
        }
        int length = root.GetLength();
        if (length > 0) {
            // One trailing separator goes, so that callers can append a path that starts with one.
            // A root of "/" thus becomes an empty text but still counts as found.
            char last = root.GetAt(length - 1);
            if (last == '/' || last == '\\') root.Truncate(length - 1);
            cache.rootFound = true;
        }
        cache.documentRoot = root;
    }
    if (!cache.rootFound) return false;
    out = cache.documentRoot;
    return true;
}

// The directory keeps its final slash: "/cgi/app.cgi" gives "/cgi/". A name without a slash gives
// an empty text and false, and unlike GetDocumentRoot this also assigns out then.
bool GetScriptDirectory(HString& out) {
    EnvCache& cache = Cache();
    if (!cache.scriptDirectoryKnown) {
        cache.scriptDirectoryKnown = true;
        const char* script = GetEnvOrEmpty("SCRIPT_NAME");
        const char* slash = std::strrchr(script, '/');
        if (slash != nullptr) {
            cache.scriptDirectory.AssignChars(script, static_cast<int>(slash - script) + 1);
        }
    }
    out = cache.scriptDirectory;
    return !out.IsEmpty();
}

// Only the two special names are matched without regard to case here. "ALL" joins the entries, one
// per line, and answers true even when there are none; for other names an unset and an empty
// variable both answer false.
bool GetEnvironmentText(const char* name, HString& out) {
    out.SetLength(0);
    if (name == nullptr) return false;
    if (EqualsNoCase(name, "DOCUMENT_ROOT")) return GetDocumentRoot(out);
    if (EqualsNoCase(name, "ALL")) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            out.AppendChars(*entry, -1);
            out.AppendChar('\n');
        }
        return true;
    }
    out = GetEnvOrEmpty(name);
    return !out.IsEmpty();
}

// A web server sets REQUEST_METHOD for a CGI program, so its absence means a start from a shell.
// This is read at every call and not cached.
bool IsCommandLineRun() { return GetEnv("REQUEST_METHOD") == nullptr; }

bool IsApache() {
    int& apache = Cache().apache;
    // The comparison stores 0 or 1, which keeps -1 free to mean not yet computed.
    if (apache < 0) apache = std::strstr(GetEnvOrEmpty("SERVER_SOFTWARE"), "Apache") != nullptr;
    return apache != 0;
}

// --- Browser tests. ------------------------------------------------------------

bool IsMac() {
    int& mac = Cache().mac;
    if (mac < 0) mac = std::strstr(UserAgent(), "Mac") != nullptr;
    return mac != 0;
}

// Each test names its own threshold and the one of the next line, so the lines of a family meet
// without a gap: 5.5 fails IsMSIE5(false) and passes IsMSIE55(false).
bool IsMSIE() { return Reaches(MSIE(), 0); }
bool IsMSIE5(bool orLater) { return Line(MSIE(), 5, 5.5, orLater); }
bool IsMSIE55(bool orLater) { return Line(MSIE(), 5.5, 6, orLater); }
bool IsMSIE6(bool orLater) { return Line(MSIE(), 6, 7, orLater); }
bool IsMSIE7(bool orLater) { return Line(MSIE(), 7, 8, orLater); }
bool IsMSIE8(bool orLater) { return Line(MSIE(), 8, 9, orLater); }
bool IsMSIE9() { return Reaches(MSIE(), 9); }

bool IsNS3(bool orLater) { return Line(Netscape(), 3, 4, orLater); }
// The next line starts at 6 because ParseNetscape yields no version from 5 up to 6.
bool IsNS4(bool orLater) { return Line(Netscape(), 4, 6, orLater); }
bool IsNS6(bool orLater) { return Line(Netscape(), 6, 7, orLater); }
bool IsNS7(bool orLater) { return Line(Netscape(), 7, 8, orLater); }
bool IsNS8() { return Reaches(Netscape(), 8); }

bool IsFF() { return Reaches(Firefox(), 0); }
bool IsFF15(bool orLater) { return Line(Firefox(), 1.5, 2, orLater); }
bool IsFF2(bool orLater) { return Line(Firefox(), 2, 3, orLater); }
bool IsFF3(bool orLater) { return Line(Firefox(), 3, 3.5, orLater); }
bool IsFF35(bool orLater) { return Line(Firefox(), 3.5, 3.6, orLater); }
bool IsFF36(bool orLater) { return Line(Firefox(), 3.6, 4, orLater); }
bool IsFF4(bool orLater) { return Line(Firefox(), 4, 5, orLater); }
bool IsFF5() { return Reaches(Firefox(), 5); }

bool IsSafari() { return Reaches(WebKit(), 0); }
bool IsSafari1(bool orLater) { return SafariLine(1, 2, orLater); }
bool IsSafari2(bool orLater) { return SafariLine(2, 3, orLater); }
bool IsSafari3() { return Reaches(WebKit(), SafariBuild(3)); }
bool IsSafari4(bool orLater) { return SafariLine(4, 5, orLater); }
bool IsSafari5() { return Reaches(WebKit(), SafariBuild(5)); }

// These getters return the slot as it stands and parse nothing: 0 until a test of the family has
// run, then the version or -1.
double GetMSIEVersion() { return Cache().msie; }
double GetNetscapeVersion() { return Cache().netscape; }
double GetFirefoxVersion() { return Cache().firefox; }
double GetWebKitVersion() { return Cache().webkit; }

// Assigns over the existing object, so the next question reads the environment again.
void ResetEnvironmentCache() { Cache() = EnvCache(); }

// --- HEnv. -------------------------------------------------------------------------

namespace {

struct EnvTest {
    const char* name;
    // A plain function pointer; the lambdas in the table capture nothing and so convert to it,
    // each fixing the argument of its test.
    bool (*test)();
};

// The tests "Env" answers, each with the or-later flag set.
const EnvTest kEnvTests[] = {
    {"IsMSIE", [] { return IsMSIE(); }},
    {"IsMSIE5", [] { return IsMSIE5(true); }},
    {"IsMSIE55", [] { return IsMSIE55(true); }},
    {"IsMSIE6", [] { return IsMSIE6(true); }},
    {"IsMSIE7", [] { return IsMSIE7(true); }},
    {"IsMSIE8", [] { return IsMSIE8(true); }},
    {"IsMSIE9", [] { return IsMSIE9(); }},
    {"IsNS4", [] { return IsNS4(true); }},
    {"IsNS6", [] { return IsNS6(true); }},
    {"IsNS7", [] { return IsNS7(true); }},
    {"IsFF", [] { return IsFF(); }},
    {"IsFF15", [] { return IsFF15(true); }},
    {"IsFF2", [] { return IsFF2(true); }},
    {"IsFF3", [] { return IsFF3(true); }},
    {"IsFF35", [] { return IsFF35(true); }},
    {"IsFF36", [] { return IsFF36(true); }},
    {"IsFF4", [] { return IsFF4(true); }},
    {"IsFF5", [] { return IsFF5(); }},
    {"IsSafari", [] { return IsSafari(); }},
    {"IsSafari1", [] { return IsSafari1(true); }},
    {"IsSafari2", [] { return IsSafari2(true); }},
    {"IsSafari3", [] { return IsSafari3(); }},
    {"IsSafari4", [] { return IsSafari4(true); }},
    {"IsSafari5", [] { return IsSafari5(); }},
    {"IsMac", [] { return IsMac(); }},
    {"IsUnix", [] { return true; }},
};

// The variable with '<', '>' and '"' escaped: both come from the request
// and pages echo them back.
HString Escaped(const char* variable) {
    HString text;
    EscapeAngleAndQuote(GetEnvOrEmpty(variable), text);
    return text;
}

// The texts "Env" answers besides the tests; any other name is read from
// the environment as it is.
struct EnvText {
    const char* name;
    HString (*get)();
};

// An entry here takes precedence over the variable of the same name. Without their entries,
// QUERY_STRING and HTTP_REFERER would fall through to the plain read and come out unescaped.
const EnvText kEnvTexts[] = {
    {"DocumentRoot",
     [] {
         HString text;
         // The result can be ignored: without a root the text stays empty, and TextValue turns
         // that into HValue::Empty.
         GetDocumentRoot(text);
         return text;
     }},
    {"All",
     [] {
         HString text;
         GetEnvironmentText("ALL", text);
         return text;
     }},
    {"Dir", [] { return HString(ProgramDirectory()); }},
    {"UserDir", [] { return HString(RootDirectory()); }},
    {"QUERY_STRING", [] { return Escaped("QUERY_STRING"); }},
    {"HTTP_REFERER", [] { return Escaped("HTTP_REFERER"); }},
};

const HValue& Flag(bool on) { return on ? HValue::True : HValue::Empty; }

// A text answer lives in the one shared result object, so the next text answer overwrites it; a
// caller that needs two must copy the first before asking again.
const HValue& TextValue(const HString& text) {
    if (text.IsEmpty()) return HValue::Empty;
    HObject::SharedResult.SetChars(text.GetText(), text.GetLength());
    return HObject::SharedResult;
}

}  // namespace

// A failed test, an empty text and an unset variable all answer HValue::Empty, so a caller cannot
// tell them apart.
const HValue& HEnv::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    // The lookup tables are built on the first call that reaches them and then kept for the
    // process.
    static const HNameTable<EnvTest> tests(kEnvTests);
    if (const EnvTest* test = tests.Find(name)) return Flag(test->test());
    static const HNameTable<EnvText> texts(kEnvTexts);
    if (const EnvText* text = texts.Find(name)) return TextValue(text->get());
    return TextValue(HString(GetEnvOrEmpty(name)));
}
