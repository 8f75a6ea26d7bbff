#ifndef DB_HDBTOTALING_H_
#define DB_HDBTOTALING_H_

// Totals of a user-defined database: saved settings of a summary page.
// HDBTotalings ("DBTotalings") is the inner object's list "Totalings"
// (new totals appended). HDBTotaling ("DBTotaling") holds "Name", "Type"
// (one of the five functions of HDBTotalingDefs), "FID" (the totaled field;
// absent for "Count"), the group fields (value list "SubFIDs", at most 3,
// level 1 first) with "Graph<n>" and "DateFormat<n>", the cross field
// (value list "HSubFIDs", at most 1) with "DateFormatH1", "CrossTable",
// "SID" (sort key) and "Order". A group or cross field is a field ID
// (integer) or a record item "Creator", "Modifier", "CTime" or "MTime"
// (text). The page layer computes the summary; the database file owns the
// objects.

#include <cstdint>

#include "VESKTools/HValue.h"
#include "db/HDBDefs.h"
#include "odb/HContainerList.h"
#include "odb/HTarget.h"

class HDBTotalings : public HContainerList {
public:
    explicit HDBTotalings(HDatabase* database) : HContainerList(database) {}
    ~HDBTotalings() override;
    const char* GetClassName() override;
};

class HDBTotaling : public HTarget {
public:
    explicit HDBTotaling(HDatabase* database) : HTarget(database) {}
    ~HDBTotaling() override;
    const char* GetClassName() override;
};

// The five functions in their fixed order: 0 "Total", 1 "Ave", 2 "Max",
// 3 "Min", 4 "Count".
class HDBTotalingDefs : public HDBBaseDefs {
public:
    int32_t GetCount() override;
    // Null outside 0-4.
    const char* NameAt(int32_t index) override;
};
// The index of a function name (ASCII case ignored), -1 when unknown.
int32_t TotalingTypeFromName(const char* name);

// What a settings page gives SetDBTotaling, in the order of use.
struct HDBTotalingSettings {
    HValue name;
    HValue type;
    HValue fid;
    HValue groupFields[3];
    bool graphs[3] = {false, false, false};
    HValue dateFormats[3];
    HValue sortKey;
    bool order = false;
    bool crossTable = false;
    HValue crossField;
    HValue crossDateFormat;
};

// --- Look-up and creation. ---------------------------------------------------------------
// The inner's "Totalings" when it is a "DBTotalings" list, else null /
// made when missing (HServerException 502 when a child of another class
// stands in the way; 501 for a missing database).
HDBTotalings* GetDBTotalings(HObject* inner);
HDBTotalings* GetDBTotalings(uint32_t did);
HDBTotalings* GetOrCreateDBTotalings(HObject* inner);
HDBTotalings* GetOrCreateDBTotalings(uint32_t did);
// The member of that object ID when it is a "DBTotaling", else null.
HDBTotaling* FindDBTotaling(HObject* totalings, uint32_t totalingID);
// A new totaling at the end of the list (HServerException 502 when the list
// refuses it).
HDBTotaling* NewDBTotalingIn(HObject* totalings);

// --- Checks. -----------------------------------------------------------------------------
// The totaled field: it must exist (HQorinException 13846); Number, Calc
// and TimeSpan pass, TimeCalc when its result is a time span; a Relation
// field is judged in the database it looks up (its "LookupRelation" must
// exist, else HServerException 501); anything else HQorinException 13847.
void CheckTotaledField(HObject* inner, uint32_t fieldID);
// A group or cross field: the record items pass; an unknown field ID
// passes; Text, File and Numbering fields give HQorinException 13847; a
// Relation field is judged in the database it looks up (501 as above).
void CheckTotalingGroupField(HObject* inner, const HValue& field);
// Relation hops followed at most by the two checks; a longer chain (or a
// loop) gives HQorinException 13847.
constexpr int32_t kMaxTotalingRelationHops = 8;

// --- Setters. ----------------------------------------------------------------------------
// With checkName a blank name gives HServerException 10204.
void SetTotalingName(HDBTotaling* totaling, const char* name, bool checkName);
// "Count" (no case) removes "FID"; else the field is checked and stored.
void SetTotalingFID(HDBTotaling* totaling, HObject* inner, uint32_t fieldID, const char* type);
// Appends a group field (ignored once three are held): checked; unless the
// type is "Count" it must differ from "FID" (HQorinException 13843);
// "Graph<n>" 1 or removed, "DateFormat<n>" the format or removed.
void AddTotalingGroupField(HDBTotaling* totaling, HObject* inner, const HValue& field, bool graph,
                           const HValue& dateFormat);
// The same for the one cross field and "DateFormatH1".
void AddTotalingCrossField(HDBTotaling* totaling, HObject* inner, const HValue& field,
                           const HValue& dateFormat);
void ClearTotalingGroupFields(HDBTotaling* totaling);
void ClearTotalingCrossFields(HDBTotaling* totaling);
// "SID" := the key as text; "Order" 1 or removed.
void SetTotalingSort(HDBTotaling* totaling, const char* sortKey, bool order);
void SetTotalingCrossTable(HDBTotaling* totaling, bool crossTable);
// Writes every setting: name, type and totaled field; the group fields
// (cleared first); the cross-table flag and cross field (cleared first);
// the sort. A failure part-way leaves what was written before it.
void SetDBTotaling(HDBTotaling* totaling, HObject* inner, const HDBTotalingSettings& settings,
                   bool checkName);
// The same from another totaling's stored settings; the name only with
// copyName.
void CopyDBTotaling(HDBTotaling* source, HObject* inner, HDBTotaling* target, bool copyName);

// --- Getters. ----------------------------------------------------------------------------
const char* GetTotalingName(HDBTotaling* totaling);
const char* GetTotalingType(HDBTotaling* totaling);
uint32_t GetTotalingFID(HDBTotaling* totaling);
// The group field of level 1-3 (the empty value outside 1-3 or when
// missing), its graph flag and date format.
HValue GetTotalingGroupField(HDBTotaling* totaling, int32_t level);
bool GetTotalingGraph(HDBTotaling* totaling, int32_t level);
HValue GetTotalingDateFormat(HDBTotaling* totaling, int32_t level);
// The cross field (level 1 only) and "DateFormatH1".
HValue GetTotalingCrossField(HDBTotaling* totaling, int32_t level);
HValue GetTotalingCrossDateFormat(HDBTotaling* totaling);
// "SID", or "r" when it is empty.
const char* GetTotalingSID(HDBTotaling* totaling);
bool GetTotalingOrder(HDBTotaling* totaling);
bool GetTotalingCrossTable(HDBTotaling* totaling);

// Fills the operation log's look-up of totals by ID (done at start-up).
void RegisterDBTotalings();

#endif  // DB_HDBTOTALING_H_
