#ifndef SERVER_HREGEXOBJECT_H_
#define SERVER_HREGEXOBJECT_H_

// The template object made by the System method "CreateRegex": one regular
// expression engine, made by the first "Compile" and deleted with the
// object. The system object that made it owns it for the rest of the run.

#include <memory>

#include "VESKTools/HObject.h"
#include "VESKTools/HRegex.h"

class HVector;

class HRegexObject : public HObject {
public:
    HRegexObject();
    ~HRegexObject() override;
    HRegexObject(const HRegexObject&) = delete;
    HRegexObject& operator=(const HRegexObject&) = delete;

    // "Compile" (pattern): true value, or the empty value for a null
    // pattern; a pattern the engine refuses (syntax, or over its size
    // limits) raises HRegexException. "Match" (text, case = 1): the leftmost
    // match as text, else the empty value. "Replace" (text, replacement,
    // case = 1): the text with every match replaced; the text unchanged
    // without a match or before a successful "Compile". Names are compared
    // without case; too few arguments and other names give the empty value.
    const HValue& Invoke(const char* name, HVector* args) override;

    // The engine, null before the first "Compile".
    HRegex* GetEngine() const { return m_engine.get(); }

private:
    std::unique_ptr<HRegex> m_engine;
};

#endif  // SERVER_HREGEXOBJECT_H_
