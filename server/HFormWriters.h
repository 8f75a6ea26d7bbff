#ifndef SERVER_HFORMWRITERS_H_
#define SERVER_HFORMWRITERS_H_

// Writers of HTML form elements straight to the page output (WriteOutput):
// input tags and attributes, option lists, select elements for numbers,
// dates and times with Japanese unit suffixes (Shift_JIS), and the script
// block of the light-box image viewer. The date and time selects name their
// fields prefix.Year, .Month, .Day, .Hour, .Minute and .Second, from which
// the request reading composes the typed value. Numbers are written with
// "%d"; texts in attributes and options are HTML-escaped.

#include <cstdint>

#include "VESKTools/HDate.h"

// Input types of WriteInputType; any other value writes "text".
enum HInputType : int32_t {
    kInputCheckbox = 1,
    kInputRadio = 2,
    kInputImage = 3,
    kInputFile = 4,
    kInputButton = 5,
    kInputText = 0,
};

// "<input type=" and the type name (no quotes).
void WriteInputType(int32_t type);
// WriteInputType, then the attribute name="...".
void WriteInputTag(int32_t type, const char* name);
// WriteInputType, then WriteNumberAttribute("name", number).
void WriteInputTagNumbered(int32_t type, int32_t number);
// " " attribute "=\"" escaped text "\"".
void WriteAttribute(const char* attribute, const char* text);
// Nothing when n < 1, else " " attribute "=\"" n "\"".
void WriteNumberAttribute(const char* attribute, int32_t n);
void WriteValueAttribute(const char* text);
// " value=\"" n "\"" for any n.
void WriteNumberValueAttribute(int32_t n);
// " checked" when flag is non-zero.
void WriteChecked(int32_t flag);
// "<" tag / ">" / "</" tag ">".
void WriteTagStart(const char* tag);
void WriteTagEnd();
void WriteEndTag(const char* tag);
// One option line: the value attribute only when a text is given; the
// escaped text (the value without one) and "\n".
void WriteOption(const char* value, const char* text, int32_t selected);
// "<select name=\"" prefix "." field "\"", the onChange attribute when
// onChange is non-empty, ">\n".
void WriteSelectStart(const char* prefix, const char* field, const char* onChange);
// Options from `from` to `to` by `step` (a step below 1 counts as 1); with
// blankAtEight a blank option "--" before 8 (selected when `selected` lies
// outside the range); zeroPad writes "0" before values up to 9.
void WriteNumberOptions(int32_t from, int32_t to, int32_t selected, const char* suffix,
                        int32_t blankAtEight, int32_t zeroPad, int32_t step);
// The year ("年"; only when firstYear < lastYear), month ("月") and day ("日")
// selects of prefix.
void WriteDateSelects(const char* prefix, const HDate& date, int32_t allowBlank,
                      int32_t firstYear, int32_t lastYear, const char* onChange);
// The hour ("時"), minute ("分") and, withSeconds, second ("秒") selects of
// prefix. hour, minute and second are read as signed bytes.
void WriteTimeSelects(const char* prefix, int8_t hour, int8_t minute, int8_t second,
                      int32_t allowBlank, int32_t upTo23, int32_t minuteStep,
                      const char* onChange, int32_t withSeconds);
// True when the request argument "LoadLightbox" exists with a non-zero
// integer value.
bool IsLightboxRequested();
// The light-box script of the image (only when requested and the URL is not
// empty); answers id.
const char* WriteLightboxScript(const char* imageUrl, const char* title, const char* id);

#endif  // SERVER_HFORMWRITERS_H_
