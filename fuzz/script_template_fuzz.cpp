// Feeds arbitrary bytes to the template parser as a template file, with the
// "files=" include form allowed or not (first byte), then evaluates every
// parsed expression from its objects and from its compiled records. The only
// outcomes allowed are success, a syntax error (301) and running out of
// memory (code 2).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VESKTools/HFile.h"
#include "VESKTools/HServerException.h"
#include "script/HEvalItems.h"
#include "script/HScriptContext.h"
#include "script/HScriptFlow.h"
#include "script/HScriptReader.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include <string>
#include <vector>

#include "FuzzSupport.h"

namespace {

// The records of one expression, written to an anonymous file.
void CheckRecords(HEvalItems& expression) {
    // Runs on the first call; later calls reuse the file. mkstemp reserves a unique name, then
    // HFile opens the path itself, and after unlink the open handle alone keeps the storage alive.
    static HFile* file = [] {
        auto* f = new HFile();
        char name[] = "/tmp/script_fuzz_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        ::close(fd);
        if (!f->Open(name, HFile::ModeRead | HFile::ModeWrite)) std::abort();
        ::unlink(name);
        return f;
    }();
    // Drops what the previous expression left; after a longer one, GetLength below would otherwise
    // count stale records.
    file->SetLength(0);
    file->SeekToBegin();
    if (!expression.Compile(file)) std::abort();
    const int32_t length = file->GetLength();
    // The eight extra bytes stay zero behind the records: 20 bytes of records give a block of 28.
    unsigned char* bytes = static_cast<unsigned char*>(std::calloc(1, length + 8));
    file->SeekToBegin();
    if (file->Read(bytes, length) != length) std::abort();
    if (HBSEvalItems::IsTrue(bytes) != expression.IsTrue()) std::abort();
    if (HBSEvalItems::GetInt(bytes) != expression.GetInt()) std::abort();
    std::free(bytes);
}

// Goes depth first: a flow's own expression, then its children, its cases and last its else
// branch, so nested expressions reach CheckRecords too.
void Walk(HScriptFlow& flow, int depth) {
    if (flow.GetExpression() != nullptr) CheckRecords(*flow.GetExpression());
    const HPtrList* lists[] = {&flow.GetChildren(), &flow.GetCases()};
    for (const HPtrList* list : lists) {
        for (HPosition pos = list->GetHeadPosition(); pos != nullptr;) {
            // GetNext also moves pos on, which is why the loop header has no step. Items that are
            // not flows become null in the cast and are passed over.
            auto* child = dynamic_cast<HScriptFlow*>(static_cast<HScriptItem*>(list->GetNext(pos)));
            if (child != nullptr) Walk(*child, depth + 1);
        }
    }
    if (flow.GetElse() != nullptr) Walk(*flow.GetElse(), depth + 1);
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.emplace_back("\x01'if $a\nA\n'elif $b = 2\nB\n'ELSE\nC\n'endif\nD\n");
    seeds.emplace_back("\x00'for $i = 1 to 2\n'$a = $a + 1\n'if $a > 1\n'exit\n'endif\n'next\n");
    seeds.emplace_back("\x01'if $x\n'sub inner\nI\n'endsub\n'endif\n");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static HServer* server = [] {
        auto* s = new HServer();
        RootDirectory() = "/nonexistent-script-fuzz/";
        return s;
    }();
    (void)server;
    // An empty input has no flag byte to read, and size - 1 below would wrap round.
    if (size < 1 || size > (1 << 20)) return 0;
    const bool filesAllowed = (data[0] & 1) != 0;
    const int fd = ::memfd_create("template", 0);
    if (fd < 0) return 0;
    if (::write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) std::abort();
    ::lseek(fd, 0, SEEK_SET);
    HStdioFile file;
    if (!file.Attach(fd, HFile::ModeRead)) std::abort();
    HScriptFlow root(nullptr, kFlowBody);
    HScriptReader reader(&file);
    try {
        // A throw from here skips Walk, so a half-built tree is not evaluated.
        root.Parse(reader, filesAllowed);
        Walk(root, 0);
    } catch (const HToolsException& e) {
        if (e.GetCode() != 301 && e.GetCode() != 2) std::abort();
    } catch (const HBadAllocException&) {
    }
    // Must hold after a caught exception as well as after success: a parse that unwinds has to
    // give back the depth it took. Tested before Reset, to see what the parse itself left.
    if (HScriptContext::Instance().ParseDepth() != 0) std::abort();
    HScriptContext::Instance().Reset();
    return 0;
}
