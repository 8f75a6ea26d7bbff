#ifndef VESKTOOLS_HPAGES_H_
#define VESKTOOLS_HPAGES_H_

#include <cstddef>

// Makes the whole 4 KiB pages inside the `bytes` at `start` resident in one
// call, where the kernel can (MADV_POPULATE_WRITE, Linux 5.14 on); the bytes
// stay as they are. For memory about to be written all over: a fault per
// page costs far more than the kernel filling the range at once (most of
// all under a hypervisor). Elsewhere the pages fault one by one as before.
void HMakePagesResident(void* start, size_t bytes);

#endif  // VESKTOOLS_HPAGES_H_
