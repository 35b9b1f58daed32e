#include "parser_text.hpp"

#include <string>
#include <string_view>

#include "terminal.hpp"

namespace xl::cli {
namespace {

// The part of CLI11's English message after its first ": ", which names the
// arguments concerned ("The following arguments were not expected: a b").
std::string Named(const std::string& message) {
  std::size_t at = message.find(": ");
  return at == std::string::npos ? message : message.substr(at + 2);
}

std::string EndsWithout(const std::string& message, std::string_view suffix) {
  if (message.size() < suffix.size() ||
      message.compare(message.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return {};
  }
  return message.substr(0, message.size() - suffix.size());
}

std::string FailureMessage(const CLI::App*, const CLI::Error& error) {
  // By type: CLI11 does not always give an error its class's name.
  const std::string message = error.what();
  const bool required = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr;
  std::string text;
  if (required && message.starts_with("A subcommand")) {
    text = U8(u8"缺少命令（init、tasks、run、export、import、oem 等）");
  } else if (required && !EndsWithout(message, " is required").empty()) {
    text = U8(u8"缺少必需的参数：") + EndsWithout(message, " is required");
  } else if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    text = U8(u8"无法识别的参数：") + Named(message);
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // "--dir: 1 required TEXT missing", "--dir: At Most 1 required but ..."
    const std::string name = message.substr(0, message.find(':'));
    text = message.ends_with(" missing") ? U8(u8"选项 ") + name + U8(u8" 后面缺少值")
                                         : U8(u8"选项的值个数不对：") + name;
  } else if (const std::size_t at = message.find(" requires ");
             dynamic_cast<const CLI::RequiresError*>(&error) != nullptr &&
             at != std::string::npos) {
    // "--full requires --dry-run"
    text = U8(u8"选项 ") + message.substr(0, at) + U8(u8" 需要同时给出 ") + message.substr(at + 10);
  } else if (const std::size_t at = message.find(" excludes ");
             dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr &&
             at != std::string::npos) {
    text = U8(u8"选项 ") + message.substr(0, at) + U8(u8" 不能与 ") + message.substr(at + 10) +
           U8(u8" 同时给出");
  } else if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    // "Could not convert: --dry-run = x", "--dry-run: Should be true/false or
    // a number"
    const std::string_view prefix = "Could not convert: ";
    text = U8(u8"选项的值无法识别：") + (message.starts_with(prefix)
                                             ? message.substr(prefix.size())
                                             : message.substr(0, message.find(':')));
  } else if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    // "ID: <our message>": our own checks word their messages.
    text = Named(message);
  } else {
    // Nothing this program's options can cause; the parser's own words are
    // kept in brackets for a bug report.
    text = U8(u8"命令行有误（") + message + U8(u8"）");
  }
  return "xinglan-cli: " + text + "\n" + U8(u8"运行 xinglan-cli --help 查看用法。") + "\n";
}

void Translate(CLI::App& app) {
  if (CLI::Option* help = app.get_help_ptr()) help->description(U8(u8"显示本帮助并退出"));
  if (CLI::Option* version = app.get_version_ptr()) {
    version->description(U8(u8"显示版本号并退出"));
  }
  for (CLI::Option* option : app.get_options()) {
    if (option->get_group() == "Options") option->group(U8(u8"选项"));
  }
  for (CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_group() == "Subcommands") sub->group(U8(u8"命令"));
    Translate(*sub);
  }
}

}  // namespace

void UseChineseParserText(CLI::App& app) {
  // One formatter is shared by the program and its subcommands.
  auto formatter = app.get_formatter();
  const std::pair<const char*, std::u8string_view> labels[] = {
      {"Usage", u8"用法"},       {"OPTIONS", u8"选项"},     {"SUBCOMMAND", u8"命令"},
      {"SUBCOMMANDS", u8"命令"}, {"Positionals", u8"参数"}, {"REQUIRED", u8"（必需）"},
      {"TEXT", u8"文本"},        {"INT", u8"整数"},         {"Needs", u8"需要"},
      {"Excludes", u8"排斥"},    {"Env", u8"环境变量"}};
  for (const auto& [key, value] : labels) formatter->label(key, U8(value));
  Translate(app);
  app.failure_message(FailureMessage);
}

CLI::Validator TaskIdCheck() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        bool digits = !value.empty() && value.size() <= 18;
        for (char c : value) digits = digits && c >= '0' && c <= '9';
        return digits ? std::string() : U8(u8"任务编号必须是数字：") + value;
      },
      "");
}

}  // namespace xl::cli
