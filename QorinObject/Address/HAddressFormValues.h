#ifndef QORINOBJECT_ADDRESS_HADDRESSFORMVALUES_H_
#define QORINOBJECT_ADDRESS_HADDRESSFORMVALUES_H_

// Name look-ups in a card form (a request's value list) that nothing adds
// to or removes from for a while: an imported row's values are asked for
// some thirty names by the checks and the field steps, and each look-up
// walked the whole list. While an HAddressFormScope is open over a list,
// FindFormValue answers from an index made once; other lists, and this one
// once its count has changed, are walked as before.

#include "VESKTools/HItems.h"
#include "VESKTools/HValue.h"

// Indexes `request` until destroyed; the request must outlive the scope.
// Scopes nest (the inner one's list is indexed while it is open; an inner
// scope over the list the open one indexes, of the count indexed, uses that
// index); one thread, as the databases.
class HAddressFormScope {
public:
    explicit HAddressFormScope(HProperties& request);
    ~HAddressFormScope();
    HAddressFormScope(const HAddressFormScope&) = delete;
    HAddressFormScope& operator=(const HAddressFormScope&) = delete;

private:
    void* m_outer;
    bool m_reused;
};

// The value of request.Find(name, nullptr) (the first item in list order
// whose name equals name without regard to ASCII case), HValue::Empty when
// there is none.
const HValue& FindFormValue(HProperties& request, const char* name);

// Off: scopes index nothing and every look-up walks the list (for tests
// that compare both ways). On unless set.
void SetAddressFormIndexed(bool on);

#endif  // QORINOBJECT_ADDRESS_HADDRESSFORMVALUES_H_
