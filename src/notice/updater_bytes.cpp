// The updater program's bytes, taken whole into this program when it is
// built (XL_UPDATER_FILE names the built updater). Hidden symbols: reached
// PC-relative, so the block needs no relocation.
#include "notice/update_window.hpp"

asm(".section .rodata,\"a\",@progbits\n"
    ".balign 16\n"
    ".global xl_stored_updater_begin\n"
    ".hidden xl_stored_updater_begin\n"
    "xl_stored_updater_begin:\n"
    ".incbin \"" XL_UPDATER_FILE
    "\"\n"
    ".global xl_stored_updater_end\n"
    ".hidden xl_stored_updater_end\n"
    "xl_stored_updater_end:\n"
    ".previous\n");

extern "C" const char xl_stored_updater_begin[];
extern "C" const char xl_stored_updater_end[];

namespace xl {

std::string_view StoredUpdaterBytes() {
  return std::string_view(
      xl_stored_updater_begin,
      static_cast<std::size_t>(xl_stored_updater_end - xl_stored_updater_begin));
}

}  // namespace xl
