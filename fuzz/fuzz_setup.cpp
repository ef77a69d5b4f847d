// Fuzz target: the input is a whole setup file.
//
// - The record reader splits it; every record must lie inside the input.
// - The header check runs on it for both protocols.
// - A send reads it from a file in memory (a memfd, opened by its /proc name) and sets
//   what it holds in a scripted printer that accepts every variable (and refuses
//   identifiers whose high byte is 0xEE), on this thread, for both protocols; its events
//   must be a well-formed transfer report, and a file refused before its first record
//   (one with a record without identifier, say) sets nothing.
// - Every record that reads back is written again and read once more; it must come back
//   unchanged.

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <zoprtobj/zoprtobj.hpp>

#include "fuzz_support.hpp"
#include "quicksetup/setup_file.hpp"
#include "support/scripted_backend.hpp"

namespace {

using zofuzz::require;

// The process-wide ground: a scripted printer that accepts variables, a window for the
// events, and a file in memory.
struct Ground {
  zotest::ScriptedPort port;
  IWindow window;
  int fd = -1;
  std::string file;

  Ground() {
    port->setResponder([](const zotest::RecordedRequest& request) {
      if (request.command != 0x904F || request.request.size() < 2 || request.request[0] == 0xEE)
        return zotest::failure(50001);
      return zotest::reply(zotest::Bytes(request.request.begin(), request.request.begin() + 2));
    });
    fd = memfd_create("fuzz_setup", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    file = "/proc/self/fd/" + std::to_string(fd);
  }
  ~Ground() { close(fd); }
};

Ground& ground() {
  static Ground instance;
  return instance;
}

void checkReader(const std::uint8_t* data, std::size_t size) {
  zo::setup::RecordReader reader(std::span<const std::uint8_t>(data, size));
  while (auto record = reader.next()) {
    require(record->value.empty() || (record->value.data() >= data &&
                                      record->value.data() + record->value.size() <= data + size));
    // A record that reads back is written again and must be read as it was.
    const unsigned char id[2] = {record->idHigh, record->idLow};
    if (!zo::setup::readsBack(id, record->value)) continue;
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    require(out != nullptr);
    require(zo::setup::writeRecord(out, id, record->value));
    std::fclose(out);
    zo::setup::RecordReader again(
        std::span<const std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer), length));
    auto back = again.next();
    require(back && back->idHigh == id[0] && back->idLow == id[1] &&
            std::equal(back->value.begin(), back->value.end(), record->value.begin(),
                       record->value.end()));
    require(!again.next());
    std::free(buffer);
  }
}

void checkHeader(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> copy(data, data + size);
  for (std::uint32_t type : {0u, 1u}) {
    ZoPrtObj printer(type, IString("FUZZ"), IString("FUZZ"), ZoPrtObj::netAccessNone);
    std::FILE* file = fmemopen(copy.empty() ? nullptr : copy.data(), copy.size(), "rb");
    if (file == nullptr) continue;
    const unsigned char verdict = printer.verifyQuickSetupFile(file);
    require(verdict == 0 || verdict == 2);
    if (verdict == 0) require(std::ftell(file) == 0);
    std::fclose(file);
  }
}

void checkSend(const std::uint8_t* data, std::size_t size) {
  Ground& g = ground();
  if (ftruncate(g.fd, 0) != 0) std::abort();
  if (size != 0 && pwrite(g.fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  const unsigned step = size == 0 ? 1 : data[size - 1] % 5;  // 0 included
  for (std::uint32_t type : {0u, 1u}) {
    g.port->clearRecord();
    ZoPrtObj printer(type, IString(g.port.server().c_str()), IString(g.port.port().c_str()),
                     ZoPrtObj::netAccessNone);
    printer.bidiQuickSetupThreadFunc(g.window.handle(), IString(g.file.c_str()), nullptr, 0,
                                     nullptr, step, 1);
    // Either one early error and nothing else, or progress, at most one error, then the end.
    std::vector<IWindowEvent> events;
    while (auto event = g.window.pollEvent()) events.push_back(*event);
    require(!events.empty());
    if (events.back().kind == 0x8001) {
      require(events.size() == 1);
      // A file refused before the loop set nothing.
      require(g.port->requestCount() == 0);
      continue;
    }
    require(events.back().kind == 10 && events.back().code == 0);
    unsigned errors = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      require(events[i].kind == 9 || events[i].kind == 0x8001);
      if (events[i].kind == 0x8001) ++errors;
      require(events[i].data.asPointer() == &printer);
    }
    require(errors <= 1);
  }
  g.port->clearRecord();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkReader(data, size);
  checkHeader(data, size);
  checkSend(data, size);
  return 0;
}
