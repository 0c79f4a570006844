// Serves associations one after another (one unless told), writes each data
// set received by C-STORE as DIR/<SOP Instance UID>.dcm and answers its status.
// usage: store_scp port dir [associations]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/ReportError.h"
#include "ul/DimseJobs.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: store_scp port dir [associations]\n");
    return 2;
  }
  ErrorHandler = [](int, const char*, int) {};  // the causes come from Failure()
  CodecService files;
  std::string dir = argv[2], why;
  bool served = ServeStorage(argv[1], [&](DICOMCommandObject&, DICOMDataObject& data) -> uint16_t {
    std::string instance = data.FindText(tag::SOPInstanceUID).value_or("");
    // A UID is digits and dots; anything else must not become a file name.
    if (instance.empty() || instance.find_first_not_of("0123456789.") != std::string::npos) return StatusCannotUnderstand;
    uint16_t status = files.SaveFile(&data, (dir + "/" + instance + ".dcm").c_str(), nullptr, &why) ? StatusSuccess : StatusOutOfResources;
    std::printf("%s: status 0x%04x%s\n", instance.c_str(), status, status ? (": " + why).c_str() : "");
    return status;
  }, argc > 3 ? unsigned(std::atoi(argv[3])) : 1, &why);
  if (!served) std::printf("cannot serve: %s\n", why.c_str());
  return served ? 0 : 1;
}
