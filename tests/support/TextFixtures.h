#pragma once
// What a shell command printed and what a file holds, as text, for tests
// that judge the tool's files with DCMTK's tools.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace fixture {

/// The standard output of command run by the shell; empty when it cannot run.
inline std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof block, pipe)) > 0) out.append(block, n);
  pclose(pipe);
  return out;
}

/// Every byte of the file at path; empty when it cannot be read.
inline std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace fixture
