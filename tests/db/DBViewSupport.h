#ifndef TESTS_DB_DBVIEWSUPPORT_H_
#define TESTS_DB_DBVIEWSUPPORT_H_

// A user-defined database with fields for the form-view, list-view and
// format tests, and readers of the stored item lists.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "VESKTools/HVector.h"
#include "db/HDBFormView.h"
#include "db/HDBView.h"
#include "odb/HObjectCasts.h"
#include "system/HQorinException.h"

namespace db_test {

// "Q<code>" for an HQorinException, "S<code>" for another
// HServerException, "T<code>" for another HToolsException, "I<code>" for a
// bare int (a name check's), "" when call returns. The class is part of the
// answer, so an application code raised as a request exception, or the
// other way round, fails the check.
inline std::string Raised(const std::function<void()>& call) {
    try {
        call();
    } catch (const HQorinException& e) {
        return "Q" + std::to_string(e.GetCode());
    } catch (const HServerException& e) {
        return "S" + std::to_string(e.GetCode());
    } catch (const HToolsException& e) {
        return "T" + std::to_string(e.GetCode());
    } catch (int code) {
        return "I" + std::to_string(code);
    }
    return "";
}

class ViewsFixture : public RecordsFixture {
protected:
    // A field of the type name; required when necessary.
    uint32_t NewField(const char* type, bool necessary = false) {
        const uint32_t fid = AddField(type, false);
        if (necessary) Field(fid)->SetInt("Necessary", 1);
        return fid;
    }
    // The value list child as integers (texts as 0xFFFFFFFF).
    static std::vector<uint32_t> IDs(HObject* owner, const char* name) {
        std::vector<uint32_t> out;
        HVector* list = owner != nullptr ? AsVector(owner->GetObject(name)) : nullptr;
        for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
            const HValue& v = list->GetAt(i);
            out.push_back(v.GetType() == HValue::TYPE_INT ? v.GetDWord() : 0xFFFFFFFFu);
        }
        return out;
    }
    static std::vector<std::string> Texts(HObject* owner, const char* name) {
        std::vector<std::string> out;
        HVector* list = owner != nullptr ? AsVector(owner->GetObject(name)) : nullptr;
        for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
            out.push_back(list->GetAt(i).GetText());
        }
        return out;
    }
    HDBFormView* FormView(uint32_t fvid) { return GetDBFormView(Inner(), fvid); }
    HDBView* View(uint32_t vid) { return GetDBView(Inner(), vid); }
    // Only Taro administers the database; Hanako (user 1) is then an
    // ordinary user whom the lists restrict.
    void OnlyTaroAdministers() {
        HDBDatabase* entry = HDBApplication::GetDatabaseOrThrow(did_);
        GetOrCreateDBAccessChild(entry, "EditAccess")->SetItem(userIDs[0], HValue(15));
    }
    void DeleteFieldObject(uint32_t fid) {
        ASSERT_EQ(1, Collection(Inner()->GetObject("Fields"))->RemoveByOID(fid));
    }
};

}  // namespace db_test

#endif  // TESTS_DB_DBVIEWSUPPORT_H_
