// Letter case from ICU's Unicode simple case mapping. ICU's mapping does not
// depend on the process locale, whereas glibc's towlower maps ASCII only in
// the C locale and Turkish I's differently in a Turkish one.
//
// Windows maps a letter only when the mapping goes both ways: it leaves
// alone the characters whose Unicode mapping lands on a letter that maps back
// to something else (U+0130 "İ" -> "i" -> "I", U+0131 "ı", U+00B5 "µ", U+03C2
// "ς", U+017F "ſ", the Kelvin sign). The same rule applies here.
#include "platform/case_mapping.h"

#include <unicode/uchar.h>

namespace platform {
namespace {

bool IsCodePoint(char32_t c) { return c <= 0x10FFFF; }

}  // namespace

char32_t LowerChar(char32_t c) {
  if (!IsCodePoint(c)) return c;
  const auto code = static_cast<UChar32>(c);
  const UChar32 lower = u_tolower(code);
  return lower != code && u_toupper(lower) == code ? static_cast<char32_t>(lower) : c;
}

char32_t UpperChar(char32_t c) {
  if (!IsCodePoint(c)) return c;
  const auto code = static_cast<UChar32>(c);
  const UChar32 upper = u_toupper(code);
  return upper != code && u_tolower(upper) == code ? static_cast<char32_t>(upper) : c;
}

}  // namespace platform
