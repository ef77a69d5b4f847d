// The simulated printer's lasting state file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <printersim/persistent_printer.hpp>
#include <printersim/state_file.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Limits the size of any file this process writes, with SIGXFSZ ignored so that a write
// beyond the limit fails with EFBIG instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zoprt-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    path = (dir / "printer.json").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::string contents() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static Bytes value(zosim::SimulatedPrinter& printer, std::uint16_t id) {
    auto guard = printer.lock();
    return printer.state().panel.variables.at(id);
  }
  static void setValue(zosim::SimulatedPrinter& printer, std::uint16_t id, Bytes bytes) {
    auto guard = printer.lock();
    printer.state().panel.variables.at(id) = std::move(bytes);
  }

  fs::path dir;
  std::string path;
};

TEST_F(StateFileTest, ValuesAndTheLockLastUntilTheNextLoad) {
  zosim::SimulatedPrinter first(zosim::Model::Bidi);
  setValue(first, 0x0030, {0x01, 0x02});
  setValue(first, 0x0141, {'A', ':'});
  {
    auto guard = first.lock();
    first.state().panel.locked = true;
  }
  std::string error;
  ASSERT_TRUE(zosim::saveState(first, path, &error)) << error;

  zosim::SimulatedPrinter second(zosim::Model::Bidi);
  ASSERT_TRUE(zosim::loadState(second, path, &error)) << error;
  EXPECT_EQ(value(second, 0x0030), (Bytes{0x01, 0x02}));
  EXPECT_EQ(value(second, 0x0141), (Bytes{'A', ':'}));
  auto guard = second.lock();
  EXPECT_TRUE(second.state().panel.locked);
}

// Catches a part that writes what it cannot read back for some model, which would make
// the second run on that port fail.
class StateFileOfEveryModel : public StateFileTest,
                              public ::testing::WithParamInterface<zosim::Model> {};

TEST_P(StateFileOfEveryModel, ReadsBackWhatItWrote) {
  zosim::SimulatedPrinter first(GetParam());
  std::string error;
  ASSERT_TRUE(zosim::saveState(first, path, &error)) << error;
  zosim::SimulatedPrinter second(GetParam());
  EXPECT_TRUE(zosim::loadState(second, path, &error)) << error;
  ASSERT_TRUE(zosim::saveState(second, path, &error)) << error;
  EXPECT_TRUE(zosim::loadState(second, path, &error)) << error;
}

INSTANTIATE_TEST_SUITE_P(StateFile, StateFileOfEveryModel, ::testing::ValuesIn(zosim::allModels()),
                         [](const auto& testInfo) {
                           return std::string(zosim::modelName(testInfo.param));
                         });

TEST_F(StateFileTest, MissingFileKeepsTheInitialState) {
  zosim::SimulatedPrinter printer(zosim::Model::AugBidi);
  const Bytes initial = value(printer, 0x0030);
  std::string error;
  EXPECT_TRUE(zosim::loadState(printer, path, &error)) << error;
  EXPECT_EQ(value(printer, 0x0030), initial);
}

TEST_F(StateFileTest, SaveLeavesNoTemporaryFile) {
  zosim::SimulatedPrinter printer(zosim::Model::Bidi);
  std::string error;
  ASSERT_TRUE(zosim::saveState(printer, path, &error)) << error;
  ASSERT_TRUE(zosim::saveState(printer, path, &error)) << error;
  EXPECT_EQ(files(), (std::vector<std::string>{"printer.json", "printer.json.lock"}));
}

// The target cannot be replaced (it is a directory): the save is refused with a message
// before anything is written beside it.
TEST_F(StateFileTest, FailedSaveLeavesNoTemporaryFile) {
  fs::create_directory(path);
  zosim::SimulatedPrinter printer(zosim::Model::Bidi);
  std::string error;
  EXPECT_FALSE(zosim::saveState(printer, path, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  EXPECT_EQ(files(), (std::vector<std::string>{"printer.json", "printer.json.lock"}));
}

// A killed save leaves its temporary beside the file; the next run removes it, and only
// it: a name that merely resembles one, a temporary that a running save holds locked, a
// directory and a link of that pattern all stay.
TEST_F(StateFileTest, NextRunRemovesTheTemporaryOfAKilledSave) {
  zosim::SimulatedPrinter printer(zosim::Model::Bidi);
  std::string error;
  ASSERT_TRUE(zosim::saveState(printer, path, &error)) << error;
  const std::vector<std::string> kept = {
      "other.json.tmp.Ab3dEf7h",      // another file's temporary
      "printer.json.tmp.Ab3dEf7",     // too short
      "printer.json.tmp.Ab3dEf7hX",   // too long
      "printer.json.tmp.Ab3d-f7h",    // not a letter or digit
      "printer.json.tmp.Dir00000",    // a directory
      "printer.json.tmp.Link0000",    // a link to a file that must stay
      "printer.json.tmp.Held0000",    // a save that still runs
      "printer.json.tmp2.Ab3dEf7h"};  // not the suffix
  for (const auto& name : kept) {
    if (name.find("Dir") != std::string::npos)
      fs::create_directory(dir / name);
    else if (name.find("Link") != std::string::npos)
      fs::create_symlink("printer.json", dir / name);
    else
      std::ofstream(dir / name) << "x";
  }
  const int held = ::open((dir / "printer.json.tmp.Held0000").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::ofstream(dir / "printer.json.tmp.Ab3dEf7h") << "{\"half\": ";
  std::ofstream(dir / "printer.json.tmp.00000000") << "";

  zosim::SimulatedPrinter next(zosim::Model::Bidi);
  EXPECT_TRUE(zosim::loadState(next, path, &error)) << error;
  ::close(held);
  std::vector<std::string> expected = kept;
  expected.push_back("printer.json");
  expected.push_back("printer.json.lock");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files(), expected);
}

// While the process may write no more than a few bytes to any file, the write of the
// temporary file fails: it is removed again and the old file is left as it was. The
// limit binds root too.
TEST_F(StateFileTest, WriteThatFailsMidwayLeavesTheOldFileAndNoTemporary) {
  zosim::SimulatedPrinter printer(zosim::Model::Bidi);
  std::string error;
  ASSERT_TRUE(zosim::saveState(printer, path, &error)) << error;
  const std::string before = contents();
  setValue(printer, 0x0030, {0x12, 0x34});
  {
    FileSizeLimit limit(16);
    EXPECT_FALSE(zosim::saveState(printer, path, &error));
  }
  EXPECT_NE(error.find("cannot write it"), std::string::npos) << error;
  EXPECT_EQ(contents(), before);
  EXPECT_EQ(files(), (std::vector<std::string>{"printer.json", "printer.json.lock"}));
}

TEST_F(StateFileTest, CreatesAMissingDirectory) {
  path = (dir / "a" / "b" / "printer.json").string();
  zosim::SimulatedPrinter printer(zosim::Model::Bidi);
  std::string error;
  ASSERT_TRUE(zosim::loadState(printer, path, &error)) << error;
  ASSERT_TRUE(zosim::saveState(printer, path, &error)) << error;
  EXPECT_TRUE(fs::exists(path));
}

struct BadFile {
  const char* name;
  std::string text;
  const char* message;  // part of the error
};
void PrintTo(const BadFile& c, std::ostream* out) { *out << c.name; }

const std::string kHeader = R"("format": "zoprt-printer-state", "version": 1, "model": "bidi")";

// A bidi state file with one part.
std::string part(const std::string& name, const std::string& json) {
  return "{" + kHeader + R"(, ")" + name + R"(": )" + json + "}";
}
std::string status(const std::string& json) { return part("status", json); }
std::string supplies(const std::string& list) { return status(R"({"supplies": )" + list + "}"); }

const std::vector<BadFile> kBadFiles = {
    {"Empty", "", "not valid JSON"},
    {"Truncated", "{" + kHeader + R"(, "panel": {"locked": tr)", "not valid JSON"},
    {"NotJson", "locked=1\n", "not valid JSON"},
    // The parser reports this as out of range, not as a syntax error: it ended the run.
    {"NumberBeyondDouble", part("core", R"({"printerType": 65e538})"), "not valid JSON"},
    {"Array", "[]", "not a printer state file"},
    {"OtherFormat", R"({"format": "something else", "version": 1, "model": "bidi"})",
     "not a printer state file"},
    {"LaterVersion", R"({"format": "zoprt-printer-state", "version": 2, "model": "bidi"})",
     "version"},
    {"OtherModel", R"({"format": "zoprt-printer-state", "version": 1, "model": "augbidi"})",
     "written for the augbidi model"},
    {"NoModel", R"({"format": "zoprt-printer-state", "version": 1})", "unknown model"},
    {"BadPanelPart", "{" + kHeader + R"(, "panel": {"variables": {"0x0030": "123"}}})",
     "panel part"},
    // Parts of another type were ignored, and the file then overwritten.
    {"CoreIsANumber", part("core", "5"), "its core part cannot be used: the part is 5"},
    {"StatusIsAList", part("status", "[]"), "its status part cannot be used: the part is []"},
    {"FilesIsAText", part("files", R"("x")"), "its files part cannot be used"},
    {"DescriptionIsNull", part("description", "null"), "its description part cannot be used"},
    // Numbers were coerced: 2^40 became 0, -1 4294967295, 1.9 and true 1.
    {"PrinterTypeAbove32Bits", part("core", R"({"printerType": 1099511627776})"),
     "printerType is 1099511627776, not a whole number from 0 to 4294967295"},
    {"PrinterTypeNegative", part("core", R"({"printerType": -1})"), "printerType is -1"},
    {"PrinterTypeFraction", part("core", R"({"printerType": 1.9})"), "printerType is 1.9"},
    {"PrinterTypeBoolean", part("core", R"({"printerType": true})"), "printerType is true"},
    {"CapabilityAsText", part("core", R"({"capabilities": {"level": "3"}})"), "capabilities.level"},
    {"InterpreterNotAText", part("core", R"({"interpreters": ["PPDS", 5]})"),
     "interpreters[1] is 5, not a text"},
    // Out-of-range values were clamped or masked: a level of 500 or -20 showed as 100 %,
    // an input state of 99 as 3, a level of 1e10 became 1410065408.
    {"SupplyLevelAbove100", supplies(R"([{"number": 1, "level": 500}])"),
     "supplies[0].level is 500, not a whole number from 0 to 100"},
    {"SupplyLevelNegative", supplies(R"([{"number": 1, "level": -20}])"),
     "supplies[0].level is -20"},
    {"SupplyLevelHuge", supplies(R"([{"number": 1, "level": 1e10}])"), "supplies[0].level is 1"},
    {"SupplyNumberZero", supplies(R"([{"number": 0, "level": 50}])"), "supplies[0].number is 0"},
    {"SupplyWithoutNumber", supplies(R"([{"level": 50}])"), "supplies[0] is"},
    {"InputStateOutOfRange", status(R"({"inputs": [{"number": 1, "state": 99}]})"),
     "inputs[0].state is 99, not a whole number from 0 to 7"},
    {"OutputStateOutOfRange", status(R"({"outputs": [{"number": 1, "state": 8}]})"),
     "outputs[0].state is 8"},
    {"InputFlagAsNumber", status(R"({"inputs": [{"number": 1, "qualifier": 1}]})"),
     "inputs[0].qualifier is 1, not true or false"},
    // Wrong-typed elements were skipped.
    {"PageCountIsAText", status(R"({"pageCounts": ["x", 1, 2, 3]})"), R"(pageCounts[0] is "x")"},
    {"PageCountsTooShort", status(R"({"pageCounts": [1, 2, 3]})"), "pageCounts is [1,2,3]"},
    {"ConditionNotAnObject", status(R"({"conditions": ["paper jam"]})"), "conditions[0] is"},
    {"ConditionTrailingTooLong",
     status(R"({"conditions": [{"category": 3, "code": "030101", "trailing": ")" +
            std::string(512, 'A') + R"("}]})"),
     "conditions[0].trailing"},
    {"JobEntryTooShort", status(R"({"jobs": [{"alertRef": 1, "entries": [[1, 2]]}]})"),
     "jobs[0].entries[0] is [1,2]"},
    {"TimelinePhaseOutOfRange", status(R"({"timelinePhase": 99})"), "timelinePhase is 99"},
    {"FileSizeFraction", part("files", R"({"devices": {"RAM": [{"name": "A.FNT", "size": 1.5}]}})"),
     "devices.RAM[0].size is 1.5"},
    {"FileNotAnObject", part("files", R"({"devices": {"RAM": ["A.FNT"]}})"), "devices.RAM[0] is"},
};

class StateFileRefuses : public StateFileTest, public ::testing::WithParamInterface<BadFile> {};

// A file that cannot be used gives a clear error that names the cause and leaves the
// printer as it was, even when part of it could have been applied. The file is kept byte
// for byte, also by a printer kept in it whose exchange would have changed the state.
TEST_P(StateFileRefuses, WithoutChangingThePrinterOrTheFile) {
  write(GetParam().text);
  zosim::SimulatedPrinter printer(zosim::Model::Bidi);
  const Bytes initial = value(printer, 0x0030);
  std::string error;
  EXPECT_FALSE(zosim::loadState(printer, path, &error));
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
  EXPECT_EQ(value(printer, 0x0030), initial);

  zosim::PersistentPrinter kept(zosim::Model::Bidi, path);
  const std::uint8_t set[] = {0x00, 0x30, 0x77};
  EXPECT_EQ(kept.set(0, 0x904F, set), zosim::kStateInvalid);
  EXPECT_NE(kept.lastError().find(GetParam().message), std::string::npos) << kept.lastError();
  EXPECT_EQ(contents(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(StateFile, StateFileRefuses, ::testing::ValuesIn(kBadFiles),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(StateFileTest, PartlyBadFileChangesNothing) {
  write("{" + kHeader +
        R"(, "panel": {"locked": true, "variables": {"0x0030": "AB", "0x0031": "xyz"}}})");
  zosim::SimulatedPrinter printer(zosim::Model::Bidi);
  std::string error;
  EXPECT_FALSE(zosim::loadState(printer, path, &error));
  auto guard = printer.lock();
  EXPECT_FALSE(printer.state().panel.locked);
  EXPECT_NE(printer.state().panel.variables.at(0x0030), (Bytes{0xAB}));
}

// Each writer, several times over, loads, changes a variable of its own and saves while
// it holds the lock; without the lock from load to save, one writer's change would be
// lost to another's save of what it loaded before.
TEST_F(StateFileTest, ConcurrentWritersLoseNoChange) {
  constexpr std::size_t kWriters = 8;
  constexpr std::size_t kRounds = 4;
  const auto ids = zosim::modelVariables(zosim::Model::Bidi);
  ASSERT_GE(ids.size(), kWriters * kRounds);
  std::vector<std::string> errors(kWriters);
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      for (std::size_t round = 0; round < kRounds && errors[i].empty(); ++round) {
        zosim::SimulatedPrinter printer(zosim::Model::Bidi);
        zosim::StateFile file(path);
        if (!file.load(printer, &errors[i])) return;
        setValue(printer, ids[i * kRounds + round], {0xEE, static_cast<std::uint8_t>(i)});
        file.save(printer, &errors[i]);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  for (const auto& error : errors) EXPECT_EQ(error, "");

  zosim::SimulatedPrinter printer(zosim::Model::Bidi);
  std::string error;
  ASSERT_TRUE(zosim::loadState(printer, path, &error)) << error;
  for (std::size_t i = 0; i < kWriters * kRounds; ++i)
    EXPECT_EQ(value(printer, ids[i]), (Bytes{0xEE, static_cast<std::uint8_t>(i / kRounds)})) << i;
  EXPECT_EQ(files(), (std::vector<std::string>{"printer.json", "printer.json.lock"}));
}

TEST_F(StateFileTest, HeldLockMakesAnotherLoadWaitAndGiveUp) {
  zosim::SimulatedPrinter printer(zosim::Model::Bidi);
  zosim::StateFile holder(path);
  std::string error;
  ASSERT_TRUE(holder.load(printer, &error)) << error;

  zosim::StateFile other(path, std::chrono::milliseconds(50));
  EXPECT_FALSE(other.load(printer, &error));
  EXPECT_NE(error.find("another zoprt is using it"), std::string::npos) << error;

  holder.unlock();
  EXPECT_TRUE(other.load(printer, &error)) << error;
}

// An existing file keeps its mode when it is replaced (a file made 0640 for a group stays
// so). A file the caller may not write is refused and kept byte for byte; root may
// write it, and then it keeps its mode too.
TEST_F(StateFileTest, ReplacedFileKeepsItsModeAndReadOnlyIsRefused) {
  zosim::SimulatedPrinter printer(zosim::Model::Bidi);
  std::string error;
  ASSERT_TRUE(zosim::saveState(printer, path, &error)) << error;
  ::chmod(path.c_str(), 0640);
  setValue(printer, 0x0030, {0x01});
  ASSERT_TRUE(zosim::saveState(printer, path, &error)) << error;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  ::chmod(path.c_str(), 0444);
  const std::string before = contents();
  setValue(printer, 0x0030, {0x02});
  const bool saved = zosim::saveState(printer, path, &error);
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
  if (::geteuid() == 0) {
    EXPECT_TRUE(saved) << error;
    EXPECT_NE(contents(), before);
  } else {
    EXPECT_FALSE(saved);
    EXPECT_NE(error.find("read-only for you (mode 0444)"), std::string::npos) << error;
    EXPECT_EQ(contents(), before);
  }
}

// A path through symbolic links stands for the file they name: the lock and the
// replacement apply to that file, and the links stay links.
TEST_F(StateFileTest, LinksStandForTheFileTheyName) {
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "links");
  const fs::path real = dir / "real" / "printer.json";
  const fs::path link = dir / "links" / "printer.json";
  const fs::path throughDirectory = dir / "links" / "folder";
  fs::create_symlink("../real/printer.json", link);  // relative, through ".."
  fs::create_directory_symlink(dir / "real", throughDirectory);
  const fs::path dangling = dir / "links" / "new.json";
  fs::create_symlink(dir / "real" / "new.json", dangling);

  zosim::SimulatedPrinter printer(zosim::Model::Bidi);
  setValue(printer, 0x0030, {0x0A});
  std::string error;
  ASSERT_TRUE(zosim::saveState(printer, link.string(), &error)) << error;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real)));
  EXPECT_TRUE(fs::exists(dir / "real" / "printer.json.lock"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "links" / "printer.json.lock")));

  zosim::SimulatedPrinter reader(zosim::Model::Bidi);
  ASSERT_TRUE(zosim::loadState(reader, (throughDirectory / "printer.json").string(), &error))
      << error;
  EXPECT_EQ(value(reader, 0x0030), (Bytes{0x0A}));

  // One lock whichever name is used.
  zosim::StateFile holder(real.string());
  ASSERT_TRUE(holder.load(reader, &error)) << error;
  zosim::StateFile other(link.string(), std::chrono::milliseconds(30));
  EXPECT_FALSE(other.load(reader, &error));
  EXPECT_NE(error.find("another zoprt is using it"), std::string::npos) << error;
  holder.unlock();

  // A link to a file not made yet: the file is made where the link points.
  ASSERT_TRUE(zosim::saveState(printer, dangling.string(), &error)) << error;
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "real" / "new.json")));
}

struct PlantedLink {
  const char* name;
  uid_t linkOwner;       // kCaller: the test's own user
  uid_t directoryOwner;  // kCaller: the test's own user
  bool sticky;
  bool followed;
};
void PrintTo(const PlantedLink& c, std::ostream* out) { *out << c.name; }

constexpr uid_t kCaller = static_cast<uid_t>(-1);
constexpr uid_t kStranger = 4242;
constexpr uid_t kOtherStranger = 4343;

// protected_symlinks: in a sticky world-writable directory a link is followed only when
// the caller or the directory's owner owns it.
const std::vector<PlantedLink> kPlantedLinks = {
    {"OwnLinkInStickyDirectory", kCaller, kCaller, true, true},
    {"DirectoryOwnersLink", kStranger, kStranger, true, true},
    {"StrangersLinkInStickyDirectory", kStranger, kCaller, true, false},
    {"StrangersLinkInAStrangersStickyDirectory", kStranger, kOtherStranger, true, false},
    {"StrangersLinkInPlainWorldWritableDirectory", kStranger, kCaller, false, true},
};

class StateFileLinkInSharedDirectory : public StateFileTest,
                                       public ::testing::WithParamInterface<PlantedLink> {};

// The link points at a file that must not be touched when the link is refused: neither
// read, nor replaced, nor created.
TEST_P(StateFileLinkInSharedDirectory, IsFollowedOnlyAsTheKernelWould) {
  const PlantedLink& c = GetParam();
  const uid_t me = ::geteuid();
  const uid_t linkOwner = c.linkOwner == kCaller ? me : c.linkOwner;
  const uid_t directoryOwner = c.directoryOwner == kCaller ? me : c.directoryOwner;
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), c.sticky ? 01777 : 0777);
  const fs::path victim = dir / "victim.json";
  std::ofstream(victim) << "precious";
  const fs::path link = shared / "printer.json";
  fs::create_symlink(victim, link);
  if ((linkOwner != me && ::lchown(link.c_str(), linkOwner, static_cast<gid_t>(-1)) != 0) ||
      (directoryOwner != me &&
       ::chown(shared.c_str(), directoryOwner, static_cast<gid_t>(-1)) != 0))
    GTEST_SKIP() << "giving a file to another user needs root";

  zosim::SimulatedPrinter printer(zosim::Model::Bidi);
  std::string error;
  const bool saved = zosim::saveState(printer, link.string(), &error);
  std::ifstream in(victim);
  const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (c.followed) {
    EXPECT_TRUE(saved) << error;
    EXPECT_NE(now, "precious");
  } else {
    EXPECT_FALSE(saved);
    EXPECT_NE(error.find("it is not followed"), std::string::npos) << error;
    EXPECT_EQ(now, "precious");
    EXPECT_FALSE(fs::exists(dir / "victim.json.lock"));
  }
  EXPECT_TRUE(fs::is_symlink(link));
}

INSTANTIATE_TEST_SUITE_P(StateFile, StateFileLinkInSharedDirectory,
                         ::testing::ValuesIn(kPlantedLinks),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---------------------------------------------------------------------------------------
// The default place of a port's state file.

class DefaultStatePath : public ::testing::Test {
 protected:
  void SetUp() override {
    save("XDG_STATE_HOME", savedXdg_, hadXdg_);
    save("HOME", savedHome_, hadHome_);
    ::setenv("HOME", "/home/someone", 1);
    ::unsetenv("XDG_STATE_HOME");
  }
  void TearDown() override {
    restore("XDG_STATE_HOME", savedXdg_, hadXdg_);
    restore("HOME", savedHome_, hadHome_);
  }

 private:
  static void save(const char* name, std::string& value, bool& had) {
    const char* v = std::getenv(name);
    had = v != nullptr;
    if (had) value = v;
  }
  static void restore(const char* name, const std::string& value, bool had) {
    if (had)
      ::setenv(name, value.c_str(), 1);
    else
      ::unsetenv(name);
  }
  std::string savedXdg_, savedHome_;
  bool hadXdg_ = false, hadHome_ = false;
};

TEST_F(DefaultStatePath, LiesUnderTheStateDirectory) {
  EXPECT_EQ(zosim::defaultStatePath("localhost", "SIM1"),
            "/home/someone/.local/state/zoprt/localhost_SIM1.json");
  ::setenv("XDG_STATE_HOME", "/var/state", 1);
  EXPECT_EQ(zosim::defaultStatePath("localhost", "SIM1"), "/var/state/zoprt/localhost_SIM1.json");
  // A relative XDG_STATE_HOME is not used.
  ::setenv("XDG_STATE_HOME", "state", 1);
  EXPECT_EQ(zosim::defaultStatePath("localhost", "SIM1"),
            "/home/someone/.local/state/zoprt/localhost_SIM1.json");
}

struct PortName {
  const char* name;
  std::string server;
  std::string port;
};
void PrintTo(const PortName& c, std::ostream* out) { *out << c.name; }

const std::vector<PortName> kHostileNames = {
    {"ParentDirectory", "localhost", "../../etc/passwd"},
    {"AbsolutePath", "/etc", "/passwd"},
    {"DotDot", "..", ".."},
    {"Empty", "", ""},
    {"NulAndNewline", std::string("a\0b", 3), "c\nd"},
    {"Long", std::string(300, 'S'), std::string(1000, '/')},
};

class DefaultStatePathName : public DefaultStatePath,
                             public ::testing::WithParamInterface<PortName> {};

// Names are outside input: whatever they hold, the file stays inside the state directory
// under one file name that the file system accepts.
TEST_P(DefaultStatePathName, StaysInsideTheDirectory) {
  const fs::path result = zosim::defaultStatePath(GetParam().server, GetParam().port);
  EXPECT_EQ(result.parent_path(), "/home/someone/.local/state/zoprt");
  const std::string file = result.filename();
  EXPECT_EQ(file.find('/'), std::string::npos);
  EXPECT_EQ(file.find('\0'), std::string::npos);
  EXPECT_NE(file, "..");
  EXPECT_LE(file.size(), 255u);
  EXPECT_EQ(result.extension(), ".json");
}

INSTANTIATE_TEST_SUITE_P(StateFile, DefaultStatePathName, ::testing::ValuesIn(kHostileNames),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Catches an escaping that maps two ports to one file, so that they would share a state.
TEST_F(DefaultStatePath, DistinctPortsGetDistinctFiles) {
  const std::vector<std::pair<std::string, std::string>> ports = {
      {"a_b", "c"},
      {"a", "b_c"},
      {"a", "b/c"},
      {"a", "b%2Fc"},
      {"a", "b.c"},
      {"a", "B.c"},
      {std::string(400, 'x') + "1", "p"},
      {std::string(400, 'x') + "2", "p"},
  };
  std::set<std::string> seen;
  for (const auto& [server, port] : ports)
    EXPECT_TRUE(seen.insert(zosim::defaultStatePath(server, port)).second) << server << " " << port;
}

}  // namespace
