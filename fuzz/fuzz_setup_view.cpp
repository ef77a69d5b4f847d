// Fuzz target: the input is a setup file as `zoprt setup` and the dashboard check it.
//
// - The check either refuses the file with an offset inside it, or accepts it; an
//   accepted file's records lie inside the input, back to back with their terminators.
// - An accepted origin line is written again; that note holds no ':' and reads back as
//   the same origin.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "setup_file_view.hpp"

namespace {

using zofuzz::require;
namespace setupfile = zoprt::setupfile;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  setupfile::Contents contents;
  try {
    contents = setupfile::parse(bytes);
  } catch (const setupfile::DamagedFile& damage) {
    require(damage.offset() <= size);
    return 0;
  }
  std::size_t at = contents.protocol.size();
  for (const auto& record : contents.records) {
    require(record.offset == at);
    require(record.offset + 2 + record.value.size() < size);
    at = record.offset + 2 + record.value.size() + 1;
  }
  if (contents.origin) {
    const std::string note = setupfile::originNote(*contents.origin);
    require(note.find(':') == std::string::npos);
    const setupfile::Contents again = setupfile::parse(contents.protocol + note);
    require(again.origin && again.origin->backend == contents.origin->backend &&
            again.origin->model == contents.origin->model &&
            again.origin->uri == contents.origin->uri &&
            again.origin->time == contents.origin->time &&
            again.origin->variables == contents.origin->variables);
  }
  return 0;
}
