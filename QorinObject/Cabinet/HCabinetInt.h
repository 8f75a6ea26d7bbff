#ifndef QORINOBJECT_CABINET_HCABINETINT_H_
#define QORINOBJECT_CABINET_HCABINETINT_H_

// Helpers shared by the cabinet's own sources only; other modules use the
// public cabinet headers.

#include <cstdint>
#include <string>

class HObject;
class HSharedFolder;
class HTarget;

// The folder a file's "Folder" link names, as stored: a file in the trash
// names the Cabinet object. Null for a non-target or a file without a link.
HTarget* CabinetFolderLinkOf(HObject* file);

// The folder a live file lies in; null for a file in the trash or without a
// link.
HTarget* CabinetLiveFolderOf(HObject* file);

// Cabinet/<file ID>: only the fixed word and an object ID reach the path.
// An ID no path can hold raises HServerException(badIDError).
std::string CabinetContentPath(uint32_t fileID, int32_t badIDError);

// The accessors GetCabinetFiles, GetCabinetFolders, GetCabinetRoot,
// GetCabinetFolder and GetCabinetUserEntry on a Cabinet object already read
// with GetCabinet (same answers, same objects made when missing): an
// operation that reaches several of them asks the system for the cabinet
// once.
HObject* CabinetFilesSet(HTarget* cabinet);
HObject* CabinetFoldersSet(HTarget* cabinet);
HSharedFolder* CabinetRootIn(HTarget* cabinet);
HTarget* CabinetFolderByID(HTarget* cabinet, uint32_t folderID);
HTarget* CabinetUserEntryByID(HTarget* cabinet, uint32_t userID);
// GetHiddenRoot and FindHiddenFolder on a Cabinet object already read.
HSharedFolder* CabinetHiddenRootIn(HTarget* cabinet);
HTarget* CabinetHiddenFolderIn(HTarget* cabinet, const char* name, uint32_t recordID);

// The cabinet's hidden root as an operation read it with
// CabinetHiddenRootIn: `known` once that call answered (a null answer
// included), so that a later step of the same operation, during which
// nothing changes the cabinet's "HiddenRoot" link, takes the same answer
// instead of reading the link again.
struct HHiddenRootRead {
    bool known = false;
    HSharedFolder* root = nullptr;
};

// FindHiddenFolder under a hidden root already read (`hidden` as
// CabinetHiddenRootIn answered it).
HTarget* CabinetHiddenFolderUnder(HSharedFolder* hidden, const char* name, uint32_t recordID);

// AddFolderTotalSize for an operation that has read the Cabinet object, and
// maybe its hidden root (`read`, made on that same Cabinet object; null or
// not known when it has not). `personalID` (when given) receives the ID of
// the login user's "Personal" folder it compared the folder with (0 for
// none; left alone without a login user).
void AddFolderTotalSizeIn(HTarget* cabinet, HObject* folder, int32_t delta,
                          const HHiddenRootRead* read = nullptr, uint32_t* personalID = nullptr);
// AddFolderTotalSize for a caller that knows the ID AddFolderTotalSizeIn
// would find for the login user's "Personal" folder (0 for none).
void AddFolderTotalSizeKnowing(HObject* folder, int32_t delta, uint32_t personalID);
// Whether AddFolderTotalSizeIn takes a hidden root already read (on by
// default); tests compare the two.
void SetCabinetHiddenRootReusedForTesting(bool on);

// Whether an add to a folder takes what the previous add to it found (on by
// default); tests compare the two.
void SetCabinetAddRunKeptForTesting(bool on);

// The request comes from a page (a server run that is not the command line).
bool IsCabinetRequestFromPage();

// A page request by a non-administrator raises HServerException(error); a
// command-line run is never denied.
void RequireCabinetAdministrator(int32_t error);

#endif  // QORINOBJECT_CABINET_HCABINETINT_H_
