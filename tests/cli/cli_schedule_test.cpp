// xinglan-cli schedule: timed runs of time.cif on a clock started at a chosen
// time, against the real demo site; and the README's service unit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "cli_support.hpp"
#include "text/encoding.hpp"

namespace xl::test {
namespace {

bool FileHolds(const fs::path& file, const std::string& piece) {
  return ReadFileBytes(file).find(piece) != std::string::npos;
}

// The terminal's UTF-8 lines as the GBK text the progress log holds.
std::string AsLogText(const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return Utf8ToGbkText(crlf);
}

TEST(CliSchedule, RunsTheDueEntryAtItsMinuteHoldingTheRunDirectory) {
  DemoSite site;
  RunDir run;
  const std::string id = run.Import(DemoTask(site.Base()));
  // Narrow literals are GBK, as time.cif is.
  WriteFileBytes(run.Path() / "time.cif", id + "|2时30分\r\n" + id + "|14时0分\r\n5|");
  TempDir io;
  Child child({CliPath(), "--dir", run.Dir(), "schedule", "--at", "2:30"}, io / "out", io / "err");
  ASSERT_TRUE(WaitFor([&] { return site.Published().size() == 8; })) << ReadFileBytes(io / "err");
  // The directory is taken while timing is on, and the refusal names schedule.
  const Result refused = run.Cli({"run", id});
  EXPECT_EQ(refused.code, 5);
  EXPECT_NE(
      refused.err.find(U8(u8"正在被另一个程序使用：定时运行程序 xinglan-cli schedule（进程号 ")),
      std::string::npos)
      << refused.err;
  ASSERT_TRUE(
      WaitFor([&] { return Count(ReadFileBytes(io / "out"), U8(u8"采集并发布成功\n")) == 8; }));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);

  const std::string out = ReadFileBytes(io / "out");
  EXPECT_TRUE(out.starts_with(U8(u8"开始定时任务中.....\n正在登陆后台\n登陆成功\n"))) << out;
  // A timed run has no start or end line of its own.
  EXPECT_EQ(Count(out, U8(u8"开始采集  ")), 0);
  EXPECT_EQ(Count(out, U8(u8"任务完成")), 0);
  EXPECT_EQ(Count(out, U8(u8"正在登陆后台")), 1);
  EXPECT_EQ(ReadFileBytes(run.LogFile()), AsLogText(out));
  const std::string err = ReadFileBytes(io / "err");
  EXPECT_NE(err.find(U8(u8"定时任务 2 个")), std::string::npos) << err;
  EXPECT_NE(err.find(U8(u8"定时运行已按停止请求结束")), std::string::npos) << err;
  // The directory is free again.
  EXPECT_EQ(run.Cli({"run", "999"}).code, 4);
}

TEST(CliSchedule, ReadsTimeCifAgainWhenItChangesAndStopsOnSighup) {
  DemoSite site;
  RunDir run;
  const std::string id = run.Import(DemoTask(site.Base()));
  TempDir io;
  // Ten seconds before three o'clock, without a time.cif.
  Child child({CliPath(), "--dir", run.Dir(), "schedule", "--at", "2:59:50"}, io / "out",
              io / "err");
  ASSERT_TRUE(WaitFor([&] { return FileHolds(io / "out", U8(u8"开始定时任务中")); }));
  WriteFileBytes(run.Path() / "time.cif", id + "|3时分");
  ASSERT_TRUE(
      WaitFor([&] { return FileHolds(io / "err", U8(u8"time.cif 已更改，定时任务 1 个")); }));
  ASSERT_TRUE(WaitFor([&] { return site.Published().size() == 8; })) << ReadFileBytes(io / "err");
  child.Signal(SIGHUP);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(FileHolds(io / "err", U8(u8"定时运行已按停止请求结束")));
}

// A pipe put in time.cif's place while timing is on is neither waited on nor
// read as an empty schedule: the program says so once, and the entry it knew
// still runs at its minute.
TEST(CliSchedule, ATimeCifThatCannotBeReadMidwayKeepsTheEntriesAndSaysSo) {
  DemoSite site;
  RunDir run;
  const std::string id = run.Import(DemoTask(site.Base()));
  const fs::path file = run.Path() / "time.cif";
  WriteFileBytes(file, id + "|3时分");
  TempDir io;
  Child child({CliPath(), "--dir", run.Dir(), "schedule", "--at", "2:59:50"}, io / "out",
              io / "err");
  ASSERT_TRUE(WaitFor([&] { return FileHolds(io / "out", U8(u8"开始定时任务中")); }));
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  ASSERT_TRUE(WaitFor([&] { return site.Published().size() == 8; })) << ReadFileBytes(io / "err");
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  const std::string err = ReadFileBytes(io / "err");
  EXPECT_EQ(Count(err, U8(u8"定时任务文件无法读取，定时任务照旧：time.cif：不是普通文件")), 1)
      << err;
  EXPECT_EQ(Count(err, U8(u8"time.cif 已更改")), 0) << err;
  EXPECT_TRUE(fs::is_fifo(file));
}

TEST(CliSchedule, ASignalDuringATimedRunFinishesTheArticleUnderWayThenEnds) {
  DemoSite site;
  RunDir run;
  auto task = DemoTask(site.Base());
  task["task"]["zjtime"] = "30";  // the wait after the article must end too
  const std::string id = run.Import(task);
  WriteFileBytes(run.Path() / "time.cif", id + "|2时30分");
  TempDir io;
  Child child({CliPath(), "--dir", run.Dir(), "schedule", "--at", "2:30"}, io / "out", io / "err");
  ASSERT_TRUE(WaitFor([&] { return FileHolds(io / "out", U8(u8"采集并发布成功")); }));
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(20s), 0) << ReadFileBytes(io / "err");
  EXPECT_EQ(site.Published().size(), 1u);
  const std::string out = ReadFileBytes(io / "out");
  EXPECT_EQ(Count(out, U8(u8"采集页面地址 ")), 1) << out;
  EXPECT_EQ(ReadFileBytes(run.LogFile()), AsLogText(out));
}

TEST(CliSchedule, RefusesAMalformedClockStart) {
  RunDir run;
  Result result = run.Cli({"schedule", "--at", "25:00"});
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.err.find("--at"), std::string::npos);
}

// The value of `key=` in the unit's text, "" when it has none.
std::string UnitValue(const std::string& unit, const std::string& key) {
  const std::size_t at = unit.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size() + 2;
  return unit.substr(from, unit.find('\n', from) - from);
}

// The README's unit, with its paths moved to this build, passes systemd's own
// check; and a failed start (exit 5 while another program owns the run
// directory) is retried slowly enough never to reach the start limit.
TEST(CliSchedule, ReadmeServiceUnitVerifies) {
  const std::string readme = ReadFileBytes(fs::path(XL_SOURCE_DIR) / "README.md");
  const std::string marker = "<!-- xinglan-schedule.service -->\n```ini\n";
  const std::size_t start = readme.find(marker);
  ASSERT_NE(start, std::string::npos);
  const std::size_t from = start + marker.size();
  const std::size_t end = readme.find("```", from);
  ASSERT_NE(end, std::string::npos);
  std::string unit = readme.substr(from, end - from);
  EXPECT_EQ(UnitValue(unit, "Restart"), "on-failure");
  // systemd's defaults: five starts within ten seconds stop the unit for good.
  const std::string burst = UnitValue(unit, "StartLimitBurst");
  const std::string interval = UnitValue(unit, "StartLimitIntervalSec");
  const int starts = burst.empty() ? 5 : std::stoi(burst);
  const int seconds = interval.empty() ? 10 : std::stoi(interval);
  const std::string restartSec = UnitValue(unit, "RestartSec");
  ASSERT_FALSE(restartSec.empty()) << unit;
  EXPECT_GT(std::stoi(restartSec) * (starts - 1), seconds) << unit;

  ASSERT_EQ(std::system("command -v systemd-analyze >/dev/null 2>&1"), 0)
      << "systemd-analyze is missing: scripts/setup --test installs it (Debian package systemd)";
  RunDir run;
  const std::string program = "/opt/xinglan/xinglan-cli";
  ASSERT_NE(unit.find(program), std::string::npos);
  unit.replace(unit.find(program), program.size(), CliPath());
  const std::string dir = "--dir /opt/xinglan";
  ASSERT_NE(unit.find(dir), std::string::npos);
  unit.replace(unit.find(dir), dir.size(), "--dir " + run.Dir());
  TempDir units;
  const fs::path file = units / "xinglan-schedule.service";
  WriteFileBytes(file, unit);
  const std::string command =
      "systemd-analyze verify '" + file.string() + "' > '" + (units / "out").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFileBytes(units / "out");
}

}  // namespace
}  // namespace xl::test
