#ifndef QORINOBJECT_PROJECT_HPROJECTMODEL_H_
#define QORINOBJECT_PROJECT_HPROJECTMODEL_H_

// The projects' stored classes.
//
// A project is an entry of the main database's "Projects" list ("Object":
// "Name" and the member relation "Users"; its object ID is the project ID,
// "PID") and a record ("Project") in the Project database's "Projects" map
// under that ID. The record owns "ThemeSet", "TaskSet" and "DocSet" (every
// theme, task and document of the project, by object ID), "Items" (task
// item definitions), "Users" (one entry per member who took part, with the
// notice marks), "Links", "Milestone" and "Logo". The tree is made of the
// one-to-many relations "Themes", "Tasks" and "Documents" (back link
// "Parent") between the project, its themes and tasks; a task's "Members"
// relate it to project-user entries, whose "Tasks" keep it ordered by dates.
//
// The tree records carry a transient view state that is never stored and is
// reset whenever the record is loaded: "ViewDate", "ViewMonth" (the window
// of the schedule values) and the flags "Enable" (set), "Child" and "Next"
// (clear) of the tree filter.

#include <cstdint>
#include <vector>

#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HContainerList.h"
#include "odb/HDWordMap.h"
#include "odb/HRecord.h"
#include "odb/HRelation.h"
#include "odb/HTarget.h"
#include "odb/HValues.h"

// "ProjectList": the list of all projects in the main database. Answers the
// invoked operation "ChangeOrderAll" (below).
class HProjectList : public HContainerList {
public:
    explicit HProjectList(HDatabase* database);
    ~HProjectList() override;
    const char* GetClassName() override;
    // "ChangeOrderAll" with one argument, the name N of a request argument:
    // every request argument named N (no case), in argument order, moves the
    // member of that object ID to the head, so the named members end first
    // in the reverse order of the arguments. On the web the global list is
    // reordered only by the administrator (HServerException 10104) and a
    // user's own list only by that user (10103). Other names: nothing.
    const HValue& Invoke(const char* name, HVector* args) override;

protected:
    // Raises when the login user may not reorder this list.
    virtual void CheckReorderRight();
};

// "ProjectRelationList": a user's own list of projects (relation "Projects"
// of a user, back name "Users"); a relation list that keeps its members'
// back links and refuses Link and Unlink.
class HProjectRelationList : public HProjectList, public HRelation {
public:
    explicit HProjectRelationList(HDatabase* database);
    ~HProjectRelationList() override;
    // 6 answers the HRelation part; other numbers as HContainerList.
    void* QueryType(int32_t type) override;
    const char* GetClassName() override;
    int32_t Link(HObject* object) override;
    int32_t Unlink(HObject* object) override;
    int32_t OnAdd(HObject* object) override;
    int32_t OnRemove(HObject* object) override;

protected:
    void CheckReorderRight() override;
};

// "ProjectObject": the common base of the project record, themes and tasks.
class HProjectObject : public HRecord {
public:
    explicit HProjectObject(HDatabase* database);
    ~HProjectObject() override;
    const char* GetClassName() override;
    // "Class", the six spans, "Enable", "Child", "Next", "PathString",
    // "PathWay"; any other name is the stored property.
    const HValue& GetValue(const char* name) override;
    // "ViewDate", "ViewMonth" (held, not stored), "Enable", "Child", "Next"
    // (a flag set by a non-empty value); any other name is stored.
    void SetValue(const char* name, const HValue& value) override;
    // The typed setters and RemoveValue treat the five transient names as
    // SetValue does (a page may set a view date as a date).
    void SetString(const char* name, const char* text) override;
    void SetStringValue(const char* name, const HString& text) override;
    void SetInt(const char* name, int32_t value) override;
    void SetDWord(const char* name, uint32_t value) override;
    void SetTimeStamp(const char* name, const int32_t& value) override;
    void SetDate(const char* name, const HDate& value) override;
    void SetDateTime(const char* name, const HDateTime& value) override;
    void RemoveValue(const char* name) override;

    const HValue& GetViewDate() const { return m_viewDate; }
    const HValue& GetViewMonth() const { return m_viewMonth; }
    bool IsEnabled() const { return m_enable; }
    bool HasChild() const { return m_child; }
    bool HasNext() const { return m_next; }

protected:
    // ClearForReuse's work: the record emptied and the transient values and
    // flags as a new object has them.
    void ClearProjectObject();

private:
    // Holds the value when the name is transient; false otherwise.
    bool SetTransient(const char* name, const HValue& value);

    HValue m_viewDate;
    HValue m_viewMonth;
    bool m_enable = true;
    bool m_child = false;
    bool m_next = false;
};

// An in-memory collection of objects it does not own, with a cursor; it is
// never stored. A project answers two of them, "TaskNotified" and
// "DocNotified".
class HProjectNotifiedCollection : public HObject, public HCollection, public HIterator {
public:
    HProjectNotifiedCollection();
    ~HProjectNotifiedCollection() override;
    // 5 answers the collection part; other interfaces none.
    void* QueryType(int32_t type) override;
    int32_t GetCount() override;
    int32_t IsEmpty() override;
    void RemoveAll() override;
    // Puts the cursor at the head and answers the iterator part.
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    // The object at the cursor, moving on; HInvalidArgumentException at the
    // end.
    HObject* GetNext() override;
    // Appends; answers 1.
    int32_t Add(HObject* object) override;

private:
    std::vector<HObject*> m_objects;
    size_t m_cursor = 0;
};

// "Project": a project record.
class HProject : public HProjectObject {
public:
    explicit HProject(HDatabase* database);
    ~HProject() override;
    const char* GetClassName() override;
    // "Name": the "Name" of the project's entry in the main "Projects" list
    // (by "PID"); the empty value when there is none. Others as the base.
    const HValue& GetValue(const char* name) override;
    // "TaskNotified" / "DocNotified": the login user's unread notified
    // tasks / documents of this project, filled on the first request in the
    // life of the loaded record. Others: the owned child.
    HObject* GetObject(const char* name) override;

private:
    HProjectNotifiedCollection m_taskNotified;
    HProjectNotifiedCollection m_docNotified;
    bool m_taskNotifiedFilled = false;
    bool m_docNotifiedFilled = false;
};

// "ProjectTheme": a theme; adds "Path" and "LinkPath".
class HProjectTheme : public HProjectObject {
public:
    explicit HProjectTheme(HDatabase* database);
    ~HProjectTheme() override;
    const char* GetClassName() override;
    // An object of class HProjectTheme itself is emptied as a new one.
    int32_t ClearForReuse() override;
    const HValue& GetValue(const char* name) override;
};

// "ProjectTask": a task; adds "Status", "Link", "Path", "LinkPath" and
// "Members".
class HProjectTask : public HProjectObject {
public:
    explicit HProjectTask(HDatabase* database);
    ~HProjectTask() override;
    const char* GetClassName() override;
    // An object of class HProjectTask itself is emptied as a new one.
    int32_t ClearForReuse() override;
    const HValue& GetValue(const char* name) override;
};

// The three sets of a project, keyed by object ID; "RowSet" answers the
// set's paged view.
class HProjectThemeSet : public HTreeSet {
public:
    explicit HProjectThemeSet(HDatabase* database);
    ~HProjectThemeSet() override;
    const char* GetClassName() override;
};

class HProjectTaskSet : public HTreeSet {
public:
    explicit HProjectTaskSet(HDatabase* database);
    ~HProjectTaskSet() override;
    const char* GetClassName() override;
};

class HProjectDocSet : public HTreeSet {
public:
    explicit HProjectDocSet(HDatabase* database);
    ~HProjectDocSet() override;
    const char* GetClassName() override;
};

// "ProjectDoc": a document. "LastModified"/"LastNotified",
// "LastMID"/"LastNID" and "LastModifier"/"LastNotifier" answer the newest
// comment's values when its "TimeStamp" is later than the document's
// "MTime", else the document's own; "ContentsNotify" is 1 unless the newest
// comment is at or after "MTime".
class HProjectDoc : public HTarget {
public:
    explicit HProjectDoc(HDatabase* database);
    ~HProjectDoc() override;
    const char* GetClassName() override;
    // An object of class HProjectDoc itself is emptied as a new one.
    int32_t ClearForReuse() override;
    const HValue& GetValue(const char* name) override;

private:
    // The head of "Comments" when its "TimeStamp" is later than "MTime".
    HObject* NewerComment();
};

// "ProjectTaskRelation": one member's tasks, ordered by "SetDate", then
// "EndDate"; equal dates keep the order of adding. AddHead and AddTail are
// not reordered.
class HProjectTaskRelation : public HRelationList {
public:
    explicit HProjectTaskRelation(HDatabase* database);
    ~HProjectTaskRelation() override;
    const char* GetClassName() override;
    int32_t Add(HObject* object) override;
};

// "ProjectValues": a value list kept in descending order; an equal value
// goes after the ones there. Other insertions are not reordered.
class HProjectValues : public HValues {
public:
    explicit HProjectValues(HDatabase* database);
    ~HProjectValues() override;
    const char* GetClassName() override;
    int32_t Add(const HValue& value) override;
};

#endif  // QORINOBJECT_PROJECT_HPROJECTMODEL_H_
