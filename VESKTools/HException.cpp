#include "VESKTools/HException.h"
