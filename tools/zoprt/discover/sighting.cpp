/*
 * Groups sightings that belong to one printer and renders each group as a JSON row. mergeSightings
 * starts with one group per sighting and joins groups through shared keys, unless their UUIDs or
 * serial numbers contradict each other. rowJson then takes one such group, orders it by
 * backendRank, offers the first sighting's URI and fills each descriptive field from the best
 * sighting that has it.
 */
#include "sighting.hpp"

#include <algorithm>
#include <numeric>
#include <set>

namespace zoprt::discover {

int backendRank(const std::string& scheme) {
  if (scheme == "ipp") return 5;
  if (scheme == "ipps") return 4;
  if (scheme == "snmp") return 3;
  if (scheme == "lpd") return 2;
  if (scheme == "socket") return 1;
  // An unknown scheme ranks below every known one but can still be offered when nothing else was
  // seen.
  return 0;
}

namespace {

// Members are indexes into the input. The identifiers are gathered from all members, so a conflict
// is judged between whole groups, not just between the two sightings that share a key.
struct Group {
  std::vector<std::size_t> members;
  std::set<std::string> uuids;
  std::set<std::string> serials;
};

bool conflicts(const std::set<std::string>& a, const std::set<std::string>& b) {
  // A side that reported no identifier contradicts nothing, so a sighting without a UUID can join
  // a group that has one.
  if (a.empty() || b.empty()) return false;
  return std::none_of(a.begin(), a.end(), [&](const std::string& v) { return b.count(v) != 0; });
}

std::string lowered(std::string text) {
  // The character goes in as unsigned char because tolower is undefined for negative values other
  // than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The keys by which two sightings are the same printer.
std::vector<std::string> keysOf(const Sighting& s) {
  // The kind prefix keeps a serial number from matching, say, an equal service name. UUIDs are
  // compared without regard to case, serial numbers exactly. Empty values give no key, or all
  // sightings lacking a value would match each other.
  std::vector<std::string> keys;
  if (s.uuid && !s.uuid->empty()) keys.push_back("uuid:" + lowered(*s.uuid));
  if (s.serialNumber && !s.serialNumber->empty()) keys.push_back("serial:" + *s.serialNumber);
  if (!s.address.empty()) keys.push_back("address:" + s.address);
  if (!s.serviceName.empty()) keys.push_back("service:" + s.serviceType + "/" + s.serviceName);
  return keys;
}

}  // namespace

std::vector<std::vector<Sighting>> mergeSightings(const std::vector<Sighting>& sightings) {
  std::vector<Group> groups;
  // Maps each sighting to the group that holds it now; it must be kept in step with the members
  // lists on every join.
  std::vector<std::size_t> groupOf(sightings.size());
  for (std::size_t i = 0; i < sightings.size(); ++i) {
    Group g;
    g.members.push_back(i);
    if (sightings[i].uuid && !sightings[i].uuid->empty())
      g.uuids.insert(lowered(*sightings[i].uuid));
    if (sightings[i].serialNumber && !sightings[i].serialNumber->empty())
      g.serials.insert(*sightings[i].serialNumber);
    groups.push_back(std::move(g));
    groupOf[i] = i;
  }
  // Join groups that share a key, strongest keys first, until nothing changes.
  for (bool changed = true; changed;) {
    // Each change empties one group for good, so the passes come to an end.
    changed = false;
    for (std::size_t i = 0; i < sightings.size(); ++i) {
      for (std::size_t j = i + 1; j < sightings.size(); ++j) {
        const std::size_t a = groupOf[i];
        const std::size_t b = groupOf[j];
        if (a == b) continue;
        const auto ki = keysOf(sightings[i]);
        const auto kj = keysOf(sightings[j]);
        const bool shared = std::any_of(ki.begin(), ki.end(), [&](const std::string& k) {
          return std::find(kj.begin(), kj.end(), k) != kj.end();
        });
        // Take sightings 0 with UUID a, 1 with UUID b and 2 with none, all on one address. 0 and 1
        // conflict, 2 joins 0, and then 1 conflicts with that group, leaving the rows {0, 2} and
        // {1}. A sighting that fits several groups thus goes to the one met first.
        if (!shared || conflicts(groups[a].uuids, groups[b].uuids) ||
            conflicts(groups[a].serials, groups[b].serials))
          continue;
        // The lower index survives, so a group's index is also that of its earliest sighting.
        const std::size_t keep = std::min(a, b);
        const std::size_t gone = std::max(a, b);
        for (std::size_t m : groups[gone].members) groupOf[m] = keep;
        groups[keep].members.insert(groups[keep].members.end(), groups[gone].members.begin(),
                                    groups[gone].members.end());
        groups[keep].uuids.insert(groups[gone].uuids.begin(), groups[gone].uuids.end());
        groups[keep].serials.insert(groups[gone].serials.begin(), groups[gone].serials.end());
        // The emptied group stays in the vector, since erasing it would shift the indexes held in
        // groupOf.
        groups[gone].members.clear();
        changed = true;
      }
    }
  }
  std::vector<std::vector<Sighting>> rows;
  for (auto& group : groups) {
    if (group.members.empty()) continue;
    // Joins append members in the order they happen; sorting restores the input order within the
    // row.
    std::sort(group.members.begin(), group.members.end());
    std::vector<Sighting> row;
    for (std::size_t m : group.members) row.push_back(sightings[m]);
    rows.push_back(std::move(row));
  }
  // Sightings need not come sorted by time, so each row is placed by its minimum. The stable sort
  // leaves rows with equal times in input order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    auto first = [](const std::vector<Sighting>& r) {
      long long t = r.front().foundAfterMs;
      for (const auto& s : r) t = std::min(t, s.foundAfterMs);
      return t;
    };
    return first(a) < first(b);
  });
  return rows;
}

namespace {

nlohmann::json optionalText(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The first value that a sighting reported, preferring the best-ranked ones.
template <typename Pick>
std::optional<std::string> firstReported(const std::vector<const Sighting*>& ordered, Pick pick) {
  // Tests only whether a value is present, so an empty string that was reported is taken before a
  // lower-ranked sighting's text.
  for (const Sighting* s : ordered)
    if (const auto& value = pick(*s); value) return value;
  return std::nullopt;
}

// A colon appears in every IPv6 text and in no IPv4 one. An empty address counts as IPv4.
bool isIpv4(const std::string& address) { return address.find(':') == std::string::npos; }

}  // namespace

nlohmann::json rowJson(const std::vector<Sighting>& row) {
  // Pointers into row, valid only while the caller's vector is unchanged.
  std::vector<const Sighting*> ordered;
  for (const auto& s : row) ordered.push_back(&s);
  // Best backend first; within one backend, an IPv4 address (its URI needs no interface).
  std::stable_sort(ordered.begin(), ordered.end(), [](const Sighting* a, const Sighting* b) {
    const int ra = backendRank(a->scheme);
    const int rb = backendRank(b->scheme);
    if (ra != rb) return ra > rb;
    return isIpv4(a->address) && !isIpv4(b->address);
  });
  // The row must not be empty. mergeSightings skips empty groups, so its rows meet this.
  const Sighting& best = *ordered.front();
  nlohmann::json others = nlohmann::json::array();
  // Starting with the best URI keeps it out of otherUris, and the set drops repeats while the rank
  // order is kept.
  std::set<std::string> seenUris{best.uri};
  for (const Sighting* s : ordered)
    if (seenUris.insert(s->uri).second) others.push_back(s->uri);
  std::vector<std::string> addresses;
  std::vector<std::string> names;
  std::set<std::string> sources;
  long long found = best.foundAfterMs;
  std::string hostName;
  for (const Sighting* s : ordered) {
    if (!s->address.empty() &&
        std::find(addresses.begin(), addresses.end(), s->address) == addresses.end())
      addresses.push_back(s->address);
    if (!s->serviceName.empty() &&
        std::find(names.begin(), names.end(), s->serviceName) == names.end())
      names.push_back(s->serviceName);
    // Takes the first non-empty name in rank order; SNMP sightings leave it empty.
    if (hostName.empty()) hostName = s->hostName;
    sources.insert(s->source);
    found = std::min(found, s->foundAfterMs);
  }
  return {
      {"makeAndModel",
       optionalText(firstReported(ordered, [](const Sighting& s) { return s.makeAndModel; }))},
      {"serial",
       optionalText(firstReported(ordered, [](const Sighting& s) { return s.serialNumber; }))},
      {"uuid", optionalText(firstReported(ordered, [](const Sighting& s) { return s.uuid; }))},
      {"product",
       optionalText(firstReported(ordered, [](const Sighting& s) { return s.product; }))},
      {"adminUrl",
       optionalText(firstReported(ordered, [](const Sighting& s) { return s.adminUrl; }))},
      {"uri", best.uri},
      {"backend", best.scheme},
      {"portOptions", best.portOptions},
      {"credentialsFrom", best.credentialsFrom},
      {"otherUris", others},
      {"addresses", addresses},
      {"hostName", hostName.empty() ? nlohmann::json(nullptr) : nlohmann::json(hostName)},
      {"serviceNames", names},
      {"sources", sources},
      {"foundAfterMs", found},
  };
}

}  // namespace zoprt::discover
