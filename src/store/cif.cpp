// cif.ini: one setting per task that is not a database column, the tag that
// receives random keywords ("全部": every tag).
#include "store/task_store.hpp"
#include "text/ini.hpp"

namespace xl {
namespace {

constexpr std::string_view kSection = "配置";

Text TagTypeKey(std::string_view task) {
  return Text(task) + "标签类型";
}

}  // namespace

Text ReadTagType(std::string_view iniFile, std::string_view task) {
  return ReadIniValue(iniFile, kSection, TagTypeKey(task));
}

Text ReadTagType(IniFileCache& ini, std::string_view task) {
  return ini.Read(kSection, TagTypeKey(task));
}

bool WriteTagType(std::string_view iniFile, std::string_view task, std::string_view value) {
  return WriteIniValue(iniFile, kSection, TagTypeKey(task), value);
}

}  // namespace xl
