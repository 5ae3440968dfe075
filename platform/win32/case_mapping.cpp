// Letter case from the Windows API, the mapping the rest of the system uses.
#include "platform/case_mapping.h"

#include <windows.h>

namespace platform {
namespace {

// CharLowerBuffW and CharUpperBuffW work on UTF-16 units: a character outside
// the Basic Multilingual Plane, or a surrogate, keeps its case.
char32_t MapOne(char32_t c, bool upper) {
  if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  WCHAR unit = static_cast<WCHAR>(c);
  if (upper) {
    CharUpperBuffW(&unit, 1);
  } else {
    CharLowerBuffW(&unit, 1);
  }
  return unit;
}

}  // namespace

char32_t LowerChar(char32_t c) { return MapOne(c, false); }
char32_t UpperChar(char32_t c) { return MapOne(c, true); }

}  // namespace platform
