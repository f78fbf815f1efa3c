// The byte-level text helpers every module shares: the UTF-8 check and percent-encoding.
#include <gtest/gtest.h>

#include "core/percent_encode.hpp"
#include "core/utf8.hpp"

namespace vandrel {
namespace {

TEST(Utf8, WellFormedOnlyWithoutOverlongsSurrogatesOrCutSequences) {
  const struct {
    const char* name;
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ascii", "plain text", true},
      {"two bytes", "caf\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9D\x84\x9E", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"cut at the end", "ok\xC3", false},
      {"lone continuation", "\x80", false},
      {"missing continuation", "\xE2\x82x", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
      {"nul is a character", std::string_view("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.name;
}

// The decoder reads shapes only: callers that want well-formed text ask valid_utf8.
TEST(Utf8, DecoderStepsOverEachSequenceAndKeepsOverlongValues) {
  const std::string_view text = "a\xC3\xA9\xC0\xA0\xF0\x9D\x84\x9E";
  std::size_t i = 0;
  std::vector<char32_t> seen;
  while (i < text.size()) {
    const auto cp = decode_utf8(text, i);
    ASSERT_TRUE(cp) << i;
    seen.push_back(*cp);
  }
  EXPECT_EQ(seen, (std::vector<char32_t>{U'a', U'\u00E9', U' ', U'\U0001D11E'}));
  std::size_t at = 0;
  EXPECT_FALSE(decode_utf8("\xE2\x82", at));
  EXPECT_EQ(at, 0u);
}

TEST(PercentEncode, ComponentKeepsOnlyUnreservedAndSpellsDotSegments) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"org-1_a.b~", "org-1_a.b~"},
      {"a b/c?d#e", "a%20b%2Fc%3Fd%23e"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"%", "%25"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode_component(in), out) << in;
}

TEST(PercentEncode, TheCallersRuleDecidesWhatIsEncoded) {
  const auto only_slashes = [](unsigned char c) { return c == '/'; };
  EXPECT_EQ(percent_encode("a/b c\xFF", only_slashes), "a%2Fb c\xFF");
  EXPECT_EQ(percent_encode("\x01\xFF", [](unsigned char) { return true; }), "%01%FF");
}

}  // namespace
}  // namespace vandrel
