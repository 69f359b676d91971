#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// Identifies one version of a file: a reader compares it with a later stamp to
// learn whether the file changed. Taken from the very descriptor that was read
// or written, so a stamp always belongs to the content it came with.
struct FileStamp {
  std::int64_t mtimeNanoseconds = 0;
  std::uintmax_t size = 0;
  std::uintmax_t inode = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The outcome of reading a whole file. Missing, unreadable and corrupt are
// different cases on purpose: a missing file means "use defaults", an
// unreadable one must never be replaced (its content is unknown, not empty), and
// a corrupt one is the caller's to keep aside.
struct FileRead {
  enum class State {
    ok,          // `contents` holds the whole file
    missing,     // no such file (or a folder on the way is missing)
    unreadable,  // it exists, but could not be opened or read; `error` says why
    corrupt,     // read, but longer than the caller's limit; `error` says so
  };
  State state = State::missing;
  std::string contents;
  std::string error;
  FileStamp stamp;  // of the descriptor that was read (state ok or corrupt)

  bool ok() const { return state == State::ok; }
};

// A write, a folder creation or a spawn that did not happen. what() names the
// path or program and the system's reason.
class EnvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How one of a child's standard streams is connected.
enum class ChildStream {
  inherit,  // the parent's own descriptor of that number
  null,     // /dev/null
  capture,  // (standard output only) collected by run()
};

// One program to run. `arguments[0]` is the program; without a slash it is
// looked up in PATH.
struct ProcessSpec {
  std::vector<std::string> arguments;
  ChildStream standardInput = ChildStream::null;
  ChildStream standardOutput = ChildStream::capture;
  ChildStream standardError = ChildStream::inherit;
  // The most standard output kept; a child that prints more is stopped.
  std::size_t outputLimit = 1024 * 1024;
};

// What a finished child left behind.
struct ProcessOutcome {
  int exitCode = -1;  // -1 when it did not exit normally (signal, stopped by us)
  bool timedOut = false;
  bool outputTooLarge = false;
  std::string standardOutput;
};

// Everything the library asks of the operating system, behind one seam so that
// tests can swap in a fake that fails on demand (tests/support/FakeEnv.h).
//
// Every child process starts with only its three standard descriptors: nothing
// else the parent holds (listening sockets, client connections, files) reaches
// it, whether or not that descriptor was opened close-on-exec.
//
// Thread safety: every operation may be called from any thread at any time.
// Env::standard() lives until the process ends; an Env handed to a component
// must outlive it.
class Env {
 public:
  virtual ~Env() = default;

  // The real operating system.
  static Env& standard();

  // --- files ---
  // Reads the whole file. Files longer than `limit` bytes are corrupt (only a
  // prefix is held). Never throws.
  virtual FileRead readFile(const std::filesystem::path& file,
                            std::size_t limit = 64 * 1024 * 1024) = 0;
  // The stamp of the file as it is now; none when it does not exist or cannot
  // be looked at.
  virtual std::optional<FileStamp> fileStamp(const std::filesystem::path& file) = 0;
  // Replaces `file` with `contents` in one step: a temporary file beside it is
  // written, synced, given `mode` and renamed over it, and the folder is synced;
  // a reader sees the old or the new content, never a mix, and a failure leaves
  // the old file as it was. Missing folders are created with mode 0700. Returns
  // the stamp of the new file. Throws EnvError.
  virtual FileStamp writeFileAtomically(const std::filesystem::path& file,
                                        std::string_view contents, unsigned mode = 0600) = 0;

  // --- processes ---
  // Runs a program to its end: collects its captured standard output, waits at
  // most `limit` (then kills it: timedOut) and stops it when it prints more than
  // spec.outputLimit (outputTooLarge). Blocks the calling thread. Throws
  // EnvError when the program cannot be started.
  virtual ProcessOutcome run(const ProcessSpec& spec, std::chrono::milliseconds limit) = 0;
  // Starts a program in a session of its own, with standard input from
  // /dev/null, and does not wait for it (it is reaped in the background, and may
  // outlive this process). Throws EnvError when it cannot be started; callers
  // that do not care catch and ignore that.
  //   env.trySpawnDetached({"/bin/sh", "-c", "sleep 1; exec \"$0\" \"$@\"", exe, args...});
  virtual void spawnDetached(const std::vector<std::string>& arguments) = 0;
  // The same for callers that go on whatever happens (an application that
  // restarts itself and then quits): false when the program could not be started.
  bool trySpawnDetached(const std::vector<std::string>& arguments) noexcept;

  // --- time ---
  virtual std::chrono::system_clock::time_point now() = 0;
  virtual std::chrono::steady_clock::time_point steadyNow() = 0;

  // --- environment ---
  // The variable's value; none when it is not set (an empty value is a value).
  virtual std::optional<std::string> variable(std::string_view name) = 0;
  // The user's home folder: $HOME when it is an absolute path, otherwise the
  // account's home from the user database; none when neither is known. Never a
  // relative path.
  std::optional<std::filesystem::path> homeDirectory();
  // Where the home folder comes from when $HOME does not say (the user database
  // in the real form).
  virtual std::optional<std::filesystem::path> accountHomeDirectory() = 0;
};

}  // namespace halvex
