#include "VESKTools/HString.h"
