#ifndef SYSTEM_HBOOKMARKS_H_
#define SYSTEM_HBOOKMARKS_H_

// Bookmarks: titled links kept as stored objects (class "Object") in a
// "Links" list, for the whole suite under the main database's "Bookmark"
// and for a group under its own "Bookmark" child. Free functions; nothing is
// written before the run commits.

class HCGIArgs;
class HObject;

// Fills a link from the request arguments. With "LinkType" reading
// "Separator" (ASCII case ignored) only "Type" is set (the argument's
// value). Otherwise "Name" (HServerException 10204 when blank), "URL"
// (HQorinException 14005 for a refused scheme, checked before the address is
// trimmed and stored; 10204 when blank) and "Memo"; "Type" is left alone. An
// absent argument reads as empty.
void SetBookmarkFromArgs(HObject* link, HCGIArgs& args);

#endif  // SYSTEM_HBOOKMARKS_H_
