#ifndef SERVER_HREQUESTFIELDS_H_
#define SERVER_HREQUESTFIELDS_H_

// Which request fields carry a password. The request readers keep such a
// field's value as the plain string received instead of turning its text
// into a typed value (a password of digits must stay "0123", not the
// integer 123), and the request log masks it.

// True for "Password" and "Retype", ASCII case ignored; false for any other
// name (a prefix, suffix or blank added), the empty name and null. Bytes
// outside ASCII are compared as they are.
bool IsPasswordFieldName(const char* name);

#endif  // SERVER_HREQUESTFIELDS_H_
