// The setup file's reader, writer, header check and replacement file, without a
// transfer around them.

#include "quicksetup/setup_file.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <zoprtobj/zo_prt_obj.hpp>

#include "transfer_support.hpp"

namespace {

// Test cases print as their names, in test output and in ctest's test names.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

using zoqs::Bytes;
using zoqs::bytesOf;

// The bytes of a literal, NUL bytes inside included.
template <std::size_t N>
Bytes lit(const char (&text)[N]) {
  return Bytes(text, text + N - 1);
}

struct ExpectedRecord {
  std::uint16_t id;
  Bytes value;
  friend bool operator==(const ExpectedRecord&, const ExpectedRecord&) = default;
};

std::vector<ExpectedRecord> readAll(const Bytes& bytes) {
  zo::setup::RecordReader reader(bytes);
  std::vector<ExpectedRecord> out;
  while (auto record = reader.next())
    out.push_back({static_cast<std::uint16_t>(record->idHigh << 8 | record->idLow),
                   Bytes(record->value.begin(), record->value.end())});
  return out;
}

// --- The reader's terminator rule -----------------------------------------------------

struct ReaderCase {
  const char* name;
  Bytes records;  // the bytes after the header
  std::vector<ExpectedRecord> expected;
};

class RecordReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(RecordReaderTest, SplitsRecordsAtTheirTerminators) {
  EXPECT_EQ(readAll(GetParam().records), GetParam().expected);
}

const ReaderCase kReaderCases[] = {
    {"ExampleRecord", {0x00, 0x30, 0x01, 0x02, 0x3A}, {{0x0030, {0x01, 0x02}}}},
    {"EmptyValue", {0x00, 0x30, 0x3A}, {{0x0030, {}}}},
    // A value that ends in ':' is followed by its terminator: the second ':' ends it.
    {"ValueEndingInColon", {0x00, 0x30, 0x41, 0x3A, 0x3A}, {{0x0030, {0x41, 0x3A}}}},
    {"BackToBack",
     {0x00, 0x30, 0x01, 0x3A, 0x01, 0x41, 0x3A, 0x00, 0x31, 0x3A, 0x3A},
     {{0x0030, {0x01}}, {0x0141, {}}, {0x0031, {0x3A}}}},
    {"NoRecords", {}, {}},
    // Catches a reader that takes unterminated bytes for a record.
    {"TrailingBytesIgnored", {0x00, 0x30, 0x01, 0x3A, 0x00, 0x31, 0x02}, {{0x0030, {0x01}}}},
    {"NoTerminatorAtAll", {0x00, 0x30, 0x01}, {}},
    // Why the writer refuses ':' inside a value: the record ends there.
    {"ColonInsideSplitsTheValue",
     {0x00, 0x30, 0x41, 0x3A, 0x42, 0x43, 0x3A},
     {{0x0030, {0x41}}, {0x4243, {}}}},
    {"ThreeColonsKeepOneInTheValue",
     {0x00, 0x30, 0x41, 0x3A, 0x3A, 0x3A},
     {{0x0030, {0x41, 0x3A}}}},
    // Records shorter than two bytes have no identifier; they are skipped and reading
    // goes on. Catches a reader that reads an identifier outside the record.
    {"EmptyRecordSkipped", {0x3A, 0x00, 0x30, 0x01, 0x3A}, {{0x0030, {0x01}}}},
    {"OneByteRecordSkipped", {0x41, 0x3A, 0x00, 0x30, 0x3A}, {{0x0030, {}}}},
    {"DoubleColonRecordSkipped", {0x3A, 0x3A, 0x00, 0x30, 0x3A}, {{0x0030, {}}}},
    {"LoneColon", {0x3A}, {}},
    {"ColonInIdentifierBreaksTheRecord", {0x00, 0x3A, 0x01, 0x3A}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RecordReaderTest, ::testing::ValuesIn(kReaderCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// --- Records without identifier ---------------------------------------------------------

struct DamageCase {
  const char* name;
  Bytes records;                      // the bytes after the header
  std::optional<std::size_t> offset;  // where the record without identifier begins, or none
};

class RecordWithoutIdentifierTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RecordWithoutIdentifierTest, FindsTheFirstRecordThatHasNoIdentifier) {
  EXPECT_EQ(zo::setup::firstRecordWithoutIdentifier(GetParam().records), GetParam().offset);
}

const DamageCase kDamageCases[] = {
    {"NoRecords", {}, std::nullopt},
    {"WholeRecords", {0x00, 0x30, 0x01, 0x3A, 0x00, 0x31, 0x3A}, std::nullopt},
    {"ValueEndingInColon", {0x00, 0x30, 0x41, 0x3A, 0x3A}, std::nullopt},
    // Bytes after the last terminator are no record: they are ignored, never refused.
    // Catches a check that takes a trailing newline or a lost terminator for damage.
    {"UnterminatedLastRecordIgnored", {0x00, 0x30, 0x01, 0x3A, 0x00, 0x31, 0x07}, std::nullopt},
    {"UnterminatedOnlyRecordIgnored", {0x00, 0x30, 0x07}, std::nullopt},
    {"TrailingNewlineIgnored", {0x00, 0x30, 0x01, 0x3A, 0x0A}, std::nullopt},
    {"OneByteLeftIgnored", {0x00, 0x30, 0x3A, 0x00}, std::nullopt},
    {"LoneTerminator", {0x3A}, 0},
    // Catches a check that stops at the first record.
    {"OneByteRecordInside", {0x00, 0x30, 0x3A, 0x41, 0x3A, 0x00, 0x31, 0x3A}, 3},
    {"ThirdColonIsARecordWithoutIdentifier", {0x00, 0x30, 0x3A, 0x3A, 0x3A}, 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, RecordWithoutIdentifierTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// --- Which records read back ----------------------------------------------------------

struct ReadsBackCase {
  const char* name;
  unsigned char id[2];
  Bytes value;
  bool readsBack;
};

class ReadsBackTest : public ::testing::TestWithParam<ReadsBackCase> {};

// The predicate must agree with the reader itself: a record it accepts reads back as
// written between other records, one it refuses does not.
TEST_P(ReadsBackTest, AgreesWithTheReader) {
  const ReadsBackCase& c = GetParam();
  EXPECT_EQ(zo::setup::readsBack(c.id, c.value), c.readsBack);

  Bytes file = {0x00, 0x31, 0x07, 0x3A};
  file.insert(file.end(), {c.id[0], c.id[1]});
  file.insert(file.end(), c.value.begin(), c.value.end());
  file.push_back(0x3A);
  file.insert(file.end(), {0x00, 0x32, 0x3A});
  const std::vector<ExpectedRecord> written = {
      {0x0031, {0x07}},
      {static_cast<std::uint16_t>(c.id[0] << 8 | c.id[1]), c.value},
      {0x0032, {}}};
  EXPECT_EQ(readAll(file) == written, c.readsBack);
}

const ReadsBackCase kReadsBackCases[] = {
    {"Empty", {0x00, 0x30}, {}, true},
    {"Plain", {0x00, 0x30}, {0x01, 0x02}, true},
    {"EndsInOneColon", {0x00, 0x30}, {0x41, 0x3A}, true},
    {"OnlyAColon", {0x00, 0x30}, {0x3A}, true},
    {"LongValue", {0x00, 0x30}, Bytes(300, 0x41), true},
    {"ColonInside", {0x00, 0x30}, {0x41, 0x3A, 0x42}, false},
    {"ColonFirst", {0x00, 0x30}, {0x3A, 0x41}, false},
    {"EndsInTwoColons", {0x00, 0x30}, {0x41, 0x3A, 0x3A}, false},
    {"TwoColons", {0x00, 0x30}, {0x3A, 0x3A}, false},
    {"ColonInIdentifierHigh", {0x3A, 0x30}, {0x01}, false},
    {"ColonInIdentifierLow", {0x00, 0x3A}, {0x01}, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadsBackTest, ::testing::ValuesIn(kReadsBackCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// --- The writer -----------------------------------------------------------------------

Bytes contentsOf(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  Bytes out;
  for (int c; (c = std::fgetc(file)) != EOF;) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

TEST(SetupFileWriter, WritesTheExampleRecordAsFiveBytes) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const unsigned char id[2] = {0x00, 0x30};
  const Bytes value = {0x01, 0x02};
  ASSERT_TRUE(zo::setup::writeHeader(file, "BIDI"));
  ASSERT_TRUE(zo::setup::writeRecord(file, id, value));
  EXPECT_EQ(contentsOf(file), (Bytes{'B', 'I', 'D', 'I', 0x00, 0x30, 0x01, 0x02, 0x3A}));
  std::fclose(file);
}

// Catches a writer that cuts values to its 40-byte record buffer: every length reads
// back whole, on both sides of the stack buffer's size.
TEST(SetupFileWriter, WritesValuesOfAnyLengthWhole) {
  for (std::size_t length : {0u, 1u, 37u, 38u, 61u, 62u, 100u, 5000u}) {
    SCOPED_TRACE(length);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    Bytes value(length);
    for (std::size_t i = 0; i < length; ++i) value[i] = static_cast<std::uint8_t>('a' + i % 26);
    const unsigned char id[2] = {0x01, 0x41};
    ASSERT_TRUE(zo::setup::writeRecord(file, id, value));
    const Bytes written = contentsOf(file);
    EXPECT_EQ(written.size(), length + 3);
    EXPECT_EQ(readAll(written), (std::vector<ExpectedRecord>{{0x0141, value}}));
    std::fclose(file);
  }
}

// A full device makes every write fail; the writer must say so rather than report a
// record that never reached the file.
TEST(SetupFileWriter, ReportsWritesThatFail) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  std::setvbuf(full, nullptr, _IONBF, 0);
  const unsigned char id[2] = {0x00, 0x30};
  EXPECT_FALSE(zo::setup::writeHeader(full, "BIDI"));
  EXPECT_FALSE(zo::setup::writeRecord(full, id, Bytes{0x01}));
  EXPECT_FALSE(zo::setup::writeRecord(full, id, Bytes(500, 0x01)));
  std::fclose(full);
}

// --- The header check -----------------------------------------------------------------

class ProtocolPrinter : public ZoPrtObj {
 public:
  explicit ProtocolPrinter(std::string protocol) { protocolName = IString(protocol); }
};

struct HeaderCase {
  const char* name;
  std::string protocol;
  Bytes file;
  unsigned char result;
  long positionAfter;
};

class HeaderCheckTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCheckTest, ComparesTheFirstBytesWithTheProtocolName) {
  const HeaderCase& c = GetParam();
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fwrite(c.file.data(), 1, c.file.size(), file);
  std::fseek(file, 3, SEEK_SET);  // the check starts from the beginning whatever the position
  ProtocolPrinter printer(c.protocol);
  EXPECT_EQ(printer.verifyQuickSetupFile(file), c.result);
  EXPECT_EQ(std::ftell(file), c.positionAfter);
  std::fclose(file);
}

const std::string kLongName(100, 'X');

const HeaderCase kHeaderCases[] = {
    {"BidiFileOnBidi", "BIDI", lit("BIDI\x00\x30\x01:"), 0, 0},
    {"HeaderOnly", "BIDI", bytesOf("BIDI"), 0, 0},
    {"AugbidiFileOnAugbidi", "AUGBIDI", lit("AUGBIDI\x00\x30:"), 0, 0},
    {"BidiFileOnAugbidi", "AUGBIDI", lit("BIDI\x00\x30\x01:"), 2, 7},
    {"AugbidiFileOnBidi", "BIDI", lit("AUGBIDI\x00\x30:"), 2, 4},
    {"ShorterThanTheHeader", "BIDI", bytesOf("BID"), 2, 3},
    {"EmptyFile", "BIDI", {}, 2, 0},
    {"NulInTheHeader", "BIDI", Bytes{'B', 'I', 0x00, 'I'}, 2, 4},
    {"LetterCaseCounts", "BIDI", bytesOf("bidi"), 2, 4},
    // An object without a protocol has no setup files: otherwise a send would take the
    // whole file, header included, for records.
    {"EmptyProtocolName", "", lit("BIDI\x00\x30:"), 2, 0},
    {"LongNameFits", kLongName, bytesOf(kLongName + "\x01\x30:"), 0, 0},
    {"LongNameDiffersAtTheEnd", kLongName, bytesOf(std::string(99, 'X') + "Y"), 2, 100},
};

INSTANTIATE_TEST_SUITE_P(Cases, HeaderCheckTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(HeaderCheck, RefusesANullFile) {
  ProtocolPrinter printer("BIDI");
  EXPECT_EQ(printer.verifyQuickSetupFile(nullptr), 2);
}

// --- The replacement file -------------------------------------------------------------

using Kind = zo::setup::ReplacementFile::Kind;

class ReplacementFileTest : public ::testing::TestWithParam<Kind> {
 protected:
  std::unique_ptr<zo::setup::ReplacementFile> create(const std::string& target,
                                                     int* error = nullptr) {
    return zo::setup::ReplacementFile::create(target, GetParam(), error);
  }
  static void write(zo::setup::ReplacementFile& file, const std::string& text) {
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file.stream()), text.size());
  }
  static unsigned modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return static_cast<unsigned>(info.st_mode) & 07777u;
  }
  zoqs::TempFolder folder;
};

TEST_P(ReplacementFileTest, CommitPutsTheNewFileInTheTargetsPlace) {
  const std::string target = folder.file("setup.dat");
  zoqs::writeFile(target, bytesOf("old contents"));
  auto file = create(target);
  ASSERT_NE(file, nullptr);
  write(*file, "new");
  // Until the commit the target is untouched.
  EXPECT_EQ(zoqs::readFile(target), bytesOf("old contents"));
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(zoqs::readFile(target), bytesOf("new"));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"setup.dat"});
}

TEST_P(ReplacementFileTest, DiscardLeavesTheEarlierFileAndNothingElse) {
  const std::string target = folder.file("setup.dat");
  zoqs::writeFile(target, bytesOf("old contents"));
  {
    auto file = create(target);
    ASSERT_NE(file, nullptr);
    write(*file, "new");
    file->discard();
  }
  {
    auto dropped = create(target);  // dropped without commit
    ASSERT_NE(dropped, nullptr);
    write(*dropped, "newer");
  }
  EXPECT_EQ(zoqs::readFile(target), bytesOf("old contents"));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"setup.dat"});
}

TEST_P(ReplacementFileTest, DiscardWithoutEarlierFileLeavesNoFile) {
  auto file = create(folder.file("setup.dat"));
  ASSERT_NE(file, nullptr);
  write(*file, "new");
  file->discard();
  EXPECT_TRUE(folder.names().empty());
}

TEST_P(ReplacementFileTest, NamedTemporaryIsHiddenBesideTheTarget) {
  auto file = create(folder.file("setup.dat"));
  ASSERT_NE(file, nullptr);
  if (file->isUnnamed()) {
    EXPECT_TRUE(folder.names().empty());
  } else {
    const std::vector<std::string> names = folder.names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind(".setup.dat.", 0), 0u) << names[0];
    EXPECT_EQ(file->temporaryPath(), folder.file(names[0]));
  }
}

// Catches a replacement that hands the process's own 0600 temporary, or a fixed mode,
// to the user's file.
TEST_P(ReplacementFileTest, ExistingFileKeepsItsMode) {
  for (unsigned mode : {0640u, 0604u, 0600u, 0666u}) {
    SCOPED_TRACE(mode);
    const std::string target = folder.file("setup.dat");
    zoqs::writeFile(target, bytesOf("old"));
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    auto file = create(target);
    ASSERT_NE(file, nullptr);
    write(*file, "new");
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(modeOf(target), mode);
  }
}

// Only root can give a file away; elsewhere the test has nothing to show.
TEST_P(ReplacementFileTest, ExistingFileKeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
  const std::string target = folder.file("setup.dat");
  zoqs::writeFile(target, bytesOf("old"));
  ASSERT_EQ(chown(target.c_str(), 1234, 4321), 0);
  ASSERT_EQ(chmod(target.c_str(), 02640), 0);
  auto file = create(target);
  ASSERT_NE(file, nullptr);
  write(*file, "new");
  ASSERT_TRUE(file->commit());
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 1234u);
  EXPECT_EQ(info.st_gid, 4321u);
  EXPECT_EQ(info.st_mode & 07777, 02640u);
}

// A file the process may not write stays as it is, although its folder would let the
// process replace it.
TEST_P(ReplacementFileTest, RefusesAWriteProtectedTarget) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  const std::string target = folder.file("setup.dat");
  zoqs::writeFile(target, bytesOf("old"));
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  EXPECT_EQ(create(target), nullptr);
  EXPECT_EQ(zoqs::readFile(target), bytesOf("old"));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"setup.dat"});
}

TEST_P(ReplacementFileTest, NewFileGetsWhatTheUmaskAllows) {
  for (unsigned mask : {022u, 027u, 077u, 0u}) {
    SCOPED_TRACE(mask);
    const std::string target = folder.file("new" + std::to_string(mask) + ".dat");
    const mode_t previous = umask(static_cast<mode_t>(mask));
    auto file = create(target);
    umask(previous);
    ASSERT_NE(file, nullptr);
    write(*file, "new");
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(modeOf(target), 0666u & ~mask);
  }
}

TEST_P(ReplacementFileTest, LinkToAFileStandsForThatFile) {
  const std::string real = folder.file("real.dat");
  const std::string link = folder.file("link.dat");
  zoqs::writeFile(real, bytesOf("old"));
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  auto file = create(link);
  ASSERT_NE(file, nullptr);
  write(*file, "new");
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(zoqs::readFile(real), bytesOf("new"));
  struct stat info {};
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// A dangling link is replaced, never followed: the file it names is not created.
TEST_P(ReplacementFileTest, DanglingLinkIsReplacedNotFollowed) {
  const std::string elsewhere = folder.file("elsewhere.dat");
  const std::string link = folder.file("link.dat");
  ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);
  auto file = create(link);
  ASSERT_NE(file, nullptr);
  write(*file, "new");
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(zoqs::readFile(link), bytesOf("new"));
  struct stat info {};
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

struct RefusedTarget {
  const char* name;
  std::string (*path)(const zoqs::TempFolder&);
  int error;  // the cause create() gives
};

TEST_P(ReplacementFileTest, RefusesTargetsItCannotReplace) {
  const RefusedTarget refused[] = {
      {"MissingFolder", [](const zoqs::TempFolder& f) { return f.file("missing/setup.dat"); },
       ENOENT},
      {"Folder", [](const zoqs::TempFolder& f) { return f.path().string(); }, EISDIR},
      // Replacing a device would destroy it; writing in place is not a setup file either.
      {"Device", [](const zoqs::TempFolder&) { return std::string("/dev/null"); }, EINVAL},
      {"EmptyName", [](const zoqs::TempFolder&) { return std::string(); }, EINVAL},
      {"NulInName",
       [](const zoqs::TempFolder& f) { return f.file("setup.dat") + std::string(1, '\0') + "x"; },
       EINVAL},
      {"TrailingSlash", [](const zoqs::TempFolder& f) { return f.file("setup.dat") + "/"; },
       EISDIR},
      {"LinkToAFolder",
       [](const zoqs::TempFolder& f) {
         const std::string link = f.file("folder-link");
         EXPECT_EQ(symlink(f.path().c_str(), link.c_str()), 0);
         return link;
       },
       EISDIR},
      {"LinkLoop",
       [](const zoqs::TempFolder& f) {
         const std::string a = f.file("loop-a");
         const std::string b = f.file("loop-b");
         EXPECT_EQ(symlink(b.c_str(), a.c_str()), 0);
         EXPECT_EQ(symlink(a.c_str(), b.c_str()), 0);
         return a;
       },
       ELOOP},
  };
  for (const RefusedTarget& target : refused) {
    SCOPED_TRACE(target.name);
    int error = 0;
    EXPECT_EQ(create(target.path(folder), &error), nullptr);
    EXPECT_EQ(error, target.error);
    for (const std::string& name : folder.names()) std::filesystem::remove(folder.file(name));
  }
  EXPECT_TRUE(folder.names().empty());
  struct stat info {};
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// A link chain is followed hop by hop, relative links from the folder that holds each.
TEST_P(ReplacementFileTest, RelativeLinkChainReachesTheFile) {
  std::filesystem::create_directory(folder.path() / "real");
  const std::string real = folder.file("real/setup.dat");
  zoqs::writeFile(real, bytesOf("old"));
  ASSERT_EQ(symlink("real/setup.dat", folder.file("hop").c_str()), 0);
  ASSERT_EQ(symlink("hop", folder.file("link.dat").c_str()), 0);
  auto file = create(folder.file("link.dat"));
  ASSERT_NE(file, nullptr);
  write(*file, "new");
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(zoqs::readFile(real), bytesOf("new"));
  EXPECT_EQ(file->target(), real);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"hop", "link.dat", "real"}));
}

// The kernel's protected_symlinks rule, whatever the system's setting: in a sticky
// folder that others may write, a link of a third user is not followed; the caller's
// own link and one of the folder's owner are. Catches a root receive that overwrites a
// file only root may write through a link another user planted in /tmp.
struct LinkOwnerCase {
  const char* name;
  mode_t folderMode;
  uid_t folderOwner;
  uid_t linkOwner;
  bool followed;
};

class ProtectedLinkTest : public ::testing::TestWithParam<LinkOwnerCase> {};

TEST_P(ProtectedLinkTest, FollowsOnlyWhatTheKernelWould) {
  const LinkOwnerCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make links of other owners";
  zoqs::TempFolder outside;
  const std::string victim = outside.file("only-root-writes");
  zoqs::writeFile(victim, bytesOf("precious"));
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  zoqs::TempFolder shared;
  ASSERT_EQ(chown(shared.path().c_str(), c.folderOwner, c.folderOwner), 0);
  ASSERT_EQ(chmod(shared.path().c_str(), c.folderMode), 0);
  const std::string link = shared.file("setup.dat");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

  int error = 0;
  auto file = zo::setup::ReplacementFile::create(link, Kind::automatic, &error);
  if (!c.followed) {
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(zoqs::readFile(victim), bytesOf("precious"));
    EXPECT_EQ(shared.names(), std::vector<std::string>{"setup.dat"});
    return;
  }
  ASSERT_NE(file, nullptr) << "error " << error;
  ASSERT_EQ(std::fputs("new", file->stream()), 1);
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(zoqs::readFile(victim), bytesOf("new"));
}

const LinkOwnerCase kLinkOwnerCases[] = {
    {"ThirdUsersLinkInStickyShared", 01777, 0, 1234, false},
    {"ThirdUsersLinkInStickyOtherOwned", 01777, 4321, 1234, false},
    {"OwnLinkInStickyShared", 01777, 1234, 0, true},
    {"FolderOwnersLinkInStickyShared", 01777, 1234, 1234, true},
    // Only sticky folders that others may write are guarded.
    {"ThirdUsersLinkInSharedNotSticky", 0777, 0, 1234, true},
    {"ThirdUsersLinkInStickyNotShared", 01755, 0, 1234, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProtectedLinkTest, ::testing::ValuesIn(kLinkOwnerCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A write-protected file in a folder that may be written, for a caller that is not root
// (a child process that gives up root, where the tests run as root): refused with EACCES,
// the cause that names the file, not the folder.
TEST(WriteProtectedTarget, IsRefusedWithTheFilesCause) {
  zoqs::TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  const std::string target = folder.file("setup.dat");
  zoqs::writeFile(target, bytesOf("old"));
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0))
      _exit(100);
    int error = 0;
    const bool made =
        zo::setup::ReplacementFile::create(target, Kind::automatic, &error) != nullptr;
    _exit(made ? 101 : error);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EACCES);
  EXPECT_EQ(zoqs::readFile(target), bytesOf("old"));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"setup.dat"});
}

// The same rule holds for a link that stands for a folder on the way: a third user's
// link in /tmp to a folder only root may write must not make a receive create a file
// there.
TEST(ProtectedFolderLink, ThirdUsersLinkToAFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make links of other owners";
  zoqs::TempFolder outside;
  ASSERT_EQ(chmod(outside.path().c_str(), 0700), 0);
  zoqs::TempFolder shared;
  ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
  const std::string link = shared.file("folder");
  ASSERT_EQ(symlink(outside.path().c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), 1234, 1234), 0);
  for (const std::string& target : {link + "/setup.dat", link + "/./setup.dat"}) {
    SCOPED_TRACE(target);
    int error = 0;
    EXPECT_EQ(zo::setup::ReplacementFile::create(target, Kind::automatic, &error), nullptr);
    EXPECT_EQ(error, EACCES);
  }
  EXPECT_TRUE(outside.names().empty());
  // The caller's own link to the folder is followed.
  ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
  auto file = zo::setup::ReplacementFile::create(link + "/setup.dat", Kind::automatic);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(outside.names(), std::vector<std::string>{"setup.dat"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReplacementFileTest,
                         ::testing::Values(Kind::automatic, Kind::named), [](const auto& tc) {
                           return std::string(tc.param == Kind::automatic ? "Automatic" : "Named");
                         });

}  // namespace
