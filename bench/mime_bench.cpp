// MIME parsing against GMime 3 in the same run: a corpus of generated
// multipart/mixed messages (ISO-2022-JP text parts, base64 attachments of
// 1 KB to 5 MB) is loaded, split into its parts and every part's content fully
// decoded (transfer encoding undone, Japanese text converted to Shift_JIS).
// Ours: MimePartLoad + MimeMessageParse + MimePartDecodeText per child.
// GMime: parse from a memory stream, then write each leaf part's decoded
// content (plus an iso-2022-jp -> shift_jis charset filter for text parts)
// into a memory stream. Both are timed in the same iteration over the same
// bytes; ratio = ours / GMime (below 1: we are faster). Python's email
// package (policy compat32: message_from_bytes, get_payload(decode=True),
// the text decoded from iso-2022-jp and encoded to cp932) is timed once over
// the same corpus in a subprocess and reported as the counter python_s.
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <iconv.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "maillib/MimeBuffer.h"
#include "maillib/MimePart.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int kMessages = 24;

// A few KB of Japanese mail text, converted to ISO-2022-JP with glibc iconv.
std::string JisText(std::mt19937& rng) {
    static const std::string line =
        "\x82\xa8\x90\xa2\x98\x62\x82\xc9\x82\xc8\x82\xc1\x82\xc4\x82\xa8\x82\xe8\x82\xdc"
        "\x82\xb7\x81\x42 Meeting at 10:00 \x89\xef\x8b\x63\x8e\xba\x82\x60 "
        "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\r\n";
    std::string sjis;
    const size_t lines = 20 + rng() % 200;
    for (size_t i = 0; i < lines; ++i) sjis += line;
    iconv_t cd = iconv_open("ISO-2022-JP", "SHIFT_JIS");
    if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
    std::string out(sjis.size() * 3 + 16, '\0');
    char* in = sjis.data();
    size_t inLeft = sjis.size();
    char* o = out.data();
    size_t outLeft = out.size();
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) std::abort();
    iconv(cd, nullptr, nullptr, &o, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// Base64 of `size` random bytes in 76-character CR LF lines.
std::string Base64Body(std::mt19937& rng, size_t size) {
    std::vector<unsigned char> data(size);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    std::string flat((size + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(flat.data()), data.data(),
                                  static_cast<int>(size));
    flat.resize(static_cast<size_t>(n));
    std::string out;
    out.reserve(flat.size() + flat.size() / 76 * 2 + 2);
    for (size_t i = 0; i < flat.size(); i += 76) {
        out.append(flat, i, 76);
        out += "\r\n";
    }
    return out;
}

struct Corpus {
    std::vector<std::string> messages;
    size_t bytes = 0;
    int parts = 0;
};

const Corpus& GetCorpus() {
    static const Corpus corpus = [] {
        Corpus c;
        std::mt19937 rng(20);
        // Attachment sizes spread evenly on a log scale between 1 KB and 5 MB.
        std::uniform_real_distribution<double> logSize(std::log(1024.0), std::log(5.0 * 1048576));
        for (int m = 0; m < kMessages; ++m) {
            const std::string boundary = "=_qorin_bench_" + std::to_string(m) + "_b";
            std::string msg =
                "From: sender@example.jp\r\nTo: rcpt@example.jp\r\n"
                "Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n"
                "This is a multi-part message in MIME format.\r\n";
            const int texts = 1 + static_cast<int>(rng() % 2);
            const int attachments = 1 + static_cast<int>(rng() % 3);
            for (int t = 0; t < texts; ++t) {
                msg += "\r\n--" + boundary + "\r\n"
                       "Content-Type: text/plain; charset=\"ISO-2022-JP\"\r\n"
                       "Content-Transfer-Encoding: 7bit\r\n\r\n" + JisText(rng);
                ++c.parts;
            }
            for (int a = 0; a < attachments; ++a) {
                const size_t size = static_cast<size_t>(std::exp(logSize(rng)));
                msg += "\r\n--" + boundary + "\r\n"
                       "Content-Type: application/octet-stream; name=\"file" + std::to_string(a) +
                       ".bin\"\r\nContent-Transfer-Encoding: base64\r\n"
                       "Content-Disposition: attachment; filename=\"file" + std::to_string(a) +
                       ".bin\"\r\n\r\n" + Base64Body(rng, size);
                ++c.parts;
            }
            msg += "\r\n--" + boundary + "--\r\n";
            c.bytes += msg.size();
            c.messages.push_back(std::move(msg));
        }
        return c;
    }();
    return corpus;
}

// FNV-1a over decoded output, for the untimed check that both engines
// produce the same bytes.
void Fold(uint64_t* digest, const unsigned char* data, size_t length) {
    if (digest == nullptr) return;
    uint64_t h = *digest;
    for (size_t i = 0; i < length; ++i) h = (h ^ data[i]) * 1099511628211ull;
    *digest = h;
}

// Ours: load, split, decode every child. Returns the decoded bytes.
size_t OursOnce(const Corpus& c, uint64_t* digest = nullptr) {
    size_t total = 0;
    MimeBuffer out;
    MimeBufferInit(&out);
    for (const auto& text : c.messages) {
        MimePart msg;
        MimeMessageInit(&msg);
        if (!MimePartLoad(&msg, text.data(), static_cast<int32_t>(text.size()), 3)) std::abort();
        const int32_t n = MimeMessageParse(&msg);
        for (int32_t i = 0; i < n; ++i) {
            MimePart* child = nullptr;
            if (!MimeMessageGetPart(&msg, static_cast<uint32_t>(i), &child)) std::abort();
            MimeBufferClear(&out);
            if (!MimePartDecodeText(child, &out, 0)) std::abort();
            total += out.length;
            Fold(digest, out.data, out.length);
        }
        MimeMessageFree(&msg);
    }
    MimeBufferFree(&out);
    return total;
}

struct GMimeWalk {
    size_t total = 0;
    uint64_t* digest = nullptr;
};

void GMimeDecodePart(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
    if (!GMIME_IS_PART(part)) return;
    auto* walk = static_cast<GMimeWalk*>(data);
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (content == nullptr) return;
    GMimeStream* mem = g_mime_stream_mem_new();
    GMimeStream* target = mem;
    GMimeFilter* charset = nullptr;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (type != nullptr && g_mime_content_type_is_type(type, "text", "*")) {
        const char* cs = g_mime_content_type_get_parameter(type, "charset");
        charset = g_mime_filter_charset_new(cs != nullptr ? cs : "iso-2022-jp", "shift_jis");
        if (charset != nullptr) {
            target = g_mime_stream_filter_new(mem);
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(target), charset);
        }
    }
    // write_to_stream undoes the part's transfer encoding.
    g_mime_data_wrapper_write_to_stream(content, target);
    g_mime_stream_flush(target);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    walk->total += bytes->len;
    Fold(walk->digest, bytes->data, bytes->len);
    if (target != mem) g_object_unref(target);
    if (charset != nullptr) g_object_unref(charset);
    g_object_unref(mem);
}

size_t GMimeOnce(const Corpus& c, uint64_t* digest = nullptr) {
    GMimeWalk walk;
    walk.digest = digest;
    for (const auto& text : c.messages) {
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
        if (msg == nullptr) std::abort();
        g_mime_message_foreach(msg, GMimeDecodePart, &walk);
        g_object_unref(msg);
        g_object_unref(parser);
        g_object_unref(stream);
    }
    return walk.total;
}

const char* kPythonScript = R"PY(
import email, email.policy, sys, time
files = sys.argv[1:]
data = [open(f, 'rb').read() for f in files]
start = time.perf_counter()
total = 0
for raw in data:
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True)
        if part.get_content_maintype() == 'text':
            payload = payload.decode(part.get_content_charset() or 'iso-2022-jp', 'replace').encode('cp932', 'replace')
        total += len(payload)
print(time.perf_counter() - start, total)
)PY";

// Python's email over the corpus, once: seconds inside the script (start-up
// and file reading excluded), or -1 when python3 is not at hand.
double PythonOnce(const Corpus& c, double* decoded) {
    char dir[] = "/tmp/mime_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) return -1;
    std::string cmd = "python3 " + std::string(dir) + "/run.py";
    std::vector<std::string> files;
    {
        std::ofstream(std::string(dir) + "/run.py") << kPythonScript;
    }
    for (size_t i = 0; i < c.messages.size(); ++i) {
        files.push_back(std::string(dir) + "/m" + std::to_string(i) + ".eml");
        std::ofstream(files.back(), std::ios::binary) << c.messages[i];
        cmd += " " + files.back();
    }
    double seconds = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        double t = 0, total = 0;
        if (std::fscanf(p, "%lf %lf", &t, &total) == 2) {
            seconds = t;
            *decoded = total;
        }
        pclose(p);
    }
    for (const auto& f : files) std::remove(f.c_str());
    std::remove((std::string(dir) + "/run.py").c_str());
    rmdir(dir);
    return seconds;
}

void BM_MimeParseDecodeCorpus(benchmark::State& state) {
    const Corpus& c = GetCorpus();
    double ours = 0, peer = 0;
    size_t oursBytes = 0, peerBytes = 0;
    // Untimed warm-up, which also checks that both engines decode to the same
    // bytes (the Japanese text to the same Shift_JIS).
    uint64_t oursDigest = 14695981039346656037ull, peerDigest = oursDigest;
    OursOnce(c, &oursDigest);
    GMimeOnce(c, &peerDigest);
    if (oursDigest != peerDigest) {
        state.SkipWithError("decoded output differs from GMime's");
        return;
    }
    bool oursFirst = true;
    for (auto _ : state) {
        // The order alternates so that neither side always runs on a cache
        // the other has just filled or flushed.
        for (int side = 0; side < 2; ++side) {
            const auto start = Clock::now();
            if ((side == 0) == oursFirst) {
                oursBytes = OursOnce(c);
                ours += Since(start);
            } else {
                peerBytes = GMimeOnce(c);
                peer += Since(start);
            }
        }
        oursFirst = !oursFirst;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ours_s"] = ours / iterations;
    state.counters["gmime_s"] = peer / iterations;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["corpus_MB"] = static_cast<double>(c.bytes) / 1048576.0;
    state.counters["parts"] = c.parts;
    state.counters["ours_decoded_MB"] = static_cast<double>(oursBytes) / 1048576.0;
    state.counters["gmime_decoded_MB"] = static_cast<double>(peerBytes) / 1048576.0;
    static double python = -2, pythonBytes = 0;
    if (python == -2) python = PythonOnce(c, &pythonBytes);
    state.counters["python_s"] = python;
    state.counters["python_decoded_MB"] = pythonBytes / 1048576.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(c.bytes) * 2);
}

BENCHMARK(BM_MimeParseDecodeCorpus)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    g_mime_init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_mime_shutdown();
    return 0;
}
