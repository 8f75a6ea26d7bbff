#ifndef SYSTEM_HBOOKMARKS_H_
#define SYSTEM_HBOOKMARKS_H_

// Bookmarks: titled links kept as stored objects (class "Object") in a
// "Links" list, for the whole suite under the main database's root object
// "Bookmark" and for a group under its own "Bookmark" child. A link holds
// "Name", "URL" (an allowed scheme, trimmed), "Memo", or, for a separator,
// only "Type". Free functions; nothing is written before the run commits.

#include <cstdint>

class HCGIArgs;
class HObject;
class HStringList;

// Fills a link from the request arguments. With "LinkType" reading
// "Separator" (ASCII case ignored) only "Type" is set (the argument's
// value). Otherwise "Name" (HServerException 10204 when blank), "URL"
// (HQorinException 14005 for a refused scheme, checked before the address is
// trimmed and stored; 10204 when blank) and "Memo"; "Type" is left alone. An
// absent argument reads as empty.
void SetBookmarkFromArgs(HObject* link, HCGIArgs& args);

// The main database's root object "Bookmark", or null.
HObject* GetBookmark();
// A new link at the end of "Bookmark" > "Links". A missing "Bookmark" is
// made (class "Object") and stored as the root child through the system
// object; HServerException 501 when it still cannot be found. "Links" is made
// (class "List") when missing.
HObject* NewBookmarkLink();
// A new link filled from the arguments; its object ID.
uint32_t AddBookmark(HCGIArgs& args);
// Refills the link of that ID; 501 when "Bookmark", "Links" or the link is
// missing. Answers 1.
int32_t ModifyBookmark(uint32_t oid, HCGIArgs& args);
// An imported row (name, address, memo): 10204 for a blank name or address,
// 14005 for a refused scheme (answered, nothing changed); else 0. The first
// link of the same "Name" is updated when its trimmed "URL" equals the
// trimmed address exactly; otherwise a new link is made.
int32_t ImportBookmark(const HStringList& row);
// The IDs of every link that is not a separator, ordered for a table of
// `columns` columns (at least 1) read row by row, whose columns list the
// links top to bottom in list order: column k takes N / C links, one more
// for the first N mod C columns. A new value list (class "Items") of the main
// database, attached to nothing; empty without links. A column count below 1
// counts as 1.
HObject* ArrangeBookmarkColumns(int32_t columns);

#endif  // SYSTEM_HBOOKMARKS_H_
