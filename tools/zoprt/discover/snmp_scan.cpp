// The SNMP side of discovery: one UDP socket, a GetNextRequest per address (or per local
// broadcast address), sent at a bounded rate with a bounded number awaiting an answer,
// retried a bounded number of times, until every address answered or gave up, or the
// deadline.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <unordered_map>

#include "discovery.hpp"

namespace zoprt::discover {

namespace {

using Clock = std::chrono::steady_clock;

// When the broadcasts on a local network go out: an agent or an answer lost on a lossy
// link has four more chances, and the last answers are awaited for one attempt's time-out.
constexpr std::chrono::milliseconds kBroadcastSchedule[] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(300), std::chrono::milliseconds(900),
    std::chrono::milliseconds(1800), std::chrono::milliseconds(3000)};

struct Target {
  std::uint32_t address = 0;  // where the request goes (an agent, or a broadcast address)
  Ipv4Network answersFrom;    // who may answer it
  int attempts = 0;
  Clock::time_point lastSent{};
  bool finished = false;  // answered, or no attempt left
};

struct Outstanding {
  std::size_t target;
  std::size_t community;
};

class Prober {
 public:
  Prober(const Request& request, Collector& collector, Clock::time_point deadline)
      : request_(request), collector_(collector), deadline_(deadline) {}
  ~Prober() {
    if (socket_ >= 0) ::close(socket_);
  }

  void run() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_ < 0) {
      collector_.note(std::string("SNMP not searched: no UDP socket (") + std::strerror(errno) +
                      ")");
      return;
    }
    broadcast_ = request_.networks.empty();
    if (broadcast_) {
      const auto locals = localBroadcastNetworks();
      for (const auto& local : locals) targets_.push_back({local.broadcast, local.network});
      if (targets_.empty()) return;  // no local network to broadcast on
      const int on = 1;
      if (::setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        collector_.note(std::string("SNMP broadcast not possible: ") + std::strerror(errno));
        return;
      }
    } else {
      for (const auto& network : request_.networks)
        for (std::uint32_t address : sweepAddresses(network))
          targets_.push_back({address, Ipv4Network{address, 32}});
    }
    std::random_device seed;
    nextId_ = static_cast<std::int32_t>(seed() & 0x3FFFFFFF) + 1;
    loop();
  }

 private:
  int attemptsAllowed() const {
    return broadcast_ ? static_cast<int>(std::size(kBroadcastSchedule)) : 1 + request_.retries;
  }

  // When the target may be sent its next attempt.
  Clock::time_point dueAt(const Target& target) const {
    if (target.attempts >= attemptsAllowed()) return Clock::time_point::max();
    if (target.attempts == 0) return start_;
    if (broadcast_) return start_ + kBroadcastSchedule[target.attempts];
    return target.lastSent + request_.attemptTimeout;
  }

  void send(std::size_t index, Clock::time_point now) {
    Target& target = targets_[index];
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(request_.snmpPort);
    to.sin_addr.s_addr = htonl(target.address);
    for (std::size_t c = 0; c < request_.communities.size(); ++c) {
      const std::int32_t id = nextId_;
      nextId_ = nextId_ == 0x7FFFFFFF ? 1 : nextId_ + 1;
      const auto packet =
          encodeGetNext(request_.version, request_.communities[c], id, ProbeObjects::all());
      // A send that fails (no route, a full buffer) counts as an attempt lost on the way.
      (void)::sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
      ++sent_;
      outstanding_[id] = {index, c};
    }
    ++target.attempts;
    target.lastSent = now;
  }

  void receive() {
    for (;;) {
      std::uint8_t buffer[65536];
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t got = ::recvfrom(socket_, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got < 0) return;
      if (fromLength < sizeof from || from.sin_family != AF_INET ||
          ntohs(from.sin_port) != request_.snmpPort)
        continue;
      const auto response =
          decodeResponse(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
      if (!response) continue;
      const auto asked = outstanding_.find(response->requestId);
      if (asked == outstanding_.end()) continue;
      const Outstanding request = asked->second;
      Target& target = targets_[request.target];
      const std::uint32_t source = ntohl(from.sin_addr.s_addr);
      // Only an agent of the network asked, answering in the community it was asked in.
      if (!target.answersFrom.contains(source) ||
          response->community != request_.communities[request.community])
        continue;
      if (!broadcast_) {
        target.finished = true;
        for (auto it = outstanding_.begin(); it != outstanding_.end();)
          it = it->second.target == request.target ? outstanding_.erase(it) : std::next(it);
      }
      if (!answered_.insert(source).second) continue;
      record(source, request.community, interpretProbe(*response));
    }
  }

  void record(std::uint32_t source, std::size_t community, const ProbeFindings& findings) {
    const std::string address = ipv4Text(source);
    if (!findings.isPrinter) {
      collector_.notPrinter(address, findings.sysDescr);
      return;
    }
    Sighting s;
    s.source = "snmp";
    s.scheme = "snmp";
    s.address = address;
    s.uri = "snmp://" + address +
            (request_.snmpPort == 161 ? std::string() : ":" + std::to_string(request_.snmpPort));
    if (request_.communities[community] != "public")
      s.portOptions["community"] = request_.communities[community];
    if (request_.version == SnmpVersion::v1) s.portOptions["version"] = "1";
    s.makeAndModel = findings.deviceDescr ? findings.deviceDescr : findings.sysDescr;
    s.serialNumber = findings.serialNumber;
    collector_.add(std::move(s));
  }

  void loop() {
    start_ = Clock::now();
    auto nextProgress = start_;
    std::size_t firstOpen = 0;  // targets before it are finished
    for (;;) {
      const auto now = Clock::now();
      if (now >= deadline_ || collector_.stopped()) return;
      // Expire the attempts whose time is up.
      std::size_t awaiting = 0;
      bool allFinished = true;
      Clock::time_point wakeAt = deadline_;
      const double allowance =
          std::chrono::duration<double>(now - start_).count() * request_.packetsPerSecond + 1;
      while (firstOpen < targets_.size() && targets_[firstOpen].finished) ++firstOpen;
      if (!broadcast_)
        for (std::size_t i = firstOpen; i < targets_.size(); ++i) {
          const Target& target = targets_[i];
          if (!target.finished && target.attempts > 0 &&
              now < target.lastSent + request_.attemptTimeout)
            ++awaiting;
        }
      for (std::size_t i = firstOpen; i < targets_.size(); ++i) {
        Target& target = targets_[i];
        if (target.finished) continue;
        const auto due = dueAt(target);
        if (target.attempts >= attemptsAllowed()) {
          if (now >= target.lastSent + request_.attemptTimeout) {
            target.finished = true;
            continue;
          }
          allFinished = false;
          wakeAt = std::min(wakeAt, target.lastSent + request_.attemptTimeout);
          continue;
        }
        allFinished = false;
        if (now < due) {
          wakeAt = std::min(wakeAt, due);
          continue;
        }
        const bool overRate = static_cast<double>(sent_) >= allowance;
        if (overRate || awaiting >= static_cast<std::size_t>(request_.concurrency)) {
          wakeAt = std::min(wakeAt, now + std::chrono::milliseconds(2));
          if (overRate) break;
          continue;
        }
        send(i, now);
        ++awaiting;
        wakeAt = std::min(wakeAt, now + request_.attemptTimeout);
      }
      if (allFinished) return;
      if (now >= nextProgress) {
        std::size_t finished = 0;
        for (const auto& t : targets_) finished += t.finished ? 1 : 0;
        if (!collector_.progress({{"source", "snmp"},
                                  {"addresses", broadcast_ ? 0 : targets_.size()},
                                  {"done", broadcast_ ? 0 : finished},
                                  {"sent", sent_}}))
          return;
        nextProgress = now + std::chrono::milliseconds(250);
      }
      wakeAt = std::min(wakeAt, nextProgress);
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - Clock::now());
      pollfd fd{socket_, POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::clamp<long long>(wait.count(), 0, 50)));
      receive();
    }
  }

  const Request& request_;
  Collector& collector_;
  Clock::time_point deadline_;
  Clock::time_point start_;
  int socket_ = -1;
  bool broadcast_ = false;
  std::vector<Target> targets_;
  std::unordered_map<std::int32_t, Outstanding> outstanding_;
  std::set<std::uint32_t> answered_;
  std::int32_t nextId_ = 1;
  std::size_t sent_ = 0;
};

}  // namespace

void probeSnmp(const Request& request, Collector& collector, Clock::time_point deadline) {
  Prober prober(request, collector, deadline);
  prober.run();
}

}  // namespace zoprt::discover
