// The pool of texts that outlive their poll: every block keeps its own bytes, whatever
// its size (a step, between steps, past the largest step); a fleet that keeps replacing
// its texts reuses the freed blocks instead of taking more of the system, also when the
// texts are made and freed on different threads, as polls and readers do.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "serve/text_pool.hpp"

namespace {

using zoprt::serve::PooledText;
using zoprt::serve::TextPoolAllocator;
namespace textpool = zoprt::serve::textpool;

TEST(TextPool, EveryBlockKeepsItsOwnBytes) {
  const std::size_t sizes[] = {0, 1, 63, 64, 65, 2403, 4557, 65535, 65536, 65537, 300000};
  std::vector<std::pair<char*, std::size_t>> blocks;
  for (int round = 0; round < 20; ++round)
    for (std::size_t size : sizes) {
      auto* block = static_cast<char*>(textpool::allocate(size));
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
      std::memset(block, static_cast<int>(blocks.size() % 251), size);
      blocks.emplace_back(block, size);
    }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto [block, size] = blocks[i];
    for (std::size_t k = 0; k < size; ++k)
      ASSERT_EQ(static_cast<unsigned char>(block[k]), i % 251) << "block " << i << " byte " << k;
  }
  for (const auto& [block, size] : blocks) textpool::deallocate(block, size);
}

TEST(TextPool, ReplacedTextsReuseTheFreedBlocks) {
  // A fleet of texts of a poll's sizes, each replaced many times by a new one made on
  // another thread: the pool takes no more of the system after the first round.
  constexpr int kTexts = 2000;
  std::vector<std::shared_ptr<PooledText>> fleet(kTexts);
  auto replaceAll = [&](int round) {
    std::thread maker([&] {
      for (int i = 0; i < kTexts; ++i) {
        auto text = std::allocate_shared<PooledText>(TextPoolAllocator<PooledText>());
        text->assign(2400 + static_cast<std::size_t>((i + round) % 5), 'c');
        *text += std::to_string(i);
        fleet[static_cast<std::size_t>(i)] = std::move(text);
      }
    });
    maker.join();
  };
  replaceAll(0);
  replaceAll(1);
  const std::size_t regions = textpool::usage().regionBytes;
  for (int round = 2; round < 30; ++round) replaceAll(round);
  EXPECT_LE(textpool::usage().regionBytes, regions + 1024 * 1024);
  for (int i = 0; i < kTexts; ++i) {
    const PooledText& text = *fleet[static_cast<std::size_t>(i)];
    ASSERT_EQ(text.substr(text.size() - std::to_string(i).size()), std::to_string(i).c_str());
  }
  fleet.clear();
}

}  // namespace
