#include "QorinObject/Schedule/HAnniversaryMap.h"

#include "odb/HObjectRegister.h"

static HObjectRegister<HAnniversaryMap> s_registerAnniversaryMap("AnniversaryMap");

HAnniversaryMap::~HAnniversaryMap() = default;

const char* HAnniversaryMap::GetClassName() { return "AnniversaryMap"; }

HObject* HAnniversaryMap::Lookup(const HValue& key) {
    HDate date = key.GetDate();
    // The unset date stays unset: it is no day of any year.
    if (date.year != HDate::kUnsetYear) date.year = 0;
    HValue inYearZero;
    inYearZero.SetDate(date);
    return HBannerMap::Lookup(inYearZero);
}
