#ifndef SCRIPT_INTERNAL_SCRIPTOUTPUT_H_
#define SCRIPT_INTERNAL_SCRIPTOUTPUT_H_

// The engine's writers: text escaped for HTML, and embedded values through
// the writer of the output mode (CSV, file text or HTML).

namespace script_output {

// "<", ">" and "\"" escaped ("&" stays); a CR directly before an LF
// dropped.
void WriteHtml(const char* text);
// The writer of the current output mode for an embedded value.
void WriteEmbed(const char* text);
// Text shown as HTML by "view" (lines as breaks, spaces kept, URLs and mail
// addresses as links); empty text "<br>\n".
void WriteTextAsHtml(const char* text);
// True when the request comes from MSIE ("view" writes a larger font).
bool IsMSIE();

}  // namespace script_output

#endif  // SCRIPT_INTERNAL_SCRIPTOUTPUT_H_
