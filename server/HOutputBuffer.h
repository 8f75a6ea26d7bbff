#ifndef SERVER_HOUTPUTBUFFER_H_
#define SERVER_HOUTPUTBUFFER_H_

// The output channel's capture operations: while capture is on every writer
// appends to one buffer (HPageOutput) that is written out when it is flushed.
// Code that writes straight to the output descriptor (the CGI header, file
// downloads) flushes the buffer first.

#include <cstdio>

#include "VESKTools/HOutput.h"
#include "VESKTools/HString.h"

// Sets the capture flag to `on` (switching it on flushes the output stream
// first) and reserves `reserve` bytes for the buffer, keeping its text.
void SetOutputBuffering(int on, int reserve);
void SetOutputUTF8(int on);
// Writes the captured text to the output stream and empties the buffer (the
// UTF-8 path converts it first), then flushes the output stream.
void FlushOutputBuffer();
void ClearOutputBuffer();
void GetOutputContents(HString& out);
// The output stream (standard output unless replaced).
FILE* GetOutputStream();

#endif  // SERVER_HOUTPUTBUFFER_H_
