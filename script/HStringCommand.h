#ifndef SCRIPT_HSTRINGCOMMAND_H_
#define SCRIPT_HSTRINGCOMMAND_H_

// The string functions templates call as methods ("StrHead", "Encode",
// "GetResource", ...): HStringCommand::Invoke with the function's name
// (without case) and the argument vector. Results of texts and computed
// numbers share one value, valid until the next string-function call; too
// few arguments or an unknown name give the empty value. The object has no
// state, so one shared instance serves every caller.

#include "VESKTools/HObject.h"

class HStringCommand : public HObject {
public:
    static HStringCommand& Instance();
    const HValue& Invoke(const char* name, HVector* args) override;
};

#endif  // SCRIPT_HSTRINGCOMMAND_H_
