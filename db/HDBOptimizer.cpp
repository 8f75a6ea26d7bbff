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

void HDBObjectCreator::HDBObjectList::Add(HDBObjectCreator* object) {
    HPosition position = m_list.AddTail(object);
    auto [entry, added] = m_entries.try_emplace(object, Entry{position, 1});
    if (!added) ++entry->second.count;
}

void HDBObjectCreator::HDBObjectList::RemoveFirst(HDBObjectCreator* object, HPosition position) {
    m_list.RemoveAt(position);
    auto entry = m_entries.find(object);
    if (entry == m_entries.end()) return;
    if (--entry->second.count == 0) {
        m_entries.erase(entry);
    } else {
        entry->second.first = m_list.Find(object);
    }
}

bool HDBObjectCreator::HDBObjectList::Remove(HDBObjectCreator* object) {
    auto entry = m_entries.find(object);
    if (entry == m_entries.end()) return false;
    RemoveFirst(object, entry->second.first);
    return true;
}

void HDBObjectCreator::HDBObjectList::DestroyAll() {
    while (!m_list.IsEmpty()) {
        HPosition head = m_list.GetHeadPosition();
        auto* object = static_cast<HDBObjectCreator*>(m_list.GetAt(head));
        RemoveFirst(object, head);
        delete object;
    }
}

HDBObjectCreator::HDBObjectList::~HDBObjectList() { DestroyAll(); }

void DestroyDBObject(HDBObjectCreator* object) {
    if (object == nullptr) return;
    HDBObjectCreator::List().Remove(object);
    delete object;
}
