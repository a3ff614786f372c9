// Large pages for the large buffers of one request (a client's output, the texts and cell bounds
// of a query result): the first touch of each fresh 4 KB page is what a result of tens of MB
// costs most, and one 2 MB page takes the place of 512 of them.
#pragma once
#include <cstddef>

namespace qorv::platform {

// The size of one large page: a buffer smaller than this has none inside it.
constexpr size_t kLargePageBuffer = size_t{2} << 20;

// Asks the kernel to back the whole 2 MB pages inside [p, p + n) with large pages when they are
// first touched (where the system allows that to regions that ask for it), so nothing beyond the
// buffer is rounded in. Pages touched before stay as they are; the memory is the caller's as
// before (freed the usual way).
void prefer_large_pages(void* p, size_t n);

}  // namespace qorv::platform
