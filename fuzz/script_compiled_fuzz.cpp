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
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "VESKTools/HException.h"
#include "VESKTools/HPageOutput.h"
#include "script/HScript.h"
#include "script/HScriptCompiled.h"
#include "script/HScriptContext.h"
#include "script/HScriptRecord.h"
#include "script/HScriptScope.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "VESKTools/HFile.h"
#include "script/HScriptFlow.h"
#include "script/HScriptReader.h"

#include "FuzzSupport.h"

namespace fuzz {

// The records (file header left off) of parsed templates, written by the
// engine's own Compile operations.
void MakeSeeds(std::vector<std::string>& seeds) {
    static const char* const kTemplates[] = {
        "abc\n[$a][$_b]\n<!--#include file=\"part\"-->\n",
        "'sub s $a $b\n<$a|$b>\n'endsub\n'call s 1 2\n'$x = $y + 1\n'var $v = 2\n",
        "'for $i = 1 to 3\n'if $i == 2\n'continue\n'elif $i\nI\n'else\nE\n'endif\n'next\n"
        "'for each $r in $rows\n$r\n'next\n'select $k\n'case 1\none\n'default\nd\n'endselect\n",
    };
    HServer server;
    for (const char* text : kTemplates) {
        const std::string templ = TempPath("compiled_seed_t");
        const std::string out = TempPath("compiled_seed_o");
        WriteFile(templ, text, std::strlen(text));
        HStdioFile in;
        HFile file;
        if (!in.Open(templ.c_str(), HFile::ModeRead) ||
            !file.Open(out.c_str(), HFile::ModeRead | HFile::ModeWrite | HFile::ModeCreate)) {
            continue;
        }
        HScriptFlow root(nullptr, kFlowBody);
        HScriptReader reader(&in);
        root.Parse(reader, false);
        if (root.CompileSubs(&file) && root.Compile(&file)) seeds.push_back(ReadFile(out));
        in.Close();
        file.Close();
        ::unlink(templ.c_str());
        ::unlink(out.c_str());
        HScriptContext::Instance().Reset();
    }
}

}  // namespace fuzz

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
