#ifndef QORINOBJECT_MYFOLDER_HMYFOLDER_H_
#define QORINOBJECT_MYFOLDER_HMYFOLDER_H_

// The stored classes of a user's personal cabinet (my folders), each owned
// by the user's personal database and registered under its stored class:
//   HMyFolder          "MyFolder"          a personal folder (system folders
//                                          have no "Name")
//   HMyFolderMap       "MyFolderMap"       every element of the user, keyed
//                                          by "CTime"; owns its members
//   HMyFolderRelation  "MyFolderRelation"  a folder's elements ("Elements",
//                                          "WhatsNew", "Deletes"), a
//                                          time-keyed relation map
//   HMyFolderElement   "MyFolderElement"   a received or sent mail, a
//                                          message element or a memo
// HMyFolderCollection is the row set of HMyFolderRelation; it is not stored.

#include <cstdint>

#include "QorinObject/Cabinet/HFolder.h"
#include "odb/HTarget.h"
#include "odb/HTimeStampMap.h"

class HMyFolder : public HFolder {
public:
    explicit HMyFolder(HDatabase* database);
    ~HMyFolder() override;

    const char* GetClassName() override;
};

class HMyFolderMap : public HTimeStampMap {
public:
    explicit HMyFolderMap(HDatabase* database);
    ~HMyFolderMap() override;

    const char* GetClassName() override;
};

// The row set of a folder's element relation. Besides the paging of the
// time-stamp row set it answers the script command "GetOffsetItem".
class HMyFolderCollection : public HBTreeCollection<HTimeStampItem> {
public:
    explicit HMyFolderCollection(Map* map) : HBTreeCollection<HTimeStampItem>(map) {}
    ~HMyFolderCollection() override;

    // "GetOffsetItem" (no case): GetOffsetItem; any other name the empty
    // value.
    const HValue& Invoke(const char* name, HVector* args) override;
    // Arguments (offset [, argument name]): the object ID of the entry at
    // that 0-based position counted from the smallest key, as an integer; 0
    // past the last entry. With a name, the request argument of that name
    // (added when missing) becomes the entry's key, or empty when there is
    // no such entry. The empty value without arguments, for a negative
    // offset, without a map or with an empty tree. HToolsException 1 when a
    // tree node is missing on the way.
    const HValue& GetOffsetItem(HVector* args);
};

class HMyFolderRelation : public HTimeStampRelation {
public:
    explicit HMyFolderRelation(HDatabase* database);
    ~HMyFolderRelation() override;

    const char* GetClassName() override;
    // The relation's own HMyFolderCollection, in place of the plain row set.
    HBTreeCollection<HTimeStampItem>* GetRowSet() override;

private:
    HMyFolderCollection m_folderRowSet;
};

class HMyFolderElement : public HTarget {
public:
    explicit HMyFolderElement(HDatabase* database);
    ~HMyFolderElement() override;

    const char* GetClassName() override;
};

#endif  // QORINOBJECT_MYFOLDER_HMYFOLDER_H_
