/*
 * Composes the Shift_JIS subject and body of a notification mail. HDBMailWriter does the composing
 * and asks overridable getters for the facts: operation code, condition type, field, count, texts
 * and block switches; HDBNotificationMailWriter answers from its condition and its own members.
 * MakeSubject expands the template, while MakeBody joins the blocks that are switched on, the
 * first being a sentence picked by operation code and condition type under a line with time and
 * user. Fields, records and comments are looked up by number in the database's inner object, and a
 * missing one gives empty text instead of an error.
 */
#include "db/HDBNotificationMailWriter.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "VESKTools/HVector.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBMailRecordValueText.h"
#include "db/HDBNotificationCondition.h"
#include "db/HDBRecordComment.h"
#include "db/HDBRecordFiles.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBValueText.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HStringOps.h"
#include "system/HSystemSettings.h"

namespace {

// The fixed texts, Shift_JIS.
// 指定レコード値
constexpr const char kOpValueSet[] = "\x8e\x77\x92\xe8\x83\x8c\x83\x52\x81\x5b\x83\x68\x92\x6c";
// レコード追加
constexpr const char kOpAdd[] = "\x83\x8c\x83\x52\x81\x5b\x83\x68\x92\xc7\x89\xc1";
// 指定フィールド更新
constexpr const char kOpFieldUpdate[] = "\x8e\x77\x92\xe8\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x8d\x58\x90\x56";
// レコード編集
constexpr const char kOpEdit[] = "\x83\x8c\x83\x52\x81\x5b\x83\x68\x95\xd2\x8f\x57";
// レコード削除
constexpr const char kOpDelete[] = "\x83\x8c\x83\x52\x81\x5b\x83\x68\x8d\xed\x8f\x9c";
// レコード一括削除
constexpr const char kOpDeleteAll[] = "\x83\x8c\x83\x52\x81\x5b\x83\x68\x88\xea\x8a\x87\x8d\xed\x8f\x9c";
// レコード一括編集
constexpr const char kOpReplace[] = "\x83\x8c\x83\x52\x81\x5b\x83\x68\x88\xea\x8a\x87\x95\xd2\x8f\x57";
// 再ルックアップ
constexpr const char kOpReLookup[] = "\x8d\xc4\x83\x8b\x83\x62\x83\x4e\x83\x41\x83\x62\x83\x76";
// CSV読み込み
constexpr const char kOpCSV[] = "CSV\x93\xc7\x82\xdd\x8d\x9e\x82\xdd";
// レコードコピー
constexpr const char kOpCopy[] = "\x83\x8c\x83\x52\x81\x5b\x83\x68\x83\x52\x83\x73\x81\x5b";
// メール読み込み
constexpr const char kOpMail[] = "\x83\x81\x81\x5b\x83\x8b\x93\xc7\x82\xdd\x8d\x9e\x82\xdd";
// レコードコメント書き込み
constexpr const char kOpComment[] = "\x83\x8c\x83\x52\x81\x5b\x83\x68\x83\x52\x83\x81\x83\x93\x83\x67\x8f\x91\x82\xab\x8d\x9e\x82\xdd";
// レコード処理者割り当て
constexpr const char kOpWorker[] = "\x83\x8c\x83\x52\x81\x5b\x83\x68\x8f\x88\x97\x9d\x8e\xd2\x8a\x84\x82\xe8\x93\x96\x82\xc4";
// %s に %s さんが
constexpr const char kHeader[] = "%s \x82\xc9 %s \x82\xb3\x82\xf1\x82\xaa";
// ログイン前ユーザー
constexpr const char kGuest[] = "\x83\x8d\x83\x4f\x83\x43\x83\x93\x91\x4f\x83\x86\x81\x5b\x83\x55\x81\x5b";
// 「%s」にレコード(No.%d)を追加しました
constexpr const char kAdd[] = "\x81\x75%s\x81\x76\x82\xc9\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xf0\x92\xc7\x89\xc1\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// 「%s」のレコード(No.%d)を編集しました
constexpr const char kEdit[] = "\x81\x75%s\x81\x76\x82\xcc\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xf0\x95\xd2\x8f\x57\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// 「%s」のレコード(No.%d)を削除しました
constexpr const char kDelete[] = "\x81\x75%s\x81\x76\x82\xcc\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xf0\x8d\xed\x8f\x9c\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// 「%s」のレコードを一括削除しました
constexpr const char kDeleteAll[] = "\x81\x75%s\x81\x76\x82\xcc\x83\x8c\x83\x52\x81\x5b\x83\x68\x82\xf0\x88\xea\x8a\x87\x8d\xed\x8f\x9c\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// 「%s」の全フィールドで「%s」を「%s」に %d 個置換しました
constexpr const char kReplaceAll[] = "\x81\x75%s\x81\x76\x82\xcc\x91\x53\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x82\xc5\x81\x75%s\x81\x76\x82\xf0\x81\x75%s\x81\x76\x82\xc9 %d \x8c\xc2\x92\x75\x8a\xb7\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// 「%s」の「%s」フィールドで「%s」を「%s」に %d 個置換しました
constexpr const char kReplaceField[] = "\x81\x75%s\x81\x76\x82\xcc\x81\x75%s\x81\x76\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x82\xc5\x81\x75%s\x81\x76\x82\xf0\x81\x75%s\x81\x76\x82\xc9 %d \x8c\xc2\x92\x75\x8a\xb7\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// 「%s」の「%s」フィールドで「%s」に %d 個変更しました
constexpr const char kSetField[] = "\x81\x75%s\x81\x76\x82\xcc\x81\x75%s\x81\x76\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x82\xc5\x81\x75%s\x81\x76\x82\xc9 %d \x8c\xc2\x95\xcf\x8d\x58\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// 「%s」で再ルックアップ「%s」を実行しました
constexpr const char kReLookup[] = "\x81\x75%s\x81\x76\x82\xc5\x8d\xc4\x83\x8b\x83\x62\x83\x4e\x83\x41\x83\x62\x83\x76\x81\x75%s\x81\x76\x82\xf0\x8e\xc0\x8d\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// 「%s」へ CSV ファイルを読み込みました(%d レコード)
constexpr const char kCSV[] = "\x81\x75%s\x81\x76\x82\xd6 CSV \x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x82\xdc\x82\xb5\x82\xbd(%d \x83\x8c\x83\x52\x81\x5b\x83\x68)";
// 「%s」から「%s」へレコードをコピーしました(%d レコード)
constexpr const char kCopy[] = "\x81\x75%s\x81\x76\x82\xa9\x82\xe7\x81\x75%s\x81\x76\x82\xd6\x83\x8c\x83\x52\x81\x5b\x83\x68\x82\xf0\x83\x52\x83\x73\x81\x5b\x82\xb5\x82\xdc\x82\xb5\x82\xbd(%d \x83\x8c\x83\x52\x81\x5b\x83\x68)";
// 「%s」へメールを読み込みました(%d レコード)
constexpr const char kMail[] = "\x81\x75%s\x81\x76\x82\xd6\x83\x81\x81\x5b\x83\x8b\x82\xf0\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x82\xdc\x82\xb5\x82\xbd(%d \x83\x8c\x83\x52\x81\x5b\x83\x68)";
// 「%s」のレコード(No.%d)にコメント(No.%d)を追加しました
constexpr const char kComment[] = "\x81\x75%s\x81\x76\x82\xcc\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xc9\x83\x52\x83\x81\x83\x93\x83\x67(No.%d)\x82\xf0\x92\xc7\x89\xc1\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// 「%s」:レコード(No.%d)の処理者を\n%s さんに割り当てました
constexpr const char kWorker[] = "\x81\x75%s\x81\x76:\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xcc\x8f\x88\x97\x9d\x8e\xd2\x82\xf0\n%s \x82\xb3\x82\xf1\x82\xc9\x8a\x84\x82\xe8\x93\x96\x82\xc4\x82\xdc\x82\xb5\x82\xbd";
// 「%s」:レコード(No.%d)の\nフィールド「%s」を更新しました
constexpr const char kFieldUpdate[] = "\x81\x75%s\x81\x76:\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xcc\n\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x81\x75%s\x81\x76\x82\xf0\x8d\x58\x90\x56\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// \nアクセスURL\n%s\nアクセスURL（外部）\n%s
constexpr const char kURLBlock[] = "\n\x83\x41\x83\x4e\x83\x5a\x83\x58URL\n%s\n\x83\x41\x83\x4e\x83\x5a\x83\x58URL\x81\x69\x8a\x4f\x95\x94\x81\x6a\n%s";
// レコード内容:
constexpr const char kRecordContent[] = "\x83\x8c\x83\x52\x81\x5b\x83\x68\x93\xe0\x97\x65:";
// コメント内容:
constexpr const char kCommentContent[] = "\x83\x52\x83\x81\x83\x93\x83\x67\x93\xe0\x97\x65:";
// The value-set sentences by operator code (2-5: none).
constexpr const char* kValueSet[16] = {
    "\x81\x75%s\x81\x76:\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xcc\n\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x81\x75%s\x81\x76\x82\xc9\x81\x75%s\x81\x76\x82\xf0\x8a\xdc\x82\xde\x92\x6c\x82\xf0\x90\xdd\x92\xe8\x82\xb5\x82\xdc\x82\xb5\x82\xbd",  // 0
    "\x81\x75%s\x81\x76:\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xcc\n\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x81\x75%s\x81\x76\x82\xc9\x81\x75%s\x81\x76\x82\xf0\x8a\xdc\x82\xdc\x82\xc8\x82\xa2\x92\x6c\x82\xf0\x90\xdd\x92\xe8\x82\xb5\x82\xdc\x82\xb5\x82\xbd",  // 1
    nullptr,  // 2
    nullptr,  // 3
    nullptr,  // 4
    nullptr,  // 5
    "\x81\x75%s\x81\x76:\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xcc\n\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x81\x75%s\x81\x76\x82\xc9\x81\x75%s\x81\x76\x82\xc6\x93\xaf\x82\xb6\x92\x6c\x82\xf0\x90\xdd\x92\xe8\x82\xb5\x82\xdc\x82\xb5\x82\xbd",  // 6
    "\x81\x75%s\x81\x76:\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xcc\n\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x81\x75%s\x81\x76\x82\xc9\x81\x75%s\x81\x76\x82\xc6\x88\xd9\x82\xc8\x82\xe9\x92\x6c\x82\xf0\x90\xdd\x92\xe8\x82\xb5\x82\xdc\x82\xb5\x82\xbd",  // 7
    "\x81\x75%s\x81\x76:\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xcc\n\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x81\x75%s\x81\x76\x82\xc9\x81\x75%s\x81\x76\x88\xc8\x8d\x7e\x82\xcc\x92\x6c\x82\xf0\x90\xdd\x92\xe8\x82\xb5\x82\xdc\x82\xb5\x82\xbd",  // 8
    "\x81\x75%s\x81\x76:\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xcc\n\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x81\x75%s\x81\x76\x82\xc9\x81\x75%s\x81\x76\x88\xc8\x91\x4f\x82\xcc\x92\x6c\x82\xf0\x90\xdd\x92\xe8\x82\xb5\x82\xdc\x82\xb5\x82\xbd",  // 9
    "\x81\x75%s\x81\x76:\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xcc\n\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x81\x75%s\x81\x76\x82\xc9\x81\x75%s\x81\x76\x82\xe6\x82\xe8\x91\xe5\x82\xab\x82\xa2\x92\x6c\x82\xf0\x90\xdd\x92\xe8\x82\xb5\x82\xdc\x82\xb5\x82\xbd",  // 10
    "\x81\x75%s\x81\x76:\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xcc\n\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x81\x75%s\x81\x76\x82\xc9\x81\x75%s\x81\x76\x88\xc8\x8f\xe3\x82\xcc\x92\x6c\x82\xf0\x90\xdd\x92\xe8\x82\xb5\x82\xdc\x82\xb5\x82\xbd",  // 11
    "\x81\x75%s\x81\x76:\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xcc\n\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x81\x75%s\x81\x76\x82\xc9\x81\x75%s\x81\x76\x82\xe6\x82\xe8\x8f\xac\x82\xb3\x82\xa2\x92\x6c\x82\xf0\x90\xdd\x92\xe8\x82\xb5\x82\xdc\x82\xb5\x82\xbd",  // 12
    "\x81\x75%s\x81\x76:\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xcc\n\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x81\x75%s\x81\x76\x82\xc9\x81\x75%s\x81\x76\x88\xc8\x89\xba\x82\xcc\x92\x6c\x82\xf0\x90\xdd\x92\xe8\x82\xb5\x82\xdc\x82\xb5\x82\xbd",  // 13
    "\x81\x75%s\x81\x76:\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xcc\n\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x81\x75%s\x81\x76\x82\xf0\x83\x60\x83\x46\x83\x62\x83\x4e\x8d\xcf\x82\xdd\x82\xc9\x82\xb5\x82\xdc\x82\xb5\x82\xbd",  // 14
    "\x81\x75%s\x81\x76:\x83\x8c\x83\x52\x81\x5b\x83\x68(No.%d)\x82\xcc\n\x83\x74\x83\x42\x81\x5b\x83\x8b\x83\x68\x81\x75%s\x81\x76\x82\xf0\x96\xa2\x83\x60\x83\x46\x83\x62\x83\x4e\x82\xc9\x82\xb5\x82\xdc\x82\xb5\x82\xbd",  // 15
};

// Counted in bytes, not characters: 20 bytes hold at most ten double-byte Shift_JIS characters.
constexpr int32_t kSubjectFieldBytes = 20;

// The attribute has the compiler check arguments against literal formats. Formats picked at run
// time, such as those from kValueSet, escape that check, so their places and arguments must be
// kept in step by hand.
HString Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first measures, the second writes into a string of that size, so long
// values are not cut. A format error (negative size) or an empty result gives an empty string.
HString Sprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up the list it is given, so it gets a copy and the original stays
    // fresh for the writing pass.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    // The size excludes the terminator, so one byte more is allowed; it lands on the string's own
    // closing zero. "No.%d" with 12 measures 5 and writes 5 bytes plus that zero.
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return HString(text.c_str());
}

// Null gives an empty name, which MakeWorkerBlock relies on when no user is found.
HString NameOf(HObject* object) {
    return HString(object != nullptr ? object->GetValue("Name").GetText() : "");
}

}  // namespace

// One instance for the whole process, made on first use. Its slots may still be empty when a mail
// is written, so users of a slot test it first.
HDBMailWriterServices& GetDBMailWriterServices() {
    static HDBMailWriterServices services;
    return services;
}

HDBMailWriter::~HDBMailWriter() = default;

// --- Look-ups on the writable inner. --------------------------------------------------------

HObject* HDBMailWriter::Inner() { return HDBDatabase::GetInner(GetDatabaseID(), 0); }

// Null for a number of 0 or below, as with operations on many records. The callers test for null
// and then leave out the value or the block.
HObject* HDBMailWriter::Record() {
    const int32_t number = GetRecordNumber();
    return number > 0 ? FindDBRecordInInner(Inner(), number) : nullptr;
}

// Null for an unknown field ID; the sentence builders answer that with an empty block.
HObject* HDBMailWriter::FieldOf(uint32_t fid) { return HDBField::FindByID(Inner(), fid); }

// Looked up on first use and kept in the member, so the pointer can be passed straight to Sprintf.
// A later change of the database ID is not noticed once a name is held; an empty name counts as
// not yet read and is looked up again.
const char* HDBMailWriter::GetDatabaseName() {
    if (m_databaseName.IsEmpty()) {
        m_databaseName = NameOf(HDBApplication::GetDatabaseOrThrow(GetDatabaseID()));
    }
    return m_databaseName.GetText();
}

// Condition types 8 and 9 refine kinds 0 and 1: kind 1 gives the field-update name for type 9, but
// kind 0 with type 9 is still a plain addition. The choice has to match MakeOperationBlock, or
// subject and body would tell of different operations. An unknown code gives null, and "%E" then
// vanishes from the subject.
const char* HDBMailWriter::GetOperationName() {
    const int32_t type = GetConditionType();
    switch (GetOperation()) {
        case 0: return type == 8 ? kOpValueSet : kOpAdd;
        case 1: return type == 8 ? kOpValueSet : type == 9 ? kOpFieldUpdate : kOpEdit;
        case 2: return kOpDelete;
        case 3: return kOpDeleteAll;
        case 4: return kOpReplace;
        case 5: return kOpReLookup;
        case 6: return kOpCSV;
        case 7: return kOpCopy;
        case 8: return kOpMail;
        case 9: return kOpComment;
        case 10: return kOpWorker;
        default: return nullptr;
    }
}

// --- Subject. ---------------------------------------------------------------------------------

void HDBMailWriter::MakeSubject(HString& out) {
    // Expands in two passes: first the letters L, R and E, then the field keys. For a deletion of
    // record 12 in "Stock", "[%L] No.%R" becomes "[Stock] No.12". Searching byte by byte for the
    // percent sign works in Shift_JIS because second bytes start at 0x40, above the code of '%'.
    std::string subject;
    const char* text = GetSubjectTemplate();
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        // A percent sign that ends the template has no letter to go with it and is copied as it
        // stands.
        if (*p != '%' || p[1] == '\0') {
            subject += *p;
            continue;
        }
        const char next = p[1];
        if (next == 'L') {
            subject += GetDatabaseName();
        } else if (next == 'R') {
            const int32_t number = GetRecordNumber();
            // Outside this range "%R" is dropped without a substitute, so a subject for many
            // records (number 0) shows no number.
            if (number >= 1 && number <= 999999999) subject += std::to_string(static_cast<uint32_t>(number));
        } else if (next == 'E') {
            if (const char* name = GetOperationName()) subject += name;
        } else {
            // The percent sign stays and the next byte is ordinary text.
            subject += '%';
            // Without the extra step below, the next byte gets its own turn: "%%L" gives a percent
            // sign followed by the database name. This also leaves "%12F" whole for the second
            // pass.
            continue;
        }
        ++p;
    }
    // "%<field ID>F": the record's value, cut to 20 bytes.
    HObject* inner = Inner();
    HObject* record = Record();
    HCollection* fields = AsCollection(inner->GetObject("Fields"));
    if (fields != nullptr) {
        // The fields are gathered first, so the walk over the collection is finished before any
        // value text is made.
        std::vector<HObject*> list;
        for (HIterator* it = fields->GetIterator(); it->HasNext();) {
            if (HObject* field = it->GetNext()) list.push_back(field);
        }
        HDBMailRecordValueGenerator texts(inner);
        for (HObject* field : list) {
            // The percent sign and the F enclose the ID, so the key of field 1, "%1F", matches
            // neither "%12F" nor "%21F".
            std::string key = "%";
            key += std::to_string(field->GetOID());
            key += 'F';
            // Value texts are made just for fields the template names; the others cost one search.
            if (subject.find(key) == std::string::npos) continue;
            HString value;
            // Without a record the value stays empty and the key is removed from the subject
            // instead of being shown raw.
            if (record != nullptr) TruncateSjis(texts.ValueText(record, field), kSubjectFieldBytes, value, 3, true);
            // The search resumes behind the inserted value. If field 5 holds the text "%5F", that
            // text stays as it is; resuming at the same place would replace it forever.
            for (size_t at = subject.find(key); at != std::string::npos;
                 at = subject.find(key, at + value.GetLength())) {
                subject.replace(at, key.size(), value.GetText());
            }
        }
    }
    // A value never adds a header line.
    for (char& c : subject) {
        // Done after both passes, so breaks from the template and the names are blanked as well.
        // CR and LF are not second bytes in Shift_JIS, so no character is damaged.
        if (c == '\r' || c == '\n') c = ' ';
    }
    out = subject.c_str();
}

// --- Body. ---------------------------------------------------------------------------------------

void HDBMailWriter::MakeBody(HString& out) {
    // The order of the blocks is fixed: operation, address, record, comment, footer. One buffer
    // serves them all, so each block builder has to set its output even when it has nothing to
    // say; otherwise the text of the block before would appear twice.
    std::string body;
    HString block;
    if (HasEventBlock() != 0) {
        MakeOperationBlock(block);
        body = block.GetText();
    }
    if (HasURLBlock() != 0) {
        MakeURLBlock(block);
        body += block.GetText();
        // The two-address form ends without a line break. As the record and comment blocks open
        // with one of their own, a blank line separates them from the addresses.
        body += "\n";
    }
    if (HasRecordBlock() != 0) {
        MakeRecordContentBlock(block);
        body += block.GetText();
    }
    if (HasCommentBlock() != 0) {
        MakeCommentContentBlock(block);
        body += block.GetText();
    }
    // Closes the comment block, which has no final break, so that the footer starts on its own
    // line. With all blocks off and no footer, the body is this single break.
    body += "\n";
    if (const char* footer = GetFooter()) body += footer;
    out = body.c_str();
}

// These three give single blocks without asking the Has...Block switches, so text comes back even
// for a block that MakeBody would leave out.
void HDBMailWriter::GetOperationBlockText(HString& out) { MakeOperationBlock(out); }
void HDBMailWriter::GetURLBlockText(HString& out) { MakeURLBlock(out); }
void HDBMailWriter::GetCommentContentText(HString& out) { MakeCommentContentBlock(out); }

// The line is an unfinished clause, time first and then user, that the sentence put below it by
// Frame completes. With nobody logged in, a fixed guest name takes the user's place.
void HDBMailWriter::MakeHeaderLine(HString& out) {
    HString when;
    FormatDBRequestDateTime(when, false);
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    const HString who(user != nullptr ? NameOf(user) : HString(kGuest));
    out = Sprintf(kHeader, when.GetText(), who.GetText());
}

// The finished sentence goes in as an argument, not as a format, so a percent sign in a database
// name or value is not read a second time. Header and sentence each end with a line break, which
// MakeBody counts on when it appends the next block.
void HDBMailWriter::Frame(HString& out, const HString& sentence) {
    HString header;
    MakeHeaderLine(header);
    out = Sprintf("%s\n%s\n", header.GetText(), sentence.GetText());
}

// Types 8 and 9 matter for kinds 0 and 1 alone; the other kinds have one sentence form each. An
// unknown code gives an empty block without even the header line. A new kind needs an entry here
// and in GetOperationName.
void HDBMailWriter::MakeOperationBlock(HString& out) {
    const int32_t type = GetConditionType();
    switch (GetOperation()) {
        case 0: return type == 8 ? MakeValueSetBlock(out) : MakeAddBlock(out);
        case 1:
            if (type == 8) return MakeValueSetBlock(out);
            return type == 9 ? MakeFieldUpdateBlock(out) : MakeEditBlock(out);
        case 2: return MakeDeleteBlock(out);
        case 3: return MakeDeleteAllBlock(out);
        case 4: return MakeReplaceBlock(out);
        case 5: return MakeReLookupBlock(out);
        case 6: return MakeCSVImportBlock(out);
        case 7: return MakeCopyBlock(out);
        case 8: return MakeMailImportBlock(out);
        case 9: return MakeCommentBlock(out);
        case 10: return MakeWorkerBlock(out);
        default: out = ""; return;
    }
}

// The format must take a string and then an int, in that order, as kAdd, kEdit and kDelete do. It
// needs just the number and not the record, so it also works once the record has been deleted.
void HDBMailWriter::MakeRecordSentenceBlock(HString& out, const char* format) {
    Frame(out, Sprintf(format, GetDatabaseName(), static_cast<int>(GetRecordNumber())));
}

void HDBMailWriter::MakeAddBlock(HString& out) { MakeRecordSentenceBlock(out, kAdd); }
void HDBMailWriter::MakeEditBlock(HString& out) { MakeRecordSentenceBlock(out, kEdit); }
void HDBMailWriter::MakeDeleteBlock(HString& out) { MakeRecordSentenceBlock(out, kDelete); }

void HDBMailWriter::MakeDeleteAllBlock(HString& out) {
    Frame(out, Sprintf(kDeleteAll, GetDatabaseName()));
}

// Field 0 stands for a replacement in all fields, and the set-value mode is then not looked at.
// With one field, that mode picks the sentence without the old text: setting "b" in 3 places names
// "b" and 3, while a replacement also names what "b" took the place of.
void HDBMailWriter::MakeReplaceBlock(HString& out) {
    const int count = static_cast<int>(GetCount());
    // A null pointer for "%s" is undefined behaviour, so missing texts become empty ones.
    const char* from = GetFromText() != nullptr ? GetFromText() : "";
    const char* to = GetToText() != nullptr ? GetToText() : "";
    if (GetFieldID() == 0) {
        Frame(out, Sprintf(kReplaceAll, GetDatabaseName(), from, to, count));
        return;
    }
    HObject* field = FieldOf(GetFieldID());
    if (field == nullptr) {
        out = "";
        return;
    }
    const HString name(NameOf(field));
    if (IsSetValueMode() != 0) {
        Frame(out, Sprintf(kSetField, GetDatabaseName(), name.GetText(), to, count));
    } else {
        Frame(out, Sprintf(kReplaceField, GetDatabaseName(), name.GetText(), from, to, count));
    }
}

void HDBMailWriter::MakeReLookupBlock(HString& out) {
    HDBMailWriterServices& services = GetDBMailWriterServices();
    // Calling an empty std::function throws, hence the test. An unset slot and an unknown relation
    // end alike, in an empty block.
    HObject* relation =
        services.findFieldRelation ? services.findFieldRelation(GetDatabaseID(), GetRelationID())
                                   : nullptr;
    if (relation == nullptr) {
        out = "";
        return;
    }
    const HString name(NameOf(relation));
    Frame(out, Sprintf(kReLookup, GetDatabaseName(), name.GetText()));
}

void HDBMailWriter::MakeCSVImportBlock(HString& out) {
    Frame(out, Sprintf(kCSV, GetDatabaseName(), static_cast<int>(GetCount())));
}

void HDBMailWriter::MakeCopyBlock(HString& out) {
    const HString source(NameOf(HDBApplication::GetDatabaseOrThrow(GetSourceDatabaseID())));
    // The source comes first and this writer's database second, as the sentence reads "from, to".
    // Both are strings, so a swap would compile and report the copy the wrong way round.
    Frame(out, Sprintf(kCopy, source.GetText(), GetDatabaseName(), static_cast<int>(GetCount())));
}

void HDBMailWriter::MakeMailImportBlock(HString& out) {
    Frame(out, Sprintf(kMail, GetDatabaseName(), static_cast<int>(GetCount())));
}

void HDBMailWriter::MakeValueSetBlock(HString& out) {
    HObject* field = FieldOf(GetFieldID());
    const int32_t op = GetOperator();
    // The operator is checked against the table's bounds before it is used as an index. Codes 2 to
    // 5 have no sentence and end, like a missing field, in an empty block.
    const char* format = op >= 0 && op < 16 ? kValueSet[op] : nullptr;
    if (field == nullptr || format == nullptr) {
        out = "";
        return;
    }
    const HString name(NameOf(field));
    const int number = static_cast<int>(GetRecordNumber());
    // The sentences for 14 and 15 have no place for a value. Operator 8 takes database, number,
    // field and value; operator 14 stops after the field.
    if (op == 14 || op == 15) {
        Frame(out, Sprintf(format, GetDatabaseName(), number, name.GetText()));
        return;
    }
    const char* value = GetValueText();
    Frame(out, Sprintf(format, GetDatabaseName(), number, name.GetText(),
                       value != nullptr ? value : ""));
}

// Names the changed field but not its new value; the value can still be seen in the record block
// if that is on and lists the field.
void HDBMailWriter::MakeFieldUpdateBlock(HString& out) {
    HObject* field = FieldOf(GetFieldID());
    if (field == nullptr) {
        out = "";
        return;
    }
    const HString name(NameOf(field));
    Frame(out, Sprintf(kFieldUpdate, GetDatabaseName(), static_cast<int>(GetRecordNumber()),
                       name.GetText()));
}

// The comment is looked up first, so one that cannot be found gives no sentence. The number
// printed is the comment's own "Number" value, not the one used to search.
void HDBMailWriter::MakeCommentBlock(HString& out) {
    HObject* comment = FindRecordComment(Inner(), static_cast<uint32_t>(GetRecordNumber()),
                                         static_cast<uint32_t>(GetCommentNumber()));
    if (comment == nullptr) {
        out = "";
        return;
    }
    Frame(out, Sprintf(kComment, GetDatabaseName(), static_cast<int>(GetRecordNumber()),
                       static_cast<int>(comment->GetValue("Number").GetInt())));
}

void HDBMailWriter::MakeWorkerBlock(HString& out) {
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    // ID 0 means no worker and is not looked up. Unlike a missing field or comment, a missing
    // worker does not empty the block: the sentence is written with a blank name.
    HObject* worker = users != nullptr && GetWorker() != 0 ? users->Lookup(GetWorker()) : nullptr;
    const HString name(NameOf(worker));
    Frame(out, Sprintf(kWorker, GetDatabaseName(), static_cast<int>(GetRecordNumber()),
                       name.GetText()));
}

// --- Addresses and contents. ------------------------------------------------------------------

void HDBMailWriter::AddressBlock(HString& out, const HString& internal, const HString& external) {
    out = Sprintf(kURLBlock, internal.GetText(), external.GetText());
}

void HDBMailWriter::MakeURLBlock(HString& out) {
    const int32_t kind = GetOperation();
    // These kinds concern one record that still exists, so the link opens it. A deletion (2) has a
    // record number too, but nothing to open, and goes to the database view like the operations on
    // many records. HDBNotificationMailWriter::HasRecordBlock tests the same set.
    if (kind == 0 || kind == 1 || kind == 9 || kind == 10) {
        MakeRecordURLBlock(out);
    } else {
        MakeDatabaseURLBlock(out);
    }
}

namespace {

// An empty remote address means that none is set up, and the mails then carry the internal address
// alone.
bool HasRemoteURL() {
    HString remote;
    GetRemoteURL(remote);
    return !remote.IsEmpty();
}

}  // namespace

// A mail for one target user gets a single bare address made for that user. Without a target, the
// external address is added under headings when a remote address is set; otherwise the bare
// internal one is used.
void HDBMailWriter::MakeRecordURLBlock(HString& out) {
    const uint32_t target = GetTargetUser();
    HString internal;
    MakeRecordURL(GetDatabaseID(), GetRecordNumber(), internal, target, false);
    if (target == 0 && HasRemoteURL()) {
        HString external;
        MakeRecordURL(GetDatabaseID(), GetRecordNumber(), external, 0, true);
        AddressBlock(out, internal, external);
        return;
    }
    out = internal;
}

// Same choice between one and two addresses as MakeRecordURLBlock, but for the database view; a
// change to the rule belongs in both.
void HDBMailWriter::MakeDatabaseURLBlock(HString& out) {
    const uint32_t target = GetTargetUser();
    HString internal;
    MakeViewURL(GetDatabaseID(), internal, target, false);
    if (target == 0 && HasRemoteURL()) {
        HString external;
        MakeViewURL(GetDatabaseID(), external, 0, true);
        AddressBlock(out, internal, external);
        return;
    }
    out = internal;
}

void HDBMailWriter::MakeRecordContentBlock(HString& out) {
    HObject* inner = Inner();
    HObject* record = Record();
    if (record == nullptr) {
        out = "";
        return;
    }
    std::string text = std::string("\n") + kRecordContent + "\n";
    // Fields appear in the order the iterator gives them. With no iterator or an empty list the
    // heading stands alone.
    if (HVectorIterator* it = GetFieldIterator()) {
        HString block;
        while (it->HasNext()) {
            HObject* field = HDBField::FindByID(inner, it->GetNext().GetDWord());
            // An ID that leads to no field in the database is passed over, and the remaining
            // fields are still written.
            if (field == nullptr) continue;
            MakeFieldBlock(inner, record, field, block);
            text += block.GetText();
        }
    }
    out = text.c_str();
}

// Values are written in full here, unlike in the subject. A field "Title" holding "Plan" gives
// "[Title]", "Plan" and a blank line, which sets it off from the next field.
void HDBMailWriter::MakeFieldBlock(HObject* inner, HObject* record, HObject* field, HString& out) {
    HDBMailRecordValueGenerator texts(inner);
    const HString name(NameOf(field));
    const HString value(texts.ValueText(record, field));
    out = Sprintf("[%s]\n%s\n\n", name.GetText(), value.GetText());
}

void HDBMailWriter::MakeCommentContentBlock(HString& out) {
    // The record is tested first, so no comment is searched for when the record number is 0 or
    // leads nowhere.
    HObject* comment = Record() != nullptr
                           ? FindRecordComment(Inner(), static_cast<uint32_t>(GetRecordNumber()),
                                               static_cast<uint32_t>(GetCommentNumber()))
                           : nullptr;
    if (comment == nullptr) {
        out = "";
        return;
    }
    const HString text(comment->GetValue("Comment").GetText());
    out = Sprintf("\n%s\n%s", kCommentContent, text.GetText());
}

// --- The notification writer's context. --------------------------------------------------------

HDBNotificationMailWriter::~HDBNotificationMailWriter() = default;

// The text is kept in a member because the caller receives a bare pointer. The pointer holds until
// the next call or the end of the writer, so it should not be stored.
const char* HDBNotificationMailWriter::GetSubjectTemplate() {
    m_subject = m_condition->GetSubject();
    return m_subject.GetText();
}

int32_t HDBNotificationMailWriter::HasEventBlock() { return m_condition->GetEvent(); }
int32_t HDBNotificationMailWriter::HasURLBlock() { return m_condition->GetURL(); }

// The condition's setting counts only for the kinds with a living record; for the others the block
// is off whatever the condition says.
int32_t HDBNotificationMailWriter::HasRecordBlock() {
    const int32_t kind = m_operation;
    return kind == 0 || kind == 1 || kind == 9 || kind == 10 ? m_condition->GetRecord() : 0;
}

// Just kind 9 carries a comment number to write about, so the condition's setting is ignored for
// the rest.
int32_t HDBNotificationMailWriter::HasCommentBlock() {
    return m_operation == 9 ? m_condition->GetRecordComment() : 0;
}

HVectorIterator* HDBNotificationMailWriter::GetFieldIterator() {
    return m_condition->GetFIDs()->GetIterator();
}

// Held in a member for the same reason as the subject; MakeBody copies the text at once.
const char* HDBNotificationMailWriter::GetFooter() {
    m_footer = m_condition->GetFooter();
    return m_footer.GetText();
}

// Types 8 and 9 watch a field of their own, and that one is reported: with condition field 7 and
// operation field 3 the answer is 7. Other types give the operation's field, where 0 makes
// MakeReplaceBlock speak of all fields.
uint32_t HDBNotificationMailWriter::GetFieldID() {
    const int32_t type = m_condition->GetType();
    return type == 8 || type == 9 ? static_cast<uint32_t>(m_condition->GetFID()) : m_fid;
}

// Made once and then reused. One flag records the attempt, the other its success, so a missing
// field is remembered too and gives null again without another look-up. A different condition
// takes effect here only once the first flag is cleared.
const char* HDBNotificationMailWriter::GetValueText() {
    if (m_condition->GetType() != 8) return nullptr;
    if (!m_valueTextMade) {
        m_valueTextMade = true;
        HObject* inner = HDBDatabase::GetInner(m_did, 0);
        HObject* field = HDBField::FindByID(inner, static_cast<uint32_t>(m_condition->GetFID()));
        if (field != nullptr) {
            HDBNotificationMailRecordValueGenerator texts(inner, m_condition);
            // Uses the condition's own value and not the record's, so the sentence tells which
            // value was watched for.
            m_valueText = texts.ValueTextOf(m_condition->GetValueProperty(), field);
            m_hasValueText = true;
        }
    }
    return m_hasValueText ? m_valueText.GetText() : nullptr;
}

int32_t HDBNotificationMailWriter::GetOperator() { return m_condition->GetOperator(); }

// The composing code compares this with 8 and 9 to choose the special sentences; other types get
// the general wording of the operation.
int32_t HDBNotificationMailWriter::GetConditionType() { return m_condition->GetType(); }
