// The packed texts of a poll: every part reads back byte for byte, with or without the
// fleet's dictionary, whatever the text (empty, short, long, unlike the dictionary, not
// UTF-8); texts like the dictionary come out much smaller; a dictionary is the first
// sample long enough and then stays.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serve/packed_text.hpp"

namespace {

using zoprt::serve::PackedText;
using zoprt::serve::TextDictionary;

std::string statusLike(int pages) {
  std::string text = R"({"alerts":[)";
  for (int i = 0; i < 6; ++i)
    text += R"({"alert":6209,"message":"input source state","parameter":)" +
            std::to_string(256 * i + 1) + R"(,"source":)" + std::to_string(i) + "},";
  text += R"({"alert":0}],"counters":[{"name":"pages printed","unit":"impressions","value":)" +
          std::to_string(pages) + "}]}";
  return text;
}

struct PackCase {
  const char* name;
  std::vector<std::string> parts;
};

class ServePackedTexts : public ::testing::TestWithParam<PackCase> {};

TEST_P(ServePackedTexts, ReadBackExactlyWithAndWithoutADictionary) {
  const auto& parts = GetParam().parts;
  auto dictionary = std::make_shared<const std::string>(statusLike(1000));
  for (const auto& with : {std::shared_ptr<const std::string>(), dictionary}) {
    PackedText packed = parts.size() == 1 ? PackedText::pack({parts[0]}, with)
                        : parts.size() == 2
                            ? PackedText::pack({parts[0], parts[1]}, with)
                            : PackedText::pack({parts[0], parts[1], parts[2]}, with);
    std::size_t total = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      EXPECT_EQ(packed.unpack(k), parts[k]) << "part " << k << (with ? " with" : " without");
      total += parts[k].size();
    }
    EXPECT_EQ(packed.size(), total);
    EXPECT_LE(packed.packedSize(), total);  // never larger than the text itself
    const auto all = packed.unpackAll();
    for (std::size_t k = parts.size(); k < PackedText::kMostParts; ++k) EXPECT_EQ(all[k], "");
  }
}

std::string noise(std::size_t n) {
  std::string out;
  unsigned x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out += static_cast<char>(x >> 16);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ServePackedTexts,
    ::testing::ValuesIn(std::vector<PackCase>{
        {"Null", {"null"}},
        {"Empty", {""}},
        {"LikeTheDictionary", {statusLike(1234)}},
        {"ThreeParts", {statusLike(7), "[]", "null"}},
        {"PartsThatAreEmpty", {"", statusLike(8), ""}},
        {"RandomBytesThatDoNotDeflate", {noise(5000)}},
        {"LongerThanADeflateWindow", {std::string(100000, 'x') + statusLike(3)}},
    }),
    [](const ::testing::TestParamInfo<PackCase>& param) { return std::string(param.param.name); });

TEST(ServePackedText, TextsLikeTheDictionaryBecomeSmall) {
  TextDictionary dictionary;
  const std::string first = statusLike(1000);
  const auto chosen = dictionary.get(first);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, first);
  // The dictionary stays the first text, whatever comes after it.
  EXPECT_EQ(dictionary.get(statusLike(2000)), chosen);
  const std::string later = statusLike(1001);
  const PackedText packed = PackedText::pack({later}, chosen);
  EXPECT_LT(packed.packedSize() * 8, later.size()) << packed.packedSize() << " of " << later.size();
  EXPECT_EQ(packed.unpack(), later);
}

TEST(ServePackedText, ASampleTooShortMakesNoDictionary) {
  TextDictionary dictionary;
  EXPECT_FALSE(dictionary.get("null"));
  EXPECT_TRUE(dictionary.get(statusLike(1)));
}

}  // namespace
