// Feeds arbitrary text to the small readers of names and identifiers that
// reach the program from files, mails, cookies and settings. The first byte
// chooses the reader, the rest (up to its first NUL, as a C text) is the
// name:
//   0 ParseStatusFileName / StatusFileNameToTime (status marker files)
//   1 HDBLibraryLogName::ParseFileName (a library log's file name)
//   2 ParseOwnNotifyUniqueID (the unique ID of a notification mail)
//   3 HHttpClient::ParseUrl (a link or feed address)
//   4 HSessionStore::IsValidSessionID (the session ID of a cookie)
//
// Beyond "no crash", each reader agrees with its writer: what it accepts
// is what the program itself writes for the values read, and reads back to
// the same values.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"
#include "db/HDBLibraryLog.h"
#include "db/HDBRecordNotices.h"
#include "server/HHttpClient.h"
#include "server/HSession.h"
#include "system/HStatusFileManager.h"

namespace {

enum Reader : uint8_t { kStatusName, kLogName, kUniqueID, kUrl, kSessionID, kReaderCount };

std::string StatusName(const HDateTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.date.year, t.date.month, t.date.day,
                  t.time.hour, t.time.minute, t.time.second);
    return text;
}

void CheckStatusName(const char* name) {
    HDateTime read;
    const bool accepted = ParseStatusFileName(name, read);
    int32_t stamp = 0;
    const bool stamped = StatusFileNameToTime(name, stamp);
    fuzz::Check(!stamped || accepted, "a time stamp from a name that does not parse");
    if (!accepted) return;
    fuzz::Check(std::strlen(name) > 13, "a status name of 13 bytes or fewer parsed");
    fuzz::Check(read.date.IsValid() != 0, "a status name gave an invalid date");
    fuzz::Check(read.time.minute <= 59 && read.time.second <= 59 &&
                    (read.time.hour < 24 || (read.time.hour == 24 && read.time.minute == 0 && read.time.second == 0)),
                "a status name gave an invalid time");
    // The name the modules write for that time reads back to it.
    if (read.date.year >= 0) {
        const std::string written = StatusName(read) + ".x";
        HDateTime again;
        fuzz::Check(ParseStatusFileName(written.c_str(), again) && again.date == read.date &&
                        again.time.hour == read.time.hour && again.time.minute == read.time.minute &&
                        again.time.second == read.time.second,
                    "a written status name does not read back");
    }
}

void CheckLogName(const char* name) {
    HDate date;
    HDBLibraryLogName& naming = GetDBLibraryLogName();
    const bool accepted = naming.ParseFileName(name, date);
    if (accepted) {
        const char* dot = std::strchr(name, '.');
        fuzz::Check(std::strlen(name) > 14 && dot != nullptr && dot - name > 10,
                    "a log name too short or with its dot too early parsed");
        fuzz::Check(date.year >= 0 && date.year <= 9999 && date.month <= 99 && date.day <= 99,
                    "a log name gave a field wider than its digits");
    }
    // The log's own name of a valid date reads back as that date.
    if (accepted && date.IsValid()) {
        HString path;
        naming.FormatFilePath(7, date, path);
        const char* slash = std::strrchr(path.GetText(), '/');
        HDate again;
        fuzz::Check(slash != nullptr && naming.ParseFileName(slash + 1, again) && again == date,
                    "a written log name does not read back");
    }
}

void CheckUniqueID(const char* text) {
    std::vector<int32_t> numbers;
    const bool accepted = ParseOwnNotifyUniqueID(text, numbers);
    if (!accepted) return;
    fuzz::Check(numbers.size() == 6 || numbers.size() == 7, "a unique ID of another length");
    std::string written = "qorin";
    for (int32_t n : numbers) {
        fuzz::Check(n >= 0, "a negative number in a unique ID");
        written += "-" + std::to_string(n);
    }
    // Leading zeros aside, the text is the numbers as written.
    std::vector<int32_t> again;
    fuzz::Check(ParseOwnNotifyUniqueID(written.c_str(), again) && again == numbers,
                "a written unique ID does not read back");
    std::string stripped = "qorin";
    for (const char* p = text + 5; *p != '\0'; ++p) {
        if (*p == '-') {
            stripped += '-';
            while (p[1] == '0' && p[2] >= '0' && p[2] <= '9') ++p;
        } else {
            stripped += *p;
        }
    }
    fuzz::Check(stripped == written, "a unique ID holds more than its numbers");
}

void CheckUrl(const std::string& text) {
    HHttpClient::Url url;
    int32_t error = -1;
    const bool accepted = HHttpClient::ParseUrl(text, url, error);
    if (!accepted) {
        fuzz::Check(error == kHttpErrBadUrl || error == kHttpErrScheme || error == -1,
                    "a refused URL with an unknown error");
        return;
    }
    const std::string host(url.host.GetText(), static_cast<size_t>(url.host.GetLength()));
    const std::string path(url.path.GetText(), static_cast<size_t>(url.path.GetLength()));
    fuzz::Check(!host.empty() && host.find_first_of(":/\r\n", 0) == std::string::npos &&
                    host.find('\0') == std::string::npos,
                "a host with a separator or line break");
    fuzz::Check(!path.empty() && path[0] == '/', "a path that does not start with a slash");
    fuzz::Check(path.find_first_of("\r\n") == std::string::npos && path.find('\0') == std::string::npos,
                "a path with a line break");
    fuzz::Check(url.port >= 1 && url.port <= 65535, "a port out of range");
    // The request the client builds names the same server and path.
    const std::string rebuilt =
        std::string(url.tls ? "https" : "http") + "://" + host + ":" + std::to_string(url.port) + path;
    HHttpClient::Url again;
    fuzz::Check(HHttpClient::ParseUrl(rebuilt, again, error) && again.tls == url.tls &&
                    again.host == url.host && again.port == url.port && again.path == url.path,
                "a URL built from its parts reads differently");
}

void CheckSessionID(const char* id) {
    const bool valid = HSessionStore::IsValidSessionID(id);
    bool expected = std::strlen(id) == static_cast<size_t>(HSessionStore::kIDLength);
    for (const char* p = id; *p != '\0' && expected; ++p) {
        expected = (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f');
    }
    fuzz::Check(valid == expected, "a session ID judged against its rule");
    if (valid) {
        HString made;
        HSessionStore::MakeSessionID(made);
        fuzz::Check(HSessionStore::IsValidSessionID(made.GetText()), "a new session ID is not valid");
    }
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    auto add = [&](Reader reader, const std::string& text) { seeds.push_back(std::string(1, char(reader)) + text); };
    HDateTime stamp(HDate(2024, 2, 29), HTime(23, 59, 58, 0));
    add(kStatusName, StatusName(stamp) + ".7");
    add(kStatusName, "20240101240000");
    add(kStatusName, " -12 1 1 0 0 0x");
    HString path;
    GetDBLibraryLogName().FormatFilePath(12, HDate(2024, 3, 5), path);
    add(kLogName, std::strrchr(path.GetText(), '/') + 1);
    add(kLogName, "xlog20240305.csv");
    add(kUniqueID, "qorin-0000000012-00034-00056-7-12-30-1");
    add(kUniqueID, "qorin-1-2-3-4-30-3");
    add(kUrl, "https://www.example.jp:8443/feed/rss.xml?x=1");
    add(kUrl, "http://host");
    add(kUrl, "HTTP://h:0/");
    HString id;
    HSessionStore::MakeSessionID(id);
    add(kSessionID, id.GetText());
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    const std::string whole(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string text = whole.substr(0, whole.find('\0'));
    switch (data[0] % kReaderCount) {
        case kStatusName:
            CheckStatusName(text.c_str());
            break;
        case kLogName:
            CheckLogName(text.c_str());
            break;
        case kUniqueID:
            CheckUniqueID(text.c_str());
            break;
        case kUrl:
            // A URL is a view: NUL bytes inside reach the reader.
            CheckUrl(whole);
            break;
        default:
            CheckSessionID(text.c_str());
            break;
    }
    return 0;
}
