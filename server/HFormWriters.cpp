/*
 * Writes HTML form elements piece by piece to the page output, keeping no state between calls. The
 * input and tag writers leave the tag open, so the caller adds attributes and then closes it with
 * WriteTagEnd. The date and time selects are built from WriteSelectStart, an optional blank option
 * and WriteNumberOptions, followed by the closing tag. The light-box writer stands apart: it looks
 * at the request arguments first and writes a script block only when asked to.
 */
#include "server/HFormWriters.h"

#include "VESKTools/HItems.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HString.h"
#include "server/HOutputBuffer.h"
#include "server/HPageWriters.h"
#include "server/HServerContext.h"
#include "server/HStringOps.h"

namespace {

// The unit suffixes in Shift_JIS.
constexpr const char kYear[] = "\x94\x4e";
constexpr const char kMonth[] = "\x8c\x8e";
constexpr const char kDay[] = "\x93\xfa";
constexpr const char kHour[] = "\x8e\x9e";
constexpr const char kMinute[] = "\x95\xaa";
constexpr const char kSecond[] = "\x95\x62";

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Writes an option with an empty value, labelled "--" and the unit. It is not marked selected; it
// comes first in its list, so a browser shows it when no other option is marked.
void WriteBlankOption(bool allowBlank, const char* suffix) {
    if (!allowBlank) return;
    WriteOutput("<option value=\"\">--");
    WriteOutput(suffix);
    WriteOutput("\n");
}

}  // namespace

// The type name is written without quotes, so whatever follows must begin with a space, as the
// attribute writers do, or with the closing ">".
void WriteInputType(int32_t type) {
    WriteOutput("<input type=");
    switch (type) {
        case kInputCheckbox: WriteOutput("checkbox"); break;
        case kInputRadio: WriteOutput("radio"); break;
        case kInputImage: WriteOutput("image"); break;
        case kInputFile: WriteOutput("file"); break;
        case kInputButton: WriteOutput("button"); break;
        default: WriteOutput("text"); break;
    }
}

void WriteInputTag(int32_t type, const char* name) {
    WriteInputType(type);
    WriteAttribute("name", name);
}

void WriteInputTagNumbered(int32_t type, int32_t number) {
    WriteInputType(type);
    WriteNumberAttribute("name", number);
}

void WriteAttribute(const char* attribute, const char* text) {
    WriteOutput(" ");
    WriteOutput(OrEmpty(attribute));
    WriteOutput("=\"");
    WriteHtmlEscaped(text);
    WriteOutput("\"");
}

// Zero and negative numbers leave the attribute out altogether; WriteNumberValueAttribute is the
// one to use where 0 has to appear.
void WriteNumberAttribute(const char* attribute, int32_t n) {
    if (n < 1) return;
    WriteOutput(" ");
    WriteOutput(OrEmpty(attribute));
    WriteOutputFormat("=\"%d\"", n);
}

void WriteValueAttribute(const char* text) { WriteAttribute("value", text); }

void WriteNumberValueAttribute(int32_t n) { WriteOutputFormat(" value=\"%d\"", n); }

void WriteChecked(int32_t flag) {
    if (flag != 0) WriteOutput(" checked");
}

void WriteTagStart(const char* tag) {
    WriteOutput("<");
    WriteOutput(OrEmpty(tag));
}

void WriteTagEnd() { WriteOutput(">"); }

void WriteEndTag(const char* tag) {
    WriteOutput("</");
    WriteOutput(OrEmpty(tag));
    WriteOutput(">");
}

void WriteOption(const char* value, const char* text, int32_t selected) {
    WriteOutput("<option");
    // Without a separate text the option needs no value attribute, because a browser then submits
    // the option's own text.
    if (text != nullptr) WriteValueAttribute(value);
    if (selected != 0) WriteOutput(" selected");
    WriteOutput(">");
    WriteHtmlEscaped(text != nullptr ? text : value);
    WriteOutput("\n");
}

// Leaves the select element open: the caller writes the options and the "</select>".
void WriteSelectStart(const char* prefix, const char* field, const char* onChange) {
    WriteOutput("<select name=\"");
    WriteOutput(OrEmpty(prefix));
    WriteOutput(".");
    WriteOutput(OrEmpty(field));
    WriteOutput("\"");
    if (onChange != nullptr && *onChange != '\0') {
        WriteOutput(" onChange=\"");
        WriteOutput(onChange);
        WriteOutput("\"");
    }
    WriteOutput(">\n");
}

void WriteNumberOptions(int32_t from, int32_t to, int32_t selected, const char* suffix,
                        int32_t blankAtEight, int32_t zeroPad, int32_t step) {
    // A step below 1 would never reach the end of the range.
    if (step < 1) step = 1;
    suffix = OrEmpty(suffix);
    // The counter is 64 bits wide so that adding the step cannot overflow when the range ends near
    // the largest int32_t; a 32-bit counter could never pass an end of 2147483647. A range with
    // from above to writes nothing.
    for (int64_t v = from; v <= to; v += step) {
        const int32_t value = static_cast<int32_t>(v);
        // The blank appears only if the steps land on 8: 0, 1, 2 and so on do, 0, 5, 10 do not.
        if (value == 8 && blankAtEight != 0) {
            WriteOutput("<option value=\"\"");
            if (selected < from || selected > to) WriteOutput(" selected");
            WriteOutput(">--");
            WriteOutput(suffix);
            WriteOutput("\n");
        }
        WriteOutputFormat("<option value=%d", value);
        WriteOutput(value == selected ? " selected>" : ">");
        // Padding touches the label only: 5 is shown as "05" but submitted as "5".
        if (zeroPad != 0 && value <= 9) WriteOutput("0");
        WriteOutputFormat("%d", value);
        WriteOutput(suffix);
        WriteOutput("\n");
    }
}

void WriteDateSelects(const char* prefix, const HDate& date, int32_t allowBlank,
                      int32_t firstYear, int32_t lastYear, const char* onChange) {
    if (firstYear < lastYear) {
        WriteSelectStart(prefix, "Year", onChange);
        // A set year outside the range gets an option of its own at the top, so that showing the
        // form does not lose it. With 2005 and a range of 2010 to 2020 no option is marked
        // selected, and the browser therefore falls back on the first one, 2005.
        if (date.year != HDate::kUnsetYear && (date.year < firstYear || date.year > lastYear)) {
            WriteOutputFormat("<option value=%d>%d", date.year, date.year);
            WriteOutput(kYear);
            WriteOutput("\n");
            if (allowBlank == 0) {
                // This "----" line carries the same year as its value, so choosing it still
                // submits 2005 in the example above, not a blank.
                WriteOutputFormat("<option value=%d>----", date.year);
                WriteOutput(kYear);
                WriteOutput("\n");
            }
        }
        if (allowBlank != 0) {
            WriteOutput("<option value=\"\">----");
            WriteOutput(kYear);
            WriteOutput("\n");
        }
        WriteNumberOptions(firstYear, lastYear, date.year, kYear, 0, 0, 1);
        WriteOutput("</select>");
    }
    WriteSelectStart(prefix, "Month", onChange);
    WriteBlankOption(allowBlank != 0, kMonth);
    WriteNumberOptions(1, 12, date.month, kMonth, 0, 0, 1);
    WriteOutput("</select>");
    WriteSelectStart(prefix, "Day", onChange);
    WriteBlankOption(allowBlank != 0, kDay);
    // The list has 31 days whatever the month, so a combination such as 31 April can be submitted.
    WriteNumberOptions(1, 31, date.day, kDay, 0, 0, 1);
    WriteOutput("</select>");
}

void WriteTimeSelects(const char* prefix, int8_t hour, int8_t minute, int8_t second,
                      int32_t allowBlank, int32_t upTo23, int32_t minuteStep,
                      const char* onChange, int32_t withSeconds) {
    const int32_t lastHour = upTo23 != 0 ? 23 : 24;
    WriteSelectStart(prefix, "Hour", onChange);
    WriteBlankOption(allowBlank != 0, kHour);
    // allowBlank also serves as blankAtEight, so a list that allows blanks has one at the top and
    // another before 8. The second is marked selected when the hour lies outside the list, for
    // example a negative one, or 24 when the list ends at 23.
    WriteNumberOptions(0, lastHour, hour, kHour, allowBlank, 0, 1);
    // Empty options even out the length of the list. With blanks it comes to 29 either way: 2
    // blanks, 24 hours and 3 fillers, or 2 blanks, 25 hours and 2 fillers. Without blanks it is
    // 28: 24 and 4, or 25 and 3.
    int32_t fillers = 3 + (allowBlank == 0 ? 1 : 0) - (lastHour == 24 ? 1 : 0);
    for (; fillers > 0; --fillers) WriteOutput("<option>\n");
    WriteOutput("</select>");

    const int32_t step = minuteStep > 1 ? minuteStep : 1;
    WriteSelectStart(prefix, "Minute", onChange);
    WriteBlankOption(allowBlank != 0, kMinute);
    // Minutes start at 0 and go up by the step, so 15 offers 00, 15, 30 and 45.
    WriteNumberOptions(0, 59, minute, kMinute, 0, 1, step);
    WriteOutput("</select>");

    if (withSeconds == 0) return;
    WriteSelectStart(prefix, "Second", onChange);
    WriteBlankOption(allowBlank != 0, kSecond);
    WriteNumberOptions(0, 59, second, kSecond, 0, 1, 1);
    WriteOutput("</select>");
}

bool IsLightboxRequested() {
    HProperty* argument = GetCGIArgs().Find("LoadLightbox", nullptr);
    return argument != nullptr && argument->value.GetInt() != 0;
}

const char* WriteLightboxScript(const char* imageUrl, const char* title, const char* id) {
    // id comes back unchanged on each path, even when it is null, so the call can stand where the
    // id itself is wanted; only the script's names use the empty text instead.
    if (!IsLightboxRequested() || imageUrl == nullptr || *imageUrl == '\0') return id;
    const char* idText = OrEmpty(id);
    HString init;
    HString box;
    init.Format("zup_initLightBox%s", idText);
    box.Format("zup_lightBox%s", idText);
    HString url(imageUrl);
    // The URL and the title end up inside single-quoted script strings, so both are encoded before
    // they are written.
    JsEncodeString(url);
    HString caption(OrEmpty(title));
    JsEncodeString(caption);
    WriteOutput("\n");
    WriteOutput("<script language=\"JavaScript\" type=\"text/javascript\">\n");
    WriteOutput("<!--\n");
    WriteOutputFormat("%s = function(){\n", init.GetText());
    WriteOutputFormat("%s = new zup_Lightbox({\n", box.GetText());
    WriteOutputFormat("id: '%s',\n", box.GetText());
    // The image data may be longer than the formatted writer's buffer.
    WriteOutput("dataSource: {zup_img");
    WriteOutput(idText);
    WriteOutput(":{url:'");
    WriteOutput(url.GetText());
    WriteOutput("', title:'");
    WriteOutput(caption.GetText());
    WriteOutput("'}}\n");
    WriteOutput("});\n");
    WriteOutput("}\n");
    // The function written above only runs at window load. The page must have loaded the
    // YAHOO.util.Event script before this line, while zup_Lightbox need not exist until the load
    // event.
    WriteOutputFormat("YAHOO.util.Event.on(window, 'load', %s);\n", init.GetText());
    WriteOutput("// -->\n");
    WriteOutput("</script>\n");
    return id;
}
