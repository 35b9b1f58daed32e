// The real window program under the C locale, read as a screen reader reads
// it: through the accessibility bus of a D-Bus session of the test's own. A
// message box with its stock button and the context menu of a text field
// must be Chinese: the program sets its translations up in its own start-up
// (the test programs do it in their main, so only the real binary shows
// whether the program does).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_support.hpp"

// Declared here so that LocaleEnvironment can copy the test's own environment one entry at a time.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using xl::testing::ReadFile;
using xl::testing::RunProgram;
using xl::testing::Stop;

// Both binaries, xinglan-cli and xinglan, are looked up under the bin directory of XL_BINARY_DIR,
// which the build has to define.
const std::string kBin = std::string(XL_BINARY_DIR) + "/bin/";

// Only reinterprets the UTF-8 bytes of a char8_t literal as char so they can be compared with
// std::string; nothing is converted.
std::string U8(const char8_t* text) {
  return reinterpret_cast<const char*>(text);
}

// What the script prints: one line per object it read, "role|name", and
// "step|WHAT" before each part. Keys go to the program through xdotool.
constexpr const char* kReader = R"PY(
import subprocess
import sys
import time

import pyatspi

pid = int(sys.argv[1])
MAIN = "\u661f\u6f9c\u91c7\u96c6\u5668"
START = "\u5f00\u59cb\u4efb\u52a1"
BACK_END = "\u540e\u53f0\u767b\u9646"
ADDRESS = BACK_END + "\u5730\u5740"


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        try:
            if a is not None and a.get_process_id() == pid:
                return a
        except Exception:
            pass
    return None


def walk(node, found, role=None, name=None, showing=False):
    try:
        if (role is None or node.getRole() == role) and (name is None or node.name == name):
            if not showing or node.getState().contains(pyatspi.STATE_SHOWING):
                found.append(node)
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, found, role, name, showing)
    except Exception:
        pass


def wait_for(role, name=None, showing=False, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        a = app()
        found = []
        if a is not None:
            walk(a, found, role, name, showing)
        if found:
            return found
        time.sleep(0.2)
    print("error|nothing of role %s named %s" % (role, name or "(any)"))
    everything = []
    walk(app(), everything)
    for node in everything:
        try:
            print("tree|%s|%s|%s" % (node.getRoleName(), node.name,
                                     node.getState().contains(pyatspi.STATE_SHOWING)))
        except Exception:
            pass
    sys.exit(1)


def show(node):
    print("%s|%s" % (node.getRoleName(), (node.name or "").replace("\n", "\\n")))


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), check=False)


frame = wait_for(pyatspi.ROLE_FRAME, MAIN)[0]
time.sleep(1)

# The main window by its caption (the notice window shares the class).
window = [w for w in subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "xinglan"],
                                    capture_output=True, text=True).stdout.split()
          if subprocess.run(["xdotool", "getwindowname", w], capture_output=True,
                            text=True).stdout.strip() == MAIN]
if not window:
    print("error|no main window on screen")
    sys.exit(1)
subprocess.run(["xdotool", "windowactivate", "--sync", window[0]], check=False)

print("step|message box")
# The toolbar's START without a task chosen. A click, as an action
# through the bus would wait for the box it opens to close.
wait_for(pyatspi.ROLE_PUSH_BUTTON, START)
subprocess.run(["xdotool", "mousemove", "--window", window[0], "60", "28", "click", "1"],
               check=False)
alert = wait_for(pyatspi.ROLE_ALERT, showing=True)[0]
show(alert)
buttons = []
walk(alert, buttons, pyatspi.ROLE_PUSH_BUTTON)
for b in buttons:
    show(b)
labels = []
walk(alert, labels, pyatspi.ROLE_LABEL)
for l in labels:
    show(l)
key("Return")  # closes the box from the keyboard
time.sleep(0.5)

print("step|context menu")
tabs = wait_for(pyatspi.ROLE_PAGE_TAB_LIST)[0]
for i in range(tabs.childCount):
    if tabs.getChildAtIndex(i).name == BACK_END:
        tabs.querySelection().selectChild(i)
time.sleep(1)
box = wait_for(pyatspi.ROLE_TEXT, ADDRESS, showing=True)[0]
box.queryComponent().grabFocus()
deadline = time.time() + 5
while time.time() < deadline and not box.getState().contains(pyatspi.STATE_FOCUSED):
    time.sleep(0.1)
show(box)
key("shift+F10")
for item in wait_for(pyatspi.ROLE_MENU_ITEM, showing=True):
    show(item)
key("Escape")
print("step|done")
)PY";

// Runs the command through the shell and returns all of its standard output, or an empty string if
// popen fails. Standard error is not captured unless the command redirects it, which is why the
// reader's command gets 2>&1. Lines longer than the buffer arrive over several fgets calls and are
// joined unchanged.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  return out;
}

// A D-Bus session for this test alone: its address and the daemon's pid.
struct Session {
  // The first line printed by dbus-daemon, later passed on as DBUS_SESSION_BUS_ADDRESS.
  std::string address;
  // Stays -1 when no pid was printed; the test asserts a positive pid before it goes on.
  pid_t pid = -1;
};

// --fork lets dbus-daemon return once it has printed, so popen reaches end of file. Both --print
// options write to standard output, address first and pid second, and the two getline calls read
// them in that order. If the daemon prints nothing, the address is empty and the pid stays -1.
Session StartSession() {
  std::istringstream lines(Output("dbus-daemon --session --fork --print-address=1 --print-pid=1"));
  Session session;
  std::string pid;
  std::getline(lines, session.address);
  std::getline(lines, pid);
  if (!pid.empty()) session.pid = std::stoi(pid);
  return session;
}

// The environment of the program under test: the C locale, the session's bus.
std::vector<std::string> LocaleEnvironment(const Session& session) {
  // Drops the test's locale settings and any inherited bus address, so the child sees only C.UTF-8
  // and this test's session. It also drops an inherited NO_AT_BRIDGE, which could keep the program
  // off the accessibility bus.
  std::vector<std::string> env;
  const auto dropped = [](const std::string& entry) {
    for (const char* drop : {"LANG=", "LC_", "LANGUAGE=", "NO_AT_BRIDGE=", "DBUS_SESSION_BUS"}) {
      // A prefix test: "LC_" removes every LC_ variable, LC_ALL included, and "DBUS_SESSION_BUS"
      // removes the old address.
      if (entry.rfind(drop, 0) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (!dropped(*e)) env.emplace_back(*e);
  }
  // Puts every category in the C locale, so no language is asked for; Chinese can only come from
  // the program's own start-up. The UTF-8 part keeps the Chinese bytes printable.
  env.push_back("LC_ALL=C.UTF-8");
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + session.address);
  return env;
}

// env is taken by value because envp points into its strings, so they must stay alive until
// posix_spawn has returned.
pid_t SpawnWith(const std::vector<std::string>& args, std::vector<std::string> env,
                const std::string& outFile) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output is opened on outFile, truncated first. The dup2 that follows makes standard
  // error share it, which only works because the open comes first.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] must be a path; kBin supplies one. Any failure is
  // reported as -1.
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The trailing newline anchors the match to the end of a printed line, so "|OK" matches any role
// whose name is exactly OK, and "|Copy" does not match a longer name.
bool Has(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

TEST(KeysLocale, RealProgramReadsChineseUnderTheCLocale) {
  if (Output("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  const fs::path dir = fs::temp_directory_path() / ("xl_keys_locale_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path run = dir / "run";
  const std::string log = (dir / "out.txt").string();
  ASSERT_EQ(RunProgram({kBin + "xinglan-cli", "init", run.string()}, log), 0) << ReadFile(log);
  std::ofstream(dir / "reader.py") << kReader;

  // The session is started before the program so that its address can go into the program's
  // environment.
  const Session session = StartSession();
  ASSERT_GT(session.pid, 0);
  const std::vector<std::string> env = LocaleEnvironment(session);
  const pid_t app =
      SpawnWith({kBin + "xinglan", "--dir", run.string()}, env, (dir / "app.txt").string());
  ASSERT_GT(app, 0);
  // env -i clears the shell's own variables, so the reader runs with exactly the program's
  // environment and talks over the same bus. Each entry is single-quoted for the shell, and the
  // program's pid is passed as the script's first argument.
  std::string command = "env -i";
  for (const std::string& entry : env) command += " '" + entry + "'";
  command += " /usr/bin/python3 " + (dir / "reader.py").string() + " " + std::to_string(app);
  // Blocks until the script finishes or leaves through a wait_for timeout. The merged error output
  // lands in read, so Python errors appear in the failure messages.
  const std::string read = Output(command + " 2>&1");
  Stop(app);
  ::kill(session.pid, SIGTERM);

  // Both outputs are joined only for the failure messages; the checks themselves look at read
  // alone.
  const std::string said = read + "\n" + ReadFile(dir / "app.txt");
  // The message box of "开始任务" without a task: an alert, its message and
  // its stock button in Chinese.
  EXPECT_TRUE(Has(read, U8(u8"label|请您选择任务后再开始"))) << said;
  EXPECT_TRUE(Has(read, U8(u8"push button|确定"))) << said;
  // The back-end address box's context menu: GTK's items, reworded.
  for (const char8_t* item : {u8"menu item|剪切(T)", u8"menu item|复制(C)", u8"menu item|粘贴(P)",
                              u8"menu item|删除(D)", u8"menu item|全选(A)"}) {
    EXPECT_TRUE(Has(read, U8(item))) << said;
  }
  // "_OK" is the mnemonic form of the stock label, in case it reached the bus untranslated.
  for (const char* english : {"|OK", "|_OK", "|Cut", "|Copy", "|Paste", "|Select All"}) {
    EXPECT_FALSE(Has(read, english)) << said;
  }
  // Shows the script reached its end, so missing lines above cannot be blamed on an early exit.
  EXPECT_TRUE(Has(read, "step|done")) << said;
  fs::remove_all(dir);
}

}  // namespace
