/*
 * Tests how the tool picks its data dictionary file. The first tests hand environment values and
 * program paths as plain strings to the functions that build candidate paths, so no file or
 * process state decides the result, and ExecutablePath() is compared with the running program. The
 * ToolDictionary tests then run LoadToolDictionary() on real files. That depends on the working
 * directory and DICOM_DICTIONARY, which belong to the whole process, so the fixture sets both
 * before each test and puts them back after it.
 */
#include "app/DictionaryPath.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "model/RTC.h"

namespace {

namespace fs = std::filesystem;

TEST(DictionaryPath, CandidatesInOrder) {
  struct Case {
    // A pointer and not a string, so that an unset variable (nullptr) and an empty one can be
    // separate cases.
    const char* environment;
    std::string executable;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, "/opt/dicom/bin/dicom", {"dd.txt", "/opt/dicom/bin/../share/dicom/dd.txt"}},
      {"", "/opt/dicom/bin/dicom", {"dd.txt", "/opt/dicom/bin/../share/dicom/dd.txt"}},  // empty counts as unset
      {"/etc/my.txt", "/opt/dicom/bin/dicom", {"dd.txt", "/etc/my.txt"}},  // the variable replaces the installed file
      {"relative.txt", "/usr/bin/dicom", {"dd.txt", "relative.txt"}},
      {nullptr, "", {"dd.txt"}},  // /proc/self/exe not readable
      {nullptr, "dicom", {"dd.txt"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DictionaryCandidates(c.environment, c.executable), c.expected)
        << (c.environment ? c.environment : "(unset)") << " " << c.executable;
}

TEST(DictionaryPath, SourceTreeOnlyForATreeItWasBuiltIn) {
  struct Case {
    std::string executable, buildTree, sourceTree, expected;
  };
  // A trailing slash on either tree changes nothing: /src/build/ with /src/ still gives
  // /src/dd.txt with one slash. The match goes by whole path components: the text
  // /src/build2/dicom starts with /src/build, yet the result is empty.
  const Case cases[] = {
      {"/src/build/dicom", "/src/build", "/src", "/src/dd.txt"},
      {"/src/build/sub/dicom", "/src/build/", "/src/", "/src/dd.txt"},
      {"/src/build2/dicom", "/src/build", "/src", ""},  // a sibling is not the build tree
      {"/usr/bin/dicom", "/src/build", "/src", ""},     // installed
      {"/src/build/dicom", "", "", ""},                 // a build that set neither
  };
  for (const Case& c : cases)
    EXPECT_EQ(SourceTreeDictionary(c.executable, c.buildTree, c.sourceTree), c.expected) << c.executable;
}

TEST(DictionaryPath, ExecutablePathIsThisProgram) {
  std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  // Compares file identity and not the spelling of the two paths.
  EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

// Runs each case in a scratch working directory, with the variable set or not;
// each dictionary file names (0010,0010) after itself, so the lookup tells which was read.
class ToolDictionary : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() replaces the X characters in place, so this has to be a writable array.
    char name[] = "/tmp/dictionary_path_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    old_ = fs::current_path();
    fs::current_path(dir_);
    const char* env = std::getenv("DICOM_DICTIONARY");
    hadEnv_ = env != nullptr;
    // Copied, because the pointer from getenv() need not stay valid across the setenv() and
    // unsetenv() calls that follow.
    if (env) oldEnv_ = env;
    unsetenv("DICOM_DICTIONARY");
  }
  void TearDown() override {
    // Leave the scratch directory before deleting it, or the process would be left in a working
    // directory that no longer exists.
    fs::current_path(old_);
    fs::remove_all(dir_);
    if (hadEnv_)
      setenv("DICOM_DICTIONARY", oldEnv_.c_str(), 1);
    else
      unsetenv("DICOM_DICTIONARY");
  }
  // Returns the full path, so that a test can put it in DICOM_DICTIONARY whatever the working
  // directory is.
  std::string Write(const std::string& name, const std::string& keyword) {
    std::string path = (dir_ / name).string();
    FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "(0010,0010) VR=\"PN\" Keyword=\"%s\"\n", keyword.c_str());
    std::fclose(f);
    return path;
  }
  static std::string Loaded(RTC& dictionary) {
    char description[256];
    if (!dictionary.LookupType(0x0010, 0x0010, description)) return "(none)";
    return description;
  }
  fs::path dir_, old_;
  // Tells an unset variable from an empty one, which oldEnv_ alone could not.
  bool hadEnv_ = false;
  std::string oldEnv_;
};

// Both files hold a usable entry, so the search order alone decides which name is found.
TEST_F(ToolDictionary, WorkingDirectoryComesFirst) {
  Write("dd.txt", "Here");
  setenv("DICOM_DICTIONARY", Write("env.txt", "FromVariable").c_str(), 1);
  RTC dictionary;
  EXPECT_TRUE(LoadToolDictionary(dictionary));
  EXPECT_EQ(Loaded(dictionary), "Here");
}

TEST_F(ToolDictionary, VariableWhenNoFileHere) {
  struct Case {
    const char* what;
    std::string localContent;  // written as ./dd.txt when not empty
  };
  // A dd.txt that exists but yields no entry counts as not found, and the search goes on to the
  // variable.
  const Case cases[] = {{"no dd.txt", ""}, {"a dd.txt without entries", "# only a comment\n"}};
  setenv("DICOM_DICTIONARY", Write("env.txt", "FromVariable").c_str(), 1);
  for (const Case& c : cases) {
    fs::remove(dir_ / "dd.txt");
    if (!c.localContent.empty()) {
      FILE* f = std::fopen("dd.txt", "w");
      std::fputs(c.localContent.c_str(), f);
      std::fclose(f);
    }
    RTC dictionary;
    EXPECT_TRUE(LoadToolDictionary(dictionary)) << c.what;
    EXPECT_EQ(Loaded(dictionary), "FromVariable") << c.what;
  }
}

TEST_F(ToolDictionary, BuildTreeFindsTheSourceDictionary) {
  // This test program lies in the build tree: the sources' dd.txt names the element.
  RTC dictionary;
  // SetUp() left an empty directory and no variable, so neither of those can supply the entry.
  EXPECT_TRUE(LoadToolDictionary(dictionary));
  EXPECT_EQ(Loaded(dictionary), "PatientName");
  EXPECT_EQ(MissingDictionaryLine(), "");
}

TEST_F(ToolDictionary, NoneFoundLeavesTheDictionaryEmptyAndSaysWhere) {
  // A variable that names a missing file replaces the installed and the source dictionary.
  setenv("DICOM_DICTIONARY", "missing.txt", 1);
  RTC dictionary;
  EXPECT_FALSE(LoadToolDictionary(dictionary));
  EXPECT_EQ(dictionary.Table, nullptr);
  // The line lists the candidates in search order, with the variable's value as it was given.
  EXPECT_EQ(MissingDictionaryLine(),
            "no data dictionary found (tried dd.txt, missing.txt); elements print as Type Unknown; "
            "DICOM_DICTIONARY names the dd.txt to use");
}

}  // namespace
