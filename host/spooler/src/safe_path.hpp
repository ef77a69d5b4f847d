#pragma once
// The spooler's way to a file it reads or replaces: the path is walked one component at
// a time from an open folder, each symbolic link read through a descriptor of the link
// itself, and a link that the protected_symlinks rule would refuse (one in a sticky
// folder that others may write, owned by neither the caller nor the folder's owner) is
// refused whatever the system's setting. The file is then opened or replaced relative to
// the descriptor of its folder, never through a link, and without blocking on a FIFO.
//
// Threading: a SafePath is one caller's; the functions keep no state.

#include <string>

namespace spooler {

class SafePath {
 public:
  SafePath() = default;
  ~SafePath();
  SafePath(SafePath&& other) noexcept;
  SafePath& operator=(SafePath&& other) noexcept;
  SafePath(const SafePath&) = delete;
  SafePath& operator=(const SafePath&) = delete;

  // Resolves `path`; with `createFolders`, missing folders on the way are made (0700),
  // else a missing folder leaves folderMissing() true. False with `error` (naming the
  // path and the cause) when the path cannot be used.
  bool resolve(const std::string& path, bool createFolders, std::string* error);
  bool folderMissing() const { return folder_ < 0; }

  int folder() const { return folder_; }               // the file's folder, open
  const std::string& name() const { return name_; }    // the file's name in it
  const std::string& shown() const { return shown_; }  // the file as a path, for messages

 private:
  int folder_ = -1;
  std::string name_;
  std::string shown_;
};

}  // namespace spooler
