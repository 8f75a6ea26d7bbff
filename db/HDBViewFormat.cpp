/*
 * Keeps the display settings of a view's columns as small child objects under one format object,
 * and turns them into inline CSS. A request handler finds the view, checks the style arguments,
 * finds or makes the column's format, then hands the arguments to setters that each write one
 * child. Copying a format goes through the same setters, so both routes follow the same storage
 * rules. The append functions read the stored children and test colours and alignments again
 * before writing them out. For a request that covers several columns, the checker at work between
 * lookup and setters decides by type code which settings a column may take.
 */
#include "db/HDBViewFormat.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "db/HDBConditionFormat.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBHelpers.h"
#include "db/HDBRecordInfo.h"
#include "db/HDBView.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "server/HServerException.h"
#include "system/HQorinException.h"

namespace {

// A colour name is at most this long: the longest CSS colour name has 20
// letters, so 32 leaves room and keeps a stored style short.
constexpr size_t kMaxColorName = 32;

// Plain ASCII ranges keep the answer independent of the locale and refuse bytes above 127,
// whatever the sign of char.
bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Empty text counts as a match because it means "no setting"; a caller that needs a real keyword
// has to test for empty itself, as AppendDBViewCellStyle does.
bool IsOneOf(const char* text, std::initializer_list<const char*> words) {
    if (text == nullptr || *text == '\0') return true;
    for (const char* word : words) {
        // Case is ignored but not normalised: "CENTER" passes and is stored as it was given.
        if (HStrCmpNoCase(text, word) == 0) return true;
    }
    return false;
}

// The storage rules of "Cell", "Font" and "Style": 0 and the empty text
// remove; a child that keeps nothing written goes.
class ChildWriter {
public:
    // Only looks the child up, so a setter called with nothing to store makes no child. The name
    // pointer is kept, not copied, and must outlive the writer; the setters pass literals.
    ChildWriter(HObject* format, const char* name) : m_format(format), m_name(name) {
        m_child = format->GetObject(name);
    }
    void Int(const char* key, int32_t value) {
        if (value == 0) {
            if (m_child != nullptr) m_child->RemoveValue(key);
            return;
        }
        Child()->SetInt(key, value);
        // Records that this writer wrote something. The destructor goes by this flag and not by
        // what the child still holds, so one writer has to be given every key of its child.
        m_stored = true;
    }
    void Text(const char* key, const char* value) {
        if (value == nullptr || *value == '\0') {
            if (m_child != nullptr) m_child->RemoveValue(key);
            return;
        }
        Child()->SetString(key, value);
        m_stored = true;
    }
    // Runs as the setter returns. With Bold, Italic and Underline all 0 nothing was stored and
    // "Style" goes as a whole; with Bold 1 it stays, holding that value alone.
    ~ChildWriter() {
        if (!m_stored && m_format->GetObject(m_name) != nullptr) m_format->RemoveObject(m_name);
    }

private:
    // Makes the child at the first value worth storing and reuses it for the values after that.
    HObject* Child() {
        if (m_child == nullptr) m_child = GetOrCreateChild(m_format, m_name, HTYPE_TARGET, "Object");
        return m_child;
    }
    HObject* m_format;
    const char* m_name;
    HObject* m_child;
    bool m_stored = false;
};

// For values on the format itself, where no child is left to clean up.
void StoreIntOrRemove(HObject* object, const char* key, int32_t value) {
    if (value == 0) {
        object->RemoveValue(key);
    } else {
        object->SetInt(key, value);
    }
}

void StoreTextOrRemove(HObject* object, const char* key, const char* value) {
    if (value == nullptr || *value == '\0') {
        object->RemoveValue(key);
    } else {
        object->SetString(key, value);
    }
}

// Stores decimal text, 120 as "120". Below 1 the key is overwritten with an unset value rather
// than removed, unlike in the two functions above.
void StoreDecimal(HObject* object, const char* key, int32_t value) {
    HValue stored;
    if (value >= 1) {
        HString text;
        text.Format("%d", static_cast<int>(value));
        stored.SetString(text);
    }
    object->SetValue(key, stored);
}

// A request argument by name (no case); the empty value when missing.
const HValue& Arg(HCGIArgs& args, const char* name) {
    // The first match wins and later arguments of the same name are not seen, which is why
    // SetDBViewColumnFormats walks the list itself for "FIDS".
    for (HPosition at = args.GetHeadPosition(); at != nullptr;) {
        HProperty* item = args.GetNext(at);
        if (item != nullptr && HStrCmpNoCase(item->name.GetText(), name) == 0) return item->value;
    }
    return HValue::Empty;
}

// Tells a missing argument from one sent empty, which Arg cannot, since both read as an empty
// value there.
bool HasArg(HCGIArgs& args, const char* name) {
    for (HPosition at = args.GetHeadPosition(); at != nullptr;) {
        HProperty* item = args.GetNext(at);
        if (item != nullptr && HStrCmpNoCase(item->name.GetText(), name) == 0) return true;
    }
    return false;
}

int32_t IntArg(HCGIArgs& args, const char* name) { return Arg(args, name).GetInt(); }
// Returns a temporary. A GetText() pointer taken from it holds only to the end of the full
// expression, so callers pass it straight into a call.
HString TextArg(HCGIArgs& args, const char* name) { return HString(Arg(args, name).GetText()); }

// Every colour and alignment argument is checked before anything is
// written, so a refused request leaves the format as it was.
void CheckStyleArgs(HCGIArgs& args) {
    // The setters test these texts too, but one after another: with their checks alone, a bad
    // FieldNameColor would be found after "Cell", "Font" and "Style" had been written.
    for (const char* name : {"BgColor", "Color", "FieldNameBgColor", "FieldNameColor"}) {
        CheckDBColorText(TextArg(args, name).GetText());
    }
    CheckDBAlignText(TextArg(args, "Align").GetText());
    CheckDBVAlignText(TextArg(args, "VAlign").GetText());
}

void WriteFieldNameAndThumbnail(HObject* format, HCGIArgs& args) {
    // The heading is rewritten on every request, without a marker argument. The request speaks of
    // wrapping and the format of not wrapping: FieldNameWrap 0 stores NoWrap 1, and FieldNameWrap
    // 1 removes it.
    SetViewFieldNameFormat(format, TextArg(args, "FieldNameBgColor").GetText(),
                           IntArg(args, "FieldNameSize"), TextArg(args, "FieldNameColor").GetText(),
                           IntArg(args, "FieldNameWrap") == 0);
    // Without this marker the stored thumbnail settings stay untouched.
    if (HasArg(args, "FormatThumbnail")) {
        SetViewThumbnailFormat(format, IntArg(args, "Thumbnail"), IntArg(args, "ThumbWidth"),
                               IntArg(args, "ThumbHeight"));
    }
}

HObject* HandlerView(uint32_t did, uint32_t vid) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    TouchTime(inner, "MTime");
    return GetDBView(inner, vid);
}

}  // namespace

// --- Style texts. -----------------------------------------------------------------------------

bool IsDBColorText(const char* text) {
    if (text == nullptr || *text == '\0') return true;
    const size_t length = std::strlen(text);
    if (text[0] == '#') {
        // The length includes the "#": "#fff" has 4 characters and "#ffffff" 7, while "#ffff" with
        // 5 is refused.
        if (length != 4 && length != 7) return false;
        for (size_t i = 1; i < length; ++i) {
            if (!IsHexDigit(text[i])) return false;
        }
        return true;
    }
    if (length > kMaxColorName) return false;
    // Names are not compared with a list of known colours. Letters alone are enough to keep out
    // the colon, semicolon, quote and space that could end a declaration; "rgb(1,2,3)" is refused
    // too.
    for (size_t i = 0; i < length; ++i) {
        if (!IsLetter(text[i])) return false;
    }
    return true;
}

bool IsDBAlignText(const char* text) { return IsOneOf(text, {"left", "center", "right"}); }

bool IsDBVAlignText(const char* text) {
    return IsOneOf(text, {"top", "middle", "bottom", "baseline"});
}

void CheckDBColorText(const char* text) {
    if (!IsDBColorText(text)) HTHROW(HServerException, 101);
}

void CheckDBAlignText(const char* text) {
    if (!IsDBAlignText(text)) HTHROW(HServerException, 101);
}

void CheckDBVAlignText(const char* text) {
    if (!IsDBVAlignText(text)) HTHROW(HServerException, 101);
}

// --- Format objects. --------------------------------------------------------------------------

HObject* GetOrCreateViewColumnFormat(HObject* view, const HValue& column) {
    // The type of the value decides, not its content: the integer 12 is a key in "Formats", the
    // text "12" names the child "Format12".
    if (column.GetType() == HValue::TYPE_INT) {
        return GetOrCreateViewFieldFormatByID(view, column.GetDWord());
    }
    if (column.GetType() == HValue::TYPE_STRING) {
        return GetOrCreateViewItemFormatByName(view, column.GetText());
    }
    HTHROW(HServerException, 101);
}

HObject* GetOrCreateViewFieldFormatByID(HObject* view, uint32_t fid) {
    HMap* map = AsMap(GetOrCreateChild(view, "Formats", HTYPE_MAP, "DWordMap"));
    // A child of that name which is not a map ends here, before anything is added.
    if (map == nullptr) HTHROW(HServerException, 502);
    HValue key;
    key.SetDWord(fid);
    if (HObject* format = map->Lookup(key)) return format;
    HObject* format = NewObjectOfClass("Object", view);
    // Any answer but 1 is an error, so a caller never writes into a format that the view does not
    // hold.
    if (map->Add(key, format) != 1) HTHROW(HServerException, 502);
    return format;
}

HObject* GetOrCreateViewItemFormatByName(HObject* view, const char* name) {
    HString child;
    // The name "MTime" gives the child "FormatMTime"; a null name is treated as empty.
    child.Format("Format%s", name != nullptr ? name : "");
    return GetOrCreateChild(view, child.GetText(), HTYPE_TARGET, "Object");
}

// Replaces all of "Cell": a parameter that is 0 or empty removes its key, so a caller wanting to
// keep a value must pass it again.
void SetViewCellFormat(HObject* format, int32_t width, const char* bgColor, const char* align,
                       const char* vAlign, int32_t noWrap, int32_t chop) {
    // The checks stand before the writer is made, so a refusal leaves "Cell" unchanged.
    CheckDBColorText(bgColor);
    CheckDBAlignText(align);
    CheckDBVAlignText(vAlign);
    ChildWriter cell(format, "Cell");
    cell.Int("Width", width);
    cell.Text("BgColor", bgColor);
    cell.Text("Align", align);
    cell.Text("VAlign", vAlign);
    cell.Int("NoWrap", noWrap);
    cell.Int("Chop", chop);
}

void SetViewFontFormat(HObject* format, int32_t size, const char* color) {
    CheckDBColorText(color);
    ChildWriter font(format, "Font");
    font.Int("Size", size);
    font.Text("Color", color);
}

void SetViewStyleFormat(HObject* format, int32_t bold, int32_t italic, int32_t underline) {
    ChildWriter style(format, "Style");
    style.Int("Bold", bold);
    style.Int("Italic", italic);
    style.Int("Underline", underline);
}

void SetViewFieldNameFormat(HObject* format, const char* bgColor, int32_t size,
                            const char* color, bool noWrap) {
    CheckDBColorText(bgColor);
    CheckDBColorText(color);
    // No ChildWriter here: the child is made even for empty arguments, and empty colours and a
    // size of 0 are stored as such.
    HObject* name = GetOrCreateChild(format, "FieldName", HTYPE_TARGET, "Object");
    name->SetString("BgColor", bgColor != nullptr ? bgColor : "");
    name->SetInt("Size", size);
    name->SetString("Color", color != nullptr ? color : "");
    if (noWrap) {
        name->SetInt("NoWrap", 1);
    } else {
        name->RemoveValue("NoWrap");
    }
}

// Makes the child in any case and stores a Thumbnail of 0 as a number, where the sizes are text.
void SetViewThumbnailFormat(HObject* format, int32_t thumbnail, int32_t width, int32_t height) {
    HObject* thumb = GetOrCreateChild(format, "Thumbnail", HTYPE_TARGET, "Object");
    thumb->SetInt("Thumbnail", thumbnail);
    StoreDecimal(thumb, "Width", width);
    StoreDecimal(thumb, "Height", height);
}

// --- Request handlers. ------------------------------------------------------------------------

void SetDBViewColumnFormat(uint32_t did, uint32_t vid, const HValue& column, HCGIArgs& args) {
    HObject* view = HandlerView(did, vid);
    // Must precede the lookup below, which could otherwise leave a new, empty format in the view
    // when an argument is refused.
    CheckStyleArgs(args);
    HObject* format = GetOrCreateViewColumnFormat(view, column);
    // Wrap is turned round for storage: 0 becomes noWrap 1, and any other number becomes noWrap 0,
    // which removes "NoWrap".
    SetViewCellFormat(format, IntArg(args, "Width"), TextArg(args, "BgColor").GetText(),
                      TextArg(args, "Align").GetText(), TextArg(args, "VAlign").GetText(),
                      IntArg(args, "Wrap") == 0 ? 1 : 0, IntArg(args, "Chop"));
    SetViewFontFormat(format, IntArg(args, "Size"), TextArg(args, "Color").GetText());
    SetViewStyleFormat(format, IntArg(args, "Bold"), IntArg(args, "Italic"),
                       IntArg(args, "Underline"));
    WriteFieldNameAndThumbnail(format, args);
    // "FormatType" and "FormatFile" mark that the request covers these values. With the marker an
    // empty Type or an Inline of 0 removes the stored value; without it the value stays.
    if (HasArg(args, "FormatType")) StoreTextOrRemove(format, "Type", TextArg(args, "Type").GetText());
    if (HasArg(args, "FormatFile")) StoreIntOrRemove(format, "Inline", IntArg(args, "Inline"));
}

void SetDBViewColumnFormats(uint32_t did, uint32_t vid, HCGIArgs& args) {
    HObject* view = HandlerView(did, vid);
    CheckStyleArgs(args);
    // The columns first: the walk below reads other arguments by name.
    std::vector<HValue> list;
    // The argument may occur many times, one column each. A column named twice is simply written
    // twice with the same settings.
    for (HPosition at = args.GetHeadPosition(); at != nullptr;) {
        HProperty* item = args.GetNext(at);
        if (item != nullptr && HStrCmpNoCase(item->name.GetText(), "FIDS") == 0) {
            list.push_back(item->value);
        }
    }
    for (const HValue& column : list) {
        HDBViewFormatFieldChecker checker;
        // Comes before the format is looked up, so a missing field throws without a format being
        // made for it.
        checker.Check(did, column);
        HObject* format = GetOrCreateViewColumnFormat(view, column);
        // A setting the column does not take is passed as 0, which removes an older stored value
        // instead of leaving it. With Wrap 0, type code 0 gets noWrap 1, but type code 2 has no
        // wrap flag and gets 0. Width, background and alignments apply to every type.
        SetViewCellFormat(format, IntArg(args, "Width"), TextArg(args, "BgColor").GetText(),
                          TextArg(args, "Align").GetText(), TextArg(args, "VAlign").GetText(),
                          checker.wrap ? (IntArg(args, "Wrap") == 0 ? 1 : 0) : 0,
                          checker.chop ? IntArg(args, "Chop") : 0);
        // The temporary text in the chosen branch lives until the call returns, so its pointer
        // stays valid inside the setter.
        SetViewFontFormat(format, checker.size ? IntArg(args, "Size") : 0,
                          checker.color ? TextArg(args, "Color").GetText() : "");
        SetViewStyleFormat(format, checker.bold ? IntArg(args, "Bold") : 0,
                           checker.italic ? IntArg(args, "Italic") : 0,
                           checker.underline ? IntArg(args, "Underline") : 0);
        WriteFieldNameAndThumbnail(format, args);
        // Here a false flag leaves the stored value alone. Check sets the flag just for the two
        // time items, so a field column's "Type" is not changed by this handler.
        if (HasArg(args, "FormatType") && checker.type) {
            StoreTextOrRemove(format, "Type", TextArg(args, "Type").GetText());
        }
    }
}

// --- The checker. -----------------------------------------------------------------------------

void HDBViewFormatFieldChecker::CheckType(int32_t c, bool dateTimeType) {
    // Chop names the codes that have it, while wrap, size and color name those that lack it, so an
    // unlisted code gets these three but no chop. Code 11, for example, has wrap, size, bold,
    // italic and thumbnail, but no chop, color or underline.
    chop = c == 0 || c == 1 || c == 17;
    wrap = !(c == 2 || c == 4 || c == 8 || c == 9 || c == 10 || c == 12 || c == 13);
    size = c != 4 && c != 12;
    color = !(c == 3 || c == 4 || c == 11 || c == 12);
    // Bold and italic follow size, underline follows color, so these lines must stay below the two
    // they copy from.
    bold = size;
    italic = size;
    underline = color;
    type = dateTimeType;
    thumbnail = c == 11 || c == 12;
}

bool HDBViewFormatFieldChecker::Check(uint32_t did, const HValue& column) {
    if (column.GetType() != HValue::TYPE_STRING) {
        HDBField* field = HDBField::FindByID(HDBDatabase::GetInner(did, 0), column.GetDWord());
        if (field == nullptr) HTHROW(HServerException, 501);
        const int32_t c = field->GetType();
        // Has to be caught before CheckType: -1 is in none of its lists and would switch on wrap,
        // size and color.
        if (c == -1) HTHROW(HQorinException, 13702);
        CheckType(c, false);
        return thumbnail;
    }
    // A record item has no field to ask, so it borrows a type code: 10 for the two times, which
    // also turns on the date-time choice, 2 for kRNumber and 0 for the rest.
    const int32_t code = GetDBRecordInfo().GetCode(column.GetText());
    if (code == HDBRecordInfo::kCTime || code == HDBRecordInfo::kMTime) {
        CheckType(10, true);
    } else {
        CheckType(code == HDBRecordInfo::kRNumber ? 2 : 0, false);
    }
    return thumbnail;
}

// --- Copy. ------------------------------------------------------------------------------------

void CopyViewColumnFormat(HObject* target, HObject* source) {
    if (target == nullptr || source == nullptr || target == source) return;
    // Copies the text, because GetValue may answer with a shared result that a later call
    // overwrites; the two alignments below are held at the same time.
    auto text = [](HObject* child, const char* key) {
        return HString(child->GetValue(key).GetText());
    };
    // Stored texts that are no valid style are passed over rather than
    // copied into a format that refuses them.
    auto color = [&](HObject* child, const char* key) {
        HString value = text(child, key);
        return IsDBColorText(value.GetText()) ? value : HString();
    };
    // A child the source lacks is skipped and the target keeps its own, whereas "Type" and
    // "Inline" at the end follow the source even when empty.
    if (HObject* cell = source->GetObject("Cell")) {
        const HString align = text(cell, "Align");
        const HString vAlign = text(cell, "VAlign");
        // NoWrap is already in its stored sense here and is passed on without the turn the request
        // handlers make.
        SetViewCellFormat(target, cell->GetValue("Width").GetInt(),
                          color(cell, "BgColor").GetText(),
                          IsDBAlignText(align.GetText()) ? align.GetText() : "",
                          IsDBVAlignText(vAlign.GetText()) ? vAlign.GetText() : "",
                          cell->GetValue("NoWrap").GetInt(), cell->GetValue("Chop").GetInt());
    }
    if (HObject* font = source->GetObject("Font")) {
        SetViewFontFormat(target, font->GetValue("Size").GetInt(), color(font, "Color").GetText());
    }
    if (HObject* style = source->GetObject("Style")) {
        SetViewStyleFormat(target, style->GetValue("Bold").GetInt(),
                           style->GetValue("Italic").GetInt(),
                           style->GetValue("Underline").GetInt());
    }
    if (HObject* name = source->GetObject("FieldName")) {
        SetViewFieldNameFormat(target, color(name, "BgColor").GetText(),
                               name->GetValue("Size").GetInt(), color(name, "Color").GetText(),
                               name->GetValue("NoWrap").GetInt() != 0);
    }
    // The sizes are read from their decimal text as numbers and written back as text by the
    // setter.
    if (HObject* thumb = source->GetObject("Thumbnail")) {
        SetViewThumbnailFormat(target, thumb->GetValue("Thumbnail").GetInt(),
                               thumb->GetValue("Width").GetInt(),
                               thumb->GetValue("Height").GetInt());
    }
    StoreTextOrRemove(target, "Type", text(source, "Type").GetText());
    StoreIntOrRemove(target, "Inline", source->GetValue("Inline").GetInt());
    CopyFormatConditions(target, source);
}

// --- Inline styles. ---------------------------------------------------------------------------

namespace {

// Nothing is escaped: property and value go out as they are, giving "color:red;", so callers pass
// literals, formatted numbers or tested texts.
void AppendDeclaration(HString& out, const char* property, const char* value) {
    out.AppendChars(property, -1);
    out.AppendChars(":", 1);
    out.AppendChars(value, -1);
    out.AppendChars(";", 1);
}

void AppendColor(HString& out, const char* property, const HValue& value) {
    const char* text = value.GetText();
    // Empty text passes the colour test, so it is excluded separately; otherwise "color:;" would
    // be written.
    if (*text != '\0' && IsDBColorText(text)) AppendDeclaration(out, property, text);
}

}  // namespace

// Adds to what out already holds. A "Cell" with BgColor "#fff", NoWrap 1 and Width 80 gives
// "background-color:#fff;white-space:nowrap;width:80px;". "Chop" and the font's "Size" produce no
// declaration here.
void AppendDBViewCellStyle(HObject* format, HString& out) {
    if (format == nullptr) return;
    if (HObject* cell = format->GetObject("Cell")) {
        AppendColor(out, "background-color", cell->GetValue("BgColor"));
        const char* align = cell->GetValue("Align").GetText();
        if (*align != '\0' && IsDBAlignText(align)) AppendDeclaration(out, "text-align", align);
        const char* vAlign = cell->GetValue("VAlign").GetText();
        if (*vAlign != '\0' && IsDBVAlignText(vAlign)) {
            AppendDeclaration(out, "vertical-align", vAlign);
        }
        if (cell->GetValue("NoWrap").GetInt() != 0) AppendDeclaration(out, "white-space", "nowrap");
        const int32_t width = cell->GetValue("Width").GetInt();
        // The setter stores any width other than 0, so a negative one can be present and is passed
        // over here.
        if (width > 0) {
            HString pixels;
            pixels.Format("%dpx", static_cast<int>(width));
            AppendDeclaration(out, "width", pixels.GetText());
        }
    }
    if (HObject* font = format->GetObject("Font")) AppendColor(out, "color", font->GetValue("Color"));
    if (HObject* style = format->GetObject("Style")) {
        if (style->GetValue("Bold").GetInt() != 0) AppendDeclaration(out, "font-weight", "bold");
        if (style->GetValue("Italic").GetInt() != 0) AppendDeclaration(out, "font-style", "italic");
        if (style->GetValue("Underline").GetInt() != 0) {
            AppendDeclaration(out, "text-decoration", "underline");
        }
    }
}

// Uses the same property names as the cell style. In CSS the later of two equal declarations wins,
// so a rule appended after the cell style overrides it, while a flag that is off adds nothing and
// cannot cancel the column's own bold.
void AppendDBConditionFormatStyle(HDBConditionFormat* rule, HString& out) {
    if (rule == nullptr) return;
    AppendColor(out, "background-color", rule->GetValue("BgColor"));
    AppendColor(out, "color", rule->GetValue("Color"));
    if (rule->GetBold()) AppendDeclaration(out, "font-weight", "bold");
    if (rule->GetItalic()) AppendDeclaration(out, "font-style", "italic");
    if (rule->GetUnderline()) AppendDeclaration(out, "text-decoration", "underline");
}
