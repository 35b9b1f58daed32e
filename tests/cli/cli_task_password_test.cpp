// xinglan-cli export without the passwords, and the import of such a file.
#include <gtest/gtest.h>

#include "cli_support.hpp"
#include "store/records.hpp"

namespace xl::test {
namespace {

using Json = nlohmann::ordered_json;

const std::string kMaskedWarning = U8(u8"xinglan-cli: 导出的任务文件里密码已隐去（写为 ***）：");
const std::string kMaskedWarningEnd =
    U8(u8"。导入后要重新填写；要连密码一起导出，请加 --with-passwords\n");
const std::string kFillInWarning =
    U8(u8"xinglan-cli: 注意：任务文件里的密码导出时已隐去（***），导入后需要重新填写密码：");

// A whole task file, every key in its place: the values given, the rest "".
Json TaskFile(const Json& taskFields, const Json& tags = Json::array()) {
  Json task = Json::object();
  for (const auto& column : kTaskColumns) task[column.name] = "";
  task["zjName"] = "t";
  for (const auto& [key, value] : taskFields.items()) task[key] = value;
  Json tagList = Json::array();
  for (const Json& given : tags) {
    Json tag = Json::object();
    for (const auto& column : kTagColumns) tag[column.name] = "";
    for (const auto& [key, value] : given.items()) tag[key] = value;
    tagList.push_back(std::move(tag));
  }
  return {{"format", "xinglan-task"},
          {"version", 1},
          {"task", std::move(task)},
          {"tagType", ""},
          {"tags", std::move(tagList)}};
}

// Only the values of keys that name a password are masked; a login-page
// placeholder is no secret.
TEST(CliTaskPassword, ExportMasksThePasswordsOfTheLoginData) {
  struct Case {
    const char* name;
    std::string data, masked;
    std::string keys;  // as the warning names them; "" when nothing is masked
  };
  const std::string placeholders =
      U8(u8"_token=[登陆页:name=\"t\" value=\"|\"]&pwd=[登陆页:<b>|</b>]&user=a&"
         u8"pass=[登陆页:a&b=|c\r\nd]\r\nremember=1");
  const Case cases[] = {
      {"one", "user=demo&password=demo123", "user=demo&password=***", "password"},
      {"each word in any case", "a=1&PWD=2&Passwd=3&user_pass=4&PassWord=5&b=6",
       "a=1&PWD=***&Passwd=***&user_pass=***&PassWord=***&b=6",
       U8(u8"PWD、Passwd、user_pass、PassWord")},
      {"Chinese key", U8(u8"用户=a&密码=b"), U8(u8"用户=a&密码=***"), U8(u8"密码")},
      // "pwd", and 密码 in UTF-8 and in GBK.
      {"percent-encoded keys", "%70wd=1&%E5%AF%86%E7%A0%81=2&%C3%DC%C2%EB=3",
       "%70wd=***&%E5%AF%86%E7%A0%81=***&%C3%DC%C2%EB=***",
       U8(u8"%70wd、%E5%AF%86%E7%A0%81、%C3%DC%C2%EB")},
      {"over lines", "user=a\r\npass=b c\r\nremember=1", "user=a\r\npass=***\r\nremember=1",
       "pass"},
      {"login-page placeholders", placeholders, placeholders, ""},
      {"more than a placeholder", U8(u8"pwd=[登陆页:a|b]x"), "pwd=***", "pwd"},
      {"empty, without =, or under another key", "pass=&passwd&user=password&=pass",
       "pass=&passwd&user=password&=pass", ""},
      {"masked already", "pass=***", "pass=***", ""},
  };
  RunDir run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = run.Import(TaskFile({{"zjpostb", c.data}}));
    Result masked = run.Cli({"export", id});
    ASSERT_EQ(masked.code, 0) << masked.err;
    EXPECT_EQ(Json::parse(masked.out)["task"]["zjpostb"], c.masked);
    EXPECT_EQ(masked.err, c.keys.empty() ? ""
                                         : kMaskedWarning + U8(u8"zjpostb（") + c.keys +
                                               U8(u8"）") + kMaskedWarningEnd);

    Result whole = run.Cli({"export", id, "--with-passwords"});
    ASSERT_EQ(whole.code, 0) << whole.err;
    EXPECT_EQ(Json::parse(whole.out)["task"]["zjpostb"], c.data);
    EXPECT_EQ(whole.err, "");
  }
}

// A password in every kind of place, and addresses with a user but no
// password, which stay as they are.
Json TaskWithPasswords() {
  return TaskFile({{"zjUrl",
                    "http://a.example/1.html\r\nhttp://u:p1@a.example/2.html\r\n\r\n"
                    "http://u@a.example/3.html\r\nhttp://u:@a.example/4.html\r\n"
                    "https://u:p%40ss2@a.example/5.html"},
                   {"zjUrlb", U8(u8"http://u:p3@a.example/（**）.html")},
                   {"zjprefix", "http://u:p4@a.example"},
                   {"zjposturl", U8(u8"http://admin:abcd%20p5@b.example/wp-json?t=[标签:标题]")},
                   {"zjposta", "http://admin:p6@b.example/login"},
                   {"zjpostb", "user=admin&pwd=p7"}},
                  {{{"zjbName", U8(u8"标题")}, {"zjbRUL", "http://u:p8@c.example/side"}},
                   {{"zjbName", ""}, {"zjbRUL", "http://u:p9@c.example/x"}},
                   {{"zjbName", U8(u8"内容")}, {"zjbRUL", "http://c.example/x"}}});
}

Json MaskedTaskWithPasswords() {
  Json file = TaskWithPasswords();
  Json& task = file["task"];
  task["zjUrl"] =
      "http://a.example/1.html\r\nhttp://u:***@a.example/2.html\r\n\r\n"
      "http://u@a.example/3.html\r\nhttp://u:@a.example/4.html\r\n"
      "https://u:***@a.example/5.html";
  task["zjUrlb"] = U8(u8"http://u:***@a.example/（**）.html");
  task["zjprefix"] = "http://u:***@a.example";
  task["zjposturl"] = U8(u8"http://admin:***@b.example/wp-json?t=[标签:标题]");
  task["zjposta"] = "http://admin:***@b.example/login";
  task["zjpostb"] = "user=admin&pwd=***";
  file["tags"][0]["zjbRUL"] = "http://u:***@c.example/side";
  file["tags"][1]["zjbRUL"] = "http://u:***@c.example/x";
  return file;
}

const std::string kPlaces =
    U8(u8"zjUrl（第 2、6 行）、zjUrlb、zjprefix、zjposturl、zjposta、zjpostb（pwd）、"
       u8"tags[0].zjbRUL（标签“标题”）、tags[1].zjbRUL");

TEST(CliTaskPassword, ExportMasksThePasswordsOfAddresses) {
  RunDir run;
  const std::string id = run.Import(TaskWithPasswords());

  Result masked = run.Cli({"export", id});
  ASSERT_EQ(masked.code, 0) << masked.err;
  EXPECT_EQ(Json::parse(masked.out), MaskedTaskWithPasswords());
  for (const char* secret : {"p1", "p%40ss2", "p3", "p4", "abcd", "p6", "p7", "p8", "p9"}) {
    EXPECT_EQ(masked.out.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(masked.err, kMaskedWarning + kPlaces + kMaskedWarningEnd);

  Result whole = run.Cli({"export", id, "--with-passwords"});
  ASSERT_EQ(whole.code, 0) << whole.err;
  EXPECT_EQ(Json::parse(whole.out), TaskWithPasswords());
  EXPECT_EQ(whole.err, "");
}

// A masked file is still a useful task: it imports, and the user is told
// which passwords to fill in again. The masks stay as they are.
TEST(CliTaskPassword, AMaskedFileImportsNamingThePasswordsToFillIn) {
  RunDir run;
  const std::string id = run.Import(TaskWithPasswords());
  Result masked = run.Cli({"export", id});
  ASSERT_EQ(masked.code, 0) << masked.err;
  WriteFileBytes(run.Path() / "masked.json", masked.out);

  Result imported = run.Cli({"import", (run.Path() / "masked.json").string()});
  ASSERT_EQ(imported.code, 0) << imported.err;
  EXPECT_EQ(imported.err, kFillInWarning + kPlaces + "\n");
  const std::string again = imported.out.substr(0, imported.out.find('\n'));
  EXPECT_EQ(again, std::to_string(std::stoi(id) + 1));

  // Nothing more to mask: the same file, without a word.
  Result second = run.Cli({"export", again});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(Json::parse(second.out), Json::parse(masked.out));

  // A file without masks says nothing of them.
  Result plain = run.Cli({"import", (run.Path() / "import.json").string()});
  ASSERT_EQ(plain.code, 0);
  EXPECT_EQ(plain.err, "");
}

}  // namespace
}  // namespace xl::test
