#include "notice/update_window.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/gdicmn.h>

#include <cerrno>
#include <cstring>

#include "text/paths.hpp"
#include "text/stream.hpp"

extern char** environ;

namespace xl {
namespace {

// The label's font: a CJK serif face (the form's "宋体") whose characters are
// 29 pixels high. Given in fractional points for the screen's resolution:
// GTK rounds a pixel size given directly to whole points.
wxFont SerifFont() {
  const int ppi = wxGetDisplayPPI().y > 0 ? wxGetDisplayPPI().y : 96;
  const double points = 29.0 * 72.0 / ppi;
  for (const wchar_t* face : {L"Noto Serif CJK SC", L"AR PL UMing CN", L"宋体", L"SimSun"}) {
    wxFont font(wxFontInfo(points).Family(wxFONTFAMILY_ROMAN).FaceName(face));
    if (font.IsOk() && font.GetFaceName() == face) return font;
  }
  return wxFont(wxFontInfo(points).Family(wxFONTFAMILY_ROMAN));
}

// The form's face sets its lines hardly taller than its characters; the CJK
// faces here set them about 42 pixels apart, which would push the third line
// under the buttons. Where the label's lines would not fit, they are set
// closer, the characters keeping their size.
void FitLines(wxStaticText* label, int lines) {
  GtkWidget* widget = label->GetHandle();
  if (!widget || !GTK_IS_LABEL(widget)) return;
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, "\xE6\xA3\x80");  // U+68C0, UTF-8
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  const int room = label->GetSize().y;
  if (height <= 0 || height * lines <= room) return;
  PangoAttrList* attributes = pango_attr_list_new();
  // A pixel less than the room: each line is rounded to whole pixels.
  pango_attr_list_insert(attributes,
                         pango_attr_line_height_new(static_cast<double>(room - lines) /
                                                    (static_cast<double>(height) * lines)));
  gtk_label_set_attributes(GTK_LABEL(widget), attributes);
  pango_attr_list_unref(attributes);
}

}  // namespace

UpdateWindow::UpdateWindow(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, L"软件自动更新程序", wxDefaultPosition, wxSize(351, 173),
               wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU) {
  SetSize(351, 173);
  标签1 = new wxStaticText(this, wxID_ANY, L"检测有新版本发布\n请您更新软件最新版\n本正常使用",
                           wxPoint(24, 8), wxSize(296, 96), wxST_NO_AUTORESIZE);
  标签1->SetFont(SerifFont());
  FitLines(标签1, 3);
  按钮1 = new wxButton(this, wxID_ANY, L"更新", wxPoint(48, 112), wxSize(90, 30));
  按钮2 = new wxButton(this, wxID_ANY, L"关闭", wxPoint(192, 112), wxSize(90, 30));
  按钮1->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (onUpdate) onUpdate();
  });
  按钮2->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (IsModal()) {
      EndModal(wxID_CANCEL);
    } else {
      Close();
    }
  });
  Centre(wxBOTH);
}

bool StartDetached(const Text& program, const std::vector<Text>& args) {
  const std::string path = OsPath(program).native();
  std::vector<std::string> words = {path};
  for (const Text& arg : args) words.push_back(OsPath(arg).native());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return error == 0;
}

bool LaunchUpdater(const Text& programDir, const Text& brandingPath,
                   const StartProgramFunction& start, Text* reason) {
  const Text program = JoinPath(programDir, "Auto.exe");
  const std::string path = OsPath(program).native();
  // A left-over Auto.exe goes first: the new file is written whole, never
  // into the old one.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    *reason = std::string("无法删除旧的 Auto.exe：") + std::strerror(errno);
    return false;
  }
  const std::string_view bytes = StoredUpdaterBytes();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) {
    *reason = std::string("无法写入 Auto.exe：") + std::strerror(errno);
    return false;
  }
  const bool whole = WriteAllTo(fd, bytes);
  const bool closed = ::close(fd) == 0;
  if (!whole || !closed) {
    *reason = "无法写入 Auto.exe";
    return false;
  }
  if (!start(program, {"--wait-pid", std::to_string(::getpid()), "--branding", brandingPath})) {
    *reason = "无法启动 Auto.exe";
    return false;
  }
  return true;
}

}  // namespace xl
