#pragma once
// zlib's and ISA-L's deflaters behind one small interface, so that the PNG encoder can run a
// band of rows through either: a raw deflate stream primed with the rows before the band and
// fed one row at a time, growing its output buffer as it goes.
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/rgba_image.hpp"

namespace vandrel::image {

enum class Flush { none, sync, finish };

class ZlibStream {
 public:
  explicit ZlibStream(int level);
  ~ZlibStream();
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;
  bool ok() const { return ok_; }
  std::string error(const char* fallback) const { return zs_.msg ? zs_.msg : fallback; }
  std::size_t total_out() const { return zs_.total_out; }

  bool set_dictionary(const std::uint8_t* dict, std::size_t size);
  // Appends to `out` from total_out() on; false when zlib refused.
  bool feed(ByteBuffer& out, const std::uint8_t* data, std::size_t size, Flush flush);

 private:
  z_stream zs_{};
  bool ok_ = false;
};

class IgzipStream {
 public:
  explicit IgzipStream(int level);
  IgzipStream(const IgzipStream&) = delete;
  IgzipStream& operator=(const IgzipStream&) = delete;
  bool ok() const { return true; }
  std::string error(const char* fallback) const;
  std::size_t total_out() const { return zs_.total_out; }

  // Levels 1 and 2 keep the bytes but seldom find matches this far back; level 3 does.
  bool set_dictionary(const std::uint8_t* dict, std::size_t size);
  // Appends to `out` from total_out() on; false when igzip refused or stopped moving.
  bool feed(ByteBuffer& out, const std::uint8_t* data, std::size_t size, Flush flush);

 private:
  std::vector<std::uint8_t> level_buf_;
  isal_zstream zs_{};
  int rc_ = COMP_OK;
};

}  // namespace vandrel::image
