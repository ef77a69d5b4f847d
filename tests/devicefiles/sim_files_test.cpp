// The device file operations end to end: printer object, resource-management module,
// spooler and the simulated printer's storage devices.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <printersim/files_state.hpp>
#include <printersim/simulated_printer.hpp>
#include <spooler/backend.hpp>
#include <string>
#include <vector>
#include <zoprm/zoprm.hpp>
#include <zoprtobj/zo_prt_obj.hpp>

namespace {

using Directory = ZoPrtObj::DEVICEDIRECTORYDATA;
constexpr auto kRam = ZoPrtObj::deviceRam;
constexpr auto kFlash = ZoPrtObj::deviceFlash;
constexpr auto kDisk = ZoPrtObj::deviceDisk;
// The cast gives the enum type a device number that the tests below expect the printer to refuse
// with ZOPRM_NO_SUCH_DEVICE.
constexpr auto kNoDevice = static_cast<ZoPrtObj::DEVICEID>(9);

// Tests act through printer_, which reaches the simulator only by server and port name, and look
// at or prepare the simulator's state directly through sim_. Direct access takes sim_->lock()
// first, and the lock is released before a command goes out through printer_.
class SimulatedFiles : public testing::Test {
 protected:
  void attach(zosim::Model model) {
    // The counter outlives the fixture, so each attach gets a fresh port name (FILES0, FILES1 and
    // so on), even when one test attaches several times. The simulator goes onto the port before
    // the printer object is built with the same names.
    static std::atomic<int> counter{0};
    port_ = "FILES" + std::to_string(counter++);
    sim_ = zosim::attach(server_, port_, model);
    printer_ = std::make_unique<ZoPrtObj>(IString(server_.c_str()), IString(port_.c_str()),
                                          ZoPrtObj::netAccessNone, 0);
  }
  void SetUp() override { attach(zosim::Model::Bidi); }
  // Works on the current port_ only, so it has to run before attach() overwrites that name;
  // otherwise the earlier registration would stay behind.
  void TearDown() override { spooler::unregisterBackend(server_, port_); }

  // The device's directory as the three steps of a listing give it.
  std::uint32_t list(ZoPrtObj::DEVICEID device, Directory& out) {
    // The listing command makes the printer hold the directory text as the device's alert, the
    // query fetches that text, and the parser decodes it. The order matters: a query before any
    // listing gives ZOPRM_NO_ALERT. The first code other than 0 ends the chain, and if either
    // command fails `out` has not been touched.
    if (auto r = printer_->bidiDeviceFileListing(device); r != 0) return r;
    std::vector<char> text(ZOPRM_ALERT_BUFFER_SIZE);
    if (auto r = printer_->bidiDeviceQueryAlert(device, static_cast<std::uint32_t>(text.size()),
                                                text.data());
        r != 0)
      return r;
    return printer_->parseDeviceDirectoryData(text.data(), &out);
  }
  Directory listed(ZoPrtObj::DEVICEID device) {
    Directory d;
    // ASSERT_ macros need a function returning void, so a failed listing is recorded here and the
    // caller goes on with a default Directory.
    EXPECT_EQ(list(device, d), 0u);
    return d;
  }
  // An empty optional means that the name is not listed, which keeps an absent file apart from one
  // of size 0. Tests that use the result as a condition therefore check presence, not size.
  static std::optional<std::uint32_t> sizeOf(const Directory& d, const std::string& name) {
    for (const auto& f : d.files)
      if (f.name.str() == name) return f.size;
    return std::nullopt;
  }
  static std::uint64_t sumOfSizes(const Directory& d) {
    // The total has 64 bits so that sizes adding up to more than 4294967295 do not wrap and hide a
    // mismatch.
    std::uint64_t total = 0;
    for (const auto& f : d.files) total += f.size;
    return total;
  }

  std::string server_ = "filesim";
  std::string port_;
  std::shared_ptr<zosim::SimulatedPrinter> sim_;
  std::unique_ptr<ZoPrtObj> printer_;
};

// Catches a listing whose free space disagrees with its files, and models whose
// devices do not decode.
TEST_F(SimulatedFiles, EveryModelsDevicesListConsistently) {
  for (zosim::Model model : zosim::allModels()) {
    // SetUp has already attached a printer, so each round removes the current one before attaching
    // the next. The framework's own TearDown then removes the last model's.
    TearDown();
    attach(model);
    std::vector<ZoPrtObj::DEVICEID> devices;
    {
      // The ids are copied out so that the lock ends with this block, before listed() sends its
      // commands.
      auto lock = sim_->lock();
      for (const auto& device : sim_->state().files.devices)
        devices.push_back(static_cast<ZoPrtObj::DEVICEID>(device.id));
    }
    // Without this check a model with no devices would skip the loop below and pass untested.
    ASSERT_FALSE(devices.empty());
    for (auto device : devices) {
      Directory d = listed(device);
      // The subtraction cannot wrap for a decoded listing, because the decoder refuses free space
      // above the capacity.
      EXPECT_EQ(d.capacity - d.freeSpace, sumOfSizes(d)) << zosim::modelName(model);
    }
  }
}

TEST_F(SimulatedFiles, CopyThenListShowsTheFileOnBothDevices) {
  const Directory ramBefore = listed(kRam);
  // ZOPRM_COPY_KEEP refuses a name that already exists on the target, so the copy can succeed only
  // if RAM starts without this file.
  ASSERT_FALSE(sizeOf(ramBefore, "LOGO.PCL"));
  ASSERT_EQ(printer_->bidiDeviceCopyFile("LOGO.PCL", kFlash, kRam, ZOPRM_COPY_KEEP), 0u);

  const Directory flash = listed(kFlash);
  const Directory ram = listed(kRam);
  // These two must be ASSERTs: the lines below dereference the optionals, which is undefined when
  // they are empty.
  ASSERT_TRUE(sizeOf(flash, "LOGO.PCL"));
  ASSERT_TRUE(sizeOf(ram, "LOGO.PCL"));
  EXPECT_EQ(*sizeOf(ram, "LOGO.PCL"), *sizeOf(flash, "LOGO.PCL"));
  EXPECT_EQ(ram.files.size(), ramBefore.files.size() + 1);
  // The free space must fall by exactly the file's size, with no rounding up to blocks.
  EXPECT_EQ(ram.freeSpace, ramBefore.freeSpace - *sizeOf(flash, "LOGO.PCL"));
}

TEST_F(SimulatedFiles, FormatEmptiesOnlyThatDevice) {
  const Directory ramBefore = listed(kRam);
  ASSERT_EQ(printer_->bidiDeviceFormat(kFlash), 0u);
  const Directory flash = listed(kFlash);
  EXPECT_TRUE(flash.files.empty());
  // An empty file list is not enough: the bytes of the removed files must be given back too.
  EXPECT_EQ(flash.freeSpace, flash.capacity);
  EXPECT_EQ(listed(kRam).files.size(), ramBefore.files.size());
}

TEST_F(SimulatedFiles, DeleteRemovesTheFileOnce) {
  ASSERT_EQ(printer_->bidiDeviceDeleteFile("LOGO.PCL", kFlash), 0u);
  EXPECT_FALSE(sizeOf(listed(kFlash), "LOGO.PCL"));
  // The same request again must fail, so deleting an absent file is not reported as success.
  EXPECT_EQ(printer_->bidiDeviceDeleteFile("LOGO.PCL", kFlash), ZOPRM_NO_SUCH_FILE);
}

struct ErrorCase {
  const char* name;
  // Each case calls a different method with its own arguments, so it carries the whole call and is
  // handed the fixture's printer when the test runs.
  std::function<std::uint32_t(ZoPrtObj&)> call;
  std::uint32_t expected;
};

// Test names and failure messages show the case's name.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// SimulatedFiles already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SimulatedFileErrors : public SimulatedFiles, public testing::WithParamInterface<ErrorCase> {};

// Catches a refused operation reported as success, a wrong reason, and a refusal that
// still changes a device.
TEST_P(SimulatedFileErrors, AreReportedAndChangeNothing) {
  // The lambda limits the lock to the taking of the snapshot, so the call under test runs without
  // it.
  const auto before = [&] {
    auto lock = sim_->lock();
    return zosim::filesStateToJson(sim_->state().files);
  }();
  EXPECT_EQ(GetParam().call(*printer_), GetParam().expected);
  auto lock = sim_->lock();
  EXPECT_EQ(zosim::filesStateToJson(sim_->state().files), before);
}

// All cases run on the Bidi model that SetUp attaches. It has no disk, so kDisk stands for a real
// device id that this model lacks, while kNoDevice is a number with no named device. In the
// unknown-device cases that name a file, LOGO.PCL exists on flash, which leaves the device as the
// only reason to refuse a copy from there.
INSTANTIATE_TEST_SUITE_P(
    Bidi, SimulatedFileErrors,
    testing::ValuesIn(std::vector<ErrorCase>{
        {"CopyMissingFile",
         [](ZoPrtObj& p) { return p.bidiDeviceCopyFile("NOPE.PCL", kFlash, kRam, 0); },
         ZOPRM_NO_SUCH_FILE},
        {"DeleteMissingFile", [](ZoPrtObj& p) { return p.bidiDeviceDeleteFile("NOPE", kRam); },
         ZOPRM_NO_SUCH_FILE},
        // FORMS.PAK (2,621,440 bytes) is larger than the whole RAM (2 MiB).
        {"CopyToFullDevice",
         [](ZoPrtObj& p) { return p.bidiDeviceCopyFile("FORMS.PAK", kFlash, kRam, 0); },
         ZOPRM_DEVICE_FULL},
        {"ListModelWithoutDisk", [](ZoPrtObj& p) { return p.bidiDeviceFileListing(kDisk); },
         ZOPRM_NO_SUCH_DEVICE},
        {"FormatUnknownDevice", [](ZoPrtObj& p) { return p.bidiDeviceFormat(kNoDevice); },
         ZOPRM_NO_SUCH_DEVICE},
        {"DeleteOnUnknownDevice",
         [](ZoPrtObj& p) { return p.bidiDeviceDeleteFile("LOGO.PCL", kDisk); },
         ZOPRM_NO_SUCH_DEVICE},
        {"CopyFromUnknownDevice",
         [](ZoPrtObj& p) { return p.bidiDeviceCopyFile("LOGO.PCL", kNoDevice, kRam, 0); },
         ZOPRM_NO_SUCH_DEVICE},
        {"CopyToUnknownDevice",
         [](ZoPrtObj& p) { return p.bidiDeviceCopyFile("LOGO.PCL", kFlash, kDisk, 0); },
         ZOPRM_NO_SUCH_DEVICE},
        {"AlertOfUnknownDevice",
         [](ZoPrtObj& p) {
           // A non-null buffer with room passes the module's argument check, so the code has to
           // come from the printer's answer.
           char buffer[64];
           return p.bidiDeviceQueryAlert(kNoDevice, sizeof buffer, buffer);
         },
         ZOPRM_NO_SUCH_DEVICE},
        {"AlertBeforeAnyListing",
         [](ZoPrtObj& p) {
           // RAM exists on this model and nothing has been listed yet, so the answer must be
           // ZOPRM_NO_ALERT and not ZOPRM_NO_SUCH_DEVICE.
           char buffer[64];
           return p.bidiDeviceQueryAlert(kRam, sizeof buffer, buffer);
         },
         ZOPRM_NO_ALERT},
    }),
    [](const testing::TestParamInfo<ErrorCase>& tested) { return tested.param.name; });

TEST_F(SimulatedFiles, CopyKeepRefusesAnExistingFileAndReplaceOverwritesIt) {
  ASSERT_EQ(printer_->bidiDeviceCopyFile("LETTERHD.MAC", kRam, kFlash, ZOPRM_COPY_KEEP), 0u);
  EXPECT_EQ(printer_->bidiDeviceCopyFile("LETTERHD.MAC", kRam, kFlash, ZOPRM_COPY_KEEP),
            ZOPRM_FILE_EXISTS);
  {
    auto lock = sim_->lock();
    // The source gets a new size after the first copy. Otherwise both devices would hold the same
    // size, and a replace that did nothing would pass.
    sim_->state().files.find(zosim::kDeviceRam)->find("LETTERHD.MAC")->size = 9000;
  }
  EXPECT_EQ(printer_->bidiDeviceCopyFile("LETTERHD.MAC", kRam, kFlash, ZOPRM_COPY_REPLACE), 0u);
  EXPECT_EQ(sizeOf(listed(kFlash), "LETTERHD.MAC"), 9000u);
}

// Catches a room test that forgets the space of the file being replaced, or one that
// counts it when nothing is replaced.
TEST_F(SimulatedFiles, ReplaceMayUseTheRoomOfTheFileItReplaces) {
  {
    auto lock = sim_->lock();
    auto& files = sim_->state().files;
    zosim::StorageDevice* ram = files.find(zosim::kDeviceRam);
    ram->files.clear();
    // With a RAM of 2 MiB (2,097,152 bytes), BIG takes 2,097,052 here and the flash copy has
    // 2,097,102. The new file does not fit in the 100 free bytes, but it fits once the old BIG's
    // room counts as free, which leaves 2,097,152 - 2,097,102 = 50.
    ram->store({"BIG", ram->capacity - 100});  // 100 bytes free
    files.find(zosim::kDeviceFlash)->store({"BIG", ram->capacity - 50});
  }
  EXPECT_EQ(printer_->bidiDeviceCopyFile("BIG", kFlash, kRam, ZOPRM_COPY_REPLACE), 0u);
  const Directory ram = listed(kRam);
  EXPECT_EQ(ram.freeSpace, 50u);
  // LOGO.PCL is not on RAM, so nothing is given up for it and only the 50 free bytes count.
  EXPECT_EQ(printer_->bidiDeviceCopyFile("LOGO.PCL", kFlash, kRam, ZOPRM_COPY_KEEP),
            ZOPRM_DEVICE_FULL);
}

TEST_F(SimulatedFiles, AFullDirectoryRefusesANewFileEvenWithSpaceLeft) {
  {
    auto lock = sim_->lock();
    zosim::StorageDevice* ram = sim_->state().files.find(zosim::kDeviceRam);
    ram->files.clear();
    // Distinct names of one byte each fill the directory by count while using hardly any space, so
    // the refusal below can only come from the limit on files.
    for (std::size_t i = 0; i < zosim::kMaxFilesPerDevice; ++i)
      ram->store({"F" + std::to_string(i), 1});
  }
  EXPECT_EQ(printer_->bidiDeviceCopyFile("LOGO.PCL", kFlash, kRam, ZOPRM_COPY_KEEP),
            ZOPRM_DEVICE_FULL);
  // The fullest directory still lists within the alert buffer.
  EXPECT_EQ(listed(kRam).files.size(), zosim::kMaxFilesPerDevice);
}

TEST_F(SimulatedFiles, ReadingTheAlertDoesNotConsumeIt) {
  ASSERT_EQ(printer_->bidiDeviceFileListing(kFlash), 0u);
  char small[8];
  // Eight bytes cannot hold even the listing's first words. The full read that follows shows that
  // a failed query leaves the alert in place as well.
  EXPECT_EQ(printer_->bidiDeviceQueryAlert(kFlash, sizeof small, small), ZOPRM_BUFFER_TOO_SMALL);
  std::vector<char> text(ZOPRM_ALERT_BUFFER_SIZE);
  EXPECT_EQ(
      printer_->bidiDeviceQueryAlert(kFlash, static_cast<std::uint32_t>(text.size()), text.data()),
      0u);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with this prefix.
  EXPECT_EQ(std::string(text.data()).rfind("DEVICE FLASH ", 0), 0u);
}

// Faults of the transport or the printer reach the caller as defined codes, never as
// success. A cut reply loses the answer, not the work: the format still ran.
TEST_F(SimulatedFiles, InjectedFaultsGiveDefinedCodes) {
  {
    auto lock = sim_->lock();
    // Each fault hits one exchange, after which the same command works again. The 5 comes back to
    // the caller unchanged. The ALERT reply is cut to 12 bytes: 4 of status, 4 of length and 4 of
    // text, fewer than the length promises. The FORMAT reply keeps 2 bytes, too few for the 4-byte
    // status word.
    sim_->faults().add({ZOPRM_CMD_DELETE, zosim::Fault::Kind::Result, 5, 0, 1});
    sim_->faults().add({ZOPRM_CMD_ALERT, zosim::Fault::Kind::Truncate, 0, 12, 1});
    sim_->faults().add({ZOPRM_CMD_FORMAT, zosim::Fault::Kind::Truncate, 0, 2, 1});
    sim_->faults().add({ZOPRM_CMD_LIST, zosim::Fault::Kind::Garbage, 0, 3, 1});
  }
  EXPECT_EQ(printer_->bidiDeviceDeleteFile("LOGO.PCL", kFlash), 5u);
  ASSERT_EQ(printer_->bidiDeviceFileListing(kFlash), ZOPRM_BAD_REPLY);  // 3 bytes, no status
  Directory d;
  EXPECT_EQ(list(kFlash, d), ZOPRM_BAD_REPLY);  // the text's length passes the cut
  // Unlike a cut reply, the injected result stopped the delete itself, so the file is still there.
  // This has to be checked before the format below empties the device.
  EXPECT_TRUE(sizeOf(listed(kFlash), "LOGO.PCL"));
  EXPECT_EQ(printer_->bidiDeviceFormat(kFlash), ZOPRM_BAD_REPLY);
  EXPECT_TRUE(listed(kFlash).files.empty());
}

// The printer checks each request itself, whatever sends it.
struct RawRequestCase {
  const char* name;
  std::uint32_t command;
  // Numbers are 32-bit little-endian words. A delete request is a device id, a name length and the
  // name, so {1,0,0,0, 9,0,0,0, 'A'} promises nine characters and carries one.
  std::vector<std::uint8_t> request;
};

void PrintTo(const RawRequestCase& c, std::ostream* os) { *os << c.name; }

class SimulatedFilesRawRequest : public SimulatedFiles,
                                 public testing::WithParamInterface<RawRequestCase> {};

// Catches a printer that reads a name past its request or ignores leftover bytes.
TEST_P(SimulatedFilesRawRequest, MalformedRequestsAreRefused) {
  void* reply = nullptr;
  std::uint32_t length = 0;
  // bidiQuery takes a pointer to non-const data and the parameter is const, so the test sends a
  // copy.
  auto request = GetParam().request;
  // The exchange itself succeeds with 0 even though the request is bad; the refusal is in the
  // reply's status word. bidiQuery allocates the reply and the test releases it.
  ASSERT_EQ(printer_->bidiQuery(GetParam().command, request.data(),
                                static_cast<std::uint32_t>(request.size()), &reply, &length),
            0u);
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(static_cast<const std::uint8_t*>(reply)[0], 5);  // bad request
  ::operator delete(reply);
}

// Each request breaks one rule. In DeleteHugeNameLength, adding the 8 header bytes to 0xFFFFFFFF
// in 32 bits wraps to 7, which would look as if it fitted the 8-byte request. A copy request holds
// two device ids, an option, a name length and the name; CopyBadOption uses different devices, so
// only the option 7 is wrong.
INSTANTIATE_TEST_SUITE_P(
    Requests, SimulatedFilesRawRequest,
    testing::ValuesIn(std::vector<RawRequestCase>{
        {"ListEmpty", ZOPRM_CMD_LIST, {}},
        {"ListTrailingByte", ZOPRM_CMD_LIST, {1, 0, 0, 0, 0}},
        {"DeleteNameLengthPastEnd", ZOPRM_CMD_DELETE, {1, 0, 0, 0, 9, 0, 0, 0, 'A'}},
        {"DeleteHugeNameLength", ZOPRM_CMD_DELETE, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"DeleteNameWithBlank", ZOPRM_CMD_DELETE, {1, 0, 0, 0, 3, 0, 0, 0, 'A', ' ', 'B'}},
        {"CopySameDevice", ZOPRM_CMD_COPY, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'A'}},
        {"CopyBadOption", ZOPRM_CMD_COPY, {2, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 'A'}},
        {"FormatShort", ZOPRM_CMD_FORMAT, {1, 0}},
        {"AlertShort", ZOPRM_CMD_ALERT, {1}},
    }),
    [](const testing::TestParamInfo<RawRequestCase>& tested) { return tested.param.name; });

// --- Lasting state ----------------------------------------------------------------------

TEST(FilesState, ChangedFilesSurviveTheirJson) {
  zosim::FilesState changed;
  // AugBidi is used because it has a disk, which the next lines empty.
  zosim::initFilesState(zosim::Model::AugBidi, changed);
  changed.find(zosim::kDeviceDisk)->files.clear();
  changed.find(zosim::kDeviceRam)->store({"NEW.FNT", 1234});
  const nlohmann::json saved = zosim::filesStateToJson(changed);

  zosim::FilesState restored;
  // The target starts with the model's own files, so reading must replace each device's files and
  // not merge them: the emptied disk has to come back empty.
  zosim::initFilesState(zosim::Model::AugBidi, restored);
  zosim::filesStateFromJson(nlohmann::json::parse(saved.dump()), restored);
  EXPECT_EQ(zosim::filesStateToJson(restored), saved);
  // Checked on the state itself, since files dropped while writing the JSON would be absent from
  // both sides of the comparison above.
  EXPECT_TRUE(restored.find(zosim::kDeviceDisk)->files.empty());
}

TEST(FilesState, JsonWithoutFilesKeepsTheModelsFiles) {
  zosim::FilesState state;
  zosim::initFilesState(zosim::Model::Bidi, state);
  const nlohmann::json initial = zosim::filesStateToJson(state);
  zosim::filesStateFromJson(nlohmann::json::object(), state);
  // Both levels are optional: first "devices" is absent, then it is present but names no device.
  zosim::filesStateFromJson(nlohmann::json{{"devices", nlohmann::json::object()}}, state);
  EXPECT_EQ(zosim::filesStateToJson(state), initial);
}

struct BadStateCase {
  const char* name;
  // Must be well-formed JSON: it is parsed inside EXPECT_ANY_THROW, so a syntax error would count
  // as a rejection and the case would prove nothing.
  const char* json;
};

void PrintTo(const BadStateCase& c, std::ostream* os) { *os << c.name; }

class FilesStateRejects : public testing::TestWithParam<BadStateCase> {};

// Catches a state file that smuggles in what the printer itself would never hold: files
// the listing cannot carry, more bytes than the device has, or a device of another model.
TEST_P(FilesStateRejects, UnusableContentAndKeepsTheState) {
  zosim::FilesState state;
  zosim::initFilesState(zosim::Model::Bidi, state);
  const nlohmann::json before = zosim::filesStateToJson(state);
  EXPECT_ANY_THROW(zosim::filesStateFromJson(nlohmann::json::parse(GetParam().json), state));
  EXPECT_EQ(zosim::filesStateToJson(state), before);
}

// Plain number conversions in nlohmann::json do not check the range: 1.5 would become 1, and
// 4294967296 cut to 32 bits would become 0. In MoreThanCapacity each file fits alone, but
// 2,000,000 + 200,000 = 2,200,000 exceeds RAM's 2,097,152 bytes. For GoodThenBad, object keys are
// kept sorted, so iterating the JSON reaches FLASH before RAM.
INSTANTIATE_TEST_SUITE_P(
    Json, FilesStateRejects,
    testing::ValuesIn(std::vector<BadStateCase>{
        {"DevicesNotAnObject", R"({"devices": []})"},
        {"DeviceTheModelLacks", R"({"devices": {"DISK": []}})"},
        {"FilesNotAList", R"({"devices": {"RAM": {}}})"},
        {"FileNotAnObject", R"({"devices": {"RAM": [1]}})"},
        {"NameMissing", R"({"devices": {"RAM": [{"size": 1}]}})"},
        {"NameWithBlank", R"({"devices": {"RAM": [{"name": "A B", "size": 1}]}})"},
        {"NameWithLineFeed", R"({"devices": {"RAM": [{"name": "A\nB", "size": 1}]}})"},
        {"NegativeSize", R"({"devices": {"RAM": [{"name": "A", "size": -1}]}})"},
        {"FractionalSize", R"({"devices": {"RAM": [{"name": "A", "size": 1.5}]}})"},
        {"SizeAbove32Bits", R"({"devices": {"RAM": [{"name": "A", "size": 4294967296}]}})"},
        {"SizeAsText", R"({"devices": {"RAM": [{"name": "A", "size": "1"}]}})"},
        {"Duplicate",
         R"({"devices": {"RAM": [{"name": "A", "size": 1}, {"name": "A", "size": 2}]}})"},
        {"MoreThanCapacity",
         R"({"devices": {"RAM": [{"name": "A", "size": 2000000}, {"name": "B", "size": 200000}]}})"},
        // A bad second device must not leave the first one changed.
        {"GoodThenBad", R"({"devices": {"FLASH": [], "RAM": [{"name": "A B", "size": 1}]}})"},
    }),
    [](const testing::TestParamInfo<BadStateCase>& tested) { return tested.param.name; });

TEST(FilesState, TooManyFilesAreRejected) {
  zosim::FilesState state;
  zosim::initFilesState(zosim::Model::Bidi, state);
  nlohmann::json files = nlohmann::json::array();
  // The <= makes one file more than the limit. Distinct names and sizes of 1 keep the duplicate
  // and capacity rules from being the cause of the throw.
  for (std::size_t i = 0; i <= zosim::kMaxFilesPerDevice; ++i)
    files.push_back({{"name", "F" + std::to_string(i)}, {"size", 1}});
  EXPECT_ANY_THROW(zosim::filesStateFromJson({{"devices", {{"RAM", files}}}}, state));
}

}  // namespace
