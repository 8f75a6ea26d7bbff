/*
 * Walks the change maps of several folders side by side, newest entry first, and judges whether an
 * entry is news. AddSubscribedSources chooses the folders, and SourceList keeps one source for
 * each usable map, already holding its first loadable element. A caller can then merge them by
 * taking Newest, passing it to Classify, and calling Release and then Take on that source to move
 * on. The position of a walk lives in the map's root node, not in the source, so two walks over
 * one map would disturb each other.
 */
#include "QorinObject/PersonalTools/internal/HFolderChangeSources.h"

#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"

namespace folder_changes {

namespace {

// Kind of a folder's change map.
constexpr int32_t kMapKind = 4;

// A missing time counts as 0 and so compares as older than any positive time.
int32_t Seconds(const HValue& value) { return value.IsEmpty() ? 0 : value.GetInt(); }

bool IsSet(const HValue& value) { return !value.IsEmpty() && value.GetInt() != 0; }

// The folder's "WhatsNew" map when it is a source, positioned before its
// newest entry; null otherwise.
WhatsNewMap* ChangeMapOf(HObject* folder) {
    HTarget* target = AsTarget(folder);
    if (target == nullptr) return nullptr;
    auto* map = dynamic_cast<WhatsNewMap*>(target->GetRelationOfKind(myfolder_names::kWhatsNew,
                                                                     kMapKind));
    // An empty map is turned away before its root is loaded.
    if (map == nullptr || map->GetCount() == 0) return nullptr;
    if (!map->LoadRoot() || map->GetRoot() == nullptr) return nullptr;
    // Take only steps onward from where the root stands, so the start position has to be set here.
    if (!map->GetRoot()->FindKey(HValue::Empty, 0)) return nullptr;
    return map;
}

}  // namespace

bool HLastElement::Take() {
    element = nullptr;
    HBTreeNode<HTimeStampItem>* root = map->GetRoot();
    while (root != nullptr && root->SeekItem(map->GetReverse())) {
        cursor = root->StepForward(nullptr);
        if (cursor == nullptr) continue;
        // Noted before the fetch, which may itself fill in the object. Only elements that were not
        // yet in memory and did load are counted.
        const bool loaded = cursor->object != nullptr;
        HPersist* object = hbtree::FetchItemObject(cursor, map->GetDatabase());
        if (object == nullptr) continue;
        if (!loaded && loadCount != nullptr) ++*loadCount;
        element = static_cast<HObject*>(object);
        mtime = Seconds(element->GetValue("MTime"));
        outTime = element->GetValue("OutTime");
        deleteTime = element->GetValue("DeleteTime");
        return true;
    }
    // With the cursor cleared, a Release after the end of the map unloads nothing.
    cursor = nullptr;
    return false;
}

// The times stay set, but the null element makes Newest skip this source until Take succeeds
// again. Release has to come before Take, which overwrites the cursor that names the entry to
// unload.
void HLastElement::Release() {
    if (cursor != nullptr) map->UnloadItemObject(cursor);
    element = nullptr;
}

void SourceList::AddFolderWhatsNew(HObject* folder) {
    WhatsNewMap* map = ChangeMapOf(folder);
    if (map == nullptr) return;
    for (const HLastElement& source : m_sources) {
        if (source.map == map) return;
    }
    HLastElement source;
    source.map = map;
    source.loadCount = m_loadCount;
    // A map in which no element can be loaded never becomes a source.
    if (source.Take()) m_sources.push_back(source);
}

// The pointer leads into the vector, so adding another folder may invalidate it.
HLastElement* SourceList::Newest() {
    HLastElement* best = nullptr;
    for (HLastElement& source : m_sources) {
        if (source.element == nullptr) continue;
        // The strict comparison keeps the earlier source on a tie: with times 100, 250 and 250 the
        // second is returned.
        if (best == nullptr || source.mtime > best->mtime) best = &source;
    }
    return best;
}

void AddSubscribedSources(SourceList& sources, HObject* cabinet) {
    HVector* subscribe = AsVector(cabinet->GetObject("Subscribe"));
    // Only a missing list brings the default folders. A list that exists but is empty yields no
    // sources.
    if (subscribe == nullptr) {
        sources.AddFolderWhatsNew(GetInboxFolder());
        sources.AddFolderWhatsNew(GetSentFolder());
        return;
    }
    HCollection* folders = AsCollection(cabinet->GetObject("Folders"));
    bool sent = false;
    for (int32_t i = 0; i < subscribe->GetCount(); ++i) {
        const HValue& value = subscribe->GetAt(i);
        if (value.GetType() == HValue::TYPE_INT) {
            if (folders != nullptr) sources.AddFolderWhatsNew(folders->Lookup(value.GetDWord()));
            continue;
        }
        const char* name = value.GetText();
        if (HStrCmpNoCase(name, "Inbox") == 0) {
            sources.AddFolderWhatsNew(GetInboxFolder());
        } else if (HStrCmpNoCase(name, "Unsent") == 0) {
            sources.AddFolderWhatsNew(GetUnsentFolder());
        } else if (HStrCmpNoCase(name, "Sent") == 0) {
            // Only noted here and added after the loop, wherever "Sent" stands in the list. Since
            // Newest favours earlier sources, an entry of the Sent folder then loses a tie against
            // the other folders.
            sent = true;
        }
    }
    // The Sent folder comes after all the others.
    if (sent) sources.AddFolderWhatsNew(GetSentFolder());
}

Kind Classify(const HLastElement& source) {
    HObject* e = source.element;
    if (IsSentMailElement(e)) return Kind::kSkip;
    const HValue& atime = e->GetValue("ATime");
    // Equal times count as seen: a visit at 500 covers a change at 500 but not one at 501. An
    // element without "ATime" was never seen.
    const bool seenSince = !atime.IsEmpty() && Seconds(atime) >= source.mtime;
    if (IsSentMessageElement(e)) {
        // Nothing happened since sending, switched off, or looked at since.
        if (Seconds(e->GetValue("CTime")) == source.mtime) return Kind::kSkip;
        if (IsSet(e->GetValue("Unsubscribe")) || seenSince) return Kind::kSkip;
        return Kind::kMessage;
    }
    if (IsMessageElement(e)) {
        // This comes before the "Unsubscribe" test, so an unread message is news even when its
        // updates are switched off.
        if (IsElementRead(e) == 0) return Kind::kMessage;
        if (IsSet(e->GetValue("Unsubscribe")) || IsMessageOut(e)) return Kind::kSkip;
        // A visit since the last change hides a read message only when both times are empty. With
        // either one set, it stays news even if "ATime" is later than the change.
        if (source.outTime.IsEmpty() && source.deleteTime.IsEmpty() && seenSince) {
            return Kind::kSkip;
        }
        return Kind::kMessage;
    }
    if (IsMailElement(e)) return IsElementRead(e) == 0 ? Kind::kMail : Kind::kSkip;
    return Kind::kSkip;
}

}  // namespace folder_changes
