// Text and path helpers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/module2.h"
#include "platform/case_mapping.h"

namespace module2 {
namespace {

// Decodes one UTF-8 sequence at `i`; invalid bytes come back as themselves so
// that every text round-trips unchanged.
char32_t Decode(const std::string& s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Gives the low six bits of the continuation byte `k` places on, or -1 both past the end and for
  // another kind of byte, so a sequence cut short fails just as a malformed one does.
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // C0 and C1 could only spell values under 0x80, which take one byte, so they match no branch
  // here and come out as lone bytes.
  if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2) {
    const int c1 = cont(1);
    if (c1 >= 0) {
      i += 2;
      return (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
    }
  } else if ((b0 & 0xF0) == 0xE0) {
    const int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      const char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
      // Refuses overlong forms: E0 80 AF would give 0x2F, so its three bytes are returned one at a
      // time instead.
      if (cp >= 0x800) {
        i += 3;
        return cp;
      }
    }
  } else if ((b0 & 0xF8) == 0xF0) {
    const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      const char32_t cp =
          (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) | char32_t(c3);
      // Four bytes must be needed and the value must exist in Unicode: F4 90 80 80 would give
      // 0x110000 and is refused.
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        i += 4;
        return cp;
      }
    }
  }
  // Just one byte is used up after a failed match, so a good character right behind a bad byte is
  // still read whole: E9 followed by "a" gives 0xDCE9, then "a".
  ++i;
  return 0xDC00 | b0;  // a lone byte, kept as a marker that encodes back to it
}

void Encode(char32_t cp, std::string& out) {
  // Has to come before the length branches: the marker 0xDCE9 goes back to the single byte E9,
  // where the three-byte branch would write three.
  if ((cp & 0xFF00) == 0xDC00 && (cp & 0xFF) >= 0x80) {
    out += static_cast<char>(cp & 0xFF);
  } else if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // The 16 bits are split 4, 6 and 6: 0x20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

template <typename Map>
std::string MapCase(const std::string& text, Map map) {
  std::string out;
  out.reserve(text.size());
  // Decode moves `i` on, so the loop has no step of its own. The mapped character may take more or
  // fewer bytes than the source, which is why the text is rebuilt and not changed in place.
  for (std::size_t i = 0; i < text.size();) Encode(map(Decode(text, i)), out);
  return out;
}

// Character position (from 1) of the byte offset `offset`.
std::size_t CharPosition(const std::string& text, std::size_t offset) {
  // `offset` must fall on the start of a character, or the cut sequence would be counted byte by
  // byte. Offset 0 gives position 1.
  return CharCount(text.substr(0, offset)) + 1;
}

}  // namespace

std::size_t Utf8SequenceLength(const unsigned char* bytes, std::size_t size) {
  if (size == 0) return 0;
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Narrowing the second byte is enough, because with the lead byte it holds the high bits that
  // decide whether a value is overlong, a surrogate or too large.
  unsigned char low = 0x80, high = 0xBF;  // what the second byte may be
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // below: overlong
    if (lead == 0xED) high = 0x9F;  // above: surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // below: overlong
    if (lead == 0xF4) high = 0x8F;  // above: past U+10FFFF
  } else {
    return 0;  // a continuation byte, C0, C1 (overlong), or F5 to FF
  }
  // The length is compared first, so no byte past `size` is read.
  if (length > size || bytes[1] < low || bytes[1] > high) return 0;
  for (std::size_t j = 2; j < length; ++j) {
    if ((bytes[j] & 0xC0) != 0x80) return 0;
  }
  return length;
}

std::string SafeText(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(bytes + i, text.size() - i);
    // One byte is shown and skipped at a time, so a cut sequence E2 82 appears as "<E2><82>".
    if (length == 0 || bytes[i] < 0x20 || bytes[i] == 0x7F) {
      shown += '<';
      shown += kHex[bytes[i] >> 4];
      shown += kHex[bytes[i] & 0xF];
      shown += '>';
      ++i;
      continue;
    }
    // Decode advances a copy, since `i` must still mark the start of the character when its bytes
    // are appended below.
    std::size_t at = i;
    const char32_t code = Decode(text, at);
    // C1 controls (NEL among them), the line and paragraph separators, and
    // the marks that set or reverse the direction of text.
    const bool turns = (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
                       code == 0x061C || code == 0x200E || code == 0x200F ||
                       (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
    if (turns) {
      shown += "<U+";
      // Four digits are enough because the codes chosen above all lie under 0x10000; 0x85 is shown
      // as "<U+0085>".
      for (int shift = 12; shift >= 0; shift -= 4) shown += kHex[(code >> shift) & 0xF];
      shown += '>';
    } else {
      shown.append(text, i, length);
    }
    i += length;
  }
  return shown;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  // Empty or all-space text ends here; after this the search from the other end is sure to find a
  // character.
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Letter case as the platform maps it; the lone-byte markers are surrogates,
// which no mapping changes.
std::string LowerCase(const std::string& text) { return MapCase(text, platform::LowerChar); }
std::string UpperCase(const std::string& text) { return MapCase(text, platform::UpperChar); }

std::size_t CharCount(const std::string& text) {
  std::size_t count = 0;
  // A byte outside any valid sequence counts as one character, in step with how CharMid walks the
  // text.
  for (std::size_t i = 0; i < text.size(); ++count) Decode(text, i);
  return count;
}

std::string CharMid(const std::string& text, std::size_t first, std::size_t count) {
  std::size_t i = 0;
  // A `first` of 0 acts like 1, and one past the end leaves nothing to copy.
  for (std::size_t n = 1; n < first && i < text.size(); ++n) Decode(text, i);
  const std::size_t begin = i;
  // Stops at the end of the text, so a `count` that is too large gives a shorter result, not an
  // error.
  for (std::size_t n = 0; n < count && i < text.size(); ++n) Decode(text, i);
  return text.substr(begin, i - begin);
}

bool IsBlank(const std::string& text) { return Trim(text).empty(); }

bool SameText(const std::string& a, const std::string& b) {
  // Spaces at the ends do not count, so two blank texts are the same text.
  return Trim(LowerCase(a)) == Trim(LowerCase(b));
}

std::string ParentFolder(const std::string& path) {
  const auto p = path.rfind('\\');
  // At least two characters must stand before the last backslash: "C:\a" gives "C:", without the
  // backslash, while "a\b" gives empty text.
  if (p == std::string::npos || CharPosition(path, p) < 3) return std::string();
  return path.substr(0, p);
}

std::string FileNameOf(const std::string& path) {
  auto p = path.rfind('\\');
  // A slash separates only when the path has no backslash at all: "a\b/c" gives "b/c". A path that
  // ends in its separator gives an empty name.
  if (p == std::string::npos) p = path.rfind('/');
  if (p == std::string::npos) return path;
  return path.substr(p + 1);
}

std::string ExtensionOf(const std::string& name) {
  if (IsBlank(name)) return std::string();
  const auto p = name.rfind('.');
  if (p == std::string::npos) return std::string();
  // The result has no dot and is in lower case: "a.tar.GZ" gives "gz", and a name ending in a dot
  // gives empty text.
  return LowerCase(Trim(name.substr(p + 1)));
}

std::string StripCopyMarker(const std::string& name) {
  const auto p = name.find("].");
  // Leaves room for at least one character of name, the bracket and one character inside it:
  // "a[1].txt" just passes, with "]" at position 4.
  if (p == std::string::npos || CharPosition(name, p) < 4) return name;
  const auto q = name.rfind('[', p);
  // A bracket at the very start is kept, since removing it would leave only the extension:
  // "[12].txt" stays as it is.
  if (q == std::string::npos || q == 0) return name;
  // Drops everything from "[" to "]" and keeps the dot: "file[1].txt" becomes "file.txt".
  return name.substr(0, q) + name.substr(p + 1);
}

std::string PluralForm(std::uint64_t count, const std::string& one, const std::string& many) {
  return count == 1 ? one : many;
}

std::string Counted(std::uint64_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + PluralForm(count, one, many);
}

std::string ReplaceIgnoringCase(const std::string& text, const std::string& what,
                                const std::string& with) {
  // An empty `what` would match at the same place for ever, as `from` would never advance.
  if (what.empty()) return text;
  // Placeholders are ASCII, so an ASCII-only fold keeps byte offsets aligned.
  auto fold = [](std::string s) {
    for (auto& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return s;
  };
  const std::string folded_text = fold(text);
  const std::string folded_what = fold(what);
  std::string out;
  std::size_t from = 0;
  // Matches are found in the folded copy, but the text between them is copied from the original
  // and keeps its case. The search resumes behind each match and never looks at `with`, so a
  // replacement that contains `what` is not replaced again.
  for (auto at = folded_text.find(folded_what); at != std::string::npos;
       at = folded_text.find(folded_what, from)) {
    out.append(text, from, at - from);
    out += with;
    from = at + what.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace module2
