/*
 * Answers the method calls that page templates make on the system object and sends stored files as
 * complete responses. Invoke matches the method name against a table and passes the argument list
 * to a small function, where an argument beyond the list's end reads as the empty value. Computed
 * results mostly travel in the one HObject::SharedResult, so a returned reference holds its value
 * only until the next result is stored there. A download runs from SendDataFile through SendFile
 * to WriteContentDisposition and EncodeDispositionFileName. Its bytes go straight to the output
 * stream, so SendFile flushes buffered page output first and refuses to start once headers are
 * written.
 */
#include "server/HSystem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HPageOutput.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "maillib/MimeBuffer.h"
#include "maillib/MimeCharset.h"
#include "server/HDataPath.h"
#include "server/HEnv.h"
#include "server/HMimeTypes.h"
#include "server/HOutputBuffer.h"
#include "server/HRegexObject.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HStringOps.h"

// The System methods of page templates and the file download behind
// "FileDownload": links to stored files, the data file as the whole
// response and its Content-Disposition line.

namespace {

// May be null when no server is set in the context, so each caller tests the pointer before using
// it.
HServer* CurrentServer() { return HServerContext::Instance().GetServer(); }

// Compares without regard to case, so "getobject" and "GetObject" select the same method. A null
// name matches nothing; the key must not be null.
bool Is(const char* name, const char* key) {
    return name != nullptr && HStrCmpNoCase(name, key) == 0;
}

// --- Arguments and results. ------------------------------------------------------

int32_t ArgCount(HVector* args) { return args != nullptr ? args->GetCount() : 0; }

// Gives the empty value for an index past the end or a null list, which is how optional arguments
// work: methods read them without checking the count. Only the upper bound is tested, so the index
// must not be negative.
const HValue& Arg(HVector* args, int32_t index) {
    return index < ArgCount(args) ? args->GetAt(index) : HValue::Empty;
}

// A copy: the text of a value that is not a string lives in a buffer shared
// by every value.
HString ArgText(HVector* args, int32_t index) { return HString(Arg(args, index).GetText()); }

int32_t ArgInt(HVector* args, int32_t index) { return Arg(args, index).GetInt(); }

// Text, Int and Object all overwrite the same shared value. A method must finish reading anything
// that refers to it before building its own result, and a caller that needs two results must copy
// the first.
const HValue& Text(const char* text) {
    HObject::SharedResult.SetCString(text != nullptr ? text : "");
    return HObject::SharedResult;
}

const HValue& Int(int32_t value) {
    HObject::SharedResult.SetInt(value);
    return HObject::SharedResult;
}

// A null object becomes the empty value, so a failed creation or load reaches the template as
// "nothing" and not as an object value holding null. Only the pointer is passed on here; ownership
// stays where it was.
const HValue& Object(HObject* object) {
    if (object == nullptr) return HValue::Empty;
    HObject::SharedResult.SetObject(object);
    return HObject::SharedResult;
}

// --- Browser facts. ----------------------------------------------------------------

// MSIE 5.5 (up to below 6) mishandles a download that carries a
// Content-Disposition line; every MSIE reads "%" escapes in a plain name.
bool IsMsieBrowser() { return IsMSIE(); }
bool IsMsie55Line() { return IsMSIE55(false); }

// --- Text helpers. -----------------------------------------------------------------

// Stored names and types written into HTML: every character that could end
// an attribute or start markup, and "&" so that the name reads back as
// stored.
HString EscapeHtmlAll(const char* text) {
    // One pass over the bytes, so the "&" of an inserted entity is not escaped a second time. The
    // five characters handled here all lie below 0x40, where Shift_JIS has no second bytes, so
    // working byte by byte cannot split a double-byte character.
    HString out;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        switch (*p) {
            case '&': out.AppendChars("&amp;", 5); break;
            case '<': out.AppendChars("&lt;", 4); break;
            case '>': out.AppendChars("&gt;", 4); break;
            case '"': out.AppendChars("&quot;", 6); break;
            case '\'': out.AppendChars("&#39;", 5); break;
            default: out.AppendChar(*p); break;
        }
    }
    return out;
}

// A file name inside a URL. In the path part a "+" would stay a plus sign,
// so the blanks that the encoder writes as "+" are written as "%20" there (a
// "+" of the name itself is already "%2B").
HString UrlEncodedName(const char* name, bool pathPart) {
    HString out;
    UrlEncodeSjis(name != nullptr ? name : "", out);
    // For example "a b+c" is encoded as "a+b%2Bc" and becomes "a%20b%2Bc" for the path; the query
    // part keeps the "+" form.
    if (pathPart) out.Replace("+", 1, "%20", 3);
    return out;
}

// Control bytes in a header value would end the line or the header block.
void ControlBytesToSpaces(HString& text) {
    for (int i = 0; i < text.GetLength(); ++i) {
        // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed,
        // would pass the "below 0x20" test, and Shift_JIS names would turn into blanks.
        unsigned char c = static_cast<unsigned char>(text.GetAt(i));
        if (c < 0x20 || c == 0x7F) text.SetAt(i, ' ');
    }
}

// Types that a browser would render or run as a page of the site: such a
// file from the data tree must never be shown inline.
bool IsActiveContentType(const char* type) {
    static const char* const kActive[] = {
        "text/html",           "application/xhtml+xml",  "image/svg+xml",
        "text/xml",            "application/xml",        "text/xsl",
        "text/javascript",     "application/javascript", "application/x-javascript",
        "text/ecmascript",     "application/ecmascript", "multipart/x-mixed-replace",
    };
    // Only the bare type is compared: "Text/HTML; charset=x" is cut at the semicolon, trimmed and
    // then matches "text/html", since case is ignored.
    HString bare(type);
    int semicolon = bare.FindChar(';', 0);
    if (semicolon >= 0) bare.Truncate(semicolon);
    bare.TrimLeft();
    bare.TrimRight();
    for (const char* active : kActive) {
        if (HStrCmpNoCase(bare.GetText(), active) == 0) return true;
    }
    // Every other XML type can carry script as well.
    int length = bare.GetLength();
    // The length must exceed 4 so that the pointer stays inside the text and something stands
    // before the suffix: "application/rss+xml" matches, a lone "+xml" does not.
    return length > 4 && HStrCmpNoCase(bare.GetText() + length - 4, "+xml") == 0;
}

// Writes by length and not up to a terminator, so zero bytes in a file's content go out like all
// others. It bypasses WriteOutput, which means the caller has to take care of the order relative
// to page output.
void WriteRaw(const char* text, size_t length) {
    std::fwrite(text, 1, length, GetOutputStream());
}

void WriteRaw(const HString& text) {
    WriteRaw(text.GetText(), static_cast<size_t>(text.GetLength()));
}

// --- Template values. ----------------------------------------------------------------

// Hidden values ("_Password", "_Salt", "_Login") are never reached by name.
bool IsHiddenName(const char* name) { return name == nullptr || name[0] == '_'; }

// Looks a template name up through the hook if one is installed, otherwise in the CGI arguments.
// Null means hidden or not found. In the second case the pointer leads into the stored item, so it
// goes stale when SetTemplateVariable removes that variable.
const HValue* ResolveTemplateName(const char* name) {
    if (IsHiddenName(name)) return nullptr;
    HServerHooks& hooks = HServerContext::Instance().Hooks();
    if (hooks.resolveTemplateName) return hooks.resolveTemplateName(name);
    HProperty* item = GetCGIArgs().Find(name, nullptr);
    return item != nullptr ? &item->value : nullptr;
}

// Setting the empty value deletes the variable instead of storing an empty one. Hidden names are
// ignored silently, so a template can neither read nor replace them by name. An installed hook
// takes over completely, including what an empty value means.
void SetTemplateVariable(const char* name, const HValue& value) {
    if (IsHiddenName(name)) return;
    HServerHooks& hooks = HServerContext::Instance().Hooks();
    if (hooks.setTemplateVariable) {
        hooks.setTemplateVariable(name, value);
        return;
    }
    HCGIArgs& args = GetCGIArgs();
    HPosition position = nullptr;
    HProperty* item = args.Find(name, &position);
    if (value.GetType() == HValue::TYPE_EMPTY) {
        if (item != nullptr) {
            // The list entry is taken out first and the item freed after it, so the list never
            // holds a pointer to a deleted item. The position comes from the Find above.
            args.GetList().RemoveAt(position);
            delete item;
        }
        return;
    }
    // Reusing an existing item keeps one entry for the name; a new one is added only when the
    // lookup found none.
    if (item == nullptr) item = args.Add(name);
    item->value = value;
}

// A string read as a value text ("da.2024.1.2", "12", ...); other values as
// they are.
HValue AsParsedValue(const HValue& value) {
    HValue parsed(value);
    if (value.GetType() == HValue::TYPE_STRING) {
        HString text(value.GetText());
        parsed.SetText(text.GetText());
    }
    return parsed;
}

// A date counts from midnight, a date with time to the second, and a time stamp is taken as it is.
// Any other type gives 0, and that includes a plain integer: the value 12 does not become time
// stamp 12.
int32_t ToTimeStamp(const HValue& value) {
    HValue parsed = AsParsedValue(value);
    int32_t stamp = 0;
    switch (parsed.GetType()) {
        case HValue::TYPE_DATE: {
            const HDate& date = parsed.GetDate();
            HMakeTime(&stamp, date.year, date.month, date.day, 0, 0, 0);
            break;
        }
        case HValue::TYPE_DATETIME: {
            const HDateTime& dt = parsed.GetDateTime();
            HMakeTime(&stamp, dt.date.year, dt.date.month, dt.date.day, dt.time.hour,
                      dt.time.minute, dt.time.second);
            break;
        }
        case HValue::TYPE_TIMESTAMP:
            stamp = parsed.GetInt();
            break;
        default:
            break;
    }
    return stamp;
}

// The value converted by the type name of "GetParameter" and "SetParameter".
HValue ConvertParameter(const HValue& value, const char* type) {
    // An unknown or null type name falls through to the last branch and returns the value
    // unchanged. The four time types read a string as value text first, while the others convert
    // directly from the stored value.
    HValue out;
    if (Is(type, "string")) {
        out.SetCString(value.GetText());
    } else if (Is(type, "long") || Is(type, "dword")) {
        out.SetInt(value.GetInt());
    } else if (Is(type, "double")) {
        out.SetReal(value.GetReal());
    } else if (Is(type, "timestamp")) {
        out.SetTimeStamp(ToTimeStamp(value));
    } else if (Is(type, "datetime")) {
        out.SetDateTime(AsParsedValue(value).GetDateTime());
    } else if (Is(type, "date")) {
        out.SetDate(AsParsedValue(value).GetDate());
    } else if (Is(type, "time")) {
        out.SetTime(AsParsedValue(value).GetTime());
    } else {
        out = value;
    }
    return out;
}

// --- The methods. ----------------------------------------------------------------------

using Method = const HValue& (*)(HSystem& system, HVector* args);

const HValue& Redirect(HSystem&, HVector* args) {
    HServer* server = CurrentServer();
    if (ArgCount(args) >= 1 && server != nullptr) server->SetRedirect(ArgText(args, 0).GetText());
    return HValue::Empty;
}

// The format arguments are, in order, script, page, type, subtype, object id and attachment id.
// The id is printed with "%d", so an int has to be passed.
const char* const kImageTag = "<img src=\"%s?page=%s&type=%s&subtype=%s&id=%d&aid=%s&ct=1\">";
// The file name appears three times, each time encoded for its place: in the path with "%20" for
// blanks, in the query with "+", and as the visible text with HTML escaping. Changing the order
// here means changing the argument list in FileLink.
const char* const kLinkTag =
    "<a href=\"%s/%s?page=%s&type=%s&subtype=%s&id=%d&aid=%s&ct=1&filename=%s\" "
    "target=\"_top\">%s</a>";

// Accepts just three fixed pairs. FileLink relies on this when it writes type and subtype into the
// image tag without escaping them; widening the test to free text would remove that ground.
bool IsInlineImage(const HString& type, const HString& subtype) {
    if (type.Compare("image") != 0) return false;
    return subtype.Compare("gif") == 0 || subtype.Compare("jpeg") == 0 ||
           subtype.Compare("pjpeg") == 0;
}

// The stored name, type and subtype come from data: they are escaped for
// HTML, and the name is URL-encoded inside the link's address.
const HValue& FileLink(HSystem&, HVector* args) {
    if (ArgCount(args) < 2) return HValue::Empty;
    HObject* file = Arg(args, 0).GetObject();
    if (Arg(args, 0).GetType() != HValue::TYPE_OBJECT || file == nullptr) return HValue::Empty;
    bool inlineImage = ArgInt(args, 2) != 0;
    bool noType = ArgInt(args, 3) != 0;
    HString page = ArgText(args, 1);
    // The length -1 takes the text up to its terminator: page "Mail" becomes "MailDownload", the
    // page that the link asks for.
    page.AppendChars("Download", -1);
    // The values are copied into strings at once, because the text of one value may sit in a
    // buffer that reading the next one reuses.
    HString fileName(file->GetValue("FileName").GetText());
    HString type(file->GetValue("Type").GetText());
    HString subtype(file->GetValue("SubType").GetText());
    HString attachment = ArgText(args, 4);
    HServer* server = CurrentServer();
    const char* cgi = server != nullptr && server->GetScriptName() != nullptr
                          ? server->GetScriptName()
                          : "";
    int id = static_cast<int>(file->GetOID());
    HString tag;
    HString typeText;
    if (inlineImage && IsInlineImage(type, subtype)) {
        tag.Format(kImageTag, cgi, EscapeHtmlAll(page.GetText()).GetText(), type.GetText(),
                   subtype.GetText(), id, EscapeHtmlAll(attachment.GetText()).GetText());
    } else {
        // A missing type, or one that says little about the content, is replaced by a type derived
        // from the file name. This happens only for links, and both the address and the text shown
        // after the link then carry the derived type.
        if (type.IsEmpty() || subtype.Compare("richtext") == 0 ||
            subtype.Compare("octet-stream") == 0) {
            HMimeRecord record;
            SetMimeFromFileName(record, fileName.GetText());
            type = record.mainType;
            subtype = record.subType;
        }
        tag.Format(kLinkTag, cgi, UrlEncodedName(fileName.GetText(), true).GetText(),
                   EscapeHtmlAll(page.GetText()).GetText(), EscapeHtmlAll(type.GetText()).GetText(),
                   EscapeHtmlAll(subtype.GetText()).GetText(), id,
                   EscapeHtmlAll(attachment.GetText()).GetText(),
                   UrlEncodedName(fileName.GetText(), false).GetText(),
                   EscapeHtmlAll(fileName.GetText()).GetText());
        typeText.Format("%s/%s", type.GetText(), subtype.GetText());
    }
    WriteOutput(tag.GetText());
    // The fourth argument only suppresses the visible type in parentheses. The method still
    // returns "type/subtype" after a link, and the empty value after an inline image, where
    // typeText was never filled.
    if (!noType && !typeText.IsEmpty()) {
        WriteOutput(" (");
        WriteOutput(EscapeHtmlAll(typeText.GetText()).GetText());
        WriteOutput(")");
    }
    return typeText.IsEmpty() ? HValue::Empty : Text(typeText.GetText());
}

// Needs the first two arguments; the third may be left out and is then read from the empty value.
// The two size methods below take the same arguments.
const HValue& ExistFile(HSystem&, HVector* args) {
    if (ArgCount(args) < 2) return HValue::Empty;
    bool exists = DataFileExists(ArgText(args, 0).GetText(), ArgText(args, 1).GetText(),
                                 ArgText(args, 2).GetText());
    return exists ? HValue::True : HValue::False;
}

const HValue& GetFileSize(HSystem&, HVector* args) {
    if (ArgCount(args) < 2) return HValue::Empty;
    return Int(GetDataFileSize(ArgText(args, 0).GetText(), ArgText(args, 1).GetText(),
                               ArgText(args, 2).GetText()));
}

const HValue& GetFileSizeKB(HSystem&, HVector* args) {
    if (ArgCount(args) < 2) return HValue::Empty;
    int32_t size = GetDataFileSize(ArgText(args, 0).GetText(), ArgText(args, 1).GetText(),
                                   ArgText(args, 2).GetText());
    // A negative size must be caught before rounding: -1 would give (-1 + 1023) / 1024 = 0 and
    // look like an empty file. Otherwise the result rounds up, so 0 bytes give 0, 1 to 1024 bytes
    // give 1, and 1025 give 2.
    if (size < 0) return Int(-1);
    // In 64 bits: a size near the largest integer would overflow the sum.
    return Int(static_cast<int32_t>((static_cast<int64_t>(size) + 1023) / 1024));
}

const HValue& ContentType(HSystem&, HVector* args) {
    HServer* server = CurrentServer();
    if (server == nullptr) return HValue::Empty;
    if (ArgCount(args) >= 1) {
        server->WriteHeader(ArgText(args, 0).GetText());
    } else {
        server->WriteHeader(nullptr);
    }
    return HValue::Empty;
}

const HValue& GetContentType(HSystem&, HVector*) {
    HString type;
    if (HServer* server = CurrentServer()) server->GetContentType(type);
    return Text(type.GetText());
}

// Ten years: long enough for a resource whose address changes with it.
constexpr int32_t kDefaultCacheAge = 315360000;

const HValue& CacheControl(HSystem&, HVector* args) {
    // The default applies only when no argument is given; an explicit 0 is passed on as 0.
    int32_t age = ArgCount(args) >= 1 ? ArgInt(args, 0) : kDefaultCacheAge;
    if (HServer* server = CurrentServer()) server->WriteCacheHeaders(true, age);
    return HValue::Empty;
}

const HValue& NoSendCacheControl(HSystem&, HVector*) {
    if (HServer* server = CurrentServer()) server->SetCacheHeadersWritten();
    return HValue::Empty;
}

const HValue& CreateObject(HSystem& system, HVector* args) {
    if (ArgCount(args) < 2) return HValue::Empty;
    return Object(system.CreateObject(ArgText(args, 0).GetText(), ArgText(args, 1).GetText()));
}

// The database number may come from a request: a template that passes one
// through can load objects of another user's personal database, so
// templates check the number themselves.
const HValue& GetObject(HSystem& system, HVector* args) {
    return Object(system.LoadObject(static_cast<uint32_t>(ArgInt(args, 0)),
                                    ArgText(args, 1).GetText(), ArgInt(args, 2)));
}

const HValue& GetParameterType(HSystem&, HVector* args) {
    if (ArgCount(args) < 1) return HValue::Empty;
    // With a nonzero second argument the first one is itself the value whose type is asked for;
    // otherwise it is the name of a template variable to look up.
    const HValue* value = ArgCount(args) >= 2 && ArgInt(args, 1) != 0
                              ? &Arg(args, 0)
                              : ResolveTemplateName(ArgText(args, 0).GetText());
    // An unknown name, a hidden name and an empty variable all give the same empty result, so a
    // template cannot tell them apart here.
    if (value == nullptr || value->IsEmpty()) return HValue::Empty;
    switch (value->GetType()) {
        case HValue::TYPE_INT: return Text("long");
        case HValue::TYPE_REAL: return Text("double");
        case HValue::TYPE_STRING: return Text("string");
        case HValue::TYPE_TIMESTAMP: return Text("timestamp");
        case HValue::TYPE_DATE: return Text("date");
        case HValue::TYPE_TIME: return Text("time");
        case HValue::TYPE_DATETIME: return Text("datetime");
        case HValue::TYPE_OBJECT: return Text("pointer");
        default: return HValue::Empty;
    }
}

const HValue& GetParameter(HSystem&, HVector* args) {
    if (ArgCount(args) < 1) return HValue::Empty;
    const HValue* value = ResolveTemplateName(ArgText(args, 0).GetText());
    const HValue& resolved = value != nullptr ? *value : HValue::Empty;
    // Without a type name the result refers directly to the stored variable and not to the shared
    // result, so a later change or removal of the variable affects it.
    if (ArgCount(args) < 2) return resolved;
    HObject::SharedResult = ConvertParameter(resolved, ArgText(args, 1).GetText());
    return HObject::SharedResult;
}

const HValue& SetParameter(HSystem&, HVector* args) {
    int32_t count = ArgCount(args);
    if (count < 2) return HValue::Empty;
    HString name = ArgText(args, 0);
    // Two arguments store the value with its own type, and a third converts it first. In both
    // cases an empty value removes the variable, as SetTemplateVariable does for that type.
    if (count == 2) {
        SetTemplateVariable(name.GetText(), HValue(Arg(args, 1)));
    } else {
        SetTemplateVariable(name.GetText(),
                            ConvertParameter(Arg(args, 1), ArgText(args, 2).GetText()));
    }
    return HValue::Empty;
}

const HValue& TimeColor(HSystem&, HVector* args) {
    if (ArgCount(args) < 1) return HValue::Empty;
    // Hours 6 to 11 and 12 to 17 have their own colours. Everything else gets the third one, both
    // 18 to 5 and numbers that are no hour, such as -1 or 30.
    int32_t hour = ArgInt(args, 0);
    if (hour >= 6 && hour <= 11) return Text("#ffffcc");
    if (hour >= 12 && hour <= 17) return Text("#ffcc99");
    return Text("#ccccff");
}

const HValue& TimeSpan(HSystem&, HVector* args) {
    int32_t slots = ArgInt(args, 0);
    // Whole minutes per slot: 4 slots give 15, 7 give 8 because the division drops the rest, and
    // more than 60 give 0. Zero or a negative count would make no sense as a divisor and gives 2.
    return Int(slots > 0 ? 60 / slots : 2);
}

const HValue& ContentDisposition(HSystem&, HVector* args) {
    // The first argument is the file name and the second the disposition; if that is empty,
    // "attachment" is written. The line goes straight to the output stream and not through
    // WriteOutput.
    HSystem::WriteContentDisposition(ArgText(args, 0).GetText(), ArgText(args, 1).GetText(), 4);
    return HValue::Empty;
}

const HValue& DateTimeAdjust(HSystem& system, HVector* args) {
    // Without an argument the answer is the moment stored for the request. With one, even 0, it is
    // the clock at the time of the call plus that many seconds, so the two forms can differ within
    // one page.
    if (ArgCount(args) < 1) {
        HObject::SharedResult.SetDateTime(system.GetRequestDateTime());
        return HObject::SharedResult;
    }
    const HValue& argument = Arg(args, 0);
    // A value that is not an integer is read as decimal text: "-60" means a minute ago, and text
    // that does not start with a number counts as 0, which gives the current time.
    int64_t seconds = argument.GetType() == HValue::TYPE_INT
                          ? argument.GetInt()
                          : std::strtol(ArgText(args, 0).GetText(), nullptr, 10);
    // The sum is formed in 64 bits so that the limits below can be tested at all. For example
    // 2000000000 + 200000000 = 2200000000 no longer fits 32 bits and is held at 2147483647.
    int64_t moment = static_cast<int64_t>(HGetCurrentTime()) + seconds;
    // Time stamps are 32-bit; a moment outside stays at the nearest end.
    if (moment > 2147483647) moment = 2147483647;
    // The smallest 32-bit value is written as a difference because 2147483648 does not fit an int,
    // so the minus sign would apply to a wider number.
    if (moment < -2147483647 - 1) moment = -2147483647 - 1;
    HDateTime local;
    local.SetFromTimeT(static_cast<int32_t>(moment));
    HObject::SharedResult.SetDateTime(local);
    return HObject::SharedResult;
}

// The capture reserves this many bytes when a template switches it on.
constexpr int kCaptureReserve = 65536;

const HValue& SetOutputBufferingMethod(HSystem&, HVector* args) {
    if (ArgCount(args) < 1) return HValue::Empty;
    SetOutputBuffering(ArgInt(args, 0), kCaptureReserve);
    return HValue::True;
}

const HValue& IsEnabledOutputBuffering(HSystem&, HVector*) {
    // When capture is off the result is the empty value and not False, so a test for the type or
    // for False behaves differently from one for "not True".
    return HPageOutput::Instance().IsCapturing() ? HValue::True : HValue::Empty;
}

const HValue& SetOutputUTF8Method(HSystem&, HVector* args) {
    if (ArgCount(args) >= 1) SetOutputUTF8(ArgInt(args, 0));
    return HValue::Empty;
}

const HValue& FlushOutputBufferMethod(HSystem&, HVector*) {
    FlushOutputBuffer();
    return HValue::True;
}

const HValue& ClearOutputBufferMethod(HSystem&, HVector*) {
    ClearOutputBuffer();
    return HValue::True;
}

const HValue& GetOutputContentsMethod(HSystem&, HVector*) {
    HString contents;
    GetOutputContents(contents);
    return Text(contents.GetText());
}

const HValue& HideCopyright(HSystem&, HVector*) {
    HServerHooks& hooks = HServerContext::Instance().Hooks();
    // The hook is optional, and the method returns True whether or not it was there to be called.
    if (hooks.hidePageFooter) hooks.hidePageFooter();
    return HValue::True;
}

// A thrown text names an error page; it must outlive the unwinding.
HString& ThrownText() {
    // The string is created on first use and never freed, so the thrown pointer stays usable in
    // the handler. The next thrown text overwrites it, so a handler that keeps the text longer
    // must copy it.
    static HString* text = new HString();
    return *text;
}

// Every path throws, so there is no return. A string argument is thrown as a const char*, which
// handlers must catch under that type, and even "101" counts as text. Other arguments give the
// code of an HServerException, with 101 when there is none.
const HValue& ThrowError(HSystem&, HVector* args) {
    if (ArgCount(args) >= 1 && Arg(args, 0).GetType() == HValue::TYPE_STRING) {
        ThrownText() = ArgText(args, 0);
        throw static_cast<const char*>(ThrownText().GetText());
    }
    int32_t code = ArgCount(args) >= 1 ? ArgInt(args, 0) : 101;
    HTHROW(HServerException, code);
}

struct MethodEntry {
    const char* name;
    Method method;
};

// Searched from top to bottom without regard to case, so the first match wins and a new method can
// be reached only after it gets an entry here. CreateRegex is missing because Invoke handles it
// itself.
const MethodEntry kMethods[] = {
    {"Redirect", Redirect},
    {"FileLink", FileLink},
    {"ExistFile", ExistFile},
    {"GetFileSize", GetFileSize},
    {"GetFileSizeKB", GetFileSizeKB},
    {"ContentType", ContentType},
    {"GetContentType", GetContentType},
    {"CacheControl", CacheControl},
    {"NoSendCacheControl", NoSendCacheControl},
    {"CreateObject", CreateObject},
    {"GetObject", GetObject},
    {"GetParameterType", GetParameterType},
    {"GetParameter", GetParameter},
    {"SetParameter", SetParameter},
    {"TimeColor", TimeColor},
    {"TimeSpan", TimeSpan},
    {"ContentDisposition", ContentDisposition},
    {"DateTimeAdjust", DateTimeAdjust},
    {"SetOutputBuffering", SetOutputBufferingMethod},
    {"IsEnabledOutputBuffering", IsEnabledOutputBuffering},
    {"SetOutputUTF8", SetOutputUTF8Method},
    {"FlushOutputBuffer", FlushOutputBufferMethod},
    {"ClearOutputBuffer", ClearOutputBufferMethod},
    {"GetOutputContents", GetOutputContentsMethod},
    {"HideCopyright", HideCopyright},
    {"ThrowError", ThrowError},
};

}  // namespace

const HValue& HSystem::Invoke(const char* name, HVector* args) {
    if (name == nullptr) return HValue::Empty;
    if (Is(name, "CreateRegex")) {
        // The unique_ptr owns the object until the list takes it over, so it is not leaked if
        // push_back throws. The template receives only a plain pointer, which stays valid as long
        // as m_regexObjects keeps its entry; growth of the list moves the owners, not the objects.
        std::unique_ptr<HObject> regex(new (std::nothrow) HRegexObject());
        if (!regex) HTHROW(HBadAllocException);
        m_regexObjects.push_back(std::move(regex));
        return Object(m_regexObjects.back().get());
    }
    for (const MethodEntry& entry : kMethods) {
        if (Is(name, entry.name)) return entry.method(*this, args);
    }
    // An unknown method name is no error; the template simply gets the empty value.
    return HValue::Empty;
}

// --- File download. ---------------------------------------------------------------------

void HSystem::SendDataFile(const char* contentType, const char* subtype, const char* module,
                           const char* id1, const char* id2, const char* fileName,
                           const char* disposition) {
    HString path;
    // If no path can be formed, the method returns without sending anything and without an error.
    // A path whose file does not exist throws 10302 instead, before any header has been written.
    if (!DataFilePath(path, module, id1, id2)) return;
    if (!HFileExists(path.GetText())) HTHROW(HServerException, 10302);
    HString type;
    // Both halves are needed for a type. If one is missing, the text stays empty and SendFile uses
    // "text/plain".
    if (contentType != nullptr && *contentType != '\0' && subtype != nullptr &&
        *subtype != '\0') {
        type.Format("%s/%s", contentType, subtype);
    }
    SendFile(fileName, path.GetText(), type.GetText(), disposition);
}

void HSystem::SendFile(const char* fileName, const char* path, const char* contentType,
                       const char* disposition) {
    HServer* server = CurrentServer();
    // The check comes before any output, because a second header block would land in the middle of
    // a response that has already begun.
    if (server != nullptr && server->HeadersWritten()) HTHROW(HServerException, 10302);
    HString type(contentType != nullptr ? contentType : "");
    type.ReplaceChar('\r', ' ');
    type.ReplaceChar('\n', ' ');
    if (type.IsEmpty()) type = "text/plain";
    // A stored type is the upload's part header as it came: a text that is
    // not exactly one type ("text/html,x") is a type the browser picks for
    // itself, and it may render the file as a page of this site.
    bool attachment = !IsWellFormedMediaType(type.GetText());
    if (attachment) type = "application/octet-stream";
    attachment = attachment || IsActiveContentType(type.GetText());
    if (server != nullptr) server->WriteContentTypeOptions(nullptr);
    // The lines below bypass the output buffer. What it still holds must go out first and capture
    // must then be off, or earlier header output could end up behind the file's bytes.
    FlushOutputBuffer();
    SetOutputBuffering(0, kCaptureReserve);
    if (!IsMsie55Line()) WriteContentDisposition(fileName, attachment ? "attachment" : disposition, 4);
    HString line("Content-Type: ");
    line += type;
    line.AppendChars(";\r\n", 3);
    WriteRaw(line);

    HFile file;
    HFileException error;
    bool opened = path != nullptr && file.Open(path, HFile::ModeRead | HFile::ShareDenyWrite, &error);
    if (opened) {
        int32_t length = file.GetLength();
        // If the length cannot be determined, the line is left out and the body is still sent. A
        // file that cannot be opened also gets the blank line that ends the header, but no length
        // and no body.
        if (length >= 0) {
            line.Format("%s%d\r\n", "Content-Length: ", static_cast<int>(length));
            WriteRaw(line);
        }
    }
    WriteRaw("\r\n", 2);
    // The header is out: nothing the run adds later (the redirect that ends
    // a POST) may follow the file's bytes.
    if (server != nullptr) server->SetHeadersWritten();
    if (opened) {
        char block[4096];
        int32_t count;
        // Reading in blocks keeps memory use constant whatever the file size. The last block is
        // usually shorter, so the count returned by Read is written and not the size of the array;
        // zero or a negative count ends the loop.
        while ((count = file.Read(block, sizeof block)) > 0) {
            WriteRaw(block, static_cast<size_t>(count));
        }
        file.Close();
    }
    std::fflush(GetOutputStream());
}

void HSystem::WriteContentDisposition(const char* fileName, const char* disposition,
                                      int32_t kind) {
    HString line("Content-Disposition:");
    line.AppendChar(' ');
    // A null or empty disposition becomes "attachment". For the name "a.txt" and kind 4 the whole
    // line then reads "Content-Disposition: attachment; filename=a.txt"; without a name it ends
    // after the semicolon.
    HString value(disposition != nullptr && *disposition != '\0' ? disposition : "attachment");
    ControlBytesToSpaces(value);
    line += value;
    line.AppendChar(';');
    if (fileName != nullptr && *fileName != '\0') {
        HString parameter;
        EncodeDispositionFileName(fileName, parameter, kind);
        line += parameter;
    }
    line.AppendChars("\r\n", 2);
    WriteRaw(line);
}

// Fills out with a complete parameter including the leading blank, so the caller can append it
// directly after the semicolon. It returns false, with out empty, only for a null name. Kind 6 is
// handled as 4, and kinds not listed in the switch use the percent-encoded form at the end.
bool HSystem::EncodeDispositionFileName(const char* name, HString& out, int32_t kind) {
    out.Truncate(0);
    if (name == nullptr) return false;
    if (kind == 6) kind = 4;
    HString text(name);
    switch (kind) {
        case 4:
            if (IsMsieBrowser() && std::strchr(name, '.') != nullptr) {
                // "%" has to be replaced before "#": "a#1.txt" becomes "a%231.txt", whereas the
                // reverse order would encode the new "%" again and give "a%25231.txt".
                text.Replace("%", 1, "%25", 3);
                text.Replace("#", 1, "%23", 3);
            }
            // The name is written as stored: a line break in it would start
            // a header line of its own.
            ControlBytesToSpaces(text);
            out = " filename=";
            out += text;
            break;
        case 5:
            CensorFileName(text, 0);
            ControlBytesToSpaces(text);
            out = " filename=";
            out += text;
            break;
        case 3: {
            MimeBuffer jis;
            MimeBufferInit(&jis);
            MimeSjisToJis(&jis, name, static_cast<uint32_t>(std::strlen(name)));
            HString encoded;
            // If the conversion produced no data, the encoded text stays empty. The bytes are
            // copied before the buffer is freed, and Base64 is applied to the copy.
            if (jis.data != nullptr) {
                encoded.AssignChars(reinterpret_cast<const char*>(jis.data),
                                    static_cast<int>(jis.length));
            }
            MimeBufferFree(&jis);
            Base64EncodeString(encoded);
            out = " filename==?ISO-2022-JP?B?";
            out += encoded;
            out.AppendChars("?=", 2);
            break;
        }
        case 2:
            // Encodes the stored bytes as they are, with no conversion, which is why the label
            // names SHIFT_JIS and not ISO-2022-JP as in the case above.
            Base64EncodeString(text);
            out = " filename==?SHIFT_JIS?B?";
            out += text;
            out.AppendChars("?=", 2);
            break;
        default: {
            out = " filename*=Shift_JIS'ja'";
            // Room for "%", two hex digits and the terminator. Each byte is encoded, even plain
            // letters: "a.b" becomes "%61%2e%62". The unsigned cast keeps a byte such as 0x83 from
            // being sign-extended to eight digits, which would be cut to "%ff".
            char hex[4];
            for (const char* p = name; *p != '\0'; ++p) {
                std::snprintf(hex, sizeof hex, "%%%02x", static_cast<unsigned char>(*p));
                out.AppendChars(hex, 3);
            }
            break;
        }
    }
    return true;
}
