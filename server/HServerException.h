#ifndef SERVER_HSERVEREXCEPTION_H_
#define SERVER_HSERVEREXCEPTION_H_

// The request framework's exceptions. HServerException carries the request
// codes (101, 302, 501, 10302, ...) as an HToolsException and is raised with
// HTHROW(HServerException, code); HSwitchPageException asks the server run to
// continue with another page.

#include <cstdint>

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"

class HServerException : public HToolsException {
 public:
  explicit HServerException(int32_t code = 0) noexcept
      : HToolsException(code) {}
  HServerException(const char* file, int line, int32_t code = 0) noexcept
      : HToolsException(file, line, code) {}

  const char* GetClassName() const override;
};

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
