// libFuzzer target over the publish journal's reader: the input chooses the
// records (written with the journal's own calls), the damage to one byte
// range of the file, and the journal reads it again. Besides crashes and
// undefined behaviour it runs the differential check of the unit test
// (tests/engine/journal_damage_model.hpp): every record the damage left
// whole is still read, nothing is made up, damage is reported.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/journal_damage_model.hpp"
#include "text/paths.hpp"

namespace {

// Choices taken from the input, two bytes each; 0 once it runs out.
class InputChoices {
 public:
  InputChoices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t operator()(size_t bound) {
    if (bound <= 1) return 0;
    size_t value = 0;
    for (int i = 0; i < 2 && at_ < size_; ++i) value = value << 8 | data_[at_++];
    return value % bound;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The directory the rounds write in, made at the first round and removed
// when the fuzzer ends.
class WorkDirectory {
 public:
  WorkDirectory() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "xl-journal-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
    name_ = xl::GbkName(path_);
  }
  ~WorkDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const xl::Text& Name() const { return name_; }

 private:
  std::filesystem::path path_;
  xl::Text name_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputChoices choices(data, size);
  const xl::journal_model::Pick pick = [&choices](size_t bound) { return choices(bound); };
  // Compactions wait for the disk: one round in eight.
  const bool compact = size > 0 && data[0] % 8 == 0;
  static const WorkDirectory dir;
  const xl::Text failure = xl::journal_model::CheckOnce(dir.Name(), pick, compact);
  if (!failure.empty()) {
    std::fwrite(failure.data(), 1, failure.size(), stderr);
    std::abort();
  }
  return 0;
}
