// Error codes of the mail and network library.
//
// The library never throws. Every record (mail buffer, MIME part, POP3 and
// SMTP records, socket) carries a signed 32-bit error field: an operation that
// can fail sets it to kMailErrNone when it starts and to one of the codes below
// when it fails, and then returns 0 or a null pointer. The numbering is shared
// by all records, so a code copied from a connection into a client record keeps
// its meaning. A later successful operation on the same record resets the
// field, so read it right after the failing call. There is deliberately no
// code-to-text function: applications map the codes to their own messages.
#ifndef MAILLIB_MAILERROR_H_
#define MAILLIB_MAILERROR_H_

#include <cstdint>

// No error.
constexpr int32_t kMailErrNone = 0;
// Out of memory: a buffer, record or copy cannot be allocated, or a size would
// overflow.
constexpr int32_t kMailErrNoMemory = 1;
// No data or no connection: a mail buffer without storage is to be terminated,
// no pending output to flush, a POP3 deletion while not connected, a MIME part
// without text.
constexpr int32_t kMailErrNoData = 2;
// Invalid argument: missing host, user or password; unrecognised charset name;
// value out of range; an address that cannot be parsed; a mail buffer shorter
// than the amount to remove; CR, LF or NUL where a header or command would
// carry them.
constexpr int32_t kMailErrInvalidArgument = 3;
// No socket (operation on a connection that is not open); local charset not
// convertible.
constexpr int32_t kMailErrNoSocket = 15;
// Network failure: a socket call or its TLS form failed, a wait timed out, or
// the peer closed before sending anything.
constexpr int32_t kMailErrNetwork = 16;
// Host name cannot be resolved (or none given); the local host name cannot be
// read.
constexpr int32_t kMailErrResolve = 17;
// TLS cannot be started.
constexpr int32_t kMailErrTls = 18;

// SMTP: no reply, a malformed reply, or reply 500, 501, 502 or 504.
constexpr int32_t kMailErrSmtpSyntax = 32;
// SMTP: reply 421; also no server host set, or no connection to send on.
constexpr int32_t kMailErrSmtpUnavailable = 33;
// SMTP: reply 552.
constexpr int32_t kMailErrSmtpStorage = 34;
// SMTP: reply 451 or 452.
constexpr int32_t kMailErrSmtpLocal = 35;
// SMTP: reply 450, 550 or 553.
constexpr int32_t kMailErrSmtpMailbox = 36;
// SMTP: reply 551.
constexpr int32_t kMailErrSmtpNotLocal = 37;
// SMTP: reply 554.
constexpr int32_t kMailErrSmtpFailed = 38;
// SMTP: reply 432, 454, 503, 530, 534, 535 or 538 (authentication required or
// refused, bad sequence).
constexpr int32_t kMailErrSmtpAuth = 39;
// SMTP: the message has no recipient (no To, Cc or Bcc address).
constexpr int32_t kMailErrSmtpNoRecipient = 48;
// SMTP: the message has no sender (no From address).
constexpr int32_t kMailErrSmtpNoSender = 49;

// POP3: no status line could be read (failure or time-out while waiting), or
// a deletion was refused.
constexpr int32_t kMailErrPop3NoStatus = 64;
// POP3: negative reply (a status line not beginning with "+").
constexpr int32_t kMailErrPop3Negative = 65;
// POP3: the USER command was answered negatively.
constexpr int32_t kMailErrPop3User = 66;
// POP3: the PASS or APOP command was answered negatively.
constexpr int32_t kMailErrPop3Pass = 67;
// POP3: APOP requested but the greeting holds no time stamp in angle brackets.
constexpr int32_t kMailErrPop3NoTimestamp = 68;

#endif  // MAILLIB_MAILERROR_H_
