/*
 * Keeps a fixed table that pairs class names with the source file holding their registration, and
 * answers two questions about it: what the rows are and how many lack a source. Nothing is
 * registered here; the rows merely describe registrations made elsewhere, so editing a row does
 * not change which classes are registered. The second name cannot be derived from the first by
 * dropping the H, as HBTreeRecord with LargeRecord shows, so both are written out. Several rows
 * may name the same source, and the counts are therefore of classes, not of files.
 */
#include "tool/HClassRegistrations.h"

namespace {

// Keep this table in start-up order. When a module lands with its classes,
// put the source holding the class's HObjectRegister<T> in the third column;
// nullptr marks a registration that is still missing.
const HClassRegistration kRegistrations[] = {
    {"HAccess", "Access", "system/HAccess.cpp"},
    {"HMyGroups", "MyGroups", "QorinObject/PersonalTools/HMyGroups.cpp"},
    {"HMyGroup", "MyGroup", "QorinObject/PersonalTools/HMyGroups.cpp"},
    {"HUniqueStringMap", "UniqueStringMap", "odb/HStringMap.cpp"},
    {"HUniqueStringRelation", "UniqueStringRelation", "odb/HStringMap.cpp"},
    {"HCalendarMap", "CalendarMap", "QorinObject/Schedule/HCalendarMap.cpp"},
    {"HSpotNode", "SpotNode", "QorinObject/Schedule/HSpotMap.cpp"},
    {"HRegularNode", "RegularNode", "QorinObject/Schedule/HRegularMap.cpp"},
    {"HSharedCalendarMap", "SharedCalendarMap", "QorinObject/Schedule/HSharedCalendarMap.cpp"},
    {"HCalendarEvent", "CalendarEvent", "QorinObject/Schedule/HCalendarEvent.cpp"},
    {"HCalendarNotifyList", "CalendarNotifyList", "QorinObject/Schedule/HScheduleData.cpp"},
    {"HAnniversaryMap", "AnniversaryMap", "QorinObject/Schedule/HAnniversaryMap.cpp"},
    {"HTimeCardMap", "TimeCardMap", "QorinObject/PersonalTools/HTimeCard.cpp"},
    {"HTimeCard", "TimeCard", "QorinObject/PersonalTools/HTimeCard.cpp"},
    {"HMyFolder", "MyFolder", "QorinObject/MyFolder/HMyFolder.cpp"},
    {"HMyFolderMap", "MyFolderMap", "QorinObject/MyFolder/HMyFolder.cpp"},
    {"HMyFolderRelation", "MyFolderRelation", "QorinObject/MyFolder/HMyFolder.cpp"},
    {"HMyFolderElement", "MyFolderElement", "QorinObject/MyFolder/HMyFolder.cpp"},
    {"HMessage", "Message", "QorinObject/Message/HMessage.cpp"},
    {"HMessageCategoryMap", "MessageCategoryMap",
     "QorinObject/Message/HMessageCategoryMap.cpp"},
    {"HMail", "Mail", "QorinObject/Mail/HMail.cpp"},
    {"HSentMail", "SentMail", "QorinObject/Mail/HSentMail.cpp"},
    {"HSharedFolder", "SharedFolder", "QorinObject/Cabinet/HSharedFolder.cpp"},
    {"HFileList", "FileList", "QorinObject/Cabinet/HFileList.cpp"},
    {"HBannerMap", "BannerMap", "QorinObject/Schedule/HBannerMap.cpp"},
    {"HBannerNode", "BannerNode", "QorinObject/Schedule/HBannerMap.cpp"},
    {"HToDoRelation", "ToDoRelation", "QorinObject/PersonalTools/HToDo.cpp"},
    {"HToDoItem", "ToDoItem", "QorinObject/PersonalTools/HToDo.cpp"},
    {"HToDoHistoryRelation", "ToDoHistoryRelation",
     "QorinObject/PersonalTools/HToDo.cpp"},
    {"HAddressCompany", "AddressCompany", "QorinObject/Address/HAddressCompany.cpp"},
    {"HAddressPerson", "AddressPerson", "QorinObject/Address/HAddressCompany.cpp"},
    {"HAddressNode", "AddressNode", "QorinObject/Address/HAddressStringRelation.cpp"},
    {"HAddressStringRelation", "AddressStringRelation",
     "QorinObject/Address/HAddressStringRelation.cpp"},
    {"HAddressCompanyRelation", "AddressCompanyRelation",
     "QorinObject/Address/HAddressCompanyRelation.cpp"},
    {"HAddressCompanyList", "AddressCompanyList", "QorinObject/Address/HAddressCompanyList.cpp"},
    {"HAddressPersonList", "AddressPersonList", "QorinObject/Address/HAddressCompanyList.cpp"},
    {"HAddressDateList", "AddressDateList", "QorinObject/Address/HAddressCompanyList.cpp"},
    {"HAddressSignRelation", "AddressSignRelation",
     "QorinObject/Address/HAddressCompanyRelation.cpp"},
    {"HBTreeRecord", "LargeRecord", "odb/HBTreeRecord.cpp"},
    {"HBTreeRecordNode", "LargeRecordNode", "odb/HBTreeRecord.cpp"},
    {"HWorkFlowWork", "WorkFlowWork", "QorinObject/WorkFlow/HWorkFlowWork.cpp"},
    {"HWorkFlowCollection", "WorkFlowCollection", "QorinObject/WorkFlow/HWorkFlowWork.cpp"},
    {"HProjectList", "ProjectList", "QorinObject/Project/HProjectModel.cpp"},
    {"HProjectRelationList", "ProjectRelationList", "QorinObject/Project/HProjectModel.cpp"},
    {"HProjectObject", "ProjectObject", "QorinObject/Project/HProjectModel.cpp"},
    {"HProject", "Project", "QorinObject/Project/HProjectModel.cpp"},
    {"HProjectTheme", "ProjectTheme", "QorinObject/Project/HProjectModel.cpp"},
    {"HProjectTask", "ProjectTask", "QorinObject/Project/HProjectModel.cpp"},
    {"HProjectThemeSet", "ProjectThemeSet", "QorinObject/Project/HProjectModel.cpp"},
    {"HProjectTaskSet", "ProjectTaskSet", "QorinObject/Project/HProjectModel.cpp"},
    {"HProjectDoc", "ProjectDoc", "QorinObject/Project/HProjectModel.cpp"},
    {"HProjectDocSet", "ProjectDocSet", "QorinObject/Project/HProjectModel.cpp"},
    {"HProjectTaskRelation", "ProjectTaskRelation", "QorinObject/Project/HProjectModel.cpp"},
    {"HProjectValues", "ProjectValues", "QorinObject/Project/HProjectModel.cpp"},
    {"HReport", "Report", "QorinObject/Report/HReportModel.cpp"},
    {"HReportDateRelation", "ReportDateRelation", "QorinObject/Report/HReportModel.cpp"},
    {"HReportRelationList", "ReportRelationList", "QorinObject/Report/HReportModel.cpp"},
    {"HRecycleList", "RecycleList", "odb/HRecycleList.cpp"},
    {"HNoticeHistoryList", "NoticeHistoryList", "QorinObject/Notify/HNoticeHistory.cpp"},
    {"HNoticeHistory", "NoticeHistory", "QorinObject/Notify/HNoticeHistory.cpp"},
};

// Taken from the array itself, so the count handed out by GetToolClassRegistrations follows the
// table when rows are added or removed.
constexpr int32_t kCount = static_cast<int32_t>(sizeof(kRegistrations) / sizeof(kRegistrations[0]));
// Adding or dropping a row stops the build until this number is changed as well, which catches a
// row lost by accident. It checks the number of rows and nothing more: a duplicated row that
// replaces another, a wrong order or a misspelt path still compiles.
static_assert(kCount == 60, "the tool registers 60 classes");

}  // namespace

// Hands out the table itself, not a copy. It has static storage, so the pointer stays valid for
// the rest of the program and must not be freed. No end marker follows the last row, so a caller
// that walks the table needs the count.
const HClassRegistration* GetToolClassRegistrations(int32_t* count) {
    // A caller that wants just the pointer may pass null.
    if (count != nullptr) *count = kCount;
    return kRegistrations;
}

// Counts afresh on each call by walking the whole table. With the present rows the result is 0,
// since all of them name a source; setting the third column of two rows to nullptr would make it
// 2.
int32_t CountMissingClassRegistrations() {
    int32_t missing = 0;
    for (const HClassRegistration& entry : kRegistrations) {
        // The test is for a null pointer, so an empty string in the third column would count as
        // registered. Use nullptr for a missing registration.
        if (entry.registeredIn == nullptr) ++missing;
    }
    return missing;
}
