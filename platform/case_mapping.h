// Letter case as the platform maps it: one character to one character (the
// simple mapping), so that a text keeps its length. Characters without a
// mapping, and lone surrogates, come back unchanged.
#pragma once

namespace platform {

char32_t LowerChar(char32_t c);
char32_t UpperChar(char32_t c);

}  // namespace platform
