#ifndef QORINOBJECT_MAIL_INTERNAL_HMAILLOGICSUPPORT_H_
#define QORINOBJECT_MAIL_INTERNAL_HMAILLOGICSUPPORT_H_

// Helpers shared by the mail-logic sources only (servers, accounts, sizes,
// personal settings): request values, the run's objects and the checks made
// before a mail session starts.

#include <cstdint>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "maillib/Pop3Client.h"
#include "maillib/SmtpMessage.h"

class HCGIArgs;
class HObject;
class HTarget;

namespace mail_detail {

// The argument's value, or the empty value when the argument is absent.
const HValue& Arg(HCGIArgs& args, const char* name);
int32_t ArgInt(HCGIArgs& args, const char* name);
// Copies the argument into the object as it stands; an absent or empty one
// removes the value.
void CopyArg(HObject* object, HCGIArgs& args, const char* name);
// The object's value as text (the empty text for none).
HString TextOf(HObject* object, const char* name);

int32_t RequestTime();
// The login user, or HServerException 10102.
HTarget* RequireLoginUser();
// The run's "Config" object (501 when missing).
HObject* GetConfig();

// Administration from a request needs the administrator (HServerException
// 10104); a command-line run is never denied.
void RequireMailAdministrator();

// Host names, account names, passwords and addresses go into protocol
// lines; CR, LF or NUL in them would let a value add its own commands, so
// they are refused (HServerException 10201) before any session starts.
void CheckSessionText(const HString& text);
void CheckSessionValue(const HValue& value);

// A server's reply for "ReplyString" with every occurrence of the given
// secrets (non-empty ones) masked: a server that echoes what it was sent
// must not carry a password onto the error page.
void SetReplyStringMasked(const char* reply, const HString& secret1, const HString& secret2);

// The POP3 and SMTP session records, freed (QUIT sent on an open session)
// when the scope ends.
using Pop3Session = Pop3ClientScope;
using SmtpSession = SmtpMessageScope;

// A stored port as the sessions use it: its low 16 bits, 0 meaning the
// default.
int32_t EffectivePort(int32_t stored, int32_t defaultPort);

}  // namespace mail_detail

#endif  // QORINOBJECT_MAIL_INTERNAL_HMAILLOGICSUPPORT_H_
