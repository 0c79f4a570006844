/*
 * Writes two fixed texts to standard output: the help, held as one constant string, and the
 * version line. The help goes out through fputs and is never treated as a format, while the
 * version text is passed as an argument to a format. Neither function keeps state or reports a
 * failed write. The modes, defaults and exit statuses in the help are plain words, not built from
 * the constants other code uses, so a change of behaviour has to be repeated here by hand.
 */
#include "app/HelpText.h"

#include <cstdio>

#ifndef DICOM_VERSION
// The build may define this macro. It has to be a string literal, because PrintVersion passes it
// for a %s; without it the line reads "dicom unknown".
#define DICOM_VERSION "unknown"
#endif

namespace {

// Adjacent literals join into one string, so each output line needs its own line break at the end
// of its literal; leaving one out runs two lines together. The columns are aligned by hand with
// blanks: descriptions of modes start after 26 characters, those of environment variables after 20
// where the name leaves room.
const char HelpText[] =
    "usage: dicom [-v filename ] | [-l:local_acr_nema] [-r:remote_acr_nema] [-s<e|s|c>|e|f|m] [-1]<host &| port>\n"
    "\n"
    "Modes:\n"
    "  dicom [-e] [-l:CALLING] [-r:CALLED] HOST [PORT [TEXT1 [TEXT2]]]\n"
    "                          C-ECHO (the default); PORT defaults to 104\n"
    "  dicom -f [-l:CALLING] [-r:CALLED] HOST [PORT [LEVEL [PATID [STUDYDATE [SERIES [KEY[=VALUE]...]]]]]]\n"
    "                          Study Root C-FIND; prints every match. KEY is a dictionary\n"
    "                          keyword (PatientName) or gggg,eeee; \"\" skips a word\n"
    "  dicom -m -l:DEST [-r:CALLED] HOST [PORT [LEVEL [PATID [STUDYDATE [SERIES [KEY[=VALUE]...]]]]]]\n"
    "                          Study Root C-MOVE to the AE title DEST (or DICOM_MOVE_DESTINATION)\n"
    "  dicom -t FILE|DIR HOST PORT [CALLING [CALLED]]\n"
    "                          C-STORE of one file, or of every DICOM file under DIR in one\n"
    "                          association; titles default to caller and called\n"
    "  dicom -se [-1] [PORT]   C-ECHO server (port 10004 by default)\n"
    "  dicom -ss [-1] [PORT]   C-STORE server\n"
    "  dicom -sc [-1] [PORT]   C-STORE and C-ECHO server; -1 serves one association\n"
    "  dicom -fL LISTENPORT REMOTEHOST REMOTEPORT [VERBOSITY [RETURNVERBOSITY]]\n"
    "                          forwarding gateway; L is e (plain), p (print classes),\n"
    "                          f (patient ID repair) or b (C-MOVE through a return relay)\n"
    "  dicom -v FILE...        prints the elements of DICOM files\n"
    "  dicom --help | --version\n"
    "\n"
    "Options: -l:TITLE calling AE title, -r:TITLE called AE title (default \"none\"; at most\n"
    "16 characters go on the wire; an empty or all-blank title is refused), -d:TEXT and\n"
    "-p:TEXT accepted without effect. A PORT is 1 to 65535 or a known service name.\n"
    "HOST is an IPv4 or IPv6 address (::1, fe80::1%eth0) or a name, whose addresses of\n"
    "both families are tried in turn; servers and the gateway take IPv4 and IPv6 peers.\n"
    "\n"
    "Environment:\n"
    "  DICOM_TIMEOUT     whole seconds from 1 to 86400 that every receive and send waits\n"
    "                    and that bound connecting (default: 300 s; connecting as the system)\n"
    "  DICOM_MOVE_DESTINATION  the move destination of -m (default: the -l: title)\n"
    "  DICOM_STORE_DIR   folder where -sc and -ss write each received instance as\n"
    "                    <SOP Instance UID>.dcm (default: they keep nothing)\n"
    "  DICOM_DICTIONARY  the data dictionary when there is no dd.txt in the working directory\n"
    "  DICOM_TLS         off (default), on: every connection TLS; for the gateway also\n"
    "                    local (its peers' side) or remote (the remote peer's side)\n"
    "  DICOM_TLS_CERT    PEM certificate of this side; needed to accept TLS\n"
    "  DICOM_TLS_KEY     PEM private key of that certificate\n"
    "  DICOM_TLS_CA      PEM trust anchors (default: the system's); a TLS server given\n"
    "                    them asks every client for a certificate\n"
    "  DICOM_TLS_VERIFY  full (chain and host, default), ca (chain only) or none\n"
    "  DICOM_EXIT        specified (the default) or conventional: the exit statuses below\n"
    "\n"
    "Exit statuses (DICOM_EXIT unset or specified):\n"
    "  clients (-e, -f, -m): 1 success, 0 failure; 2 usage or a bad query key; 3 too many words for -e\n"
    "  -t and the forwarding gateway: 1 whatever the outcome\n"
    "  -v: 0; servers: 16 (10000) on most paths, -se -1: 1 served, 0 listening failed\n"
    "  option errors, a refused title and a bad DICOM_ setting or TLS file: 1; --help, --version: 0\n"
    "Exit statuses (DICOM_EXIT=conventional), every mode:\n"
    "  0 the job done without a failure, 1 any failure a dicom: line names, 2 usage error\n"
    "\n"
    "Added diagnostics go to standard error, one line each, beginning \"dicom: \".\n";

}  // namespace

// The text contains a percent sign, in fe80::1%eth0. As a printf format, its %e would ask for a
// floating-point argument that is not there, so fputs writes the string as it stands. fputs adds
// no line break; the last literal brings its own.
void PrintHelp() { std::fputs(HelpText, stdout); }

// The version is an argument rather than part of the format, so a percent sign in it prints
// unchanged.
void PrintVersion() { std::printf("dicom %s\n", DICOM_VERSION); }
