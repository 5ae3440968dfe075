/*
 * Looks up values in a version block, a tree of nodes that each hold a key, a value and child
 * nodes. FindVersionValue parses the root, then follows a backslash-separated path, with FindChild
 * scanning one level of children per path part. ParseNode does the bounds checks for each node,
 * and the later steps rely on the positions it returns. The two query functions copy the value
 * found, either as raw bytes or converted from UTF-16 to UTF-8.
 */
#include "formats/pe/version_block.h"

#include <algorithm>

namespace formats {
namespace {

using Block = std::span<const std::uint8_t>;

// Does no bounds check: the caller must know that `at + 2` is within the block.
std::uint16_t U16(Block block, std::size_t at) {
  return static_cast<std::uint16_t>(block[at] | block[at + 1] << 8);
}

// Offsets inside the block are aligned from its start.
std::size_t Align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// Positions count from the start of the block, not of the node. `children` may lie at or past
// `end`, which means there are none.
struct Node {
  std::size_t end;         // one past the node's last byte
  std::size_t key;         // first UTF-16 unit of the key
  std::size_t key_units;   // without the NUL
  std::size_t value;       // first byte of the value
  std::size_t value_size;  // clamped to the node
  std::size_t children;    // where the first child would begin
  bool text;
};

// The node at `at`, which must end by `limit`; a root longer than the block is
// cut to it instead.
std::optional<Node> ParseNode(Block block, std::size_t at, std::size_t limit, bool root) {
  // The first test keeps the subtraction from wrapping. Six bytes hold the three 16-bit fields
  // before the key: node length, value length and type.
  if (at > limit || limit - at < 6) return std::nullopt;
  std::size_t length = U16(block, at);
  if (root) length = std::min(length, limit - at);
  if (length < 6 || length > limit - at) return std::nullopt;

  Node node;
  node.end = at + length;
  node.key = at + 6;
  std::size_t nul = node.key;
  for (;; nul += 2) {
    // `nul` advances only after two bytes were found to be left, so it never passes `end` and the
    // subtraction cannot wrap.
    if (node.end - nul < 2) return std::nullopt;  // the key runs past the node
    if (U16(block, nul) == 0) break;
  }
  node.key_units = (nul - node.key) / 2;
  node.text = U16(block, at + 4) == 1;
  // The stated length counts UTF-16 units for text and bytes otherwise: 10 means 20 bytes or 10.
  const std::size_t value_size = std::size_t{U16(block, at + 2)} * (node.text ? 2 : 1);
  // In a root with a 15-unit key the NUL is at 6 + 30 = 36, so the value starts at 38 rounded up
  // to 40.
  node.value = std::min(Align4(nul + 2), node.end);
  node.value_size = std::min(value_size, node.end - node.value);
  // Uses the stated size, not the clamped one: a value claiming more than the node holds puts
  // `children` past the end, so its bytes are not parsed as nodes.
  node.children = Align4(node.value + value_size);
  return node;
}

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

// Ignores case for A to Z only; other letters must match exactly.
bool KeyMatches(Block block, const Node& node, const std::u16string& key) {
  if (node.key_units != key.size()) return false;
  for (std::size_t n = 0; n < key.size(); ++n) {
    if (AsciiLower(U16(block, node.key + 2 * n)) != AsciiLower(key[n])) return false;
  }
  return true;
}

// The first match wins among equal keys. A parsed child is at least six bytes long, so each step
// moves forward and the walk ends.
std::optional<Node> FindChild(Block block, const Node& parent, const std::u16string& key) {
  for (std::size_t at = parent.children; at < parent.end;) {
    const auto child = ParseNode(block, at, parent.end, false);
    if (!child) return std::nullopt;  // a zero length or a child past its parent ends the walk
    if (KeyMatches(block, *child, key)) return child;
    at = Align4(child->end);
  }
  return std::nullopt;
}

void AppendUtf16(char32_t cp, std::u16string* out) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(cp));
  }
}

// UTF-8 to UTF-16; a malformed sequence gives U+FFFD for its first byte.
std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // 9 marks a byte that cannot start a sequence: a continuation byte, or one from 0xF8 up.
    const std::size_t extra = b0 < 0x80   ? 0
                              : b0 < 0xC0 ? 9
                              : b0 < 0xE0 ? 1
                              : b0 < 0xF0 ? 2
                              : b0 < 0xF8 ? 3
                                          : 9;
    char32_t cp = extra == 0 ? b0 : b0 & (0x3F >> extra);
    bool valid = extra <= 3 && text.size() - i > extra;
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      valid = (b & 0xC0) == 0x80;
      cp = cp << 6 | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // `valid` must be tested first: `extra` may be 9, and kMin has four entries.
    if (valid && cp >= kMin[extra] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
      AppendUtf16(cp, &out);
      i += extra + 1;
    } else {
      out.push_back(u'\xFFFD');
      // Moves on one byte only, so a stray continuation byte left behind yields its own U+FFFD.
      ++i;
    }
  }
  return out;
}

void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// Empty path parts are skipped, so "\" or an empty path gives the root's own value, and doubled or
// trailing backslashes change nothing. A part that is not found empties `node` and ends the loop.
std::optional<VersionValue> FindVersionValue(Block block, std::string_view sub_block) {
  auto node = ParseNode(block, 0, block.size(), true);
  for (std::size_t from = 0; node && from <= sub_block.size();) {
    const std::size_t at = std::min(sub_block.find('\\', from), sub_block.size());
    if (at > from) node = FindChild(block, *node, ToUtf16(sub_block.substr(from, at - from)));
    from = at + 1;
  }
  if (!node) return std::nullopt;
  return VersionValue{block.subspan(node->value, node->value_size), node->text};
}

bool QueryVersionBinary(Block block, std::string_view sub_block, std::vector<std::uint8_t>* value) {
  const auto found = FindVersionValue(block, sub_block);
  if (!found) return false;
  value->assign(found->bytes.begin(), found->bytes.end());
  return true;
}

// Does not look at the node's text flag: any value is read as UTF-16 up to its first NUL, and an
// odd last byte is ignored. An empty value succeeds with an empty string; a missing one leaves
// `value` untouched.
bool QueryVersionString(Block block, std::string_view sub_block, std::string* value) {
  const auto found = FindVersionValue(block, sub_block);
  if (!found) return false;
  const Block bytes = found->bytes;
  value->clear();
  for (std::size_t at = 0; at + 2 <= bytes.size(); at += 2) {
    const char32_t unit = U16(bytes, at);
    if (unit == 0) break;
    char32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 4 <= bytes.size() &&
        U16(bytes, at + 2) >= 0xDC00 && U16(bytes, at + 2) <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step below skips the low
      // half, which would otherwise be read as a lone surrogate.
      cp = 0x10000 + ((unit - 0xD800) << 10) + (U16(bytes, at + 2) - 0xDC00);
      at += 2;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(cp, value);
  }
  return true;
}

}  // namespace formats
