/*
 * Dispatches template calls by name onto one regular expression engine that is made on demand.
 * Arguments are copied into local strings before the engine sees them, and text results leave
 * through HObject::SharedResult, so a caller must use one before the next text result overwrites
 * it. Until a Compile has made the engine, Match gives the empty value and Replace hands its text
 * back.
 */
#include "server/HRegexObject.h"

#include <new>

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"

namespace {

int32_t ArgumentCount(HVector* args) { return args == nullptr ? 0 : args->GetCount(); }

// A copy of the argument's text: a value's text lives only until the next
// value is read.
HString TextAt(HVector* args, int32_t i) {
    if (i >= ArgumentCount(args)) return HString();
    return HString(args->GetAt(i).GetText());
}

// The case switch: sensitive unless given as 0.
int CaseAt(HVector* args, int32_t i) {
    if (i >= ArgumentCount(args)) return 1;
    return args->GetAt(i).GetInt() == 0 ? 0 : 1;
}

const HValue& Text(const char* text, int32_t length) {
    HObject::SharedResult.SetChars(text, length);
    return HObject::SharedResult;
}

}  // namespace

HRegexObject::HRegexObject() = default;

HRegexObject::~HRegexObject() = default;

const HValue& HRegexObject::Invoke(const char* name, HVector* args) {
    if (name == nullptr) return HValue::Empty;
    const int32_t count = ArgumentCount(args);
    if (HStrCmpNoCase(name, "Compile") == 0) {
        if (count < 1) return HValue::Empty;
        // Later calls reuse the engine, so the pointer from GetEngine stays the same once set.
        if (!m_engine) {
            m_engine.reset(new (std::nothrow) HRegex());
            if (!m_engine) HTHROW(HBadAllocException);
        }
        const HString pattern = TextAt(args, 0);
        return m_engine->Compile(pattern.GetText()) ? HValue::True : HValue::Empty;
    }
    if (HStrCmpNoCase(name, "Match") == 0) {
        if (count < 1 || !m_engine) return HValue::Empty;
        const HString text = TextAt(args, 0);
        // Empty text never reaches the engine, so even a pattern that could match nothing gives
        // the empty value here.
        if (text.IsEmpty()) return HValue::Empty;
        const char* begin = nullptr;
        const char* end = nullptr;
        if (!m_engine->Search(text.GetText(), &begin, &end, CaseAt(args, 1))) return HValue::Empty;
        // The end is exclusive: "b+" in "abbc" spans offsets 1 to 3, length 2.
        return Text(begin, static_cast<int32_t>(end - begin));
    }
    if (HStrCmpNoCase(name, "Replace") == 0) {
        if (count < 2) return HValue::Empty;
        const HString text = TextAt(args, 0);
        if (!m_engine) return Text(text.GetText(), text.GetLength());
        const HString replacement = TextAt(args, 1);
        HString working;
        // Below 1 nothing was replaced, so working is ignored.
        if (m_engine->ReplaceAll(text.GetText(), replacement.GetText(), working, CaseAt(args, 2)) < 1) {
            return Text(text.GetText(), text.GetLength());
        }
        return Text(working.GetText(), working.GetLength());
    }
    return HValue::Empty;
}
