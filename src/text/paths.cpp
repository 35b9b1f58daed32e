#include "text/paths.hpp"

#include <system_error>

#include "text/encoding.hpp"

namespace xl {

namespace {

constexpr bool IsLeadByte(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}

// Converts character by character, so one bad sequence does not lose the
// rest of the name.
std::string MixedToUtf8(std::string_view gbk) {
  std::string out;
  size_t run = 0;  // start of the pending run of convertible characters
  size_t i = 0;
  auto flush = [&](size_t end) {
    if (end > run) out += GbkTextToUtf8(gbk.substr(run, end - run));
  };
  while (i < gbk.size()) {
    const size_t k = IsLeadByte(gbk[i]) && i + 1 < gbk.size() ? 2 : 1;
    if (!IsValidGbk(gbk.substr(i, k))) {
      flush(i);
      out.append(gbk.substr(i, k));
      run = i + k;
    }
    i += k;
  }
  flush(gbk.size());
  return out;
}

}  // namespace

std::filesystem::path OsPath(std::string_view gbkName) {
  std::string name =
      IsValidGbk(gbkName) ? std::string(GbkTextToUtf8(gbkName)) : MixedToUtf8(gbkName);
  // Names built as dir + "\" + name keep working: in UTF-8 a 0x5C byte is
  // always the backslash itself, never part of a longer character.
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return std::filesystem::path(std::move(name));
}

Text GbkName(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (native.empty()) return Text();
  Text gbk = Utf8ToGbkText(native);
  return gbk.empty() ? Text(native) : gbk;
}

Text RunDirectory() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Text(".");
  return GbkName(exe.parent_path());
}

Text JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return Text(name);
  Text out(dir);
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace xl
