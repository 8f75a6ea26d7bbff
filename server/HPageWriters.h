#ifndef SERVER_HPAGEWRITERS_H_
#define SERVER_HPAGEWRITERS_H_

// The escaping writers of the output channel: embedded values go out as HTML,
// as CSV cell text or as plain file text, byte by byte to the capture buffer
// or, without capture, to the output stream in short pieces that give it the
// same bytes, buffer fills and flushes as single bytes would; never through
// an intermediate string. Null texts write nothing.

#include "VESKTools/HString.h"

// "<" -> "&lt;", ">" -> "&gt;", '"' -> "&quot;"; "&" -> "&amp;" only with
// escapeAmpersand, "'" -> "&#39;" only with escapeApostrophe; a CR directly
// before a LF is dropped (a lone CR is kept); other bytes unchanged.
void WriteHtmlEscaped(const char* text, bool escapeAmpersand = false,
                      bool escapeApostrophe = false);
// '"' written twice, every CR dropped, LF as "&#010;" (dropped instead when
// the system object's OmitCsvLineFeeds answers true). The enclosing quotes of
// the cell come from the template.
void WriteCsvText(const char* text);
// Every CR dropped, LF written as CR LF.
void WriteFileText(const char* text);
// out := text with '"' -> "&quot;", "&" -> "&amp;", "<" -> "&lt;",
// ">" -> "&gt;" and a CR before a LF dropped.
void EscapeHtmlToString(const char* text, HString& out);

// The writer of an embedded value in the current output mode: WriteCsvText
// while the System switch "CSV" is on, else WriteFileText while "File" is on,
// else HTML with "<", ">", '"' and also "'" escaped ("&" kept). The template
// engine writes every embed whose name does not begin with "_" through it.
void WriteEmbedText(const char* text);

#endif  // SERVER_HPAGEWRITERS_H_
