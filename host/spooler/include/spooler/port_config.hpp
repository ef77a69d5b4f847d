#pragma once
// The spooler's port configuration as an application or a tool sees it: where the ports
// file is, reading and checking it, editing it safely, the ports it configures, opening a
// converter's backend for an entry, and the meaning of the spooler's and the converters'
// result codes. The file format and the converter contract are in ports.hpp.
//
// Errors: reading reports each bad line as a PortsFileError and keeps the good lines;
// writing and editing return false with a message that names the file and the cause.
// Nothing here throws except std::bad_alloc.
//
// Threading: every function is thread-safe.

#include <cstdint>
#include <memory>
#include <spooler/ports.hpp>
#include <string>
#include <string_view>
#include <vector>

#define ZO_SPOOLER_EXPORT __attribute__((visibility("default")))

namespace spooler {

// One bad line of a ports file.
struct PortsFileError {
  std::string source;   // the file
  int line = 0;         // its line, from 1
  std::string message;  // what is wrong with it
  // "FILE:LINE: MESSAGE", the form in which a user is told.
  ZO_SPOOLER_EXPORT std::string text() const;
};

// One port of a ports file. A line that names a computer and a port but is otherwise bad
// still gives one, with `problem` set, so that its port answers kPortConfigInvalid with the
// line's message instead of being unknown.
struct ConfiguredPort {
  PortEntry entry;
  std::string problem;  // empty: the line is good
  bool valid() const { return problem.empty(); }
};

// What a ports file holds.
struct PortsFile {
  std::string path;
  bool exists = false;  // false: no file; the embedded default then holds
  std::vector<ConfiguredPort> ports;
  std::vector<PortsFileError> errors;  // every bad line, in file order
  // What is unsafe about the file but does not stop it from being read (one every user may
  // write), as sentences naming the file.
  std::vector<std::string> warnings;
};

// The ports file of this process by the rules of ports.hpp ($ZOPRT_PORTS, then the user's
// configuration folder, then /etc/zoprt/ports.conf). The first two are taken whether or not
// the file exists, so that an edit creates the user's own file; /etc/zoprt/ports.conf is the
// answer only when neither variable nor home folder gives a place.
ZO_SPOOLER_EXPORT std::string portsFilePath();

// Parses the text of a ports file; `source` names it in the errors. A file's permission
// check is not done here (see readPortsFile).
ZO_SPOOLER_EXPORT PortsFile parsePortsText(std::string_view text, const std::string& source);
// Reads and parses the file at `path`. A missing file gives exists == false and no entries;
// a file that cannot be read (not a regular file, a FIFO included, which is never waited
// on; too large; a link that the protected_symlinks rule refuses, see writePortsFile) gives
// one error at line 0 that names the cause. An entry holding a secret (see isSecretOption)
// in a file that the group or others can read is marked invalid, and a file every user may
// write gives a warning.
ZO_SPOOLER_EXPORT PortsFile readPortsFile(const std::string& path);

// The embedded default: localhost SIM1 sim:bidi.
ZO_SPOOLER_EXPORT std::vector<PortEntry> defaultPorts();

// Every port the spooler would serve from its configuration now, in file order: the valid
// entries of the ports file, or the embedded default when there is no file. (Backends
// registered in code are not included.)
ZO_SPOOLER_EXPORT std::vector<PortEntry> configuredPorts();

// True for an option whose value is a secret (password, passphrase, secret, token and
// keys ending in them): it is never shown and never written where others can read it.
ZO_SPOOLER_EXPORT bool isSecretOption(std::string_view key);
// True when the entry holds a secret: a secret option or a password in the URI's user part.
ZO_SPOOLER_EXPORT bool holdsSecret(const PortEntry& entry);
// The URI with any password in its user part (or an SNMP URI's community), and the value of
// any query parameter that isSecretOption names, replaced by "***".
ZO_SPOOLER_EXPORT std::string redactedUri(const std::string& uri);
// The entry as one line of a ports file.
ZO_SPOOLER_EXPORT std::string formatPortLine(const PortEntry& entry);

// Replaces the file at `path` with `text` in one step: an exclusive temporary in the same
// folder, flushed to disk, renamed over the file. The file's mode is kept (a new file gets
// 0600 when the text holds a secret, else 0644, both less the umask), and the folder is
// created (0700) when missing. Refuses, leaving the file as it was, when the text holds a
// secret and the group or others could read the file, or when every user may write it.
//
// Links on the way are followed one at a time, as the kernel would, except one that the
// kernel's protected_symlinks rule refuses, whatever the system's setting: a link in a
// sticky folder that others may write, owned by neither the caller nor the folder's owner.
// A link the caller owns (a dotfile manager's, say) stands for the file it names: that
// file is replaced, and the link stays.
ZO_SPOOLER_EXPORT bool writePortsFile(const std::string& path, const std::string& text,
                                      std::string* error);
// Adds one line for `entry` to the file at `path`, under the file's edit lock (that of
// the file a link at `path` names, so that every way to the file shares it). A new file
// starts with the embedded default, so that adding a port does not take SIM1 away.
// Refuses an entry whose line would be bad, whose URI or options the converter of its
// scheme refuses (checkPortEntry), or whose port the file already configures.
ZO_SPOOLER_EXPORT bool addPortToFile(const std::string& path, const PortEntry& entry,
                                     std::string* error);
// Removes the lines of (computer, port) from the file at `path`, under the file's edit
// lock (as for addPortToFile); other lines, comments included, stay as they were. With no file,
// removing a port of the embedded default writes a file without it. False when no line configures
// it.
ZO_SPOOLER_EXPORT bool removePortFromFile(const std::string& path, const std::string& computer,
                                          const std::string& port, std::string* error);

// Opens a backend for `entry` through the converter library of its URI's scheme, loading
// the library when this is its first use. On failure returns kPortConfigInvalid (a bad
// URI), kConverterMissing (no library, or one without the entry point) or
// kConverterOpenFailed (the converter refused), with `error` naming the cause and the URI.
ZO_SPOOLER_EXPORT std::uint32_t openPortBackend(const PortEntry& entry,
                                                std::shared_ptr<Backend>* backend,
                                                std::string* error);

// What the converter of an entry's scheme says of its URI and options, asked before the
// entry is written or used (checkPortEntry).
struct PortCheck {
  // 0: good. kPortConfigInvalid: the URI names no scheme a converter serves;
  // kConverterMissing: no converter library for the scheme; kConverterOpenFailed: the
  // converter refused the URI or an option (its code in converterCode).
  std::uint32_t code = 0;
  std::uint32_t converterCode = 0;
  std::string message;   // the cause, naming the URI (secrets hidden); empty when good
  bool checked = false;  // the converter checked the options; false: it offers no check
                         // (an older converter), so only the URI's scheme was
};

// Asks the converter of the entry's scheme, loading its library when this is its first use,
// whether it takes the entry's URI and options (its zoprtCheckPort, see ports.hpp). Opens
// nothing: no connection, no file. Thread-safe.
ZO_SPOOLER_EXPORT PortCheck checkPortEntry(const PortEntry& entry);

// Why the last attempt to open (computer, port) from the configuration failed: the
// message (it names the URI), the spooler's code and the converter's own code (0 when the
// converter was not reached). Empty message when the port has not failed to open.
struct PortFailure {
  std::string message;
  std::uint32_t code = 0;
  std::uint32_t converterCode = 0;
};
ZO_SPOOLER_EXPORT PortFailure lastPortFailure(const std::string& computer, const std::string& port);

// Why the last failed exchange with (computer, port) failed, as its backend (registered, or
// configured and open already) tells it: Backend::lastFailure. Empty when the backend
// knows no more than its result code, or the port has no backend yet.
ZO_SPOOLER_EXPORT std::string lastExchangeFailure(const std::string& computer,
                                                  const std::string& port);

// The meaning of a result code of the spooler (its entry points' own codes of prtbidi.h
// and those of its configuration) or of a converter (asked through its zoprtResultText; a
// converter whose range holds the code is loaded for that); null for a code none of them
// knows. The text is static.
// For a process that is stopping: ends at once every wait for a peer that the loaded
// converters have under way, and makes their later exchanges fail at once. Converters that
// offer no way to do so are left as they are. Any thread may call it.
ZO_SPOOLER_EXPORT void interruptConverterExchanges();
ZO_SPOOLER_EXPORT const char* portResultText(std::uint32_t code);

// The folder in which the converter libraries are looked for.
ZO_SPOOLER_EXPORT std::string converterDirectory();

}  // namespace spooler
