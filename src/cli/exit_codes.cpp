/*
 * Builds the exit-code table that main shows as the --help footer: one line for each code the
 * commands return, in UTF-8 through U8. 130, 143 and 129 are kExitSignalBase plus the numbers of
 * SIGINT, SIGTERM and SIGHUP.
 */
#include "commands.hpp"
#include "terminal.hpp"

namespace xl::cli {

std::string ExitCodeHelp() {
  // The text is written out by hand and is not derived from the ExitCode values, so it must be
  // kept in step with that enum.
  return U8(
      u8"退出码：\n"
      u8"  0    完成（run：任务运行结束，也包括按 Ctrl-C 或 SIGTERM "
      u8"停止后在当前文章处理完时结束）\n"
      u8"  1    连接数据库失败！（运行目录中没有可用的 User/MDB.mdb）\n"
      u8"  2    命令行有误（包括任务编号不是数字）\n"
      u8"  3    文件被拒绝或无法写入，或结果无法写到标准输出，未作任何改动（init "
      u8"遇到已有数据库、任务文件格式错误、xinglan.ini 中的设置有误、磁盘已满等）\n"
      u8"  4    没有该编号的任务；doubts：给出的地址不是发布结果未知的文章，未作任何改动\n"
      u8"  5    运行目录正被另一个程序使用（星澜采集器窗口程序，或另一个 xinglan-cli 的 "
      u8"run、schedule、doubts --retry 或 --done）\n"
      u8"  6    run：运行记录（日志.log 或 User/publish.journal）无法保存，任务已在当前文章后停止；"
      u8"doubts：发布记录无法读取，或 --done 时日志.log 无法读取、发布记录无法写入\n"
      u8"  7    run：任务数据库 User/MDB.mdb 无法读取（被其他程序锁住超过 5 秒等），"
      u8"任务已停止，当前文章未发布\n"
      u8"  8    run：登陆失败，而任务设置了“登陆失败时不发布”：登陆后即结束，没有采集和发布\n"
      u8"  130  run 被第二次 Ctrl-C 立即结束（143：被第二次 SIGTERM，129：被第二次 SIGHUP）；"
      u8"import 被 Ctrl-C（143：SIGTERM，129：SIGHUP）中断，未作任何改动");
}

}  // namespace xl::cli
