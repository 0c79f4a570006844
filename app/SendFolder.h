#pragma once
#include <string>
#include <vector>

// The image sender for a folder (-t DIR host port): every DICOM file under it
// in one association.

/// One file found under the folder: its class and the transfer syntax it
/// travels in (its stored one when encapsulated, else implicit VR little
/// endian); Skip says why it is not sent, empty when it is.
struct FolderFile {
  std::string Path;
  std::string SOPClass;
  std::string Syntax;
  std::string Skip;
};

/// The regular files under folder, recursively, in path order, each with its
/// class and syntax from its meta group (or from the whole file when it has none).
std::vector<FolderFile> CollectFolderFiles(const std::string& folder);

/// Stores every DICOM file under folder on host:port in one association that
/// proposes each class with the syntaxes its files need. Other files are
/// skipped with one line each; each failed C-STORE is told as for one file;
/// a summary line counts sent, failed and skipped files. 1 when the peer
/// took every file it was sent (a warning status counts as taken).
int SendFolder(const char* folder, const char* host, const char* port);
