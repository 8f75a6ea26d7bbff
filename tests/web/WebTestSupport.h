#ifndef TESTS_WEB_WEBTESTSUPPORT_H_
#define TESTS_WEB_WEBTESTSUPPORT_H_

// A generated installation with the test CGI program copied into its root,
// served through the loopback harness (tests/web/cgi_harness.py). Pages are
// written into "vesk5/page/" before fetching; each Fetch starts nginx and
// fcgiwrap, sends the requests in order and stops both.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestComponents.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"

namespace web_test {

// A store of the installation, made with one root child of class "Object"
// named child, committed and closed.
inline void MakeStore(const std::string& path, const char* child) {
    HSQLiteDatabase maker;
    ASSERT_TRUE(maker.Create(path.c_str(), 3));
    ASSERT_TRUE(maker.SetRootChild(maker.CreateObject("Object"), child));
    ASSERT_TRUE(maker.Commit(0));
    ASSERT_TRUE(maker.Close());
}

inline std::string SourceDir() {
    if (const char* dir = std::getenv("QORIN_SOURCE_DIR")) return dir;
    const std::string self = __FILE__;
    return self.substr(0, self.rfind("/tests/web/"));
}

inline std::string BinaryDir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    std::string self(path, static_cast<size_t>(n));
    return self.substr(0, self.rfind('/'));
}

inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

inline bool Run(const std::string& command, std::string* out = nullptr) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[8192];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        if (out != nullptr) out->append(buffer, n);
    }
    return pclose(pipe) == 0;
}

inline bool HarnessAvailable() {
    return access("/usr/sbin/nginx", X_OK) == 0 && access("/usr/sbin/fcgiwrap", X_OK) == 0 &&
           test_components::PythonHas("");
}

// One answer of the server: status, header lines as sent, body bytes.
struct Answer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string Header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
        }
        return "";
    }
};

// The session cookie a login answered with ("name=value"), empty when none.
inline std::string SessionCookie(const Answer& answer) {
    for (const auto& [name, value] : answer.headers) {
        if (strcasecmp(name.c_str(), "Set-Cookie") == 0 && value.rfind("VIROZIDERIV=", 0) == 0) {
            return value.substr(0, value.find(';'));
        }
    }
    return "";
}

class WebInstallation {
 public:
    // `sampleCase` is a case of tools/make_sample.py.
    explicit WebInstallation(const std::string& sampleCase = "nousers") {
        char pattern[] = "/tmp/qorin-webroot-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            error_ = "mkdtemp failed";
            return;
        }
        root_ = pattern;
        std::string log;
        if (!Run("python3 " + Quote(SourceDir() + "/tools/make_sample.py") + " " + Quote(root_) +
                     " --case " + sampleCase + " 2>&1",
                 &log)) {
            error_ = "make_sample.py failed: " + log;
            return;
        }
        cgi_ = root_ + "/qorin.cgi";
        if (!Run("cp " + Quote(BinaryDir() + "/web_test_cgi") + " " + Quote(cgi_) + " 2>&1", &log)) {
            error_ = "cannot copy the CGI program: " + log;
            return;
        }
        mkdir((root_ + "/vesk5/page").c_str(), 0755);
        ready_ = true;
    }

    ~WebInstallation() {
        if (!root_.empty()) Run("rm -rf " + Quote(root_));
    }

    bool Ready() const { return ready_; }
    const std::string& Error() const { return error_; }
    const std::string& Root() const { return root_; }

    void WritePage(const std::string& name, const std::string& text) const {
        std::ofstream(root_ + "/vesk5/page/" + name + ".html", std::ios::binary) << text;
    }

    // Targets as cgi_harness.py takes them ("GET ?query", "POST ?query FILE
    // TYPE"); an empty list on failure, with Error() saying why. env:
    // further NAME=VALUE variables the program sees with every request
    // (REMOTE_ADDR among them replaces nginx's own).
    std::vector<Answer> Fetch(const std::vector<std::string>& targets,
                              const std::vector<std::string>& env = {}) {
        std::string command = "python3 " + Quote(SourceDir() + "/tests/web/cgi_harness.py") +
                              " --cgi " + Quote(cgi_) +
                              " --env TZ=Asia/Tokyo --env ASAN_OPTIONS=detect_leaks=0";
        for (const std::string& variable : env) command += " --env " + Quote(variable);
        for (const std::string& target : targets) command += " " + Quote(target);
        std::string out;
        std::vector<Answer> answers;
        if (!Run(command + " 2>&1", &out)) {
            error_ = "cgi_harness.py failed: " + out;
            return answers;
        }
        size_t pos = 0;
        while (pos < out.size()) {
            Answer answer;
            size_t end = out.find('\n', pos);
            if (end == std::string::npos || out.compare(pos, 7, "status ") != 0) break;
            answer.status = std::atoi(out.c_str() + pos + 7);
            pos = end + 1;
            for (;;) {
                end = out.find('\n', pos);
                if (end == std::string::npos) return answers;
                std::string line = out.substr(pos, end - pos);
                pos = end + 1;
                if (line.compare(0, 5, "body ") == 0) {
                    size_t length = std::strtoul(line.c_str() + 5, nullptr, 10);
                    answer.body = out.substr(pos, length);
                    pos += length + 1;
                    break;
                }
                size_t colon = line.find(": ");
                if (colon != std::string::npos) {
                    answer.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
                }
            }
            answers.push_back(answer);
        }
        if (answers.size() != targets.size()) error_ = "unexpected harness output: " + out;
        return answers;
    }

 private:
    std::string root_;
    std::string cgi_;
    std::string error_;
    bool ready_ = false;
};

}  // namespace web_test

#endif  // TESTS_WEB_WEBTESTSUPPORT_H_
