#ifndef SERVER_HHTMLTOTEXT_H_
#define SERVER_HHTMLTOTEXT_H_

// Plain text of an HTML text, with the line structure its block elements
// imply: the editor of rich-text values stores it beside the sanitized HTML.
// All patterns are matched without regard to ASCII case.

#include "VESKTools/HHashMap.h"
#include "VESKTools/HString.h"

// out := the plain text of html: layout normalized, "<br>" and "<hr>" as
// line feeds, other tags removed, "&nbsp;", "&lt;", "&gt;", "&quot;" and
// "&amp;" decoded (in that order).
void HtmlToPlainText(const char* html, HString& out);

// Line breaks removed, inline tags removed (their content kept), blanks
// around tags removed, line feeds put around block elements, table cells
// joined by a space and rows by a line feed.
void NormalizeHtmlLayout(HString& text);

// Removes every start or end tag whose name is a key of names (the map's
// case rule applies), keeping what lies between.
void RemoveTagsInSet(HString& text, const HHashMapStringToString& names);

// The ASCII letters after "<" or "</" of a tag text; true when there is at
// least one.
bool GetTagName(const char* tag, HString& out);

#endif  // SERVER_HHTMLTOTEXT_H_
