// The SNMP side of discovery: one UDP socket, a GetNextRequest per address (or per local
// broadcast address), sent at a bounded rate with a bounded number awaiting an answer,
// retried a bounded number of times, until every address answered or gave up, or the
// deadline.
//
// SNMPv3 takes two steps per agent: an engine discovery to each address (or broadcast),
// which every v3 agent answers with its engine ID whatever its users; then, to each agent
// that answered, the authenticated probe with each configured user in turn until one is
// answered. An agent that refuses every user (a Report: unknown user, wrong digest, ...)
// or answers none of them is listed as refused, with the cause for each user.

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
  std::size_t target;     // a target, or with agentProbe an agent
  std::size_t community;  // or the SNMPv3 credential
  bool agentProbe = false;
};

// An SNMPv3 agent that answered the engine discovery, and its probes.
struct V3Agent {
  std::uint32_t address = 0;
  EngineState engine;
  Clock::time_point learnedAt{};
  std::vector<std::optional<EngineKeys>> keys;  // per credential, localised when first used
  std::size_t credential = 0;                   // the one being tried
  int attempts = 0;
  int clockFixes = 0;
  Clock::time_point lastSent{};
  bool finished = false;
  nlohmann::json causes = nlohmann::json::array();  // why each credential tried failed
};

// A clock that an authenticated Report corrected is taken at most this often per user.
constexpr int kMostClockFixes = 2;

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
    salt_ = (static_cast<std::uint64_t>(seed()) << 32) | seed();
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
    if (v3()) {
      const std::int32_t id = takeId();
      const auto packet = encodeEngineDiscovery(id, id);
      (void)::sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
      ++sent_;
      outstanding_[id] = {index, 0};
    }
    for (std::size_t c = 0; !v3() && c < request_.communities.size(); ++c) {
      const std::int32_t id = takeId();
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

  bool v3() const { return request_.version == SnmpVersion::v3; }

  std::int32_t takeId() {
    const std::int32_t id = nextId_;
    nextId_ = nextId_ == 0x7FFFFFFF ? 1 : nextId_ + 1;
    return id;
  }

  void forgetOutstanding(std::size_t index, bool agentProbe) {
    for (auto it = outstanding_.begin(); it != outstanding_.end();)
      it = it->second.target == index && it->second.agentProbe == agentProbe
               ? outstanding_.erase(it)
               : std::next(it);
  }

  // The authenticated probe of an agent with its current credential.
  void sendAgent(std::size_t index, Clock::time_point now) {
    V3Agent& agent = agents_[index];
    const V3Credential& credential = request_.v3Credentials[agent.credential];
    auto& keys = agent.keys[agent.credential];
    if (!keys) keys = engineKeys(credential.user, agent.engine.engineId);
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - agent.learnedAt);
    const std::int32_t id = takeId();
    const auto packet =
        encodeV3GetNext(credential.user, *keys, agent.engine, agent.engine.time + elapsed.count(),
                        id, id, ProbeObjects::all(), salt_++);
    if (packet.empty()) {
      nextCredential(index, nullptr, "the request could not be authenticated or encrypted here");
      return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(request_.snmpPort);
    to.sin_addr.s_addr = htonl(agent.address);
    (void)::sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
    ++sent_;
    outstanding_[id] = {index, agent.credential, true};
    ++agent.attempts;
    agent.lastSent = now;
  }

  // Why an agent that answered the engine discovery is silent to the probe. An agent
  // checks the digest first and reports a wrong one; it drops a request it cannot decrypt
  // (net-snmp does) or whose user may not read what it asks.
  static std::string silenceCause(const V3Credential& credential) {
    if (credential.user.priv != PrivProtocol::none)
      return "no answer to the encrypted request: wrong privacy pass phrase or protocol, or the "
             "user may not read the Printer MIB";
    return "no answer to the authenticated request: the user may not read the Printer MIB";
  }

  // The agent did not take its current credential: the next one is tried, and after the
  // last the agent is listed as refused with every cause.
  void nextCredential(std::size_t index, const UsmReport* report, const std::string& cause) {
    V3Agent& agent = agents_[index];
    const V3Credential& credential = request_.v3Credentials[agent.credential];
    agent.causes.push_back(
        {{"user", credential.user.name},
         {"credentialsFrom", credential.from},
         {"cause", cause},
         {"report", report != nullptr ? nlohmann::json(reportName(*report)) : nlohmann::json()}});
    forgetOutstanding(index, true);
    agent.attempts = 0;
    agent.clockFixes = 0;
    if (++agent.credential < request_.v3Credentials.size()) return;
    agent.finished = true;
    collector_.refused(ipv4Text(agent.address), agent.causes);
  }

  void receiveV3(std::span<const std::uint8_t> bytes, std::uint32_t source) {
    const auto envelope = readV3Envelope(bytes);
    if (!envelope) return;
    const auto asked = outstanding_.find(envelope->messageId);
    if (asked == outstanding_.end()) return;
    const Outstanding request = asked->second;
    if (!request.agentProbe) {
      // The answer to an engine discovery: a Report without authentication that names the
      // agent's engine.
      Target& target = targets_[request.target];
      if (!target.answersFrom.contains(source) || envelope->authenticated ||
          envelope->engineId.empty())
        return;
      const auto pdu = openV3(bytes, *envelope, nullptr, nullptr);
      if (!pdu || !pdu->report) return;
      if (!broadcast_) {
        target.finished = true;
        forgetOutstanding(request.target, false);
      }
      if (!answered_.insert(source).second) return;
      V3Agent agent;
      agent.address = source;
      agent.engine = {envelope->engineId, envelope->boots, envelope->time};
      agent.learnedAt = Clock::now();
      agent.keys.resize(request_.v3Credentials.size());
      agents_.push_back(std::move(agent));
      return;
    }
    V3Agent& agent = agents_[request.target];
    if (agent.finished || source != agent.address || request.community != agent.credential) return;
    const V3Credential& credential = request_.v3Credentials[agent.credential];
    const bool needsAuth = credential.user.auth != AuthProtocol::none;
    if (envelope->authenticated) {
      if (!needsAuth || envelope->engineId != agent.engine.engineId) return;
      const auto pdu = openV3(bytes, *envelope, &credential.user, &*agent.keys[agent.credential]);
      if (!pdu) return;  // not from the agent, or damaged: its real answer may still come
      if (pdu->report) {
        const UsmReport report = reportOf(*pdu);
        if (report == UsmReport::notInTimeWindow && agent.clockFixes < kMostClockFixes) {
          // The agent's clock, which its authenticated report gives: asked again at once.
          agent.engine.boots = envelope->boots;
          agent.engine.time = envelope->time;
          agent.learnedAt = Clock::now();
          ++agent.clockFixes;
          agent.attempts = 0;
          forgetOutstanding(request.target, true);
          return;
        }
        nextCredential(request.target, &report, reportCause(report));
        return;
      }
      if (pdu->requestId != envelope->messageId) return;
      finishAgent(request.target, *pdu);
      return;
    }
    const auto pdu = openV3(bytes, *envelope, nullptr, nullptr);
    if (!pdu) return;
    if (pdu->report) {
      // The refusals come without authentication: the agent could not check the user.
      const UsmReport report = reportOf(*pdu);
      nextCredential(request.target, &report, reportCause(report));
    } else if (!needsAuth && pdu->requestId == envelope->messageId) {
      finishAgent(request.target, *pdu);
    }
    // An answer without authentication to an authenticated request proves nothing.
  }

  void finishAgent(std::size_t index, const DecodedPdu& pdu) {
    V3Agent& agent = agents_[index];
    agent.finished = true;
    forgetOutstanding(index, true);
    record(agent.address, agent.credential, interpretProbe(pdu));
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
      if (v3()) {
        receiveV3(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)),
                  ntohl(from.sin_addr.s_addr));
        continue;
      }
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

  // `community` is the index of the community, or with SNMPv3 of the credential.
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
    if (v3()) {
      // A port for it takes the same settings; its pass phrases stay where they are.
      const V3Credential& credential = request_.v3Credentials[community];
      s.portOptions["version"] = "3";
      s.portOptions["user"] = credential.user.name;
      if (!credential.authName.empty()) s.portOptions["auth"] = credential.authName;
      if (!credential.privName.empty()) s.portOptions["priv"] = credential.privName;
      s.credentialsFrom = credential.from;
    } else if (request_.communities[community] != "public") {
      s.portOptions["community"] = request_.communities[community];
    }
    if (request_.version == SnmpVersion::v1) s.portOptions["version"] = "1";
    s.makeAndModel = findings.deviceDescr ? findings.deviceDescr : findings.sysDescr;
    s.serialNumber = findings.serialNumber;
    collector_.add(std::move(s));
  }

  // Agents still being probed when discovery ends are listed with that cause.
  void giveUpAgents() {
    for (std::size_t i = 0; i < agents_.size(); ++i)
      while (!agents_[i].finished)
        nextCredential(i, nullptr, "discovery's time-out came before an answer");
  }

  void loop() {
    start_ = Clock::now();
    auto nextProgress = start_;
    std::size_t firstOpen = 0;  // targets before it are finished
    for (;;) {
      const auto now = Clock::now();
      if (collector_.stopped()) return;
      if (now >= deadline_) {
        giveUpAgents();
        return;
      }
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
      for (const V3Agent& agent : agents_)
        if (!agent.finished && agent.attempts > 0 && now < agent.lastSent + request_.attemptTimeout)
          ++awaiting;
      bool overRate = false;
      // Whether one more datagram may go now, within the rate and the concurrency; when
      // not, the loop wakes again shortly, and over the rate nothing more goes this round.
      enum class Admission { Send, Later, Stop };
      auto admit = [&] {
        overRate = static_cast<double>(sent_) >= allowance;
        if (!overRate && awaiting < static_cast<std::size_t>(request_.concurrency))
          return Admission::Send;
        wakeAt = std::min(wakeAt, now + std::chrono::milliseconds(2));
        return overRate ? Admission::Stop : Admission::Later;
      };
      auto noteSent = [&] {
        ++awaiting;
        wakeAt = std::min(wakeAt, now + request_.attemptTimeout);
      };
      // The agents that answered come first: their probes finish what the sweep found.
      for (std::size_t i = 0; i < agents_.size(); ++i) {
        V3Agent& agent = agents_[i];
        if (agent.finished) continue;
        allFinished = false;
        const auto due = agent.lastSent + request_.attemptTimeout;
        if (agent.attempts >= 1 + request_.retries) {
          if (now >= due)
            nextCredential(i, nullptr, silenceCause(request_.v3Credentials[agent.credential]));
          else
            wakeAt = std::min(wakeAt, due);
          continue;
        }
        if (agent.attempts > 0 && now < due) {
          wakeAt = std::min(wakeAt, due);
          continue;
        }
        const Admission admission = admit();
        if (admission == Admission::Stop) break;
        if (admission == Admission::Later) continue;
        sendAgent(i, now);
        noteSent();
      }
      for (std::size_t i = firstOpen; i < targets_.size() && !overRate; ++i) {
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
        const Admission admission = admit();
        if (admission == Admission::Stop) break;
        if (admission == Admission::Later) continue;
        send(i, now);
        noteSent();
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
  std::vector<V3Agent> agents_;
  std::int32_t nextId_ = 1;
  std::uint64_t salt_ = 0;  // the privacy salt, a counter from a random start
  std::size_t sent_ = 0;
};

}  // namespace

void probeSnmp(const Request& request, Collector& collector, Clock::time_point deadline) {
  Prober prober(request, collector, deadline);
  prober.run();
}

}  // namespace zoprt::discover
