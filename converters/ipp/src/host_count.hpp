#pragma once
// The host page count's lasting state: the printer's impression count at the moment the
// host count was last reset, one small JSON file per printer URI, of the converter's own.
//
//   {"version": 1, "uri": "ipp://host:631/ipp/print", "impressionsAtReset": 1234}
//
// The file is untrusted input: one that is too large, not JSON, of another version, for
// another URI, or with a count outside 0..4294967295 is ignored (the count starts at 0).
// It is replaced in one step (a temporary file beside it, flushed, renamed over it).
//
// Threading: not thread-safe; its owner serialises the calls.

#include <cstdint>
#include <string>

namespace zoipp {

class HostCountStore {
 public:
  // `directory` empty: $XDG_STATE_HOME/zoprt/ipp, else ~/.local/state/zoprt/ipp.
  HostCountStore(std::string directory, std::string uri);
  // The stored count, or 0 when there is none that can be used.
  std::uint32_t load() const;
  // Stores `impressions`; false with `error` set when the file cannot be written.
  bool save(std::uint32_t impressions, std::string* error) const;
  const std::string& path() const { return path_; }

 private:
  std::string uri_;
  std::string path_;
};

}  // namespace zoipp
