// Feeds arbitrary bytes to the expression parser as the condition of an "if"
// line, over a few variables of every kind, and checks that the parsed
// expression and its compiled records agree on truth, integer and value. The
// only outcomes allowed are success, a syntax error (301) and running out of
// memory (code 2).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "VESKTools/HFile.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "script/HEvalItems.h"
#include "script/HScriptContext.h"
#include "script/HScriptFlow.h"
#include "script/HScriptReader.h"
#include "script/HScriptVariables.h"
#include "server/HServerContext.h"
#include "FuzzSupport.h"

namespace {

HFile& RecordFile() {
    static HFile* file = [] {
        auto* f = new HFile();
        char name[] = "/tmp/script_expr_fuzz_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        ::close(fd);
        if (!f->Open(name, HFile::ModeRead | HFile::ModeWrite)) std::abort();
        ::unlink(name);
        return f;
    }();
    return *file;
}

void SetVariables() {
    static HObject object;
    SetVariableInt("a", 1);
    SetVariableInt("n", 5);
    SetVariableInt("big", INT32_MAX);
    SetVariableValue("s", HValue("abc"));
    SetVariableValue("t", HValue("5"));
    SetVariableValue("r", HValue(2.5));
    SetVariableValue("d", HValue(HDate(2024, 2, 29)));
    SetVariableObject("o", &object);
}

void Compare(HEvalItems& expression) {
    HFile& file = RecordFile();
    file.SetLength(0);
    file.SeekToBegin();
    if (!expression.Compile(&file)) std::abort();
    const int32_t length = file.GetLength();
    unsigned char* bytes = static_cast<unsigned char*>(std::calloc(1, length + 8));
    file.SeekToBegin();
    if (file.Read(bytes, length) != length) std::abort();
    if (HBSEvalItems::IsTrue(bytes) != expression.IsTrue()) std::abort();
    if (HBSEvalItems::GetInt(bytes) != expression.GetInt()) std::abort();
    const HValue fromObjects(*expression.GetValue());
    if (HBSEvalItems::GetValue(bytes)->Compare(fromObjects) != 0) std::abort();
    std::free(bytes);
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.emplace_back("$i > 3 and $s = 'abc'");
    seeds.emplace_back("( $r * 2 + $t ) >= 5 or ! $o");
    seeds.emplace_back("$d = '2024/02/29'");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    HServerContext::Instance().Args().RemoveAll();
    SetVariables();
    // One line: line breaks inside the input would start new template lines.
    std::string text = "'if ";
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        text += (c == '\n' || c == '\r' || c == '\0') ? ' ' : c;
    }
    text += "\n";
    HScriptWordList* words = new HScriptWordList();
    words->Split(text.c_str() + 1);
    try {
        HScriptFlow flow(words, kFlowBody);
        if (flow.GetExpression() != nullptr) Compare(*flow.GetExpression());
    } catch (const HToolsException& e) {
        if (e.GetCode() != 301 && e.GetCode() != 2) std::abort();
    } catch (const HBadAllocException&) {
    }
    HScriptContext::Instance().Reset();
    return 0;
}
