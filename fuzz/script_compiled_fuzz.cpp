// Feeds arbitrary bytes to the compiled-template reader as the records of a
// loaded image (the file header is the loader's own, checked before), and
// runs every image the structure check accepts, its output going to a sink.
// The check must refuse whatever the runners could read outside the image;
// a run may only end normally or with the engine's own errors.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "VESKTools/HException.h"
#include "VESKTools/HPageOutput.h"
#include "script/HScript.h"
#include "script/HScriptCompiled.h"
#include "script/HScriptContext.h"
#include "script/HScriptRecord.h"
#include "script/HScriptScope.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static HServer* server = [] {
        auto* s = new HServer();
        RootDirectory() = "/nonexistent-script-fuzz/";
        HPageOutput::Instance().SetStream(std::fopen("/dev/null", "wb"));
        return s;
    }();
    (void)server;
    if (size > (1 << 20)) return 0;
    const int32_t n = static_cast<int32_t>(size & ~static_cast<size_t>(3));
    if (n <= 0) return 0;
    // The loader's block: n rounded down to 8, + 16, zeros after the records.
    const size_t block = static_cast<size_t>(n & ~7) + 16;
    std::unique_ptr<unsigned char[]> image(new unsigned char[block]);
    std::memcpy(image.get(), data, static_cast<size_t>(n));
    std::memset(image.get() + n, 0, block - static_cast<size_t>(n));
    if (!CheckCompiledImage(image.get(), n)) return 0;
    try {
        const unsigned char* body = RegisterCompiledSubs(image.get(), image.get() + n);
        if (body == nullptr) std::abort();  // the check demands a body
        RunCompiledBody(body);
    } catch (const HToolsException&) {
    } catch (const HBadAllocException&) {
    }
    if (HScriptScope::Get()->GetTop() != nullptr) std::abort();
    HScriptContext::Instance().Reset();
    HScript::Instance().Reset();
    return 0;
}
