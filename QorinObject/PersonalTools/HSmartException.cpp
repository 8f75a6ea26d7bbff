#include "QorinObject/PersonalTools/HSmartException.h"

const char* HSmartException::GetClassName() const { return "SmartException"; }
