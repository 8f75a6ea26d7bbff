#ifndef SERVER_INTERNAL_SERVERTEXT_H_
#define SERVER_INTERNAL_SERVERTEXT_H_

// Small text and environment helpers shared by the server's own sources.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "VESKTools/HString.h"

namespace server_internal {

// ASCII case-insensitive equality; a null text equals only a null text.
bool EqualsNoCase(const char* a, const char* b);
// True when `text` begins with `prefix`, ASCII case ignored.
bool StartsWithNoCase(const char* text, const char* prefix);
// The environment variable, or null when it is absent.
const char* GetEnv(const char* name);
// The environment variable, "" when it is absent.
const char* GetEnvOrEmpty(const char* name);
// Absolute base directory of the data tree (0 data, 3 tmp, ...), through the
// registered service or, without one, RootDirectory + "vesk5/...".
HString BaseDirectory(int index);
// Appends `text` with CR and LF replaced by spaces.
void AppendWithoutLineBreaks(HString& out, const char* text);
// A decimal port of 1-65535; 0 for anything else.
int32_t ReadPort(std::string_view text);

}  // namespace server_internal

#endif  // SERVER_INTERNAL_SERVERTEXT_H_
