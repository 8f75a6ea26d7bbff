#ifndef QORINOBJECT_SCHEDULE_HANNIVERSARYMAP_H_
#define QORINOBJECT_SCHEDULE_HANNIVERSARYMAP_H_

// A user's anniversaries ("AnniversaryMap"): a banner map whose entries are
// stored under year 0 with the anniversary's month and day, found again in
// every year. Owned by its database's object cache like any banner map.

#include "QorinObject/Schedule/HBannerMap.h"

class HAnniversaryMap : public HBannerMap {
public:
    explicit HAnniversaryMap(HDatabase* database) : HBannerMap(database) {}
    ~HAnniversaryMap() override;

    const char* GetClassName() override;
    // The anniversary of the key's month and day (the year is ignored; year
    // 0 being a leap year, 29 February is found only for a leap year's
    // 29 February), as the map's wrapper; null when there is none.
    HObject* Lookup(const HValue& key) override;
};

#endif  // QORINOBJECT_SCHEDULE_HANNIVERSARYMAP_H_
