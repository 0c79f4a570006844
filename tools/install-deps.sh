#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing: Debian
# packages through apt-get when run as root, otherwise a message naming them.
set -u
missing=()
need() { # package, test command
  if ! eval "$2" >/dev/null 2>&1; then missing+=("$1"); fi
}
need cmake            'command -v cmake'
need g++              'command -v g++'
need make             'command -v make'
need dpkg-dev         'command -v dpkg-shlibdeps'   # make package
need lintian          'command -v lintian'          # package check
need groff-base       'command -v groff'            # man page check
need libssl-dev       'test -f /usr/include/openssl/ssl.h'   # DICOM over TLS (-DDICOM_TLS=OFF builds without)
need openssl          'command -v openssl'          # test certificates
need libgtest-dev     'test -f /usr/include/gtest/gtest.h'
need libgmock-dev     'test -f /usr/include/gmock/gmock.h'
need libbenchmark-dev 'test -f /usr/include/benchmark/benchmark.h'
need dcmtk            'command -v storescp && command -v dcmqrscp && command -v dcmdump && command -v dump2dcm'
need python3-pydicom  '/usr/bin/python3 -c "import pydicom"'
need doxygen          'command -v doxygen'          # make doc
need procps           'command -v ps'
need clang-14         'command -v clang++-14'
need libclang-rt-14-dev 'ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a'

[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null && apt-get install -y -qq "${missing[@]}" >/dev/null || {
    echo "apt-get could not install: ${missing[*]}" >&2; exit 1; }
  exit 0
fi
echo "missing test dependencies; install these Debian packages: ${missing[*]}" >&2
echo "  sudo apt-get install ${missing[*]}" >&2
exit 1
