// The simulated printer's storage devices: the resource-management commands (listing,
// delete, copy, format, device alert) and the files' lasting state.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <printersim/reply_writer.hpp>
#include <printersim/simulated_printer.hpp>
#include <set>
#include <stdexcept>

#include "state_json.hpp"

namespace zosim {

namespace {

// registerFilesCommands ties each of these codes to one handler, so a new command needs an entry
// in both places.
constexpr std::uint32_t kListFiles = 0xA101;
constexpr std::uint32_t kDeleteFile = 0xA102;
constexpr std::uint32_t kCopyFile = 0xA103;
constexpr std::uint32_t kFormatDevice = 0xA104;
constexpr std::uint32_t kDeviceAlert = 0xA105;

// The status word that opens every reply.
constexpr std::uint32_t kDone = 0;
constexpr std::uint32_t kNoSuchDevice = 1;
constexpr std::uint32_t kNoSuchFile = 2;
// Given by copyFile for two limits: too many files on the target, or too few free bytes.
constexpr std::uint32_t kDeviceFull = 3;
constexpr std::uint32_t kFileExists = 4;
// Covers a request of the wrong length, an invalid file name, an unknown copy option and a copy
// from a device to itself.
constexpr std::uint32_t kBadRequest = 5;
constexpr std::uint32_t kNoAlert = 6;

// With kCopyKeep a copy is refused when the target already has the name; with kCopyReplace it
// takes that file's place.
constexpr std::uint32_t kCopyKeep = 0;
constexpr std::uint32_t kCopyReplace = 1;

// A refusal travels inside the reply data: the answer's own code stays 0 and the four reply bytes
// carry the status.
Answer status(std::uint32_t code) { return {0, ReplyWriter().u32le(code).take()}; }

// Reads a request: 32-bit numbers least significant byte first, and names as a length
// followed by the bytes. Any read past the end marks the request bad.
class RequestReader {
 public:
  explicit RequestReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint32_t u32() {
    // at_ never passes the end, so this subtraction cannot wrap. A failed read returns 0 and
    // leaves at_ alone; callers must ask complete() before they use a value.
    if (bytes_.size() - at_ < 4) {
      bad_ = true;
      return 0;
    }
    std::uint32_t value = 0;
    // The bytes 01 02 00 00 give 0x01 + (0x02 << 8) = 0x0201, which is 513. The cast comes before
    // the shift so that the top byte is not shifted into an int's sign bit.
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes_[at_ + i]) << (8 * i);
    at_ += 4;
    return value;
  }
  std::string name() {
    const std::uint32_t length = u32();
    // The length is compared with what is left instead of being added to at_, so even a length of
    // 0xFFFFFFFF is refused without overflow.
    if (bad_ || length > bytes_.size() - at_) {
      bad_ = true;
      return {};
    }
    std::string text(reinterpret_cast<const char*>(bytes_.data() + at_), length);
    at_ += length;
    return text;
  }
  // True when every read fitted and the request held nothing more.
  bool complete() const { return !bad_ && at_ == bytes_.size(); }

 private:
  // A view only: the request bytes must outlive the reader.
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool bad_ = false;
};

// Prepares the listing and leaves it in the device's alert; the reply is just the status. The text
// is fetched with deviceAlert and is a snapshot: later deletes or copies show up only after
// another listing.
Answer listFiles(SimulatedPrinter& printer, const Exchange& exchange) {
  RequestReader request(exchange.request);
  const std::uint32_t id = request.u32();
  if (!request.complete()) return status(kBadRequest);
  StorageDevice* device = printer.state().files.find(id);
  if (device == nullptr) return status(kNoSuchDevice);
  device->alert = device->listing();
  return status(kDone);
}

Answer deleteFile(SimulatedPrinter& printer, const Exchange& exchange) {
  RequestReader request(exchange.request);
  const std::uint32_t id = request.u32();
  const std::string name = request.name();
  // The name read from a short request is empty, but complete() already refuses that request.
  if (!request.complete() || !isValidFileName(name)) return status(kBadRequest);
  StorageDevice* device = printer.state().files.find(id);
  if (device == nullptr) return status(kNoSuchDevice);
  // Searches here instead of calling StorageDevice::find because erase needs an iterator. Erasing
  // keeps the remaining files in name order, which store() relies on.
  auto it = std::find_if(device->files.begin(), device->files.end(),
                         [&](const StoredFile& f) { return f.name == name; });
  if (it == device->files.end()) return status(kNoSuchFile);
  device->files.erase(it);
  return status(kDone);
}

// All checks come before the single change at the end, and their order decides which status a
// request with several problems gets: form first, then devices, file, name clash and room.
Answer copyFile(SimulatedPrinter& printer, const Exchange& exchange) {
  RequestReader request(exchange.request);
  const std::uint32_t fromId = request.u32();
  const std::uint32_t toId = request.u32();
  const std::uint32_t option = request.u32();
  const std::string name = request.name();
  if (!request.complete() || !isValidFileName(name)) return status(kBadRequest);
  if (option != kCopyKeep && option != kCopyReplace) return status(kBadRequest);
  FilesState& files = printer.state().files;
  StorageDevice* from = files.find(fromId);
  StorageDevice* to = files.find(toId);
  if (from == nullptr || to == nullptr) return status(kNoSuchDevice);
  // Both pointers come from the same list, so equal pointers mean equal devices.
  if (from == to) return status(kBadRequest);
  const StoredFile* source = from->find(name);
  if (source == nullptr) return status(kNoSuchFile);

  // A replaced file gives its room back to the copy; nothing changes unless all fits.
  const StoredFile* existing = to->find(name);
  if (existing != nullptr && option == kCopyKeep) return status(kFileExists);
  // Only a new name adds an entry, so a full device still accepts a replacement.
  if (existing == nullptr && to->files.size() >= kMaxFilesPerDevice) return status(kDeviceFull);
  // Summed in 64 bits so that free space plus the replaced size cannot overflow. For example, the
  // Bidi RAM holds 2097152 bytes in all, so FORMS.PAK with 2621440 is refused even when the RAM is
  // empty.
  const std::uint64_t room =
      std::uint64_t{to->freeSpace()} + (existing != nullptr ? existing->size : 0);
  if (source->size > room) return status(kDeviceFull);
  // Passes a copy by value; the source device keeps its file. This may move the target's files in
  // memory, so "existing" must not be used afterwards.
  to->store(*source);
  return status(kDone);
}

Answer formatDevice(SimulatedPrinter& printer, const Exchange& exchange) {
  RequestReader request(exchange.request);
  const std::uint32_t id = request.u32();
  if (!request.complete()) return status(kBadRequest);
  StorageDevice* device = printer.state().files.find(id);
  if (device == nullptr) return status(kNoSuchDevice);
  // Removes the files but keeps the device itself and its prepared alert.
  device->files.clear();
  return status(kDone);
}

// Reply: status 0, the text's length, the text (no NUL); or a status alone.
Answer deviceAlert(SimulatedPrinter& printer, const Exchange& exchange) {
  RequestReader request(exchange.request);
  const std::uint32_t id = request.u32();
  if (!request.complete()) return status(kBadRequest);
  StorageDevice* device = printer.state().files.find(id);
  if (device == nullptr) return status(kNoSuchDevice);
  // The alert is empty until a listing has been made. Reading it does not clear it, so the same
  // text can be fetched again.
  if (!device->alert) return status(kNoAlert);
  ReplyWriter reply;
  reply.u32le(kDone).u32le(static_cast<std::uint32_t>(device->alert->size())).raw(*device->alert);
  return {0, reply.take()};
}

// Files go in through store(), so the factory lists below end up sorted by name whatever order
// they are written in. Capacity is not checked here: a factory set has to fit.
StorageDevice makeDevice(std::uint32_t id, std::string name, std::uint32_t capacity,
                         std::vector<StoredFile> files) {
  StorageDevice device{id, std::move(name), capacity, {}, std::nullopt};
  for (auto& file : files) device.store(std::move(file));
  return device;
}

}  // namespace

// Accepts the bytes 0x21 to 0x7E. Leaving out blanks and line breaks matters to listing(), where
// blanks separate the fields and a line break ends each entry.
bool isValidFileName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileNameLength) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x21 && byte <= 0x7E;
  });
}

std::uint32_t StorageDevice::used() const {
  // Sums in 64 bits, so the clamp sees the true total and not one that has wrapped.
  std::uint64_t total = 0;
  for (const auto& file : files) total += file.size;
  // The state never lets files outgrow the device; clamp so free space cannot wrap.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, capacity));
}

// The pointer leads into the files vector and is good only until a file is added or removed.
StoredFile* StorageDevice::find(std::string_view fileName) {
  auto it = std::find_if(files.begin(), files.end(),
                         [&](const StoredFile& f) { return f.name == fileName; });
  return it == files.end() ? nullptr : &*it;
}

// Keeps files sorted by name and each name unique: lower_bound finds the first name not less than
// the new one, which is either the same name, to be overwritten, or the place to insert. Room and
// file count are the caller's to check.
void StorageDevice::store(StoredFile file) {
  auto it = std::lower_bound(files.begin(), files.end(), file.name,
                             [](const StoredFile& f, const std::string& n) { return f.name < n; });
  if (it != files.end() && it->name == file.name)
    *it = std::move(file);
  else
    files.insert(it, std::move(file));
}

// One line for the device, one for each file in name order and a closing count. LETTERHD.MAC in
// RAM becomes "FILE 6144 LETTERHD.MAC".
std::string StorageDevice::listing() const {
  std::string text =
      "DEVICE " + name + " " + std::to_string(capacity) + " " + std::to_string(freeSpace()) + "\n";
  for (const auto& file : files)
    text += "FILE " + std::to_string(file.size) + " " + file.name + "\n";
  text += "END " + std::to_string(files.size()) + "\n";
  return text;
}

// Returns a pointer into the devices vector, or null for an id this model does not have.
StorageDevice* FilesState::find(std::uint32_t id) {
  for (auto& device : devices)
    if (device.id == id) return &device;
  return nullptr;
}

StorageDevice* FilesState::findByName(std::string_view name) {
  for (auto& device : devices)
    if (device.name == name) return &device;
  return nullptr;
}

// Discards whatever was there, then sets up the model's devices with their factory files.
void initFilesState(Model model, FilesState& state) {
  state.devices.clear();
  switch (model) {
    case Model::Bidi:
      // A small office printer: downloaded fonts and a macro in RAM, forms in flash. The
      // forms package is larger than the whole RAM.
      state.devices.push_back(makeDevice(kDeviceRam, "RAM", 2097152,
                                         {{"COURIER12.FNT", 41472}, {"LETTERHD.MAC", 6144}}));
      state.devices.push_back(
          makeDevice(kDeviceFlash, "FLASH", 4194304,
                     {{"FORMS.PAK", 2621440}, {"INVOICE.FRM", 184320}, {"LOGO.PCL", 23552}}));
      break;
    case Model::AugBidi:
      // A departmental printer with a disk; its archive does not fit into RAM.
      state.devices.push_back(
          makeDevice(kDeviceRam, "RAM", 8388608, {{"HELV10B.FNT", 52736}, {"LETTERHD.MAC", 6144}}));
      state.devices.push_back(
          makeDevice(kDeviceFlash, "FLASH", 16777216,
                     {{"INVOICE.FRM", 184320}, {"LOGO.PCL", 23552}, {"PAYSLIP.OVL", 96256}}));
      state.devices.push_back(makeDevice(
          kDeviceDisk, "DISK", 536870912,
          {{"ARCHIVE.PAK", 12582912}, {"COURIER12.FNT", 41472}, {"FONTS.PAK", 3407872}}));
      break;
    case Model::Foreign:
      state.devices.push_back(makeDevice(kDeviceRam, "RAM", 1048576, {}));
      break;
  }
}

void registerFilesCommands(CommandTable& table) {
  table.add(kListFiles, listFiles);
  table.add(kDeleteFile, deleteFile);
  table.add(kCopyFile, copyFile);
  table.add(kFormatDevice, formatDevice);
  table.add(kDeviceAlert, deviceAlert);
}

// Saves names and sizes only. Ids and capacities come from the model again, and a prepared alert
// is not kept.
nlohmann::json filesStateToJson(const FilesState& state) {
  nlohmann::json devices = nlohmann::json::object();
  for (const auto& device : state.devices) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : device.files)
      files.push_back({{"name", file.name}, {"size", file.size}});
    devices[device.name] = std::move(files);
  }
  return {{"devices", std::move(devices)}};
}

void filesStateFromJson(const nlohmann::json& json, FilesState& state) {
  using namespace statejson;
  requireObject(json, "");
  const nlohmann::json* devices = find(json, "devices");
  // A state without this entry leaves the devices as they are.
  if (devices == nullptr) return;
  requireObject(*devices, "devices");

  // Works on a copy, so an error thrown at any point below leaves the caller's state untouched.
  // Devices that the JSON does not name keep their present files.
  FilesState restored = state;
  for (const auto& [deviceName, files] : devices->items()) {
    const std::string where = member("devices", deviceName);
    StorageDevice* device = restored.findByName(deviceName);
    if (device == nullptr)
      throw std::runtime_error("files: this model has no device " + deviceName);
    if (!files.is_array()) refuse(where, files, "a list of files");
    if (files.size() > kMaxFilesPerDevice)
      throw std::runtime_error("files: " + deviceName + " holds more files than it can");
    device->files.clear();
    std::set<std::string> seen;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const nlohmann::json& file = files[i];
      const std::string at = element(where, i);
      requireObject(file, at);
      // Must precede the use of file["name"] below: on a const JSON object, operator[] requires
      // the key to exist.
      if (!find(file, "name") || !find(file, "size"))
        refuse(at, file, "a file with a name and a size");
      StoredFile stored;
      readText(file, "name", at, stored.name);
      readNumber(file, "size", at, stored.size);
      if (!isValidFileName(stored.name))
        refuse(member(at, "name"), file["name"],
               "a file name (1 to 64 printable ASCII characters, no blank)");
      // store() would silently overwrite a second file of the same name, so duplicates have to be
      // caught before it.
      if (!seen.insert(stored.name).second)
        throw std::runtime_error("files: " + stored.name + " appears twice on " + deviceName);
      total += stored.size;
      device->store(std::move(stored));
    }
    // Added up separately because used() clamps to the capacity and would hide an excess.
    if (total > device->capacity)
      throw std::runtime_error("files: the files of " + deviceName + " exceed its capacity");
  }
  state = std::move(restored);
}

}  // namespace zosim
