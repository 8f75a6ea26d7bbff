#ifndef SERVER_HTEXTTOHTML_H_
#define SERVER_HTEXTTOHTML_H_

// Multi-line Shift_JIS text written to the page as HTML: lines become
// breaks, runs of spaces and tabs keep their layout, and URLs, links to this
// program and mail addresses become links. The template statement "view"
// writes through WriteTextAsHtml. Everything goes out through the page
// output (WriteOutput).

#include <cstdint>

#include "VESKTools/HString.h"

// Link kinds of FindLinkInText.
enum HTextLinkKind : int32_t { kTextLinkNone = 0, kTextLinkUrl = 1, kTextLinkMail = 2 };

// The text as HTML: an empty text writes "<br>\n". Lines end at LF (at
// "&#010;" when the text holds no LF but that entity); each line ending at a
// separator is written with WriteLinkedLine(line, noBreak), the rest after
// the last separator (when not empty) without a break. `unused` is kept for
// the callers' sake and ignored.
void WriteTextAsHtml(const char* text, int32_t unused = 0, bool noBreak = false);

// One line (length bytes) as HTML with links; "<br>\n" follows unless
// noBreak.
void WriteLinkedLine(const char* line, int32_t length, bool noBreak);

// The first link of text (length bytes; the text must be NUL-terminated at
// or after length): "https://", "http://", the script name or an alias
// followed by "?", or a mail address (address bytes before "@"), the
// earliest winning. *start gets its offset and *prefixLength the bytes of
// its fixed beginning (the scheme, the script name with its "?", or the
// address up to and including the "@").
HTextLinkKind FindLinkInText(const char* text, int32_t length, int32_t* start,
                             int32_t* prefixLength);

// Text with "<", ">" and '"' escaped and a CR before LF dropped; spaces in
// runs and at column 0 as "&nbsp;", tabs as "&nbsp;" up to the next multiple
// of 8 (both unchanged for Netscape 3 or later). Answers the columns the tabs
// added beyond one each.
int32_t WriteHtmlEscapedSpaces(const char* text, int32_t length, int32_t column);

// Reads the server's script name and script aliases once per process.
void LoadLinkContext();
// Forgets them, so that the next use reads them again (tests).
void ResetLinkContext();

#endif  // SERVER_HTEXTTOHTML_H_
