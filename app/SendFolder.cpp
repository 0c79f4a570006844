#include "app/SendFolder.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/CauseLines.h"
#include "app/LoadFailure.h"
#include "codec/CodecService.h"
#include "codec/PixelSyntax.h"
#include "model/DICOMObject.h"
#include "model/VR.h"

namespace {

const char* const ImplicitLittle = "1.2.840.10008.1.2";

// The class and syntax of one file: from its meta group when it has one
// naming the class, else from the whole file.
void Classify(CodecService& codec, FolderFile& file) {
  std::unique_ptr<DICOMDataObject> meta(codec.LoadFileMeta(file.Path.c_str()));
  std::string syntax;
  if (meta) {
    file.SOPClass = TextOf(meta->FindVR(0x0002, 0x0002));
    syntax = TextOf(meta->FindVR(0x0002, 0x0010));
  }
  if (file.SOPClass.empty()) {
    std::unique_ptr<DICOMDataObject> whole(codec.LoadFile(file.Path.c_str()));
    if (!whole) {
      file.Skip = LoadFailureText(file.Path.c_str());
      return;
    }
    file.SOPClass = TextOf(whole->FindVR(0x0008, 0x0016));
    syntax = TextOf(whole->FindVR(0x0002, 0x0010));
    if (file.SOPClass.empty()) {
      file.Skip = "cannot read " + file.Path + ": no SOP Class UID (0008,0016)";
      return;
    }
  }
  if (!syntax.empty() && FindTransferSyntaxRow(syntax.c_str()) < 0) {
    file.Skip = LoadFailureText(file.Path.c_str());
    return;
  }
  // Encapsulated pixel data travel only in the syntax they were compressed in.
  file.Syntax = CarriesEncapsulatedPixelData(syntax.c_str()) ? syntax : ImplicitLittle;
}

}  // namespace

std::vector<FolderFile> CollectFolderFiles(const std::string& folder) {
  std::vector<FolderFile> files;
  std::error_code error;
  namespace fs = std::filesystem;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code kind;
    if (it->is_regular_file(kind)) files.push_back(FolderFile{it->path().string(), "", "", ""});
  }
  std::sort(files.begin(), files.end(), [](const FolderFile& a, const FolderFile& b) { return a.Path < b.Path; });
  CodecService codec;
  for (FolderFile& file : files) Classify(codec, file);
  return files;
}
