/*
 * Helpers for the CLI tests: they start the built xinglan-cli and xinglan-demo-site as child
 * processes, with output sent to files, and read those files back. Child spawns a program and
 * waits for it with a timeout. RunCli runs one command to its end in a scratch TempDir and returns
 * its exit code and output. DemoSite starts the site on a port it picks itself and reads back what
 * the site got published. RunDir runs init on its directory once when built, then runs every later
 * command against that directory.
 */
#include "cli_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

// posix_spawn needs the environment block passed in, so children inherit this process's
// environment.
extern char** environ;

namespace xl::test {

// Only copies the char8_t bytes as char; the text stays UTF-8, with no conversion.
std::string U8(std::u8string_view s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// Counts matches that don't overlap: the search resumes after each match, so "aaaa" holds "aa"
// twice, not three times.
int Count(std::string_view text, std::string_view piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos;
       at = text.find(piece, at + piece.size())) {
    ++n;
  }
  return n;
}

// Checks every 10 ms until the deadline, then once more, so a condition that comes true at the
// very end still counts.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds most) {
  const auto deadline = std::chrono::steady_clock::now() + most;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Rereads the whole file on each check, so text the child has just flushed is seen.
bool WaitForText(const fs::path& file, const std::string& piece, std::chrono::milliseconds most) {
  return WaitFor([&] { return ReadFileBytes(file).find(piece) != std::string::npos; }, most);
}

// A missing or unreadable file yields "", so callers polling a file that doesn't exist yet just
// see no text.
std::string ReadFileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& file, std::string_view bytes) {
  // Truncates first, so a shorter write leaves none of the old bytes behind.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "xl_cli_test_XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable string.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if removal fails.
  fs::remove_all(path_, ec);
}

Child::Child(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdin is /dev/null so a child that reads input gets EOF rather than blocking; stdout and
  // stderr go to fresh, truncated files.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // posix_spawn, unlike posix_spawnp, does no PATH search, so args[0] must be a path to the
  // program.
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
}

// pid_ is still positive only if Wait never reaped the child, for example after a timeout; such a
// child is killed and reaped here.
Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void Child::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

// Returns the exit status, 128 plus the signal number if a signal ended the child, or -1 on
// timeout; after a timeout pid_ is kept, so the destructor still kills the child.
int Child::Wait(std::chrono::milliseconds most) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + most;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

// Binds port 0 so the system picks a free loopback port, then closes the socket; nothing listens
// there afterwards, so connecting to it is refused.
std::string RefusedBase() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

std::string CliPath() {
  return std::string(XL_BINARY_DIR) + "/bin/xinglan-cli";
}

// The Child lives in its own block so it has exited, or been killed, before its output files are
// read.
Result RunCli(const std::vector<std::string>& args) {
  TempDir io;
  std::vector<std::string> argv{CliPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  Result result;
  {
    Child child(argv, io / "out", io / "err");
    result.code = child.Wait();
  }
  result.out = ReadFileBytes(io / "out");
  result.err = ReadFileBytes(io / "err");
  return result;
}

// With --port 0 the site picks a free port and writes it to the port file; the file is polled up
// to 2000 times at 5 ms, about ten seconds.
DemoSite::DemoSite(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> argv{std::string(XL_BINARY_DIR) + "/bin/xinglan-demo-site", "--port",
                                "0", "--port-file", (dir_ / "port").string()};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  child_ = std::make_unique<Child>(argv, dir_ / "out", dir_ / "err");
  for (int i = 0; i < 2000 && port_ == 0; ++i) {
    std::string text = ReadFileBytes(dir_ / "port");
    // atoi of a partly written or bad file gives 0, which only means trying again.
    if (!text.empty()) port_ = std::atoi(text.c_str());
    if (port_ == 0) std::this_thread::sleep_for(5ms);
  }
  if (port_ == 0) throw std::runtime_error("the demo site did not start");
}

DemoSite::~DemoSite() {
  child_->Signal(SIGTERM);
  child_->Wait(2s);  // a handler still sleeping in /slow/ is not waited for
}

std::string DemoSite::Base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

nlohmann::json DemoSite::Published() const {
  httplib::Client client("127.0.0.1", port_);
  auto response = client.Get("/admin/published.json");
  // On failure this returns JSON null, whose size() is 0, so tests checking the published count
  // see 0.
  if (!response || response->status != 200) return nullptr;
  return nlohmann::json::parse(response->body);
}

nlohmann::ordered_json DemoTask(const std::string& base) {
  std::string text = ReadFileBytes(fs::path(XL_SOURCE_DIR) / "tools/demo/demo-task.json");
  const std::string fixed = "http://127.0.0.1:18080";
  for (std::size_t at = text.find(fixed); at != std::string::npos;
       at = text.find(fixed, at + base.size())) {
    text.replace(at, fixed.size(), base);
  }
  return nlohmann::ordered_json::parse(text);
}

RunDir::RunDir() {
  // Every RunDir starts with a freshly initialised database.
  Result init = RunCli({"init", Dir()});
  if (init.code != 0) throw std::runtime_error("init failed: " + init.err);
}

// Writes the task as JSON indented by two spaces, imports it, and takes the new task's id from
// stdout with the trailing CR and LF removed.
std::string RunDir::Import(const nlohmann::ordered_json& task) {
  WriteFileBytes(Path() / "import.json", task.dump(2));
  Result result = Cli({"import", (Path() / "import.json").string()});
  if (result.code != 0) throw std::runtime_error("import failed: " + result.err);
  std::string id = result.out;
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

Result RunDir::Cli(std::vector<std::string> args) const {
  // The --dir option goes before the command, as the CLI expects.
  args.insert(args.begin(), {"--dir", Dir()});
  return RunCli(args);
}

}  // namespace xl::test
