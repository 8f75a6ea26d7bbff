#ifndef QORINOBJECT_SCHEDULE_HLINKPATH_H_
#define QORINOBJECT_SCHEDULE_HLINKPATH_H_

// Turns a link written in a page into the path the page should use: a full
// web URL as it is, otherwise a path to a file that exists below the
// installation's page root, else a fallback name beside the page.

#include "VESKTools/HString.h"

// root: a directory on disk; base: the page's directory relative to root;
// link: a path relative to base, a path from root ("/..."), or a URL;
// fallback: a file name relative to base. Any of them may be null.
//
// A link starting with "http:" or "https:" (no case) is answered unchanged.
// A null or empty root, or a null or empty base, gives "". A link naming a
// regular file below root gives the link itself when it starts with "/",
// else base + "/" + link (a directory counts as missing). Otherwise base +
// "/" + fallback, or "" without a fallback.
//
// Only paths below root are ever probed or answered: a link, base or
// fallback holding a ".." segment or a backslash, and a "file:" link, are
// refused and give "" (such a link could test whether any file on the
// machine exists, or point the page outside its tree).
HString ResolveLinkPath(const char* root, const char* base, const char* link,
                        const char* fallback);

#endif  // QORINOBJECT_SCHEDULE_HLINKPATH_H_
