/*
 * Compresses a text into gzip form with a single deflate call.
 */
#include "common/gzip.hpp"

#include <zlib.h>

namespace merkabo {

Result<std::string> gzipText(std::string_view text, int level) {
  z_stream stream{};
  // 15 + 16: the largest window, with gzip's header and trailer.
  if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail("gzip no disponible");
  }
  // deflateBound gives the worst-case size, so one Z_FINISH call can end the stream without a loop
  // that enlarges the output.
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const auto written = stream.total_out;
  // Released before the result is checked, so a failed run frees zlib's state too.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return fail("gzip falló");
  out.resize(written);
  return out;
}

}  // namespace merkabo
