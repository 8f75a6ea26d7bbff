#ifndef QORINOBJECT_WORKFLOW_HWORKFLOWITEMS_H_
#define QORINOBJECT_WORKFLOW_HWORKFLOWITEMS_H_

// The values of a request: item records made from a form's item
// definitions and filled from the request arguments (an item's value comes
// in the argument named by the decimal object ID of its form item, or of
// the item itself when a draft is updated; "FC"<ID> removes an item's file,
// "File"<ID> names a file record of an earlier request to reuse), and the
// copies of a request's content into another request.

#include <cstdint>

#include "VESKTools/HValue.h"

class HCGIArgs;
class HObject;

// The "Value" of the first item whose "IID" is the form item ID, of the
// saved draft / the request of that ID; the empty value when there is no
// such item. 10102 without login; 501 when the saved draft or request does
// not exist, or (on a web request) the login user may not read it.
HValue GetDraftWorkItemValue(uint32_t formItemID, uint32_t draftID);
HValue GetWorkItemValue(uint32_t formItemID, uint32_t workID);

// Fills the new item from the form item. Without an owner this copies a
// form item inside the form administration (no "IID", no "Value"); with an
// owner it makes the item of a request from the arguments. Answers the item
// kind. 10201 for an unknown type; with the submit flag 10401 for a Date
// without a valid date, HWorkFlowException 16307 for a Number that is not a
// number, 10204 for an empty required value.
int32_t NewWorkItemFromFormItem(HObject* item, HObject* formItem, HCGIArgs& args, HObject* owner,
                                int32_t submit, uint32_t draftID);
// Stores the argument values in the items of the (draft) request.
void SetItemValuesFromRequest(HObject* work, int32_t submit, HCGIArgs& args);
// Copies the items (files of File items move along), with withRoute the
// route, and the header values of source into destination.
void CopyWorkContent(HObject* destination, HObject* source, int32_t withRoute);
// Copies one item; answers its kind (-1 for an unknown type, whose common
// values and "IID" are still copied).
int32_t CopyWorkItem(HObject* item, HObject* sourceItem, HObject* destination, HObject* source);

#endif  // QORINOBJECT_WORKFLOW_HWORKFLOWITEMS_H_
