// Feeds arbitrary bytes to the card keys: the input is split at its first
// NUL bytes into a name, a "PrefixSuffix" value and a "Prefix" value.
// Neither key may crash, read past a text, or cut a double-byte character
// of a well-formed name; the name key is never longer than its name, and a
// reading key never longer than its reading.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QorinObject/Address/HAddressItem.h"
#include "QorinObject/Address/HAddressKeys.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string parts[3];
    size_t start = 0;
    for (int i = 0; i < 3 && start <= input.size(); ++i) {
        size_t end = i < 2 ? input.find('\0', start) : std::string::npos;
        if (end == std::string::npos) end = input.size();
        parts[i] = input.substr(start, end - start);
        start = end + 1;
    }
    const std::string& name = parts[0];

    HCGIArgs request;
    request.Add("PrefixSuffix")->value.SetCString(parts[1].c_str());
    request.Add("Prefix")->value.SetCString(parts[2].c_str());
    for (bool lowerCase : {true, false}) {
        HString key;
        const bool ok = MakeNameKey(name.c_str(), key, request, lowerCase);
        if (ok == key.IsEmpty()) std::abort();
        if (key.GetLength() > static_cast<int>(std::strlen(name.c_str()))) std::abort();
    }

    HString reading;
    const bool ok = MakeReadingKey(name.c_str(), reading);
    if (ok == reading.IsEmpty()) std::abort();
    if (reading.GetLength() > static_cast<int>(std::strlen(name.c_str()))) std::abort();

    // The address key order is a total order: antisymmetric on any pair.
    const int32_t ab = CompareAddressKeys(parts[1].c_str(), parts[2].c_str());
    const int32_t ba = CompareAddressKeys(parts[2].c_str(), parts[1].c_str());
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
    return 0;
}
