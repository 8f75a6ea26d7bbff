/*
 * Splits a Shift_JIS search text into terms and tests objects against them by substring search. A
 * byte scan fills the term list; a text that yields just one term is stored back as the search
 * text, so matching either requires every listed term or tries the bare text. Each term is tried
 * on the field names first and the item IDs second, stopping at the first hit. Setting a new text
 * leaves the term list as it was, so the text must be parsed before the next match or the old
 * terms still decide.
 */
#include "odb/HSearch.h"

#include "VESKTools/HSjis.h"
#include "odb/HRecord.h"

// ---- HSearchItems -----------------------------------------------------------

HSearchItems::HSearchItems() = default;

HSearchItems::~HSearchItems() = default;

// The cast to HVector* matters because the class has several bases: the void* must point at the
// HVector part, since callers such as MatchField cast it straight back to HVector*.
void* HSearchItems::QueryType(int32_t type) {
    if (type == HTYPE_VECTOR) return static_cast<HVector*>(this);
    return nullptr;
}

int32_t HSearchItems::GetCount() { return m_names.GetCount(); }

bool HSearchItems::IsEmpty() { return m_names.IsEmpty(); }

// Duplicates are kept, so a field added twice needs two RemoveEqual calls to go.
int32_t HSearchItems::Add(const HValue& value) {
    if (value.GetType() == HValue::TYPE_INT) {
        m_itemIDs.Add(value.GetDWord());
    } else {
        m_names.AddTailChars(value.GetText(), -1);
    }
    return 1;
}

void HSearchItems::RemoveEqual(const HValue& value) {
    if (value.GetType() == HValue::TYPE_INT) {
        int32_t index = m_itemIDs.Find(value.GetDWord());
        if (index >= 0) m_itemIDs.RemoveAt(index);
        return;
    }
    HPosition pos = m_names.FindChars(value.GetText());
    if (pos != nullptr) m_names.RemoveAt(pos);
}

HVectorIterator* HSearchItems::GetIterator() { return this; }

bool HSearchItems::HasNext() { return false; }

const HValue& HSearchItems::GetNext() { return HValue::Empty; }

void HSearchItems::Clear() {
    m_names.RemoveAll();
    m_itemIDs.RemoveAll();
}

// ---- HSearch: parsing -------------------------------------------------------

namespace {

enum ByteClass { kNone, kWideBlank, kBlank, kQuote };

// Bytes 0xA0 to 0xDF fall between the two ranges and count as single characters.
bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

bool IsWideBlankAt(const unsigned char* text, int32_t at, int32_t length) {
    return at + 1 < length && text[at] == 0x81 && text[at + 1] == 0x40;
}

}  // namespace

HSearch::HSearch() = default;

HSearch::~HSearch() { ResetSearch(); }

void HSearch::ResetSearch() {
    m_searchItems.Clear();
    m_terms.RemoveAll();
    m_searchText.AssignChars("", 0);
}

// Parse a text once: a lone phrase "red car" leaves red car without its quotes, and a second call
// would split that into two terms.
void HSearch::ParseText() {
    m_terms.RemoveAll();
    // Terms point into the text; keep a reference to its block while the
    // list is built, since the text itself is replaced at the end.
    const HString text(m_searchText);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.GetText());
    const char* chars = text.GetText();
    const int32_t length = text.GetLength();

    int32_t state = 0;  // 0 between terms, 1 in a bare word, 2 in a phrase
    int32_t start = 0;
    bool secondByte = false;
    for (int32_t i = 0; i < length; ++i) {
        ByteClass cls = kNone;
        // This test must come first, since a second byte can look like a lead byte. In 0x83 0x81
        // 0x40 the last two bytes would otherwise be taken for a full-width space.
        if (secondByte) {
            secondByte = false;
        } else if (IsWideBlankAt(bytes, i, length)) {
            cls = kWideBlank;
            secondByte = true;
        } else if (IsLeadByte(bytes[i])) {
            secondByte = true;
        } else if (bytes[i] == '"') {
            cls = kQuote;
        } else if (bytes[i] == ' ') {
            cls = kBlank;
        }
        const bool last = i == length - 1;

        if (state == 0) {
            if (cls == kQuote) {
                state = 2;
                start = i + 1;
            } else if (cls == kWideBlank) {
                ++i;  // its second byte
                secondByte = false;
            } else if (cls == kNone) {
                state = 1;
                start = i;
                // A word that starts on the last byte gets no further pass through the loop, so it
                // is added here.
                if (last) m_terms.AddTailChars(chars + i, 1);
            }
        } else if (state == 1) {
            if (cls == kBlank || cls == kWideBlank) {
                // Bare words go to the head and phrases to the tail, so the list is not in text
                // order; IsMatch needs all terms, so its answer does not depend on it.
                m_terms.AddHeadChars(chars + start, i - start);
                state = 0;
                if (cls == kWideBlank) {
                    ++i;
                    secondByte = false;
                }
            } else if (last && start != 0) {
                // A word from position 0 to the end is the whole text: no term.
                m_terms.AddHeadChars(chars + start, length - start);
            }
        } else if (cls == kQuote) {
            // A quote inside a phrase ends it only before a blank or at the end of the text: "a"b"
            // gives the one term a"b, and "" gives none.
            const bool closes = last || bytes[i + 1] == ' ' || IsWideBlankAt(bytes, i + 1, length);
            if (closes) {
                if (i > start) m_terms.AddTailChars(chars + start, i - start);
                state = 0;
            }
        }
        // A phrase still open at the end is dropped.
    }

    if (m_terms.GetCount() == 1) {
        m_searchText = m_terms.GetAt(m_terms.GetHeadPosition());
        m_terms.RemoveAll();
    }
}

// ---- HSearch: matching ------------------------------------------------------

int32_t HSearch::ValueContains(const HValue& value, const char* term) {
    if (value.IsEmpty()) return 0;
    // Position 0 is a hit at the start of the text, hence the test for >= 0.
    return HMbsFindNoCase(value.GetText(), term) >= 0 ? 1 : 0;
}

int32_t HSearch::MatchTerm(HObject* object, const char* term) {
    HPosition pos = m_searchItems.GetNames().GetHeadPosition();
    while (pos != nullptr) {
        const HString& name = m_searchItems.GetNames().GetNext(pos);
        if (MatchField(object, name.GetText(), term)) return 1;
    }
    const HDWordArray& ids = m_searchItems.GetItemIDs();
    // Objects that are not records skip the ID loop, as each lookup would only give an empty
    // value.
    if (ids.IsEmpty() || object == nullptr || object->QueryType(HTYPE_RECORD) == nullptr) return 0;
    for (int32_t i = 0; i < ids.GetSize(); ++i) {
        if (MatchById(object, ids.GetAt(i), term)) return 1;
    }
    return 0;
}

int32_t HSearch::IsMatch(HObject* object) {
    if (!m_terms.IsEmpty()) {
        HPosition pos = m_terms.GetHeadPosition();
        while (pos != nullptr) {
            const HString& term = m_terms.GetNext(pos);
            // Each term may be found in a different field; the first one missing everywhere
            // settles the answer.
            if (!MatchTerm(object, term.GetText())) return 0;
        }
        return 1;
    }
    if (m_searchText.IsEmpty()) return 0;
    return MatchTerm(object, m_searchText.GetText());
}

int32_t HSearch::MatchField(HObject* object, const char* name, const char* term) {
    if (name == nullptr || name[0] == '\0' || object == nullptr) return 0;
    const HValue value = GetObjectValue(object, name);
    // A non-empty value decides alone, even when the term is not in it; the child vector is tried
    // only for an empty one.
    if (!value.IsEmpty()) return ValueContains(value, term);
    // GetObjectValue also answers empty for a hidden name, so without this test the search would
    // go on to read a hidden child vector.
    if (HIsHiddenValueName(name)) return 0;
    HObject* child = object->GetObject(name);
    if (child == nullptr) return 0;
    auto* vector = static_cast<HVector*>(child->QueryType(HTYPE_VECTOR));
    if (vector == nullptr) return 0;
    HVectorIterator* it = vector->GetIterator();
    while (it != nullptr && it->HasNext()) {
        if (ValueContains(it->GetNext(), term)) return 1;
    }
    return 0;
}

int32_t HSearch::MatchById(HObject* object, uint32_t itemID, const char* term) {
    if (itemID == 0) return 0;
    const HValue value = GetRecordItem(object, itemID);
    if (value.IsEmpty()) return 0;
    return ValueContains(value, term);
}

HValue HSearch::GetObjectValue(HObject* object, const char* name) {
    if (object == nullptr || name == nullptr || HIsHiddenValueName(name)) return HValue();
    return object->GetValue(name);
}

HValue HSearch::GetRecordItem(HObject* object, uint32_t itemID) {
    if (object == nullptr) return HValue();
    // MatchById can be called without MatchTerm's record test, so the interface is asked for again
    // here.
    auto* record = static_cast<HRecord*>(object->QueryType(HTYPE_RECORD));
    if (record == nullptr) return HValue();
    return record->GetItem(itemID);
}
