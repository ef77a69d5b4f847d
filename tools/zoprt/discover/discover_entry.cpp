// The exported entry points of libzoprt-discover.so (see discover_api.hpp).

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "discover_api.hpp"
#include "discovery.hpp"

namespace {

// Uses malloc to match the free in zoprtDiscoverFree, and copies the terminating zero too. Gives
// null when memory runs out.
char* copied(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

std::string dumped(const nlohmann::json& value) {
  // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
  // default handler would throw on them.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) char* zoprtDiscover(const char* requestJson,
                                                                      ZoprtDiscoverEvent onEvent,
                                                                      void* context) {
  try {
    zoprt::discover::Request request;
    nlohmann::json asked;
    try {
      asked = nlohmann::json::parse(requestJson != nullptr ? requestJson : "{}");
      request = zoprt::discover::parseRequest(asked);
      // By now parseRequest has derived the master keys, so the pass phrase texts are wiped before
      // the discovery starts.
      zoprt::discover::wipeRequestSecrets(asked);
    } catch (const std::invalid_argument& e) {  // also nlohmann's parse_error
      zoprt::discover::wipeRequestSecrets(asked);
      return copied(dumped({{"error", e.what()}, {"usage", true}}));
    }
    auto sink = [onEvent, context](const nlohmann::json& event) {
      // Without a callback the discovery simply goes on. The event text lives only for the
      // duration of the call, so a callback that needs it later must copy it.
      return onEvent == nullptr || onEvent(dumped(event).c_str(), context) != 0;
    };
    return copied(dumped(zoprt::discover::runDiscovery(request, sink)));
  } catch (const std::exception& e) {
    // Failures of the run itself carry no usage flag, which lets the caller tell them from a wrong
    // request.
    return copied(dumped({{"error", std::string("discovery failed: ") + e.what()}}));
  }
}

extern "C" __attribute__((visibility("default"))) void zoprtDiscoverFree(char* result) {
  std::free(result);
}
