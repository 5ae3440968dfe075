// Letter case from ICU's Unicode simple case mapping. It does not depend on
// the process locale (a C locale would map ASCII only), and it maps letters
// one to one as Windows' CharLowerBuffW and CharUpperBuffW do.
#include "platform/case_mapping.h"

#include <unicode/uchar.h>

namespace platform {

char32_t LowerChar(char32_t c) {
  if (c > 0x10FFFF) return c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

char32_t UpperChar(char32_t c) {
  if (c > 0x10FFFF) return c;
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

}  // namespace platform
