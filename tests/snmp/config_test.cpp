// The snmp:// URI and the port options: what each part sets, what is refused and why,
// and that a pass phrase never comes from the URI nor shows in a message.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "snmp_config.hpp"

namespace zosnmp_test {
namespace {

using zosnmp::SnmpConfig;

// The default lookup finds nothing, so a case that passes no other gets its settings from the URI
// and options alone.
const char* noEnvironment(const char*) { return nullptr; }
// Both answers are string literals, so the returned pointers outlive the local n. Both are also
// longer than the eight characters asked of a pass phrase.
const char* passEnvironment(const char* name) {
  const std::string n = name;
  if (n == "ZOPRT_SNMP_AUTH_PASS") return "from the environment";
  if (n == "ZOPRT_SNMP_PRIV_PASS") return "private from env";
  return nullptr;
}

// Wraps a URI and options in a port entry and hands it to parseConfig. The lookup is a plain
// function pointer, so a replacement can't capture state.
bool parse(const std::string& uri, SnmpConfig& config, std::string* error,
           std::map<std::string, std::string> options = {},
           const char* (*environment)(const char*) = noEnvironment) {
  spooler::PortEntry entry;
  entry.computer = "office";
  entry.port = "LASER2";
  entry.uri = uri;
  entry.options = std::move(options);
  // Every entry carries this key, which is no SNMP setting, so the successful cases also show that
  // parseConfig tolerates it. emplace keeps a "state" that a case passes itself.
  entry.options.emplace("state", "none");
  return zosnmp::parseConfig(entry, config, error, environment);
}

TEST(SnmpUri, PartsAndDefaults) {
  SnmpConfig c;
  std::string error;
  ASSERT_TRUE(parse("snmp://laser2.example", c, &error)) << error;
  EXPECT_EQ(c.host, "laser2.example");
  EXPECT_EQ(c.port, 161);
  EXPECT_EQ(c.community, "public");
  EXPECT_EQ(c.version, "2c");

  // The escaped %40 belongs to the community and becomes @ there, while the literal @ ends it.
  // Time-outs are given in seconds and kept in milliseconds: 0.25 becomes 250.
  ASSERT_TRUE(parse("snmp://s%40cret@10.0.0.7:1161/?version=1&timeout=0.25&retries=0", c, &error))
      << error;
  EXPECT_EQ(c.community, "s@cret");
  EXPECT_EQ(c.port, 1161);
  EXPECT_EQ(c.version, "1");
  EXPECT_EQ(c.timeoutMs, 250);
  EXPECT_EQ(c.retries, 0);
  EXPECT_EQ(c.agent(), "10.0.0.7:1161") << "the agent as shown: never the community";

  // The brackets keep the address's colons apart from the port's; host drops them and agent() puts
  // them back.
  ASSERT_TRUE(parse("snmp://[::1]:162", c, &error)) << error;
  EXPECT_EQ(c.host, "::1");
  EXPECT_EQ(c.agent(), "[::1]:162");

  // Options take precedence over the URI.
  ASSERT_TRUE(parse("snmp://h?timeout=9", c, &error, {{"timeout", "1"}, {"cache", "0"}})) << error;
  // The option's 1 second wins over the URI's 9, giving 1000 and not 9000.
  EXPECT_EQ(c.timeoutMs, 1000);
  EXPECT_EQ(c.cacheMs, 0);

  // A poll's deadline: time-out x (1 + retries) unless the port names one.
  ASSERT_TRUE(parse("snmp://h?timeout=1.5&retries=2", c, &error)) << error;
  // 1500 ms x (1 + 2) = 4500.
  EXPECT_EQ(c.deadline(), 4500);
  ASSERT_TRUE(parse("snmp://h?timeout=1.5&retries=2", c, &error, {{"deadline", "2.25"}})) << error;
  EXPECT_EQ(c.deadline(), 2250);
}

TEST(SnmpUri, V3PassPhrasesComeFromOptionsOrTheEnvironment) {
  SnmpConfig c;
  std::string error;
  ASSERT_TRUE(
      parse("snmp://h?version=3&user=ops&auth=sha&priv=aes", c, &error, {}, passEnvironment))
      << error;
  EXPECT_EQ(c.authProtocol, "SHA");
  EXPECT_EQ(c.authPass, "from the environment");
  EXPECT_EQ(c.privPass, "private from env");
  // The environment still offers a pass phrase here, so the result shows that the option goes
  // first.
  ASSERT_TRUE(parse("snmp://h?version=3&user=ops&auth=SHA-256", c, &error,
                    {{"auth-passphrase", "from the options"}}, passEnvironment))
      << error;
  EXPECT_EQ(c.authPass, "from the options");
}

struct BadCase {
  const char* name;
  std::string uri;
  std::map<std::string, std::string> options;
  const char* mentions;  // a word the message must hold
};

TEST(SnmpUri, RefusedWithTheCause) {
  // Where a pass phrase isn't the point of a case, it has exactly eight characters, so that its
  // length can't be the cause of the refusal.
  const BadCase cases[] = {
      {"scheme", "ipp://h", {}, "snmp://"},
      {"no host", "snmp://public@", {}, "host"},
      {"port zero", "snmp://h:0", {}, "port"},
      {"port too big", "snmp://h:65536", {}, "port"},
      {"port not a number", "snmp://h:x", {}, "port"},
      {"path", "snmp://h/ipp/print", {}, "path"},
      {"version", "snmp://h?version=4", {}, "version"},
      {"timeout", "snmp://h?timeout=-1", {}, "timeout"},
      {"retries", "snmp://h?retries=99", {}, "retries"},
      {"deadline", "snmp://h", {{"deadline", "0"}}, "deadline"},
      {"unknown key", "snmp://h?colour=red", {}, "colour"},
      {"bad escape", "snmp://h%4", {}, "host"},
      {"auth pass in the URI",
       "snmp://h?version=3&user=u&auth=SHA&auth-passphrase=hunter22",
       {},
       "auth-passphrase"},
      {"community in the query", "snmp://h?community=private", {}, "community"},
      {"v3 without user", "snmp://h?version=3", {}, "user"},
      {"priv without auth",
       "snmp://h?version=3&user=u&priv=AES",
       {{"priv-passphrase", "12345678"}},
       "authentication"},
      {"short pass phrase",
       "snmp://h?version=3&user=u&auth=SHA",
       {{"auth-passphrase", "short"}},
       "8 characters"},
      {"auth protocol",
       "snmp://h?version=3&user=u&auth=CRC",
       {{"auth-passphrase", "12345678"}},
       "auth"},
  };
  for (const BadCase& c : cases) {
    // A fresh config and message for each case, so nothing carries over from the one before.
    SnmpConfig config;
    std::string error;
    EXPECT_FALSE(parse(c.uri, config, &error, c.options)) << c.name;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(error.find("hunter22"), std::string::npos) << "a secret in the message";
    // Checked for every case, so no refusal may use the word "short" at all, not even to say that
    // a pass phrase is too short.
    EXPECT_EQ(error.find("short"), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace zosnmp_test
