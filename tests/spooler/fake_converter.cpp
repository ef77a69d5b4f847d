// A converter library for the tests of converter loading, built as libzoconv-ipp.so into a
// folder of its own. Its host name says how it behaves:
//   ipp://ok/...      a backend whose every reply is the URI
//   ipp://slow/...    the same, after 100 ms (so that first uses overlap)
//   ipp://refuse/...  refused with kFakeRefusal
//   ipp://throw/...   the entry point throws, breaking its contract

#include <atomic>
#include <chrono>
#include <cstring>
#include <spooler/ports.hpp>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

constexpr std::uint32_t kFakeRefusal = 21150;
std::atomic<int> opens{0};

class EchoBackend : public spooler::ReplyBackend {
 public:
  explicit EchoBackend(std::string uri) : uri_(std::move(uri)) {}
  Answer answer(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) override {
    return Answer{0, std::vector<std::uint8_t>(uri_.begin(), uri_.end())};
  }
  std::uint32_t set(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) override {
    return 0;
  }

 private:
  std::string uri_;
};

bool hostIs(const std::string& uri, const char* host) {
  std::string rest = uri.substr(uri.find("//") + 2);
  rest = rest.substr(0, rest.find('/'));
  return rest.substr(rest.find('@') + 1) == host;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fakeConverterOpens() { return opens; }

extern "C" __attribute__((visibility("default"))) std::uint32_t zoprtOpenBackend(
    const spooler::PortEntry* entry, std::shared_ptr<spooler::Backend>* backend,
    std::string* error) {
  ++opens;
  if (hostIs(entry->uri, "throw")) throw std::runtime_error("broken converter");
  if (hostIs(entry->uri, "refuse")) {
    *error = "the test converter refuses this host";
    return kFakeRefusal;
  }
  if (hostIs(entry->uri, "slow")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  *backend = std::make_shared<EchoBackend>(entry->uri);
  return 0;
}

extern "C" __attribute__((visibility("default"))) const char* zoprtResultText(std::uint32_t code) {
  return code == kFakeRefusal ? "refused by the test converter" : nullptr;
}
