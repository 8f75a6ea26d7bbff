/*
 * Checks HFile, HStdioFile, HTempFile and HFileIterator against real files, each test working in
 * its own TempDir. Contents are mostly compared through tmp.Read, stat or an ifstream, so that a
 * fault in the class under test cannot hide itself. Lock tests start Python processes, because a
 * lock seen only from inside one process proves little about others. Failing or short system calls
 * are produced by replacing entries of the table behind HSys(), which the file classes call
 * through.
 */
#include "VESKTools/HFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "TempDir.h"
#include "VESKTools/internal/HSysCalls.h"

namespace {

// A Python process that takes a lockf lock on a file, tells us through a
// ready file, and holds it until a stop file appears.
class ForeignLock {
public:
    // The file must already exist, since the script opens it with r+. The constructor returns only
    // once the ready file shows up, so the lock is held before the test goes on; it stops waiting
    // after 3000 x 20 ms, 60 seconds.
    ForeignLock(const TempDir& tmp, const std::string& file, const char* kind) : tmp_(tmp) {
        // The script keeps f referenced until it ends, because closing it would drop the lock. Its
        // loop runs at most 600 x 0.05 s, 30 seconds, so a holder whose test died still goes away.
        std::string script =
            "import fcntl,os,time\n"
            "f=open('" + file + "','r+')\n"
            "fcntl.lockf(f,fcntl." + kind + ")\n"
            "open('" + (tmp / "ready") + "','w').close()\n"
            "for i in range(600):\n"
            "  if os.path.exists('" + (tmp / "stop") + "'): break\n"
            "  time.sleep(0.05)\n"
            "open('" + (tmp / "done") + "','w').close()\n";
        tmp.Write("holder.py", script);
        // The trailing & makes the shell return at once, so a zero status says only that the
        // process was launched. The ready file is what tells that the lock was taken.
        std::string cmd = "python3 " + (tmp / "holder.py") + " </dev/null >/dev/null 2>&1 &";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        for (int i = 0; i < 3000 && ::access((tmp / "ready").c_str(), F_OK) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Waits for the holder to end, so that it neither outlives the test
    // directory nor keeps the test's output open.
    ~ForeignLock() {
        tmp_.Write("stop", "");
        for (int i = 0; i < 300 && ::access((tmp_ / "done").c_str(), F_OK) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    // Held by reference, so the TempDir must be declared before the lock. Locals are destroyed in
    // reverse order, and the destructor still writes its stop file there.
    const TempDir& tmp_;
};

// Whether another process can take an exclusive lock on the file now.
bool ForeignCanLockExclusive(const TempDir& tmp, const std::string& file) {
    // LOCK_NB turns a conflict into an OSError and exit status 3 instead of a wait. Any other
    // nonzero status, such as for a missing file, also reads as false. A lock that is granted ends
    // with the process, so the probe leaves nothing behind.
    std::string cmd = "python3 -c \"import fcntl,sys\nf=open('" + file +
                      "','r+')\ntry:\n  fcntl.lockf(f,fcntl.LOCK_EX|fcntl.LOCK_NB)\nexcept "
                      "OSError:\n  sys.exit(3)\"";
    (void)tmp;
    return std::system(cmd.c_str()) == 0;
}

TEST(HFile, ShareLockRefusedByAnotherProcess) {
    TempDir tmp;
    std::string file = tmp / "shared.dat";
    tmp.Write("shared.dat", "keep me");
    ForeignLock holder(tmp, file, "LOCK_SH");

    HFile f;
    HFileException err;
    EXPECT_FALSE(f.Open(file.c_str(), 0x9013, &err));  // exclusive, create, truncate
    EXPECT_EQ(err.GetCause(), HFileException::sharingViolation);
    EXPECT_FALSE(f.IsOpen());
    // A refused open leaves no path behind either, so the object is as if never opened.
    EXPECT_EQ(f.GetFilePath().GetLength(), 0);
    // The refused open did not truncate the other process's file.
    EXPECT_EQ(tmp.Read("shared.dat"), "keep me");

    HFile reader;
    EXPECT_TRUE(reader.Open(file.c_str(), 0x8021, &err));  // shared lock: allowed
}

// Classic fcntl record locks vanish when the process closes any descriptor of the file, even one
// opened elsewhere. The lock taken by HFile has to outlast that, and end only with f.Close().
TEST(HFile, LockSurvivesClosingAnotherDescriptor) {
    TempDir tmp;
    std::string file = tmp / "locked.dat";
    tmp.Write("locked.dat", "x");
    HFile f;
    ASSERT_TRUE(f.Open(file.c_str(), 0x8013, nullptr));
    // Without this first check the later ones could pass on a lock that was never taken.
    EXPECT_FALSE(ForeignCanLockExclusive(tmp, file));
    int other = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    ::close(other);
    // The caller owns the duplicate, and deleting it closes it. An explicit unlock during that
    // close could release a lock shared with f, which the next check would notice.
    HFile* dup = f.Duplicate();
    delete dup;
    EXPECT_FALSE(ForeignCanLockExclusive(tmp, file));
    f.Close();
    EXPECT_TRUE(ForeignCanLockExclusive(tmp, file));
}

// Both objects live in one process, where classic record locks would not conflict, so the refusal
// shows that locks count per open file. Truncation may come only after the lock is won: "precious"
// survives the refused open, and the length falls to 0 in the granted one.
TEST(HFile, TruncatingOpenWaitsForTheLock) {
    TempDir tmp;
    std::string file = tmp / "data";
    tmp.Write("data", "precious");
    HFile holder;
    ASSERT_TRUE(holder.Open(file.c_str(), 0x8021, nullptr));  // read lock
    HFile writer;
    HFileException err;
    EXPECT_FALSE(writer.Open(file.c_str(), 0x9013, &err));
    EXPECT_EQ(err.GetCause(), HFileException::sharingViolation);
    EXPECT_EQ(tmp.Read("data"), "precious");
    holder.Close();
    ASSERT_TRUE(writer.Open(file.c_str(), 0x9013, &err));
    EXPECT_EQ(writer.GetLength(), 0);
}

TEST(HFile, OpenRulesAndPaths) {
    TempDir tmp;
    tmp.Enter();
    ::mkdir("data", 0755);
    HFile f;
    // Starts with a cause that none of the checks expect, so badPath below must have been stored
    // by Open.
    HFileException err(HFileException::hardIO);
    EXPECT_FALSE(f.Open("", 0x8001, &err));
    EXPECT_EQ(err.GetCause(), HFileException::badPath);
    EXPECT_FALSE(f.Open("data/missing", 0x8001, &err));
    EXPECT_EQ(err.GetCause(), HFileException::fileNotFound);
    ASSERT_TRUE(f.Open("data/x.txt", 0x9002, &err));
    EXPECT_EQ(std::string(f.GetFilePath().GetText()), tmp / "data/x.txt");
    // An object that is already open refuses a second Open. The cause is none, since no system
    // call failed, and the first file stays open under its old path.
    EXPECT_FALSE(f.Open("data/y.txt", 0x9002, &err));
    EXPECT_EQ(err.GetCause(), HFileException::none);
    EXPECT_STREQ(f.GetFilePath().GetText(), (tmp / "data/x.txt").c_str());
    struct stat st;
    ASSERT_EQ(::stat("data/x.txt", &st), 0);
    // Both sides drop the write bits of group and others, so the usual umasks pass: 0666 under
    // umask 002 gives 0664, which is reduced to 0644.
    EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0644u & ~0022u);
    HString name;
    EXPECT_TRUE(f.GetFileTitle(name));
    EXPECT_STREQ(name.GetText(), "x");
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_THROW(f.Read(&st, 1), HFileException);

    HFile again;
    // The file is still there after f.Close(), so creating it as new must fail.
    EXPECT_FALSE(again.Open("data/x.txt", 0x3003 | HFile::ModeCreateNew | 0x8000, &err));
    EXPECT_EQ(err.GetCause(), HFileException::badPath);  // EEXIST
    // The name disappears during Open, while the file itself stays usable through the descriptor
    // until that is closed.
    ASSERT_TRUE(again.Open("data/x.txt", HFile::ModeRead | HFile::ModeDeleteOnOpen, &err));
    EXPECT_NE(::access("data/x.txt", F_OK), 0);
}

TEST(HFile, TypedValuesInBothByteOrders) {
    TempDir tmp;
    std::string file = tmp / "typed";
    HFile f;
    ASSERT_TRUE(f.Open(file.c_str(), 0x9003, nullptr));
    f.WriteDWord(0x01020304, true);
    f.WriteDWord(0x01020304, false);
    f.WriteWord(0xA1B2, false);
    f.WriteDouble(1.5, true);
    f.WriteInt(-2, false);
    // 4 + 4 + 2 + 8 + 4 bytes: values are written back to back with no padding or type marks. A
    // reader must therefore repeat the same order, sizes and byte order flags.
    EXPECT_EQ(f.GetLength(), 22);
    EXPECT_EQ(tmp.Read("typed").substr(0, 10), std::string("\x04\x03\x02\x01\x01\x02\x03\x04\xA1\xB2", 10));
    f.SeekToBegin();
    EXPECT_EQ(f.ReadDWord(true), 0x01020304u);
    EXPECT_EQ(f.ReadDWord(false), 0x01020304u);
    EXPECT_EQ(f.ReadWord(false), 0xA1B2);
    EXPECT_EQ(f.ReadDouble(true), 1.5);
    EXPECT_EQ(f.ReadInt(false), -2);
    EXPECT_EQ(f.ReadWord(true), 0);  // nothing left: reads as 0
    // Origin 2 counts from the end: 22 - 4 = 18. The cut to 4 bytes below then leaves that
    // position past the end, and SeekToEnd must return the new length.
    EXPECT_EQ(f.Seek(-4, 2), 18);
    f.SetLength(4);
    EXPECT_EQ(f.SeekToEnd(), 4);
}

// The replacements are plain functions that carry no state, so the real call is kept here. It is
// null until a test stores it, which must happen before ThreeBytesAtATime runs.
ssize_t (*g_realWrite)(int, const void*, size_t);
// A legal short write: ten bytes need four calls, 3 + 3 + 3 + 1. A writer that ignored the
// returned count would leave just "012" in the file.
ssize_t ThreeBytesAtATime(int fd, const void* data, size_t size) {
    return g_realWrite(fd, data, size < 3 ? size : 3);
}
ssize_t DiskFull(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}
int FailingFsync(int) {
    errno = EIO;
    return -1;
}

TEST(HFile, WritesCompleteOrRaise) {
    TempDir tmp;
    std::string file = tmp / "w";
    HFile f;
    ASSERT_TRUE(f.Open(file.c_str(), 0x9002, nullptr));
    // Taken from the defaults and not from HSys(), so that it cannot be the replacement itself,
    // which would then call itself without end.
    g_realWrite = HSysDefaults().write;
    HSys().write = ThreeBytesAtATime;
    f.Write("0123456789", 10);
    EXPECT_EQ(tmp.Read("w"), "0123456789");
    HSys().write = DiskFull;
    try {
        f.Write("x", 1);
        // Reached only when Write returns normally. The try block is used instead of EXPECT_THROW
        // because the cause has to be looked at as well: ENOSPC must arrive as diskFull.
        FAIL() << "no exception";
    } catch (const HFileException& e) {
        EXPECT_EQ(e.GetCause(), HFileException::diskFull);
    }
    HSys().fsync = FailingFsync;
    EXPECT_THROW(f.Flush(), HFileException);
    HSysReset();
    f.Flush();

    HFile reader;
    ASSERT_TRUE(reader.Open(file.c_str(), 0x8001, nullptr));
    // If Flush called fsync now, it would throw as f.Flush() did above, so a normal return proves
    // that the call was skipped.
    HSys().fsync = FailingFsync;
    reader.Flush();  // no write access: no fsync
}

TEST(HFile, RangeLocksAndCopy) {
    TempDir tmp;
    std::string file = tmp / "r";
    // 10,003 bytes do not fill a whole number of power-of-two blocks, and the marker at the tail
    // shows whether a copy loses its last partial block.
    tmp.Write("r", std::string(10000, 'a') + "end");
    HFile a, b;
    ASSERT_TRUE(a.Open(file.c_str(), 0x8003, nullptr));
    ASSERT_TRUE(b.Open(file.c_str(), 0x8003, nullptr));
    a.LockRange(100, 10);
    // LockRange moves the file position to the start of the range: it was 0 before the call. Code
    // that reads or writes next has to seek first.
    EXPECT_EQ(a.GetPosition(), 100);
    try {
        // The first lock covers bytes 100 to 109, so 105 collides and 110 is the first free one.
        b.LockRange(105, 1);
        FAIL() << "no exception";
    } catch (const HFileException& e) {
        EXPECT_EQ(e.GetCause(), HFileException::lockViolation);
    }
    b.LockRange(110, 5);  // a neighbouring range is free
    a.UnlockRange(100, 10);
    b.LockRange(105, 1);

    a.Seek(7, 0);
    // The copy takes the whole file although the position is 7, and puts the position back. With
    // true as the second argument, as below, an existing target makes it fail.
    EXPECT_TRUE(a.CopyTo((tmp / "copy").c_str(), false));
    EXPECT_EQ(a.GetPosition(), 7);
    EXPECT_EQ(tmp.Read("copy"), tmp.Read("r"));
    EXPECT_FALSE(a.CopyTo((tmp / "copy").c_str(), true));
}

// A positioned write between ordinary writes lands at its offset on every
// kind of file: buffered (a stream flushes what it holds first, or the
// buffer written later would overwrite it), appending (Linux's pwrite would
// append), attached and duplicated descriptors. Readable kinds also show
// that a stream's read-ahead does not hide the new bytes.
TEST(HFile, PositionedWritesLandOnEveryFileKind) {
    TempDir tmp;
    using Opener = std::function<std::unique_ptr<HFile>(const std::string& path)>;
    auto opened = [](HFile* file, const char* path, uint32_t flags) {
        EXPECT_TRUE(file->Open(path, flags, nullptr)) << path;
        return std::unique_ptr<HFile>(file);
    };
    auto plain = [&](uint32_t flags) -> Opener {
        // Captures by value, because flags is a parameter of the outer lambda and is gone by the
        // time the table's opener runs.
        return [=](const std::string& path) { return opened(new HFile, path.c_str(), flags); };
    };
    auto stdio = [&](uint32_t flags) -> Opener {
        return [=](const std::string& path) {
            return opened(new HStdioFile, path.c_str(), flags);
        };
    };
    constexpr uint32_t kWrite = HFile::ModeCreate | HFile::ModeWrite;
    constexpr uint32_t kReadWrite = kWrite | HFile::ModeRead;
    constexpr uint32_t kAppend = kWrite | HFile::ModeNoTruncate | HFile::ModeAppend;
    const struct Kind {
        const char* name;
        Opener open;
        bool readable;
    } kinds[] = {
        {"file-w", plain(kWrite), false},
        {"file-rw", plain(kReadWrite), true},
        {"file-a", plain(kAppend), false},
        {"file-a-rw", plain(kAppend | HFile::ModeRead), true},
        {"stdio-w", stdio(kWrite), false},
        {"stdio-w+", stdio(kReadWrite), true},
        {"stdio-a", stdio(kAppend), false},
        {"stdio-a+", stdio(kAppend | HFile::ModeRead), true},
        {"temp",
         [&](const std::string&) { return opened(new HTempFile, tmp.path().c_str(), kReadWrite); },
         true},
        // An appending descriptor attached with flags that do not say so.
        {"stdio-attached",
         [](const std::string& path) {
             auto file = std::make_unique<HStdioFile>();
             const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
             EXPECT_TRUE(file->Attach(fd, HFile::ModeRead | HFile::ModeWrite, nullptr));
             return std::unique_ptr<HFile>(std::move(file));
         },
         true},
        {"duplicate-a",
         [](const std::string& path) {
             // The original is destroyed when this lambda returns, so the duplicate has to keep
             // working after its source was closed.
             HFile original;
             EXPECT_TRUE(original.Open(path.c_str(), kAppend | HFile::ModeRead, nullptr));
             return std::unique_ptr<HFile>(original.Duplicate());
         },
         true},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<HFile> file = kind.open(tmp / kind.name);
        ASSERT_TRUE(file->IsOpen());
        // A temporary file picks its own name, so the path is asked of the object. When it has
        // none, the name handed to the opener is used.
        const std::string path = file->GetFilePath().IsEmpty()
                                     ? tmp / kind.name
                                     : std::string(file->GetFilePath().GetText());
        file->Write("0123456789", 10);
        // Replaces bytes 2 and 3, giving "01AB456789", and must leave the position at 10, so that
        // "xyz" follows at the end: 13 bytes in all.
        file->WriteAt(2, "AB", 2);
        EXPECT_EQ(file->GetPosition(), 10);
        file->Write("xyz", 3);
        std::string expected = "01AB456789xyz";
        if (kind.readable) {
            char all[16] = {};
            EXPECT_EQ(file->ReadAt(0, all, sizeof all), 13);
            EXPECT_EQ(std::string(all, 13), expected);
            EXPECT_EQ(file->GetPosition(), 13);
            // The first read fills a stream's buffer with the whole file.
            file->Seek(0, 0);
            char first = 0;
            ASSERT_EQ(file->Read(&first, 1), 1);
            // The position is 1 and a stream already holds the old '5' in its buffer. The twelve
            // bytes read next must show 'C' there and start at byte 1, so neither stale data nor a
            // moved position goes unnoticed.
            file->WriteAt(5, "C", 1);
            char rest[12] = {};
            ASSERT_EQ(file->Read(rest, sizeof rest), 12);
            expected = "01AB4C6789xyz";
            EXPECT_EQ(first + std::string(rest, 12), expected);
        }
        // Closing first brings out whatever a stream still buffers; only then is the file compared
        // from outside.
        file->Close();
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
    }
}

TEST(HStdioFile, ReadStringAndModes) {
    TempDir tmp;
    std::string line254(254, 'x');
    tmp.Write("t", "ab\r\ncd" );
    tmp.Write("long", std::string(600, 'L') + "\n" + line254 + "\r\nz\n");
    HStdioFile f;
    ASSERT_TRUE(f.Open((tmp / "t").c_str(), 0x4001, nullptr));
    HString line;
    EXPECT_TRUE(f.ReadString(line));
    EXPECT_STREQ(line.GetText(), "ab");
    EXPECT_TRUE(f.ReadString(line));
    EXPECT_STREQ(line.GetText(), "cd");
    EXPECT_FALSE(f.ReadString(line));
    f.Seek(0, 0);
    // With true the line end is kept, but CR LF is handed over as a single LF.
    EXPECT_TRUE(f.ReadString(line, true));
    EXPECT_STREQ(line.GetText(), "ab\n");

    HStdioFile g;
    ASSERT_TRUE(g.Open((tmp / "long").c_str(), 0x4001, nullptr));
    ASSERT_TRUE(g.ReadString(line));
    EXPECT_EQ(line.GetLength(), 600);
    // The CR is the last byte of one 255-byte piece and the LF starts the
    // next: still one CR LF line end.
    ASSERT_TRUE(g.ReadString(line));
    EXPECT_EQ(std::string(line.GetText()), line254);
    ASSERT_TRUE(g.ReadString(line, true));
    EXPECT_STREQ(line.GetText(), "z\n");

    // The flag 0x1000 turns plain reading from "r" into "w+", as a missing file must be created;
    // 0x40000 turns "w" into "a" and "w+" into "a+".
    const std::pair<uint32_t, const char*> modes[] = {
        {0x0001, "r"}, {0x0002, "w"}, {0x0003, "w+"}, {0x1001, "w+"}, {0x40002, "a"}, {0x40003, "a+"},
    };
    for (auto& [flags, text] : modes) {
        char out[3];
        HStdioFile::GetModeString(flags, out);
        EXPECT_STREQ(out, text) << flags;
    }

    HStdioFile w;
    ASSERT_TRUE(w.Open((tmp / "out").c_str(), 0x5002, nullptr));
    w.WriteString("one\n");
    w.WriteString(HString("two"));
    w.WriteString(nullptr);
    // 4 + 3 bytes; the null string adds nothing. The length is asked before Close, so it must
    // include text still held in the stream's buffer.
    EXPECT_EQ(w.GetLength(), 7);
    w.Close();
    EXPECT_EQ(tmp.Read("out"), "one\ntwo");
    char buffer[16];
    HStdioFile r;
    ASSERT_TRUE(r.Open((tmp / "out").c_str(), 0x4001, nullptr));
    EXPECT_STREQ(r.ReadLine(buffer, sizeof buffer, false), "one");
    EXPECT_STREQ(r.ReadLine(buffer, sizeof buffer, true), "two");
    EXPECT_EQ(r.ReadLine(buffer, sizeof buffer, true), nullptr);
    HFileException err;
    EXPECT_FALSE(r.Attach(0, 1, &err));
    EXPECT_EQ(err.GetCause(), HFileException::none);
    HStdioFile s;
    EXPECT_FALSE(s.Attach(HFile::hFileNull, 1, &err));
    EXPECT_EQ(err.GetCause(), HFileException::fileNotFound);
}

TEST(HTempFile, UniqueNameAndPrivateMode) {
    TempDir tmp;
    HTempFile t;
    ASSERT_TRUE(t.Open(tmp.path().c_str(), 0x8003, nullptr));
    std::string name = t.GetFilePath().GetText();
    std::string prefix = tmp.path() + "/";
    ASSERT_EQ(name.size(), prefix.size() + 5 + 10 + 6);
    char pid[8];
    // Five hex digits with leading zeros: process 1234 gives "004d2". Sixteen more characters
    // follow in the name.
    std::snprintf(pid, sizeof pid, "%05x", static_cast<unsigned>(::getpid()));
    EXPECT_EQ(name.substr(prefix.size(), 5), pid);
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    t.Write("abc", 3);
    t.Close();
    EXPECT_EQ(::access(name.c_str(), F_OK), 0);  // not removed on close

    HTempFile gone;
    ASSERT_TRUE(gone.Open((tmp.path() + "/").c_str(), 0x8003 | HFile::ModeDeleteOnOpen, nullptr));
    EXPECT_NE(::access(gone.GetFilePath().GetText(), F_OK), 0);
    HFileException err;
    EXPECT_FALSE(gone.Open(tmp.path().c_str(), 0x8003, &err));
    EXPECT_EQ(err.GetCause(), HFileException::none);
    HTempFile empty;
    EXPECT_FALSE(empty.Open("", 0x8003, &err));
    EXPECT_EQ(err.GetCause(), HFileException::badPath);
}

std::string Pattern(int n) {
    std::string s(n, '\0');
    // The factor 7 alone would repeat every 256 bytes; i / 256 shifts each block by one. Byte 0 is
    // 0 and byte 256 is 1, so data read from the wrong block is caught.
    for (int i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

TEST(HFileIterator, WindowsBothWays) {
    TempDir tmp;
    std::string data = Pattern(10000);
    tmp.Write("big", data);
    HFile f;
    ASSERT_TRUE(f.Open((tmp / "big").c_str(), 0x8001, nullptr));
    HFileIterator it;
    it.Attach(&f);
    EXPECT_TRUE(it.AtBegin());
    EXPECT_EQ(it.Get(), static_cast<unsigned char>(data[0]));
    // 0xFF stands for no byte here, but it is also a legal value: data[73] is 511 & 0xFF, also
    // 0xFF. Callers need IsValid, AtBegin or AtEnd to tell them apart.
    EXPECT_EQ(it.PeekPrev(), 0xFF);
    // Stops just short of the 4,096-byte mark, so the peek and the steps that follow run up to it
    // and across.
    for (int i = 0; i < 4094; ++i) it.Advance();
    EXPECT_EQ(it.GetPosition(), 4094);
    EXPECT_EQ(it.PeekNext(), static_cast<unsigned char>(data[4095]));
    EXPECT_EQ(it.Advance(), static_cast<unsigned char>(data[4095]));
    // Walk the rest forward, then all the way back, against the bytes.
    int pos = 4095;
    while (it.IsValid()) {
        ASSERT_EQ(it.Get(), static_cast<unsigned char>(data[pos])) << pos;
        it.Next();
        ++pos;
    }
    EXPECT_EQ(pos, 10000);
    EXPECT_TRUE(it.AtEnd());
    EXPECT_EQ(it.Advance(), 0xFF);
    EXPECT_TRUE(it.AtEnd());  // never past the end
    EXPECT_EQ(it.PeekNext(), 0xFF);
    for (pos = 9999; pos >= 0; --pos) {
        ASSERT_EQ(it.Retreat(), static_cast<unsigned char>(data[pos])) << pos;
    }
    EXPECT_TRUE(it.AtBegin());
    // Stepping back from the first byte leaves the iterator without a current byte, so IsValid
    // turns false.
    EXPECT_EQ(it.Retreat(), 0xFF);
    EXPECT_FALSE(it.IsValid());
    EXPECT_EQ(it.Get(), 0xFF);

    f.SeekToEnd();
    HFileIterator end;
    // Attach starts at the file's current position, here the end, and not at byte 0.
    end.Attach(&f);
    EXPECT_TRUE(end.AtEnd());
    EXPECT_EQ(end.PeekPrev(), static_cast<unsigned char>(data[9999]));
    EXPECT_EQ(end.Retreat(), static_cast<unsigned char>(data[9999]));
    HFileIterator copy;
    copy.Assign(end);
    EXPECT_EQ(copy.Distance(it), 9999 - it.GetPosition());

    HFileIterator detached;
    EXPECT_THROW(detached.Advance(), HFileException);
    EXPECT_FALSE(detached.IsValid());
}

}  // namespace
