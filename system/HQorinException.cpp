/*
 * Supplies the class name that an HQorinException reports at run time.
 */
#include "system/HQorinException.h"

const char* HQorinException::GetClassName() const { return "QorinException"; }
