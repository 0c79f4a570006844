// Sets a file's Patient Name and writes the file again, whole or not at all.
// usage: edit file patient-name [output-file]
#include <cstdio>
#include <memory>
#include <string>

#include "codec/CodecService.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: edit file patient-name [output-file]\n");
    return 2;
  }
  CodecService codec;
  std::unique_ptr<DICOMDataObject> data(codec.LoadFile(argv[1]));
  if (!data) {
    std::printf("cannot read %s as a DICOM file\n", argv[1]);
    return 1;
  }
  std::printf("Patient Name was [%s]\n", data->FindText(tag::PatientName).value_or("").c_str());
  data->SetText(tag::PatientName, argv[2], "PN");
  std::string why;  // written in the syntax it was read in
  if (!codec.SaveFile(data.get(), argc > 3 ? argv[3] : argv[1], nullptr, &why)) {
    std::printf("cannot save: %s\n", why.c_str());
    return 1;
  }
  return 0;
}
