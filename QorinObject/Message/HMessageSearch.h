#ifndef QORINOBJECT_MESSAGE_HMESSAGESEARCH_H_
#define QORINOBJECT_MESSAGE_HMESSAGESEARCH_H_

// HMessageSearch: the text search that the message pages run over messages
// and posts. A page sets "SearchText", fills "SearchItems" with the fields
// to search and calls "HitTest" with each message. Not stored; the message
// module keeps one per process (GetMessageSearch).

#include "VESKTools/HObject.h"
#include "odb/HSearch.h"

class HMessageSearch : public HObject, public HSearch {
public:
    HMessageSearch() = default;
    ~HMessageSearch() override;

    // "SearchText": the text becomes the search text and is split into
    // terms; other names are ignored.
    void SetValue(const char* name, const HValue& value) override;
    // "SearchItems": the searched fields; other names null.
    HObject* GetObject(const char* name) override;
    // "HitTest" (HitTest); other operations the empty value.
    const HValue& Invoke(const char* name, HVector* args) override;
    // Integer 1 when the first argument is an object that matches the
    // search; otherwise the empty value.
    const HValue& HitTest(HVector* args);
};

#endif  // QORINOBJECT_MESSAGE_HMESSAGESEARCH_H_
