/*
 * Supplies the spooler backends that the benchmarks exchange data with, and the canned replies
 * that one of them serves. A BenchPort registers a backend under a port name of its own, and
 * exchanges sent to that port arrive at the backend's query or set. InstantBackend looks the
 * request up in its prepared list, which makePreparedBackend fills using small reply builders,
 * while LatencyBackend waits out its latency and builds the answer on the spot. The prepared list
 * has no lock, so prepare calls must end before exchanges start.
 */
#include "bench_backends.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <printersim/reply_writer.hpp>
#include <thread>

namespace zobench {

void InstantBackend::prepare(std::uint32_t command, Bytes request, Bytes reply) {
  replies_.push_back({command, std::move(request), std::move(reply)});
}

// An exact match returns at once, so the first of several equal entries wins. An entry with an
// empty request is only remembered as a fallback, the last such entry winning, because an exact
// one may still follow. The pointer refers into replies_ and would dangle after a later prepare
// call.
const InstantBackend::Prepared* InstantBackend::find(std::uint32_t command,
                                                     std::span<const std::uint8_t> request) const {
  const Prepared* any = nullptr;
  for (const auto& p : replies_) {
    if (p.command != command) continue;
    if (p.request.size() == request.size() &&
        std::equal(p.request.begin(), p.request.end(), request.begin()))
      return &p;
    if (p.request.empty()) any = &p;
  }
  return any;
}

std::uint32_t InstantBackend::query(std::uint32_t, std::uint32_t command,
                                    std::span<const std::uint8_t> request, std::uint8_t* buffer,
                                    std::uint32_t* length) {
  const Prepared* p = find(command, request);
  if (p == nullptr) return 50001;
  // When the buffer is too small nothing is copied, and length reports the size needed, so the
  // caller can retry: a 4-byte reply offered 2 bytes sets length to 4.
  if (p->reply.size() > *length) {
    *length = static_cast<std::uint32_t>(p->reply.size());
    return PRT_ERROR_MORE_DATA;
  }
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!p->reply.empty()) std::memcpy(buffer, p->reply.data(), p->reply.size());
  *length = static_cast<std::uint32_t>(p->reply.size());
  return 0;
}

std::uint32_t InstantBackend::set(std::uint32_t, std::uint32_t command,
                                  std::span<const std::uint8_t> data) {
  // Succeeds only for a prepared command and request; the prepared reply is ignored.
  return find(command, data) != nullptr ? 0 : 50001;
}

void LatencyBackend::wait() const {
  // Sleep most of the latency, then spin to the deadline: a plain sleep overshoots by a
  // scheduler tick, which would hide the library's own cost in the transfer figures.
  auto deadline = std::chrono::steady_clock::now() + latency_;
  // With a latency of 1000 µs this sleeps 850 and leaves 150 to the spin. At 200 µs or less it
  // spins throughout.
  if (latency_ > std::chrono::microseconds(200))
    std::this_thread::sleep_for(latency_ - std::chrono::microseconds(150));
  while (std::chrono::steady_clock::now() < deadline) {
  }
}

std::uint32_t LatencyBackend::query(std::uint32_t, std::uint32_t command,
                                    std::span<const std::uint8_t> request, std::uint8_t* buffer,
                                    std::uint32_t* length) {
  wait();
  // The wait comes first, so a refused command costs the full latency too. The length check
  // protects the reads of request[0] and request[1] below.
  if ((command != 0x904E && command != 0x904F) || request.size() < 2) return 50001;
  // A read answers the identifier and a four-byte value; a set answers the identifier.
  const std::uint8_t value[4] = {0x01, 0x02, 0x03, 0x04};
  std::uint32_t size = command == 0x904E ? 6 : 2;
  if (size > *length) {
    *length = size;
    return PRT_ERROR_MORE_DATA;
  }
  buffer[0] = request[0];
  buffer[1] = request[1];
  if (command == 0x904E) std::memcpy(buffer + 2, value, sizeof value);
  *length = size;
  return 0;
}

std::uint32_t LatencyBackend::set(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
  wait();
  return 0;
}

BenchPort::BenchPort(std::shared_ptr<spooler::Backend> backend) {
  // One counter serves all instances and is atomic, so ports made on different threads get
  // distinct names: PORT0, PORT1 and so on. A number is not reused after its port is gone.
  static std::atomic<unsigned> counter{0};
  server_ = "BENCH";
  port_ = "PORT" + std::to_string(counter.fetch_add(1));
  spooler::registerBackend(server_, port_, std::move(backend));
}

BenchPort::~BenchPort() { spooler::unregisterBackend(server_, port_); }

Bytes selector(std::uint32_t value) {
  zosim::ReplyWriter w;
  w.u32le(value);
  return w.take();
}

namespace {

// A device status reply: the summary, then one section per selector bit with only the
// requested one filled.
Bytes deviceStatus(std::uint32_t requested, const Bytes& section) {
  zosim::ReplyWriter w;
  w.u8(0x02).u8(0x01).u8(0x04);
  // Nine sections follow the three summary bytes. Selector 0 gives 3 + 9 + 1 = 13 bytes, the extra
  // one from the second supplies list. Selector 0x100 gives seven single zeros, two zeros for bit
  // 7, then the section. With several bits set, each would get the same section.
  for (std::uint32_t bit = 0; bit <= 8; ++bit) {
    if ((requested >> bit) & 1u) {
      w.raw(section);
    } else {
      w.u8(0);
      if (bit == 7) w.u8(0);  // supplies: two lists
    }
  }
  return w.take();
}

Bytes alertList(std::uint8_t count, std::uint8_t firstCode) {
  zosim::ReplyWriter w;
  w.u8(count);
  // Each alert takes four bytes, so sixteen make 1 + 64 = 65 bytes. The second byte cycles through
  // 1, 2, 3, 4.
  for (std::uint8_t i = 0; i < count; ++i)
    w.u8(firstCode).u8(static_cast<std::uint8_t>(1 + i % 4)).u8(0xFF).u8(0);
  return w.take();
}

}  // namespace

std::shared_ptr<InstantBackend> makePreparedBackend(bool typicalPoll) {
  auto b = std::make_shared<InstantBackend>();
  {
    zosim::ReplyWriter w;  // capabilities: valid, enabled, converter present, level 3
    w.u32le(0x03).u32le(0x02).u32le(0x03);
    b->prepare(0x800B, {}, w.take());
  }
  {
    zosim::ReplyWriter w;  // converter description with its four texts
    // Six words fill bytes 0 to 23. Those at 4, 8, 16 and 20 are placeholders, patched with what
    // cString returns as each text is appended.
    w.u32le(1).u32le(0).u32le(0).u32le(3).u32le(0).u32le(0);
    w.patchU32le(4, w.cString("Simulated converter"));
    w.patchU32le(8, w.cString("1.0"));
    w.patchU32le(16, w.cString("VUDARE"));
    w.patchU32le(20, w.cString("bench"));
    b->prepare(0x8021, {}, w.take());
  }
  {
    zosim::ReplyWriter w;
    w.u32le(1).u32le(7);
    b->prepare(0x9800, {}, w.take());
  }
  {
    zosim::ReplyWriter w;
    w.cString("Benchmark port on an instant backend");
    b->prepare(0xA009, {}, w.take());
  }
  {
    // Eight input sources: six named, two unnamed.
    const char* names[8] = {"Manual Paper", "Manual Envelope", "Tray 1", "Tray 2",
                            "Tray 3",       "Feeder",          nullptr,  nullptr};
    zosim::ReplyWriter w;
    // An 8-byte header precedes records of 36 bytes (4 + 4 + 4 + 16 + 4 + 4), whose name word lies
    // at offset 28.
    w.u32le(0).u32le(8);
    for (int k = 0; k < 8; ++k) {
      w.u32le(0).u8(static_cast<std::uint32_t>(1 + k % 5)).u8(1).u8(2).u8(80 + k);
      w.u32le(250 + 50 * static_cast<std::uint32_t>(k)).zeros(16).u32le(0).u32le(0);
    }
    // Names are appended only after all the records, since a text between them would break the
    // 36-byte stride. Source 2 has its name word at 8 + 72 + 28 = 108; an unnamed source keeps
    // zero there.
    for (int k = 0; k < 8; ++k)
      if (names[k] != nullptr) w.patchU32le(8 + 36 * k + 28, w.cString(names[k]));
    b->prepare(0x800F, {}, w.take());
  }
  {
    zosim::ReplyWriter w;  // four output bins
    const char* names[4] = {"Standard Bin", "Face Up Bin", "Mailbox 1", ""};
    w.u8(4);
    // Names here are stored in the record behind a length byte, so records vary in size and the
    // empty last name is just a zero length.
    for (int k = 0; k < 4; ++k) {
      std::string_view name(names[k]);
      w.u8(1).u8(k == 0 ? 1 : 2).u32be(500).u8(k == 0 ? 0x01 : 0x20).u8(k == 2 ? 0x01 : 0);
      w.u8(static_cast<std::uint32_t>(name.size())).raw(name);
    }
    b->prepare(0x9013, {}, w.take());
  }
  {
    zosim::ReplyWriter w;  // device characteristics with a code level
    w.zeros(60);
    w.patchU8(20, 7);
    w.patchU32le(44, 4096);
    w.patchU32le(48, w.cString("Simulated printer"));
    w.patchU32le(52, w.cString("3.10.0"));
    w.patchU32le(56, w.cString("serial 0001"));
    b->prepare(0x800D, {}, w.take());
  }
  {
    zosim::ReplyWriter w;
    w.u8(0).u8(0).u8(0);
    w.raw(
        "ENG: 1.23.45 ENGB: 2.0 ENGF: 2.1 PNL: 4.2 DPX: 1.0 INA: 7.7 INA1: 7.8 INA2: 7.9 "
        "CONT: 3.10.0 FLKER: 0.9");
    b->prepare(0x9056, {0x00, 0xA6}, w.take());
  }
  b->prepare(0x9006, {}, alertList(typicalPoll ? 1 : 16, 0x03));
  b->prepare(0x9007, {}, alertList(2, 0x03));
  b->prepare(0x9008, {}, alertList(1, 0x08));
  b->prepare(0x9009, {}, alertList(1, 0x03));
  b->prepare(0x900A, {}, alertList(1, 0x09));
  b->prepare(0x900B, {}, alertList(2, 0x08));
  b->prepare(0x900D, {0x00}, alertList(2, 0x08));
  // These entries have non-empty requests, so there is no fallback: a selector not prepared here
  // is answered with 50001.
  b->prepare(0x8015, selector(0), deviceStatus(0, {}));
  b->prepare(0x8015, selector(0x01), deviceStatus(0x01, {2, 1, 0x00, 0x80, 2, 0x01, 0x00}));
  b->prepare(0x8015, selector(0x02), deviceStatus(0x02, {2, 1, 0x07, 0x00, 2, 0x00, 0x00}));
  b->prepare(0x8015, selector(0x100),
             deviceStatus(0x100, {3, 1, 0xE8, 0x03, 0, 0, 2, 0x10, 0, 0, 0, 3, 7, 0, 0, 0}));
  {
    zosim::ReplyWriter w;
    w.raw("READY               Tray 1 Letter       Online              Menu                ");
    b->prepare(0x9043, {}, w.take());
  }
  b->prepare(0x904E, {0x00, 0x30}, {0x00, 0x30, 0x01, 0x02});
  b->prepare(0x904F, {0x00, 0x30, 0x01, 0x02}, {0x00, 0x30});
  return b;
}

}  // namespace zobench
