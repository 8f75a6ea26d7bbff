#ifndef SERVER_HSERVEREXCEPTION_H_
#define SERVER_HSERVEREXCEPTION_H_

// The request framework's page switch. HServerException itself (the request
// codes 101, 302, 501, 10302, ...) lives in the tools library so that the
// layers below can raise it; this header brings it in.

#include <cstdint>

#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"

// Thrown by a page (or a stage) to run another page in the same request. The
// server run follows at most four switches; a fifth one, or one without a
// page name, is reported with the exception's code (101 when that is 0).
class HSwitchPageException : public HServerException {
 public:
  explicit HSwitchPageException(const char* pageName, int32_t code = 0);
  HSwitchPageException(const char* file, int line, const char* pageName,
                       int32_t code = 0);

  const char* GetClassName() const override;

  // The page to switch to; empty when none was given.
  const HString& GetPageName() const { return m_pageName; }

 private:
  HString m_pageName;
};

#endif  // SERVER_HSERVEREXCEPTION_H_
