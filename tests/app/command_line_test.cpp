// Parser and dispatch of the command line, with fake drivers that log their calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Settings.h"

namespace {

// One line per driver call, in call order. The fakes capture nothing, so what they record and
// count lives at namespace scope, and ResetFakes must clear it before a run.
std::string Log;
int EchoServerTrueCalls;  // the fake echo server returns true this many times, then false
// Calls since ResetFakes; the third one throws.
int StoreServerCalls;

// Thrown by the fake store server to get out of the server loop, which its return value of 1 does
// not end.
struct StopLoop {};

void Record(const std::string& call) { Log += call + "\n"; }

// Tells a null list ("-") from an empty one ("[]"), so a row can require that a driver got no list
// at all, as "-f h" does with "QueryClient(h,104,0,-)".
std::string WordList(int count, char** words) {
  if (words == nullptr) return "-";
  std::string list = "[";
  for (int i = 0; i < count; ++i) list += std::string(i ? " " : "") + words[i];
  return list + "]";
}

// The entries fill DriverTable by position, so their order must follow its members. The return
// values help to tell a passed-on result from a fixed status: the forwarding fake returns 0 where
// its rows expect 1, and the view fake returns 1 where its rows expect 0.
const DriverTable Fakes{
    [](const char* listen, const char* host, const char* port, int verbosity, char letter) {
      Record(std::string("ForwardListener(") + listen + "," + host + "," + port + "," + std::to_string(verbosity) +
             "," + letter + ")");
      return 0;
    },
    [](const char* file, const char* host, const char* port) {
      Record(std::string("SendImage(") + file + "," + host + "," + port + ")");
      return 1;
    },
    [] {
      // The server fakes get no port argument. They log the global ListenPort, which shows what
      // the parser had stored by the time of the call.
      Record("EchoServer(" + std::string(ListenPort) + ")");
      // Tests the old value, then decrements: from 2 the calls return 1, 1 and 0, so a repeating
      // "-se" logs three lines. The counter is then -1, and a further run needs ResetFakes.
      return EchoServerTrueCalls-- > 0 ? 1 : 0;
    },
    [](const char* host, const char* port, const char* text1, const char* text2) {
      Record(std::string("EchoClient(") + host + "," + port + "," + text1 + "," + text2 + ")");
      return 1;
    },
    [](const char* host, const char* port, int count, char** words) {
      Record(std::string("QueryClient(") + host + "," + port + "," + std::to_string(count) + "," +
             WordList(count, words) + ")");
      return 1;
    },
    [] {
      Record("StoreServer(" + std::string(ListenPort) + ")");
      // The call is recorded before the throw, so the log holds three lines when the loop is left.
      if (++StoreServerCalls == 3) throw StopLoop{};
      return 1;
    },
    [](const char* host, const char* port, int count, char** words) {
      Record(std::string("MoveClient(") + host + "," + port + "," + std::to_string(count) + "," +
             WordList(count, words) + ")");
      return 0;
    },
    [] {
      Record("StoreEchoListener(" + std::string(ListenPort) + ")");
      return 0;
    },
    [] {
      Record("StoreEchoServer(" + std::string(ListenPort) + ")");
      return 1;
    },
    [](const char* file) {
      Record(std::string("ViewFile(") + file + ")");
      return 1;
    },
};

const std::string Usage =
    "usage: dicom [-v filename ] | [-l:local_acr_nema] [-r:remote_acr_nema] [-s<e|s|c>|e|f|m] [-1]<host &| port>\n";
const std::string Garbled = "garbled command line\n";
// The extended help is expected on stdout, while the usage text that comes with it goes to stderr.
const std::string FindHelp =
    "Extended options (C-FIND):\nTEST -f host port QUERYLEVEL PATID STUDYDATE SERIESNUMBER\n";
const std::string MoveHelp =
    "Extended options (C-MOVE):\nTEST -m -l:LOCALAE(dest) host port QUERYLEVEL PATID STUDYDATE SERIESNUMBER\n";
// The longest option value that is stored whole, even though only 16 characters of a title go on
// the wire. Title20 is the shortest one refused, and it serves for port words as well.
const std::string Title19 = "ABCDEFGHIJKLMNOPQRS";
const std::string Title20 = Title19 + "T";

// One command line and what it must lead to. A row may stop after status: err and out then stay
// empty and are still compared, so leaving them out demands silence on both streams. Members are
// filled in order, so a row that gives settings has to write err and out first.
struct Case {
  std::vector<std::string> words;  // after the program name
  std::string calls;
  int status;
  std::string err = "";
  std::string out = "";
  // LocalAETitle|RemoteAETitle|ListenPort|StoreHandlerEnabled|ReturnVerbosity, checked when given
  std::string settings = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// A failing row is then shown as the command line it stands for.
void PrintTo(const Case& c, std::ostream* os) {
  *os << "dicom";
  for (const auto& w : c.words) *os << " " << w;
}

// Reads the globals as the run left them. Fields the command line did not touch show the defaults,
// "none|none|10004|0|0" in all.
std::string Settings() {
  return std::string(LocalAETitle) + "|" + RemoteAETitle + "|" + ListenPort + "|" +
         std::to_string(StoreHandlerEnabled) + "|" + std::to_string(ReturnVerbosity);
}

// Heap copies of the words and an argv of exactly argc entries with no
// terminator, so the sanitizer build catches any read past a word or the list.
struct Argv {
  std::vector<char*> words;
  explicit Argv(const std::vector<std::string>& args) {
    words.push_back(strdup("dicom"));
    for (const auto& w : args) words.push_back(strdup(w.c_str()));
  }
  // Frees the pointers kept in words. Call hands out a separate array, so a parser that moved
  // entries about in argv would not change what is freed here.
  ~Argv() {
    for (char* w : words) free(w);
  }
  int Call() {
    std::unique_ptr<char*[]> argv(new char*[words.size()]);
    std::copy(words.begin(), words.end(), argv.get());
    return RunCommandLine(static_cast<int>(words.size()), argv.get(), Fakes);
  }
};

// Must come before each run: the parser writes to global settings and the fakes use up their
// counters, so a row would otherwise depend on the one before it.
void ResetFakes() {
  ResetSettings();
  Log.clear();
  EchoServerTrueCalls = 2;
  StoreServerCalls = 0;
}

// For runs that return. An exception from Call would skip both GetCaptured calls and leave the
// streams redirected, which is why the loop test below uses Argv directly.
int RunWords(const std::vector<std::string>& words, std::string* err, std::string* out) {
  Argv argv(words);
  ResetFakes();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  int status = argv.Call();
  *out = testing::internal::GetCapturedStdout();
  *err = testing::internal::GetCapturedStderr();
  return status;
}

// Carries no state of its own; the four tables below each instantiate it. A row's index becomes
// part of its test name, so a row inserted in the middle renames those after it.
class CommandLine : public testing::TestWithParam<Case> {};

TEST_P(CommandLine, CallsDriversAndEndsWithStatus) {
  const Case& c = GetParam();
  std::string err, out;
  int status = RunWords(c.words, &err, &out);
  // An empty calls string is a check too: it requires that no driver ran.
  EXPECT_EQ(Log, c.calls);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(err, c.err);
  EXPECT_EQ(out, c.out);
  // Empty can stand for "not given", because the text from Settings() has its separators even when
  // all titles are empty.
  if (!c.settings.empty()) {
    EXPECT_EQ(Settings(), c.settings);
  }
}

// Client modes. Without a port word the port is 104. The query and move drivers get their words
// from two places before the host, so the host is at index 2 whatever precedes it: "dicom -l:ME -f
// h 11 STUDY" has 6 entries, and the driver gets 5, starting at "-l:ME". With nothing after the
// port they get count 0 and a null list. Status 1 or 0 after a call is the fake's own result; a
// refused port gives 0 without a call.
const Case Clients[] = {
    {{}, "", 2, Usage},
    {{"h"}, "EchoClient(h,104,,)\n", 1, "", "", "none|none|10004|0|0"},
    {{"/e", "h"}, "EchoClient(h,104,,)\n", 1},
    {{"-E", "h", "105"}, "EchoClient(h,105,,)\n", 1},
    {{"h", "105", "one"}, "EchoClient(h,105,one,)\n", 1},
    {{"h", "105", "one", "two"}, "EchoClient(h,105,one,two)\n", 1},
    {{"-e", "a", "b", "c", "d", "e"}, "", 3, Garbled + Usage},
    {{"-f", "-e", "h"}, "EchoClient(h,104,,)\n", 1},  // the last mode wins
    {{"-l:ME", "-r:ARCHIVE", "h"}, "EchoClient(h,104,,)\n", 1, "", "", "ME|ARCHIVE|10004|0|0"},
    {{"-d:x", "-p:y", "-l:A", "h"}, "EchoClient(h,104,,)\n", 1, "", "", "A|none|10004|0|0"},
    // a title needs a character other than a blank; a word shorter than the value offset gives an empty one
    {{"-l:", "h"}, "", 1, "dicom: calling AE title \"\" is empty; a title needs a character other than a blank\n"},
    {{"-l", "-r", "h"}, "", 1, "dicom: calling AE title \"\" is empty; a title needs a character other than a blank\n"},
    {{"-l:ME", "-r:   ", "h"}, "", 1,
     "dicom: called AE title \"   \" is only blanks; a title needs a character other than a blank\n"},
    {{"-lxTITLE", "h"}, "EchoClient(h,104,,)\n", 1, "", "", "TITLE|none|10004|0|0"},
    {{"-l:" + Title19, "h"}, "EchoClient(h,104,,)\n", 1,
     "dicom: calling AE title \"" + Title19 + "\" is longer than 16 characters; \"ABCDEFGHIJKLMNOP\" goes on the wire\n",
     "", Title19 + "|none|10004|0|0"},
    {{"-r:ABCDEFGHIJKLMNOPQ", "h"}, "EchoClient(h,104,,)\n", 1,
     "dicom: called AE title \"ABCDEFGHIJKLMNOPQ\" is longer than 16 characters; \"ABCDEFGHIJKLMNOP\" goes on the "
     "wire\n"},
    {{"--verbose"}, "", 1, "unknown option: -\n" + Usage},
    {{"-l:" + Title20, "h"}, "", 1, "option value too long: -l:" + Title20 + "\n" + Usage, "", "none|none|10004|0|0"},
    {{"-r:" + Title20, "h"}, "", 1, "option value too long: -r:" + Title20 + "\n" + Usage},
    {{"-f"}, "", 2, Usage, FindHelp},
    {{"-m"}, "", 2, Usage, MoveHelp},
    {{"-f", "h"}, "QueryClient(h,104,0,-)\n", 1},
    {{"-f", "h", "104", "-x"}, "QueryClient(h,104,5,[dicom -f h 104 -x])\n", 1},  // words after the host are positional
    {{"-l:ME", "-f", "h", "11", "STUDY"}, "QueryClient(h,11,5,[-l:ME -f h 11 STUDY])\n", 1},
    {{"/l:ME", "/f", "h", "11", "STUDY"}, "QueryClient(h,11,5,[/l:ME /f h 11 STUDY])\n", 1},
    // words past the series number are query keys: a bad one is a usage error, before any driver runs
    {{"-f", "h", "11", "S", "1", "2", "3", "x"}, "", 2,
     "dicom: query key \"x\" is not in the data dictionary (a keyword such as PatientName, or gggg,eeee)\n"},
    {{"-m", "h", "11", "S", "1", "2", "3", "", "0010,0010=A"}, "", 2,
     "dicom: query key \"0010,0010\" is not in the data dictionary (a keyword such as PatientName, or gggg,eeee)\n"},
    {{"-f", "h", "11", "S", "1", "2", "3", ""}, "QueryClient(h,11,9,[dicom -f h 11 S 1 2 3 ])\n", 1},
    {{"-m", "-l:DEST", "h", "11", "PATIENT", "1"}, "MoveClient(h,11,6,[-m -l:DEST h 11 PATIENT 1])\n", 0},
    {{"-m", "h", "11"}, "MoveClient(h,11,0,-)\n", 0},
    // a port word is 1 to 65535 or a known service; refused before any driver runs, as a failed client
    {{"h", "70000"}, "", 0, "dicom: port \"70000\" is neither a number from 1 to 65535 nor a service name this system knows\n"},
    {{"-f", "h", "104x"}, "", 0, "dicom: port \"104x\" is neither a number from 1 to 65535 nor a service name this system knows\n"},
    {{"-m", "h", "0", "PATIENT"}, "", 0, "dicom: port \"0\" is neither a number from 1 to 65535 nor a service name this system knows\n"},
    {{"h", "-1"}, "", 0, "dicom: port \"-1\" is neither a number from 1 to 65535 nor a service name this system knows\n"},
};
INSTANTIATE_TEST_SUITE_P(Clients, CommandLine, testing::ValuesIn(Clients));

// Unknown and incomplete options, and the view mode. A bare "-" or "-s" reports the zero that ends
// the word as its letter, so those messages contain a zero byte and need an explicit length:
// "unknown option: " is 16 characters, plus the zero and the newline makes 18. After "-v" the
// remaining words are file names, even "-e".
const Case Options[] = {
    {{"-x"}, "", 1, "unknown option: x\n" + Usage},
    {{"-X", "h"}, "", 1, "unknown option: X\n" + Usage},
    {{"-t", "h"}, "", 1, "unknown option: t\n" + Usage + "dicom: -t is the send entry only with FILE HOST PORT [CALLING [CALLED]] after it\n"},
    {{"-sq"}, "", 1, "error server option: q\n" + Usage},
    {{"-s"}, "", 1, std::string("error server option: \0\n", 23) + Usage},
    {{"-"}, "", 1, std::string("unknown option: \0\n", 18) + Usage},
    // absolute paths are positional words, '/'-options still work
    {{"-v", "/data/ct.dcm"}, "ViewFile(/data/ct.dcm)\n", 0},
    {{"/v", "a", "/b/c", "-e"}, "ViewFile(a)\nViewFile(/b/c)\nViewFile(-e)\n", 0},
    {{"/data/ct.dcm"}, "EchoClient(/data/ct.dcm,104,,)\n", 1},
    {{"/x"}, "", 1, "unknown option: x\n" + Usage},
    {{"-v"}, "", 0},
};
INSTANTIATE_TEST_SUITE_P(Options, CommandLine, testing::ValuesIn(Options));

// Server modes. "-1" asks for a single round: "-se" then ends with the driver's result, 1, and
// otherwise repeats until the driver returns 0 and ends with 10000. "-ss" and "-sc" end with 10000
// either way, but "-sc" calls a different driver with "-1" than without. In the last row "-sc"
// takes over the mode, yet StoreHandlerEnabled stays 1 from "-ss". A plain "-ss" with a usable
// port is left to the loop test, because it does not return.
const Case Servers[] = {
    // the fake echo server says true twice, then false
    {{"-se"}, "EchoServer(10004)\nEchoServer(10004)\nEchoServer(10004)\n", 10000, "", "", "none|none|10004|0|0"},
    {{"-SE", "2000"}, "EchoServer(2000)\nEchoServer(2000)\nEchoServer(2000)\n", 10000},
    {{"-se", "-1"}, "EchoServer(10004)\n", 1},
    {{"-1", "-se", "2000"}, "EchoServer(2000)\n", 1},
    {{"-se", "a", "b"}, "", 10000, Garbled + Usage},
    {{"-se", Title20}, "", 1, "option value too long: " + Title20 + "\n" + Usage, "", "none|none|10004|0|0"},
    {{"-ss", "-1"}, "StoreServer(10004)\n", 10000, "", "", "none|none|10004|1|0"},
    {{"-ss", "a", "b"}, "", 10000, "dicom: the store server (-ss) takes one word at most, the port to listen on; 2 given\n", "", "none|none|10004|1|0"},
    {{"-sc"}, "StoreEchoListener(10004)\n", 10000},
    {{"-SC", "-1", "3000"}, "StoreEchoServer(3000)\n", 10000},
    {{"-1", "-sc"}, "StoreEchoServer(10004)\n", 10000},
    {{"-sc", "a", "b"}, "", 10000, "dicom: the store-and-echo server (-sc) takes one word at most, the port to listen on; 2 given\n"},
    // a port word that cannot be listened on ends the mode as listening failing does
    {{"-sc", "-1", "111120"}, "", 10000, "dicom: port \"111120\" is neither a number from 1 to 65535 nor a service name this system knows\n"},
    {{"-se", "-1", "0"}, "", 0, "dicom: port \"0\" is neither a number from 1 to 65535 nor a service name this system knows\n"},
    {{"-se", "104x"}, "", 10000, "dicom: port \"104x\" is neither a number from 1 to 65535 nor a service name this system knows\n"},
    {{"-ss", "+5"}, "", 10000, "dicom: port \"+5\" is neither a number from 1 to 65535 nor a service name this system knows\n"},
    {{"-ss", "-sc", "-1"}, "StoreEchoServer(10004)\n", 10000, "", "", "none|none|10004|1|0"},
};
INSTANTIATE_TEST_SUITE_P(Servers, CommandLine, testing::ValuesIn(Servers));

// Forwarding and sending are recognised by the first word together with the number of words after
// it; the first character of that word may be other than a dash. "xFB 2000 host 104 3 4" forwards
// with letter B, verbosity 3 and ReturnVerbosity 4. With too few words "-fe" is parsed as "-f" and
// a hint is added, so "-fe 2000" queries host 2000 on port 104. A send title of 17 characters is
// refused here, while "-l:" and "-r:" only warn about one. The send fake receives no titles, so
// those rows judge them by stderr and status.
const Case SpecialEntries[] = {
    {{"-fe", "2000", "host", "104"}, "ForwardListener(2000,host,104,0,e)\n", 1, "", "", "none|none|2000|0|0"},
    {{"xFB", "2000", "host", "104", "3", "4"}, "ForwardListener(2000,host,104,3,B)\n", 1, "", "",
     "none|none|2000|0|4"},
    {{"-fp", "2000", "host", "104", "2", "5", "extra"}, "ForwardListener(2000,host,104,2,p)\n", 1},
    {{"-fe", "2000", "host"}, "", 1, Usage + "dicom: -fe is the forwarding entry only with LISTENPORT REMOTEHOST REMOTEPORT [VERBOSITY [RETURNVERBOSITY]] after it\n"},  // no remote port
    {{"-fe", Title20, "host", "104"}, "", 1, "option value too long: " + Title20 + "\n" + Usage},
    {{"-fe", "2000"}, "QueryClient(2000,104,0,-)\n", 1, "dicom: -fe is the forwarding entry only with LISTENPORT REMOTEHOST REMOTEPORT [VERBOSITY [RETURNVERBOSITY]] after it\n"},  // needs three words
    {{"-fx", "h", "11", "S"}, "QueryClient(h,11,5,[dicom -fx h 11 S])\n", 1},  // not a forwarding letter
    {{"-t", "file", "host", "104"}, "SendImage(file,host,104)\n", 1},
    {{"ST", "file", "host", "104", "more"}, "SendImage(file,host,104)\n", 1},
    {{"-T", "file", "host"}, "", 1, Usage + "dicom: -T is the send entry only with FILE HOST PORT [CALLING [CALLED]] after it\n"},  // no port
    // the send entry's titles: a fifth word alone keeps "called"; one of 17 characters is refused
    {{"-t", "f", "h", "1", "ME", "ARCHIVE"}, "SendImage(f,h,1)\n", 1},
    {{"-t", "f", "h", "1", "ABCDEFGHIJKLMNOPQ"}, "", 1,
     "dicom: the send entry's calling AE title \"ABCDEFGHIJKLMNOPQ\" is longer than 16 characters\n"},
    {{"-t", "f", "h", "1", "ME", "ABCDEFGHIJKLMNOPQ"}, "", 1,
     "dicom: the send entry's called AE title \"ABCDEFGHIJKLMNOPQ\" is longer than 16 characters\n"},
    {{"-t", "f", "h", "1", " "}, "", 1,
     "dicom: the send entry's calling AE title \" \" is only blanks; a title needs a character other than a blank\n"},
    {{"-t", "f", "h", "1", "ME", ""}, "", 1,
     "dicom: the send entry's called AE title \"\" is empty; a title needs a character other than a blank\n"},
    // a title that looks like an option still goes as given, with a warning
    {{"-t", "f", "h", "1", "-l:ME", "-r:ARCHIVE"}, "SendImage(f,h,1)\n", 1,
     "dicom: the send entry's calling AE title \"-l:ME\" looks like an option; the send entry takes its titles as "
     "plain words and sends it as given\n"
     "dicom: the send entry's called AE title \"-r:ARCHIVE\" looks like an option; the send entry takes its titles as "
     "plain words and sends it as given\n"},
    {{"-t", "f", "h", "104x"}, "", 1, "dicom: port \"104x\" is neither a number from 1 to 65535 nor a service name this system knows\n"},
    {{"-fe", "0", "h", "104"}, "", 1, "dicom: port \"0\" is neither a number from 1 to 65535 nor a service name this system knows\n"},
    {{"-fe", "2000", "h", "65536"}, "", 1, "dicom: port \"65536\" is neither a number from 1 to 65535 nor a service name this system knows\n"},
};
INSTANTIATE_TEST_SUITE_P(SpecialEntries, CommandLine, testing::ValuesIn(SpecialEntries));

// Shows that the store server is called again after it returns, with the same port each time. The
// exception from the third call is the only way out, so there is no status to check.
TEST(CommandLineLoop, StoreServerIsCalledForEver) {
  // The empty string stands for a command line without a port word, where 10004 is expected.
  for (const std::string port : {"", "2000"}) {
    Argv argv(port.empty() ? std::vector<std::string>{"-ss"} : std::vector<std::string>{"-ss", port});
    ResetFakes();
    // The exception passes through RunCommandLine. Argv lives outside this statement, so the words
    // are still freed at the end of the loop body.
    EXPECT_THROW(argv.Call(), StopLoop);
    std::string call = "StoreServer(" + (port.empty() ? std::string("10004") : port) + ")\n";
    EXPECT_EQ(Log, call + call + call);
    // The setting is made by the run itself, since ResetFakes restored the defaults just before,
    // and it is still in place after the throw.
    EXPECT_EQ(StoreHandlerEnabled, 1);
  }
}

}  // namespace
