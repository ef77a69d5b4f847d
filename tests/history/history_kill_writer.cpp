// A writer for the kill test: records polls of 20 printers through the Recorder into the
// SQLite store it is given, as fast as the store takes them, and after every batch the
// store has committed prints "committed N" (N the last value of printer P0's counter). It
// runs until it is killed.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "history/recorder.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  namespace h = zoprt::history;
  std::int64_t value = std::atoll(argv[2]);
  try {
    h::Recorder recorder(h::openSqliteStore(argv[1]),
                         h::RecorderOptions{std::chrono::milliseconds(5)});
    for (;;) {
      for (int round = 0; round < 5; ++round) {
        ++value;
        for (int p = 0; p < 20; ++p) {
          h::Json status = {
              {"pageCounts",
               {{"pageCount1", {{"value", value}}}, {"pageCount3", {{"value", value / 2}}}}},
              {"alerts",
               value % 3 == 0
                   ? h::Json::array(
                         {{{"alert", 6101}, {"parameter", p}, {"category", 3}, {"message", "jam"}}})
                   : h::Json::array()}};
          h::Json supplies = h::Json::array({{{"supply", 1}, {"level", value % 100}}});
          recorder.poll(
              {{"localhost", "P" + std::to_string(p)}, "", true, &status, &supplies, value * 1000});
        }
      }
      if (!recorder.flush()) return 1;
      const std::string line = "committed " + std::to_string(value) + "\n";
      if (::write(1, line.data(), line.size()) < 0) return 1;
    }
  } catch (const std::exception& e) {
    const std::string line = std::string("error ") + e.what() + "\n";
    [[maybe_unused]] auto n = ::write(1, line.data(), line.size());
    return 1;
  }
}
