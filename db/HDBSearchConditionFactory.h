#ifndef DB_HDBSEARCHCONDITIONFACTORY_H_
#define DB_HDBSEARCHCONDITIONFACTORY_H_

// Turns what a user asked for (a stored search with its two groups of
// entries, one quick-search text, or a list of quick-search words) into a
// tree of search conditions. It decides per field type which condition
// tests a field and how the search text is read for it; every text is
// parsed while the tree is built, never while it is matched. The one
// global factory owns every root it hands out until DeleteCondition or
// exit. Not re-entrant: the parse state of a free-text build lives here.

#include <cstdint>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

class HDBField;
class HDBSearchCondition;
class HDBSearchConditionSet;
class HDBValueGetter;
class HObject;
class HStringList;

class HDBSearchConditionFactory {
public:
    virtual ~HDBSearchConditionFactory();

    // The stored search's "Conditions" group ("OR", "Fuzzy1"), and with a
    // non-empty "Conditions2" ("OR2", "Fuzzy2") both under an AND; null
    // when there is no first group. HServerException 501 for an unknown
    // database.
    HDBSearchCondition* CreateFromStored(uint32_t did, HObject* stored, bool rights);
    // Null for a null or empty text.
    HDBSearchCondition* CreateQuickSearch(uint32_t did, const char* text, bool rights);
    // An AND of one quick search per word; null for no words.
    HDBSearchCondition* CreateQuickSearchWords(uint32_t did, const HStringList* words,
                                               bool rights);
    // Deletes a root made here; anything else is left alone.
    void DeleteCondition(HDBSearchCondition* condition);
    int32_t GetCount() const { return static_cast<int32_t>(m_roots.size()); }

    // The number of text parses the factory has made (tests check that
    // matching parses nothing).
    static int64_t GetParseCount();

    // One entry of a stored group, read once.
    struct Entry {
        HValue fid;
        HValue text;
        int32_t op = 0;
        int32_t spanValue = 0;
        int32_t spanCode = 0;
        bool login = false;
    };

private:
    struct Build;

    HDBSearchCondition* CreateGroup(Build& b, int32_t orFlag, int32_t fuzzy, HObject* entries);
    HDBSearchCondition* CreateEntryCondition(Build& b, HObject* entry, bool fuzzy);
    HDBSearchCondition* CreateFieldCondition(Build& b, HDBField* field, const Entry& e,
                                             bool fuzzy);
    // The rule of a field type for the field whose getters are made
    // (getterField) and the field that decides the type (typeField: the
    // field itself, or a relation's related field).
    HDBSearchCondition* CreateTypedCondition(int32_t type, HDBField* typeField,
                                             HObject* getterField, const Entry& e, bool fuzzy);
    HDBSearchCondition* CreateRecordInfoCondition(int32_t code, const Entry& e, bool fuzzy);
    HDBSearchCondition* CreateCommentCondition(Build& b, const char* text, int32_t op, bool fuzzy);
    HDBSearchCondition* CreateCommentTimeCondition(Build& b, const Entry& e, bool fuzzy);
    HDBSearchCondition* CreateDateTextCondition(const HValue& text, int32_t op, int32_t spanValue,
                                                int32_t spanCode, HDBValueGetter* getter,
                                                bool fuzzy);
    HDBSearchCondition* CreateTimeTextCondition(const HValue& text, int32_t op,
                                                HDBValueGetter* getter, bool fuzzy);
    HDBSearchCondition* CreateDateTimeTextCondition(const HValue& text, int32_t op,
                                                    int32_t spanValue, int32_t spanCode,
                                                    HDBValueGetter* getter, bool fuzzy);
    HDBSearchCondition* CreateTimeSpanTextCondition(const HValue& text, int32_t op,
                                                    HDBValueGetter* getter, bool fuzzy);
    HDBSearchCondition* CreateAllFieldsCondition(Build& b, const HValue& text, int32_t op,
                                                 bool fuzzy);
    HDBSearchCondition* CreateAllFieldsFieldCondition(Build& b, HDBField* field, int32_t type,
                                                      HDBField* typeField, const char* text,
                                                      int32_t op, bool fuzzy);
    HDBSearchCondition* CreateQuickSearchCondition(Build& b, const char* text);
    HDBSearchCondition* CreateQuickSearchFieldCondition(Build& b, HDBField* field, int32_t type,
                                                        HDBField* typeField, const char* text);
    // The record-information conditions of one kind for CTime, MTime and,
    // when the comment time counts, the latest comment's time.
    template <class Make>
    void AddStampConditions(Build& b, HDBSearchConditionSet* set, Make make);
    void ResetParseState();
    HDBSearchCondition* Keep(HDBSearchCondition* root);

    std::vector<HDBSearchCondition*> m_roots;
    // The parse state of the current free-text build.
    bool m_numberFound = false;
    bool m_dateFound = false;
    bool m_timeFound = false;
    bool m_spanFound = false;
    bool m_dateTimeFound = false;
    bool m_tried = false;
    double m_number = -1.0;
    HDateTime m_dateTime;
    bool m_hasSeconds = false;
    int32_t m_spanSeconds = 0;
    bool m_building = false;
};
HDBSearchConditionFactory& GetDBSearchConditionFactory();

// Fills the row sets' condition slot with this factory (done at start-up by
// RegisterDBApplicationHooks; tests that put their own conditions there
// call it again).
struct HDBConditionServices;
void RegisterDBSearchConditionServices();
void FillDBConditionServices(HDBConditionServices& services);

#endif  // DB_HDBSEARCHCONDITIONFACTORY_H_
