// Variables, scopes and the reference map, driven by scripts of operations
// whose expected lookups were derived by hand from the scope rules.

#include "script/HScriptVariables.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "VESKTools/HObject.h"
#include "script/HReferenceMap.h"
#include "script/HScriptScope.h"
#include "script/HScriptSubMap.h"

namespace {

// Scripts name objects and owners with plain words, and the two maps at the end turn each word
// into a lasting address. A test can then state steps and expected lookups without handling
// pointers.
class VariablesTest : public ScriptFixture {
protected:
    // Values are written i:5 (integer), s:text (string, "s:" alone the empty
    // text) or e (the empty value).
    static HValue ParseValue(const std::string& text) {
        if (text.rfind("i:", 0) == 0)
            return HValue(static_cast<int32_t>(std::stoi(text.substr(2))));
        // For "s:" the rest of the word is empty, which gives a text value of length zero. That is
        // a different value from the empty one returned below.
        if (text.rfind("s:", 0) == 0) return HValue(text.substr(2).c_str());
        // A word without a known prefix also ends up here, so a mistyped value is read as the
        // empty value and is not reported.
        return HValue();
    }
    static std::string Show(const HValue* value) {
        // A lookup that finds nothing shows as none, while e means that a variable was found and
        // holds the empty value.
        if (value == nullptr) return "none";
        switch (value->GetType()) {
            case HValue::TYPE_INT:
                return "i:" + std::to_string(value->GetInt());
            case HValue::TYPE_STRING:
                return std::string("s:") + value->GetText();
            case HValue::TYPE_EMPTY:
                return "e";
            default:
                return "type" + std::to_string(value->GetType());
        }
    }
    // The first use of a name creates its object and later uses return the same address, which
    // lets ShowObject turn a pointer back into a name. The word null passes a null pointer
    // instead.
    HObject* Object(const std::string& name) {
        if (name == "null") return nullptr;
        return &m_objects[name];
    }
    std::string ShowObject(HObject* object) {
        for (auto& [name, o] : m_objects) {
            if (&o == object) return name;
        }
        // A "?" stands for a non-null pointer that Object did not hand out, so it matches no name
        // a script expects.
        return object == nullptr ? "none" : "?";
    }
    static std::string Arguments() {
        std::string out;
        HCGIArgs& args = GetCGIArgs();
        // GetNext moves pos on, so the loop has no step of its own, and the output follows the
        // order of the argument list.
        for (HPosition pos = args.GetHeadPosition(); pos != nullptr;) {
            HProperty* p = args.GetNext(pos);
            if (!out.empty()) out += ",";
            out += std::string(p->name.GetText()) + "=" + Show(&p->value);
        }
        return out;
    }

    // One operation per line; "?" lines check. Owners of scopes are named.
    void RunScript(const std::string& script) {
        std::istringstream lines(script);
        std::string line;
        int number = 0;
        while (std::getline(lines, line)) {
            ++number;
            std::istringstream in(line);
            std::string op, a, b;
            in >> op >> a >> b;
            // The raw strings begin with a line break and end in indentation, so blank lines are
            // normal and are skipped.
            if (op.empty()) continue;
            const std::string where = "line " + std::to_string(number) + ": " + line;
            HScriptScope* scopes = HScriptScope::Get();
            // The address is the owner's identity and the int behind it has no meaning. Push and
            // pop with the same word therefore pass the same owner, and different words pass
            // different ones.
            const void* owner = &m_owners[b];
            if (op == "arg") {
                GetCGIArgs().Add(a.c_str())->value = ParseValue(b);
            } else if (op == "set") {
                SetVariableValue(a.c_str(), ParseValue(b));
            } else if (op == "int") {
                SetVariableInt(a.c_str(), std::stoi(b));
            } else if (op == "obj") {
                SetVariableObject(a.c_str(), Object(b));
            } else if (op == "rm") {
                RemoveVariable(a.c_str());
            } else if (op == "push") {
                // Kind 1 is a sub scope; any other word, such as include, gives kind 2.
                EXPECT_TRUE(scopes->Push(a == "sub" ? 1 : 2, owner)) << where;
            } else if (op == "pop" || op == "pop!") {
                // With a trailing "!" the same call is made but must return false. The local,
                // localobj and declare operations follow this pattern too.
                EXPECT_EQ(scopes->Pop(a == "sub" ? 1 : 2, owner), op == "pop") << where;
            } else if (op == "local" || op == "local!") {
                EXPECT_EQ(DeclareLocalValue(a.c_str(), ParseValue(b)), op == "local") << where;
            } else if (op == "localobj" || op == "localobj!") {
                EXPECT_EQ(DeclareLocalObject(a.c_str(), Object(b)), op == "localobj") << where;
            } else if (op == "declare" || op == "declare!") {
                EXPECT_EQ(DeclareLocal(a.c_str()), op == "declare") << where;
            } else if (op == "?") {
                EXPECT_EQ(Show(LookupVariable(a.c_str())), b) << where;
            } else if (op == "?obj") {
                EXPECT_EQ(ShowObject(FindObjectVariable(a.c_str())), b) << where;
            } else if (op == "?args") {
                // A dash stands for an empty argument list, so that the expectation is visible in
                // the script.
                EXPECT_EQ(Arguments(), a == "-" ? "" : a) << where;
            } else {
                // A misspelled operation fails the test; skipping it would silently drop a check.
                ADD_FAILURE() << "unknown operation " << where;
            }
        }
    }

    // Elements of a std::map stay where they are when others are inserted, so addresses handed out
    // earlier in a script remain valid.
    std::map<std::string, HObject> m_objects;
    std::map<std::string, int> m_owners;
};

// Setting COUNT changes the value of the existing entry but keeps its first spelling, hence
// Count=i:2 in the list.
TEST_F(VariablesTest, NamesAreComparedWithoutCase) {
    RunScript(R"(
        set Count i:1
        ? count i:1
        set COUNT i:2
        ?args Count=i:2
        obj List A
        ?obj LIST A
        push sub s1
        local Loc s:x
        ? LOC s:x
        pop sub s1
    )");
    // Adding does not merge names that differ in case: both entries exist, and Find returns the
    // one added first.
    HScriptSubMap& subs = HScriptContext::Instance().GetSubMap();
    HScriptSub* first = subs.AddSub("Show");
    HScriptSub* second = subs.AddSub("SHOW");
    EXPECT_NE(first, second);
    EXPECT_EQ(subs.Find("show"), first);
}

// Inside callee the caller's x is skipped and the global is read. Since callee has no x of its
// own, set writes the global too, which shows again once both scopes are closed.
TEST_F(VariablesTest, OnlyTheTopScopeIsVisible) {
    RunScript(R"(
        set x s:global
        push sub caller
        local x s:callers
        ? x s:callers
        push sub callee
        ? x s:global
        set x s:changed
        ? x s:changed
        pop sub callee
        ? x s:callers
        pop sub caller
        ? x s:changed
    )");
}

// The include scope on top hides y of page-sub, so set creates a global y. That global stays
// hidden whenever a sub scope with its own y is on top.
TEST_F(VariablesTest, AnIncludeScopeHidesSubLocals) {
    RunScript(R"(
        push sub page-sub
        local y s:local
        push include inc
        ? y none
        set y s:global
        push sub called-from-include
        local y s:parameter
        ? y s:parameter
        pop sub called-from-include
        ? y s:global
        pop include inc
        ? y s:local
        pop sub page-sub
        ? y s:global
    )");
}

TEST_F(VariablesTest, EmptyValuesRemoveGlobalsAndEmptyTextsAreValues) {
    RunScript(R"(
        set e s:x
        set e e
        ? e none
        ?args -
        set t s:
        ? t s:
        int n 7
        ? n i:7
        rm n
        ? n none
    )");
}

// A name holds either a value or an object: storing one drops the other, and storing a null object
// leaves neither.
TEST_F(VariablesTest, ObjectsAndValuesReplaceEachOther) {
    RunScript(R"(
        obj o A
        ?obj o A
        set o i:1
        ?obj o none
        ? o i:1
        obj o B
        ? o none
        ?obj o B
        obj o null
        ?obj o none
        obj p A
        rm p
        ?obj p none
    )");
}

// Removing f takes away the first entry, which uncovers F=s:two for the next lookup. Storing an
// object under g likewise drops the g argument.
TEST_F(VariablesTest, OnlyTheFirstOfRepeatedFormFieldsChanges) {
    RunScript(R"(
        arg f s:one
        arg g s:other
        arg F s:two
        set f s:new
        ?args f=s:new,g=s:other,F=s:two
        rm f
        ?args g=s:other,F=s:two
        ? f s:two
        obj g A
        ?args F=s:two
    )");
}

// A local object hides the global z without falling back to it, so the value lookup gives none.
// Later writes inside the scope replace the local and leave s:global untouched.
TEST_F(VariablesTest, LocalsHoldingObjectsReadAsNoValue) {
    RunScript(R"(
        arg z s:global
        push sub s
        localobj z A
        ? z none
        ?obj z A
        set z s:inside
        ? z s:inside
        ?obj z none
        obj z B
        ?obj z B
        pop sub s
        ? z s:global
        ?obj z none
    )");
}

// With no scope open, all three declarations are refused. An include scope refuses a local value
// but accepts a bare declaration, after which set k still writes the argument and rm k leaves it
// there. In a sub scope, rm m returns the local to the empty value and does not undeclare it.
TEST_F(VariablesTest, DeclaringNeedsTheRightScope) {
    RunScript(R"(
        local! a i:1
        localobj! a A
        declare! a
        push include inc
        local! a i:1
        declare k
        set k s:global
        ?args k=s:global
        rm k
        ?args k=s:global
        pop include inc
        ? k s:global
        push sub s
        declare m
        ? m e
        local m i:3
        ? m i:3
        rm m
        ? m e
        pop sub s
    )");
}

// The first refused pop has the right owner but the wrong kind, the second the right kind but the
// wrong owner. Neither may close the scope, so q is still readable.
TEST_F(VariablesTest, PopNeedsTheSameKindAndOwnerAndScopesAreReused) {
    RunScript(R"(
        push sub a
        local q i:1
        pop! include a
        pop! sub b
        ? q i:1
        pop sub a
        pop! sub a
        push sub b
        ? q none
        pop sub b
    )");
    // Closed scopes are recycled: a new scope reuses the freed one.
    HScriptScope* scopes = HScriptScope::Get();
    int owner = 0;
    scopes->Push(1, &owner);
    HScriptScopeRegistry* first = scopes->GetTop();
    EXPECT_EQ(first->m_variables.GetHashTableSize(), 17u);
    EXPECT_FALSE(first->m_variables.IsCaseSensitive());
    scopes->Pop(1, &owner);
    scopes->Push(2, &owner);
    // The same address comes back, so the kind must be written anew on each push; a leftover 1
    // would make the pop of kind 2 fail.
    EXPECT_EQ(scopes->GetTop(), first);
    EXPECT_EQ(first->m_kind, 2);
    scopes->Pop(2, &owner);
    // Scope pointers taken before Destroy must not be used after it, which is why the next line
    // calls Get again.
    HScriptScope::Destroy();
    EXPECT_EQ(HScriptScope::Get()->GetTop(), nullptr);
}

TEST_F(VariablesTest, SortedArgumentsKeepTheirOrderAndFindTheFirst) {
    HCGIArgs& args = GetCGIArgs();
    for (const char* name : {"a", "c", "c", "e"}) args.Add(name)->value = HValue(name);
    // The names were added in ascending order, so the list already meets the order that this flag
    // declares.
    args.SetSorted(1);
    args.SetModified(0);
    // D must land between c and e. Compared as bytes, D (0x44) would come before a (0x61), so the
    // placement has to ignore case.
    SetVariableValue("D", HValue(4));
    SetVariableValue("c", HValue(3));
    RunScript(R"(
        ?args a=s:a,c=i:3,c=s:c,D=i:4,e=s:e
        ? d i:4
        ? C i:3
    )");
}

TEST(IsPlainValueTest, OnlyNonEmptyNonObjectValuesArePlain) {
    HObject object;
    HValue objectValue(&object);
    HValue emptyText("");
    EXPECT_FALSE(IsPlainValue(nullptr));
    EXPECT_FALSE(IsPlainValue(&HValue::Empty));
    EXPECT_FALSE(IsPlainValue(&objectValue));
    // A text of length zero counts as plain because its type is text, and False below counts
    // because false is still a value.
    EXPECT_TRUE(IsPlainValue(&emptyText));
    EXPECT_TRUE(IsPlainValue(&HValue::False));
}

TEST(HReferenceMapTest, CellsAreMadeOnceAndFreedOnRemoval) {
    HReferenceMap map;
    // This object is on the stack, so removing an entry may free the cell but must leave the
    // object it points to alone.
    HObject a;
    HObject** cell = map.GetSlot("Obj");
    EXPECT_EQ(*cell, nullptr);
    *cell = &a;
    // Asking again in another case returns the existing cell, so the stored pointer is kept and
    // not reset to null.
    EXPECT_EQ(map.GetSlot("OBJ"), cell);
    EXPECT_EQ(*map.FindSlot("obj"), &a);
    EXPECT_TRUE(map.Remove("obj"));
    EXPECT_FALSE(map.Remove("obj"));
    EXPECT_EQ(map.FindSlot("obj"), nullptr);
    map.GetSlot("x");
    map.GetSlot("y");
    map.RemoveAll();
    EXPECT_EQ(map.FindSlot("x"), nullptr);
}

}  // namespace
