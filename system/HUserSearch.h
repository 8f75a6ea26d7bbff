#ifndef SYSTEM_HUSERSEARCH_H_
#define SYSTEM_HUSERSEARCH_H_

// The paged, condition-based search over a list of users that the user-list
// pages use: the object database's list search, which also looks into the
// users' own profile items (the "Items" record, whose item IDs are those of
// the address module's user-item definitions) and knows each user's
// notification address ("NotifyMail"). One instance per process.

#include <cstdint>

#include "odb/HListSearch.h"

class HUserSearch : public HListSearch {
public:
    HUserSearch() = default;
    ~HUserSearch() override;

    // The login user stays loaded while the walk unloads the users it
    // examined; then the list search's walk.
    void ExecuteSearch() override;
    // A condition whose field is an item ID (an integer) is judged on the
    // user's "Items" record item of that ID (the empty value without the
    // record); any other condition as the list search judges it.
    int32_t JudgeObject(HObject* object, HDetailedSearchCondition* condition, int32_t containerMode) override;
    // "Items" (ASCII case ignored): true when the text of one of the user's
    // profile items holds the word (Shift_JIS-aware, ASCII case ignored),
    // items whose definition has the type "File" left out; false without
    // "Items" or definitions. Other fields as the list search.
    int32_t MatchField(HObject* object, const char* name, const char* term) override;
    // "NotifyMail" (case ignored): the user's "Mail", or, with "NotifySmart"
    // set, the "Mail" of the child "Smart" (empty without one). Other names
    // as the list search.
    HValue GetObjectValue(HObject* object, const char* name) override;

    // Back to the state of a new instance: no rows, search text, words,
    // fields, conditions or content; paging positions and counters 0.
    void ResetAll();
};

// Resets the instance and, for an object that answers the collection
// interface, makes it the searched content and answers the instance; null
// otherwise (the instance stays reset).
HUserSearch* GetUserSearch(HObject* list);

#endif  // SYSTEM_HUSERSEARCH_H_
