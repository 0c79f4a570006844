/*
 * Works out, after a load has failed, one line of text saying why. It opens the file again and
 * goes from the general to the particular: system error, kind of file, then the transfer syntax
 * found in the file meta group, compared with a table of unread syntaxes and with the codec's own
 * list. The first cause found is the one reported, and a general text remains when none fits.
 */
#include "app/LoadFailure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codec/CodecService.h"
#include "ul/ServiceFailure.h"

namespace {

struct SyntaxName {
  const char* UID;
  const char* Name;
};

// Transfer syntaxes a file may carry that no codec here reads.
const SyntaxName UnreadSyntaxes[] = {
    {"1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian"},
    {"1.2.840.10008.1.2.4.100", "MPEG2 Main Profile / Main Level"},
    {"1.2.840.10008.1.2.4.101", "MPEG2 Main Profile / High Level"},
    {"1.2.840.10008.1.2.4.102", "MPEG-4 AVC/H.264 High Profile / Level 4.1"},
    {"1.2.840.10008.1.2.4.103", "MPEG-4 AVC/H.264 BD-compatible High Profile / Level 4.1"},
    {"1.2.840.10008.1.2.4.201", "High-Throughput JPEG 2000 Lossless Only"},
    {"1.2.840.10008.1.2.4.202", "High-Throughput JPEG 2000 with RPCL Options Lossless Only"},
    {"1.2.840.10008.1.2.4.203", "High-Throughput JPEG 2000"},
};

// The transfer syntax UID of the file meta group, read from its explicit VR
// little endian elements; empty when there is none.
std::string MetaTransferSyntax(int fd) {
  // Only the first 4096 bytes are examined; a transfer syntax element that does not lie wholly
  // within them counts as absent.
  unsigned char bytes[4096];
  ssize_t n = pread(fd, bytes, sizeof bytes, 0);
  // 128 preamble bytes and the four letters DICM make 132. The test also catches the -1 of a
  // failed read, so the later conversions of n to size_t never see a negative number.
  if (n < 132 || std::memcmp(bytes + 128, "DICM", 4) != 0) return "";
  size_t at = 132;
  while (at + 8 <= size_t(n)) {
    const unsigned group = bytes[at] | bytes[at + 1] << 8, element = bytes[at + 2] | bytes[at + 3] << 8;
    if (group != 0x0002) break;
    // OB, OW, UN, UT and SQ have two reserved bytes and a 32-bit length, 12 header bytes in all.
    // UI, the type of a transfer syntax UID, does not match and takes the 8-byte header with a
    // 16-bit length.
    const bool longForm = (bytes[at + 4] == 'O' || bytes[at + 4] == 'U' || bytes[at + 4] == 'S') &&
                          (bytes[at + 5] == 'B' || bytes[at + 5] == 'N' || bytes[at + 5] == 'Q' ||
                           bytes[at + 5] == 'T' || bytes[at + 5] == 'W');
    size_t length = longForm ? 0 : (bytes[at + 6] | bytes[at + 7] << 8);
    size_t header = 8;
    if (longForm) {
      if (at + 12 > size_t(n)) break;
      // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
      length = bytes[at + 8] | bytes[at + 9] << 8 | bytes[at + 10] << 16 | size_t(bytes[at + 11]) << 24;
      header = 12;
    }
    if (at + header + length > size_t(n)) break;
    if (element == 0x0010) {
      // Values are padded to an even length: the 19 characters of 1.2.840.10008.1.2.1 arrive with
      // a NUL as the 20th. The padding has to go, or the comparison with the table would fail.
      std::string uid(reinterpret_cast<const char*>(bytes + at + header), length);
      while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
      return uid;
    }
    at += header + length;
  }
  return "";
}

}  // namespace

std::string LoadFailureText(const char* file) {
  // Built before the file is opened, so that no allocation for it comes between a failing open and
  // the reading of errno.
  std::string prefix = "cannot read " + Printable(file) + ": ";
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait; this way it opens and is
  // then named as not a regular file.
  int fd = open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return prefix + std::strerror(errno);
  struct stat info {};
  std::string why;
  if (fstat(fd, &info) != 0)
    why = std::strerror(errno);
  else if (S_ISDIR(info.st_mode))
    why = "a directory";
  else if (!S_ISREG(info.st_mode))
    why = "not a regular file";
  if (why.empty()) {
    std::string syntax = MetaTransferSyntax(fd);
    for (const SyntaxName& unread : UnreadSyntaxes)
      if (syntax == unread.UID) why = "transfer syntax " + syntax + " (" + unread.Name + ") is not read";
    // A negative row means the codec does not list the UID. A listed syntax falls through to the
    // general text, as does a file without one.
    if (why.empty() && !syntax.empty() && FindTransferSyntaxRow(syntax.c_str()) < 0)
      why = "transfer syntax " + Printable(syntax) + " is not known";  // the file's own bytes
    if (why.empty()) why = "not a DICOM file, or damaged";
  }
  close(fd);
  return prefix + why;
}
