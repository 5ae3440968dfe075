#!/bin/bash
# The run and the helper module stay portable: they include the C++ standard
# library and the project's own headers, and no OS header.
set -euo pipefail
cd "$(dirname "$0")/.."
STANDARD='algorithm|array|chrono|cstddef|cstdint|cstdio|cstdlib|cstring|ctime|functional|map|memory|optional|string|string_view|utility|vector|set|sstream|limits|cctype|atomic|system_error|thread|mutex|tuple|type_traits|variant|unordered_map|unordered_set|charconv|iterator'
bad=$(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' run/*.{h,cpp} common/*.{h,cpp} |
  grep -vE "<($STANDARD)>" || true)
bad+=$(grep -HnE '_WIN32|__linux__|#[[:space:]]*include[[:space:]]*"platform/(posix|win32)/' run/* common/* || true)
if [ -n "$bad" ]; then
  echo "run/ and common/ must include no OS header:"
  echo "$bad"
  exit 1
fi
echo "core headers: portable"
