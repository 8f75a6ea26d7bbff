/*
 * Lets a test set what a block file holds on disk against what the code under test reports. A file
 * is read whole into Bytes, decoded or patched there one 32-bit word at a time and written back
 * whole, so a test can plant one damaged word in an otherwise good file. Walk chains SourceFile,
 * Quote and RunCommand to get a second opinion from the script; callers ask HavePython first.
 */
#ifndef TESTS_ODB_BLOCKFILETESTUTIL_H_
#define TESTS_ODB_BLOCKFILETESTUTIL_H_

// Helpers of the block-file tests: a temporary directory, raw file bytes,
// little-endian words, and the independent Python walker of block files.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VESKTools/HFileSystem.h"
#include "TestComponents.h"

namespace blockfile_test {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Bytes 34 12 00 00 give 0x1234. A word that does not fit whole before the end gives INT32_MIN, so
// a short file fails a comparison instead of being read out of bounds.
inline int32_t Word(const Bytes& bytes, size_t offset) {
    if (offset + 4 > bytes.size()) return INT32_MIN;
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[offset]) |
                                static_cast<uint32_t>(bytes[offset + 1]) << 8 |
                                static_cast<uint32_t>(bytes[offset + 2]) << 16 |
                                static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

// Grows the buffer with zeros when the word lies past its end, which lets expected images be built
// from an empty Bytes.
inline void PutWord(Bytes& bytes, size_t offset, int32_t value) {
    if (bytes.size() < offset + 4) bytes.resize(offset + 4, 0);
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

inline void PutWords(Bytes& bytes, size_t offset, std::initializer_list<int32_t> words) {
    for (int32_t w : words) {
        PutWord(bytes, offset, w);
        offset += 4;
    }
}

// A quote inside the text closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

inline std::string SourceFile(const char* name) {
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/odb/" + name;
}

// python3 and the source tree's oracle scripts; in CI a missing one fails
// the running test.
inline bool HavePython() {
    return test_components::Available(
        std::getenv("QORIN_SOURCE_DIR") != nullptr && test_components::PythonHas(""),
        "python3 or QORIN_SOURCE_DIR");
}

inline std::string RunCommand(const std::string& command) {
    return test_components::CommandOutput(command + " 2>&1");
}

// The walker's report of a block file (ends in "ok\n" when consistent).
inline std::string Walk(const std::string& path) {
    return RunCommand("python3 " + Quote(SourceFile("blockfile_walker.py")) + " walk " + Quote(path));
}

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "/blockfile_XXXXXX";
        // mkdtemp fills in the X characters in place. m_dir is set after it succeeds, so TearDown
        // removes nothing if it failed.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        if (!m_dir.empty()) HRemoveDirectory(m_dir.c_str(), true);
    }
    std::string PathOf(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

}  // namespace blockfile_test

#endif  // TESTS_ODB_BLOCKFILETESTUTIL_H_
