#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format (the
# root .clang-format) makes of it, and names the file and line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
git ls-files -z -- '*.h' '*.cpp' | xargs -0 clang-format --dry-run --Werror
echo "format: every C++ file is as clang-format makes it"
