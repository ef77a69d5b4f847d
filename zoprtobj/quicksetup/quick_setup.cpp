// The quick-setup transfer: a printer's variables copied into a setup file (receive) or
// from a setup file back into the printer (send), on a worker thread that reports
// through notification events.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <zoprtobj/zo_prt_obj.hpp>
#include <zoprtobj/zo_quick_setup.hpp>

#include "platform/platform.hpp"
#include "quicksetup/setup_file.hpp"
#include "transport/byte_reader.hpp"

namespace {

constexpr std::uint32_t kNoTypeOrProtocol = 5;
constexpr std::uint32_t kInvalidWindow = 3;
constexpr std::uint32_t kNoMemoryForTransfer = 4;
constexpr std::uint32_t kUndeterminedType = 0xFFFFFFFF;
constexpr std::uint32_t kVariableResult640 = 640;

constexpr unsigned short kErrorEvent = 0x8001;
constexpr unsigned short kProgressEvent = 9;
constexpr unsigned short kEndEvent = 10;

constexpr unsigned short kNoMemoryForFile = 0x01;
constexpr unsigned short kShortRead = 0x10;
constexpr unsigned short kShortWrite = 0x11;
constexpr unsigned short kCannotOpen = 0x12;
constexpr unsigned short kOtherProtocol = 0x14;
constexpr unsigned short kHeaderCheckFailed = 0x15;
constexpr unsigned short kVariable640 = 0x20;
constexpr unsigned short kVariableFailed = 0x21;
constexpr unsigned short kDamagedFile = 0x16;
constexpr unsigned short kFileTooLarge = 0x17;
constexpr unsigned short kValueNotKeepable = 0x18;

// Error events carry a detail as their extra value:
//   0x12, 0x11       the errno value of the step that failed (EISDIR: a folder, EINVAL:
//                    another kind of file than a regular one)
//   0x16             the byte offset in the file of the record without identifier
//   0x17             the largest size a setup file may have
//   0x18, 0x20, 0x21 the variable's identifier (high byte first)
std::uint32_t identifierOf(const unsigned char id[2]) {
  return static_cast<std::uint32_t>(id[0]) << 8 | id[1];
}

// The variables that a quick setup copies for protocol kind 1 or the other kind.
std::span<const ZoPrtObj::OMVARIABLE> setupVariables(std::uint8_t protocolKind) {
  if (protocolKind == 1) return ColOMVars;
  return AugOMVars;
}

// A step of 0 would divide by zero; it counts as one progress event per variable.
unsigned int effectiveStep(unsigned int step) { return step == 0 ? 1 : step; }

// Posts the transfer's events. Posting never waits for the window; an event that the
// poster cannot queue, for a window that is gone or for lack of memory, is dropped, and
// the transfer goes on either way.
class Notifier {
 public:
  Notifier(IWindowHandle window, ZoPrtObj* printer) : window_(window), printer_(printer) {}
  void operator()(unsigned short kind, unsigned short code,
                  std::uint32_t extra = 0) const noexcept {
    try {
      postZoNotificationEvent(window_, kind, code, IEventData(printer_), extra);
    } catch (const IException&) {
    }
  }
  void variableFailed(std::uint32_t result, const unsigned char id[2]) const {
    (*this)(kErrorEvent, result == kVariableResult640 ? kVariable640 : kVariableFailed,
            identifierOf(id));
  }

 private:
  IWindowHandle window_;
  ZoPrtObj* printer_;
};

// The worker's check of the requested action: under the lock, waiting without limit.
bool cancelRequested(ZoThreadControl* control) {
  if (control == nullptr) return false;
  control->lock(-1);
  const ZoThreadControl::ZoThreadAction action = control->getZoThreadAction();
  control->unlock();
  return action == ZoThreadControl::cancel;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a setup file to read it; on failure `error` holds the cause as an errno value.
// The open never waits (a pipe with no writer, a device), and what is no regular file is
// refused before a byte is read from it. A name with a NUL byte would open another file
// than the one it names.
File openForReading(const IString& fileName, int& error) {
  if (fileName.view().find('\0') != std::string_view::npos) {
    error = EINVAL;
    return nullptr;
  }
  const int fd = open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return nullptr;
  }
  File file(fdopen(fd, "rb"));
  if (!file) {
    error = errno;
    close(fd);
  }
  return file;
}

// Send: file to printer. Returns after its last event.
void sendFile(ZoPrtObj& printer, const Notifier& notify, const IString& fileName,
              std::size_t headerLength, ZoThreadControl* control, unsigned int step) {
  int openError = 0;
  File file = openForReading(fileName, openError);
  if (!file) return notify(kErrorEvent, kCannotOpen, static_cast<std::uint32_t>(openError));

  const unsigned char verdict = printer.verifyQuickSetupFile(file.get());
  if (verdict != 0)
    return notify(kErrorEvent,
                  verdict == zo::setup::kHeaderDiffers ? kOtherProtocol : kHeaderCheckFailed);

  // A file whose size cannot be learnt (a pipe, say) cannot be read whole either.
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return notify(kErrorEvent, kShortRead);
  const long end = std::ftell(file.get());
  std::rewind(file.get());
  if (end < 0) return notify(kErrorEvent, kShortRead);
  const auto size = static_cast<std::size_t>(end);
  // Larger than any setup file: not taken into memory.
  if (size > zo::setup::kMaxFileSize)
    return notify(kErrorEvent, kFileTooLarge, static_cast<std::uint32_t>(zo::setup::kMaxFileSize));

  std::unique_ptr<std::uint8_t[]> contents(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
  if (!contents) return notify(kErrorEvent, kNoMemoryForFile);
  if (std::fread(contents.get(), 1, size, file.get()) != size)
    return notify(kErrorEvent, kShortRead);

  zo::ByteReader whole(contents.get(), size);
  std::span<const std::uint8_t> records;
  if (whole.skip(headerLength)) records = whole.bytes(whole.remaining());
  // A record without identifier cannot be sent: such a file is refused whole, before
  // anything is sent. Bytes after the last terminator are no record and are ignored.
  if (std::optional<std::size_t> damage = zo::setup::firstRecordWithoutIdentifier(records))
    return notify(kErrorEvent, kDamagedFile, static_cast<std::uint32_t>(headerLength + *damage));
  zo::setup::RecordReader reader(records);

  bool failed = false;
  bool cancelled = false;
  unsigned int recordsSet = 0;
  unsigned short progress = 1;
  while (!failed && !cancelled) {
    std::optional<zo::setup::Record> record = reader.next();
    if (!record) break;
    unsigned char id[2] = {record->idHigh, record->idLow};
    // bidiSetOMVar only reads the value; the bytes are this transfer's own buffer.
    void* value = const_cast<std::uint8_t*>(record->value.data());
    const std::uint32_t result =
        printer.bidiSetOMVar(id, value, static_cast<std::uint32_t>(record->value.size()));
    if (result != 0) {
      notify.variableFailed(result, id);
      failed = true;
    } else if (++recordsSet % step == 0) {
      notify(kProgressEvent, progress++);
    }
    if (cancelRequested(control)) cancelled = true;
  }
  contents.reset();
  file.reset();
  notify(kEndEvent, 0);
}

// Receive: printer to file. Returns after its last event.
void receiveFile(ZoPrtObj& printer, const Notifier& notify, const IString& fileName,
                 std::string_view protocolName, ZoPrtObj::OMVARIABLE* variables, unsigned int count,
                 ZoThreadControl* control, unsigned int step) {
  int createError = 0;
  std::unique_ptr<zo::setup::ReplacementFile> out = zo::setup::ReplacementFile::create(
      fileName.view(), zo::setup::ReplacementFile::Kind::automatic, &createError);
  if (!out) return notify(kErrorEvent, kCannotOpen, static_cast<std::uint32_t>(createError));
  if (!zo::setup::writeHeader(out->stream(), protocolName)) {
    const int writeError = errno;
    out->discard();
    return notify(kErrorEvent, kShortWrite, static_cast<std::uint32_t>(writeError));
  }
  std::size_t written = protocolName.size();

  bool failed = false;
  bool cancelled = false;
  unsigned short progress = 1;
  for (unsigned int i = 0; i < count && !failed && !cancelled; ++i) {
    unsigned char* id = variables[i].id;
    zo::ReplyBlock reply;
    const std::uint32_t result = printer.bidiReadOMVar(id, reply.out(), reply.lengthOut());
    if (result != 0 || !reply) {
      notify.variableFailed(result, id);
      failed = true;
    } else {
      // The value is the reply behind its two echoed identifier bytes.
      zo::ByteReader bytes = reply.reader();
      std::span<const std::uint8_t> value;
      if (bytes.skip(2)) value = bytes.bytes(bytes.remaining());
      // A value that would not read back as written is not kept: the file would later
      // set wrong values and stray variables in a printer. Nor is a file kept that a
      // send would refuse for its size.
      errno = 0;
      if (!zo::setup::readsBack(id, value)) {
        notify(kErrorEvent, kValueNotKeepable, identifierOf(id));
        failed = true;
      } else if (written > zo::setup::kMaxFileSize ||
                 value.size() + 3 > zo::setup::kMaxFileSize - written) {
        notify(kErrorEvent, kShortWrite, EFBIG);
        failed = true;
      } else if (!zo::setup::writeRecord(out->stream(), id, value)) {
        notify(kErrorEvent, kShortWrite, static_cast<std::uint32_t>(errno != 0 ? errno : EIO));
        failed = true;
      } else {
        written += value.size() + 3;
        if (i % step == 0) notify(kProgressEvent, progress++);
      }
    }
    reply.reset();
    if (cancelRequested(control)) cancelled = true;
  }

  if (failed || cancelled) {
    out->discard();
  } else if (!out->commit()) {
    notify(kErrorEvent, kShortWrite, static_cast<std::uint32_t>(out->error()));
  }
  notify(kEndEvent, 0);
}

}  // namespace

ZoQuickSetupThreadFn::ZoQuickSetupThreadFn(ZoPrtObj& printerObject, IWindowHandle windowHandle,
                                           const IString& name, ZoPrtObj::OMVARIABLE* list,
                                           const unsigned int listCount,
                                           ZoThreadControl* controlObject,
                                           const unsigned int progressStep, int transferDirection)
    : direction(transferDirection),
      fileName(name),
      variables(list),
      count(listCount),
      window(windowHandle),
      printer(printerObject),
      control(controlObject),
      step(progressStep) {}

ZoQuickSetupThreadFn::~ZoQuickSetupThreadFn() = default;

void ZoQuickSetupThreadFn::run() {
  printer.bidiQuickSetupThreadFunc(window, fileName, variables, count, control, step, direction);
}

std::uint32_t ZoPrtObj::bidiQuickSetupSend(const IString& fileName, IWindowHandle window,
                                           std::uint32_t* progressCount, ZoThreadControl* control,
                                           const unsigned int step) {
  if (printerType == kUndeterminedType || protocolKind == 0) return kNoTypeOrProtocol;
  *progressCount =
      static_cast<std::uint32_t>(setupVariables(protocolKind).size()) / effectiveStep(step);
  return bidiQuickSetupStart(fileName, nullptr, 0, window, control, step, 1);
}

std::uint32_t ZoPrtObj::bidiQuickSetupReceive(const IString& fileName, IWindowHandle window,
                                              std::uint32_t* progressCount,
                                              ZoThreadControl* control, const unsigned int step) {
  if (printerType == kUndeterminedType || protocolKind == 0) return kNoTypeOrProtocol;
  const auto variables = setupVariables(protocolKind);
  const auto listLength = static_cast<unsigned int>(variables.size());
  *progressCount = listLength / effectiveStep(step);
  // The worker only reads the list; the parameter is not const in the exported interface.
  return bidiQuickSetupStart(fileName, const_cast<OMVARIABLE*>(variables.data()), listLength,
                             window, control, step, 0);
}

std::uint32_t ZoPrtObj::bidiQuickSetupStart(const IString& fileName, OMVARIABLE* variables,
                                            const unsigned int count, IWindowHandle window,
                                            ZoThreadControl* control, const unsigned int step,
                                            int direction) {
  if (!window.isValid()) return kInvalidWindow;
  ZoQuickSetupThreadFn* transfer = nullptr;
  try {
    transfer = new ZoQuickSetupThreadFn(*this, window, fileName, variables, count, control,
                                        effectiveStep(step), direction);
  } catch (const IException&) {
    return kNoMemoryForTransfer;
  }
  // The thread takes a reference of its own; a failure to start it reaches the caller
  // as the platform raises it, and the reference releases the thread function.
  IReference<IThreadFn> reference(transfer);
  IThread thread(reference);
  return 0;
}

void ZoPrtObj::bidiQuickSetupThreadFunc(IWindowHandle window, const IString& fileName,
                                        OMVARIABLE* variables, const unsigned int count,
                                        ZoThreadControl* control, const unsigned int step,
                                        int direction) {
  // A transfer cancelled before it begins touches no file and reports nothing.
  if (!cancelRequested(control)) {
    const Notifier notify(window, this);
    const unsigned int stepEvery = effectiveStep(step);
    if (direction != 0)
      sendFile(*this, notify, fileName, protocolName.length(), control, stepEvery);
    else
      receiveFile(*this, notify, fileName, protocolName.view(), variables, count, control,
                  stepEvery);
  }
  // The last use of this object by the worker: the controlling side may take the
  // control object's end as the end of the transfer.
  delete control;
}
