// The System methods of page templates and the file download: the method
// table's edge cases, the links to stored files, headers written by the
// methods, template values, and SendFile / SendDataFile with the
// Content-Disposition encodings (checked against Python's email package).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HPageOutput.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "server/HEnv.h"
#include "server/HOutputBuffer.h"
#include "server/HRegexObject.h"
#include "server/HSystem.h"
#include "ServerTestSupport.h"

namespace fs = std::filesystem;

namespace {

// The argument vector of a template call.
class Args : public HVector {
public:
    // A default argument vector has a count of 0, which is what a template call without arguments
    // passes.
    Args() = default;
    explicit Args(std::vector<HValue> values) : values_(std::move(values)) {}
    int32_t GetCount() override { return static_cast<int32_t>(values_.size()); }
    // An index below 0 or past the end yields the shared empty value, so a method that reads an
    // optional argument gets an empty value instead of reading outside the vector. The result is a
    // reference into values_ and lasts only as long as these arguments do.
    const HValue& GetAt(int32_t index) override {
        return index >= 0 && index < GetCount() ? values_[index] : HValue::Empty;
    }
    std::vector<HValue> values_;
};

// SetText reads the text as a template value and picks the type from it: "12" becomes a long and
// "da.2024.1.2" a date, as the type table further down shows. Use this where the method must
// receive a typed value.
HValue Word(const char* text) {
    HValue value;
    value.SetText(text);
    return value;
}

// The constructor keeps the text as a string, whatever it looks like. The choice between Str and
// Word therefore decides which conversion path a test runs through.
HValue Str(const char* text) { return HValue(text); }

// A stored-file object as "FileLink" sees it.
class FileObject : public HObject {
public:
    FileObject(const char* name, const char* type, const char* subtype, uint32_t oid)
        : oid_(oid) {
        values_[0] = HValue(name);
        values_[1] = HValue(type);
        values_[2] = HValue(subtype);
    }
    // Names are compared with their exact case, and an unknown name gives the empty value. The
    // slots are filled in the same order by the constructor, so both places must change together.
    const HValue& GetValue(const char* name) override {
        if (std::strcmp(name, "FileName") == 0) return values_[0];
        if (std::strcmp(name, "Type") == 0) return values_[1];
        if (std::strcmp(name, "SubType") == 0) return values_[2];
        return HValue::Empty;
    }
    uint32_t GetOID() override { return oid_; }

private:
    HValue values_[3];
    uint32_t oid_;
};

// Stands in for the database side of HSystem. Object requests are logged as text and answered with
// one shared object, so a test can check both the arguments that arrived and the object that came
// back.
class MethodsSystem : public HSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "TESTSESSION"; }
    HObject* CreateObject(const char* className, const char* databaseName) override {
        calls.push_back(std::string("create:") + className + ":" + databaseName);
        return &made;
    }
    // The request is logged before oid 0 is turned into a null result, so the log also holds the
    // loads that fail. For example, oid 0 in "Tamvik" leaves "load:0:Tamvik:0".
    HObject* LoadObject(uint32_t oid, const char* databaseName, int32_t number) override {
        calls.push_back("load:" + std::to_string(oid) + ":" + databaseName + ":" +
                        std::to_string(number));
        return oid == 0 ? nullptr : &made;
    }

    // CreateObject and LoadObject both hand out the address of this member. Comparing addresses
    // shows that the result was passed through as it is, and the object must not be deleted by a
    // caller.
    HObject made;
    std::vector<std::string> calls;
};

class SystemMethodsTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // Base directories kept from an earlier test are dropped first. The root must then be set
        // before the standard directories, which are derived from it, and files_ names the place
        // below it where stored files are looked up.
        ResetBaseDirectories();
        RootDirectory() = root_.c_str();
        SetStandardBaseDirectories();
        files_ = root_ + "vesk5/file";
        fs::create_directories(files_);
        server_ = std::make_unique<TestServer>();
        server_->SetScriptName("qorin.cgi");
        system_ = std::make_unique<MethodsSystem>();
    }
    void TearDown() override {
        // The system object goes before the server it was created after, and the base fixture is
        // taken down last because both were built on top of it.
        system_.reset();
        server_.reset();
        ResetBaseDirectories();
        ServerFixture::TearDown();
    }

    // The arguments are kept in a member and not in a temporary, so a result that refers to one of
    // them stays usable after the return. The next Call replaces them, so read a result before
    // calling again.
    const HValue& Call(const char* name, std::vector<HValue> values = {}) {
        args_ = Args(std::move(values));
        return system_->Invoke(name, &args_);
    }
    // An empty result is spelled "<empty>", which lets a table tell "no answer" from answers such
    // as "0" or "-1".
    std::string CallText(const char* name, std::vector<HValue> values = {}) {
        const HValue& result = Call(name, std::move(values));
        return result.IsEmpty() ? "<empty>" : result.GetText();
    }

    // Writes a stored file under files_, making the directories on its path. Binary mode keeps the
    // bytes as given, and the temporary stream is closed at the end of the statement, so the file
    // is complete on return.
    void WriteData(const std::string& relative, const std::string& bytes) {
        fs::create_directories(fs::path(files_ + "/" + relative).parent_path());
        std::ofstream(files_ + "/" + relative, std::ios::binary) << bytes;
    }

    std::string files_;
    std::unique_ptr<TestServer> server_;
    std::unique_ptr<MethodsSystem> system_;
    Args args_;
};

TEST_F(SystemMethodsTest, EdgeCasesOfTheMethodTable) {
    // The three sizes sit around the rounding of GetFileSizeKB, which rounds up: 1 byte gives 1,
    // 1024 bytes still give 1, and 1025 bytes give 2. The third file also needs two ids, which
    // become two path levels.
    WriteData("mod/1", "x");
    WriteData("mod/2", std::string(1024, 'y'));
    WriteData("mod/3/4", std::string(1025, 'z'));
    // TimeColor changes at 6, 12 and 18, so the rows test both sides of each limit. The positive
    // TimeSpan rows agree with 60 divided by the argument and rounded down: 60/4 is 15 and 60/7 is
    // 8, while zero, a negative number or no argument gives 2. For files, a missing argument gives
    // an empty result, but a missing file gives "-1" or "0". The path "..", "file/mod/1" would
    // lead back to an existing file and is still refused.
    struct Case {
        const char* method;
        std::vector<HValue> args;
        const char* expected;
    } cases[] = {
        {"TimeColor", {HValue(5)}, "#ccccff"},
        {"TimeColor", {HValue(6)}, "#ffffcc"},
        {"TimeColor", {HValue(11)}, "#ffffcc"},
        {"TimeColor", {HValue(12)}, "#ffcc99"},
        {"TimeColor", {HValue(17)}, "#ffcc99"},
        {"TimeColor", {HValue(18)}, "#ccccff"},
        {"timecolor", {}, "<empty>"},
        {"TimeSpan", {}, "2"},
        {"TimeSpan", {HValue(4)}, "15"},
        {"TimeSpan", {HValue(7)}, "8"},
        {"TimeSpan", {HValue(0)}, "2"},
        {"TimeSpan", {HValue(-3)}, "2"},
        {"GetFileSizeKB", {Str("mod"), Word("1")}, "1"},
        {"GetFileSizeKB", {Str("mod"), Word("2")}, "1"},
        {"GetFileSizeKB", {Str("mod"), Word("3"), Word("4")}, "2"},
        {"GetFileSizeKB", {Str("mod"), Word("9")}, "-1"},
        {"GetFileSizeKB", {Str("mod")}, "<empty>"},
        {"GetFileSize", {Str("mod"), Word("3"), Word("4")}, "1025"},
        {"GetFileSize", {Str("../mod"), Word("1")}, "-1"},
        {"GetFileSize", {Str("mod"), Str("../1")}, "-1"},
        {"GETFILESIZE", {Str("mod")}, "<empty>"},
        {"ExistFile", {Str("mod"), Word("1")}, "1"},
        {"ExistFile", {Str("mod"), Word("9")}, "0"},
        {"ExistFile", {Str(".."), Str("file/mod/1")}, "0"},
        {"ExistFile", {Str("mod"), Str("1/../2")}, "0"},
        {"ExistFile", {Str("mod")}, "<empty>"},
        {"NoSuchMethod", {HValue(1)}, "<empty>"},
        {"CreateObject", {Str("Object")}, "<empty>"},
    };
    // CallText takes its arguments by value, so the table rows are copied and stay unchanged.
    for (Case& c : cases) {
        EXPECT_EQ(CallText(c.method, c.args), c.expected) << c.method;
    }
}

TEST_F(SystemMethodsTest, FileLinkOfAnInlineImageAndOfAnOctetStream) {
    // FileLink writes its markup to the page output and returns the type text separately. For this
    // image it writes an img tag and returns nothing.
    FileObject image("pic.gif", "image", "gif", 42);
    EXPECT_TRUE(Call("FileLink", {HValue(&image), Str("Cab"), HValue(1), HValue(0), Str("7")})
                    .IsEmpty());
    // A stored type of application/octet-stream says little, so the type is taken from the file
    // name: ".pdf" turns it into application/pdf in the link, in the text behind it and in the
    // result.
    FileObject binary("report.pdf", "application", "octet-stream", 43);
    EXPECT_EQ(CallText("FileLink", {HValue(&binary), Str("Cab")}), "application/pdf");
    // The type text is left out with the no-type flag, and the object's type
    // is kept when it is specific.
    FileObject text("notes.txt", "text", "csv", 44);
    // The fourth argument is the no-type flag. It only suppresses the text written after the link;
    // the type is still returned.
    EXPECT_EQ(CallText("FileLink", {HValue(&text), Str("Cab"), HValue(1), HValue(1)}), "text/csv");
    // The output of the three calls is compared as one string, so this also fixes their order and
    // shows that nothing is written between them. A missing fifth argument leaves "aid=" in place
    // with no value.
    EXPECT_EQ(Output(),
              "<img src=\"qorin.cgi?page=CabDownload&type=image&subtype=gif&id=42&aid=7&ct=1\">"
              "<a href=\"qorin.cgi/report%2Epdf?page=CabDownload&type=application&"
              "subtype=pdf&id=43&aid=&ct=1&filename=report%2Epdf\" target=\"_top\">report.pdf</a>"
              " (application/pdf)"
              "<a href=\"qorin.cgi/notes%2Etxt?page=CabDownload&type=text&subtype=csv&id=44&aid=&"
              "ct=1&filename=notes%2Etxt\" target=\"_top\">notes.txt</a>");
    // Not an object, a null object, or too few arguments.
    EXPECT_TRUE(Call("FileLink", {Str("x"), Str("Cab")}).IsEmpty());
    EXPECT_TRUE(Call("FileLink", {HValue(static_cast<HObject*>(nullptr)), Str("Cab")}).IsEmpty());
    EXPECT_TRUE(Call("FileLink", {HValue(&text)}).IsEmpty());
}

TEST_F(SystemMethodsTest, FileLinkEscapesStoredNamesAndTypes) {
    // The name holds characters that matter in HTML, in a URL path and in a query, because
    // FileLink places it in all three and each needs its own escaping.
    FileObject hostile("a\"b<c&d e+f.txt", "te\"xt", "x<y>", 5);
    // The page output is put back to its starting state and then given the test's stream, which is
    // the one that Output() reads.
    HPageOutput::Instance().Reset();
    HPageOutput::Instance().SetStream(out_);
    // The returned type text is raw, while the same text is escaped in the page. A template that
    // prints the result has to escape it itself.
    EXPECT_EQ(CallText("FileLink", {HValue(&hostile), Str("P"), HValue(0), HValue(0), Str("\"><")}),
              "te\"xt/x<y>");
    // In the path a blank becomes %20, in the query it becomes "+", and a real plus is %2B in
    // both: "d e+f" turns into "d%20e%2Bf" and "d+e%2Bf". The type, subtype and aid values are
    // HTML-escaped, not percent-encoded.
    EXPECT_EQ(Output(),
              "<a href=\"qorin.cgi/a%22b%3Cc%26d%20e%2Bf%2Etxt?page=PDownload&type=te&quot;xt&"
              "subtype=x&lt;y&gt;&id=5&aid=&quot;&gt;&lt;&ct=1&filename=a%22b%3Cc%26d+e%2Bf%2Etxt\" "
              "target=\"_top\">a&quot;b&lt;c&amp;d e+f.txt</a> (te&quot;xt/x&lt;y&gt;)");
}

TEST_F(SystemMethodsTest, HeadersAndRedirect) {
    // Without an argument the default age is written. The second call has no effect, which the
    // search for "max-age=60" at the end confirms.
    Call("CacheControl", {});
    Call("CacheControl", {HValue(60)});  // once per run
    Call("ContentType", {Str("text/csv; charset=Shift_JIS")});
    // Only the type itself is reported; the charset parameter after the semicolon is cut off.
    EXPECT_EQ(CallText("GetContentType"), "text/csv");
    Call("Redirect", {Str("?page=Next")});
    EXPECT_STREQ(server_->GetRedirect().GetText(), "?page=Next");
    // A call without a target leaves the earlier target in force instead of clearing it.
    Call("Redirect", {});
    EXPECT_STREQ(server_->GetRedirect().GetText(), "?page=Next");
    std::string out = Output();
    // Position 0 means that the cache line comes before anything else. The content type line ends
    // with an empty line, which closes the header, so headers written after it would land in the
    // page.
    EXPECT_EQ(out.find("Cache-Control: max-age=315360000\n"), 0u) << out;
    EXPECT_NE(out.find("Content-Type: text/csv; charset=Shift_JIS\n\n"), std::string::npos);
    EXPECT_EQ(out.find("max-age=60"), std::string::npos);
}

TEST_F(SystemMethodsTest, NoSendCacheControlKeepsCacheLinesOut) {
    // This has to come before ContentType, which writes the header and ends it. Called without a
    // type, ContentType uses text/html with Shift_JIS.
    Call("NoSendCacheControl");
    Call("ContentType");
    EXPECT_EQ(Output(),
              "X-Content-Type-Options: nosniff\nContent-Type: text/html; charset=Shift_JIS\n\n");
    EXPECT_EQ(CallText("GetContentType"), "text/html");
}

TEST_F(SystemMethodsTest, ContentDispositionLines) {
    // Without a name the line stops after "attachment;". A name is appended without quotes, even
    // when it contains a blank, and a second argument replaces "attachment".
    Call("ContentDisposition");
    Call("ContentDisposition", {Str("a b.txt")});
    Call("ContentDisposition", {Str("r.csv"), Str("inline")});
    EXPECT_EQ(Output(),
              "Content-Disposition: attachment;\r\n"
              "Content-Disposition: attachment; filename=a b.txt\r\n"
              "Content-Disposition: inline; filename=r.csv\r\n");
}

TEST_F(SystemMethodsTest, ObjectsOfTheDatabases) {
    // The addresses show that the method returns the very object the system supplied.
    EXPECT_EQ(Call("CreateObject", {Str("Memo"), Str("Calendar")}).GetObject(), &system_->made);
    EXPECT_EQ(Call("GetObject", {HValue(12), Str("Tamvik")}).GetObject(), &system_->made);
    EXPECT_EQ(Call("GetObject", {HValue(12), Str("Personal"), HValue(3)}).GetObject(),
              &system_->made);
    // A null object from LoadObject reaches the template as an empty value, not as a value holding
    // a null pointer.
    EXPECT_TRUE(Call("GetObject", {HValue(0), Str("Tamvik")}).IsEmpty());
    // The log proves that each call led to exactly one request, and that a missing third argument
    // of GetObject is passed on as 0.
    EXPECT_EQ(system_->calls,
              (std::vector<std::string>{"create:Memo:Calendar", "load:12:Tamvik:0",
                                        "load:12:Personal:3", "load:0:Tamvik:0"}));
}

TEST_F(SystemMethodsTest, TemplateValuesThroughTheArgumentList) {
    // Without the resolver hook, template values are read from the argument list of the request,
    // which the next calls fill.
    HServerContext::Instance().Hooks().resolveTemplateName = nullptr;
    Call("SetParameter", {Str("n"), Word("12")});
    // The third argument converts the value before it is stored. Midnight of 2 January 2024
    // becomes 1704121200, which is 15:00 UTC on the day before, so the expected numbers hold for a
    // local time of UTC+9.
    Call("SetParameter", {Str("when"), Str("da.2024.1.2"), Str("timestamp")});
    // An empty value stores nothing, while an empty string in the next call is stored as a string
    // argument. The reserved name "_Password" and a call without a value leave no entry either.
    Call("SetParameter", {Str("blank"), HValue()});
    Call("SetParameter", {Str("text"), Str("")});
    Call("SetParameter", {Str("_Password"), Str("secret")});
    Call("SetParameter", {Str("only")});
    EXPECT_EQ(ServerFixture::Dump(GetCGIArgs()),
              (std::vector<std::string>{"n=1:12", "when=4:ts.1704121200", "text=3:"}));
    // With 1 as second argument, GetParameterType looks at the first argument itself; otherwise it
    // takes it as a name. Type names for GetParameter ignore case, and an unknown one such as
    // "other" leaves the value as it is. A long is not read as a time: "n" holds 12 and yields
    // "ts.0".
    struct Case {
        const char* method;
        std::vector<HValue> args;
        const char* expected;
    } cases[] = {
        {"GetParameterType", {Str("n")}, "long"},
        {"GetParameterType", {Str("when")}, "timestamp"},
        {"GetParameterType", {Str("none")}, "<empty>"},
        {"GetParameterType", {Str("text")}, "<empty>"},
        {"GetParameterType", {Str(""), HValue(1)}, "<empty>"},
        {"GetParameterType", {Str("abc"), HValue(1)}, "string"},
        {"GetParameterType", {HValue(2.5), HValue(1)}, "double"},
        {"GetParameterType", {Word("da.2024.1.2"), HValue(1)}, "date"},
        {"GetParameterType", {Word("tm.1.2.3"), HValue(1)}, "time"},
        {"GetParameterType", {Word("dt.2024.1.2.3.4.5"), HValue(1)}, "datetime"},
        {"GetParameterType", {HValue(&system_->made), HValue(1)}, "pointer"},
        {"GetParameterType", {}, "<empty>"},
        {"GetParameter", {Str("n")}, "12"},
        {"GetParameter", {Str("n"), Str("STRING")}, "12"},
        {"GetParameter", {Str("n"), Str("double")}, "12.000000"},
        {"GetParameter", {Str("when"), Str("date")}, "da.2024.1.2"},
        {"GetParameter", {Str("when"), Str("datetime")}, "dt.2024.1.2.0.0.0"},
        {"GetParameter", {Str("when"), Str("time")}, "tm.0.0.0"},
        {"GetParameter", {Str("when"), Str("long")}, "1704121200"},
        {"GetParameter", {Str("when"), Str("other")}, "ts.1704121200"},
        {"GetParameter", {Str("n"), Str("timestamp")}, "ts.0"},
        {"GetParameter", {Str("_Password")}, "<empty>"},
        {"GetParameter", {}, "<empty>"},
    };
    for (Case& c : cases) EXPECT_EQ(CallText(c.method, c.args), c.expected) << c.method;
    // A string is read as a value text before a date-time conversion.
    HProperty* text = GetCGIArgs().Add("stamp");
    // The text is set as a plain string, so the conversion itself has to recognise the date. The
    // result is 11045 seconds after the midnight used above, which is 3 hours, 4 minutes and 5
    // seconds.
    text->value.SetCString("dt.2024.1.2.3.4.5");
    EXPECT_EQ(CallText("GetParameter", {Str("stamp"), Str("timestamp")}), "ts.1704132245");
    EXPECT_EQ(CallText("GetParameter", {Str("stamp"), Str("date")}), "da.2024.1.2");
    // An empty value removes the argument.
    Call("SetParameter", {Str("n"), HValue()});
    // The entry itself must be gone; an entry left behind with an empty value would fail here.
    EXPECT_EQ(GetCGIArgs().Find("n", nullptr), nullptr);
}

TEST_F(SystemMethodsTest, TemplateValuesThroughTheEngineHooks) {
    // The hooks below refer to locals of this test, so they can be called only while it runs. They
    // record their calls in the order they arrive.
    std::vector<std::string> seen;
    HValue answer(7);
    HServerHooks& hooks = HServerContext::Instance().Hooks();
    // The hook returns the address of a value that outlives the call, since the caller reads it
    // after the hook has returned.
    hooks.resolveTemplateName = [&](const char* name) {
        seen.push_back(std::string("get:") + name);
        return &answer;
    };
    hooks.setTemplateVariable = [&](const char* name, const HValue& value) {
        seen.push_back(std::string("set:") + name + "=" + value.GetText());
    };
    int hidden = 0;
    hooks.hidePageFooter = [&] { ++hidden; };
    EXPECT_EQ(CallText("GetParameter", {Str("x"), Str("string")}), "7");
    // The value is handed to the engine through the hook, under its plain name and after the
    // conversion to long.
    Call("SetParameter", {Str("y"), Str("12"), Str("long")});
    // The name "_Salt" is turned away before the hooks are asked, for writing and for reading, so
    // it must not appear in the recorded calls.
    Call("SetParameter", {Str("_Salt"), Str("1")});
    EXPECT_TRUE(Call("GetParameter", {Str("_Salt")}).IsEmpty());
    EXPECT_EQ(CallText("HideCopyright"), "1");
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"get:x", "set:y=12"}));
}

TEST_F(SystemMethodsTest, ThrowError) {
    try {
        // A text argument is thrown as a plain character pointer, not as an HServerException, so
        // code that catches only the exception class would miss it.
        Call("ThrowError", {Str("ErrorPage")});
        ADD_FAILURE() << "no throw";
    } catch (const char* text) {
        EXPECT_STREQ(text, "ErrorPage");
    }
    // Returns the code of the exception, or -1 when nothing is thrown, so that a silent return
    // cannot match an expected code. A number such as 2001 becomes the code itself, and no
    // argument gives 101.
    auto code = [&](std::vector<HValue> values) {
        try {
            Call("ThrowError", std::move(values));
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return -1;
    };
    EXPECT_EQ(code({Word("2001")}), 2001);
    EXPECT_EQ(code({}), 101);
}

TEST_F(SystemMethodsTest, OutputCaptureAndDateTimes) {
    // While capture is off the answer is empty, not "0". Setting it without an argument also gives
    // an empty result.
    EXPECT_TRUE(Call("IsEnabledOutputBuffering").IsEmpty());
    EXPECT_TRUE(Call("SetOutputBuffering").IsEmpty());
    EXPECT_EQ(CallText("SetOutputBuffering", {HValue(1)}), "1");
    EXPECT_EQ(CallText("IsEnabledOutputBuffering"), "1");
    WriteOutput("held");
    // Reading the contents does not send them. "held" is then cleared and never reaches the
    // output, whereas "kept" stays back until the flush.
    EXPECT_EQ(CallText("GetOutputContents"), "held");
    EXPECT_EQ(CallText("ClearOutputBuffer"), "1");
    WriteOutput("kept");
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(CallText("FlushOutputBuffer"), "1");
    EXPECT_EQ(Output(), "kept");
    Call("SetOutputBuffering", {HValue(0)});
    EXPECT_TRUE(Call("IsEnabledOutputBuffering").IsEmpty());
    Call("SetOutputUTF8", {HValue(1)});
    EXPECT_TRUE(HPageOutput::Instance().IsUtf8());
    // The UTF-8 switch belongs to the shared page output, so it is turned off again after the
    // check.
    Call("SetOutputUTF8", {HValue(0)});

    HDateTime request = system_->GetRequestDateTime();
    // Without an argument the result is exactly the time of the request; with one, it is compared
    // with the current time plus the given seconds.
    EXPECT_EQ(Call("DateTimeAdjust").GetDateTime().Compare(request), 0);
    // The offset of one day is given once as a number and once as text, and both must lead to the
    // same time.
    for (const HValue& seconds : {HValue(86400), Str("86400")}) {
        HDateTime expected;
        expected.SetFromTimeT(HGetCurrentTime() + 86400);
        const HValue& got = Call("DateTimeAdjust", {seconds});
        EXPECT_EQ(got.GetType(), HValue::TYPE_DATETIME);
        // The clock may step a second between the two readings.
        EXPECT_LE(std::abs(got.GetDateTime().GetTimeT() - expected.GetTimeT()), 1);
    }
}

TEST_F(SystemMethodsTest, CreateRegexKeepsEveryObjectForTheRun) {
    HObject* first = Call("CreateRegex").GetObject();
    // The different spelling reaches the same method, because method names ignore case. Each call
    // must still make a new object, as the comparison of the addresses requires.
    HObject* second = Call("createregex").GetObject();
    ASSERT_NE(dynamic_cast<HRegexObject*>(first), nullptr);
    ASSERT_NE(dynamic_cast<HRegexObject*>(second), nullptr);
    EXPECT_NE(first, second);
    // Both live on and work independently while the system object exists.
    Args compileArgs({Str("b+")});
    EXPECT_EQ(first->Invoke("Compile", &compileArgs).GetInt(), 1);
    Args matchArgs({Str("abbc")});
    EXPECT_EQ(std::string(first->Invoke("Match", &matchArgs).GetText()), "bb");
    // The second object was never compiled, so its empty result shows that the pattern belongs to
    // one object and is not shared.
    EXPECT_TRUE(second->Invoke("Match", &matchArgs).IsEmpty());
}

// --- Downloads. --------------------------------------------------------------------

TEST_F(SystemMethodsTest, SendFileWritesTheWholeResponse) {
    std::string body;
    // Since 7 and 256 have no common factor, the low byte of i * 7 runs through all 256 values
    // before it repeats. The body thus contains zero bytes and line breaks, which a text-based
    // copy would damage.
    for (int i = 0; i < 9000; ++i) body.push_back(static_cast<char>(i * 7));
    WriteData("mod/8", body);
    SetOutputBuffering(1, 1024);
    WriteOutput("captured before");
    // Empty type and subtype make the download go out as text/plain, as the expected header shows.
    system_->SendDataFile("", "", "mod", "8", "", "r.bin", "");
    // The nosniff line joins the capture, which is flushed before the
    // header lines that go straight to the output.
    std::string head = "captured beforeX-Content-Type-Options: nosniff\n"
                       "Content-Disposition: attachment; filename=r.bin\r\n"
                       "Content-Type: text/plain;\r\n"
                       "Content-Length: 9000\r\n\r\n";
    std::string out = Output();
    EXPECT_EQ(out.substr(0, head.size()), head);
    // The size is compared first, so the substr call never starts past the end. On failure a byte
    // count is printed instead of 9000 binary bytes.
    EXPECT_TRUE(out.size() == head.size() + body.size() && out.substr(head.size()) == body)
        << "body of " << out.size() - head.size() << " bytes differs";
    // Sending a file ends the capture for good, so the body is not held back in the buffer.
    EXPECT_FALSE(HPageOutput::Instance().IsCapturing());
    EXPECT_TRUE(server_->HeadersWritten());
    // A second download of the run finds the header written.
    int32_t code = 0;
    try {
        system_->SendDataFile("text", "plain", "mod", "8", "", "r.bin", "");
    } catch (const HServerException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(code, 10302);
}

TEST_F(SystemMethodsTest, SendFileTypesAndDispositions) {
    // This content would run as a script if a browser showed it as HTML. It is 18 bytes long, the
    // Content-Length that is expected in the loop.
    WriteData("f", "<script>x</script>");
    struct Case {
        const char* type;
        const char* disposition;
        const char* name;
        // Holds only the lines that differ between rows; the nosniff line before them and the
        // length and body after them are added in the loop. HTML, SVG, other XML and JavaScript
        // types turn "inline" into "attachment". The check ignores case, but the type is sent as
        // it was spelled.
        const char* head;
    } cases[] = {
        {"text/plain", "inline", "a.txt",
         "Content-Disposition: inline; filename=a.txt\r\nContent-Type: text/plain;\r\n"},
        {"text/html", "inline", "a.html",
         "Content-Disposition: attachment; filename=a.html\r\nContent-Type: text/html;\r\n"},
        {"Image/SVG+XML", "inline", "", "Content-Disposition: attachment;\r\n"
                                         "Content-Type: Image/SVG+XML;\r\n"},
        {"application/atom+xml", "", "x",
         "Content-Disposition: attachment; filename=x\r\nContent-Type: application/atom+xml;\r\n"},
        {"text/javascript; charset=x", "inline", "j.js",
         "Content-Disposition: attachment; filename=j.js\r\n"
         "Content-Type: text/javascript; charset=x;\r\n"},
        // Line breaks become blanks; a type that is then no longer one
        // type goes out as a plain download.
        {"text/plain\r\nSet-Cookie: a=b", "inline\r\nX: y", "evil\r\nSet-Cookie: c=d.txt",
         "Content-Disposition: attachment; filename=evil  Set-Cookie: c=d.txt\r\n"
         "Content-Type: application/octet-stream;\r\n"},
        {"text/plain; charset=x", "inline\r\nX: y", "a.txt",
         "Content-Disposition: inline  X: y; filename=a.txt\r\n"
         "Content-Type: text/plain; charset=x;\r\n"},
        // A type that is not exactly one type/subtype is never shown: the
        // browser would take one of its own (HTML, SVG) and run it.
        {"text/html,x", "inline", "a.html",
         "Content-Disposition: attachment; filename=a.html\r\n"
         "Content-Type: application/octet-stream;\r\n"},
        {"text/html,", "inline", "a",
         "Content-Disposition: attachment; filename=a\r\n"
         "Content-Type: application/octet-stream;\r\n"},
        {"text/plain,text/html", "inline", "a",
         "Content-Disposition: attachment; filename=a\r\n"
         "Content-Type: application/octet-stream;\r\n"},
        {"text/xml,", "inline", "a.svg",
         "Content-Disposition: attachment; filename=a.svg\r\n"
         "Content-Type: application/octet-stream;\r\n"},
        {"TEXT/Html; charset=Shift_JIS", "inline", "a",
         "Content-Disposition: attachment; filename=a\r\n"
         "Content-Type: TEXT/Html; charset=Shift_JIS;\r\n"},
        {"Image/PNG", "inline", "a.png",
         "Content-Disposition: inline; filename=a.png\r\nContent-Type: Image/PNG;\r\n"},
    };
    for (const Case& c : cases) {
        // Each row gets a server of its own, because a header that is already written stops the
        // next download, as the second call in the whole-response test shows.
        TestServer server;
        server.SetScriptName("qorin.cgi");
        std::fflush(out_);
        // The output stream keeps growing over the rows, so the position before the call marks
        // where this row's response begins.
        long start = std::ftell(out_);
        system_->SendFile(c.name, (files_ + "/f").c_str(), c.type, c.disposition);
        std::string out = Output().substr(static_cast<size_t>(start));
        EXPECT_EQ(out, std::string("X-Content-Type-Options: nosniff\n") + c.head +
                           "Content-Length: 18\r\n\r\n<script>x</script>")
            << c.type;
    }
}

TEST_F(SystemMethodsTest, SendFileOfAFileThatDoesNotOpen) {
    // SendFile does not throw for a file it cannot open: the header goes out without a
    // Content-Length line and no body follows. SendDataFile, tested next, throws before it writes
    // anything.
    system_->SendFile("gone.txt", (files_ + "/missing").c_str(), "text/plain", "attachment");
    EXPECT_EQ(Output(),
              "X-Content-Type-Options: nosniff\n"
              "Content-Disposition: attachment; filename=gone.txt\r\n"
              "Content-Type: text/plain;\r\n\r\n");
}

TEST_F(SystemMethodsTest, SendDataFileRefusesMissingFilesAndUnsafePaths) {
    // A result of 0 means only that nothing was thrown. It covers a refused path as well as a sent
    // file, so the output has to be checked too.
    auto code = [&](const char* module, const char* id1, const char* id2) {
        try {
            system_->SendDataFile("text", "plain", module, id1, id2, "n", "");
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    };
    WriteData("mod/3/4", "x");
    EXPECT_EQ(code("mod", "3", "5"), 10302);
    EXPECT_EQ(code("mod", "3", ""), 10302) << "a directory is no data file";
    // A path with ".." or without an id is dropped silently, unlike a missing file, which throws
    // 10302. The empty output below covers the refused and the missing cases together.
    EXPECT_EQ(code("..", "1", ""), 0);
    EXPECT_EQ(code("mod", "../3", "4"), 0);
    EXPECT_EQ(code("mod", "", ""), 0);
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(code("mod", "3", "4"), 0);
    EXPECT_NE(Output().find("Content-Type: text/plain;\r\nContent-Length: 1\r\n\r\nx"),
              std::string::npos);
}

TEST_F(SystemMethodsTest, MsieRulesOfTheDownload) {
    WriteData("f", "x");
    struct Case {
        // Version 5.5 gets no disposition line at all. Version 6.0 gets "%" and "#" written as %25
        // and %23, but only when the name has an extension: "a%b#c" stays as it is. The other
        // browser receives the name unchanged.
        const char* agent;
        const char* name;
        const char* disposition;  // "" when none is written
    } cases[] = {
        {"Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0)", "a%b#c.txt", ""},
        {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", "a%b#c.txt",
         "Content-Disposition: attachment; filename=a%25b%23c.txt\r\n"},
        {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", "a%b#c",
         "Content-Disposition: attachment; filename=a%b#c\r\n"},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0", "a%b#c.txt",
         "Content-Disposition: attachment; filename=a%b#c.txt\r\n"},
    };
    for (const Case& c : cases) {
        setenv("HTTP_USER_AGENT", c.agent, 1);
        // Environment values are cached, so the cache has to be emptied after the variable is set
        // and before the download reads the browser name.
        ResetEnvironmentCache();
        TestServer server;
        std::fflush(out_);
        long start = std::ftell(out_);
        system_->SendFile(c.name, (files_ + "/f").c_str(), "", "");
        EXPECT_EQ(Output().substr(static_cast<size_t>(start)),
                  std::string("X-Content-Type-Options: nosniff\n") + c.disposition +
                      "Content-Type: text/plain;\r\nContent-Length: 1\r\n\r\nx")
            << c.agent;
    }
    // The variable and the cached copy are both cleared, or later tests would run under the last
    // browser name.
    unsetenv("HTTP_USER_AGENT");
    ResetEnvironmentCache();
}

TEST(DispositionFileName, EncodingKinds) {
    struct Case {
        // Each parameter starts with a blank because it is placed right after "attachment;". Kinds
        // 0 and 1 percent-encode the bytes, 2 and 3 build Base64 encoded words, and 4 to 6 write
        // the name directly. Kind 5 also turns "%" and "#" into escapes and "?" and the double
        // quote into underscores. "abc" gives YWJj in both charsets, since ASCII letters have the
        // same bytes there.
        int32_t kind;
        const char* name;
        const char* parameter;
    } cases[] = {
        {0, "abc", " filename*=Shift_JIS'ja'%61%62%63"},
        {1, "\x95\xf1 %", " filename*=Shift_JIS'ja'%95%f1%20%25"},
        {4, "a%b#c.txt", " filename=a%b#c.txt"},
        {6, "tab\there", " filename=tab here"},
        {5, "a%b#c?d\"e.txt", " filename=a%25b%23c_d_e.txt"},
        {5, "line\nbreak", " filename=line break"},
        {2, "abc", " filename==?SHIFT_JIS?B?YWJj?="},
        {3, "abc", " filename==?ISO-2022-JP?B?YWJj?="},
    };
    for (const Case& c : cases) {
        // The old text must be replaced, not extended, which is why the string does not start out
        // empty.
        HString out("stale");
        EXPECT_TRUE(HSystem::EncodeDispositionFileName(c.name, out, c.kind));
        EXPECT_STREQ(out.GetText(), c.parameter) << c.kind;
    }
    HString out("stale");
    // A null name returns false and still empties the output, so a caller that ignores the result
    // does not send an old name.
    EXPECT_FALSE(HSystem::EncodeDispositionFileName(nullptr, out, 4));
    EXPECT_STREQ(out.GetText(), "");
}

// The line of every kind, read back by Python's email package: the RFC 2231
// form through get_filename, the encoded words through decode_header.
TEST_F(SystemMethodsTest, DispositionLinesReadBackByPythonEmail) {
    // "報告書 1.txt" in Shift_JIS.
    const char* name = "\x95\xf1\x8d\x90\x8f\x91 1.txt";
    // One line is written per kind. The number of kinds must agree with the loop that builds the
    // expected text below.
    for (int32_t kind : {0, 2, 3, 4}) HSystem::WriteContentDisposition(name, "attachment", kind);
    std::string lines = Output();
    std::string script = root_ + "check.py";
    // The script decodes the lines as Latin-1, which maps each byte to one character, so the raw
    // Shift_JIS bytes of kind 4 can be recovered afterwards. The last piece of the split is
    // dropped because it is the empty rest after the final line end.
    std::ofstream(script) << "import sys, email, email.header\n"
                             "data = open(sys.argv[1], 'rb').read().decode('latin-1')\n"
                             "for line in data.split('\\r\\n')[:-1]:\n"
                             "    m = email.message_from_string(line + '\\n\\n')\n"
                             "    name = m.get_filename()\n"
                             "    if 'filename*=' in line:\n"
                             "        pass\n"
                             "    elif name.startswith('=?'):\n"
                             "        raw, charset = email.header.decode_header(name)[0]\n"
                             "        name = raw.decode(charset)\n"
                             "    else:\n"
                             "        name = name.encode('latin-1').decode('shift_jis')\n"
                             "    sys.stdout.buffer.write(('%s|%s\\n' % (m.get_content_disposition(),"
                             " name)).encode('utf-8'))\n";
    // Binary mode keeps the CR and LF pairs at which the script splits.
    std::ofstream(root_ + "lines", std::ios::binary) << lines;
    std::string out;
    // The error output is merged into the result, so a missing python3 or a failing script shows
    // up in the comparison instead of as an empty text.
    FILE* pipe = popen(("python3 " + script + " " + root_ + "lines 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    std::string expected;
    // These are the same three characters and the rest of the name in UTF-8. Each kind must lead
    // back to the same name, however it was encoded on the way.
    for (int i = 0; i < 4; ++i) expected += "attachment|\xe5\xa0\xb1\xe5\x91\x8a\xe6\x9b\xb8 1.txt\n";
    EXPECT_EQ(out, expected) << lines;
}

}  // namespace
