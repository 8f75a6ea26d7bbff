/*
 * Registers the three stored test classes by name during static initialisation.
 */
#include "PathTestSupport.h"

namespace {

HObjectRegister<PathTestList> s_registerList("PathTestList");
HObjectRegister<PathTestRelation> s_registerRelation("PathTestRelation");
HObjectRegister<PathTestTarget> s_registerTarget("PathTestTarget");

}  // namespace
