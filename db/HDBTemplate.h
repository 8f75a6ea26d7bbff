#ifndef DB_HDBTEMPLATE_H_
#define DB_HDBTEMPLATE_H_

// Database templates: stored copies of a database's definition (fields,
// views, queries, settings) without records, from which new databases are
// made. The data root "DB" holds the list "Templates" (HDBTemplates, stored
// class "DBTemplates"); each member (HDBTemplate, "DBTemplate": "Name",
// "Memo") has a database file of its own named by its object ID exactly as a
// database's file is named by its DID ("<data>/db/<TID>.dbmx"). The root
// "Database" of that file carries "Template" 1, copies of "Name", "Memo" and
// "MemoHtml", "RepairedCreateTimeIndex" 1 and the creation stamps "CTime",
// "MTime", "UID", "Creater".
//
// The rest of the program reaches the list through the data system's
// GetDBTemplates / FindDBTemplate / ForgetDBTemplateInner, which this code
// fills (RegisterDBTemplateHooks).
//
// File copies go through SQLite's online backup of a file that is committed
// and closed in this run, into a temporary name that is renamed into place
// when complete: a byte copy of a file another connection may be writing
// could be torn, and a half-written file must never carry the final name.

#include <cstdint>

#include "odb/HContainerList.h"
#include "odb/HTarget.h"

struct HDataSystemHooks;

class HDBTemplates : public HContainerList {
public:
    explicit HDBTemplates(HDatabase* database) : HContainerList(database) {}
    ~HDBTemplates() override;
    const char* GetClassName() override;
};

class HDBTemplate : public HTarget {
public:
    explicit HDBTemplate(HDatabase* database) : HTarget(database) {}
    ~HDBTemplate() override;

    // "Inner" (the data system's default mode) and "InnerRead" (read-only)
    // share one cache: the first mode asked for holds until it is forgotten.
    HObject* GetObject(const char* name) override;
    const char* GetClassName() override;

    // The cached inner root, else the template's file opened through the
    // data system in mode (-1 default, 1 read-only); HServerException 401
    // when it cannot be opened.
    HObject* GetInner(int32_t mode);
    // Drops the cached inner root; the file is not closed.
    void ForgetInner() { m_inner = nullptr; }
    // The cached inner root, or null (nothing is opened).
    HObject* GetCachedInner() const { return m_inner; }
    // "Memo" of the template and of its inner root; the inner's "MemoHtml"
    // := memoHtml when given, else the empty value.
    void SetMemo(const char* memo, const char* memoHtml);

private:
    HObject* m_inner = nullptr;
};

// The root's "Templates" when its stored class is "DBTemplates", else null
// (the data system's GetDBTemplates answers this).
HObject* GetDBTemplateList();
// The root's "Templates", made with class "DBTemplates" when missing.
HObject* GetOrCreateDBTemplates();
// The member of that ID when it is a "DBTemplate", else null (the data
// system's FindDBTemplate answers this).
HDBTemplate* FindDBTemplateIn(HObject* templates, uint32_t tid);

// With an inner root cached: commits its file with reload and forgets the
// inner root (every pointer into the file is stale afterwards).
// HServerException 403 when the commit fails.
void CloseTemplateFile(HDBTemplate* dbTemplate);
// When the data system holds the template's file open: commits it and
// closes it there, so that the file can be copied.
void ReleaseTemplateFile(HDBTemplate* dbTemplate);
// "Name" of the template and of its inner root.
void SetTemplateName(HDBTemplate* dbTemplate, const char* name);
// A blank name is refused with 10204 (HServerException), a name another
// member (ignoreID excepted) holds byte for byte with the bare int 13920.
// With raise the refusal propagates; without it the name is emptied.
void CheckTemplateName(HObject* templates, HString& name, bool raise, uint32_t ignoreID);

// A new template from database did: its definition without records,
// "CreatorIndex", task activities or mail-import settings. 401 when the
// database's file or the copy does not open, 502 when the copy fails, 501
// when the copy has no root "Database". Nothing of the template remains
// after a failure.
HDBTemplate* CreateTemplateFromDatabase(HObject* templates, uint32_t did, const char* name,
                                        const char* memo, const char* memoHtml);
// A new template from a database or template file (the upload layer's
// temporary file): brought to the current format, named after its root
// ("%s - %d" when taken), stripped of every setting that refers to the
// installation it came from.
HDBTemplate* ImportTemplateFile(HObject* templates, const char* path);
// A new database in folder (the root folder for null) from the template;
// answers its DID. 10204 for a blank name, the bare int 13701 for a name
// the folder holds, 402 when the file copy fails.
uint32_t CreateDatabaseFromTemplate(HDBTemplate* dbTemplate, HObject* folder, const char* name,
                                    const char* memo, const char* memoHtml);
// Removes the template from the list and the store, and queues its file
// (with ".mrr") and file directory for removal at the data system's commit.
void RemoveDBTemplate(HObject* templates, uint32_t tid);

// Copies the SQLite file source to destination through the online backup
// (a temporary file renamed into place); false when anything fails, the
// destination then untouched.
bool CopyDBFileOnline(const char* source, const char* destination);

// Fills the data system's template slots (called from
// RegisterDBApplicationHooks).
void RegisterDBTemplateHooks(HDataSystemHooks& hooks);

#endif  // DB_HDBTEMPLATE_H_
