#ifndef SERVER_HLOGINUSER_H_
#define SERVER_HLOGINUSER_H_

// The login user's object ID as the modules use it: 0 when nobody is logged
// in. The run's system object must be a general system (HServerException
// 501/101 from GetGeneralSystem otherwise).

#include <cstdint>

#include "VESKTools/HServerException.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

inline uint32_t LoginUserID() {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    return user != nullptr ? user->GetOID() : 0;
}

// The login user's object ID for operations that need a login: raises
// HServerException 10102 when nobody is logged in.
inline uint32_t RequireLoginUserID() {
    const uint32_t id = LoginUserID();
    if (id == 0) throw HServerException(10102);
    return id;
}

#endif  // SERVER_HLOGINUSER_H_
