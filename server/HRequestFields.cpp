/*
 * Recognises the two password field names, rejecting null before any comparison.
 */
#include "server/HRequestFields.h"

#include "VESKTools/HString.h"

bool IsPasswordFieldName(const char* name) {
    if (name == nullptr) return false;
    return HStrCmpNoCase(name, "Password") == 0 || HStrCmpNoCase(name, "Retype") == 0;
}
