// libFuzzer target for the request readers: the input is split into a query
// string, a content type choice and a request body, and one web run reads
// them. Any input must give arguments or an error code, never a crash or an
// overread.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

#include "VESKTools/HPageOutput.h"
#include "VESKTools/HException.h"
#include "VESKTools/HOutput.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HUrlCoding.h"
#include "FuzzSupport.h"

namespace {

// Replaces the page step with nothing, so a run has a request to read but no page to produce.
class FuzzServer : public HServer {
 public:
  void RunRequestedPage() override {}
};

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.emplace_back("\x00page=top&Name=%93%FA%96%7B&x=1\n");
    seeds.emplace_back("\x01\nName=value&Text=a+b%20c&Expr0=3");
    // Selector 5 is binary 101: the low bit gives POST, the next two give 2, the multipart type
    // whose boundary b this body uses. The query is empty.
    seeds.emplace_back("\x05\n--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nhello\r\n--b--\r\n");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // Layout: <selector byte><query>\n<body>
  char selector = input.empty() ? 0 : input[0];
  std::string rest = input.empty() ? "" : input.substr(1);
  // Without a line break this is npos: the whole rest becomes the query and the body stays empty.
  size_t newline = rest.find('\n');
  std::string query = rest.substr(0, newline);
  std::string body = newline == std::string::npos ? "" : rest.substr(newline + 1);
  // An environment value ends at its first NUL, so the query is cut there; the body keeps its
  // NULs.
  query.erase(std::find(query.begin(), query.end(), '\0'), query.end());

  {
    std::string copy = body;
    UrlDecodeBuffer(copy.data(), static_cast<int>(copy.size()));
  }

  HServerContext& context = HServerContext::Instance();
  context.Reset();
  HPageOutput::Instance().Reset();
  static FILE* sink = std::fopen("/dev/null", "w");
  HPageOutput::Instance().SetStream(sink);
  context.Hooks().commitSystem = [] {};
  context.Hooks().closeSystem = [] {};

  FILE* bodyFile = std::tmpfile();
  if (bodyFile == nullptr) return 0;
  std::fwrite(body.data(), 1, body.size(), bodyFile);
  // The run gets the descriptor, not the FILE, so buffered bytes must be written out and the
  // offset moved back to the start first.
  std::fflush(bodyFile);
  lseek(fileno(bodyFile), 0, SEEK_SET);
  context.SetInputDescriptor(fileno(bodyFile));

  setenv("REQUEST_METHOD", (selector & 1) ? "POST" : "GET", 1);
  setenv("QUERY_STRING", query.c_str(), 1);
  static const char* const kTypes[] = {
      "application/x-www-form-urlencoded", "application/soap+xml",
      "multipart/form-data; boundary=b", "text/plain"};
  setenv("CONTENT_TYPE", kTypes[(selector >> 1) & 3], 1);
  // Bit 3 announces seven bytes more than the file holds: a 10-byte body claims 17, so a reader
  // relying on the length meets the end early.
  std::string length = (selector & 8) ? std::to_string(body.size() + 7)
                                      : std::to_string(body.size());
  setenv("CONTENT_LENGTH", length.c_str(), 1);

  {
    FuzzServer server;
    std::string program = "/tmp/fuzz_server";
    char* argv[] = {program.data(), nullptr};
    try {
      server.Run(1, argv);
    } catch (const HException&) {
    }
  }
  // The server went with the block above, so the descriptor outlives it.
  std::fclose(bodyFile);
  context.Reset();
  return 0;
}
