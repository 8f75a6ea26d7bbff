/*
 * Supplies the exception's run-time class name, a static literal callers never free.
 */
#include "VESKTools/HServerException.h"

const char* HServerException::GetClassName() const { return "ServerException"; }
