#ifndef SERVER_HSANITIZE_H_
#define SERVER_HSANITIZE_H_

// The template object "Sanitize", a child of the system object: escapes the
// request arguments a template names before they are shown.

#include "VESKTools/HObject.h"

class HVector;

class HSanitize : public HObject {
public:
    // "EscapeParameters" (name, ...): the first request argument of each
    // name (no case) that holds a string gets "<", ">", '"' and "'" replaced
    // by "&lt;", "&gt;", "&quot;" and "&#39;" ("&" stays, so a second run
    // changes nothing). Every name answers the empty value.
    const HValue& Invoke(const char* name, HVector* args) override;
};

#endif  // SERVER_HSANITIZE_H_
