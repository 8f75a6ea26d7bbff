// Received mails read through the mail object against GMime 3 in the same
// run, and mail dates against glibc's strptime + timegm.
//
// Mails: 1,000 generated mails (plain text, text/html alternatives, mixed
// mails with attachments of which every 50th is 1 MiB, Japanese subjects and
// bodies in ISO-2022-JP) stored as data files. Ours: an HMail on each file,
// its "Data" and a full walk over its leaf parts asking "Name" and "Size".
// GMime: the same file read into memory and parsed, the first text/plain
// part (entered through alternatives) decoded and converted to Shift_JIS,
// and every leaf's file name and decoded size (text converted). Both are
// timed in the same iteration; ratio = ours / GMime.
//
// Dates: 100,000 RFC 822 date texts with numeric zones; ours ParseMailDate,
// the peer strptime("%a, %d %b %Y %H:%M:%S %z") and timegm less the offset.
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Mail/HMail.h"
#include "QorinObject/Mail/HMailDate.h"
#include "VESKTools/HString.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int kMails = 1000;

// "Japanese text" in ISO-2022-JP: Nihongo no tekisuto.
const char kJisLine[] = "\x1b$BF|K\\8l$N%F%-%9%H\x1b(B text line\r\n";

// Random letters stand for an attachment of `size` bytes, rounded up to whole groups of three
// because no padding is written. For 4096, (4096 + 2) / 3 * 4 gives 5464 letters, which decode to
// 4098 bytes.
std::string Base64Lines(std::mt19937& rng, size_t size) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    const size_t chars = (size + 2) / 3 * 4;
    // Room for the letters, a CR LF after each full line of 76 and the closing CR LF, so the
    // string does not grow on the way: 5464 letters have 71 full lines and need 5464 + 142 + 2
    // bytes.
    out.reserve(chars + chars / 76 * 2 + 2);
    for (size_t i = 0; i < chars; ++i) {
        out += a[rng() % 64];
        if (i % 76 == 75) out += "\r\n";
    }
    return out + "\r\n";
}

// n % 3 picks the form of the mail: plain, alternative or mixed. The generator is shared by all
// mails, so one draw more or less in here changes every mail made after it.
std::string MakeMail(int n, std::mt19937& rng) {
    std::string body;
    // The bound is drawn again before each line, so a body has at least 20 lines and at most 79.
    for (int i = 0; i < 20 + static_cast<int>(rng() % 60); ++i) body += kJisLine;
    std::string head =
        "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <taro@example.jp>\r\nTo: hanako@example.jp\r\n"
        "Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= " +
        std::to_string(n) + "\r\nMIME-Version: 1.0\r\n";
    // This piece starts with its own content headers. It can therefore end the head of a plain
    // mail or follow a boundary line as a part of a multipart one.
    const std::string text =
        "Content-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" +
        body;
    switch (n % 3) {
        case 0:
            return head + text;
        case 1:
            return head + "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n" +
                   text +
                   "\r\n--alt\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n\r\n--alt--\r\n";
        default: {
            // Only n with n % 3 == 2 gets here, so n % 50 == 2 holds for 2, 152, 302 and so on up
            // to 902: seven of the 333 mixed mails. The others carry 4096 to 64095 bytes.
            const size_t size = n % 50 == 2 ? 1048576 : 4096 + rng() % 60000;
            return head + "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n" +
                   text + "\r\n--mix\r\nContent-Type: application/octet-stream; name=\"file " +
                   std::to_string(n) + ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                   Base64Lines(rng, size) + "\r\n--mix--\r\n";
        }
    }
}

// The corpus directory once made, removed at exit.
std::string g_corpusRoot;

struct Corpus {
    std::string root;
    std::vector<std::string> paths;
    size_t bytes = 0;
};

// The first call writes the files and points the library's root directory at them; later calls
// return the same corpus. It has to run before OursOnce, which names its mails only by a location
// relative to that root.
const Corpus& GetCorpus() {
    static const Corpus corpus = [] {
        Corpus c;
        char dir[] = "/tmp/mail_object_bench_XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        c.root = dir;
        // Kept outside the corpus so that main can tell whether a directory was made without
        // calling GetCorpus, which would make one.
        g_corpusRoot = c.root;
        SetStandardBaseDirectories();
        RootDirectory() = (c.root + "/").c_str();
        // The fixed seed gives the same mails in every run, as the draws are reduced with % and
        // not through a library distribution.
        std::mt19937 rng(95);
        for (int n = 0; n < kMails; ++n) {
            // An object that is not stored has the ID 0: mail n lies in
            // "Personal/<n + 1>/0".
            const std::string folder = c.root + "/vesk5/file/Personal/" + std::to_string(n + 1);
            if (std::system(("mkdir -p '" + folder + "'").c_str()) != 0) std::abort();
            const std::string mail = MakeMail(n, rng);
            c.paths.push_back(folder + "/0");
            // The stream is a temporary and closes at the end of the statement, so the file is
            // complete before the next mail is made.
            std::ofstream(c.paths.back(), std::ios::binary) << mail;
            c.bytes += mail.size();
        }
        return c;
    }();
    return corpus;
}

// The lengths are added up and returned so that the caller has a result to keep, and so that the
// total can be held against that of GMimeOnce.
size_t OursOnce() {
    size_t total = 0;
    for (int n = 0; n < kMails; ++n) {
        HMail mail(nullptr);
        // The second argument matches the folder GetCorpus made for mail n, which is numbered from
        // 1.
        mail.SetSourceLocation("Personal", std::to_string(n + 1).c_str());
        total += static_cast<size_t>(mail.GetValue("Data").GetString().GetLength());
        for (HIterator* it = mail.Iterate(); it->HasNext();) {
            HObject* part = it->GetNext();
            total += static_cast<size_t>(part->GetValue("Name").GetString().GetLength());
            total += static_cast<size_t>(part->GetValue("Size").GetInt());
        }
    }
    return total;
}

// The decoded (text: converted) bytes of a GMime leaf.
size_t GMimeDecodedSize(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (content == nullptr) return 0;
    GMimeStream* mem = g_mime_stream_mem_new();
    GMimeStream* target = mem;
    GMimeFilter* charset = nullptr;
    GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part));
    if (type != nullptr && g_mime_content_type_is_type(type, "text", "plain")) {
        const char* cs = g_mime_content_type_get_parameter(type, "charset");
        charset = g_mime_filter_charset_new(cs != nullptr ? cs : "iso-2022-jp", "shift_jis");
        // The filter stream and the filter list take references of their own, so the three unrefs
        // at the end give back just the ones this function holds. Without a charset filter, target
        // is mem itself and must be released only once.
        target = g_mime_stream_filter_new(mem);
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(target), charset);
    }
    g_mime_data_wrapper_write_to_stream(content, target);
    // The charset filter may still hold converted bytes. They reach mem only with this flush, so
    // the length is read after it.
    g_mime_stream_flush(target);
    const size_t size = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem))->len;
    if (target != mem) g_object_unref(target);
    if (charset != nullptr) g_object_unref(charset);
    g_object_unref(mem);
    return size;
}

// The text body as the mail object takes it.
GMimePart* GMimeBody(GMimeObject* object) {
    // Walks down to the first text/plain part and returns it without a new reference; it stays
    // owned by the message. The result is null when there is no such part on the path taken.
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (GMIME_IS_PART(object)) {
        return g_mime_content_type_is_type(type, "text", "plain") ? GMIME_PART(object) : nullptr;
    }
    if (!GMIME_IS_MULTIPART(object)) return nullptr;
    const bool alternative = g_mime_content_type_is_type(type, "multipart", "alternative");
    const int count = g_mime_multipart_get_count(GMIME_MULTIPART(object));
    for (int i = 0; i < count; ++i) {
        GMimeObject* sub = g_mime_multipart_get_part(GMIME_MULTIPART(object), i);
        GMimeContentType* subType = g_mime_object_get_content_type(sub);
        if (g_mime_content_type_is_type(subType, "text", "plain") ||
            g_mime_content_type_is_type(subType, "multipart", "alternative")) {
            // The first match decides: if an alternative entered here holds no plain text, the
            // later parts are not tried.
            return GMimeBody(sub);
        }
        // Outside an alternative only the first part can be the body. A mixed mail that begins
        // with an attachment gives null even if text follows.
        if (!alternative) return nullptr;
    }
    return nullptr;
}

// Called by the multipart walk for containers as well as leaves, so containers are passed over.
// `data` points to the running total of GMimeOnce.
void GMimeLeaf(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
    if (!GMIME_IS_PART(part)) return;
    auto* total = static_cast<size_t*>(data);
    const char* name = g_mime_part_get_filename(GMIME_PART(part));
    *total += name != nullptr ? std::string(name).size() : 7;
    *total += GMimeDecodedSize(GMIME_PART(part));
}

size_t GMimeOnce(const Corpus& c) {
    size_t total = 0;
    for (const std::string& path : c.paths) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string raw = text.str();
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
        if (msg == nullptr) std::abort();
        GMimeObject* top = g_mime_message_get_mime_part(msg);
        // In a multipart mail the body is decoded here and once more as a leaf below, as our side
        // asks for "Data" and then for the "Size" of the parts.
        if (GMimePart* body = GMimeBody(top)) total += GMimeDecodedSize(body);
        if (GMIME_IS_MULTIPART(top))
            g_mime_multipart_foreach(GMIME_MULTIPART(top), GMimeLeaf, &total);
        // `top` and the body belong to the message, so it is released only after both have been
        // used.
        g_object_unref(msg);
        g_object_unref(parser);
        g_object_unref(stream);
    }
    return total;
}

void BM_MailObjectCorpus(benchmark::State& state) {
    const Corpus& c = GetCorpus();
    double ours = 0, peer = 0;
    // Untimed warm-up; the totals show that both sides read the same mails
    // (they differ only by the names GMime leaves unset).
    state.counters["ours_total_MB"] = static_cast<double>(OursOnce()) / 1048576.0;
    state.counters["gmime_total_MB"] = static_cast<double>(GMimeOnce(c)) / 1048576.0;
    bool oursFirst = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const auto start = Clock::now();
            // The order changes with each iteration, so neither side always finds the files just
            // read by the other. With oursFirst true, side 0 is ours and side 1 GMime; with false,
            // the reverse.
            if ((side == 0) == oursFirst) {
                benchmark::DoNotOptimize(OursOnce());
                ours += Since(start);
            } else {
                benchmark::DoNotOptimize(GMimeOnce(c));
                peer += Since(start);
            }
        }
        oursFirst = !oursFirst;
    }
    const double iterations = static_cast<double>(state.iterations());
    // The benchmark's own time covers both sides together, so the separate times are reported as
    // counters, averaged per iteration.
    state.counters["ours_s"] = ours / iterations;
    state.counters["gmime_s"] = peer / iterations;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["corpus_MB"] = static_cast<double>(c.bytes) / 1048576.0;
}

BENCHMARK(BM_MailObjectCorpus)->Unit(benchmark::kMillisecond)->Iterations(3);

std::vector<std::string> Dates() {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::mt19937 rng(113);
    std::vector<std::string> dates;
    char text[64];
    for (int i = 0; i < 100000; ++i) {
        const int zone = static_cast<int>(rng() % 25) - 12;
        // Days stop at 28 to exist in every month, and years run from 1990 to 2034, which keeps
        // the stamps within 32 bits. The weekday is drawn freely and need not fit the date, as
        // timegm ignores it. A zone of -9 is written "-0900".
        std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02d00", days[rng() % 7],
                      1 + static_cast<int>(rng() % 28), months[rng() % 12],
                      1990 + static_cast<int>(rng() % 45), static_cast<int>(rng() % 24),
                      static_cast<int>(rng() % 60), static_cast<int>(rng() % 60),
                      zone < 0 ? '-' : '+', zone < 0 ? -zone : zone);
        dates.emplace_back(text);
    }
    return dates;
}

void BM_MailDates(benchmark::State& state) {
    static const std::vector<std::string> dates = Dates();
    double ours = 0, peer = 0;
    int64_t checksum = 0, peerChecksum = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (const std::string& d : dates) {
            // Building the HString is inside the timed span and counts as our cost.
            HString copy(d.c_str(), static_cast<int>(d.size()));
            int32_t stamp = 0;
            ParseMailDate(stamp, copy);
            checksum += stamp;
        }
        ours += Since(start);
        start = Clock::now();
        for (const std::string& d : dates) {
            std::tm fields{};
            if (strptime(d.c_str(), "%a, %d %b %Y %H:%M:%S %z", &fields) == nullptr) continue;
            // Read before timegm, which normalises the fields to UTC and overwrites the offset.
            // For 10:00:00 +0900 the offset is 32400, and taking it from 10:00 read as UTC gives
            // 01:00 UTC.
            const long offset = fields.tm_gmtoff;
            peerChecksum += static_cast<int32_t>(timegm(&fields) - offset);
        }
        peer += Since(start);
    }
    // The sums keep the parsed values in use and compare the two readings over all iterations. A
    // date strptime refuses adds nothing to its sum.
    if (checksum != peerChecksum) state.SkipWithError("the two readings differ");
    state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
    state.counters["strptime_s"] = peer / static_cast<double>(state.iterations());
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

BENCHMARK(BM_MailDates)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    g_mime_init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_mime_shutdown();
    // The name is empty when the corpus benchmark was filtered out, and then there is nothing to
    // remove.
    if (!g_corpusRoot.empty() && std::system(("rm -rf '" + g_corpusRoot + "'").c_str()) != 0)
        return 1;
    return 0;
}
