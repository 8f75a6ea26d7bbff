#ifndef TESTS_QORINOBJECT_WORKFLOW_WORKFLOWFORMFIXTURE_H_
#define TESTS_QORINOBJECT_WORKFLOW_WORKFLOWFORMFIXTURE_H_

// Writes workflow forms in their stored layout straight into WorkFlow >
// "Forms": "Name", "SubjectNecessary", "Deleted", "Files"; "Items" (a
// "List" of item definitions: "Type", "Name", kind-dependent values) and
// "Titles" (a "List" of route steps: "Name", "Decision", "ParallelType",
// "Default", and "Members", a "List" of members with "Default").

#include <cstdint>
#include <string>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"

namespace workflow_test {

struct FormStep {
    std::string name;
    int32_t kind = 0;
    bool decision = false;
    std::vector<uint32_t> defaults;  // member entries with "Default"
    int64_t stepDefault = -1;        // the older layout's "Default" (-1: none)
};

inline HObject* AddStoredIn(HObject* list) {
    HObject* object = NewObjectOfClass("Object", list);
    static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->Add(object);
    return object;
}

inline HObject* WriteForm(const char* name, const std::vector<FormStep>& steps) {
    HObject* form = AddStoredIn(GetWorkFlowForms());
    form->SetValue("Name", HValue(name));
    GetOrCreateChild(form, "Items", HTYPE_COLLECTION, "List");
    HObject* titles = GetOrCreateChild(form, "Titles", HTYPE_COLLECTION, "List");
    for (const FormStep& s : steps) {
        HObject* step = AddStoredIn(titles);
        step->SetValue("Name", HValue(s.name.c_str()));
        step->SetValue("ParallelType", HValue(s.kind));
        if (s.decision) step->SetValue("Decision", HValue(1));
        if (s.stepDefault >= 0) step->SetValue("Default", HValue(static_cast<int32_t>(s.stepDefault)));
        if (s.stepDefault >= 0 && s.defaults.empty()) continue;  // the older layout
        HObject* members = GetOrCreateChild(step, "Members", HTYPE_COLLECTION, "List");
        for (uint32_t id : s.defaults) {
            AddStoredIn(members)->SetValue("Default", HValue(static_cast<int32_t>(id)));
        }
    }
    return form;
}

inline HObject* AddFormItem(HObject* form, const char* type, const char* name) {
    HObject* item = AddStoredIn(form->GetObject("Items"));
    item->SetValue("Type", HValue(type));
    item->SetValue("Name", HValue(name));
    return item;
}

}  // namespace workflow_test

#endif  // TESTS_QORINOBJECT_WORKFLOW_WORKFLOWFORMFIXTURE_H_
