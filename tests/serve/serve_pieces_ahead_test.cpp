// Pieces made ahead on a helper thread: they come in order and whole, whatever their
// number; an answer abandoned early (its client went away) stops the helper even when
// there would be no end of pieces; what the maker throws reaches the writer after the
// pieces made before it.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "serve/pieces_ahead.hpp"

namespace {

using zoprt::serve::LargeText;
using zoprt::serve::PiecesAhead;

std::string expectedText(int pieces) {
  std::string text;
  for (int i = 0; i < pieces; ++i) text += "piece " + std::to_string(i) + ";";
  return text;
}

class PiecesInOrder : public ::testing::TestWithParam<int> {};

TEST_P(PiecesInOrder, ComeWholeAndInTheOrderTheyWereMade) {
  const int count = GetParam();
  int made = 0;
  PiecesAhead pieces(
      [&](LargeText& out) {
        if (made == count) return false;
        out += "piece " + std::to_string(made++) + ";";
        return true;
      },
      64);
  std::string written;
  int given = 0;
  while (const LargeText* piece = pieces.next()) {
    written.append(piece->data(), piece->size());
    ++given;
  }
  EXPECT_EQ(given, count);
  EXPECT_EQ(written, expectedText(count));
  EXPECT_EQ(pieces.next(), nullptr);  // and stays at its end
}

INSTANTIATE_TEST_SUITE_P(Counts, PiecesInOrder, ::testing::Values(0, 1, 2, 3, 1000),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return "Pieces" + std::to_string(param.param);
                         });

TEST(PiecesAhead, AnAnswerAbandonedEarlyStopsItsHelper) {
  std::atomic<int> made{0};
  {
    PiecesAhead pieces(
        [&](LargeText& out) {
          out += "endless";
          ++made;
          return true;
        },
        64, 2);
    ASSERT_NE(pieces.next(), nullptr);
  }
  // The helper made no more than the pieces that may wait, the one given and one more
  // that it was making when it was stopped.
  EXPECT_LE(made.load(), 5);
}

TEST(PiecesAhead, WhatTheMakerThrowsComesAfterThePiecesBeforeIt) {
  int made = 0;
  PiecesAhead pieces(
      [&](LargeText& out) {
        if (made == 2) throw std::runtime_error("the texts went away");
        out += "piece " + std::to_string(made++) + ";";
        return true;
      },
      64);
  std::string written;
  try {
    while (const LargeText* piece = pieces.next()) written.append(piece->data(), piece->size());
    FAIL() << "the maker's failure was not reported";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the texts went away");
  }
  EXPECT_EQ(written, expectedText(2));
}

}  // namespace
