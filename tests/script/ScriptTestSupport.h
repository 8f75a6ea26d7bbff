#ifndef TESTS_SCRIPT_SCRIPTTESTSUPPORT_H_
#define TESTS_SCRIPT_SCRIPTTESTSUPPORT_H_

// Shared fixture of the template-engine tests: a fresh engine and argument
// list per test, templates parsed from text through a real file, and a
// compact dump of the parsed tree.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HServerException.h"
#include "script/HEvalItems.h"
#include "script/HScriptContext.h"
#include "script/HScriptFlow.h"
#include "script/HScriptReader.h"
#include "VESKTools/HPageOutput.h"
#include "script/HScript.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

// A directory under /tmp removed with its contents afterwards.
class ScriptTempDir {
public:
    ScriptTempDir() {
        char name[] = "/tmp/script_test_XXXXXX";
        m_path = ::mkdtemp(name);
    }
    ~ScriptTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }
    std::string Write(const std::string& name, const std::string& content) const {
        std::string full = m_path + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }

private:
    std::string m_path;
};

// The outcome of parsing one template.
struct ParseOutcome {
    std::unique_ptr<HScriptFlow> root;
    int32_t result = -1;  // Parse's result, -1 when it raised
    int32_t code = 0;     // the HToolsException code raised, 0 when none
    int32_t line = 0;     // the reader's line number at the end or the error
};

class ScriptFixture : public ::testing::Test {
protected:
    void SetUp() override {
        HServerContext::Instance().Reset();
        HScriptContext::Instance().Reset();
    }
    void TearDown() override {
        HScriptContext::Instance().Reset();
        HServerContext::Instance().Reset();
    }

    ParseOutcome Parse(const std::string& text, bool filesAllowed = true) {
        std::string path = m_dir.Write("t" + std::to_string(++m_files) + ".html", text);
        HStdioFile file;
        EXPECT_TRUE(file.Open(path.c_str(), HFile::ModeRead | HFile::TypeText));
        HScriptReader reader(&file);
        ParseOutcome out;
        out.root = std::make_unique<HScriptFlow>(nullptr, kFlowBody);
        try {
            out.result = out.root->Parse(reader, filesAllowed);
        } catch (const HToolsException& e) {
            out.code = e.GetCode();
        }
        out.line = reader.GetLineNumber();
        return out;
    }

    ScriptTempDir m_dir;
    int m_files = 0;
};

// A page run's surroundings: a fresh page script, a server whose pages live in
// the test's directory ("page/" below it) and the page output captured in a
// temporary file.
class PageServer : public HServer {};

class PageOutputFixture : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        HScript::Instance().Reset();
        HPageOutput::Instance().Reset();
        m_out = std::tmpfile();
        ASSERT_NE(m_out, nullptr);
        HPageOutput::Instance().SetStream(m_out);
        HServerContext::Instance().RootDirectory() = (m_dir.path() + "/").c_str();
        m_server = std::make_unique<PageServer>();
    }
    void TearDown() override {
        m_server.reset();
        HScriptContext::Instance().Reset();
        HScript::Instance().Reset();
        HPageOutput::Instance().Reset();
        if (m_out != nullptr) std::fclose(m_out);
        ScriptFixture::TearDown();
    }

    // The output written since the last call.
    std::string Output() {
        std::fflush(m_out);
        std::string text;
        std::rewind(m_out);
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof(buffer), m_out)) > 0) text.append(buffer, got);
        std::fclose(m_out);
        m_out = std::tmpfile();
        HPageOutput::Instance().SetStream(m_out);
        return text;
    }

    FILE* m_out = nullptr;
    std::unique_ptr<PageServer> m_server;
};

// One line per item, indented by depth:
//   T "text"      text piece          E "name"   embed
//   L<kind> w|w   statement line      I "file"   include
//   F<kind> w|w   flow, its children indented below it, then its cases and
//                 its else branch ("case:" / "else:")
//   S name        sub entry
std::string DumpWords(const HScriptWordList* words);
std::string DumpFlow(const HScriptFlow& flow, int depth = 0);

// True when python3 runs; with CI=true in the environment a missing python3
// fails the calling test instead of letting it skip.
bool HavePython();

#endif  // TESTS_SCRIPT_SCRIPTTESTSUPPORT_H_
