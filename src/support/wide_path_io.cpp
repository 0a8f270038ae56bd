#include "support/wide_path_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "loader/av_api.h"
#include "support/logger.h"
#include "support/wide_path_protocol.h"

namespace vantor {

static_assert(sizeof(off_t) == 8, "file positions must be 64-bit");

namespace {

// Size of the I/O buffer handed to the libraries (they may replace it; AVIOContext::buffer is the one
// to free).
constexpr int kIoBufferSize = 32768;

int FdOf(void* opaque) { return static_cast<int>(reinterpret_cast<std::intptr_t>(opaque)); }
void* OpaqueOf(int fd) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)); }

// The part of a "unicode:utf8:" URL after its first two ':'-terminated parts.
const char* PathOf(const char* url) {
  for (int part = 0; part < 2; ++part)
    if (const char* colon = std::strchr(url, ':')) url = colon + 1;
  return url;
}

bool IsOurs(const AVIOContext* pb) { return pb && pb->read_packet == &wide_path_file::read; }

// Frees what open_input_file made around the file: the I/O context, its current buffer, the descriptor.
void FreeWidePathIo(AVIOContext* pb) {
  void* opaque = pb->opaque;
  avutil::av_freep(&pb->buffer);
  avformat::avio_context_free(&pb);
  wide_path_file::close(opaque);
}

}  // namespace

namespace wide_path_file {

int open(const char* url, int avioFlags, void** opaque) {
  int oflags = O_RDONLY;
  if ((avioFlags & AVIO_FLAG_READ_WRITE) == AVIO_FLAG_READ_WRITE)
    oflags = O_RDWR | O_CREAT | O_TRUNC;  // an existing file is replaced
  else if (avioFlags & AVIO_FLAG_WRITE)
    oflags = O_WRONLY | O_CREAT | O_TRUNC;
  const int fd = ::open(PathOf(url), oflags | O_CLOEXEC, 0666);
  if (fd < 0) return AVERROR(errno);
  *opaque = OpaqueOf(fd);
  return 0;
}

int read(void* opaque, std::uint8_t* buf, int size) {
  if (size <= 0) return 0;
  ssize_t n;
  do n = ::read(FdOf(opaque), buf, static_cast<size_t>(size));
  while (n < 0 && errno == EINTR);
  if (n < 0) return AVERROR(errno);
  return n == 0 ? AVERROR_EOF : static_cast<int>(n);
}

int write(void* opaque, std::uint8_t* buf, int size) {
  if (size <= 0) return 0;
  ssize_t n;
  do n = ::write(FdOf(opaque), buf, static_cast<size_t>(size));
  while (n < 0 && errno == EINTR);
  return n < 0 ? AVERROR(errno) : static_cast<int>(n);
}

std::int64_t seek(void* opaque, std::int64_t pos, int whence) {
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(FdOf(opaque), &st) < 0) return AVERROR(errno);
    // Pipes and devices have no size the libraries could use.
    return S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : AVERROR(ENOSYS);
  }
  const off_t result = ::lseek(FdOf(opaque), static_cast<off_t>(pos), whence & ~AVSEEK_FORCE);
  return result < 0 ? AVERROR(errno) : static_cast<std::int64_t>(result);
}

int close(void* opaque) { return ::close(FdOf(opaque)) < 0 ? AVERROR(errno) : 0; }

}  // namespace wide_path_file

int open_input_file(AVFormatContext** ctx, const char* url, const AVInputFormat* fmt, AVDictionary** options) {
  // Failures free a caller's context, as avformat_open_input does, so callers handle one rule.
  auto fail = [ctx](int code) {
    if (*ctx) avformat::avformat_free_context(*ctx);
    *ctx = nullptr;
    return code;
  };
  if (!url) return fail(AVERROR(ENAMETOOLONG));
  if (!is_wide_path_url(url)) return avformat::avformat_open_input(ctx, url, fmt, options);

  if (!*ctx && !(*ctx = avformat::avformat_alloc_context())) return AVERROR(ENOMEM);
  if ((*ctx)->pb) {
    GetLogger()->Log(nullptr, llError, "A file name of the form %s cannot be opened with I/O of the caller's own.",
                     kWidePathPrefix);
    return fail(AVERROR(EINVAL));
  }
  void* opaque = nullptr;
  if (const int r = wide_path_file::open(url, AVIO_FLAG_READ, &opaque); r < 0) return fail(r);
  auto* buffer = static_cast<unsigned char*>(avutil::av_malloc(kIoBufferSize));
  AVIOContext* pb = buffer ? avformat::avio_alloc_context(buffer, kIoBufferSize, 0, opaque, &wide_path_file::read,
                                                          &wide_path_file::write, &wide_path_file::seek)
                           : nullptr;
  if (!pb) {
    avutil::av_free(buffer);
    wide_path_file::close(opaque);
    return fail(AVERROR(ENOMEM));
  }
  if (::lseek(FdOf(opaque), 0, SEEK_CUR) < 0) pb->seekable = 0;  // a pipe: reading forward only
  (*ctx)->pb = pb;
  (*ctx)->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The real path, so that probing by extension (image2 and the like) sees the file's own name.
  const int result = avformat::avformat_open_input(ctx, PathOf(url), fmt, options);
  if (result < 0) FreeWidePathIo(pb);  // the libraries freed the context, never custom I/O
  return result;
}

void close_input_file(AVFormatContext** ctx) {
  if (!ctx || !*ctx) return;
  AVIOContext* pb = (*ctx)->pb;
  const bool ours = ((*ctx)->flags & AVFMT_FLAG_CUSTOM_IO) && IsOurs(pb);
  avformat::avformat_close_input(ctx);
  if (ours) FreeWidePathIo(pb);
}

}  // namespace vantor
