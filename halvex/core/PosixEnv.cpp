/*
 * Reads and replaces files, runs child processes and looks up the environment through Linux system
 * calls. The file methods build their stamps with the same stampOf(), so a stamp from a read or a
 * write can be compared with a later fileStamp(). Both ways of starting a child fill in
 * FileActions and SpawnAttributes and hand them to spawn(); run() then collects output and waits
 * up to a limit, while spawnDetached() leaves the waiting to a thread. Descriptors and spawn
 * structures sit in small owner classes, so the exceptions thrown along the way release them.
 */
#include "halvex/core/PosixEnv.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace halvex {
namespace {

std::string errnoText(int error) { return std::strerror(error); }

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  // Two owners of one number would close it twice, and the second close could hit a descriptor
  // opened in between.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes and reports whether the close succeeded (a deferred write error
  // shows up here on some file systems).
  bool close() {
    int fd = fd_;
    // Given up before the close, so the destructor does not close the number again even when the
    // close fails. Holding no descriptor counts as success.
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

FileStamp stampOf(const struct stat& info) {
  // The time is in nanoseconds since the epoch: 2 s and 5 ns give 2000000005. The inode tells a
  // file renamed into place from the one it replaced, even with equal size and time.
  return FileStamp{
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
      static_cast<std::uintmax_t>(info.st_size), static_cast<std::uintmax_t>(info.st_ino)};
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the text: if 4 of 10 bytes went out, the next round offers the
    // other 6. On failure errno is left for the caller.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Creates every missing folder of `folder`, each readable by the user alone.
void makeFolders(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) throw EnvError(folder.string() + " is not a folder");
    return;
  }
  // Parents come first: for a/b/c this makes a, then a/b, then a/b/c. The comparison stops at a
  // root, which is its own parent.
  if (folder.has_parent_path() && folder.parent_path() != folder) makeFolders(folder.parent_path());
  // EEXIST means that someone else made the folder after the stat above, which is just as good.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw EnvError("cannot create the folder " + folder.string() + ": " + errnoText(errno));
  }
}

// The attributes every child starts with: a clean signal mask and default
// signal dispositions (the parent's threads may block or catch signals that the
// child must see), optionally a session of its own.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool newSession) {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    // The two setters above only store their values; without these flags the child would not get
    // them.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes_, flags);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  void connect(int childFd, ChildStream stream, int pipeEnd) {
    switch (stream) {
      case ChildStream::inherit:
        break;
      case ChildStream::null:
        // Descriptor 0 is read by the child and the others are written, hence the two open modes.
        posix_spawn_file_actions_addopen(&actions_, childFd, "/dev/null",
                                         childFd == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case ChildStream::capture:
        // The copy made by dup2 lacks close-on-exec, so it survives the exec while the pipe's own
        // descriptors do not.
        posix_spawn_file_actions_adddup2(&actions_, pipeEnd, childFd);
        break;
    }
  }
  // Runs last: whatever the parent holds beyond the three standard descriptors
  // (sockets opened without close-on-exec among them) stays behind.
  void closeTheRest() { posix_spawn_file_actions_addclosefrom_np(&actions_, 3); }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

pid_t spawn(const std::vector<std::string>& arguments, const FileActions& actions,
            const SpawnAttributes& attributes) {
  if (arguments.empty()) throw EnvError("no program to start");
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // The pointers refer to the caller's strings, which stay unchanged during the call; the cast
  // only satisfies the C signature. The list must end with a null pointer.
  for (const auto& word : arguments) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Searches PATH when the name has no slash, and returns the error number instead of setting
  // errno.
  int error = ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
  if (error != 0) throw EnvError("cannot start " + arguments[0] + ": " + errnoText(error));
  return pid;
}

}  // namespace

Env& Env::standard() {
  static PosixEnv* env = new PosixEnv();  // never destroyed: used until the very end
  return *env;
}

std::optional<std::filesystem::path> Env::homeDirectory() {
  // An empty or relative HOME is passed over in favour of the account's own entry, so a result
  // does not depend on the current folder.
  if (auto home = variable("HOME"); home && !home->empty() && home->front() == '/') {
    return std::filesystem::path(*home);
  }
  auto account = accountHomeDirectory();
  if (account && account->is_absolute()) return account;
  return std::nullopt;
}

bool Env::trySpawnDetached(const std::vector<std::string>& arguments) noexcept {
  try {
    spawnDetached(arguments);
    return true;
  } catch (...) {
    return false;
  }
}

FileRead PosixEnv::readFile(const std::filesystem::path& file, std::size_t limit) {
  FileRead result;
  // Non-blocking so that a FIFO put in a file's place cannot hang the reader
  // (it is refused below); reads of a regular file are not affected.
  Descriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) {
    int error = errno;
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either.
    result.state = error == ENOENT || error == ENOTDIR ? FileRead::State::missing
                                                       : FileRead::State::unreadable;
    result.error = "cannot open " + file.string() + ": " + errnoText(error);
    return result;
  }
  struct stat info {};
  // Asks the open descriptor and not the path, so the check and the reads concern the same file
  // even if the path is replaced meanwhile.
  if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    result.state = FileRead::State::unreadable;
    result.error = file.string() + " is not a regular file";
    return result;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.state = FileRead::State::unreadable;
      result.error = "cannot read " + file.string() + ": " + errnoText(errno);
      // A failed read hands out no partial contents.
      result.contents.clear();
      return result;
    }
    if (n == 0) break;
    result.contents.append(buffer, static_cast<std::size_t>(n));
    // Checked after each append, so a file of exactly limit bytes passes, and an oversized one is
    // given up after at most one buffer beyond the limit. What was read so far stays in contents.
    if (result.contents.size() > limit) {
      result.state = FileRead::State::corrupt;
      result.error = file.string() + " is larger than " + std::to_string(limit) + " bytes";
      break;
    }
  }
  if (result.state != FileRead::State::corrupt) result.state = FileRead::State::ok;
  // Stamped after reading: a writer that replaced the file meanwhile made a
  // new inode, so this stamp still describes what was read.
  if (::fstat(in.get(), &info) == 0) result.stamp = stampOf(info);
  return result;
}

std::optional<FileStamp> PosixEnv::fileStamp(const std::filesystem::path& file) {
  struct stat info {};
  // Every failure gives no stamp, not only a missing file.
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return stampOf(info);
}

FileStamp PosixEnv::writeFileAtomically(const std::filesystem::path& file,
                                        std::string_view contents, unsigned mode) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  makeFolders(folder);
  // The temporary file lies in the target's folder because rename() cannot cross file systems.
  // mkostemp() replaces the X characters in this string, which then names the file to rename or
  // unlink.
  std::string temporary = (folder / (file.filename().string() + ".tmp-XXXXXX")).string();
  Descriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
  if (out.get() < 0) throw EnvError("cannot write " + file.string() + ": " + errnoText(errno));
  // Takes errno as an argument because the close and the unlink may overwrite it. It throws on
  // each call, so the steps below run only after the earlier ones succeeded.
  auto fail = [&](int error) {
    out.reset();
    ::unlink(temporary.c_str());
    throw EnvError("cannot write " + file.string() + ": " + errnoText(error) +
                   "; the earlier file is kept");
  };
  // mkostemp() creates the file with mode 0600; fchmod() sets the wanted mode without regard to
  // the umask.
  if (::fchmod(out.get(), static_cast<mode_t>(mode)) != 0) fail(errno);
  if (!writeAll(out.get(), contents)) fail(errno);
  // The contents must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (::fsync(out.get()) != 0) fail(errno);
  struct stat info {};
  // Taken before the rename, which keeps the inode, size and modification time; a stat of the path
  // afterwards could describe another writer's file.
  if (::fstat(out.get(), &info) != 0) fail(errno);
  if (!out.close()) fail(errno);
  if (::rename(temporary.c_str(), file.c_str()) != 0) fail(errno);
  // The rename itself must reach the disk, or a crash could bring the old file back.
  if (Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0) {
    ::fsync(dir.get());
  }
  return stampOf(info);
}

ProcessOutcome PosixEnv::run(const ProcessSpec& spec, std::chrono::milliseconds limit) {
  if (spec.standardInput == ChildStream::capture || spec.standardError == ChildStream::capture) {
    throw EnvError("only standard output can be captured");
  }
  // Stays -1 when nothing is captured; the Descriptors then own nothing and the read loop below is
  // skipped.
  int fds[2] = {-1, -1};
  if (spec.standardOutput == ChildStream::capture && ::pipe2(fds, O_CLOEXEC) != 0) {
    throw EnvError("cannot make a pipe: " + errnoText(errno));
  }
  Descriptor readEnd(fds[0]);
  Descriptor writeEnd(fds[1]);
  FileActions actions;
  actions.connect(0, spec.standardInput, -1);
  actions.connect(1, spec.standardOutput, writeEnd.get());
  actions.connect(2, spec.standardError, -1);
  actions.closeTheRest();
  const pid_t pid = spawn(spec.arguments, actions, SpawnAttributes(false));
  // The child has its own copy. While this one stayed open, the pipe would never report its end.
  writeEnd.reset();

  ProcessOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  char buffer[16384];
  while (readEnd.get() >= 0 && !outcome.outputTooLarge) {
    auto remaining = left();
    if (remaining.count() <= 0) {
      outcome.timedOut = true;
      break;
    }
    pollfd entry{readEnd.get(), POLLIN, 0};
    // Sleeps until output comes, the deadline is near or one second is over: with 250 ms left it
    // waits at most 250, with 5000 left at most 1000. The cap also keeps the value within an int.
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(remaining.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    // A timeout or an interrupting signal goes back to the deadline check.
    if (ready <= 0) continue;
    ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n > 0) {
      outcome.standardOutput.append(buffer, static_cast<std::size_t>(n));
      if (outcome.standardOutput.size() > spec.outputLimit) outcome.outputTooLarge = true;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // End of output or a read error ends the loop; the child may still be running.
      readEnd.reset();
    }
  }
  int status = 0;
  for (;;) {
    // waitpid() has no time limit, so the child is asked every 2 ms until it has ended or the same
    // deadline passes.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (outcome.timedOut || outcome.outputTooLarge || left().count() <= 0) {
      // The two outcomes exclude each other here: a child killed for too much output is not
      // reported as timed out.
      outcome.timedOut = !outcome.outputTooLarge;
      ::kill(pid, SIGKILL);
      // After SIGKILL the wait can block, and it reaps the child so that no zombie stays.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A child ended by a signal, or given up on, gets no exit code.
  if (WIFEXITED(status) && !outcome.timedOut && !outcome.outputTooLarge) {
    outcome.exitCode = WEXITSTATUS(status);
  }
  return outcome;
}

void PosixEnv::spawnDetached(const std::vector<std::string>& arguments) {
  FileActions actions;
  // Only standard input is replaced; output and errors still go where this process sends its own.
  actions.connect(0, ChildStream::null, -1);
  actions.closeTheRest();
  const pid_t pid = spawn(arguments, actions, SpawnAttributes(true));
  // Reaped by a thread of its own so that no zombie stays while this process
  // lives; the child itself is free to outlive it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::chrono::system_clock::time_point PosixEnv::now() { return std::chrono::system_clock::now(); }

std::chrono::steady_clock::time_point PosixEnv::steadyNow() {
  return std::chrono::steady_clock::now();
}

std::optional<std::string> PosixEnv::variable(std::string_view name) {
  // getenv() needs a terminated string, which a string_view does not promise. A variable set to
  // nothing gives an empty string, an unset one gives nullopt.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> PosixEnv::accountHomeDirectory() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() returns -1 when the system names no size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // An unknown user is no error to getpwuid_r(): it returns 0 and leaves found null.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  // pw_dir points into buffer, so the path is copied out before the buffer goes.
  return std::filesystem::path(found->pw_dir);
}

}  // namespace halvex
