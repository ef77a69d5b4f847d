#pragma once
// The simulated printer's storage devices and the files on them.
//
// Each model has a fixed set of devices (RAM, flash, disk; see initFilesState), each with
// a capacity in bytes and at most kMaxFilesPerDevice files. The files (names and sizes;
// the simulator keeps no contents) last between runs; a device's alert, the listing that
// was prepared last, does not.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <printersim/model.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zosim {

// Device numbers as the resource-management commands carry them.
inline constexpr std::uint32_t kDeviceRam = 1;
inline constexpr std::uint32_t kDeviceFlash = 2;
inline constexpr std::uint32_t kDeviceDisk = 3;

inline constexpr std::size_t kMaxFilesPerDevice = 512;
inline constexpr std::size_t kMaxFileNameLength = 64;

struct StoredFile {
  std::string name;
  std::uint32_t size = 0;
  friend bool operator==(const StoredFile&, const StoredFile&) = default;
};

struct StorageDevice {
  std::uint32_t id = 0;
  std::string name;  // "RAM", "FLASH", "DISK": the name in the state file and the listing
  std::uint32_t capacity = 0;
  std::vector<StoredFile> files;     // sorted by name, names unique
  std::optional<std::string> alert;  // the listing prepared last

  std::uint32_t used() const;
  std::uint32_t freeSpace() const { return capacity - used(); }
  StoredFile* find(std::string_view fileName);
  // Inserts or replaces `file`, keeping the files sorted.
  void store(StoredFile file);
  // The directory listing in the resource-management module's text layout.
  std::string listing() const;
  friend bool operator==(const StorageDevice&, const StorageDevice&) = default;
};

struct FilesState {
  std::vector<StorageDevice> devices;
  StorageDevice* find(std::uint32_t id);
  StorageDevice* findByName(std::string_view name);
  friend bool operator==(const FilesState&, const FilesState&) = default;
};

// Whether `name` can be a file name: 1 to 64 printable ASCII characters, no blank.
bool isValidFileName(std::string_view name);

// The model's devices and the files that it comes with.
void initFilesState(Model model, FilesState& state);
// The files of every device, by device name:
//   {"devices": {"FLASH": [{"name": "LOGO.PCL", "size": 23552}, ...], ...}}
nlohmann::json filesStateToJson(const FilesState& state);
// Restores the files of each device named in `json`; a device that it does not name keeps
// its files. Throws std::runtime_error naming the fault when the content cannot be used
// (not an object, a device the model lacks, an entry without a name and a size, a bad
// name or size, a duplicate, more files or bytes than the device holds); `state` is then
// unchanged.
void filesStateFromJson(const nlohmann::json& json, FilesState& state);

}  // namespace zosim
