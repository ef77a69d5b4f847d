// The DNS-SD side of discovery, through the local avahi-daemon (libavahi-client): a
// browser for each printer service type on every interface and protocol, a resolver for
// each service instance it reports, until every browser has said all it knows for now,
// every resolve has ended and nothing new came for a moment, or the deadline.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <net/if.h>

#include <memory>

#include "discovery.hpp"

namespace zoprt::discover {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kServiceTypes[] = {"_ipp._tcp", "_ipps._tcp", "_printer._tcp",
                                         "_pdl-datastream._tcp"};
// Announcements lost on a lossy link come again with the daemon's next query: browse at
// least this long, and until nothing new came for kQuietTime.
constexpr auto kShortestBrowse = std::chrono::milliseconds(3000);
constexpr auto kQuietTime = std::chrono::milliseconds(1500);

struct Browse {
  Collector& collector;
  AvahiClient* client = nullptr;
  int browsersPending = 0;  // browsers that have not reported "all for now"
  int resolvesPending = 0;
  Clock::time_point lastChange = Clock::now();
};

std::optional<std::string> txtValue(AvahiStringList* txt, const char* key) {
  AvahiStringList* found = avahi_string_list_find(txt, key);
  if (found == nullptr) return std::nullopt;
  char* name = nullptr;
  char* value = nullptr;
  size_t size = 0;
  if (avahi_string_list_get_pair(found, &name, &value, &size) != 0) return std::nullopt;
  std::optional<std::string> out;
  if (value != nullptr) out = std::string(value, size);
  avahi_free(name);
  avahi_free(value);
  return out;
}

std::string schemeOf(const std::string& type) {
  if (type == "_ipp._tcp") return "ipp";
  if (type == "_ipps._tcp") return "ipps";
  if (type == "_printer._tcp") return "lpd";
  return "socket";
}

void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
              AvahiResolverEvent event, const char* name, const char* type, const char* /*domain*/,
              const char* hostName, const AvahiAddress* address, uint16_t port,
              AvahiStringList* txt, AvahiLookupResultFlags /*flags*/, void* context) {
  auto& browse = *static_cast<Browse*>(context);
  // Port 0 only holds the name (a printer that has no LPD queue still claims
  // _printer._tcp so that no other takes its name): nothing to reach there.
  if (event == AVAHI_RESOLVER_FOUND && address != nullptr && port != 0) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    Sighting s;
    s.source = "dns-sd";
    s.serviceType = type;
    s.serviceName = name;
    s.hostName = hostName != nullptr ? hostName : "";
    s.scheme = schemeOf(s.serviceType);
    std::string host = text;
    s.address = text;
    if (protocol == AVAHI_PROTO_INET6) {
      // A link-local address means nothing without its interface.
      char interfaceName[IF_NAMESIZE] = {};
      if (std::string(text).rfind("fe80:", 0) == 0 &&
          ::if_indextoname(static_cast<unsigned>(interface), interfaceName) != nullptr) {
        s.address = std::string(text) + "%" + interfaceName;
        host = "[" + std::string(text) + "%25" + interfaceName + "]";
      } else {
        host = "[" + std::string(text) + "]";
      }
    }
    std::string path = txtValue(txt, "rp").value_or("");
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    s.uri = s.scheme + "://" + host + ":" + std::to_string(port) +
            (s.scheme == "socket" ? std::string() : "/" + path);
    s.makeAndModel = txtValue(txt, "ty");
    s.product = txtValue(txt, "product");
    s.uuid = txtValue(txt, "UUID");
    s.adminUrl = txtValue(txt, "adminurl");
    browse.collector.add(std::move(s));
  }
  avahi_service_resolver_free(resolver);
  --browse.resolvesPending;
  browse.lastChange = Clock::now();
}

void browsed(AvahiServiceBrowser* /*browser*/, AvahiIfIndex interface, AvahiProtocol protocol,
             AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
             AvahiLookupResultFlags /*flags*/, void* context) {
  auto& browse = *static_cast<Browse*>(context);
  switch (event) {
    case AVAHI_BROWSER_NEW:
      if (avahi_service_resolver_new(browse.client, interface, protocol, name, type, domain,
                                     protocol, static_cast<AvahiLookupFlags>(0), resolved,
                                     &browse) != nullptr)
        ++browse.resolvesPending;
      browse.lastChange = Clock::now();
      break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
      --browse.browsersPending;
      break;
    case AVAHI_BROWSER_FAILURE:
      browse.collector.note(std::string("DNS-SD browsing of ") + type +
                            " failed: " + avahi_strerror(avahi_client_errno(browse.client)));
      --browse.browsersPending;
      break;
    default:
      break;
  }
}

}  // namespace

void browseDnsSd(Collector& collector, Clock::time_point deadline) {
  std::unique_ptr<AvahiSimplePoll, decltype(&avahi_simple_poll_free)> poll(avahi_simple_poll_new(),
                                                                           &avahi_simple_poll_free);
  if (!poll) {
    collector.note("DNS-SD not searched: out of memory");
    return;
  }
  Browse browse{collector};
  int error = 0;
  std::unique_ptr<AvahiClient, decltype(&avahi_client_free)> client(
      avahi_client_new(
          avahi_simple_poll_get(poll.get()), static_cast<AvahiClientFlags>(0),
          [](AvahiClient*, AvahiClientState, void*) {}, nullptr, &error),
      &avahi_client_free);
  if (!client) {
    collector.note(std::string("DNS-SD not searched: no avahi-daemon to ask (") +
                   avahi_strerror(error) + ")");
    return;
  }
  browse.client = client.get();
  std::vector<AvahiServiceBrowser*> browsers;
  for (const char* type : kServiceTypes) {
    AvahiServiceBrowser* browser =
        avahi_service_browser_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type, nullptr,
                                  static_cast<AvahiLookupFlags>(0), browsed, &browse);
    if (browser == nullptr) {
      collector.note(std::string("DNS-SD browsing of ") + type +
                     " not possible: " + avahi_strerror(avahi_client_errno(client.get())));
      continue;
    }
    browsers.push_back(browser);
    ++browse.browsersPending;
  }
  const auto start = Clock::now();
  auto nextProgress = start;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline || collector.stopped()) break;
    if (browse.browsersPending <= 0 && browse.resolvesPending <= 0 &&
        now - start >= kShortestBrowse && now - browse.lastChange >= kQuietTime)
      break;
    if (now >= nextProgress) {
      if (!collector.progress({{"source", "dns-sd"}, {"resolving", browse.resolvesPending}})) break;
      nextProgress = now + std::chrono::milliseconds(250);
    }
    if (avahi_simple_poll_iterate(poll.get(), 50) != 0) break;
  }
  // Freeing the client frees its browsers and the resolvers still running.
  for (AvahiServiceBrowser* browser : browsers) avahi_service_browser_free(browser);
}

}  // namespace zoprt::discover
