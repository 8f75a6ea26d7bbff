#ifndef SERVER_HLOGINUSER_H_
#define SERVER_HLOGINUSER_H_

// The login user's object ID as the modules use it: 0 when nobody is logged
// in. The run's system object must be a general system (HServerException
// 501/101 from GetGeneralSystem otherwise).

#include <cstdint>

#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

inline uint32_t LoginUserID() {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    return user != nullptr ? user->GetOID() : 0;
}

#endif  // SERVER_HLOGINUSER_H_
