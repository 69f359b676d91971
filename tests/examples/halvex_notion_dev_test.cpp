// Runs the halvex-notion-dev program against the fake Notion server.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support/FakeNotionServer.h"

extern char** environ;

namespace {

using velkora::testing::FakeNotionServer;

// The status stays -1 unless the program ended by itself, so a crash or a kill by a signal cannot
// be mistaken for an exit code, which is 0 to 255.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads up to the end of the stream and closes the descriptor, which the caller must not use
// again. The end arrives only when no process holds the pipe's write end open.
std::string drain(int fd) {
  std::string text;
  std::array<char, 4096> buffer;
  ssize_t n;
  while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) text.append(buffer.data(), n);
  ::close(fd);
  return text;
}

// The program with only `env` as its environment.
ProgramRun run(const std::vector<std::string>& env) {
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output and error become the write ends of the two pipes. It closes the
  // read ends, which belong to this process.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  // The pointers lead into the strings of `env`, which therefore must stay unchanged until the
  // program is started. The list ends with a null pointer, as posix_spawn requires.
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(HALVEX_NOTION_DEV_PATH), nullptr};
  pid_t pid = -1;
  ProgramRun result;
  if (posix_spawn(&pid, HALVEX_NOTION_DEV_PATH, &actions, nullptr, argv, envp.data()) != 0) {
    ADD_FAILURE() << "cannot start " << HALVEX_NOTION_DEV_PATH;
  }
  // This process must also give up its copies of the write ends before reading, or drain would
  // wait forever. With them closed, a failed start simply yields empty output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // The server answers on its own threads, so reading here cannot block it.
  result.out = drain(out[0]);
  result.err = drain(err[0]);
  // Collected after the output has been read: a child blocked on a full pipe would never exit to
  // be waited for.
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

TEST(HalvexNotionDevTest, MissingSettingsAndForeignBaseUrlsStopWithStatusTwo) {
  const ProgramRun none = run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("NOTION_TOKEN"), std::string::npos) << none.err;
  EXPECT_EQ(none.out, "");

  const ProgramRun noPage = run({"NOTION_TOKEN=t"});
  EXPECT_EQ(noPage.status, 2);

  // Token and page are both given, so the base URL alone can be the reason for stopping. The error
  // text must not reveal the token.
  const ProgramRun foreign = run({"NOTION_TOKEN=secret-token", "NOTION_PAGE_ID=b1",
                                  "HALVEX_NOTION_BASE_URL=http://example.com:80"});
  EXPECT_EQ(foreign.status, 2);
  EXPECT_EQ(foreign.err.find("secret-token"), std::string::npos) << foreign.err;
}

TEST(HalvexNotionDevTest, PrintsTheBlockOrNil) {
  FakeNotionServer server;
  server.store("/v1/blocks/b1", R"({"object":"block","id":"b1","type":"paragraph",
      "paragraph":{"rich_text":[{"type":"text","text":{"content":"Hi"}}]}})");
  const std::vector<std::string> env = {"NOTION_TOKEN=secret-token",
                                        "HALVEX_NOTION_BASE_URL=" + server.baseUrl()};

  auto withPage = env;
  withPage.push_back("NOTION_PAGE_ID=b1");
  const ProgramRun found = run(withPage);
  EXPECT_EQ(found.status, 0);
  // Only the beginning is compared, which leaves the remaining fields of the printed object free
  // to change.
  EXPECT_TRUE(found.out.starts_with(
      R"(Optional(NotionObject(object: "block", id: Optional("b1"), type: Optional("paragraph"))"))
      << found.out;
  EXPECT_NE(found.out.find(R"(content: "Hi")"), std::string::npos) << found.out;

  auto missing = env;
  missing.push_back("NOTION_PAGE_ID=nope");
  const ProgramRun notFound = run(missing);
  // A block that does not exist still counts as a normal run: status 0, with the message and "nil"
  // on standard output.
  EXPECT_EQ(notFound.status, 0);
  EXPECT_EQ(notFound.out, "Server error\nnil\n");

  // One request for each run, in order, so the first belongs to the block that was found.
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].target, "/v1/blocks/b1");
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer secret-token");
}

}  // namespace
