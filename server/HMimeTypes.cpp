/*
 * Finds the MIME type that belongs to a file name and checks the syntax of media type texts.
 * SetMimeFromFileName cuts the extension off the name and asks LookupMimeType, which tries the
 * process-wide override map first and the constant table after it. HMIMEFile offers this to
 * templates: setting "FileName" fills its record and later reads answer from that record, so the
 * name has to be set first. The server's addMimeType hook leads to the same override map.
 * IsWellFormedMediaType stands apart, a one-pass parser that uses neither the map nor the table.
 */
#include "server/HMimeTypes.h"

#include <cstring>
#include <strings.h>

#include "VESKTools/HHashMap.h"
#include "VESKTools/HValue.h"
#include "server/HServerContext.h"

namespace {

// Main types in order, each with its (subtype, extension) pairs in order.
const HMimeTypeEntry kBuiltinTypes[] = {
    {"text", "plain", "txt"},
    {"text", "html", "html"},
    {"text", "html", "htm"},
    {"text", "xml", "xml"},
    {"text", "xml", "xsl"},
    {"text", "richtext", "rtx"},
    {"text", "x-sgml", "sgml"},
    {"text", "x-sgml", "sgm"},
    {"text", "css", "css"},
    {"text", "x-vcard", "vcf"},
    {"text", "calendar", "vcs"},
    {"message", "rfc822", "eml"},
    {"image", "gif", "gif"},
    {"image", "jpeg", "jpeg"},
    {"image", "jpeg", "jpg"},
    {"image", "jpeg", "jpe"},
    {"image", "png", "png"},
    {"image", "pjpeg", "pjpeg"},
    {"image", "tiff", "tiff"},
    {"image", "tiff", "tif"},
    {"image", "bmp", "bmp"},
    {"image", "x-xbitmap", "xbm"},
    {"image", "x-xpixmap", "xpm"},
    {"image", "x-jg", "art"},
    {"image", "x-cmu-raster", "ras"},
    {"image", "x-portable-anymap", "pnm"},
    {"image", "x-portable-bitmap", "pbm"},
    {"image", "x-portable-graymap", "pgm"},
    {"image", "x-portable-pixmap", "ppm"},
    {"image", "x-rgb", "rgb"},
    {"image", "x-xwindowdump", "xwd"},
    {"application", "msword", "doc"},
    {"application", "msword", "dot"},
    {"application", "vnd.ms-excel", "xls"},
    {"application", "vnd.ms-powerpoint", "ppt"},
    {"application", "vnd.ms-powerpoint", "pps"},
    {"application", "vnd.ms-powerpoint", "pot"},
    {"application", "vnd.ms-project", "mpp"},
    {"application", "vnd.ms-access", "mdb"},
    {"application", "pdf", "pdf"},
    {"application", "x-js-taro", "jtd"},
    {"application", "rtf", "rtf"},
    {"application", "vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application", "vnd.ms-word.document.macroEnabled.12", "docm"},
    {"application", "vnd.openxmlformats-officedocument.wordprocessingml.template", "dotx"},
    {"application", "vnd.ms-word.template.macroEnabled.12", "dotm"},
    {"application", "vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application", "vnd.ms-excel.sheet.macroEnabled.12", "xlsm"},
    {"application", "vnd.openxmlformats-officedocument.spreadsheetml.template", "xltx"},
    {"application", "vnd.ms-excel.template.macroEnabled.12", "xltm"},
    {"application", "vnd.ms-excel.sheet.binary.macroEnabled.12", "xlsb"},
    {"application", "vnd.ms-excel.addin.macroEnabled.12", "xlam"},
    {"application", "vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
    {"application", "vnd.ms-powerpoint.presentation.macroEnabled.12", "pptm"},
    {"application", "vnd.openxmlformats-officedocument.presentationml.template", "potx"},
    {"application", "vnd.ms-powerpoint.template.macroEnabled.12", "potm"},
    {"application", "vnd.ms-powerpoint.addin.macroEnabled.12", "ppam"},
    {"application", "vnd.openxmlformats-officedocument.presentationml.slideshow", "ppsx"},
    {"application", "vnd.ms-powerpoint.slideshow.macroEnabled.12", "ppsm"},
    {"application", "vnd.openxmlformats-officedocument.presentationml.slide", "sldx"},
    {"application", "vnd.ms-powerpoint.slide.macroEnabled.12", "sldm"},
    {"application", "vnd.ms-officetheme", "thmx"},
    {"application", "x-msdownload", "exe"},
    {"application", "x-zip-compressed", "zip"},
    {"application", "x-gzip", "gz"},
    {"application", "x-compress", "z"},
    {"application", "x-compressed", "tgz"},
    {"application", "x-tar", "tar"},
    {"application", "x-gtar", "gtar"},
    {"application", "x-stuffit", "sit"},
    {"application", "postscript", "ai"},
    {"application", "postscript", "eps"},
    {"application", "postscript", "ps"},
    {"application", "x-netcdf", "cdf"},
    {"application", "x-netcdf", "nc"},
    {"application", "fractals", "fif"},
    {"application", "mac-binhex40", "hqx"},
    {"application", "mac-compactpro", "cpt"},
    {"application", "x-perl", "pl"},
    {"application", "x-javascript", "js"},
    {"application", "x-tex", "tex"},
    {"application", "x-latex", "latex"},
    {"application", "x-dvi", "dvi"},
    {"application", "x-troff-man", "man"},
    {"application", "x-director", "dcr"},
    {"application", "x-director", "dir"},
    {"application", "x-director", "dxr"},
    {"application", "x-shockwave-flash", "swf"},
    {"application", "vnd.fujixerox.docuworks", "xdw"},
    {"application", "vnd.fujixerox.docuworks.binder", "xbd"},
    {"audio", "basic", "au"},
    {"audio", "basic", "snd"},
    {"audio", "midi", "mid"},
    {"audio", "midi", "midi"},
    {"audio", "midi", "rmi"},
    {"audio", "x-aiff", "aif"},
    {"audio", "x-aiff", "aifc"},
    {"audio", "x-aiff", "aiff"},
    {"audio", "x-pn-realaudio", "ra"},
    {"audio", "x-pn-realaudio", "ram"},
    {"audio", "x-wav", "wav"},
    {"audio", "mpeg", "mpeg"},
    {"audio", "mpeg", "mp2"},
    {"audio", "mpeg", "mp3"},
    {"video", "mpeg", "mpeg"},
    {"video", "mpeg", "mpg"},
    {"video", "mpeg", "mpe"},
    {"video", "mpeg", "mpa"},
    {"video", "mpeg", "m1v"},
    {"video", "quicktime", "qt"},
    {"video", "quicktime", "mov"},
    {"video", "avi", "avi"},
    {"video", "vdo", "vdo"},
    {"video", "x-sgi-movie", "movie"},
    {"model", "vrml", "wrl"},
    {"model", "vrml", "vrml"},
};

// Made on the first call and never deleted, so the map can still be used while other static
// objects are destroyed at exit. ClearMimeOverrides takes out the entries but leaves the map
// itself in place.
HHashMapStringToString& Overrides() {
    static HHashMapStringToString* map = [] {
        auto* m = new HHashMapStringToString();
        m->InitHashTable(37, true);
        return m;
    }();
    return *map;
}

bool IsNamed(const char* name, const char* expected) { return strcasecmp(name, expected) == 0; }

}  // namespace

// The count is computed from the array, so rows can be added to the table without a change here.
// The pointer leads to static storage and must not be freed.
const HMimeTypeEntry* GetBuiltinMimeTypes(int32_t& count) {
    count = static_cast<int32_t>(sizeof(kBuiltinTypes) / sizeof(kBuiltinTypes[0]));
    return kBuiltinTypes;
}

// A null type is stored as an empty text. Having no "/", it fails the split in LookupMimeType, and
// the built-in table answers for that extension as if there were no override.
void SetMimeOverride(const char* extension, const char* type) {
    if (extension == nullptr) return;
    Overrides().SetAt(extension, type ? type : "");
}

void ClearMimeOverrides() { Overrides().RemoveAll(); }

void RegisterMimeOverrideHook() {
    // The lambda captures nothing and works on the process-wide map, so the hook depends on no
    // object's lifetime.
    HServerContext::Instance().Hooks().addMimeType = [](const char* extension, const char* type) {
        SetMimeOverride(extension, type);
    };
}

bool LookupMimeType(const char* extension, HString& mainType, HString& subType) {
    if (extension == nullptr || *extension == '\0') return false;
    HString type;
    if (Overrides().Lookup(extension, type)) {
        const int slash = type.FindChar('/');
        // For "text/html" the slash is at 4 and the length is 9, which gives "text" and "html".
        // "/html" (slash at 0), "text/" (5 is not below 5) and a text without a slash (-1) fail
        // here, and the table decides instead. Only the first slash splits; later ones stay in the
        // subtype.
        if (slash > 0 && slash + 1 < type.GetLength()) {
            mainType = type.Left(slash);
            subType = type.MidToEnd(slash + 1);
            return true;
        }
        mainType.Truncate(0);
        subType.Truncate(0);
    }
    // The scan runs in table order and stops at the first match, so a row added for an extension
    // already listed further up has no effect.
    for (const HMimeTypeEntry& entry : kBuiltinTypes) {
        if (strcasecmp(entry.extension, extension) == 0) {
            mainType = entry.mainType;
            subType = entry.subType;
            return true;
        }
    }
    mainType.Truncate(0);
    subType.Truncate(0);
    return false;
}

// The record is emptied before the name is read, so fileName must not point into the record's own
// texts.
void SetMimeFromFileName(HMimeRecord& record, const char* fileName) {
    record.mainType.Truncate(0);
    record.subType.Truncate(0);
    record.extension.Truncate(0);
    record.named = 0;
    if (fileName == nullptr || *fileName == '\0') return;
    // Set for unknown extensions too. It tells a record made from a name from an empty one, and
    // HMIMEFile::GetValue gives no answer without it.
    record.named = 1;
    // Only the part after the last dot counts: "a.tar.gz" is looked up as "gz". "README" has no
    // dot and "name." has nothing after it, so both go to the default type below.
    const char* dot = std::strrchr(fileName, '.');
    if (dot != nullptr && dot[1] != '\0') {
        record.extension = dot + 1;
        if (LookupMimeType(record.extension.GetText(), record.mainType, record.subType)) return;
    }
    // Also reached with an extension that neither the overrides nor the table know, so "Ext" reads
    // as empty for such a file and not as the unknown extension.
    record.extension.Truncate(0);
    record.mainType = "application";
    record.subType = "octet-stream";
}

// The result refers to m_answer, which the next successful read overwrites; a caller that needs
// two values at once has to copy the first. Before a file name is set, and for an unknown name,
// the answer is HValue::Empty.
const HValue& HMIMEFile::GetValue(const char* name) {
    if (name == nullptr || m_record.mainType.IsEmpty() || m_record.subType.IsEmpty() ||
        !m_record.named) {
        return HValue::Empty;
    }
    if (IsNamed(name, "Type")) {
        HString type;
        type.Format("%s/%s", m_record.mainType.GetText(), m_record.subType.GetText());
        m_answer.SetString(type);
    } else if (IsNamed(name, "MainType")) {
        m_answer.SetString(m_record.mainType);
    } else if (IsNamed(name, "SubType")) {
        m_answer.SetString(m_record.subType);
    } else if (IsNamed(name, "Ext")) {
        m_answer.SetString(m_record.extension);
    } else {
        return HValue::Empty;
    }
    return m_answer;
}

// "FileName" is the only name that can be written; others, the readable ones included, are ignored
// without an error.
void HMIMEFile::SetValue(const char* name, const HValue& value) {
    if (name != nullptr && IsNamed(name, "FileName")) {
        HString text(value.GetText());
        SetMimeFromFileName(m_record, text.GetText());
    }
}

namespace {

// A token character of RFC 7230: a visible ASCII character but a
// delimiter.
bool IsTokenChar(char c) {
    // Read as unsigned so that bytes from 0x80 up are large values and fall to the range test,
    // also where char is signed.
    const unsigned char byte = static_cast<unsigned char>(c);
    // This test has to come before strchr, which would find the terminating NUL of the delimiter
    // list and so must not be asked about a NUL.
    if (byte <= 0x20 || byte >= 0x7F) return false;
    return std::strchr("\"(),/:;<=>?@[\\]{}", c) == nullptr;
}

bool IsBlankChar(char c) { return c == ' ' || c == '\t'; }

// Steps over a token; false when none starts at p.
bool SkipToken(const char*& p) {
    // The closing NUL is no token character, so the loop stops at the end of the text by itself.
    // When false is answered, p has not moved.
    const char* start = p;
    while (IsTokenChar(*p)) ++p;
    return p != start;
}

// Steps over a quoted string (quoted pairs included); false when p does not
// start one or it is not closed.
bool SkipQuotedString(const char*& p) {
    if (*p != '"') return false;
    // Unlike SkipToken, a failure can leave p somewhere inside the text, so the caller has to give
    // up then. Bytes from 0x80 up are accepted within the quotes.
    for (++p; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            ++p;
            return true;
        }
        // A backslash takes the next character with it, so an escaped quote does not close the
        // string. A backslash at the very end sees the NUL as next, which is below 0x20 and fails,
        // so p is not moved past the end.
        if (c == '\\') {
            const unsigned char next = static_cast<unsigned char>(p[1]);
            if (next != '\t' && (next < 0x20 || next == 0x7F)) return false;
            // Steps onto the escaped character; the loop's own step then passes it.
            ++p;
        } else if (c != '\t' && (c < 0x20 || c == 0x7F)) {
            return false;
        }
    }
    return false;
}

void SkipBlanks(const char*& p) {
    while (IsBlankChar(*p)) ++p;
}

}  // namespace

// Walks the text once from left to right. For "text/html; charset=utf-8" it takes "text", "/",
// "html", then one round of the loop takes ";", the blank, "charset", "=" and "utf-8" and ends at
// the NUL.
bool IsWellFormedMediaType(const char* type) {
    if (type == nullptr) return false;
    const char* p = type;
    // The tests run in order and stop at the first failure. The step past a character that did not
    // match may pass the NUL, but p is not read again after that.
    if (!SkipToken(p) || *p++ != '/' || !SkipToken(p)) return false;
    while (*p != '\0') {
        // Blanks are accepted only around a ";". "text/html " fails on the next line because the
        // NUL follows the blank, and "text/html, text/plain" fails there at the comma.
        SkipBlanks(p);
        if (*p++ != ';') return false;
        SkipBlanks(p);
        if (!SkipToken(p) || *p++ != '=') return false;
        // SkipToken leaves p alone when it finds no token, so the quoted form is tried from the
        // same place. An empty value passes only in quotes: a="" is accepted, a= is not.
        if (!SkipToken(p) && !SkipQuotedString(p)) return false;
    }
    return true;
}
