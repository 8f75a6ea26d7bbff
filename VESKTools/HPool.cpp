#include "VESKTools/HPool.h"
