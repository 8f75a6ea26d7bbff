#include "server/HOutputBuffer.h"

#include "VESKTools/HCharset.h"
#include "VESKTools/HPageOutput.h"
#include "server/HServerContext.h"

void SetOutputBuffering(int on, int reserve) {
  HPageOutput& output = HPageOutput::Instance();
  output.SetCapture(on != 0);
  if (reserve > output.GetCaptured().GetLength()) {
    output.GetCaptured().Reserve(reserve + 1, false, true);
  }
}

void SetOutputUTF8(int on) { HPageOutput::Instance().SetUtf8(on != 0); }

void FlushOutputBuffer() {
  HPageOutput& output = HPageOutput::Instance();
  FILE* stream = output.GetStream();
  if (output.IsCapturing() && output.GetCaptured().GetLength() > 0) {
    HServerHooks& hooks = HServerContext::Instance().Hooks();
    if (!output.IsUtf8()) {
      HString text = output.TakeCaptured();
      std::fwrite(text.GetText(), 1, static_cast<size_t>(text.GetLength()),
                  stream);
    } else if (hooks.flushUtf8Output) {
      hooks.flushUtf8Output();
    } else {
      // Without the output layer's XML filter and SOAP trace the captured
      // page is converted and written as it is; text that has no UTF-8 form
      // converts to nothing.
      HString text = output.TakeCaptured();
      HString converted;
      HConvertSjisToUtf8(text.GetText(), text.GetLength(), converted);
      std::fwrite(converted.GetText(), 1,
                  static_cast<size_t>(converted.GetLength()), stream);
    }
  }
  std::fflush(stream);
}

void ClearOutputBuffer() { HPageOutput::Instance().ClearCaptured(); }

void GetOutputContents(HString& out) {
  out = HPageOutput::Instance().GetCaptured();
}

FILE* GetOutputStream() { return HPageOutput::Instance().GetStream(); }
