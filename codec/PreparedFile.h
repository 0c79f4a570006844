#pragma once
#include <cstdint>
#include <string>

/// Opens a new file named stem plus a unique suffix under a name nobody else
/// holds: O_EXCL with O_CREAT refuses any name that exists, a link included,
/// so the bytes never go where a planted link points. The descriptor, or -1
/// with errno set; the name is returned in temporary.
int CreateExclusiveTemporary(const std::string& stem, std::string& temporary);

/// A temporary file made ready in a folder before the data set it is to hold
/// has arrived, so that writing the file once it has arrived costs as little
/// as it can: the file exists already, and its first pages are written ahead
/// with zeros (making the page cache's pages is most of what a write costs),
/// so the file's bytes only overwrite them. Its name starts with a dot and
/// can never be a kept file's. SaveFile takes it over; a file never taken
/// over is removed with the object.
class PreparedFile {
 public:
  /// The most written ahead: beyond this the receive would wait for it.
  static constexpr uint64_t kMostAhead = 4u << 20;

  PreparedFile() = default;
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;
  ~PreparedFile() { Discard(); }

  /// Creates the file in folder and writes up to bytes zeros ahead (no more
  /// than kMostAhead; a failed write ahead only leaves less written); false,
  /// nothing made, when the file cannot be created.
  bool Prepare(const std::string& folder, uint64_t bytes);
  /// Removes the file when it was made and not taken over.
  void Discard();
  bool Ready() const { return Fd >= 0; }

  /// For SaveFile: hands over the descriptor, the name and the bytes written
  /// ahead; the object is then empty.
  int TakeOver(std::string& path, uint64_t& writtenAhead);

 private:
  int Fd = -1;
  std::string Path;
  uint64_t Ahead = 0;
};
