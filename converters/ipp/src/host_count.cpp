/*
 * Turns a printer URI into a fixed path under a state directory and keeps one number there. The
 * constructor settles the path once, and load and save both work on it without holding anything
 * else in memory. load answers 0 for a file it cannot use, so a caller cannot tell a missing count
 * from a stored 0. save builds the whole new file beside the old one and swaps it in last, so a
 * failed write leaves the earlier count in place.
 */
#include "host_count.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace zoipp {

namespace {

constexpr std::uintmax_t kMostFileBytes = 64 * 1024;

// Every byte other than a letter, a digit, '-' and '.' becomes %XX, so that a URI never
// leads outside the directory and two URIs never share a file.
std::string fileNameOf(const std::string& uri) {
  static const char* kHex = "0123456789ABCDEF";
  std::string name;
  for (unsigned char c : uri) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.') {
      name += static_cast<char>(c);
    } else {
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 0x0F];
    }
  }
  // File systems commonly allow 255 bytes per name: 180 characters, a dash, up to 20 digits and
  // ".json" make at most 206, which leaves room for the suffix save adds. The hash covers the
  // whole URI, to tell apart long ones with the same beginning.
  if (name.size() > 200)
    name = name.substr(0, 180) + "-" + std::to_string(std::hash<std::string>{}(uri));
  if (name.starts_with(".")) name = "%2E" + name.substr(1);
  return name + ".json";
}

std::string defaultDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/zoprt/ipp";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] == '/' ? home : "/tmp") + "/.local/state/zoprt/ipp";
}

}  // namespace

HostCountStore::HostCountStore(std::string directory, std::string uri) : uri_(std::move(uri)) {
  if (directory.empty()) directory = defaultDirectory();
  path_ = directory + "/" + fileNameOf(uri_);
}

std::uint32_t HostCountStore::load() const {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path_, ec);
  if (ec || size > kMostFileBytes) return 0;
  std::ifstream in(path_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // With false as the last argument, bad JSON gives a discarded value instead of an exception, and
  // the is_object test turns it away.
  const nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
  if (!json.is_object()) return 0;
  const auto version = json.find("version");
  const auto uri = json.find("uri");
  const auto count = json.find("impressionsAtReset");
  if (version == json.end() || !version->is_number_integer() || *version != 1) return 0;
  if (uri == json.end() || !uri->is_string() || *uri != uri_) return 0;
  if (count == json.end() || !count->is_number_unsigned()) return 0;
  // A negative or fractional count has failed the unsigned test by now; 4294967296 passes that one
  // and is stopped by the range check.
  const auto value = count->get<std::uint64_t>();
  return value <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(value) : 0;
}

bool HostCountStore::save(std::uint32_t impressions, std::string* error) const {
  const std::filesystem::path path(path_);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const std::string body =
      nlohmann::json{{"version", 1}, {"uri", uri_}, {"impressionsAtReset", impressions}}.dump() +
      "\n";
  std::string temp = path_ + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = "cannot write the host page count to " + path_ + ": " + std::strerror(errno);
    return false;
  }
  bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  // The call stands to the left of &&, so that fsync and close still run after a failed write and
  // the descriptor is released.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    *error = "cannot write the host page count to " + path_ + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace zoipp
