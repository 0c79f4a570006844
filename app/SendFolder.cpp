#include "app/SendFolder.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/CauseLines.h"
#include "app/ClientSupport.h"
#include "app/SendImage.h"
#include "app/Settings.h"
#include "app/LoadFailure.h"
#include "app/TlsSetting.h"
#include "codec/CodecService.h"
#include "codec/PixelSyntax.h"
#include "model/DICOMObject.h"
#include "model/VR.h"
#include "ul/PDU_Service.h"
#include "ul/Storage.h"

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

namespace {

// At most 128 contexts fit the odd identifiers 1 to 255.
constexpr size_t MaxContexts = 128;

struct Counts {
  unsigned Sent = 0, Failed = 0, Skipped = 0;
  unsigned NotTaken = 0;  ///< files the peer did not take (a warning status counts as taken)
};

void SaySkipped(const std::string& why, Counts& counts) {
  SayWhy(why + "; skipped");
  ++counts.Skipped;
}

// One file on the association: loaded, put on the context of its class that
// can carry it, stored and told as one file is.
void SendOne(PDU_Service& service, RunTimeClassStorage& storage, const FolderFile& file, Counts& counts) {
  DICOMDataObject* data = service.LoadFile(file.Path.c_str());
  if (!data) {
    Progress("failed to load %s\n", file.Path.c_str());
    SayWhy(LoadFailureText(file.Path.c_str()));
    ++counts.Failed;
    ++counts.NotTaken;
    return;
  }
  const UID sopClass(file.SOPClass.c_str());
  if (!service.ChooseContext(data, sopClass)) {
    SaySkipped(file.Path + ": " + service.Failure().Describe(), counts);
    delete data;
    return;
  }
  storage.SetUID(sopClass);
  std::string why;
  bool taken = false;
  const bool stored = StoreAndTell(storage, service, data, why, &taken);
  if (!taken) ++counts.NotTaken;
  delete data;
  if (!stored) Progress("failed to send DICOM image\n");
  if (!why.empty()) SayWhy(file.Path + ": " + why);
  ++(stored ? counts.Sent : counts.Failed);
}

}  // namespace

int SendFolder(const char* folder, const char* host, const char* port) {
  std::vector<FolderFile> files = CollectFolderFiles(folder);
  PDU_Service service;
  service.SetTls(ModeTls());
  service.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
  service.SetLocalTitle(SenderCallingTitle);
  service.SetRemoteTitle(SenderCalledTitle);
  // One context for each class and syntax the files need, in the order first met.
  std::vector<std::pair<std::string, std::string>> contexts;
  for (FolderFile& file : files) {
    if (!file.Skip.empty()) continue;
    const std::pair<std::string, std::string> pair{file.SOPClass, file.Syntax};
    if (std::find(contexts.begin(), contexts.end(), pair) != contexts.end()) continue;
    if (contexts.size() == MaxContexts) {
      file.Skip = file.Path + ": class " + file.SOPClass + " in " + file.Syntax + " is beyond the " +
                  std::to_string(MaxContexts) + " contexts one association can propose";
      continue;
    }
    contexts.push_back(pair);
    service.AddPresentationContext(UID(pair.first.c_str()), {pair.second});
  }

  Counts counts;
  const bool connected = !contexts.empty() && service.Connect(host, port);
  if (!contexts.empty() && !connected) {
    Progress("failed to connect\n");
    SayFailure(service);
  }
  RunTimeClassStorage storage;
  for (const FolderFile& file : files) {
    if (!file.Skip.empty()) {
      SaySkipped(file.Skip, counts);
    } else if (!connected || service.IsFinished()) {
      ++counts.Failed;  // the association is gone; told once, above or when it ended
      ++counts.NotTaken;
    } else {
      SendOne(service, storage, file, counts);
    }
  }
  if (connected) CloseAndSay(service);
  SayWhy(std::string(folder) + ": " + std::to_string(counts.Sent) + " sent, " + std::to_string(counts.Failed) +
         " failed, " + std::to_string(counts.Skipped) + " skipped");
  return counts.NotTaken == 0 && (contexts.empty() || connected) ? 1 : 0;
}
