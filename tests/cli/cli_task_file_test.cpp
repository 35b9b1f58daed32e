// xinglan-cli export, import and oem.
#include <gtest/gtest.h>

#include "cli_support.hpp"
#include "store/branding.hpp"
#include "store/records.hpp"
#include "text/paths.hpp"

namespace xl::test {
namespace {

using Json = nlohmann::ordered_json;

// The whole task, passwords included.
std::string Export(const RunDir& run, const std::string& id) {
  Result result = run.Cli({"export", id, "--with-passwords"});
  EXPECT_EQ(result.code, 0) << result.err;
  return result.out;
}

// A task that exercises what a text column can hold: quotes, backslashes,
// CR LF lines, a character without a GBK form, a long value, and tags of
// every kind.
Json TrickyTask() {
  std::string longText;
  for (int i = 0; i < 2000; ++i) longText += U8(u8"长文本") + std::to_string(i) + "\r\n";
  Json task = {{"format", "xinglan-task"},
               {"version", 1},
               {"task",
                {{"zjName", U8(u8"名字里有'单引号'和\\反斜杠")},
                 {"zjUrl", "http://a.example/1.html\r\n\r\nhttp://a.example/2.html"},
                 {"zjUrlStart", "<a href='"},
                 {"zjUrlEnd", "'>"},
                 {"zjUrlb", U8(u8"http://a.example/（**）.html")},
                 {"zjcharset", "utf-8"},
                 {"zjprefix", "http://a.example"},
                 {"zjsuffix", "?from=xl"},
                 {"zjposturl", U8(u8"http://b.example/post?t=[标签:标题]")},
                 {"zjpost", U8(u8"a=[标签:标题]&b=[标签:正文]")},
                 {"zjcharsetB", "gb2312"},
                 {"zjkeywords", U8(u8"甲--->乙\r\n丙--->丁")},
                 {"zjposta", "http://b.example/login"},
                 {"zjpostb", "u=1&p=2"},
                 {"zjoka", "OK"},
                 {"zjokb", U8(u8"欢迎😀")},
                 {"zjtime", "3"},
                 {"zjHTML", "<script.*?</script>\r\n\\s+$"},
                 {"zjkeywordsb", longText},
                 {"zjkeywordsc", "2"},
                 {"zjheaders", U8(u8"User-Agent: Mine/1.0\r\nX-WP-Nonce: [标签:正文]")},
                 {"zjloginpage", U8(u8"真")},
                 {"zjabsurl", U8(u8"真")},
                 {"zjloginstop", U8(u8"假")}}},
               {"tagType", U8(u8"正文")},
               {"tags", Json::array()}};
  const char* kinds[] = {"1", "2", "3", "4"};
  for (int i = 0; i < 4; ++i) {
    task["tags"].push_back({{"zjbName", U8(u8"标签") + std::to_string(i)},
                            {"zjbStartStr", "<div class=\"t" + std::to_string(i) + "\">"},
                            {"zjbEndStr", "</div>"},
                            {"zjbkg", "<!--p-->"},
                            {"zjbText", "<!--/p-->"},
                            {"zjbtxt", U8(u8"真")},
                            {"zjbRUL", i == 0 ? "http://c.example/side.html" : ""},
                            {"zjbtxta", kinds[i]},
                            {"zjbtxt1", U8(u8"固定'文本")},
                            {"zjbtxt2a", "abcdef"},
                            {"zjbtxt2b", "8"},
                            {"zjbtxt3a", "100000"},
                            {"zjbtxt3b", "99999999"},
                            {"zjbtxt4", U8(u8"一\r\n二\r\n三")}});
  }
  task["tags"].push_back({{"zjbName", U8(u8"正文")},
                          {"zjbStartStr", "<p>"},
                          {"zjbEndStr", "</p>"},
                          {"zjbkg", ""},
                          {"zjbText", ""},
                          {"zjbtxt", U8(u8"假")},
                          {"zjbRUL", ""},
                          {"zjbtxta", ""},
                          {"zjbtxt1", ""},
                          {"zjbtxt2a", ""},
                          {"zjbtxt2b", ""},
                          {"zjbtxt3a", ""},
                          {"zjbtxt3b", ""},
                          {"zjbtxt4", ""}});
  return task;
}

TEST(CliTaskFile, ExportGivesBackWhatWasImported) {
  RunDir run;
  Json demo = DemoTask("http://127.0.0.1:9");
  std::string id = run.Import(demo);
  EXPECT_EQ(Json::parse(Export(run, id)), demo);
  // A file made before the newer keys imports with them empty (off).
  Json older = demo;
  for (const char* key : {"zjheaders", "zjloginpage", "zjabsurl", "zjloginstop"}) {
    older["task"].erase(key);
  }
  const std::string olderId = run.Import(older);
  Json olderExported = Json::parse(Export(run, olderId));
  EXPECT_EQ(olderExported["task"].size(), demo["task"].size());
  for (const char* key : {"zjheaders", "zjloginpage", "zjabsurl", "zjloginstop"}) {
    EXPECT_EQ(olderExported["task"][key], "") << key;
    olderExported["task"][key] = demo["task"][key];
  }
  EXPECT_EQ(olderExported, demo);

  Json tricky = TrickyTask();
  std::string trickyId = run.Import(tricky);
  Json exported = Json::parse(Export(run, trickyId));
  // A character without a GBK form is kept as a numeric character reference.
  Json expected = tricky;
  expected["task"]["zjokb"] = U8(u8"欢迎&#128512;");
  EXPECT_EQ(exported, expected);
  // And a second round trip changes nothing more.
  std::string again = run.Import(exported);
  EXPECT_EQ(Json::parse(Export(run, again)), expected);

  Result tasks = run.Cli({"tasks"});
  EXPECT_EQ(tasks.out, id + "\t" + U8(u8"演示任务") + "\n" + olderId + "\t" + U8(u8"演示任务") +
                           "\n" + trickyId + "\t" + U8(u8"名字里有'单引号'和\\反斜杠") + "\n" +
                           again + "\t" + U8(u8"名字里有'单引号'和\\反斜杠") + "\n");
}

TEST(CliTaskFile, ExportWritesEveryKeyInTheDocumentedOrder) {
  RunDir run;
  std::string id =
      run.Import(Json::parse(R"({"format":"xinglan-task","version":1,"task":{"zjName":"n"}})"));
  Json exported = Json::parse(Export(run, id));
  std::vector<std::string> keys;
  for (const auto& [key, value] : exported.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "task", "tagType", "tags"}));
  std::vector<std::string> taskKeys;
  for (const auto& [key, value] : exported["task"].items()) {
    taskKeys.push_back(key);
    EXPECT_EQ(value, key == "zjName" ? "n" : "") << key;  // missing keys import as ""
  }
  EXPECT_EQ(taskKeys, (std::vector<std::string>{
                          "zjName",     "zjUrl",       "zjUrlStart", "zjUrlEnd",    "zjUrlb",
                          "zjcharset",  "zjprefix",    "zjsuffix",   "zjposturl",   "zjpost",
                          "zjcharsetB", "zjkeywords",  "zjposta",    "zjpostb",     "zjoka",
                          "zjokb",      "zjtime",      "zjHTML",     "zjkeywordsb", "zjkeywordsc",
                          "zjheaders",  "zjloginpage", "zjabsurl",   "zjloginstop"}));
  EXPECT_EQ(exported["tagType"], "");
  EXPECT_EQ(exported["tags"], Json::array());

  id = run.Import(Json::parse(R"({"format":"xinglan-task","version":1,"task":{"zjName":"n"},)"
                              R"("tags":[{"zjbName":"t"}]})"));
  Json tag = Json::parse(Export(run, id))["tags"][0];
  std::vector<std::string> tagKeys;
  for (const auto& [key, value] : tag.items()) tagKeys.push_back(key);
  EXPECT_EQ(tagKeys,
            (std::vector<std::string>{"zjbName", "zjbStartStr", "zjbEndStr", "zjbkg", "zjbText",
                                      "zjbtxt", "zjbRUL", "zjbtxta", "zjbtxt1", "zjbtxt2a",
                                      "zjbtxt2b", "zjbtxt3a", "zjbtxt3b", "zjbtxt4"}));
}

TEST(CliTaskFile, RefusesBadFilesAndLeavesTheDatabaseAsItWas) {
  RunDir run;
  Json demo = DemoTask("http://127.0.0.1:9");
  demo["tagType"] = U8(u8"内容");
  std::string id = run.Import(demo);
  fs::path database = run.Path() / "User" / "MDB.mdb";
  const std::string databaseBefore = ReadFileBytes(database);
  const std::string iniBefore = ReadFileBytes(run.Path() / "cif.ini");
  const std::string tasksBefore = run.Cli({"tasks"}).out;

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty file", ""},
      {"cut short", R"({"format":"xinglan-task","version":1,"task":{"zjName":"a")"},
      {"not JSON", "zjName=a"},
      {"not an object", "[]"},
      {"no format", R"({"version":1,"task":{"zjName":"a"}})"},
      {"other format", R"({"format":"other","version":1,"task":{"zjName":"a"}})"},
      {"version 2", R"({"format":"xinglan-task","version":2,"task":{"zjName":"a"}})"},
      {"version as text", R"({"format":"xinglan-task","version":"1","task":{"zjName":"a"}})"},
      {"no task", R"({"format":"xinglan-task","version":1})"},
      {"task not an object", R"({"format":"xinglan-task","version":1,"task":"a"})"},
      {"number value", R"({"format":"xinglan-task","version":1,"task":{"zjName":5}})"},
      {"tag type not text",
       R"({"format":"xinglan-task","version":1,"task":{"zjName":"a"},"tagType":["x"]})"},
      {"tags not a list", R"({"format":"xinglan-task","version":1,"task":{},"tags":{}})"},
      // The task and the first tag are fine; the second tag spoils the file.
      {"bad second tag", R"({"format":"xinglan-task","version":1,"task":{"zjName":"a"},)"
                         R"("tags":[{"zjbName":"t1"},{"zjbName":null}]})"},
      {"zero character", R"({"format":"xinglan-task","version":1,"task":{"zjName":"a\u0000b"}})"},
      // Header lines the run could not send.
      {"header line without a name",
       R"({"format":"xinglan-task","version":1,"task":{"zjName":"a","zjheaders":"A: 1\r\nBearer x"}})"},
      {"header value with a line feed",
       R"({"format":"xinglan-task","version":1,"task":{"zjName":"a","zjheaders":"A: 1\nB: 2"}})"},
      {"invalid UTF-8",
       "{\"format\":\"xinglan-task\",\"version\":1,\"task\":{\"zjName\":\"\xff\"}}"},
  };
  for (const auto& [name, bytes] : cases) {
    WriteFileBytes(run.Path() / "bad.json", bytes);
    Result result = run.Cli({"import", (run.Path() / "bad.json").string()});
    EXPECT_EQ(result.code, 3) << name;
    EXPECT_EQ(result.out, "") << name;
    EXPECT_NE(result.err.find(U8(u8"任务文件被拒绝")), std::string::npos) << name << result.err;
  }
  Result missing = run.Cli({"import", (run.Path() / "no-such-file.json").string()});
  EXPECT_EQ(missing.code, 3);
  EXPECT_NE(missing.err.find(U8(u8"无法读取任务文件")), std::string::npos) << missing.err;

  EXPECT_EQ(ReadFileBytes(database), databaseBefore);
  EXPECT_NE(iniBefore, "");
  EXPECT_EQ(ReadFileBytes(run.Path() / "cif.ini"), iniBefore);
  EXPECT_EQ(run.Cli({"tasks"}).out, tasksBefore);
  EXPECT_EQ(run.Import(DemoTask("http://127.0.0.1:9")), std::to_string(std::stoi(id) + 1));
}

// Only the first of tags sharing a name fills its placeholder; older task
// files may hold such tags, so the file is taken and each name told once.
TEST(CliTaskFile, TagsSharingANameAreImportedWithAWarning) {
  RunDir run;
  Json file = {{"format", "xinglan-task"},
               {"version", 1},
               {"task", {{"zjName", "t"}}},
               {"tags",
                {{{"zjbName", U8(u8"标题")}},
                 {{"zjbName", U8(u8"内容")}},
                 {{"zjbName", U8(u8"标题")}},
                 {{"zjbName", U8(u8"标题")}},
                 {{"zjbName", U8(u8"作者")}}}}};
  WriteFileBytes(run.Path() / "shared.json", file.dump());
  Result result = run.Cli({"import", (run.Path() / "shared.json").string()});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.err,
            U8(u8"xinglan-cli: 警告：有多个标签都叫“标题”：发布地址和发布数据中的 [标签:标题] "
               u8"只会换成其中第一个标签的值。请给它们起不同的名称。\n"));
  const Json back = Json::parse(Export(run, result.out.substr(0, result.out.find('\n'))));
  ASSERT_EQ(back["tags"].size(), 5u);
  EXPECT_EQ(back["tags"][3]["zjbName"], U8(u8"标题"));
}

// A switch is "真" or "假"; "" (a file of an older version) and a missing key
// read as off. Anything else refuses the whole file, naming the key (a tag's
// by its name and place) and the two values.
TEST(CliTaskFile, SwitchesTakeTrueOrFalseOnly) {
  RunDir run;
  struct Switch {
    const char* key;
    bool tag;
  };
  const Switch switches[] = {
      {"zjloginpage", false}, {"zjabsurl", false}, {"zjloginstop", false}, {"zjbtxt", true}};
  auto fileWith = [](const Switch& on, const std::string& value) {
    Json file = {{"format", "xinglan-task"},
                 {"version", 1},
                 {"task", {{"zjName", "t"}}},
                 {"tags", {{{"zjbName", U8(u8"标题")}}, {{"zjbName", U8(u8"内容")}}}}};
    (on.tag ? file["tags"][1] : file["task"])[on.key] = value;
    return file;
  };
  const fs::path bad = run.Path() / "bad.json";
  int imported = 0;
  for (const Switch& on : switches) {
    for (const std::string& value : {U8(u8"真"), U8(u8"假"), std::string()}) {
      SCOPED_TRACE(std::string(on.key) + " = " + value);
      const Json back = Json::parse(Export(run, run.Import(fileWith(on, value))));
      ++imported;
      EXPECT_EQ((on.tag ? back["tags"][1] : back["task"])[on.key], value);
    }
    for (const std::string& value :
         {std::string("1"), std::string("0"), std::string("true"), std::string("yes"),
          std::string("on"), U8(u8" 真"), U8(u8"真 "), U8(u8"假\r\n"), U8(u8"是"), U8(u8"真假")}) {
      SCOPED_TRACE(std::string(on.key) + " = " + value);
      WriteFileBytes(bad, fileWith(on, value).dump());
      Result result = run.Cli({"import", bad.string()});
      EXPECT_EQ(result.code, 3);
      EXPECT_EQ(result.out, "");
      const std::string owner = on.tag ? U8(u8"标签“内容”（tags[1]）的 ") : U8(u8"任务的 ");
      EXPECT_EQ(result.err, U8(u8"xinglan-cli: 任务文件被拒绝（数据库未作改动）：") + bad.string() +
                                U8(u8"\nxinglan-cli: ") + owner + on.key +
                                U8(u8" 只能是 \"真\" 或 \"假\"（文件里是 ") + Json(value).dump() +
                                U8(u8"）\n"));
    }
  }
  // A tag without a name is told by its place.
  WriteFileBytes(bad, R"({"format":"xinglan-task","version":1,"task":{"zjName":"t"},)"
                      R"("tags":[{"zjbtxt":"true"}]})");
  Result unnamed = run.Cli({"import", bad.string()});
  EXPECT_EQ(unnamed.code, 3);
  EXPECT_NE(unnamed.err.find(U8(u8"标签 tags[0] 的 zjbtxt 只能是 \"真\" 或 \"假\"")),
            std::string::npos)
      << unnamed.err;
  // Nothing of a refused file went in.
  EXPECT_EQ(Count(run.Cli({"tasks"}).out, "\n"), imported);
}

// The task files that ship hold every key of the format in its order, and
// import as they are, without a word.
TEST(CliTaskFile, ShippedTaskFilesHoldEveryKey) {
  std::vector<std::string> taskKeys, tagKeys;
  for (const auto& column : kTaskColumns) taskKeys.push_back(column.name);
  for (const auto& column : kTagColumns) tagKeys.push_back(column.name);
  auto keysOf = [](const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
  };
  struct Shipped {
    const char* file;
    std::u8string_view loginPage, absUrl, loginStop;
  };
  // The demo task keeps the demo's behaviour; the templates for a real site
  // make links absolute and publish nothing after a failed login.
  const Shipped shipped[] = {
      {"tools/demo/demo-task.json", u8"假", u8"假", u8"假"},
      {"tools/wordpress/rest-task.json", u8"假", u8"真", u8"真"},
      {"tools/wordpress/receiver-task.json", u8"假", u8"真", u8"真"},
  };
  RunDir run;
  for (const Shipped& s : shipped) {
    SCOPED_TRACE(s.file);
    const fs::path path = fs::path(XL_SOURCE_DIR) / s.file;
    const Json file = Json::parse(ReadFileBytes(path));
    EXPECT_EQ(keysOf(file),
              (std::vector<std::string>{"format", "version", "task", "tagType", "tags"}));
    EXPECT_EQ(keysOf(file["task"]), taskKeys);
    ASSERT_FALSE(file["tags"].empty());
    for (const Json& tag : file["tags"]) EXPECT_EQ(keysOf(tag), tagKeys) << tag["zjbName"];
    EXPECT_EQ(file["task"]["zjloginpage"], U8(s.loginPage));
    EXPECT_EQ(file["task"]["zjabsurl"], U8(s.absUrl));
    EXPECT_EQ(file["task"]["zjloginstop"], U8(s.loginStop));

    Result imported = run.Cli({"import", path.string()});
    EXPECT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(imported.err, "");
  }
}

TEST(CliTaskFile, ExportOfAMissingTaskExits4) {
  RunDir run;
  Result result = run.Cli({"export", "3"});
  EXPECT_EQ(result.code, 4);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("3"), std::string::npos);
}

TEST(CliOem, WritesABrandingRecordTheProgramCanOpen) {
  TempDir dir;
  fs::path logo = fs::path(XL_SOURCE_DIR) / "assets/logo.png";
  Result result = RunCli({"--dir", dir.Path().string(), "oem", "--caption", U8(u8"我的采集器"),
                          "--home", "http://home.example/", "--notice",
                          "http://notice.example/n.html", "--logo", logo.string()});
  ASSERT_EQ(result.code, 0) << result.err;
  auto record = ReadBrandingRecord(GbkName(dir / "OEM.edb"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->caption, "我的采集器");
  EXPECT_EQ(record->homePage, "http://home.example/");
  EXPECT_EQ(record->noticePage, "http://notice.example/n.html");
  EXPECT_EQ(record->logo, ReadFileBytes(logo));

  result = RunCli({"oem", "--caption", "c", "--home", "h", "--notice", "n", "--logo", logo.string(),
                   "--out", (dir / "other.edb").string()});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_TRUE(ReadBrandingRecord(GbkName(dir / "other.edb")).has_value());

  result = RunCli({"oem", "--caption", "c", "--home", "h", "--notice", "n", "--logo",
                   (dir / "missing.png").string(), "--out", (dir / "third.edb").string()});
  EXPECT_EQ(result.code, 3);
  EXPECT_FALSE(fs::exists(dir / "third.edb"));
}

}  // namespace
}  // namespace xl::test
