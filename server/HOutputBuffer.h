#ifndef SERVER_HOUTPUTBUFFER_H_
#define SERVER_HOUTPUTBUFFER_H_

// The output channel's capture operations: while capture is on every writer
// appends to one buffer (HPageOutput) that is written out when it is flushed.
// Code that writes straight to the output descriptor (the CGI header, file
// downloads) flushes the buffer first. In UTF-8 mode the flush converts the
// captured Shift_JIS page, keeps only the characters XML allows and traces
// the SOAP exchange (HSoapTrace.h).

#include <cstdint>
#include <cstdio>

#include "VESKTools/HOutput.h"
#include "VESKTools/HString.h"

// Sets the capture flag to `on` (switching it on flushes the output stream
// first) and reserves `reserve` bytes for the buffer, keeping its text.
void SetOutputBuffering(int on, int reserve);
void SetOutputUTF8(int on);
// Writes the captured text to the output stream and empties the buffer (the
// UTF-8 path converts it first, see FlushUtf8Output), then flushes the output
// stream. Capture off or an empty buffer: only the stream is flushed.
void FlushOutputBuffer();
void ClearOutputBuffer();
void GetOutputContents(HString& out);
// The output stream (standard output unless replaced).
FILE* GetOutputStream();

// The UTF-8 flush of a non-empty capture: converts it to UTF-8 (a character
// without a UTF-8 form empties the text), writes it through FilterXmlChars,
// empties the buffer and writes the SOAP trace with the processing time (from
// the server's mark time) and the total time (from its start time). When the
// filter refuses the text: the filter-off flag is set, nothing is written,
// the buffer keeps its text and HServerException 101 is raised; later flushes
// write the converted text unfiltered. FlushOutputBuffer calls it through
// HServerHooks::flushUtf8Output when registered.
void FlushUtf8Output();
// The filter-off flag (process-wide; HPageOutput::Reset clears it).
bool IsOutputFilterOff();

// Printf-style writer. While capturing: formatted into 4096 bytes (a longer
// result is cut to 4095) and appended. Uncaptured: written to the output
// stream; with UTF-8 on only the format text is converted, not the inserted
// arguments.
void WriteOutputFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Copies into out the characters of a UTF-8 text that XML 1.0 allows (see
// IsXmlChar). false with out empty for a null or empty text, a length of 0 or
// a malformed sequence (a bad lead byte, a bad continuation byte, an overlong
// form); a character reaching past `length` ends the copy with true.
bool FilterXmlChars(const char* text, int32_t length, HString& out);
// 0x09, 0x0A, 0x20-0xD7FF, 0xE000-0xFFFD, 0x10000-0x10FFFF (no CR).
bool IsXmlChar(uint32_t codePoint);

#endif  // SERVER_HOUTPUTBUFFER_H_
