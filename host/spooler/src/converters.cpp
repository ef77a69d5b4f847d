// Converter libraries and the configured ports they serve.

#include <dlfcn.h>
#include <spooler/prtbidi.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <spooler/port_config.hpp>
#include <utility>

#include "configured_ports.hpp"
#include "uri.hpp"

namespace spooler {

namespace {

using PortKey = std::pair<std::string, std::string>;

// A converter's message with the entry's URI, where it quotes it, shown without its
// password: a converter may quote the URI it refuses.
std::string withoutSecrets(std::string message, const PortEntry& entry) {
  const std::string shown = uriWithoutPassword(entry.uri);
  // With no password to hide, the message passes through unchanged; an empty URI must stop here,
  // since find would match it at every position.
  if (entry.uri.empty() || shown == entry.uri) return message;
  // The search resumes after the inserted text, so the loop ends even if the replacement contained
  // the URI again.
  for (auto at = message.find(entry.uri); at != std::string::npos;
       at = message.find(entry.uri, at + shown.size()))
    message.replace(at, entry.uri.size(), shown);
  return message;
}

// The exports of one converter library. Only open is required; callers test the others for null
// before use.
struct Library {
  OpenBackendFunction open = nullptr;
  ResultTextFunction text = nullptr;  // null: the library gives no texts
  CheckPortFunction check = nullptr;  // null: the library checks nothing before opening
  InterruptExchangesFunction interrupt = nullptr;  // null: its waits cannot be cut short
};

// Loaded converter libraries, by name. A library stays loaded for the life of the process:
// the backends it made hold its code.
class Libraries {
 public:
  static Libraries& instance() {
    static Libraries libraries;
    return libraries;
  }

  // The library of `name`, loading it on first use; false with `error` set when it cannot
  // be loaded or lacks the entry point (tried again on the next call).
  bool get(const std::string& name, Library* library, std::string* error) {
    // Held across the load, so two threads that need the same library first load it once, and the
    // second finds it in loaded_.
    std::lock_guard lock(mutex_);
    if (auto it = loaded_.find(name); it != loaded_.end()) {
      *library = it->second;
      return true;
    }
    // The name "ipp" gives libzoconv-ipp.so in the converter folder.
    const std::string path = converterDirectory() + "/libzoconv-" + name + ".so";
    // RTLD_NOW makes an unresolved function fail here, as a load error, instead of in a later
    // call. RTLD_LOCAL keeps the exports, which have the same names in each converter, out of the
    // global symbol scope.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // dlerror may return null, and the path then stands in for the cause.
      const char* why = ::dlerror();
      *error = "no converter library for '" + name + "' (" + (why != nullptr ? why : path) + ")";
      return false;
    }
    Library found;
    found.open = reinterpret_cast<OpenBackendFunction>(::dlsym(handle, kConverterEntryPoint));
    if (found.open == nullptr) {
      ::dlclose(handle);
      *error = "the converter library " + path + " has no entry point " + kConverterEntryPoint;
      return false;
    }
    // A missing optional export leaves null here and is no error.
    found.text = reinterpret_cast<ResultTextFunction>(::dlsym(handle, kConverterResultTextPoint));
    found.check = reinterpret_cast<CheckPortFunction>(::dlsym(handle, kConverterCheckPoint));
    found.interrupt =
        reinterpret_cast<InterruptExchangesFunction>(::dlsym(handle, kConverterInterruptPoint));
    // The handle is not kept, so nothing can close the library later and the function pointers
    // stay valid.
    loaded_.emplace(name, found);
    *library = found;
    return true;
  }

  // Ends the waits for a peer of every loaded library that can end them.
  void interruptLoaded() {
    // get releases this mutex before its caller runs open or check, so a converter that waits for
    // a peer there does not hold up this call.
    std::lock_guard lock(mutex_);
    for (const auto& [name, library] : loaded_)
      if (library.interrupt != nullptr) library.interrupt();
  }

  // The text of `code` from every loaded library that gives one.
  const char* textOfLoaded(std::uint32_t code) {
    std::lock_guard lock(mutex_);
    for (const auto& [name, library] : loaded_) {
      if (library.text == nullptr) continue;
      // The first library with a text wins, in order of name.
      if (const char* text = library.text(code)) return text;
    }
    return nullptr;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Library> loaded_;
};

// What identifies one version of the ports file, so that it is read again only when it
// changed.
struct FileIdentity {
  // The path is part of the identity because the environment can name another file. The change
  // time also catches a rewrite that keeps the size and sets the modification time back.
  std::string path;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modifiedSeconds = 0;
  long modifiedNanoseconds = 0;
  long long changedSeconds = 0;
  long changedNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identify(const std::string& path) {
  FileIdentity identity;
  identity.path = path;
  struct stat info {};
  // stat follows links, so the identity is that of the file a link names. When stat fails, only
  // the path is set, and two looks at the same absent file compare equal.
  if (::stat(path.c_str(), &info) != 0) return identity;
  identity.exists = true;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  identity.modifiedSeconds = info.st_mtim.tv_sec;
  identity.modifiedNanoseconds = info.st_mtim.tv_nsec;
  identity.changedSeconds = info.st_ctim.tv_sec;
  identity.changedNanoseconds = info.st_ctim.tv_nsec;
  return identity;
}

// The configured ports of the process. The file is looked at again only on the way to a
// port that is not open yet; an opened port keeps its backend whatever the file says later.
class Configuration {
 public:
  static Configuration& instance() {
    static Configuration configuration;
    return configuration;
  }

  // Looks for an open backend, then for the port's configuration, and opens outside mutex_. The
  // port's own lock is taken only after mutex_ is released, and mutex_ may then be taken inside
  // it; taking them the other way round could deadlock.
  std::shared_ptr<Backend> backend(std::string_view computer, std::string_view device,
                                   std::uint32_t* code) {
    PortKey key{std::string(computer), std::string(device)};
    ConfiguredPort port;
    std::shared_ptr<std::mutex> opening;
    {
      std::lock_guard lock(mutex_);
      if (auto it = opened_.find(key); it != opened_.end()) return it->second;
      refresh();
      auto it = ports_.find(key);
      if (it == ports_.end()) {
        *code = PRT_ERROR_UNKNOWN_PORT;
        return nullptr;
      }
      // A copy, because another thread's refresh may replace ports_ while this one is opening.
      port = it->second;
      if (!port.valid()) {
        // Kept for lastPortFailure; the last 0 says that no converter was reached.
        failures_[key] = PortFailure{port.problem, kPortConfigInvalid, 0};
        *code = kPortConfigInvalid;
        return nullptr;
      }
      // The first caller for a port creates its mutex, and later callers share it.
      auto& slot = openingLocks_[key];
      if (!slot) slot = std::make_shared<std::mutex>();
      opening = slot;
    }
    // One opening per port at a time, outside the configuration's lock so that a slow
    // converter does not hold up other ports.
    std::lock_guard openLock(*opening);
    {
      std::lock_guard lock(mutex_);
      // If two threads ask for a closed port together, the second waits on openLock and then finds
      // the first one's backend here; without this second look it would open another.
      if (auto it = opened_.find(key); it != opened_.end()) return it->second;
    }
    std::shared_ptr<Backend> backend;
    std::string error;
    std::uint32_t converterCode = 0;
    const std::uint32_t result = open(port.entry, &backend, &error, &converterCode);
    std::lock_guard lock(mutex_);
    if (result != 0) {
      // Only the reason is kept. backend does not consult failures_, so the next call tries the
      // port again.
      failures_[key] = PortFailure{error, result, converterCode};
      *code = result;
      return nullptr;
    }
    // A port that opens at last must no longer report its old failure.
    failures_.erase(key);
    opened_.emplace(key, backend);
    return backend;
  }

  std::vector<PortEntry> entries() {
    std::lock_guard lock(mutex_);
    refresh();
    std::vector<PortEntry> out;
    // Walks order_ and not ports_, which is sorted by computer and port and would lose the file's
    // order.
    for (const ConfiguredPort& port : order_)
      if (port.valid()) out.push_back(port.entry);
    return out;
  }

  // Neither reads the ports file nor opens anything, so it can be asked for a failure text without
  // side effects on the configuration.
  std::shared_ptr<Backend> opened(std::string_view computer, std::string_view device) {
    std::lock_guard lock(mutex_);
    auto it = opened_.find(PortKey{std::string(computer), std::string(device)});
    return it == opened_.end() ? nullptr : it->second;
  }

  PortFailure failure(const std::string& computer, const std::string& device) {
    std::lock_guard lock(mutex_);
    auto it = failures_.find(PortKey{computer, device});
    return it == failures_.end() ? PortFailure{} : it->second;
  }

  // Static and without mutex_, so that openPortBackend can use it without recording anything. It
  // sets *backend only on success and *converterCode only when the converter was called and
  // failed, so callers start that code at 0.
  static std::uint32_t open(const PortEntry& entry, std::shared_ptr<Backend>* backend,
                            std::string* error, std::uint32_t* converterCode) {
    const std::string where = "port '" + entry.port + "' of '" + entry.computer + "' (" +
                              uriWithoutPassword(entry.uri) + ")";
    std::string problem;
    const auto name = converterNameOfUri(entry.uri, &problem);
    if (!name) {
      *error = "cannot open " + where + ": " + problem;
      return kPortConfigInvalid;
    }
    Library library;
    std::string why;
    if (!Libraries::instance().get(*name, &library, &why)) {
      *error = "cannot open " + where + ": " + why;
      return kConverterMissing;
    }
    // Filled in place of *backend, so a converter that sets a backend and then returns an error
    // leaves the caller's pointer alone.
    std::shared_ptr<Backend> opened;
    std::string refusal;
    std::uint32_t code = 0;
    try {
      code = library.open(&entry, &opened, &refusal);
    } catch (...) {
      // An exception becomes a result code here, so it takes the same path as a refusal and does
      // not unwind through the caller.
      code = PRT_ERROR_BACKEND_FAILED;
      refusal = "the converter failed";
    }
    // Success without a backend counts as a failure; otherwise a null pointer would enter opened_
    // and be returned with no code set.
    if (code == 0 && !opened) {
      code = PRT_ERROR_BACKEND_FAILED;
      refusal = "the converter gave no backend";
    }
    // The caller gets the spooler's code, and the converter's own goes into *converterCode and the
    // message. A converter result of 21105 thus returns 21003 with "(converter result 21105)" at
    // the end of the text.
    if (code != 0) {
      *converterCode = code;
      *error = "cannot open " + where + ": " +
               (refusal.empty() ? "refused" : withoutSecrets(refusal, entry)) +
               " (converter result " + std::to_string(code) + ")";
      return kConverterOpenFailed;
    }
    *backend = std::move(opened);
    return 0;
  }

 private:
  // Reads the file again when it is not the one read last time (path, inode, size or
  // times differ). Called under mutex_.
  void refresh() {
    // Taken before the file is read. If the file changes between the two, the stored identity is
    // the older one, and the next refresh sees a difference and reads again.
    FileIdentity now = identify(portsFilePath());
    if (loaded_ && now == identity_) return;
    PortsFile file;
    if (now.exists) {
      file = readPortsFile(now.path);
    } else {
      file.path = now.path;
    }
    // Tests what the read found and not the earlier stat, so a file removed in between also gives
    // the default ports.
    if (!file.exists) {
      file.ports.clear();
      for (PortEntry& entry : defaultPorts()) file.ports.push_back(ConfiguredPort{entry, {}});
    }
    ports_.clear();
    // If the list names a pair twice, the later entry replaces the earlier one here, while order_
    // keeps both.
    for (const ConfiguredPort& port : file.ports)
      ports_[PortKey{port.entry.computer, port.entry.port}] = port;
    // Must follow the loop above, which still reads the list.
    order_ = std::move(file.ports);
    identity_ = std::move(now);
    loaded_ = true;
  }

  // Guards the members below. It is not held while a converter opens a port.
  std::mutex mutex_;
  bool loaded_ = false;
  FileIdentity identity_;
  std::map<PortKey, ConfiguredPort> ports_;
  // The same ports in file order, bad lines included; entries filters those out.
  std::vector<ConfiguredPort> order_;
  std::map<PortKey, std::shared_ptr<Backend>> opened_;
  std::map<PortKey, std::shared_ptr<std::mutex>> openingLocks_;
  std::map<PortKey, PortFailure> failures_;
};

}  // namespace

std::string converterDirectory() {
  // secure_getenv: a set-user-ID or capability-raised program never loads code from a
  // folder that its caller's environment names.
  const char* directory = ::secure_getenv("ZOPRT_CONVERTER_DIR");
  // An empty value counts as unset.
  if (directory != nullptr && directory[0] != '\0') return directory;
  Dl_info info{};
  // The address of this function tells dladdr which loaded file holds this code, and the
  // converters are looked for beside it.
  if (::dladdr(reinterpret_cast<void*>(&converterDirectory), &info) != 0 &&
      info.dli_fname != nullptr) {
    std::string self(info.dli_fname);
    const auto slash = self.rfind('/');
    // A spooler at /opt/lib/spooler.so gives /opt/lib, and a name without a slash gives the
    // current folder.
    const std::string folder = slash == std::string::npos ? "." : self.substr(0, slash);
    return folder + "/zoprt/converters";
  }
  return "zoprt/converters";
}

std::vector<PortEntry> configuredPorts() { return Configuration::instance().entries(); }

// Takes the same first steps as Configuration::open, so a bad scheme or missing library gets the
// same code as on opening, but then calls the converter's check and not its open.
PortCheck checkPortEntry(const PortEntry& entry) {
  PortCheck result;
  const std::string where = "'" + uriWithoutPassword(entry.uri) + "'";
  std::string problem;
  const auto name = converterNameOfUri(entry.uri, &problem);
  if (!name) {
    result.code = kPortConfigInvalid;
    result.message = where + ": " + problem;
    return result;
  }
  Library library;
  std::string why;
  if (!Libraries::instance().get(*name, &library, &why)) {
    result.code = kConverterMissing;
    result.message = where + ": " + why;
    return result;
  }
  // Code 0 with checked still false: the library loaded, but nobody looked at the options.
  if (library.check == nullptr) return result;
  result.checked = true;
  std::string refusal;
  std::uint32_t code = 0;
  try {
    code = library.check(&entry, &refusal);
  } catch (...) {
    // Handled as a refusal, so the caller sees kConverterOpenFailed with this value as the
    // converter's code.
    code = PRT_ERROR_BACKEND_FAILED;
    refusal = "the converter failed";
  }
  if (code != 0) {
    result.code = kConverterOpenFailed;
    result.converterCode = code;
    result.message = where + ": " +
                     (refusal.empty() ? std::string("refused") : withoutSecrets(refusal, entry)) +
                     " (converter result " + std::to_string(code) + ")";
  }
  return result;
}

std::uint32_t openPortBackend(const PortEntry& entry, std::shared_ptr<Backend>* backend,
                              std::string* error) {
  std::string message;
  std::uint32_t converterCode = 0;
  // Bypasses the instance, so each call opens a new backend that is not kept for the port, and
  // lastPortFailure does not learn of an error.
  const std::uint32_t code = Configuration::open(entry, backend, &message, &converterCode);
  // error may be null, but backend may not: open writes through it on success.
  if (error != nullptr) *error = std::move(message);
  return code;
}

PortFailure lastPortFailure(const std::string& computer, const std::string& port) {
  return Configuration::instance().failure(computer, port);
}

std::string lastExchangeFailure(const std::string& computer, const std::string& port) {
  // A backend registered in code comes first, as it takes precedence over the file. The second
  // lookup only finds a configured port that is already open.
  std::shared_ptr<Backend> backend = findBackend(computer, port);
  if (!backend) backend = detail::openedBackend(computer, port);
  return backend ? backend->lastFailure() : std::string();
}

void interruptConverterExchanges() { Libraries::instance().interruptLoaded(); }

const char* portResultText(std::uint32_t code) {
  // The spooler's own codes are answered first, without touching any library, so a converter
  // cannot give them another meaning.
  switch (code) {
    case PRT_ERROR_NOT_ENOUGH_MEMORY:
      return "the spooler or the port's backend ran out of memory";
    case PRT_ERROR_INVALID_PARAMETER:
      return "the request's parameters are not valid (no length, or data missing for its length)";
    case PRT_ERROR_MORE_DATA:
      return "the reply does not fit the buffer; the length says how much it needs";
    case PRT_ERROR_BACKEND_FAILED:
      return "the port's backend failed";
    case PRT_ERROR_UNKNOWN_PORT:
      return "no printer is attached to the port: no backend is registered or configured for it";
    case PRT_ERROR_INSUFFICIENT_BUFFER:
      return "the buffer is too small for the reply";
    case kPortConfigInvalid:
      return "the port's line in the ports file is bad";
    case kConverterMissing:
      return "no converter library serves the port's URI scheme";
    case kConverterOpenFailed:
      return "the converter refused the port's URI";
    default:
      break;
  }
  // Libraries already loaded are asked before the range is used to load one.
  if (const char* text = Libraries::instance().textOfLoaded(code)) return text;
  const char* name = nullptr;
  // Code 21250, for example, selects "snmp"; a code outside the three ranges gives null without
  // loading anything.
  if (code >= 21100 && code <= 21199) name = "ipp";
  if (code >= 21200 && code <= 21299) name = "snmp";
  if (code >= 21300 && code <= 21399) name = "sim";
  if (name == nullptr) return nullptr;
  Library library;
  std::string error;
  // A library that cannot be loaded gives null like an unknown code, and the load error is
  // dropped.
  if (!Libraries::instance().get(name, &library, &error) || library.text == nullptr) return nullptr;
  return library.text(code);
}

namespace detail {

std::shared_ptr<Backend> configuredBackend(std::string_view computer, std::string_view device,
                                           std::uint32_t* code) {
  return Configuration::instance().backend(computer, device, code);
}

std::shared_ptr<Backend> openedBackend(std::string_view computer, std::string_view device) {
  return Configuration::instance().opened(computer, device);
}

}  // namespace detail

}  // namespace spooler
