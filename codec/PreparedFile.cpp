/*
 * Makes a uniquely named temporary file, fills its start with zeros and keeps it until it is taken
 * over or discarded. Fd is the one sign of ownership: while it is 0 or more, the object must close
 * and unlink the file.
 */
#include "codec/PreparedFile.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

namespace {

std::atomic<unsigned> TemporaryCounter{0};

// Writes bytes zeros from offset 0 in a few calls; the file's offset stays
// at 0 for the writes that follow.
uint64_t WriteZerosAhead(int fd, uint64_t bytes) {
  static const char zeros[64 * 1024] = {};
  iovec pieces[16];
  uint64_t done = 0;
  while (done < bytes) {
    int count = 0;
    uint64_t batch = 0;
    // One call covers at most 16 pieces of 64 KiB, 1 MiB in all. For 100000 bytes it takes two
    // pieces, 65536 and 34464; after a short write the next batch starts at the new done.
    for (; count < 16 && done + batch < bytes; ++count) {
      uint64_t n = bytes - done - batch < sizeof zeros ? bytes - done - batch : sizeof zeros;
      pieces[count] = {const_cast<char*>(zeros), static_cast<size_t>(n)};
      batch += n;
    }
    ssize_t n = pwritev(fd, pieces, count, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  return done;
}

}  // namespace

int CreateExclusiveTemporary(const std::string& stem, std::string& temporary) {
  static thread_local std::minstd_rand random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.%08x.tmp", static_cast<long>(getpid()),
                  TemporaryCounter++, static_cast<unsigned>(random()));
    temporary = stem + suffix;
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a name collision is worth another try; other errors return at once with errno intact.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool PreparedFile::Prepare(const std::string& folder, uint64_t bytes) {
  // Without this, preparing twice would leak the earlier descriptor and leave its file behind.
  Discard();
  Fd = CreateExclusiveTemporary(folder + "/.received", Path);
  if (Fd < 0) {
    Path.clear();
    return false;
  }
  Ahead = WriteZerosAhead(Fd, bytes < kMostAhead ? bytes : kMostAhead);
  return true;
}

void PreparedFile::Discard() {
  if (Fd < 0) return;
  close(Fd);
  unlink(Path.c_str());
  Fd = -1;
  Path.clear();
  Ahead = 0;
}

int PreparedFile::TakeOver(std::string& path, uint64_t& writtenAhead) {
  int fd = Fd;
  path = Path;
  writtenAhead = Ahead;
  // From here the destructor no longer removes the file. It is already writtenAhead bytes long, so
  // shorter content leaves zeros after it unless the file is cut.
  Fd = -1;
  Path.clear();
  Ahead = 0;
  return fd;
}
