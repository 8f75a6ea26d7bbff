/*
 * Builds the page-switch exception from a target page and a code, optionally with the source
 * position.
 */
#include "server/HServerException.h"

HSwitchPageException::HSwitchPageException(const char* pageName, int32_t code)
    : HServerException(code) {
  // A null name leaves m_pageName empty.
  if (pageName != nullptr) m_pageName.AssignChars(pageName, -1);
}

HSwitchPageException::HSwitchPageException(const char* file, int line,
                                           const char* pageName, int32_t code)
    : HServerException(file, line, code) {
  if (pageName != nullptr) m_pageName.AssignChars(pageName, -1);
}

const char* HSwitchPageException::GetClassName() const {
  // The text lacks the type's leading H.
  return "SwitchPageException";
}
