/*
 * Supplies the stored report class and the relation classes that index reports, and registers them
 * by class name. HReport answers a few computed names itself and passes the rest to HRecord. Its
 * access answer runs from GetValue through CanRead to IsReportReader, which looks at the writer,
 * the "Notify" list and the "Members" in turn. NotifyIndexOf and IsReportReader are free
 * functions, so the report operations can put the same question about any user, not just the one
 * logged in. Computed texts share one result object.
 */
#include "QorinObject/Report/HReportModel.h"

#include <string>

#include "VESKTools/HString.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectRegister.h"
#include "VESKTools/HVector.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"

// The strings equal what the GetClassName methods below return; keep the two in step.
static HObjectRegister<HReport> s_registerReport("Report");
static HObjectRegister<HReportDateRelation> s_registerDateRelation("ReportDateRelation");
static HObjectRegister<HReportRelationList> s_registerRelationList("ReportRelationList");

namespace {

// A null name matches no word, so in HReport::GetValue it falls through to the stored property.
bool Is(const char* name, const char* word) {
    return name != nullptr && HStrCmpNoCase(name, word) == 0;
}


// The next computed text overwrites this result, so a caller that needs two of them copies the
// first. Callers here build the text in a local string and hand it over at the end.
const HValue& Answer(const std::string& text) {
    HObject::SharedResult.SetText(text.c_str(), static_cast<int32_t>(text.size()));
    return HObject::SharedResult;
}

const HValue& One() {
    static const HValue one(1);
    return one;
}

}  // namespace

HReport::HReport(HDatabase* database) : HRecord(database) {}
HReport::~HReport() = default;

const char* HReport::GetClassName() { return "Report"; }

const HValue& HReport::GetValue(const char* name) {
    if (Is(name, "Company")) {
        std::string text;
        if (HCollection* companies = AsCollection(HRecord::GetObject("Companies"))) {
            HIterator* it = companies->GetIterator();
            while (it->HasNext()) {
                HObject* entry = it->GetNext();
                if (entry == nullptr) continue;
                // Runs once a name was found and another entry follows: names "", "A", "B" give
                // "A+", and "A" alone gives "A". The further entry counts even when its own name
                // is empty.
                if (!text.empty()) {
                    text += '+';
                    break;
                }
                text = entry->GetValue("Name").GetText();
            }
        }
        return Answer(text);
    }
    if (Is(name, "Comment")) {
        std::string text;
        if (HCollection* comments = AsCollection(HRecord::GetObject("Comments"))) {
            HIterator* it = comments->GetIterator();
            while (it->HasNext()) {
                HObject* entry = it->GetNext();
                if (entry == nullptr) continue;
                text += entry->GetValue("Contents").GetText();
                text += '(';
                text += entry->GetValue("User").GetText();
                text += ")\n";
            }
        }
        return Answer(text);
    }
    if (Is(name, "Readable")) return CanRead() ? One() : HValue::Empty;
    return HRecord::GetValue(name);
}

bool HReport::CanRead() {
    HGeneralSystem* system = GetGeneralSystem();
    if (system == nullptr || system->GetLoginUser() == nullptr) return false;
    // Reads through HRecord, as the private mark is a stored value and needs none of the computed
    // names.
    if (HRecord::GetValue("Private").IsEmpty()) return true;
    return IsReportReader(this, LoginUserID());
}

int32_t NotifyIndexOf(HObject* report, uint32_t userID) {
    HVector* notify = report == nullptr ? nullptr : AsVector(report->GetObject("Notify"));
    if (notify == nullptr) return -1;
    for (int32_t i = 0; i < notify->GetCount(); ++i) {
        // Text entries are passed over: in a list of int 7, text "9", int 9, user 9 stands at
        // index 2.
        const HValue& value = notify->GetAt(i);
        if (value.GetType() == HValue::TYPE_INT && value.GetDWord() == userID) return i;
    }
    return -1;
}

// Does not look at "Private", so it tells who would keep access if the report were private.
// Callers rely on that to test subscribers before the mark is set.
bool IsReportReader(HObject* report, uint32_t userID) {
    if (report == nullptr) return false;
    if (report->GetValue("UID").GetDWord() == userID) return true;
    if (NotifyIndexOf(report, userID) >= 0) return true;
    if (HCollection* members = AsCollection(report->GetObject("Members"))) {
        HIterator* it = members->GetIterator();
        while (it->HasNext()) {
            HObject* entry = it->GetNext();
            if (entry != nullptr && entry->GetValue("UID").GetDWord() == userID) return true;
        }
    }
    return false;
}

HReportDateRelation::HReportDateRelation(HDatabase* database)
    : HDateRelation(database), m_reportRowSet(this) {}
HReportDateRelation::~HReportDateRelation() = default;
const char* HReportDateRelation::GetClassName() { return "ReportDateRelation"; }
HBTreeCollection<HDateItem>* HReportDateRelation::GetRowSet() { return &m_reportRowSet; }

HReportRelationList::HReportRelationList(HDatabase* database)
    : HRelationList(database), m_rowSet(this) {}
HReportRelationList::~HReportRelationList() = default;
const char* HReportRelationList::GetClassName() { return "ReportRelationList"; }

HObject* HReportRelationList::GetObject(const char* name) {
    // Does not ask the base class for other names; they give null here.
    return Is(name, "RowSet") ? &m_rowSet : nullptr;
}
