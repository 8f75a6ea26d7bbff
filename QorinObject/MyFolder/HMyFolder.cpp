#include "QorinObject/MyFolder/HMyFolder.h"

#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HBTreeWalkDirection.h"
#include "odb/HObjectRegister.h"
#include "server/HServerContext.h"

static HObjectRegister<HMyFolder> s_registerMyFolder("MyFolder");
static HObjectRegister<HMyFolderMap> s_registerMyFolderMap("MyFolderMap");
static HObjectRegister<HMyFolderRelation> s_registerMyFolderRelation("MyFolderRelation");
static HObjectRegister<HMyFolderElement> s_registerMyFolderElement("MyFolderElement");

HMyFolder::HMyFolder(HDatabase* database) : HFolder(database) {}
HMyFolder::~HMyFolder() = default;
const char* HMyFolder::GetClassName() { return "MyFolder"; }

HMyFolderMap::HMyFolderMap(HDatabase* database) : HTimeStampMap(database) {}
HMyFolderMap::~HMyFolderMap() = default;
const char* HMyFolderMap::GetClassName() { return "MyFolderMap"; }

HMyFolderRelation::HMyFolderRelation(HDatabase* database)
    : HTimeStampRelation(database), m_folderRowSet(this) {}
HMyFolderRelation::~HMyFolderRelation() = default;
const char* HMyFolderRelation::GetClassName() { return "MyFolderRelation"; }
HBTreeCollection<HTimeStampItem>* HMyFolderRelation::GetRowSet() { return &m_folderRowSet; }

HMyFolderElement::HMyFolderElement(HDatabase* database) : HTarget(database) {}
HMyFolderElement::~HMyFolderElement() = default;
const char* HMyFolderElement::GetClassName() { return "MyFolderElement"; }

HMyFolderCollection::~HMyFolderCollection() { DestroyBase(); }

const HValue& HMyFolderCollection::Invoke(const char* name, HVector* args) {
    if (name == nullptr || HStrCmpNoCase(name, "GetOffsetItem") != 0) return HValue::Empty;
    return GetOffsetItem(args);
}

const HValue& HMyFolderCollection::GetOffsetItem(HVector* args) {
    if (args == nullptr || args->GetCount() < 1) return HValue::Empty;
    const int32_t offset = args->GetAt(0).GetInt();
    if (offset < 0 || m_map == nullptr) return HValue::Empty;
    Node* root = Root();
    if (root == nullptr) return HValue::Empty;

    HTimeStampItem* found = nullptr;
    {
        // In ascending key order from the first entry, whatever order the
        // map's pages use.
        HBTreeWalkDirection<HTimeStampItem> ascending(m_map, 0, true);
        if (root->FindKey(HValue::Empty, 0)) {
            for (int32_t position = 0; root->SeekItem(0); ++position) {
                HTimeStampItem* item = root->StepForward(nullptr);
                if (position == offset) {
                    found = item;
                    break;
                }
            }
        }
        root->ClearPath();
    }

    if (args->GetCount() >= 2) {
        const char* argumentName = args->GetAt(1).GetText();
        HCGIArgs& requestArgs = GetCGIArgs();
        HProperty* argument = requestArgs.Find(argumentName, nullptr);
        if (argument == nullptr) argument = requestArgs.Add(argumentName);
        if (found != nullptr) {
            argument->value.SetTimeStamp(found->key);
        } else {
            argument->value = HValue();
        }
    }
    HObject::SharedResult.SetInt(found != nullptr ? static_cast<int32_t>(found->oid) : 0);
    return HObject::SharedResult;
}
