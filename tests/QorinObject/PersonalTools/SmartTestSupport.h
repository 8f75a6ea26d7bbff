#ifndef TESTS_QORINOBJECT_PERSONALTOOLS_SMARTTESTSUPPORT_H_
#define TESTS_QORINOBJECT_PERSONALTOOLS_SMARTTESTSUPPORT_H_

// Runs of the mobile access operations: four users, the system settings,
// the e-mail services, a fixed request time, the system log captured as
// "category/event/text" lines with the labels of the source tree's
// catalogue, and the users' stored "Smart" records as the independent
// decoder smart_records.py reads them from the committed main database.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Mail/MailLogicTestSupport.h"
#include "QorinObject/Message/MessageTestSupport.h"
#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "VESKTools/HSystemLog.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "server/HMessageCatalog.h"

namespace smart_test {

inline std::vector<std::string>& CapturedLog() {
    static std::vector<std::string> lines;
    return lines;
}

inline int32_t CaptureLog(int32_t, const char* category, const char*, const char* event,
                          const char* format, va_list args) {
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    CapturedLog().push_back(std::string(category) + "/" + event + "/" + text);
    return 1;
}

class SmartTest : public mail_logic_test::MailLogicTest {
protected:
    static constexpr int32_t kRunTime = 1790000000;

    std::vector<module_test::UserSpec> Users() const override {
        return {{"Taro", "taro@example.jp"},
                {"Hanako", "hanako@example.jp"},
                {"Jiro", "jiro@example.jp"},
                {"Saburo", "saburo@example.jp"}};
    }

    void SetUp() override {
        MailLogicTest::SetUp();
        if (HasFatalFailure()) return;
        RegisterPersonalToolsServices();
        CapturedLog().clear();
        m_previousWriter = HSetSystemLogWriter(&CaptureLog);
        DestroyMessageCatalog();
        ASSERT_TRUE(SetMessageCatalogDirs((message_test::Source() + "/res").c_str(), nullptr));
        SetTime();
        Login(0);
    }
    void TearDown() override {
        HSetSystemLogWriter(m_previousWriter);
        DestroyMessageCatalog();
        ResetPersonalToolsObjects();
        MailLogicTest::TearDown();
    }

    void SetTime(int32_t now = kRunTime) {
        ASSERT_EQ(System().SetOption("TimeStamp", ("ts." + std::to_string(now)).c_str()), 1);
    }
    // Ends the run and starts the next at the run time, logged in.
    void NextRun(bool commit, size_t login = 0) {
        MailLogicTest::NextRun(commit, login);
        SetTime();
    }
    HObject* User(size_t index) {
        return AsCollection(System().GetObject("Users"))->Lookup(UserID(index));
    }
    std::vector<std::string> LogLines() const { return CapturedLog(); }

    // "<user ID> <name>" -> "<type> <value>" of every stored "Smart"
    // property of the committed main database. The run is ended unwritten
    // first (the store is locked while a run holds it); the next one starts
    // with the first user logged in.
    std::map<std::string, std::string> StoredSmart() {
        AbortRun();
        const std::string out = message_test::RunCommand(
            "python3 '" + message_test::Source() +
            "/tests/QorinObject/PersonalTools/smart_records.py' '" + DataDirectory() +
            "/tamvik.odbx'");
        std::map<std::string, std::string> rows;
        std::istringstream lines(out);
        if (out.find("Traceback") != std::string::npos) {
            ADD_FAILURE() << "smart_records.py:\n" << out;
            lines.str("");
        }
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string oid, name, type, value;
            if (!(words >> oid >> name >> type)) {
                ADD_FAILURE() << "smart_records.py: " << line;
                continue;
            }
            std::getline(words >> std::ws, value);
            rows[oid + " " + name] = type + " " + value;
        }
        MainWritable();
        SetTime();
        Login(0);
        return rows;
    }
    std::string Key(size_t user, const char* name) const {
        return std::to_string(UserID(user)) + " " + name;
    }

private:
    HSystemLogWriter m_previousWriter = nullptr;
};

}  // namespace smart_test

#endif  // TESTS_QORINOBJECT_PERSONALTOOLS_SMARTTESTSUPPORT_H_
