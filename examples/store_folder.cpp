// Stores every file of a folder in one association and prints each file's status.
// usage: store_folder host port folder [calling-title [called-title]]
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "model/ReportError.h"
#include "ul/DimseJobs.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: store_folder host port folder [calling-title [called-title]]\n");
    return 2;
  }
  ErrorHandler = [](int, const char*, int) {};  // the causes come from Failure()
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(argv[3]))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  PDU_Service association;
  association.SetLocalTitle(argc > 4 ? argv[4] : "STORESCU");
  association.SetRemoteTitle(argc > 5 ? argv[5] : "ANY-SCP");
  bool all = StoreFiles(association, argv[1], argv[2], files, [&](const std::string& file, std::optional<uint16_t> status) {
    if (status)
      std::printf("%s: status 0x%04x (%s)\n", file.c_str(), *status, StatusMeaning(CommandCStoreRSP, *status).c_str());
    else
      std::printf("%s: not stored: %s\n", file.c_str(), association.Failure().Describe().c_str());
  });
  return all ? 0 : 1;
}
