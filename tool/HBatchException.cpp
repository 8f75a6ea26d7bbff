/*
 * Supplies the exception's class name as a fixed string literal.
 */
#include "tool/HBatchException.h"

const char* HBatchException::GetClassName() const { return "BatchException"; }
