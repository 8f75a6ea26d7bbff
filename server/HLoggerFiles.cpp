// The file side of the system log: the append scheme of the daily files,
// their purge, reading records back and sending files to the output.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VESKTools/HCSVReader.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPool.h"
#include "server/HLogger.h"
#include "server/HOutputBuffer.h"

namespace {

// Opens and the reservation lock are retried this often, this many
// microseconds apart: another process holds the lock only while it extends
// the file, so a few tries find it free.
constexpr int kLockAttempts = 3000;
constexpr int kLockPauseMicroseconds = 10;
// Sending copies files in blocks of this size.
constexpr int kSendBlockSize = 4096;
// A daily file's name: eight digits of the date and ".log".
constexpr size_t kDailyNameLength = 12;

int32_t DateNumber(const HDate& date) {
    if (!date.IsValid()) return 0;
    return date.year * 10000 + date.month * 100 + date.day;
}

// The date number of a daily file's name, or -1 for a name that is not one.
// Only names of eight digits are taken: the purge never removes a file of
// another kind that happens to have a 12-character name.
int32_t DailyNameNumber(const std::string& name) {
    if (name.size() != kDailyNameLength) return -1;
    for (size_t i = 0; i < 8; ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
    }
    return std::atoi(name.substr(0, 8).c_str());
}

// The file names (without directory) of a directory's files, ascending.
std::vector<std::string> ListFileNames(const HString& directory, const char* pattern) {
    HString search(directory);
    search.AppendChar('/');
    search.AppendChars(pattern, -1);
    HStringList paths;
    HListFiles(search.GetText(), &paths, HEnumFlagFiles);
    std::vector<std::string> names;
    for (HPosition position = paths.GetHeadPosition(); position != nullptr;) {
        const HString& path = paths.GetNext(position);
        const char* slash = std::strrchr(path.GetText(), '/');
        names.emplace_back(slash != nullptr ? slash + 1 : path.GetText());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The same day `monthsBack` months earlier; when that month is shorter than
// today's day number, the first day of the month after it.
HDate MonthsBack(const HDate& today, int monthsBack) {
    int year = today.year;
    int month = today.month - monthsBack;
    while (month < 1) {
        month += 12;
        --year;
    }
    if (today.day <= HGetDaysInMonth(year, month)) return HDate(year, month, today.day);
    if (++month > 12) {
        month = 1;
        ++year;
    }
    return HDate(year, month, 1);
}

bool SendFile(const HString& path) {
    HFile file;
    if (!file.Open(path.GetText(), HFile::ModeRead | HFile::ShareDenyNone)) return false;
    FlushOutputBuffer();
    SetOutputBuffering(0, 65536);
    FILE* stream = GetOutputStream();
    char block[kSendBlockSize];
    try {
        int32_t got;
        while ((got = file.Read(block, sizeof(block))) > 0) {
            std::fwrite(block, 1, static_cast<size_t>(got), stream);
        }
    } catch (const HFileException&) {
        // What was read is sent; the rest of a file that fails to read is not.
    }
    std::fflush(stream);
    return true;
}

}  // namespace

// --- Paths. ----------------------------------------------------------------

bool HLogger::GetDailyPath(const HDate& date, HString& path) const {
    if (!IsOpen()) return false;
    path.Format("%s/%04d%02d%02d.log", m_directory.GetText(), date.year, date.month, date.day);
    return true;
}

bool HLogger::GetNamedPath(const char* name, HString& path) const {
    if (!IsOpen()) return false;
    path.Format("%s/%s.log", m_directory.GetText(), name != nullptr ? name : "");
    return true;
}

void HLogger::RemoveDailyFile(const HDate& date) {
    HString path;
    if (GetDailyPath(date, path)) HRemoveFile(path.GetText());
}

// --- Purge. ----------------------------------------------------------------

HDate HLogger::GetPurgeDate() {
    HString limit;
    if (!GetStoreLimit(limit)) return HDate();
    HDate today;
    if (!today.SetToday()) return HDate();
    int days = 0;
    if (limit.CompareNoCase("1d") == 0) {
        days = 1;
    } else if (limit.CompareNoCase("3d") == 0) {
        days = 3;
    } else if (limit.CompareNoCase("1w") == 0) {
        days = 7;
    } else if (limit.CompareNoCase("1m") == 0) {
        return MonthsBack(today, 1);
    } else if (limit.CompareNoCase("3m") == 0) {
        return MonthsBack(today, 3);
    } else {
        return HDate();  // "no", "00" and any other value remove nothing
    }
    for (int i = 0; i < days; ++i) today.PrevDay();
    return today;
}

void HLogger::PurgeBefore(const HDate& date) {
    if (!IsOpen() || !date.IsValid()) return;
    const int32_t limit = DateNumber(date);
    for (const std::string& name : ListFileNames(m_directory, "*")) {
        const int32_t number = DailyNameNumber(name);
        if (number < 0 || number >= limit) continue;
        HString path(m_directory);
        path.AppendChar('/');
        path.AppendChars(name.c_str(), -1);
        HRemoveFile(path.GetText());
    }
}

void HLogger::Purge() { PurgeBefore(GetPurgeDate()); }

// --- Flush. ----------------------------------------------------------------

bool HLogger::Flush() {
    if (!IsOpen()) return false;
    if (m_modified != 0) {
        try {
            if (m_settings.Save(m_settingsPath.GetText())) m_modified = 0;
        } catch (const HException&) {
            // A failure to save is ignored; the settings stay modified.
        }
    }
    if (m_pending.IsEmpty()) return true;
    Purge();
    HString text;
    for (HPosition position = m_pending.GetHeadPosition(); position != nullptr;) {
        text += m_pending.GetNext(position);
    }
    if (!AppendToDailyFile(text)) return false;
    m_pending.RemoveAll();
    return true;
}

namespace {

// A region whose lines could not be written would read as a line of zero
// bytes; while nobody has reserved a region after it, the file is cut back
// to where the region began (the lines stay pending for the next flush).
void GiveBackRegion(HFile& file, int32_t start, int32_t end) {
    try {
        file.LockRange(0, 0);
        if (file.GetLength() == end) file.SetLength(start);
        file.UnlockRange(0, 0);
    } catch (const HFileException&) {
        // The region stays; the flush reports its failure either way.
    }
}

}  // namespace

// Appends text to the run's daily file. Layout: the file is a sequence of
// CRLF-ended lines written by many processes; each process reserves its
// region by extending the file under a whole-file lock held only for that,
// then writes into the region after unlocking, so appenders never wait for
// each other's writes and never interleave inside a line.
bool HLogger::AppendToDailyFile(const HString& text) {
    HString path;
    if (!GetDailyPath(m_runTime.date, path)) return false;
    HFile file;
    const uint32_t mode = HFile::ModeRead | HFile::ModeWrite | HFile::ModeCreate |
                          HFile::ModeNoTruncate | HFile::ShareDenyNone | HFile::TypeBinary;
    HFileException err;
    for (int attempt = 1;; ++attempt) {
        if (file.Open(path.GetText(), mode, &err)) break;
        if (err.GetCause() != HFileException::sharingViolation || attempt >= kLockAttempts) {
            return false;
        }
        HSleepMicroseconds(kLockPauseMicroseconds);
    }
    try {
        // A refused lock is retried on the open's schedule rather than giving
        // up at once: the holder only extends the file, and lines dropped for
        // a few microseconds' overlap would be lost when the process ends.
        for (int attempt = 1;; ++attempt) {
            try {
                file.LockRange(0, 0);
                break;
            } catch (const HFileException& e) {
                if (e.GetCause() != HFileException::lockViolation || attempt >= kLockAttempts) {
                    throw;
                }
            }
            HSleepMicroseconds(kLockPauseMicroseconds);
        }
        const int32_t end = file.GetLength();
        try {
            file.SetLength(end + text.GetLength());
        } catch (...) {
            file.UnlockRange(0, 0);
            throw;
        }
        file.UnlockRange(0, 0);
        file.Seek(end, 0);
        try {
            file.Write(text.GetText(), text.GetLength());
        } catch (const HFileException&) {
            GiveBackRegion(file, end, end + text.GetLength());
            throw;
        }
        file.Close();
    } catch (const HFileException&) {
        file.Close();
        return false;
    }
    return true;
}

// --- Reading back. ---------------------------------------------------------

int32_t HLogger::ReadRecord(const HDate& date, int32_t position, HStringList& record) {
    record.RemoveAll();
    if (position == 0) return -1;
    HString path;
    if (!GetDailyPath(date, path)) return -1;
    HCSVReader reader;
    if (!reader.Open(path.GetText(), HFile::ModeRead | HFile::ShareDenyNone)) return -1;
    try {
        const int32_t length = reader.GetFile().GetLength();
        if (position < 0 || position > length) position = length;
        reader.Seek(position, 0);
        if (!reader.ReadPrevRecord(&record)) {
            record.RemoveAll();
            return -1;
        }
        // The reader stands on the line end before the record (the boundary
        // that SkipRecords and the next ReadRecord start from), or before the
        // file's first byte.
        const int32_t boundary = reader.GetPosition();
        return boundary < 0 ? 0 : boundary;
    } catch (const HFileException&) {
        record.RemoveAll();
        return -1;
    }
}

int32_t HLogger::SkipRecords(const HDate& date, int32_t position, int32_t count) {
    if (position < 0) return -1;
    HString path;
    if (!GetDailyPath(date, path)) return -1;
    HCSVReader reader;
    if (!reader.Open(path.GetText(), HFile::ModeRead | HFile::ShareDenyNone)) return -1;
    try {
        const int32_t length = reader.GetFile().GetLength();
        if (position > 0) reader.Seek(position, 0);
        for (int32_t i = 0; i < count; ++i) {
            if (!reader.ReadRecord(nullptr)) return -1;
        }
        const int32_t reached = reader.GetPosition();
        return reached < 0 || reached >= length ? -1 : reached;
    } catch (const HFileException&) {
        return -1;
    }
}

// --- Sending. --------------------------------------------------------------

bool HLogger::SendLogFiles(const HDate& from, const HDate& to) {
    if (!IsOpen()) return false;
    Purge();
    const int32_t fromNumber = DateNumber(from);
    const int32_t toNumber = DateNumber(to);
    if (fromNumber == toNumber && fromNumber != 0) {
        HString path;
        GetDailyPath(from, path);
        SendFile(path);
        return true;
    }
    for (const std::string& name : ListFileNames(m_directory, "*.log")) {
        const int32_t number = DailyNameNumber(name);
        if (number < 0) continue;
        if (fromNumber != 0 || toNumber != 0) {
            if (number < fromNumber) continue;
            if (number > toNumber) break;
        }
        HString path(m_directory);
        path.AppendChar('/');
        path.AppendChars(name.c_str(), -1);
        SendFile(path);
    }
    return true;
}
