/*
 * Connects the named calls of a page to the inherited search. Setting the text also parses it, so
 * the terms are ready before the first hit test; the items object is handed out for the caller to
 * fill. A hit test passes its first argument to IsMatch.
 */
#include "QorinObject/Message/HMessageSearch.h"

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"

namespace {

// HitTest returns a reference, so its 1 must outlive the call.
const HValue kHit(1);

bool Is(const char* name, const char* word) {
    return name != nullptr && HStrCmpNoCase(name, word) == 0;
}

}  // namespace

HMessageSearch::~HMessageSearch() = default;

void HMessageSearch::SetValue(const char* name, const HValue& value) {
    if (!Is(name, "SearchText")) return;
    const char* text = value.GetText();
    SetSearchText(text == nullptr ? "" : text);
    ParseText();
}

HObject* HMessageSearch::GetObject(const char* name) {
    if (!Is(name, "SearchItems")) return nullptr;
    return &GetSearchItems();
}

const HValue& HMessageSearch::Invoke(const char* name, HVector* args) {
    if (!Is(name, "HitTest")) return HValue::Empty;
    return HitTest(args);
}

const HValue& HMessageSearch::HitTest(HVector* args) {
    if (args == nullptr || args->GetCount() < 1) return HValue::Empty;
    const HValue& first = args->GetAt(0);
    if (first.GetType() != HValue::TYPE_OBJECT || first.GetObject() == nullptr) {
        return HValue::Empty;
    }
    return IsMatch(first.GetObject()) != 0 ? kHit : HValue::Empty;
}
