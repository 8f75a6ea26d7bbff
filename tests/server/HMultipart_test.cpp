// The multipart upload reader, checked against bodies built by Python's
// email.mime and read back by Python's email.parser, and the MIME types.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "VESKTools/HException.h"
#include "VESKTools/HValue.h"
#include "server/HMimeTypes.h"
#include "server/HMultipart.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace fs = std::filesystem;

namespace {

// Feeds multipart bodies to the reader through real files and descriptors, then compares what
// arrives in two places: text arguments in a form argument list and uploads in the process-wide
// list behind GetMultiPart. Most tests build a body by hand; one lets Python build it and checks
// against Python's own parse. The fixture points the server's root at a new temporary directory,
// so stored uploads can be counted under it, and empties the shared list before and after each
// test. The last tests check how file extensions map to MIME types and how overrides change that.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string FromHex(const std::string& hex) {
    std::string out;
    // Two digits make one byte, so "410d" gives "A" and a carriage return. An odd digit at the end
    // is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string RunCommand(const std::string& command) {
    return test_components::CommandOutput(command);
}

std::string OracleScript() {
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    // Without the environment variable the path is relative, so the tests must then run two levels
    // below the source root.
    return std::string(source ? source : "../..") + "/tests/server/multipart_oracle.py";
}

class MultipartTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/multipartXXXXXX";
        root = mkdtemp(pattern);
        ResetBaseDirectories();
        // The root has to be in place before the standard directories are set, because uploads are
        // expected in vesk5/tmp below it.
        RootDirectory() = root.c_str();
        SetStandardBaseDirectories();
        // Only the parent of temp is made here. The directory itself may still be absent when a
        // test counts its files, which TempFileCount treats as zero.
        fs::create_directories(root + "/vesk5");
        temp = root + "/vesk5/tmp";
        ResetMultiPart();
        args.RemoveAll();
    }
    void TearDown() override {
        // Dropping the items deletes their files, so this comes before the directory tree is
        // removed.
        ResetMultiPart();
        args.RemoveAll();
        ResetBaseDirectories();
        RootDirectory() = "";
        fs::remove_all(root);
    }

    // Parses `body` given to the reader through a file; `announced` is the
    // byte count the request claims (-1: the body's length).
    void Parse(const std::string& body, const std::string& boundary, long announced = -1) {
        const std::string path = root + "/body";
        // The unnamed stream is destroyed at the end of this statement, which flushes the body to
        // disk before it is opened for reading.
        std::ofstream(path, std::ios::binary) << body;
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        try {
            // The reader gets the delimiter with its leading dashes, so the boundary "XyZ" is
            // passed as "--XyZ". An announced length of 0 or more is passed on as it is, even when
            // it disagrees with the file, which is how the cut bodies are made.
            ParseMultipartFrom(fd, GetMultiPart(), args,
                               announced < 0 ? static_cast<long>(body.size()) : announced,
                               HString(("--" + boundary).c_str()));
        } catch (...) {
            // The descriptor belongs to this helper, so it is closed before the exception goes on
            // to the test.
            close(fd);
            throw;
        }
        close(fd);
    }

    // Returns the values in list order, one for each argument of that name in any letter case, so
    // a repeated field gives several and a missing one an empty vector.
    std::vector<std::string> ArgTexts(const char* name) {
        std::vector<std::string> out;
        HPosition pos = args.GetHeadPosition();
        while (pos != nullptr) {
            HProperty* p = args.GetNext(pos);
            if (p->name.CompareNoCase(name) == 0) out.push_back(p->value.GetText());
        }
        return out;
    }

    size_t TempFileCount() {
        if (!fs::exists(temp)) return 0;
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(temp)) {
            (void)entry;
            ++n;
        }
        return n;
    }

    std::string root;
    std::string temp;
    HCGIArgs args;
};

// One plain field, one upload and one pairing field. The upload's file name carries a path, a
// blank and a tab, its content ends with a line break of its own, and the text before the first
// delimiter belongs to no part. The closing line spells the boundary in lower case, unlike the
// others.
std::string SimpleBody() {
    return "preamble\r\n"
           "--XyZ\r\n"
           "Content-Disposition: form-data; name=\"n\"\r\n\r\n"
           "42\r\n"
           "--XyZ\r\n"
           "Content-Disposition: form-data; name=\"up\"; filename=\"/home/u/a b\tc\"\r\n"
           "Content-Type:  image/png \r\n\r\n"
           "PNG\r\ndata\r\n\r\n"
           "--XyZ\r\n"
           "Content-Disposition: form-data; name=\"ext\"\r\n\r\n"
           "png.type/image/png\r\n"
           "--xyz--\r\n";
}

TEST_F(MultipartTest, BodyBuiltByPythonEmailMatchesPythonsOwnReading) {
    REQUIRE_COMPONENT(test_components::PythonHas("email"), "python3");
    const std::string out = root + "/oracle";
    fs::create_directories(out);
    // The script's build step leaves two files in the directory, the body and the boundary it
    // used.
    ASSERT_EQ(std::system(("python3 " + OracleScript() + " build " + out).c_str()), 0);
    const std::string body = ReadFile(out + "/body");
    const std::string boundary = ReadFile(out + "/boundary");
    Parse(body, boundary);

    // Typed fields.
    HPosition pos = args.GetHeadPosition();
    std::map<std::string, int> types;
    while (pos != nullptr) {
        HProperty* p = args.GetNext(pos);
        // A repeated name keeps the type of its last value only.
        types[p->name.GetText()] = p->value.GetType();
    }
    EXPECT_EQ(types["count"], HValue::TYPE_INT);
    EXPECT_EQ(types["when"], HValue::TYPE_DATE);
    EXPECT_EQ(types["Password"], HValue::TYPE_STRING);
    // As an integer 007 would lose its zeros, so a password must stay a string even when it is all
    // digits.
    EXPECT_EQ(ArgTexts("Password"), std::vector<std::string>{"007"});
    EXPECT_EQ(types["empty"], HValue::TYPE_STRING);
    EXPECT_EQ(ArgTexts("tag"), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(GetMultiPart().failedPart, 0);

    // Every part as Python's parser reads the same body.
    const std::string listing =
        RunCommand("python3 " + OracleScript() + " parse " + out + "/body '" + boundary + "'");
    std::istringstream lines(listing);
    std::string line;
    // Counts the rows already met for each name, so the second "tag" row is compared with the
    // second argument and not with the first again.
    std::map<std::string, int> seen;
    int files = 0;
    while (std::getline(lines, line)) {
        std::vector<std::string> cols;
        std::stringstream split(line);
        std::string col;
        while (std::getline(split, col, '\t')) cols.push_back(col);
        // Splitting drops an empty last column, as for an empty payload, so the row is padded to
        // its four columns: name, file name, content type and payload in hex.
        cols.resize(4);
        const std::string& name = cols[0];
        SCOPED_TRACE(name);
        const std::string payload = FromHex(cols[3]);
        // A row without a file name is a text field, found among the arguments; the others are
        // uploads, found among the items.
        if (cols[1].empty()) {
            const auto texts = ArgTexts(name.c_str());
            ASSERT_LT(static_cast<size_t>(seen[name]), texts.size());
            EXPECT_EQ(texts[seen[name]++], payload);
            continue;
        }
        ++files;
        HFileItem* item = GetMultiPart().Find(name.c_str(), nullptr);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(ReadFile(item->tempPath.GetText()), payload);
        EXPECT_EQ(item->size, static_cast<int32_t>(payload.size()));
        EXPECT_EQ(item->recordedSize, item->size);
        EXPECT_EQ(std::string(item->contentType.GetText()), cols[2]);
        // The name differs on purpose: only its last part, blanks as "_".
        std::string expected = cols[1].substr(cols[1].find_last_of("/\\") + 1);
        for (char& c : expected) {
            if (c == ' ' || c == '\t') c = '_';
        }
        EXPECT_EQ(std::string(item->value.GetText()), expected);
        EXPECT_EQ(ArgTexts(name.c_str()), std::vector<std::string>{expected});
    }
    EXPECT_EQ(files, 3);
    HFileItem* doc = GetMultiPart().Find("DOC", nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(doc->value.GetText(), "my_report.txt");
    EXPECT_STREQ(doc->mainType.GetText(), "text");
    EXPECT_STREQ(doc->subType.GetText(), "plain");
    EXPECT_EQ(ReadFile(doc->tempPath.GetText()), "line 1\r\nline 2\r\n");
    HFileItem* raw = GetMultiPart().Find("raw", nullptr);
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(raw->contentType.GetText(), "") << "no Content-Type line";
    HFileItem* none = GetMultiPart().Find("none", nullptr);
    ASSERT_NE(none, nullptr);
    // An upload with no content still gets an item and a file of zero bytes.
    EXPECT_EQ(none->size, 0);
    EXPECT_TRUE(fs::exists(none->tempPath.GetText()));
    // Uploads are readable and writable by their owner alone.
    EXPECT_EQ(fs::status(doc->tempPath.GetText()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // This search compares the stored file name exactly, including letter case.
    EXPECT_EQ(GetMultiPart().FindItemByFileName("data.bin"), raw);
    EXPECT_EQ(GetMultiPart().FindItemByFileName("DATA.bin"), nullptr);

    // The path is copied out because the reset deletes the item that doc points to.
    const std::string docPath = doc->tempPath.GetText();
    ResetMultiPart();
    EXPECT_FALSE(fs::exists(docPath)) << "deleting the items removes their files";
    EXPECT_EQ(TempFileCount(), 0u);
}

TEST_F(MultipartTest, FileNamesTypesAndThePairingRule) {
    Parse(SimpleBody(), "XyZ");
    EXPECT_EQ(ArgTexts("n"), std::vector<std::string>{"42"});
    // The path is cut from "/home/u/a b\tc" and the blanks replaced, giving "a_b_c". The field
    // "ext" holds "png.type/image/png", of which "png.type" is appended after a dot.
    HFileItem* item = GetMultiPart().Find("up", nullptr);
    ASSERT_NE(item, nullptr);
    // A dot and the pairing value up to its first "/".
    EXPECT_STREQ(item->value.GetText(), "a_b_c.png.type");
    EXPECT_EQ(ArgTexts("up"), std::vector<std::string>{"a_b_c"}) << "the argument keeps the bare name";
    EXPECT_STREQ(item->contentType.GetText(), "image/png");
    EXPECT_EQ(ArgTexts("ext").size(), 0u) << "a pairing field is not stored";
    // The line break directly before a delimiter belongs to the delimiter. The body has two after
    // "data", so one stays in the file.
    EXPECT_EQ(ReadFile(item->tempPath.GetText()), "PNG\r\ndata\r\n");
    EXPECT_EQ(item->flag, 0);
    // The body holds a single upload, so number 1 is already past the end.
    EXPECT_EQ(GetMultiPart().GetItemByNumber(1), nullptr);
}

TEST_F(MultipartTest, LongLinesPassWholeInBodiesAndAreCutInHeaders) {
    const std::string longValue(10000, 'v');
    // The content is 14001 bytes: lines of 5000 and 9000 with a bare line feed between them, which
    // must neither be changed nor end the content.
    const std::string longContent = std::string(5000, 'c') + "\n" + std::string(9000, 'd');
    const std::string longName(5000, 'n');
    const std::string body = "--B\r\n"
                             "Content-Disposition: form-data; name=\"f\"\r\n\r\n" +
                             longValue +
                             "\r\n--B\r\n"
                             "Content-Disposition: form-data; name=\"file\"; filename=\"" +
                             longName + ".txt\"\r\n\r\n" + longContent + "\r\n--B--\r\n";
    Parse(body, "B");
    EXPECT_EQ(ArgTexts("f"), std::vector<std::string>{longValue});
    HFileItem* item = GetMultiPart().Find("file", nullptr);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(ReadFile(item->tempPath.GetText()), longContent);
    // The header line is cut, not wrapped: the name keeps its beginning.
    const std::string name = item->value.GetText();
    // Only the first 100 characters are compared, so the test does not fix the length at which the
    // cut falls.
    EXPECT_EQ(name.substr(0, 100), longName.substr(0, 100));
}

// The scan for the line before a boundary candidate against memmem, which
// it replaced: seeded random texts of LF, "-", CR and a letter, every start
// and length.
TEST(MultipartScan, LineBeforeDashesAgreesWithMemmem) {
    // The fixed seed repeats the same texts in every run, so a failure can be reproduced from the
    // round, start and size it prints.
    std::mt19937 random(1216);
    // With four characters, "\n--" turns up at about one position in 64, often enough for texts of
    // at most 39 characters to cover both hits and misses.
    const char alphabet[] = {'\n', '-', '\r', 'a'};
    for (int round = 0; round < 400; ++round) {
        std::string text(static_cast<size_t>(random() % 40), ' ');
        for (char& c : text) c = alphabet[random() % 4];
        // The start may equal the text's length, which checks the empty range as well.
        for (size_t from = 0; from <= text.size(); ++from) {
            for (size_t size = 0; from + size <= text.size(); ++size) {
                const char* start = text.data() + from;
                // The returned pointers are compared, not just whether there was a hit. A match
                // must lie wholly inside the range: for "\n--" with size 2 the answer is null
                // although the third byte is there.
                ASSERT_EQ(FindLineBeforeDashes(start, size),
                          static_cast<const char*>(memmem(start, size, "\n--", 3)))
                    << round << " " << from << " " << size;
            }
        }
    }
}

// Uploads full of lines beginning with "-" and "--" (never the boundary),
// longer than the reader's buffer: the stored file holds the content byte
// for byte.
TEST_F(MultipartTest, DashedLinesAcrossBufferRefillsStayInTheFile) {
    std::mt19937 random(4);
    const char alphabet[] = {'\n', '-', '\r', 'a', 'B'};
    for (int round = 0; round < 3; ++round) {
        std::string content(600000 + static_cast<size_t>(random() % 1000), ' ');
        // The first round leaves out "B", so its content cannot contain the delimiter at all; the
        // later rounds can, and are corrected below.
        for (char& c : content) c = alphabet[random() % (round == 0 ? 4 : 5)];
        // "--B" at a line start would be the boundary.
        for (size_t at = content.find("\n--B"); at != std::string::npos;
             at = content.find("\n--B", at)) {
            // Turning "\n--B" into "\n--a" removes the match, so the search can resume at the same
            // position without looping forever.
            content[at + 3] = 'a';
        }
        // The line break before the first content byte belongs to the part's header, so the search
        // above cannot see a delimiter at the very start.
        if (content.compare(0, 3, "--B") == 0) content[2] = 'a';
        const std::string body =
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.bin\"\r\n\r\n" +
            content + "\r\n--B--\r\n";
        // Each round uses the same field name, so the previous item has to go before Find is
        // called again.
        ResetMultiPart();
        args.RemoveAll();
        Parse(body, "B");
        HFileItem* item = GetMultiPart().Find("file", nullptr);
        ASSERT_NE(item, nullptr);
        // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of some 600000
        // bytes.
        EXPECT_TRUE(ReadFile(item->tempPath.GetText()) == content) << "round " << round;
    }
}

TEST_F(MultipartTest, CutBodiesLeaveNoFileBehind) {
    const std::string body = SimpleBody();
    const size_t fileStart = body.find("PNG");
    // This is the delimiter that ends the upload, searched from the content onwards so that the
    // earlier ones are passed over.
    const size_t fileEnd = body.find("--XyZ", fileStart);
    for (size_t cut = 0; cut < body.size(); ++cut) {
        SCOPED_TRACE(cut);
        ResetMultiPart();
        args.RemoveAll();
        // Half the cuts by the announced length, half by the input ending
        // before a larger announced length.
        if (cut % 2 == 0) {
            Parse(body, "XyZ", static_cast<long>(cut));
        } else {
            Parse(body.substr(0, cut), "XyZ", static_cast<long>(body.size()));
        }
        // Counts the items that own a file. Equality with the directory's count shows that no file
        // was left without an item.
        size_t held = 0;
        HPosition pos = GetMultiPart().GetHeadPosition();
        while (pos != nullptr) {
            HFileItem* item = GetMultiPart().GetNext(pos);
            if (!item->tempPath.IsEmpty()) {
                ++held;
                EXPECT_TRUE(fs::exists(item->tempPath.GetText()));
            }
        }
        EXPECT_EQ(TempFileCount(), held);
        // The delimiter "--XyZ" has five characters. Until all five have arrived the upload is
        // incomplete, so any cut from its first content byte up to there must discard it, argument
        // included.
        if (cut >= fileStart && cut < fileEnd + 5) {
            EXPECT_EQ(GetMultiPart().failedPart, 1);
            EXPECT_EQ(GetMultiPart().Find("up", nullptr), nullptr);
            EXPECT_EQ(ArgTexts("up").size(), 0u);
        }
    }
}

TEST_F(MultipartTest, ServerHooksReadTheRequestBodyAndReportACutUpload) {
    HServerContext::Instance().Reset();
    RootDirectory() = root.c_str();  // Reset empties it
    RegisterMultipartHooks();
    const std::string body = SimpleBody();
    const std::string path = root + "/cut";
    // Keeps the body up to "PN", two bytes into the upload, while the call below announces the
    // full length.
    std::ofstream(path, std::ios::binary) << body.substr(0, body.find("PNG") + 2);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    HServerContext::Instance().SetInputDescriptor(fd);
    HServerHooks& hooks = HServerContext::Instance().Hooks();
    EXPECT_FALSE(hooks.uploadCutOff());
    // The hook takes the delimiter with its dashes already added, in the form Parse builds for the
    // direct tests, and stores its arguments in the server's own list.
    hooks.readMultipart(GetCGIArgs(), static_cast<long>(body.size()), HString("--XyZ"));
    close(fd);
    EXPECT_TRUE(hooks.uploadCutOff());
    EXPECT_EQ(GetMultiPart().GetCount(), 0);
    EXPECT_EQ(TempFileCount(), 0u);
    HServerContext::Instance().Reset();
}

TEST_F(MultipartTest, ReaderErrors) {
    // Nothing can be read from descriptor -1, so the exceptions below must come from checking the
    // arguments and the item's state.
    HMultipartReader reader(-1, 10);
    HString value;
    EXPECT_THROW(ReadFieldValue(reader, HString(), value), HInvalidArgumentException);
    HFileItem item;
    EXPECT_THROW(item.ReadFileContent(reader, HString()), HInvalidArgumentException);
    const std::string path = root + "/held";
    std::ofstream(path) << "x";
    // The blanks around the type are trimmed, as the main type below shows.
    ASSERT_TRUE(item.AttachFile(" text/plain ", path.c_str()));
    EXPECT_EQ(item.size, 1);
    EXPECT_STREQ(item.mainType.GetText(), "text");
    // An item that already holds a file refuses another one.
    EXPECT_FALSE(item.AttachFile("text/plain", path.c_str()));
    try {
        // The delimiter is valid this time, so what is refused is reading content into an item
        // that already has a file.
        item.ReadFileContent(reader, HString("--b"));
        ADD_FAILURE() << "no exception";
    } catch (const HFileException& e) {
        EXPECT_EQ(e.GetCause(), HFileException::invalidFile);
    }
    HFileItem missing;
    EXPECT_FALSE(missing.AttachFile("text/plain", (root + "/nothing").c_str()));
    EXPECT_FALSE(missing.AttachFile("text/plain", root.c_str())) << "a directory";
    // No file was ever attached to this item, so there is nothing to move.
    EXPECT_FALSE(missing.MoveToFile((root + "/t").c_str()));
}

TEST_F(MultipartTest, UploadTempFileBuffersAndRemovesAnUnfinishedFile) {
    // The file is opened here without the multipart reader, so the test makes its directory.
    fs::create_directories(temp);
    std::string path;
    {
        HUploadTempFile file;
        file.AllocateBuffer();
        ASSERT_TRUE(file.Open(temp.c_str(), HFile::ModeRead | HFile::ModeWrite | HFile::ModeCreate |
                                                HFile::ShareDenyNone));
        // The path is copied because it is needed after the object is destroyed.
        path = file.GetFilePath().GetText();
        // Ten bytes more than the buffer holds, and written while "abc" may still be waiting in
        // it, so the write must cope with both.
        const std::string big(HUploadTempFile::kBufferSize + 10, 'b');
        file.Write("abc", 3);
        file.Write(big.data(), static_cast<int32_t>(big.size()));
        file.Write(big.data(), HUploadTempFile::kBufferSize - 1);
        file.Flush();
        // After the flush everything is on disk: 3, the buffer size plus 10, and the buffer size
        // less 1, which is twice the buffer size plus 12.
        EXPECT_EQ(fs::file_size(path), 3 + big.size() + HUploadTempFile::kBufferSize - 1);
    }
    EXPECT_FALSE(fs::exists(path)) << "destroyed while open";
    {
        HUploadTempFile file;
        ASSERT_TRUE(file.Open(temp.c_str(), HFile::ModeRead | HFile::ModeWrite | HFile::ModeCreate |
                                                HFile::ShareDenyNone));
        path = file.GetFilePath().GetText();
        file.Write("xyz", 3);
        // Closing marks the file as finished, so the destructor leaves it in place. This block
        // also writes without allocating a buffer first.
        file.Close();
    }
    EXPECT_EQ(ReadFile(path), "xyz");
}

// --- MIME types ---------------------------------------------------------------

class MimeTest : public ::testing::Test {
protected:
    // Overrides outlive the object that uses them, so one left behind would change the answers in
    // later tests.
    void TearDown() override { ClearMimeOverrides(); }
};

TEST_F(MimeTest, TableAndLookups) {
    int32_t count = 0;
    const HMimeTypeEntry* rows = GetBuiltinMimeTypes(count);
    // The size of the table is pinned, so adding or removing a row means changing this number.
    EXPECT_EQ(count, 116);
    std::vector<std::string> mains;
    for (int32_t i = 0; i < count; ++i) {
        // A main type is noted whenever it differs from the row before. Rows of one type must
        // therefore stay together, or the type would appear twice in the list.
        if (mains.empty() || mains.back() != rows[i].mainType) mains.push_back(rows[i].mainType);
    }
    EXPECT_EQ(mains, (std::vector<std::string>{"text", "message", "image", "application", "audio",
                                               "video", "model"}));
    HString main;
    HString sub;
    ASSERT_TRUE(LookupMimeType("mpeg", main, sub));
    EXPECT_STREQ(main.GetText(), "audio");
    EXPECT_STREQ(sub.GetText(), "mpeg");
    ASSERT_TRUE(LookupMimeType("XLSX", main, sub));
    EXPECT_STREQ(sub.GetText(), "vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    main = "keep";
    // An empty extension leaves the outputs as they were, while an unknown one empties them.
    EXPECT_FALSE(LookupMimeType("", main, sub));
    EXPECT_STREQ(main.GetText(), "keep");
    EXPECT_FALSE(LookupMimeType("nosuch", main, sub));
    EXPECT_STREQ(main.GetText(), "");

    // The last dot decides, so "a.b.jpg" is a jpg. Ext keeps the letters as written, and is empty
    // when the type falls back to application/octet-stream.
    const struct {
        const char* name;
        const char* main;
        const char* sub;
        const char* ext;
    } cases[] = {
        {"Report.PDF", "application", "pdf", "PDF"},
        {"a.b.jpg", "image", "jpeg", "jpg"},
        {"archive.unknown", "application", "octet-stream", ""},
        {"noextension", "application", "octet-stream", ""},
        {"trailingdot.", "application", "octet-stream", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HMIMEFile mime;
        // Setting the file name fills in the type properties read below. Property names are
        // accepted in any letter case.
        mime.SetValue("filename", HValue(c.name));
        EXPECT_STREQ(mime.GetValue("MainType").GetText(), c.main);
        EXPECT_STREQ(mime.GetValue("subtype").GetText(), c.sub);
        EXPECT_STREQ(mime.GetValue("Ext").GetText(), c.ext);
        EXPECT_STREQ(mime.GetValue("Type").GetText(),
                     *c.main ? (std::string(c.main) + "/" + c.sub).c_str() : "");
        EXPECT_STREQ(mime.GetValue("Other").GetText(), "");
    }
}

TEST_F(MimeTest, Overrides) {
    HMIMEFile mime;
    SetMimeOverride("pdf", "application/x-pdf");
    mime.SetValue("FileName", HValue("a.pdf"));
    EXPECT_STREQ(mime.GetValue("Type").GetText(), "application/x-pdf");
    // "PDF" misses the override stored under "pdf" and falls through to the built-in table, which
    // ignores case.
    mime.SetValue("FileName", HValue("a.PDF"));
    EXPECT_STREQ(mime.GetValue("Type").GetText(), "application/pdf") << "keys are case-sensitive";
    // An override needs text on both sides of a slash. Each of these also displaces the earlier
    // application/x-pdf, so the built-in type returns.
    for (const char* bad : {"nodash", "application/", "/pdf"}) {
        SetMimeOverride("pdf", bad);
        mime.SetValue("FileName", HValue("a.pdf"));
        EXPECT_STREQ(mime.GetValue("Type").GetText(), "application/pdf") << bad;
    }
    SetMimeOverride("foo", "x/y/z");
    mime.SetValue("FileName", HValue("a.foo"));
    // Only the first slash separates the two halves, so the rest stays in the subtype.
    EXPECT_STREQ(mime.GetValue("SubType").GetText(), "y/z");

    // The configuration file's [MIME] section reaches the map through the hook.
    HServerContext::Instance().Reset();
    RegisterMimeOverrideHook();
    // The hook takes the extension without a dot and the full type, like SetMimeOverride.
    HServerContext::Instance().Hooks().addMimeType("bar", "text/x-bar");
    mime.SetValue("FileName", HValue("a.bar"));
    EXPECT_STREQ(mime.GetValue("Type").GetText(), "text/x-bar");
    HServerContext::Instance().Reset();
}

}  // namespace
