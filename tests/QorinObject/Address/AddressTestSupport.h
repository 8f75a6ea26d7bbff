#ifndef TESTS_QORINOBJECT_ADDRESS_ADDRESSTESTSUPPORT_H_
#define TESTS_QORINOBJECT_ADDRESS_ADDRESSTESTSUPPORT_H_

// Shared by the address book tests: an SQLite store in a temporary directory
// (tests/odb/StoredTreeSupport.h) with a system object of the run whose
// "Address" is an address root in that store and whose login user the test
// sets; the request arguments are the run's argument list.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "QorinObject/Address/HAddressCompany.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HValue.h"
#include "odb/HTarget.h"
#include "odb/StoredTreeSupport.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"

namespace address_test {

// The run's system: "Address" is the test's root; "Config", "Personal",
// "Users" and "Groups" are what a test sets (none at first); nothing else
// is reached.
class TestSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "ADDRESSTEST"; }
    HObject* GetObject(const char* name) override {
        if (name != nullptr && HStrCmpNoCase(name, "Address") == 0) {
            // A store that drops its objects (CommitAndReload) is asked anew.
            return addressStore != nullptr ? addressStore->GetRoot()->GetObject("Address") : address;
        }
        if (name == nullptr) return nullptr;
        if (HStrCmpNoCase(name, "Config") == 0) return config;
        if (HStrCmpNoCase(name, "Personal") == 0) return personal;
        if (HStrCmpNoCase(name, "Users") == 0) return users;
        if (HStrCmpNoCase(name, "Groups") == 0) return groups;
        return nullptr;
    }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
    bool IsAdministrator() override { return administrator; }

    HObject* address = nullptr;
    HObject* config = nullptr;
    HObject* personal = nullptr;
    HObject* users = nullptr;
    HObject* groups = nullptr;
    bool administrator = false;
    HDatabase* addressStore = nullptr;
};

// Text from hexadecimal bytes ("82 60" or "8260").
inline std::string Bytes(const char* hex) {
    std::string out;
    int high = -1;
    for (const char* p = hex; *p != '\0'; ++p) {
        int v;
        if (*p >= '0' && *p <= '9') {
            v = *p - '0';
        } else if (*p >= 'a' && *p <= 'f') {
            v = *p - 'a' + 10;
        } else if (*p >= 'A' && *p <= 'F') {
            v = *p - 'A' + 10;
        } else {
            continue;
        }
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    return out;
}

inline HValue Text(const std::string& text) {
    HValue value;
    value.SetChars(text.data(), static_cast<int32_t>(text.size()));
    return value;
}

// Adds a request argument (values by their text form, as a request gives
// them).
inline void AddArgument(const char* name, const char* value) {
    HProperty* item = GetCGIArgs().Add(name);
    item->value.SetText(value);
}

class AddressStoreTest : public SQLiteStoreTest {
protected:
    void SetUp() override {
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        SetAddressActingUser(0);
        SQLiteStoreTest::SetUp();
        m_system = std::make_unique<TestSystem>();
        m_root = NewObject();
        ASSERT_EQ(db.GetRoot()->SetObject("Address", m_root), 1);
        m_system->address = m_root;
    }
    void TearDown() override {
        m_system.reset();
        SetAddressActingUser(0);
        HServerContext::Instance().Reset();
        SQLiteStoreTest::TearDown();
    }

    // Creates a store of its own at path with an address root and makes
    // that root the run's "Address" (runs that compare two stores).
    void CreateAddressStore(HSQLiteDatabase& store, const std::string& path) {
        EXPECT_EQ(1, store.Create(path.c_str(), HDatabase::kReadWrite));
        HObject* root = store.CreateObject("Object");
        EXPECT_EQ(1, store.GetRoot()->SetObject("Address", root));
        m_system->address = root;
    }

    // A user object of the store; its object ID is the user ID.
    HTarget* NewUser() {
        HTarget* user = NewObject();
        EXPECT_EQ(db.GetRoot()->SetObject(("User" + std::to_string(++m_users)).c_str(), user), 1);
        return user;
    }
    void Login(HTarget* user) { m_system->SetLoginUser(user); }

    // The "Company" or "Person" settings object of the root, made on demand.
    HTarget* Settings(const char* kind) {
        HObject* existing = m_root->GetObject(kind);
        if (existing != nullptr) return static_cast<HTarget*>(existing);
        HTarget* settings = NewObject();
        EXPECT_EQ(m_root->SetObject(kind, settings), 1);
        return settings;
    }
    // Sets the field's "Disable" value in the settings of that kind.
    void Disable(const char* kind, const char* field, const HValue& value) {
        HTarget* settings = Settings(kind);
        HObject* child = settings->GetObject(field);
        if (child == nullptr) {
            child = NewObject();
            EXPECT_EQ(settings->SetObject(field, child), 1);
        }
        child->SetValue("Disable", value);
    }

    template <class C>
    C* NewCard(const char* className) {
        C* card = dynamic_cast<C*>(db.CreateObject(className));
        EXPECT_NE(card, nullptr);
        EXPECT_EQ(db.GetRoot()->SetObject(("Card" + std::to_string(++m_cards)).c_str(), card), 1);
        return card;
    }

    std::unique_ptr<TestSystem> m_system;
    HTarget* m_root = nullptr;
    int m_users = 0;
    int m_cards = 0;
};

}  // namespace address_test

#endif  // TESTS_QORINOBJECT_ADDRESS_ADDRESSTESTSUPPORT_H_
