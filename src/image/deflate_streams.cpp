#include "image/deflate_streams.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace vandrel::image {
namespace {

// Both deflaters write into `out` from `used` on, growing it whenever they run out of room.
void grow(ByteBuffer& out, std::size_t used) {
  if (out.size() <= used) out.resize(std::max<std::size_t>(used * 2, 4096));
}

std::size_t level_buffer_size(int level) {
  switch (level) {
    case 1:
      return ISAL_DEF_LVL1_DEFAULT;
    case 2:
      return ISAL_DEF_LVL2_DEFAULT;
    case 3:
      return ISAL_DEF_LVL3_DEFAULT;
    default:
      return 0;
  }
}

}  // namespace

// Memory level 8 (zlib's default): on captures it deflates to the same size as 9 with
// smaller tables that stay in cache, in less time.
ZlibStream::ZlibStream(int level) { ok_ = deflateInit2(&zs_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }

ZlibStream::~ZlibStream() {
  if (ok_) deflateEnd(&zs_);
}

bool ZlibStream::set_dictionary(const std::uint8_t* dict, std::size_t size) {
  return deflateSetDictionary(&zs_, dict, static_cast<uInt>(size)) == Z_OK;
}

bool ZlibStream::feed(ByteBuffer& out, const std::uint8_t* data, std::size_t size, Flush flush) {
  const int mode = flush == Flush::finish ? Z_FINISH : flush == Flush::sync ? Z_SYNC_FLUSH : Z_NO_FLUSH;
  zs_.next_in = const_cast<std::uint8_t*>(data);
  zs_.avail_in = static_cast<uInt>(size);
  for (;;) {
    if (zs_.avail_out == 0) {
      const std::size_t used = zs_.total_out;
      grow(out, used);
      zs_.next_out = out.data() + used;
      zs_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, std::numeric_limits<uInt>::max()));
    }
    const int rc = deflate(&zs_, mode);
    if (rc == Z_STREAM_ERROR) return false;
    if (mode == Z_FINISH) {
      if (rc == Z_STREAM_END) return true;
      continue;
    }
    // Done when all input is taken and, for a flush, zlib had room left over.
    if (zs_.avail_in == 0 && zs_.avail_out > 0) return true;
  }
}

IgzipStream::IgzipStream(int level) : level_buf_(level_buffer_size(level)) {
  isal_deflate_init(&zs_);
  zs_.level = static_cast<std::uint32_t>(level);
  zs_.level_buf = level_buf_.empty() ? nullptr : level_buf_.data();
  zs_.level_buf_size = static_cast<std::uint32_t>(level_buf_.size());
}

std::string IgzipStream::error(const char* fallback) const {
  return rc_ == COMP_OK ? fallback : fmt::format("{} (igzip error {})", fallback, rc_);
}

bool IgzipStream::set_dictionary(const std::uint8_t* dict, std::size_t size) {
  rc_ = isal_deflate_set_dict(&zs_, const_cast<std::uint8_t*>(dict), static_cast<std::uint32_t>(size));
  return rc_ == COMP_OK;
}

bool IgzipStream::feed(ByteBuffer& out, const std::uint8_t* data, std::size_t size, Flush flush) {
  zs_.next_in = const_cast<std::uint8_t*>(data);
  zs_.avail_in = static_cast<std::uint32_t>(size);
  zs_.flush = flush == Flush::sync ? SYNC_FLUSH : NO_FLUSH;
  zs_.end_of_stream = flush == Flush::finish ? 1 : 0;
  for (;;) {
    if (zs_.avail_out == 0) {
      const std::size_t used = zs_.total_out;
      grow(out, used);
      zs_.next_out = out.data() + used;
      zs_.avail_out = static_cast<std::uint32_t>(out.size() - used);
    }
    const auto in_before = zs_.avail_in;
    const auto out_before = zs_.total_out;
    const auto state_before = zs_.internal_state.state;
    rc_ = isal_deflate(&zs_);
    if (rc_ != COMP_OK) return false;
    if (zs_.avail_in > 0 || zs_.avail_out == 0) continue;
    // A call that takes nothing, writes nothing and moves on to no other state would be
    // repeated forever.
    if (zs_.avail_in == in_before && zs_.total_out == out_before && zs_.internal_state.state == state_before)
      return false;
    // With room left, igzip has written all it will for this call; a flush or the end is
    // complete once the stream is back at a block boundary or at its end.
    if (flush == Flush::none) return true;
    const auto state = zs_.internal_state.state;
    if (flush == Flush::finish ? state == ZSTATE_END : state == ZSTATE_NEW_HDR) return true;
  }
}

}  // namespace vandrel::image
