/*
 * Creates, edits, imports and lays out the links kept under the main database's "Bookmark" object.
 * Adding and importing get new links from NewBookmarkLink, which makes missing containers first,
 * while editing finds an existing link by its ID. Request arguments are set on the link one by one
 * as they are checked; an imported row is checked whole before any object is touched. The column
 * layout only reads the links and returns their IDs in a new list.
 */
#include "system/HBookmarks.h"

#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "server/HFieldParsers.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"
#include "system/HSystemSettings.h"

namespace {

const HValue& Argument(HCGIArgs& args, const char* name) {
    HProperty* argument = args.Find(name, nullptr);
    return argument != nullptr ? argument->value : HValue::Empty;
}

// HServerException 10204 would be raised for the text.
bool IsBlank(const HString& text) {
    try {
        // CheckNotBlank reports by throwing. Catching it here lets ImportBookmark answer a code
        // for a bad row instead of ending in an exception.
        CheckNotBlank(text);
    } catch (const HServerException&) {
        return true;
    }
    return false;
}

bool IsSeparator(HObject* link) {
    return HStrCmpNoCase(link->GetValue("Type").GetText(), "Separator") == 0;
}

// "Bookmark" > "Links" when both exist, else null.
HObject* FindLinks() {
    // Makes nothing, unlike NewBookmarkLink, so a mere lookup leaves the database as it was.
    HObject* bookmark = GetBookmark();
    return bookmark != nullptr ? bookmark->GetObject("Links") : nullptr;
}

}  // namespace

void SetBookmarkFromArgs(HObject* link, HCGIArgs& args) {
    if (link == nullptr) return;
    const HValue& type = Argument(args, "LinkType");
    if (HStrCmpNoCase(type.GetText(), "Separator") == 0) {
        link->SetValue("Type", type);
        return;
    }
    const HValue& name = Argument(args, "Name");
    link->SetValue("Name", name);
    CheckNotBlank(HString(name.GetText()));

    HString url(Argument(args, "URL").GetText());
    if (!IsAllowedURLScheme(url.GetText(), true)) HTHROW(HQorinException, 14005);
    url.TrimLeft();
    url.TrimRight();
    HValue address;
    address.SetString(url);
    link->SetValue("URL", address);
    CheckNotBlank(url);
    link->SetValue("Memo", Argument(args, "Memo"));
}

HObject* GetBookmark() { return GetGeneralSystem()->GetObject("Bookmark"); }

HObject* NewBookmarkLink() {
    HObject* bookmark = GetBookmark();
    if (bookmark == nullptr) {
        HGeneralSystem* system = GetGeneralSystem();
        system->SetObject("Bookmark", NewObjectInDatabase("Object", "Tamvik"));
        // Read back rather than kept from the line above, so that links are added to the object
        // the system really holds.
        bookmark = system->GetObject("Bookmark");
        if (bookmark == nullptr) throw HServerException(501);
    }
    HObject* links = GetOrCreateChild(bookmark, "Links", HTYPE_COLLECTION, "List");
    HObject* link = NewObjectOfClass("Object", links);
    if (RequireCollection(links)->Add(link) == 0) throw HServerException(502);
    return link;
}

uint32_t AddBookmark(HCGIArgs& args) {
    HObject* link = NewBookmarkLink();
    SetBookmarkFromArgs(link, args);
    return link->GetOID();
}

int32_t ModifyBookmark(uint32_t oid, HCGIArgs& args) {
    HObject* bookmark = GetBookmark();
    if (bookmark == nullptr) throw HServerException(501);
    // No class name is passed, unlike in NewBookmarkLink: editing needs a list that already
    // exists.
    HObject* links = GetOrCreateChild(bookmark, "Links", HTYPE_COLLECTION, nullptr);
    SetBookmarkFromArgs(GetChildByOID(links, oid, 0), args);
    return 1;
}

int32_t ImportBookmark(const HStringList& row) {
    // Each NextListString call moves the position on, so the three reads must stay in the row's
    // order. Only the address is copied, because it is trimmed below.
    HPosition position = row.GetHeadPosition();
    const HString& name = NextListString(row, position);
    HString url(NextListString(row, position));
    const HString& memo = NextListString(row, position);
    // Both refusals come before the first lookup or change, so a refused row does not even leave
    // an empty "Links" behind.
    if (IsBlank(name) || IsBlank(url)) return 10204;
    if (!IsAllowedURLScheme(url.GetText(), true)) return 14005;
    url.TrimLeft();
    url.TrimRight();

    HObject* link = nullptr;
    if (HObject* links = FindLinks()) {
        HObject* same = FindChildByProperty(links, name.GetText(), "Name", 0);
        if (same != nullptr) {
            HString stored(same->GetValue("URL").GetText());
            stored.TrimLeft();
            stored.TrimRight();
            if (std::strcmp(stored.GetText(), url.GetText()) == 0) link = same;
        }
    }
    if (link == nullptr) link = NewBookmarkLink();
    link->SetStringValue("Name", name);
    link->SetStringValue("URL", url);
    link->SetStringValue("Memo", memo);
    return 0;
}

HObject* ArrangeBookmarkColumns(int32_t columns) {
    if (columns < 1) columns = 1;
    HObject* result = NewObjectInDatabase("Items", "Tamvik");
    auto* values = AsVector(result);
    HObject* links = FindLinks();
    HCollection* members = AsCollection(links);
    if (values == nullptr || members == nullptr) return result;

    // Collected first because the layout needs the final count, without separators, before it can
    // place the first link.
    HPtrList linkObjects;
    for (HIterator* it = members->GetIterator(); it != nullptr && it->HasNext();) {
        HObject* link = it->GetNext();
        if (link != nullptr && !IsSeparator(link)) linkObjects.AddTail(link);
    }
    const int32_t count = linkObjects.GetCount();
    // Placeholders (a value list stores no empty values), each replaced
    // below.
    for (int32_t i = 0; i < count; ++i) values->Add(HValue(0));
    // With 7 links and 3 columns, perColumn is 2 and longer is 1, so the columns hold 3, 2 and 2
    // links. The links go in turn to places 0, 3, 6, then 1, 4, then 2, 5. Read row by row, the
    // list is then 1 4 6, 2 5 7, 3.
    const int32_t perColumn = count / columns;
    const int32_t longer = count % columns;
    int32_t column = 0, row = 0, place = 0;
    for (HPosition pos = linkObjects.GetHeadPosition(); pos != nullptr;) {
        HObject* link = static_cast<HObject*>(linkObjects.GetNext(pos));
        values->SetAt(place, HValue(static_cast<int32_t>(link->GetOID())));
        ++row;
        // row already counts the link just placed. While the column has room, the next link goes
        // one table row down, which is `columns` places on; otherwise it starts at the top of the
        // next column. As the longer columns come first, every place stays below count and is
        // filled once.
        if (row < perColumn + (column < longer ? 1 : 0)) {
            place += columns;
        } else {
            ++column;
            place = column;
            row = 0;
        }
    }
    return result;
}
