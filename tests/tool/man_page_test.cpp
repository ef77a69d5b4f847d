// The man page zoprt(1) against the program's --help: the same subcommands, each with the
// same options, the same common options, and the same exit statuses.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_zoprt.hpp"

namespace {

using Options = std::set<std::string>;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The options and subcommands that `zoprt PATH --help` lists (-h,--help left out).
struct HelpPage {
  Options options;
  std::vector<std::string> subcommands;
};

HelpPage helpOf(const std::string& path) {
  const auto run = zotool::runZoprt(path + " --help");
  EXPECT_EQ(run.status, 0) << path << ": " << run.err;
  HelpPage page;
  std::string section;
  static const std::regex option(R"(^  (?:-\w,)?(--[a-z][a-z-]*))");
  static const std::regex subcommand(R"(^  ([a-z][a-z-]*)\s)");
  for (const std::string& line : linesOf(run.out)) {
    if (!line.empty() && line[0] != ' ') section = line;
    std::smatch m;
    if (section == "Options:" && std::regex_search(line, m, option) && m[1] != "--help")
      page.options.insert(m[1]);
    if (section == "Subcommands:" && std::regex_search(line, m, subcommand))
      page.subcommands.push_back(m[1]);
  }
  return page;
}

// Every subcommand without subcommands of its own, with its options.
void collectLeaves(const std::string& path, std::map<std::string, Options>* leaves) {
  const HelpPage page = helpOf(path);
  if (page.subcommands.empty()) {
    (*leaves)[path] = page.options;
    return;
  }
  for (const std::string& sub : page.subcommands)
    collectLeaves(path.empty() ? sub : path + " " + sub, leaves);
}

// The man page's sections: "OPTIONS" and one per subcommand heading ("var get"), each with
// the options of its .TP items.
std::map<std::string, Options> manSections(const std::string& page, std::string* exitStatus) {
  std::map<std::string, Options> sections;
  std::string current;
  bool item = false;
  static const std::regex option(R"(--[a-z][a-z-]*)");
  for (std::string line : linesOf(page)) {
    for (std::size_t at = line.find("\\-"); at != std::string::npos; at = line.find("\\-", at))
      line.replace(at, 2, "-");
    if (line.rfind(".SH ", 0) == 0) {
      current = line.substr(4);
      if (current == "OPTIONS") sections[current];
      continue;
    }
    if (line.rfind(".SS ", 0) == 0) {
      // The heading's command words, before its arguments (in capitals or italics).
      std::string heading = std::regex_replace(line.substr(4), std::regex(R"(\\f[BIR]|")"), "");
      std::istringstream words(heading);
      current.clear();
      for (std::string w; words >> w && std::islower(static_cast<unsigned char>(w[0]));)
        current += (current.empty() ? "" : " ") + w;
      sections[current];
      continue;
    }
    if (current == "EXIT STATUS") *exitStatus += line + "\n";
    if (line == ".TP") {
      item = true;
      continue;
    }
    if (item && sections.count(current) != 0)
      for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it)
        sections[current].insert(it->str());
    item = false;
  }
  return sections;
}

TEST(ManPage, ListsTheSubcommandsAndOptionsOfHelp) {
  std::ifstream in(ZOPRT_MAN_PAGE);
  ASSERT_TRUE(in) << ZOPRT_MAN_PAGE;
  const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string exitStatus;
  std::map<std::string, Options> man = manSections(page, &exitStatus);

  Options common = helpOf("").options;
  common.insert("--help");  // every help page has it; the man page lists it once
  EXPECT_EQ(man["OPTIONS"], common) << "the common options differ";
  man.erase("OPTIONS");

  std::map<std::string, Options> help;
  collectLeaves("", &help);
  std::set<std::string> manNames, helpNames;
  for (const auto& [name, options] : man) manNames.insert(name);
  for (const auto& [name, options] : help) helpNames.insert(name);
  ASSERT_EQ(manNames, helpNames) << "the subcommands differ";
  for (const auto& [name, options] : help) EXPECT_EQ(man[name], options) << "zoprt " << name;

  // Both list the same exit statuses.
  const std::string footer = zotool::runZoprt("--help").out;
  for (const char* status : {"0", "1", "2", "130"}) {
    EXPECT_NE(exitStatus.find(std::string(".B ") + status + "\n"), std::string::npos) << status;
    EXPECT_NE(footer.find(std::string(status) + " "), std::string::npos) << status;
  }
}

}  // namespace
