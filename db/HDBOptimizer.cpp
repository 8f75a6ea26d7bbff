#include "db/HDBOptimizer.h"

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "odb/HSQLiteDatabase.h"
#include "system/HDataSystemServices.h"

void HDBOptimizer::Optimize(uint32_t databaseID, int32_t flag) {
    HString path;
    GetDBDatabaseFilePath(path, databaseID);
    OptimizeFile(path.GetText(), flag);
    AfterOptimize(databaseID);
}

void HDBOptimizer::OptimizeFile(const char* path, int32_t) {
    HSQLiteDatabase database;
    HFileException error;
    // A file that stays busy or fails is left as it was, unreported.
    database.Vacuum(path, &error);
}

void HDBOptimizer::AfterOptimize(uint32_t) {}

void HDBTemplateOptimizer::AfterOptimize(uint32_t) {}

HDBObjectCreator::HDBObjectCreator() { List().Add(this); }

HDBObjectCreator::~HDBObjectCreator() = default;

HDBObjectCreator::HDBObjectList& HDBObjectCreator::List() {
    static HDBObjectList list;
    return list;
}

bool HDBObjectCreator::HDBObjectList::Remove(HDBObjectCreator* object) {
    HPosition position = m_list.Find(object);
    if (position == nullptr) return false;
    m_list.RemoveAt(position);
    return true;
}

void HDBObjectCreator::HDBObjectList::DestroyAll() {
    while (!m_list.IsEmpty()) {
        HPosition head = m_list.GetHeadPosition();
        auto* object = static_cast<HDBObjectCreator*>(m_list.GetAt(head));
        m_list.RemoveAt(head);
        delete object;
    }
}

HDBObjectCreator::HDBObjectList::~HDBObjectList() { DestroyAll(); }

void DestroyDBObject(HDBObjectCreator* object) {
    if (object == nullptr) return;
    HDBObjectCreator::List().Remove(object);
    delete object;
}
