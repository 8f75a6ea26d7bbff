#ifndef DB_HDBVIEWFORMAT_H_
#define DB_HDBVIEWFORMAT_H_

// The format object of a list-view column (an "Object": the "Formats"
// entry of a field column, or "Format" + item name for a record item):
//   "Cell":  "Width", "BgColor", "Align", "VAlign", "NoWrap", "Chop";
//   "Font":  "Size", "Color";
//   "Style": "Bold", "Italic", "Underline";
//   "FieldName" (the heading): "BgColor", "Color" (kept even when empty),
//            "Size", "NoWrap" (1 or absent);
//   "Thumbnail": "Thumbnail", "Width", "Height" (decimal text, empty
//            below 1);
//   on the format itself "Type" (date-time display) and "Inline";
//   "Conditions": the conditional formats ("DBConditionFormats").
// In "Cell", "Font", "Style", "Type" and "Inline" a 0 or an empty text is
// not stored (an existing value is removed), and a child left without
// values is removed.
//
// Colours and alignments end up in the pages' inline styles, so they are
// checked where they are written: a colour is "#" with 3 or 6 hexadecimal
// digits or a name of 1-32 ASCII letters; an alignment one of its
// keywords (no case); the empty text always passes.

#include <cstdint>

class HCGIArgs;
class HString;
class HObject;
class HValue;

// --- Style texts. -----------------------------------------------------------------------------
bool IsDBColorText(const char* text);
bool IsDBAlignText(const char* text);   // left, center, right
bool IsDBVAlignText(const char* text);  // top, middle, bottom, baseline
// HServerException 101 when the text does not pass.
void CheckDBColorText(const char* text);
void CheckDBAlignText(const char* text);
void CheckDBVAlignText(const char* text);

// --- Column format objects. -------------------------------------------------------------------
// integer: by field ID; text: by item name; HServerException 101 else.
HObject* GetOrCreateViewColumnFormat(HObject* view, const HValue& column);
HObject* GetOrCreateViewFieldFormatByID(HObject* view, uint32_t fid);
HObject* GetOrCreateViewItemFormatByName(HObject* view, const char* name);

void SetViewCellFormat(HObject* format, int32_t width, const char* bgColor, const char* align,
                       const char* vAlign, int32_t noWrap, int32_t chop);
void SetViewFontFormat(HObject* format, int32_t size, const char* color);
void SetViewStyleFormat(HObject* format, int32_t bold, int32_t italic, int32_t underline);
void SetViewFieldNameFormat(HObject* format, const char* bgColor, int32_t size,
                            const char* color, bool noWrap);
void SetViewThumbnailFormat(HObject* format, int32_t thumbnail, int32_t width, int32_t height);

// The request handlers of the format pages.
void SetDBViewColumnFormat(uint32_t did, uint32_t vid, const HValue& column, HCGIArgs& args);
void SetDBViewColumnFormats(uint32_t did, uint32_t vid, HCGIArgs& args);

void CopyViewColumnFormat(HObject* target, HObject* source);

// The inline style of a column's cells ("Cell", "Font" colour, "Style")
// and of a matching rule ("BgColor", "Color", "Bold", "Italic",
// "Underline"), as CSS declarations appended to out. A stored colour or
// alignment that is no valid style text is left out, so a damaged or
// imported value never reaches a page's markup. For the pages' format
// names (the database templates read them through these).
class HDBConditionFormat;
void AppendDBViewCellStyle(HObject* format, HString& out);
void AppendDBConditionFormatStyle(HDBConditionFormat* rule, HString& out);

// Which settings apply to a column.
class HDBFormatFieldChecker {
public:
    virtual ~HDBFormatFieldChecker() = default;
};

class HDBViewFormatFieldChecker : public HDBFormatFieldChecker {
public:
    // Fills the flags for the column of database did; answers thumbnail.
    // HServerException 501 (field missing), HQorinException 13702 (field
    // of unknown type).
    virtual bool Check(uint32_t did, const HValue& column);

    bool chop = false;
    bool wrap = false;
    bool size = false;
    bool color = false;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool type = false;
    bool thumbnail = false;

    // The flags for a column of type code c (type: the date-time choice).
    void CheckType(int32_t c, bool dateTimeType);
};

#endif  // DB_HDBVIEWFORMAT_H_
