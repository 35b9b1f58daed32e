// xinglan-cli: the headless runner of 星澜采集器.
#include <CLI/CLI.hpp>
#include <csignal>
#include <filesystem>
#include <iostream>

#include "commands.hpp"
#include "parser_text.hpp"
#include "terminal.hpp"
#include "text/paths.hpp"
#include "update_commands.hpp"
#include "updater/update_client.hpp"
#include "updater/version.hpp"

using xl::cli::U8;

// Parses the command line with CLI11, turns --dir into the GBK run directory, then hands control
// to the one subcommand given; each command's return value becomes the process's exit code, and
// parse failures map to kExitUsage.
int main(int argc, char** argv) {
  // A closed output pipe must not kill a run half-way; writes just fail.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit fails the write (and the run says so) instead of
  // killing the program half-way through a record.
  std::signal(SIGXFSZ, SIG_IGN);

  CLI::App app{U8(u8"星澜采集器命令行运行程序：初始化运行目录、列出、运行、导出和导入采集任务。")};
  app.name("xinglan-cli");
  // Exactly one subcommand: none, or a second one, is a parse error and ends with kExitUsage
  // below.
  app.require_subcommand(1);
  // The footer lists the exit codes, so --help shows them after the usage.
  app.footer(xl::cli::ExitCodeHelp());
  // The program-wide flag prints the version and exits 0 through app.exit; the --version given
  // after sign-update is that subcommand's own option, holding the new version number.
  app.set_version_flag("--version", std::string("xinglan-cli ") + xl::ProgramVersion());

  std::string dir;
  app.add_option("--dir", dir,
                 U8(u8"运行目录（含 User/MDB.mdb、日志.log、cif.ini 等）；默认是程序文件所在目录"));

  std::string initDir;
  auto* init = app.add_subcommand(
      "init", U8(u8"新建运行目录：空任务数据库、默认品牌文件 OEM.edb、首页和公告页"));
  init->add_option("DIR", initDir, U8(u8"要创建的目录"))->required();

  auto* tasks = app.add_subcommand("tasks", U8(u8"列出任务：每行一个，编号和名称以制表符分隔"));

  std::string runId;
  xl::cli::RunOptions runOptions;
  auto* run =
      app.add_subcommand("run", U8(u8"运行任务（同“开始任务”）；进度行输出到标准输出并写入日志."
                                   u8"log。Ctrl-C 在当前文章处理完后停止，再按一次立即退出"));
  // TaskIdCheck rejects the id during parsing, so a non-numeric id ends with kExitUsage before any
  // database is opened.
  run->add_option("ID", runId, U8(u8"任务编号"))->required()->check(xl::cli::TaskIdCheck());
  run->add_flag(
      "-v,--verbose", runOptions.verbose,
      U8(u8"在标准错误输出后台对每次登陆和发布的返回内容（不加 -v 时只输出失败的），"
         u8"并说明每个没有回应的请求的原因；不输出标签的值（要看它们用 --dry-run --full）"));
  auto* dryRunFlag =
      run->add_flag("--dry-run", runOptions.dryRun,
                    U8(u8"试运行：做到发布之前为止（不登陆后台、不发布、不写日志.log），"
                       u8"每篇文章输出一行：地址、标题、内容字数和发布地址（密码显示为 ***），"
                       u8"标题按发布网站收到的样子显示"));
  // needs(dryRunFlag): --full, and --login below, without --dry-run is a parse error, exit 2.
  run->add_flag("--full", runOptions.full,
                U8(u8"试运行时输出全部进度行、各标签的值，以及每篇文章的发布地址、将要发送的 "
                   u8"POST 数据和附加请求头（密钥类的值显示为 ***）"))
      ->needs(dryRunFlag);
  run->add_flag("--login", runOptions.login,
                U8(u8"试运行时先登陆后台（仍不发布），需要登陆才能看到的标签也能取到值"))
      ->needs(dryRunFlag);

  xl::cli::DoubtsOptions doubtsOptions;
  bool retry = false, done = false;
  auto* doubts = app.add_subcommand(
      "doubts",
      U8(u8"列出发布结果未知的文章（运行在发布时被中断），运行时不会重复发布它们：每篇一行，"
         u8"地址、开始发布的时间（本地时间）和发布请求发到了哪一步，以制表符分隔"));
  auto* retryFlag = doubts->add_flag(
      "--retry", retry,
      U8(u8"允许下次运行重新发布这些文章：给出地址时只是这几篇，不给时全部（请先到网站上核对"
         u8"它们确实没有发布，否则会重复发布）"));
  // --done and --retry exclude each other at parse time, so at most one action reaches the
  // dispatch below.
  doubts
      ->add_flag("--done", done,
                 U8(u8"把给出地址的文章记为发布成功（不发送）：发布成功行写入日志.log，"
                    u8"以后运行不再发布它们"))
      ->excludes(retryFlag);
  // Addresses are checked against the chosen action only after parsing: listing takes none, and
  // --done needs some.
  doubts->add_option("ADDRESS", doubtsOptions.addresses,
                     U8(u8"文章的完整地址，可以给出多篇，按列出的样子写也可以；"
                        u8"与 --retry 或 --done 一起使用"));

  std::string exportId;
  bool withPasswords = false;
  auto* exportCommand = app.add_subcommand(
      "export", U8(u8"把任务、标签和标签类型设置以 UTF-8 JSON 输出到标准输出；地址和登陆提交数据"
                   u8"里的密码写为 ***（标准错误会说明隐去了哪些），除非加 --with-passwords"));
  exportCommand->add_option("ID", exportId, U8(u8"任务编号"))
      ->required()
      ->check(xl::cli::TaskIdCheck());
  exportCommand->add_flag("--with-passwords", withPasswords,
                          U8(u8"连密码一起导出（文件里是明文密码，请勿随意分享）"));

  std::string importFile;
  auto* importCommand = app.add_subcommand(
      "import", U8(u8"从任务文件导入一个新任务，输出新任务的编号；文件里隐去的密码（***）"
                   u8"在标准错误列出，导入后需要重新填写"));
  importCommand->add_option("FILE", importFile, U8(u8"任务文件（JSON）；- 表示标准输入"))
      ->required();

  std::string keysDir;
  auto* updateKeys = app.add_subcommand(
      "update-keys", U8(u8"为发布更新生成签名密钥对：DIR/update.secret（私钥，仅本人可读）和 "
                        u8"DIR/update.public（公钥）"));
  updateKeys->add_option("DIR", keysDir, U8(u8"放密钥文件的目录"))->required();
  xl::cli::SignUpdateOptions signOptions;
  auto* signUpdate = app.add_subcommand(
      "sign-update", U8(u8"为更新包写出更新服务的回复（版本、地址、SHA-256、大小和签名）"));
  signUpdate->add_option("--key", signOptions.secretKeyFile, U8(u8"私钥文件"))->required();
  signUpdate->add_option("--version", signOptions.version, U8(u8"新版本号"))->required();
  signUpdate->add_option("--url", signOptions.url, U8(u8"更新包的 https 地址"))->required();
  signUpdate->add_option("PACKAGE", signOptions.package, U8(u8"更新包文件（tar.gz）"))->required();

  xl::cli::OemOptions oemOptions;
  auto* oem = app.add_subcommand("oem", U8(u8"写出品牌文件 OEM.edb"));
  oem->add_option("--caption", oemOptions.caption, U8(u8"窗口标题"))->required();
  oem->add_option("--home", oemOptions.homePage, U8(u8"首页地址"))->required();
  oem->add_option("--notice", oemOptions.noticePage, U8(u8"公告页地址"))->required();
  oem->add_option("--logo", oemOptions.logoFile, U8(u8"标志图片文件"))->required();
  oem->add_option("--update", oemOptions.updateService, U8(u8"更新服务地址（可选）"));
  std::string oemKeyFile;
  oem->add_option("--update-key", oemKeyFile,
                  U8(u8"本品牌自己的更新签名公钥文件（update-keys 写出的 update.public，可选）"));
  oem->add_option("--out", oemOptions.outFile, U8(u8"输出文件；默认是运行目录中的 OEM.edb"));

  xl::cli::ScheduleOptions scheduleOptions;
  auto* schedule = app.add_subcommand(
      "schedule",
      U8(u8"定时运行（同“开始定时”）：按 time.cif 每分钟检查一次，到时运行任务；"
         u8"time.cif 改动后重新读取。Ctrl-C、SIGTERM 或 SIGHUP 在当前文章处理完后停止"));
  schedule->add_flag(
      "-v,--verbose", scheduleOptions.verbose,
      U8(u8"在标准错误输出后台对每次登陆和发布的返回内容，并说明每个没有回应的请求的原因"));
  schedule->add_option("--at", scheduleOptions.startAt,
                       U8(u8"试运行：时钟从这个时刻（时:分 或 时:分:秒）开始走，而不是本地时间"));

  xl::cli::UseChineseParserText(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, the version or the parse error and returns CLI11's code: 0 for
    // --help and --version, non-zero for a real error.
    int code = app.exit(e);
    // The help went to std::cout; a failed flush (a closed pipe, with SIGPIPE ignored) is reported
    // rather than exiting 0.
    if (code == 0 && !std::cout.flush()) {  // --help that could not be written
      xl::cli::Complain(U8(u8"无法写出帮助（标准输出）"));
      return xl::cli::kExitRefused;
    }
    // Every non-zero CLI11 code is folded into kExitUsage, the single code the exit table gives
    // for a bad command line.
    return code == 0 ? xl::cli::kExitOk : xl::cli::kExitUsage;
  }

  xl::Text runDir;
  // Resolved before dispatch even though init, update-keys and sign-update do not use it; a
  // relative --dir is made absolute against the current directory, then converted to GBK.
  if (dir.empty()) {
    runDir = xl::RunDirectory();
  } else {
    std::error_code ec;
    runDir = xl::GbkName(std::filesystem::absolute(std::filesystem::path(dir), ec));
  }

  // The key tools come first; neither is given runDir.
  if (*updateKeys) return xl::cli::UpdateKeysCommand(keysDir);
  if (*signUpdate) return xl::cli::SignUpdateCommand(signOptions);
  // The key file is read here because OemOptions carries the key's raw bytes; the assignment
  // inside the condition stores them, and an empty result from HexToBytes refuses the file with
  // kExitRefused.
  if (*oem && !oemKeyFile.empty()) {
    std::string keyText, reason;
    if (!xl::cli::ReadInputFile(oemKeyFile, &keyText, &reason) ||
        (oemOptions.updateKey = xl::HexToBytes(keyText, xl::kUpdatePublicKeySize)).empty()) {
      xl::cli::Complain(U8(u8"不是有效的更新签名公钥文件：") + oemKeyFile);
      return xl::cli::kExitRefused;
    }
  }
  // init takes its directory from its own DIR argument, not from --dir.
  if (*init) return xl::cli::InitCommand(initDir);
  if (*tasks) return xl::cli::TasksCommand(runDir);
  if (*run) return xl::cli::RunCommand(runDir, runId, runOptions);
  if (*doubts) {
    std::string wrong;
    // Addresses without --retry or --done are refused as a usage error; --retry with no addresses
    // is allowed and releases every doubt, while --done with none is refused.
    if (!doubtsOptions.addresses.empty() && !retry && !done) {
      wrong = U8(u8"给出文章地址时需要同时给出 --retry 或 --done");
    } else if (done && doubtsOptions.addresses.empty()) {
      wrong = U8(u8"--done 需要给出要记为发布成功的文章地址");
    }
    if (!wrong.empty()) {
      xl::cli::Complain(wrong);
      xl::cli::PrintErr(U8(u8"运行 xinglan-cli --help 查看用法。\n"));
      return xl::cli::kExitUsage;
    }
    using Action = xl::cli::DoubtsOptions::Action;
    // excludes() keeps retry and done from both being set, so the order of this choice only
    // decides the case of neither, which is listing.
    doubtsOptions.action = retry ? Action::kRetry : done ? Action::kDone : Action::kList;
    return xl::cli::DoubtsCommand(runDir, doubtsOptions);
  }
  if (*exportCommand) return xl::cli::ExportCommand(runDir, exportId, withPasswords);
  if (*importCommand) return xl::cli::ImportCommand(runDir, importFile);
  if (*oem) return xl::cli::OemCommand(runDir, oemOptions);
  if (*schedule) return xl::cli::ScheduleCommand(runDir, scheduleOptions);
  return xl::cli::kExitUsage;
}
