// The quillmark-relay-sim executable itself: its command line, its listening line, a key-protected
// feed, and a clean exit on SIGTERM.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "tests/sim/sim_support.hpp"

// Starts the simulator as a child process, reads what it prints through a pipe and judges it by
// that text and its exit status. Child owns the process and the pipe's read end; read_until and
// wait_exit take from the same pipe and add to one output buffer, so output() is complete only
// after wait_exit. The feed test also connects clients to the port the child prints and compares
// their frames with a feed generated here.
extern char** environ;

namespace quillmark::relay_sim {
namespace {

using namespace sim_testing;

/// The simulator as a child process with its standard output (and error) on a pipe.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    // posix_spawn takes this path as it is, without searching PATH. The strings in args must
    // outlive the spawn, since argv only points into them.
    args.insert(args.begin(), RELAY_SIM_EXECUTABLE);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or reads would never see end of file and
    // wait_exit would block for good.
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    // Once reaped, the pid may belong to another process, so it must not be signalled again.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  /// Output up to and including the first line matching `pattern` (or all of it, at end of output).
  std::string read_until(const std::regex& pattern) {
    std::string line;
    char c = 0;
    // Reading byte by byte leaves whatever follows the matched line in the pipe for the next call.
    while (read(out_, &c, 1) == 1) {
      output_ += c;
      if (c == '\n') {
        if (std::regex_search(line, pattern)) {
          return line;
        }
        line.clear();
      } else {
        line += c;
      }
    }
    return {};
  }
  /// The exit status once the child has ended (after everything it printed has been read).
  int wait_exit() {
    char c = 0;
    // Emptying the pipe comes before waiting, because a child blocked on a full pipe would never
    // exit.
    while (read(out_, &c, 1) == 1) {
      output_ += c;
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    // An end by signal becomes 128 plus its number, as in shells: SIGKILL (9) gives 137, never
    // mistaken for a clean 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void signal(int number) { kill(pid_, number); }
  [[nodiscard]] const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string output_;
};

TEST(SimExecutable, ServesAKeyedFeedAndStopsCleanlyOnSigterm) {
  // Port 0 lets the system pick a free port, which is then read from the listening line.
  Child sim({"--port", "0", "--seed", "3", "--rate", "2000", "--api-key", "k3y", "--session-start", "09:30:00"});
  const std::string listening = sim.read_until(std::regex(R"(listening on ws://127\.0\.0\.1:\d+)"));
  std::smatch port;
  ASSERT_TRUE(std::regex_search(listening, port, std::regex(R"(127\.0\.0\.1:(\d+))"))) << sim.output();
  const auto number = static_cast<std::uint16_t>(std::stoi(port[1]));

  ProbeClient refused;
  EXPECT_EQ(refused.open("127.0.0.1", number, "/api/ws/l2?api_key=wrong"), 401);
  auto client = subscribed(number, "/api/ws/l2?api_key=k3y", "ABAT");
  const auto frames = read_frames(*client, 50);
  ASSERT_EQ(frames.size(), 50u);
  simdjson::dom::parser parser;
  L2Settings settings;
  settings.rate = 2000;
  // Symbol, seed and rate repeat what the child and the subscription were given, so frame i must
  // equal the i-th event generated here.
  L2Feed intended("ABAT", 3, settings);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    expect_decoded_as(decode_relay_message(parser, frames[i].data), intended.next().event, i);
  }

  sim.signal(SIGTERM);
  ProbeFrame frame;
  // Frames sent before the signal took effect may still be queued, so text is skipped until
  // something else comes.
  do {
    frame = client->read(std::chrono::seconds(5));
  } while (frame.kind == ProbeFrame::Kind::Text);
  EXPECT_EQ(frame.kind, ProbeFrame::Kind::Closed) << "the service closes its connections before it exits";
  EXPECT_EQ(sim.wait_exit(), 0) << sim.output();
  EXPECT_NE(sim.output().find("stopping on"), std::string::npos) << sim.output();
  EXPECT_NE(sim.output().find("401"), std::string::npos) << "the refusal is logged";
}

TEST(SimExecutable, CommandLineIsChecked) {
  struct Case {
    std::vector<std::string> args;
    bool succeeds;
    const char* says;
  };
  for (const Case& c :
       {Case{{"--help"}, true, "--garbage-ratio"}, Case{{"--rate", "-5"}, false, "--rate"},
        Case{{"--port", "70000"}, false, "--port"}, Case{{"--record", "/tmp/x.jsonl"}, false, "--upstream"},
        Case{{"--speed", "2"}, false, "--replay"}, Case{{"--garbage-ratio", "1.5"}, false, "--garbage-ratio"},
        Case{{"--session-start", "9:30"}, false, "HH:MM:SS"},
        Case{{"--replay", "/nonexistent/recording.jsonl"}, false, "replay"},
        Case{{"--upstream", "http://example.com", "--port", "0"}, false, "ws://"}}) {
    Child sim(c.args);
    // Each command line must make the child end by itself; one that started serving would keep
    // this waiting.
    const int status = sim.wait_exit();
    EXPECT_EQ(status == 0, c.succeeds) << c.args[0] << ": " << sim.output();
    EXPECT_NE(sim.output().find(c.says), std::string::npos) << c.args[0] << ": " << sim.output();
  }
}

TEST(SimExecutable, PortInUseIsReportedNotIgnored) {
  // The holder keeps its port until the test ends, so the child cannot bind it.
  RunningSim holder(fast_options());
  Child sim({"--port", std::to_string(holder.port())});
  EXPECT_EQ(sim.wait_exit(), 1);
  EXPECT_NE(sim.output().find("cannot start"), std::string::npos) << sim.output();
}

}  // namespace
}  // namespace quillmark::relay_sim
