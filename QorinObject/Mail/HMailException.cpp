/*
 * Gives mail errors the class name that error messages show.
 */
#include "QorinObject/Mail/HMailException.h"

const char* HMailException::GetClassName() const { return "MailException"; }
