// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "base/exceptions.h"

namespace platform {

namespace {

// The message defaults to empty, as installFile's errors use it.
[[noreturn]] void fail(int error, const char16_t* message = u"") {
  throw base::Win32Exception(static_cast<std::uint32_t>(error), message);
}

// Loops over partial writes and retries a write interrupted by a signal; any other error returns
// false with errno left set for the caller.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes through a temporary file ("path.XXXXXX") that `fill` fills, then
// renames it over path and syncs the folder, so that the new name survives
// a power cut as the content does.
template <class Fill>
void replaceFile(const std::filesystem::path& path, unsigned mode, const char16_t* message, Fill fill) {
  // mkstemp replaces the X's in place, so tmp holds the real temporary name afterwards; keeping it
  // in the target's folder lets the rename stay within one file system.
  std::string tmp = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) fail(errno, message);
  // The && chain stops at the first failure: fill runs only after fchmod succeeds, and fsync only
  // after fill does.
  bool ok = ::fchmod(fd, mode) == 0 && fill(fd) && ::fsync(fd) == 0;
  // errno is saved before close can change it.
  int error = errno;
  // A close failure replaces the error only when nothing failed before, so the first failure is
  // the one raised.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  // On any failure the temporary file is removed and the target keeps its old content.
  if (!ok) {
    ::unlink(tmp.c_str());
    fail(error, message);
  }
  // A bare file name has an empty parent, meaning the current folder.
  const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  // Errors syncing the folder are ignored: the file has already been replaced.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

void createPrivateFile(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a link; without O_TRUNC an existing file keeps its content.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail(errno, u"Cannot create file");
  // The 0600 given to open applies only when the file is created, so fchmod sets the mode of an
  // existing file too.
  const bool ok = ::fchmod(fd, 0600) == 0;
  const int error = errno;
  ::close(fd);
  if (!ok) fail(error, u"Cannot create file");
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view content, unsigned mode) {
  replaceFile(path, mode, u"Cannot write file", [&](int fd) { return writeAll(fd, content.data(), content.size()); });
}

namespace {

// An output buffer over a file descriptor; remembers a failed write.
class FdBuffer : public std::streambuf {
 public:
  // Output collects in the 64 KiB buffer and reaches the descriptor only through sync.
  explicit FdBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  bool failed() const { return failed_; }

 protected:
  // Called when the buffer is full: flushes it, then stores c as the first byte of the emptied
  // buffer; eof just flushes.
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  // failed_ is sticky: after one failed write, every later sync reports -1 as well.
  int sync() override {
    const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    if (n > 0 && !writeAll(fd_, pbase(), n)) failed_ = true;
    setp(buffer_, buffer_ + sizeof buffer_);
    return failed_ ? -1 : 0;
  }

 private:
  int fd_;
  bool failed_ = false;
  // 1 << 16 is 65536 bytes, which is why FdBuffer is created with make_unique rather than as a
  // local.
  char buffer_[1 << 16];
};

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, unsigned mode,
                         const std::function<void(std::ostream& out)>& write) {
  // Holds an exception from write: fill then returns false, replaceFile removes the temporary file
  // and throws its own error, and the catch below raises this one instead.
  std::exception_ptr thrown;
  try {
    replaceFile(path, mode, u"Cannot write file", [&](int fd) {
      auto buffer = std::make_unique<FdBuffer>(fd);
      std::ostream out(buffer.get());
      try {
        write(out);
      } catch (...) {
        thrown = std::current_exception();
        return false;
      }
      // flush calls sync, which writes the bytes still in the buffer.
      out.flush();
      return !buffer->failed() && out.good();
    });
  } catch (const base::Win32Exception&) {
    if (thrown) std::rethrow_exception(thrown);
    throw;
  }
}

void createPrivateDirectory(const std::filesystem::path& path) {
  std::error_code ec;
  // Parent errors are ignored here; a missing parent still shows up as the mkdir error.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, u"Cannot create folder");
  struct stat st {};
  // EEXIST alone does not prove a folder, so the path is checked with stat.
  if (::stat(path.c_str(), &st) != 0) fail(errno, u"Cannot create folder");
  if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, u"Cannot create folder");
}

bool sameFileContent(const std::filesystem::path& a, const std::filesystem::path& b) {
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  if (fa < 0) return false;
  const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  if (fb < 0) {
    ::close(fa);
    return false;
  }
  struct stat sa {}, sb {};
  // Sizes are compared first, so files of different length are never read; two empty files pass
  // the check and compare equal at once.
  bool same = ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
              sa.st_size == sb.st_size;
  std::vector<char> ba(65536), bb(65536);
  while (same) {
    const ssize_t na = ::read(fa, ba.data(), ba.size());
    // Reaching the end of a while every chunk matched counts as equal, since the sizes are the
    // same; a read error counts as different.
    if (na <= 0) {
      same = na == 0;
      break;
    }
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(na)) {
      // Reads from b until it holds as many bytes as a gave, because a read may return fewer than
      // asked.
      const ssize_t nb = ::read(fb, bb.data() + got, static_cast<std::size_t>(na) - got);
      if (nb <= 0) break;
      got += static_cast<std::size_t>(nb);
    }
    same = got == static_cast<std::size_t>(na) && std::equal(ba.begin(), ba.begin() + na, bb.begin());
  }
  ::close(fa);
  ::close(fb);
  return same;
}

void installFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  // The source is opened first, so a missing source fails with its errno before the target is
  // touched.
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(errno);
  try {
    replaceFile(target, 0755, u"", [&](int fd) {
      std::vector<char> buf(65536);
      for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        // A read interrupted by a signal is retried instead of counted as failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAll(fd, buf.data(), static_cast<std::size_t>(n))) return false;
      }
    });
  } catch (...) {
    ::close(in);
    throw;
  }
  ::close(in);
}

FolderCleanup deleteSelectedFiles(const std::filesystem::path& folder,
                                  const std::function<bool(std::string_view name)>& select) {
  FolderCleanup result;
  // O_NOFOLLOW makes a folder that is a link fail with ELOOP.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  // On success the directory stream owns fd, and closedir closes it; on failure fd is closed by
  // hand.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    result.error = errno;
    ::close(fd);
    return result;
  }
  std::vector<std::string> chosen;
  for (;;) {
    // readdir returns null both at the end and on error, and only errno tells them apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      // A listing cut short would make the folder look emptier than it is.
      if (errno != 0) {
        result.error = errno;
        result.othersLeft = true;
      }
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // fstatat with AT_SYMLINK_NOFOLLOW on the folder's descriptor examines the entry itself, so a
    // link to a regular file is not chosen.
    if (select(name) && ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      chosen.emplace_back(name);
    else
      result.othersLeft = true;
  }
  // Deleting starts only after the listing ends, so no entry is removed while readdir is still
  // walking the folder.
  for (const std::string& name : chosen) {
    if (::unlinkat(fd, name.c_str(), 0) == 0) {
      result.deleted.push_back(name);
    } else {
      // Only the first failure is recorded; later ones still mark othersLeft.
      if (result.error == 0) {
        result.error = errno;
        result.failed = name;
      }
      result.othersLeft = true;
    }
  }
  ::closedir(dir);
  // The folder is removed only when every entry was chosen and deleted and the listing finished
  // without error.
  if (!result.othersLeft) {
    if (::rmdir(folder.c_str()) == 0)
      result.folderRemoved = true;
    else if (result.error == 0)
      result.error = errno;
  }
  return result;
}

std::unique_ptr<RandomAccessFile> RandomAccessFile::open(const std::filesystem::path& path) {
  // Mode 0600 applies only when open creates the file; O_NOFOLLOW refuses a link.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  // LOCK_NB makes the lock fail at once when another process holds it; the lock lasts until the
  // destructor closes the descriptor.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<RandomAccessFile>(new RandomAccessFile(fd));
}

RandomAccessFile::~RandomAccessFile() { ::close(fd_); }

std::size_t RandomAccessFile::readAt(std::uint64_t offset, void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // pread leaves the descriptor's file offset alone; the loop ends at end of file (0) or on an
    // error.
    const ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool RandomAccessFile::writeAt(std::uint64_t offset, const void* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // pwrite past the end grows the file; any error or a zero-byte write returns false.
    const ssize_t n =
        ::pwrite(fd_, static_cast<const char*>(bytes) + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::uint64_t RandomAccessFile::size() const {
  struct stat st {};
  // A failed fstat reads as 0, the same as an empty file.
  return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace platform
