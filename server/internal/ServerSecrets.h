#ifndef SERVER_INTERNAL_SERVERSECRETS_H_
#define SERVER_INTERNAL_SERVERSECRETS_H_

// What the system log and the SOAP trace need to know about the request
// without writing a secret: the login user, and request texts with the
// values of password fields replaced by a fixed mask.

#include "VESKTools/HString.h"

class HTarget;

namespace server_internal {

// The fixed text that stands for a masked value.
inline constexpr char kMaskedValue[] = "***";

// The login user of the run's general system; null when there is no system
// object, it is not the general system, or nobody is logged in.
HTarget* FindLoginUser();

// True for argument names whose values are never logged: "Password",
// "Retype" and every name beginning with "_" (ASCII case ignored).
bool IsSecretArgumentName(const char* name);

// out := query ("a=1&b=2" form) with the value of every secret argument
// replaced by kMaskedValue. Names are compared after URL decoding, so an
// encoded "Pass%77ord" is masked too; everything else is kept byte for byte.
void MaskSecretArguments(const char* query, HString& out);

// out := an XML (SOAP) body with the text of every element whose local name
// is a secret argument name replaced by kMaskedValue; a body without '<' is
// masked as a query string instead.
void MaskSecretBody(const char* body, HString& out);

}  // namespace server_internal

#endif  // SERVER_INTERNAL_SERVERSECRETS_H_
