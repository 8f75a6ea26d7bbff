// The CGI program of the web tests: the suite's server road over the data
// system of the installation it is copied into. Its directory is the root
// directory; "qorin.ini" there is read as the command-line tool reads it,
// and pages come from "vesk5/page/". The loopback harness
// (tests/web/cgi_harness.py) serves it through nginx and fcgiwrap.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "QorinObject/Message/HMessageFollows.h"
#include "QorinObject/Message/HMessageSending.h"
#include "QorinObject/MyFolder/HMessageElementSync.h"
#include "QorinObject/MyFolder/HMyFolderSearch.h"
#include "QorinObject/PersonalTools/HPersonalTopPage.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPath.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "db/HDBDatabase.h"
#include "db/HDBJuvetRecordEditor.h"
#include "odb/HCollection.h"
#include "server/HOutputBuffer.h"
#include "server/HServerException.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "server/HGeneralServer.h"
#include "server/HServerContext.h"
#include "system/HQorinDataSystem.h"
#include "system/HSystemSettings.h"
#include "tests/FileSizeLimit.h"

namespace {

// The data system with the personal-folder search reachable from pages as
// "MyFolderSearch", and the address check pages make before they show a
// stored address as a link: "$System.IsAllowedURL address" answers 1 when
// the address's scheme is allowed (without the administrator's extra list).
class WebTestSystem : public HQorinDataSystem {
 public:
  HObject* GetObject(const char* name) override {
    if (name != nullptr && HStrCmpNoCase(name, "MyFolderSearch") == 0) return GetMyFolderSearch();
    return HQorinDataSystem::GetObject(name);
  }
  const HValue& Invoke(const char* name, HVector* args) override {
    if (name != nullptr && HStrCmpNoCase(name, "IsAllowedURL") == 0) {
      HString address(args != nullptr && args->GetCount() > 0 ? args->GetAt(0).GetText() : "");
      HObject::SharedResult.SetInt(IsAllowedURLScheme(address.GetText(), false) ? 1 : 0);
      return HObject::SharedResult;
    }
    return HQorinDataSystem::Invoke(name, args);
  }
};

class WebTestServer : public HGeneralServer {
 public:
  WebTestServer() {
    m_scriptName = "qorin.cgi";
    m_defaultPageName = "QorinIndex";
  }

  int Run(int argc, char** argv) {
    InitRootDirectory();
    HString path = RootDirectory();
    path.AppendChars("qorin.ini", -1);
    LoadConfig(path.GetText());
    // Its [System] options too (a fixed "TimeStamp" lets a test move the
    // request time).
    LoadConfigOverrides(path.GetText());
    return HServer::Run(argc, argv);
  }

  // A POST answers with a redirect unless the page wrote the header; the
  // argument "ShowPost" lets a test see the page a POST ran. "TestSession"
  // makes the run's session (as a login does) holding "Visits" = 1, so that
  // a test can follow its cookie without a user database.
  void RunRequestedPage() override {
    if (GetCGIArgs().Find("TestSession", nullptr) != nullptr) {
      if (m_system.CreateSession(true) != nullptr) m_system.GetSessionData()->SetInt("Visits", 1);
    }
    if (GetRequestMethod() == kMethodPost && GetCGIArgs().Find("ShowPost", nullptr) != nullptr) {
      WriteHeader(nullptr);
    }
    if (GetCGIArgs().Find("TestSendMessage", nullptr) != nullptr) SendTestMessage();
    if (GetCGIArgs().Find("TestPost", nullptr) != nullptr) PostTestMessage();
    if (GetCGIArgs().Find("TestFollow", nullptr) != nullptr) FollowTestPost();
    if (GetCGIArgs().Find("TestSync", nullptr) != nullptr) SyncTestUser();
    if (GetCGIArgs().Find("TestSearch", nullptr) != nullptr) SetUpTestSearch();
    if (GetCGIArgs().Find("TestLayout", nullptr) != nullptr) SetUpTestLayout();
    if (GetCGIArgs().Find("TestMakeDB", nullptr) != nullptr) return MakeTestDatabase();
    if (GetCGIArgs().Find("TestRecordEdit", nullptr) != nullptr) return EditTestRecord();
    HServer::RunRequestedPage();
  }

  // "TestSendMessage": the user "TestLogin" sends the request's message
  // (its fields and uploads) to the integer "To" values, and the run
  // commits; a refusal ends the request uncommitted, as a page's would.
  void SendTestMessage() {
    if (!LogInTestUser()) return;
    for (const char* name : {"Message", "Cabinet"}) {
      m_system.SetDatabaseKind(name, HQorinDataSystem::kKindReadWrite);
    }
    HDWordArray recipients;
    GetPropertyIDs("To", GetCGIArgs(), recipients);
    SendMessage(GetCGIArgs(), GetMultiPart(), recipients.GetData(), recipients.GetCount());
    LowerFileSizeLimitWhenAsked();
    m_system.Commit();
  }

  // "TestFileSizeLimit": from here on the run's writes to files stop at
  // that many bytes (SIGXFSZ ignored), as on a full disk.
  void LowerFileSizeLimitWhenAsked() {
    HProperty* limit = GetCGIArgs().Find("TestFileSizeLimit", nullptr);
    if (limit == nullptr) return;
    m_fileSizeLimit =
        std::make_unique<test_components::LoweredFileSizeLimit>(limit->value.GetDWord());
  }

  // "TestPost": the user "TestLogin" posts the request's message to the
  // box of the integer "GID" and "CID" (missing: 0), and the run commits.
  void PostTestMessage() {
    if (!LogInTestUser()) return;
    m_system.SetDatabaseKind("Forum", HQorinDataSystem::kKindReadWrite);
    HProperty* gid = GetCGIArgs().Find("GID", nullptr);
    HProperty* cid = GetCGIArgs().Find("CID", nullptr);
    PostForumMessage(GetCGIArgs(), GetMultiPart(), gid != nullptr ? gid->value.GetDWord() : 0,
                     cid != nullptr ? cid->value.GetDWord() : 0);
    m_system.Commit();
  }

  // "TestFollow": the user "TestLogin" adds the request's follow ("Data",
  // "URL", an upload) to the forum post of the integer "MID", and the run
  // commits.
  void FollowTestPost() {
    if (!LogInTestUser()) return;
    for (const char* name : {"Forum", "Cabinet"}) {
      m_system.SetDatabaseKind(name, HQorinDataSystem::kKindReadWrite);
    }
    HProperty* mid = GetCGIArgs().Find("MID", nullptr);
    AddFollow(mid != nullptr ? mid->value.GetDWord() : 0, GetCGIArgs(), GetMultiPart(), 0);
    m_system.Commit();
  }

  // "TestSync": the user "TestLogin" brings his folders up to date with the
  // messages sent to him, as his own request does, and the run commits.
  void SyncTestUser() {
    if (!LogInTestUser()) return;
    m_system.SetDatabaseKind("Message", HQorinDataSystem::kKindReadWrite);
    SyncMessageElements();
    m_system.Commit();
  }

  // "TestSearch": the user "TestLogin" searches his folders; every argument
  // "S_<name>" sets the search's <name>, every "Item" adds a searched field.
  void SetUpTestSearch() {
    if (!LogInTestUser()) return;
    HMyFolderSearchCollection* search = GetMyFolderSearch();
    HCGIArgs& args = GetCGIArgs();
    for (HPosition pos = args.GetHeadPosition(); pos != nullptr;) {
      HProperty* arg = args.GetNext(pos);
      const char* name = arg->name.GetText();
      if (std::strncmp(name, "S_", 2) == 0) {
        search->SetValue(name + 2, arg->value);
      } else if (std::strcmp(name, "Item") == 0) {
        search->GetSearchItems().Add(arg->value);
      }
    }
  }

  // "TestLayout": the user "TestLogin" is logged in for the page; each
  // "Box" argument "<column>_<type>[_hide]" adds a box to his own top-page
  // layout (made first), and the run commits.
  void SetUpTestLayout() {
    if (!LogInTestUser()) return;
    HCGIArgs& args = GetCGIArgs();
    bool changed = false;
    for (HPosition pos = args.GetHeadPosition(); pos != nullptr;) {
      HProperty* arg = args.GetNext(pos);
      if (std::strcmp(arg->name.GetText(), "Box") != 0) continue;
      if (!changed) personal::GetTopPageLayout();
      changed = true;
      std::string spec = arg->value.GetText();
      const size_t first = spec.find('_');
      if (first == std::string::npos) continue;
      const size_t second = spec.find('_', first + 1);
      const std::string column = spec.substr(0, first);
      const std::string type = spec.substr(first + 1, second == std::string::npos
                                                          ? std::string::npos
                                                          : second - first - 1);
      personal::AddLayoutItem(column.c_str(), type.c_str(), second != std::string::npos);
    }
    if (changed) m_system.Commit();
  }

  // "TestMakeDB": the database application's file "DB" with one database
  // whose fields are the "Type" arguments in order ("Type" "Date!" makes a
  // required Date); answers "did <DID> <field ID>...".
  void MakeTestDatabase() {
    m_system.CreateDatabaseFile("DB", 0, nullptr, "DB");
    m_system.SetDatabaseKind("DB", HQorinDataSystem::kKindReadWrite);
    m_system.SetDBApplicationKind(HQorinDataSystem::kKindReadWrite);
    RegisterDBApplicationHooks();
    HObject* root = m_system.GetObject("DB");
    HObject* folders = GetOrCreateChild(root, "Folders", HTYPE_COLLECTION, "List");
    HObject* folder = NewObjectOfClass("Object", root);
    static_cast<HCollection*>(folders->QueryType(HTYPE_COLLECTION))->Add(folder);
    HDBDatabase* entry = AddDatabaseToFolder(folder);
    entry->SetString("Name", "Form");
    entry->CreateInner();
    const uint32_t did = entry->GetOID();
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HObject* fields = GetOrCreateChild(inner, "Fields", HTYPE_COLLECTION, "DBFields");
    std::string answer = "did " + std::to_string(did);
    for (HPosition pos = GetCGIArgs().GetHeadPosition(); pos != nullptr;) {
      HProperty* arg = GetCGIArgs().GetNext(pos);
      if (std::strcmp(arg->name.GetText(), "Type") != 0) continue;
      std::string type = arg->value.GetText();
      const bool required = !type.empty() && type.back() == '!';
      if (required) type.pop_back();
      HObject* field = NewObjectOfClass("DBField", inner);
      static_cast<HCollection*>(fields->QueryType(HTYPE_COLLECTION))->Add(field);
      field->SetString("Type", type.c_str());
      field->SetString("Name", type.c_str());
      if (required) field->SetInt("Necessary", 1);
      answer += " " + std::to_string(field->GetOID());
    }
    m_system.Commit();
    WriteHeader(nullptr);
    WriteOutputFormat("%s\n", answer.c_str());
  }

  // "TestRecordEdit": a new record of the integer "DID" from the request
  // through the web-form record editor; answers "record <number>" or
  // "error <code>".
  void EditTestRecord() {
    m_system.SetDatabaseKind("DB", HQorinDataSystem::kKindReadWrite);
    m_system.SetDBApplicationKind(HQorinDataSystem::kKindReadWrite);
    RegisterDBApplicationHooks();
    HProperty* did = GetCGIArgs().Find("DID", nullptr);
    std::string answer;
    try {
      HDBJuvetRecordEditor editor(did != nullptr ? did->value.GetDWord() : 0);
      answer = "record " + std::to_string(editor.AddRecord(""));
      m_system.Commit();
    } catch (const HServerException& e) {
      answer = "error " + std::to_string(e.GetCode());
    }
    WriteHeader(nullptr);
    WriteOutputFormat("%s\n", answer.c_str());
  }

  bool LogInTestUser() {
    HProperty* login = GetCGIArgs().Find("TestLogin", nullptr);
    if (login == nullptr) return false;
    m_system.SetLoginUser(static_cast<HTarget*>(
        GetUserOrGroup(login->value.GetDWord(), 0)->QueryType(HTYPE_TARGET)));
    return true;
  }

  const char* GetPageDirectory() override { return "vesk5/page/"; }
  const char* GetBinaryDirectory() override { return "vesk5/page/binary/"; }

 private:
  WebTestSystem m_system;
  std::unique_ptr<test_components::LoweredFileSizeLimit> m_fileSizeLimit;
};

}  // namespace

int main(int argc, char** argv) {
  HString programDirectory;
  HGetAbsoluteDirectory(argc > 0 && argv[0] != nullptr ? argv[0] : "", programDirectory);
  HServerContext::Instance().ProgramDirectory() = programDirectory;
  static WebTestServer server;
  try {
    server.Run(argc, argv);
  } catch (...) {
    // Reported by the run itself.
  }
  std::fflush(stdout);
  return 0;
}
