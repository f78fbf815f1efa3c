#include "platform/x11/shm_segment.hpp"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>

#include "platform/x11/xcb_handles.hpp"

namespace vandrel::platform::x11 {

std::optional<ShmSegment> ShmSegment::create(xcb_connection_t* c, std::size_t size) {
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return std::nullopt;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return std::nullopt;
  }
  const xcb_shm_seg_t seg = xcb_generate_id(c);
  XcbReply<xcb_generic_error_t> err(xcb_request_check(c, xcb_shm_attach_checked(c, seg, id, 0)));
  // Marked for removal at once: the kernel frees it when both sides detach, even if we crash.
  shmctl(id, IPC_RMID, nullptr);
  if (err || xcb_connection_has_error(c)) {
    shmdt(addr);
    return std::nullopt;
  }
  return ShmSegment(c, seg, addr, size);
}

ShmSegment::~ShmSegment() {
  if (!addr_) return;
  xcb_shm_detach(c_, seg_);
  xcb_flush(c_);
  shmdt(addr_);
}

void ShmSegment::populate(std::size_t bytes) {
  bytes = std::min(bytes, size_);
  if (bytes <= populated_) return;
#ifdef MADV_POPULATE_READ
  madvise(addr_, bytes, MADV_POPULATE_READ);
#endif
  populated_ = bytes;
}

}  // namespace vandrel::platform::x11
