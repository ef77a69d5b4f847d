// The ports file: its lines, the place it is read from, and its safe edits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <spooler/port_config.hpp>
#include <string>
#include <utility>
#include <vector>

#include "temp_folder.hpp"

namespace {

using porttest::modeOf;
using porttest::readFile;
using porttest::TempFolder;
using porttest::writeFile;

struct GoodLine {
  const char* name;
  const char* text;
  const char* computer;
  const char* port;
  const char* uri;
  std::vector<std::pair<std::string, std::string>> options;
};

const GoodLine kGoodLines[] = {
    {"Sim", "localhost SIM1 sim:bidi", "localhost", "SIM1", "sim:bidi", {}},
    // Blanks of either kind around and between the words.
    {"Spaced",
     " \toffice  LASER1\tipp://laser1.example/ipp/print   timeout=5 ",
     "office",
     "LASER1",
     "ipp://laser1.example/ipp/print",
     {{"timeout", "5"}}},
    {"SnmpWithCommunity",
     "office LASER2 snmp://public@laser2.example retries=2",
     "office",
     "LASER2",
     "snmp://public@laser2.example",
     {{"retries", "2"}}},
    {"IppsIpv6Port",
     "h P ipps://[::1]:8631/ipp/print",
     "h",
     "P",
     "ipps://[::1]:8631/ipp/print",
     {}},
    // A value may hold '=' and be empty.
    {"ValueWithEquals",
     "h P sim:augbidi a=b=c empty=",
     "h",
     "P",
     "sim:augbidi",
     {{"a", "b=c"}, {"empty", ""}}},
    {"TrailingComment",
     "h P sim:bidi k=v # the rest=is ignored",
     "h",
     "P",
     "sim:bidi",
     {{"k", "v"}}},
    {"CarriageReturn", "h P sim:foreign\r", "h", "P", "sim:foreign", {}},
    {"SchemeInCapitals", "h P IPP://host/p", "h", "P", "IPP://host/p", {}},
};

class PortsFileGoodLine : public ::testing::TestWithParam<GoodLine> {};

TEST_P(PortsFileGoodLine, GivesOneValidEntry) {
  const GoodLine& c = GetParam();
  const std::string text = std::string("# a comment\n\n   # another\n") + c.text + "\n";
  const spooler::PortsFile file = spooler::parsePortsText(text, "ports.conf");
  ASSERT_TRUE(file.errors.empty()) << file.errors.front().text();
  ASSERT_EQ(file.ports.size(), 1u);
  const spooler::PortEntry& entry = file.ports[0].entry;
  EXPECT_TRUE(file.ports[0].valid());
  EXPECT_EQ(entry.computer, c.computer);
  EXPECT_EQ(entry.port, c.port);
  EXPECT_EQ(entry.uri, c.uri);
  EXPECT_EQ(entry.options,
            (std::map<std::string, std::string>(c.options.begin(), c.options.end())));
  EXPECT_EQ(entry.source, "ports.conf");
  EXPECT_EQ(entry.line, 4);
}

INSTANTIATE_TEST_SUITE_P(PortsFile, PortsFileGoodLine, ::testing::ValuesIn(kGoodLines),
                         [](const auto& param) { return std::string(param.param.name); });

struct BadLine {
  const char* name;
  const char* text;
  const char* message;  // a part of the error's message
  bool givesEntry;      // the line names a computer and a port, so that port answers it
};

const BadLine kBadLines[] = {
    {"UnknownScheme", "h P ftp://host/file", "unknown scheme 'ftp'", true},
    {"NoScheme", "h P laser1", "expected SCHEME:", true},
    {"HierarchicalWithoutSlashes", "h P ipp:host/p", "expected '//'", true},
    {"IppWithoutPath", "h P ipp://host", "expected a path", true},
    {"NoHost", "h P ipp:///ipp/print", "no host", true},
    {"PortTooLarge", "h P ipp://host:65536/p", "above 65535", true},
    {"PortNotANumber", "h P ipp://host:x1/p", "is not a number", true},
    {"UnclosedIpv6", "h P ipp://[::1/p", "unclosed '['", true},
    {"BadEscape", "h P ipp://ho%4/p", "bad character in the host", true},
    {"EmptySimModel", "h P sim:", "expected sim:MODEL", true},
    {"OptionWithoutEquals", "h P sim:bidi timeout", "bad option word 'timeout'", true},
    {"OptionWithoutKey", "h P sim:bidi =5", "bad option word '=5'", true},
    {"OptionKeyWithBadByte", "h P sim:bidi a/b=1", "bad option key 'a/b'", true},
    {"OptionTwice", "h P sim:bidi a=1 a=2", "the option 'a' is given twice", true},
    {"NoUri", "h P", "no URI", true},
    {"OneWord", "lonely", "found one word", false},
    {"ControlByte", "h P sim:bidi\x01", "control character", false},
};

class PortsFileBadLine : public ::testing::TestWithParam<BadLine> {};

// The fault caught: a bad line that is silently dropped, that takes the other ports with
// it, or whose message does not say where it is.
TEST_P(PortsFileBadLine, NamesFileAndLineAndKeepsTheOtherPorts) {
  const BadLine& c = GetParam();
  const std::string text = std::string("a A sim:bidi\n") + c.text + "\nb B sim:augbidi\n";
  const spooler::PortsFile file = spooler::parsePortsText(text, "/etc/zoprt/ports.conf");
  ASSERT_EQ(file.errors.size(), 1u);
  const std::string error = file.errors[0].text();
  EXPECT_EQ(error.rfind("/etc/zoprt/ports.conf:2: ", 0), 0u) << error;
  EXPECT_NE(error.find(c.message), std::string::npos) << error;
  std::size_t valid = 0;
  for (const auto& port : file.ports) valid += port.valid() ? 1 : 0;
  EXPECT_EQ(valid, 2u);
  ASSERT_EQ(file.ports.size(), c.givesEntry ? 3u : 2u);
  if (c.givesEntry) {
    EXPECT_FALSE(file.ports[1].valid());
    EXPECT_EQ(file.ports[1].problem, error);
  }
}

INSTANTIATE_TEST_SUITE_P(PortsFile, PortsFileBadLine, ::testing::ValuesIn(kBadLines),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PortsFile, DuplicatePortMakesBothLinesUntrusted) {
  const spooler::PortsFile file =
      spooler::parsePortsText("h P sim:bidi\nh Q sim:bidi\nh P sim:augbidi\n", "f.conf");
  ASSERT_EQ(file.errors.size(), 1u);
  EXPECT_EQ(file.errors[0].text(), "f.conf:3: duplicate port 'P' of 'h': already on line 1");
  ASSERT_EQ(file.ports.size(), 2u);
  EXPECT_FALSE(file.ports[0].valid());
  EXPECT_NE(file.ports[0].problem.find("lines 1 and 3"), std::string::npos);
  EXPECT_TRUE(file.ports[1].valid());
}

TEST(PortsFile, PasswordNeverAppearsInAMessage) {
  const spooler::PortsFile file =
      spooler::parsePortsText("h P ftp://user:hunter2@host/x\n", "f.conf");
  ASSERT_EQ(file.errors.size(), 1u);
  EXPECT_EQ(file.errors[0].text().find("hunter2"), std::string::npos) << file.errors[0].text();
  EXPECT_EQ(spooler::redactedUri("ipp://user:hunter2@host/p"), "ipp://user:***@host/p");
  // An SNMP community is the agent's shared secret.
  EXPECT_EQ(spooler::redactedUri("snmp://public@host"), "snmp://***@host");
  EXPECT_EQ(spooler::redactedUri("SNMP://c0mm@host:1161?version=2c"),
            "SNMP://***@host:1161?version=2c");
  EXPECT_EQ(spooler::redactedUri("snmp://host"), "snmp://host");
  // Secrets in the query are hidden too, other parameters and the fragment are kept.
  EXPECT_EQ(spooler::redactedUri("snmp://h?version=3&auth-passphrase=s3cret&user=u#x"),
            "snmp://h?version=3&auth-passphrase=***&user=u#x");
  EXPECT_EQ(spooler::redactedUri("ipp://h/p?token=abc"), "ipp://h/p?token=***");
  EXPECT_EQ(spooler::redactedUri("ipp://h/p?"), "ipp://h/p?");
}

TEST(PortsFile, SecretsAreOptionsEndingInASecretWordOrAUriPassword) {
  EXPECT_TRUE(spooler::isSecretOption("password"));
  EXPECT_TRUE(spooler::isSecretOption("auth-Password"));
  EXPECT_TRUE(spooler::isSecretOption("token"));
  EXPECT_FALSE(spooler::isSecretOption("timeout"));
  EXPECT_FALSE(spooler::isSecretOption("user"));
  spooler::PortEntry entry{"h", "P", "ipp://user@host/p", {{"user", "x"}}, "", 0};
  EXPECT_FALSE(spooler::holdsSecret(entry));
  entry.uri = "ipp://user:pw@host/p";
  EXPECT_TRUE(spooler::holdsSecret(entry));
  entry.uri = "ipp://host/p";
  entry.options["password"] = "pw";
  EXPECT_TRUE(spooler::holdsSecret(entry));
}

// --- Where the file is ---

class PortsFilePath : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ZOPRT_PORTS", "XDG_CONFIG_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name,
                          value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PortsFilePath, FollowsTheVariablesInOrder) {
  ::setenv("ZOPRT_PORTS", "/x/ports", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(spooler::portsFilePath(), "/x/ports");
  ::unsetenv("ZOPRT_PORTS");
  EXPECT_EQ(spooler::portsFilePath(), "/cfg/zoprt/ports.conf");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(spooler::portsFilePath(), "/home/u/.config/zoprt/ports.conf");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(spooler::portsFilePath(), "/home/u/.config/zoprt/ports.conf");
}

// --- Reading and writing ---

TEST(PortsFileRead, MissingFileIsNotAnError) {
  TempFolder folder;
  const spooler::PortsFile file = spooler::readPortsFile(folder.file("none.conf"));
  EXPECT_FALSE(file.exists);
  EXPECT_TRUE(file.errors.empty());
  EXPECT_TRUE(file.ports.empty());
}

TEST(PortsFileRead, SecretInAFileOthersCanReadIsRefusedWithoutShowingIt) {
  TempFolder folder;
  const std::string path = folder.file("ports.conf");
  writeFile(path, "h P ipp://host/p password=hunter2\nh Q sim:bidi\n", 0644);
  spooler::PortsFile file = spooler::readPortsFile(path);
  ASSERT_EQ(file.errors.size(), 1u);
  EXPECT_EQ(file.errors[0].line, 1);
  EXPECT_NE(file.errors[0].message.find("chmod 600"), std::string::npos);
  EXPECT_EQ(file.errors[0].text().find("hunter2"), std::string::npos);
  ASSERT_EQ(file.ports.size(), 2u);
  EXPECT_FALSE(file.ports[0].valid());
  EXPECT_TRUE(file.ports[1].valid());
  // Private, the same file is good.
  ::chmod(path.c_str(), 0600);
  file = spooler::readPortsFile(path);
  EXPECT_TRUE(file.errors.empty());
  EXPECT_TRUE(file.ports[0].valid());
}

TEST(PortsFileWrite, KeepsTheModeAndLeavesNoTemporary) {
  TempFolder folder;
  const std::string path = folder.file("ports.conf");
  writeFile(path, "old\n", 0640);
  std::string error;
  ASSERT_TRUE(spooler::writePortsFile(path, "h P sim:bidi\n", &error)) << error;
  EXPECT_EQ(readFile(path), "h P sim:bidi\n");
  EXPECT_EQ(modeOf(path), 0640u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path()))
    ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary left beside it
}

// The fault caught: a ports file kept as a link (to a file under version control, say)
// replaced by a plain file, so that the edit never reaches the file the link names.
TEST(PortsFileWrite, ThroughALinkReplacesTheFileItNamesAndKeepsTheLink) {
  TempFolder folder;
  const std::string target = folder.file("real.conf");
  const std::string link = folder.file("ports.conf");
  writeFile(target, "old\n", 0600);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  std::string error;
  ASSERT_TRUE(spooler::writePortsFile(link, "h P sim:bidi\n", &error)) << error;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(target), "h P sim:bidi\n");
  EXPECT_EQ(modeOf(target), 0600u);
}

// The fault caught: an edit through a link locked "<link>.lock" while an edit through
// the file's own path locked "<file>.lock", so the two ran together and one line was
// lost. Here an edit holds the file's lock and writes a line meanwhile; an add through
// the link must wait for it and keep its line.
TEST(PortsFileEdit, ThroughALinkTakesTheLockOfTheFileItNames) {
  TempFolder folder;
  const std::string target = folder.file("real.conf");
  const std::string link = folder.file("ports.conf");
  writeFile(target, "h A sim:bidi\n", 0600);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

  const int held = ::open((target + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto adding = std::async(std::launch::async, [&] {
    std::string error;
    const bool added = spooler::addPortToFile(link, {"h", "C", "sim:augbidi", {}, "", 0}, &error);
    return added ? std::string() : error;
  });
  // An add that does not wait is done well within this time; one that waits is not.
  const bool waited =
      adding.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
  std::string error;
  EXPECT_TRUE(spooler::writePortsFile(target, "h A sim:bidi\nh B sim:bidi\n", &error)) << error;
  ::flock(held, LOCK_UN);
  ::close(held);
  EXPECT_EQ(adding.get(), "");
  EXPECT_TRUE(waited) << "the add through the link did not wait for the file's lock";
  EXPECT_EQ(readFile(target), "h A sim:bidi\nh B sim:bidi\nh C sim:augbidi\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST(PortsFileWrite, RefusesASecretWhereOthersCanReadIt) {
  TempFolder folder;
  const std::string path = folder.file("ports.conf");
  for (mode_t mode : {0644, 0640, 0604}) {
    writeFile(path, "old\n", mode);
    std::string error;
    EXPECT_FALSE(spooler::writePortsFile(path, "h P ipp://h/p password=pw\n", &error));
    EXPECT_NE(error.find("others can read"), std::string::npos) << error;
    EXPECT_EQ(error.find("password=pw"), std::string::npos);
    EXPECT_EQ(readFile(path), "old\n");  // left as it was
    EXPECT_FALSE(spooler::writePortsFile(path, "h P ipp://u:pw@h/p\n", &error));
  }
  writeFile(path, "old\n", 0600);
  std::string error;
  EXPECT_TRUE(spooler::writePortsFile(path, "h P ipp://h/p password=pw\n", &error)) << error;
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST(PortsFileWrite, NewFileWithASecretIsPrivateAndItsFolderIsMade) {
  TempFolder folder;
  const std::string path = folder.file("deep/er/ports.conf");
  std::string error;
  ASSERT_TRUE(spooler::writePortsFile(path, "h P ipp://h/p password=pw\n", &error)) << error;
  EXPECT_EQ(modeOf(path) & 077u, 0u);
  EXPECT_EQ(modeOf(folder.file("deep")), 0700u);
}

// --- Edits ---

TEST(PortsFileEdit, AddingToNoFileKeepsTheDefaultPort) {
  TempFolder folder;
  const std::string path = folder.file("ports.conf");
  std::string error;
  spooler::PortEntry entry{"office", "LASER1", "ipp://laser1/ipp/print", {{"timeout", "5"}}, "", 0};
  ASSERT_TRUE(spooler::addPortToFile(path, entry, &error)) << error;
  const spooler::PortsFile file = spooler::readPortsFile(path);
  ASSERT_TRUE(file.errors.empty());
  ASSERT_EQ(file.ports.size(), 2u);
  EXPECT_EQ(file.ports[0].entry.port, "SIM1");
  EXPECT_EQ(file.ports[0].entry.uri, "sim:bidi");
  EXPECT_EQ(file.ports[1].entry.uri, "ipp://laser1/ipp/print");
  EXPECT_EQ(file.ports[1].entry.options.at("timeout"), "5");
}

TEST(PortsFileEdit, RefusesADuplicateOrABadEntryAndChangesNothing) {
  TempFolder folder;
  const std::string path = folder.file("ports.conf");
  writeFile(path, "# mine\nh P sim:bidi\n");
  std::string error;
  EXPECT_FALSE(spooler::addPortToFile(path, {"h", "P", "sim:augbidi", {}, "", 0}, &error));
  EXPECT_NE(error.find("already configured"), std::string::npos) << error;
  EXPECT_NE(error.find(":2"), std::string::npos) << error;
  EXPECT_FALSE(spooler::addPortToFile(path, {"h", "Q", "ftp://x/y", {}, "", 0}, &error));
  EXPECT_NE(error.find("unknown scheme"), std::string::npos) << error;
  EXPECT_FALSE(spooler::addPortToFile(path, {"h", "Q R", "sim:bidi", {}, "", 0}, &error));
  EXPECT_FALSE(spooler::addPortToFile(path, {"h", "Q", "sim:bidi", {{"k", "a b"}}, "", 0}, &error));
  // The converter of the scheme refuses a misspelt option, naming the ones it takes.
  EXPECT_FALSE(
      spooler::addPortToFile(path, {"h", "Q", "sim:bidi", {{"stat", "none"}}, "", 0}, &error));
  EXPECT_NE(error.find("state-file=PATH, state=none"), std::string::npos) << error;
  EXPECT_EQ(readFile(path), "# mine\nh P sim:bidi\n");
}

TEST(PortsFileEdit, RemoveKeepsEveryOtherLineAsItWas) {
  TempFolder folder;
  const std::string path = folder.file("ports.conf");
  writeFile(path, "# mine\nh P sim:bidi\n  h Q sim:augbidi  # kept as written\nbad line here x\n",
            0600);
  std::string error;
  ASSERT_TRUE(spooler::removePortFromFile(path, "h", "P", &error)) << error;
  EXPECT_EQ(readFile(path), "# mine\n  h Q sim:augbidi  # kept as written\nbad line here x\n");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_FALSE(spooler::removePortFromFile(path, "h", "P", &error));
  EXPECT_NE(error.find("no port 'P' of 'h'"), std::string::npos) << error;
}

TEST(PortsFileEdit, RemovingTheDefaultPortWritesAFileWithoutIt) {
  TempFolder folder;
  const std::string path = folder.file("ports.conf");
  std::string error;
  ASSERT_TRUE(spooler::removePortFromFile(path, "localhost", "SIM1", &error)) << error;
  const spooler::PortsFile file = spooler::readPortsFile(path);
  EXPECT_TRUE(file.exists);
  EXPECT_TRUE(file.ports.empty());
}

}  // namespace

// --- File safety ---

namespace {

// A sticky folder that every user may write, as /tmp is.
std::string stickyFolder(const TempFolder& folder) {
  const std::string sticky = folder.file("shared");
  ::mkdir(sticky.c_str(), 0777);
  ::chmod(sticky.c_str(), 01777);
  return sticky;
}

// A planted link: in a sticky world-writable folder, a link owned by another user (not
// the folder's owner) that names a file of the caller. Reading, adding and removing
// through it are refused and the file it names stays as it was, whatever the kernel's
// protected_symlinks setting.
TEST(PortsFileSafety, APlantedLinkInAStickyFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  TempFolder folder;
  const std::string sticky = stickyFolder(folder);
  const std::string target = folder.file("victim.conf");
  const std::string original = "h A sim:bidi\n";
  writeFile(target, original, 0644);
  const std::string link = sticky + "/ports.conf";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);

  const spooler::PortsFile read = spooler::readPortsFile(link);
  ASSERT_EQ(read.errors.size(), 1u);
  EXPECT_NE(read.errors[0].message.find("is not followed"), std::string::npos)
      << read.errors[0].message;
  EXPECT_TRUE(read.ports.empty());
  std::string error;
  EXPECT_FALSE(spooler::addPortToFile(link, {"h", "B", "sim:bidi", {}, "", 0}, &error));
  EXPECT_NE(error.find("is not followed"), std::string::npos) << error;
  EXPECT_FALSE(spooler::removePortFromFile(link, "h", "A", &error));
  EXPECT_FALSE(spooler::writePortsFile(link, "h X sim:bidi\n", &error));
  EXPECT_EQ(readFile(target), original);
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// The caller's own link in a sticky folder (a dotfile manager's, say) keeps working.
TEST(PortsFileSafety, TheCallersOwnLinkInAStickyFolderIsFollowed) {
  TempFolder folder;
  const std::string sticky = stickyFolder(folder);
  const std::string target = folder.file("real.conf");
  writeFile(target, "h A sim:bidi\n", 0644);
  const std::string link = sticky + "/ports.conf";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  std::string error;
  ASSERT_TRUE(spooler::addPortToFile(link, {"h", "B", "sim:bidi", {}, "", 0}, &error)) << error;
  EXPECT_EQ(readFile(target), "h A sim:bidi\nh B sim:bidi\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(spooler::readPortsFile(link).ports.size(), 2u);
}

// A FIFO is refused at once by every use of the file, never waited on.
TEST(PortsFileSafety, AFifoIsRefusedAtOnce) {
  TempFolder folder;
  const std::string fifo = folder.file("ports.conf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto attempt = std::async(std::launch::async, [&] {
    std::vector<std::string> errors;
    const spooler::PortsFile file = spooler::readPortsFile(fifo);
    errors.push_back(file.errors.empty() ? "" : file.errors[0].message);
    std::string error;
    spooler::addPortToFile(fifo, {"h", "B", "sim:bidi", {}, "", 0}, &error);
    errors.push_back(error);
    error.clear();
    spooler::writePortsFile(fifo, "h B sim:bidi\n", &error);
    errors.push_back(error);
    return errors;
  });
  if (attempt.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    // Let the blocked open go, so that the test ends.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ADD_FAILURE() << "a use of the FIFO waited";
    attempt.wait();
    if (writer >= 0) ::close(writer);
    return;
  }
  for (const std::string& error : attempt.get())
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
}

// A file every user may write: read with a warning that names it, never replaced.
TEST(PortsFileSafety, AFileEveryoneMayWriteIsWarnedAboutAndNotWritten) {
  TempFolder folder;
  const std::string path = folder.file("ports.conf");
  writeFile(path, "h A sim:bidi\n", 0666);
  const spooler::PortsFile file = spooler::readPortsFile(path);
  EXPECT_TRUE(file.errors.empty());
  ASSERT_EQ(file.ports.size(), 1u);
  ASSERT_EQ(file.warnings.size(), 1u);
  EXPECT_NE(file.warnings[0].find(path), std::string::npos) << file.warnings[0];
  EXPECT_NE(file.warnings[0].find("0666"), std::string::npos) << file.warnings[0];
  std::string error;
  EXPECT_FALSE(spooler::addPortToFile(path, {"h", "B", "sim:bidi", {}, "", 0}, &error));
  EXPECT_NE(error.find("every user can write"), std::string::npos) << error;
  EXPECT_EQ(readFile(path), "h A sim:bidi\n");
  ::chmod(path.c_str(), 0644);
  EXPECT_TRUE(spooler::readPortsFile(path).warnings.empty());
  EXPECT_TRUE(spooler::addPortToFile(path, {"h", "B", "sim:bidi", {}, "", 0}, &error)) << error;
}

// A file too large to be a ports file is named as such, from its size, by every use.
TEST(PortsFileSafety, AFileTooLargeIsNamedAsSuch) {
  TempFolder folder;
  const std::string path = folder.file("ports.conf");
  writeFile(path, std::string(2 * 1024 * 1024, '#'), 0644);
  const spooler::PortsFile file = spooler::readPortsFile(path);
  ASSERT_EQ(file.errors.size(), 1u);
  EXPECT_EQ(file.errors[0].line, 0);
  EXPECT_NE(file.errors[0].message.find("too large"), std::string::npos);
  std::string error;
  EXPECT_FALSE(spooler::addPortToFile(path, {"h", "B", "sim:bidi", {}, "", 0}, &error));
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
  EXPECT_FALSE(spooler::removePortFromFile(path, "h", "A", &error));
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
}

}  // namespace
