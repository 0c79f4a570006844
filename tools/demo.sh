#!/usr/bin/env bash
# The tool's main job on loopback.
set -u
tool=${1:-build/dicom}
"$tool"
echo "exit status $?"
