// Fuzz target: a receive, from the printer's variable replies through writing the setup
// file. The input describes the printer's answer to each variable read in turn:
//
//   offset  size  content
//   0       1     bit 0: the protocol (0 BIDI, 1 AUGBIDI); bits 1-3: the progress step
//                 (0 included)
//   1       ...   one answer per variable, in list order, until the input ends; the
//                 variables after it fail with 50001
//
//   answer byte c  what follows         the printer's answer
//   c < 0xF0       c bytes              the identifier echoed, then those bytes
//   0xF0           u16 big-endian n, n  the same with a long value (past the transport's
//                  bytes                4096-byte block, past the writer's 40 bytes)
//   0xF1           2 bytes              those two bytes as the whole reply (a wrong echo)
//   0xF2           u32 little-endian    that result code and no reply
//   0xF3           -                    one byte only
//   other          -                    result 640
//
// The receive runs on this thread into a fresh name in a folder of its own (in memory,
// under /dev/shm, where there is one). Its events must form a transfer report, and the
// file must be there exactly when the report is a success, holding the header and the
// values as the printer gave them, which the record reader must read back.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <zoprtobj/zoprtobj.hpp>

#include "fuzz_support.hpp"
#include "quicksetup/setup_file.hpp"
#include "support/scripted_backend.hpp"
#include "transport/byte_reader.hpp"

namespace {

using zofuzz::require;
using zotest::Bytes;

struct Answer {
  std::uint32_t result = 0;
  Bytes reply;
  bool gives = false;  // a reply that echoes the identifier: the variable is read
};

struct Ground {
  zotest::ScriptedPort port;
  IWindow window;
  std::string folder;
  std::string file;
  // The current input's variable list and answers, by list index. The answer is found
  // by the identifier asked for, so that the transport's second request for a long
  // reply gets the same answer.
  const ZoPrtObj::OMVARIABLE* list = nullptr;
  std::size_t count = 0;
  std::vector<Answer> answers;

  Ground() {
    port->setResponder([this](const zotest::RecordedRequest& request) {
      if (request.command != 0x904E || request.request.size() != 2) return zotest::failure(50001);
      std::size_t index = 0;
      while (index < count &&
             (list[index].id[0] != request.request[0] || list[index].id[1] != request.request[1]))
        ++index;
      if (index >= answers.size()) return zotest::failure(50001);
      zotest::ScriptedAnswer answer = zotest::reply(answers[index].reply);
      answer.result = answers[index].result;
      return answer;
    });
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/fuzz_receive.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    file = folder + "/setup.dat";
  }
  ~Ground() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

Ground& ground() {
  static Ground instance;
  return instance;
}

// The printer's answers that the input describes, for the variables of `list`.
std::vector<Answer> answersOf(zo::ByteReader& in, const ZoPrtObj::OMVARIABLE* list,
                              std::size_t count) {
  std::vector<Answer> out;
  for (std::size_t i = 0; i < count && !in.atEnd(); ++i) {
    Answer answer;
    const std::uint8_t c = in.u8();
    auto echoed = [&](std::size_t length) {
      const std::span<const std::uint8_t> value = in.bytes(std::min(length, in.remaining()));
      answer.reply = {list[i].id[0], list[i].id[1]};
      answer.reply.insert(answer.reply.end(), value.begin(), value.end());
      answer.gives = true;
    };
    if (c < 0xF0) {
      echoed(c);
    } else if (c == 0xF0) {
      const std::uint16_t length = in.u16be();
      echoed(length);
    } else if (c == 0xF1) {
      const std::span<const std::uint8_t> two = in.bytes(std::min<std::size_t>(2, in.remaining()));
      answer.reply.assign(two.begin(), two.end());
      answer.gives = answer.reply.size() == 2 && answer.reply[0] == list[i].id[0] &&
                     answer.reply[1] == list[i].id[1];
    } else if (c == 0xF2) {
      // Result 0 with an empty reply is a reply too short to echo: no variable either.
      answer.result = in.remaining() >= 4 ? in.u32le() : 50001;
    } else if (c == 0xF3) {
      answer.reply = {list[i].id[0]};
    } else {
      answer.result = 640;
    }
    out.push_back(std::move(answer));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Ground& g = ground();
  zo::ByteReader in(data, size);
  const std::uint8_t flags = in.u8();
  const std::uint32_t type = flags & 1;
  const unsigned step = (flags >> 1) & 7;
  const ZoPrtObj::OMVARIABLE* list = type == 0 ? ColOMVars : AugOMVars;
  const unsigned count = type == 0 ? 70 : 74;
  g.list = list;
  g.count = count;
  g.answers = answersOf(in, list, count);
  unlink(g.file.c_str());

  ZoPrtObj printer(type, IString(g.port.server().c_str()), IString(g.port.port().c_str()),
                   ZoPrtObj::netAccessNone);
  printer.bidiQuickSetupThreadFunc(g.window.handle(), IString(g.file.c_str()),
                                   const_cast<ZoPrtObj::OMVARIABLE*>(list), count, nullptr, step,
                                   0);
  std::vector<IWindowEvent> events;
  while (auto event = g.window.pollEvent()) events.push_back(*event);
  g.port->clearRecord();

  // Progress, at most one error, then the end; the early failures end with their error.
  require(!events.empty());
  unsigned errors = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const IWindowEvent& e = events[i];
    require(e.data.asPointer() == &printer);
    if (e.kind == 0x8001) ++errors;
    if (i + 1 < events.size()) require(e.kind == 9 || e.kind == 0x8001);
  }
  const bool ended = events.back().kind == 10 && events.back().code == 0;
  require(ended || (events.size() == 1 && errors == 1));
  require(errors <= 1);

  // Whether the receive should have kept a file: every variable read, every value
  // keepable and the file within the size limit.
  bool keepable = g.answers.size() == count;
  std::size_t total = std::string_view(type == 0 ? "BIDI" : "AUGBIDI").size();
  for (std::size_t i = 0; keepable && i < g.answers.size(); ++i) {
    const Answer& a = g.answers[i];
    if (!a.gives || a.result != 0) {
      keepable = false;
      break;
    }
    const std::span<const std::uint8_t> value(a.reply.data() + 2, a.reply.size() - 2);
    keepable = zo::setup::readsBack(list[i].id, value);
    total += value.size() + 3;
  }
  keepable = keepable && total <= zo::setup::kMaxFileSize;
  const bool kept = std::filesystem::exists(g.file);
  require(kept == (errors == 0));
  require(kept == keepable);
  if (!kept) return 0;

  // The file holds the header and each value as the printer gave it.
  std::FILE* file = std::fopen(g.file.c_str(), "rb");
  require(file != nullptr);
  std::vector<std::uint8_t> bytes(total + 1);
  require(std::fread(bytes.data(), 1, bytes.size(), file) == total);
  std::fclose(file);
  bytes.resize(total);
  const std::size_t header = type == 0 ? 4 : 7;
  require(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header),
                     type == 0 ? "BIDI" : "AUGBIDI"));
  const std::span<const std::uint8_t> records(bytes.data() + header, bytes.size() - header);
  // Whole records only: each has its identifier, and the last ends with its terminator.
  require(!zo::setup::firstRecordWithoutIdentifier(records));
  require(records.empty() || records.back() == zo::setup::kTerminator);
  zo::setup::RecordReader reader(records);
  for (std::size_t i = 0; i < count; ++i) {
    auto record = reader.next();
    require(record && record->idHigh == list[i].id[0] && record->idLow == list[i].id[1]);
    const Bytes& reply = g.answers[i].reply;
    require(std::equal(record->value.begin(), record->value.end(), reply.begin() + 2, reply.end()));
  }
  require(!reader.next());
  return 0;
}
