/*
 * Helpers for GUI tests: PNG bytes made in memory, screen captures read through GDK functions
 * looked up at run time, capture comparison, and the AppTest fixture. SetUp makes a run directory
 * for each test, makes it current and builds the process state on it. Open routes the window's
 * message, question, announce and endProcess seams into the fixture's vectors. CloseWindow and
 * TearDown wait until the window is really deleted before the state is reset and the directory
 * removed. The row, tool and menu helpers send the same events a click would.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>
#include <wx/weakref.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app_fixture.hpp"
#include "gui_test_main.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"
#include "widgets/chinese_ui.hpp"
#include "widgets/wx_text.hpp"

namespace xl::testing {
namespace fs = std::filesystem;

Bytes MakePng(int w, int h) {
  wxImage image(w, h);
  image.SetRGB(wxRect(0, 0, w, h), 30, 120, 200);
  wxMemoryOutputStream out;
  image.SaveFile(out, wxBITMAP_TYPE_PNG);
  // Sized from the stream's length, so the bytes are exactly the encoded PNG.
  Bytes bytes(out.GetLength(), '\0');
  out.CopyTo(bytes.data(), bytes.size());
  return bytes;
}

namespace {

template <typename F>
F Gtk(const char* name) {
  // Searches the libraries already loaded into the process; the result is null when the symbol is
  // absent, so every caller checks before calling.
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

std::string CaptureShown(wxWindow* window) {
  using Root = void* (*)();
  using FromWindow = void* (*)(void*, int, int, int, int);
  using Int = int (*)(void*);
  using Pixels = unsigned char* (*)(void*);
  using Unref = void (*)(void*);
  // Static, so each lookup happens once per process.
  static const auto root = Gtk<Root>("gdk_get_default_root_window");
  static const auto grab = Gtk<FromWindow>("gdk_pixbuf_get_from_window");
  static const auto rowstride = Gtk<Int>("gdk_pixbuf_get_rowstride");
  static const auto channels = Gtk<Int>("gdk_pixbuf_get_n_channels");
  static const auto pixels = Gtk<Pixels>("gdk_pixbuf_get_pixels");
  static const auto unref = Gtk<Unref>("g_object_unref");
  if (!root || !grab || !rowstride || !channels || !pixels || !unref) return {};
  const wxPoint at = window->ClientToScreen(wxPoint(0, 0));
  const wxSize size = window->GetClientSize();
  // Grabs from the root window at the client area's screen position, so the result is what the
  // screen shows there, not what the window believes it drew.
  void* pixbuf = grab(root(), at.x, at.y, size.x, size.y);
  if (!pixbuf) return {};
  std::string rgb;
  const int stride = rowstride(pixbuf);
  const int n = channels(pixbuf);
  const unsigned char* data = pixels(pixbuf);
  for (int y = 0; y < size.y; ++y) {
    for (int x = 0; x < size.x; ++x) {
      // Rows start at y * stride because rows may be padded, and only three channels are copied,
      // so alpha is dropped: a 2x1 area with 4 channels gives 6 bytes.
      rgb.append(reinterpret_cast<const char*>(data + y * stride + x * n), 3);
    }
  }
  unref(pixbuf);
  return rgb;
}

void SaveCapture(wxWindow* window, const std::string& pixels, const std::string& pngPath) {
  const wxSize size = window->GetClientSize();
  // The size must be exactly width * height * 3, the layout of wxImage data; an empty or stale
  // capture writes nothing.
  if (pixels.size() != static_cast<std::size_t>(size.x * size.y * 3)) return;
  wxImage image(size.x, size.y);
  std::copy(pixels.begin(), pixels.end(), image.GetData());
  image.SaveFile(wxString::FromUTF8(pngPath), wxBITMAP_TYPE_PNG);
}

int DifferingPixels(const std::string& a, const std::string& b) {
  // Captures of different sizes count every pixel of the longer one: 300 and 600 bytes give 200.
  if (a.size() != b.size()) return static_cast<int>(std::max(a.size(), b.size()) / 3);
  int differing = 0;
  for (std::size_t i = 0; i + 2 < a.size(); i += 3) {
    for (std::size_t c = i; c < i + 3; ++c) {
      // A pixel counts once if any channel differs by more than 8: 10 against 19 counts, 10
      // against 18 does not.
      if (std::abs(int(static_cast<unsigned char>(a[c])) - int(static_cast<unsigned char>(b[c]))) >
          8) {
        ++differing;
        break;
      }
    }
  }
  return differing;
}

void PaintPending(wxWindow* window) {
  using ProcessAll = void (*)();
  using Flush = void (*)();
  static const auto process = Gtk<ProcessAll>("gdk_window_process_all_updates");
  static const auto flush = Gtk<Flush>("gdk_flush");
  window->Update();
  // Each GDK function runs only if it was found.
  if (process) process();
  if (flush) flush();
}

void AppTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Suite, test name and process id keep parallel runs from sharing a directory.
  dir_ = fs::temp_directory_path() / (std::string("xl_app_") + info->test_suite_name() + "_" +
                                      info->name() + "_" + std::to_string(::getpid()));
  // Clears anything left by an earlier run with the same name.
  fs::remove_all(dir_);
  fs::create_directories(dir_ / "User");
  oldDir_ = fs::current_path();
  fs::current_path(dir_);  // the program makes the run directory current
  state_ = std::make_unique<ProcessState>(GbkName(dir_));
}

void AppTest::TearDown() {
  CloseWindow();
  // Every window closed by the test is gone before the process state it
  // speaks to in its destructor.
  PumpUntil([] { return wxPendingDelete.IsEmpty(); }, 10000);
  state_.reset();
  // The old directory is made current again before this one is removed.
  fs::current_path(oldDir_);
  fs::remove_all(dir_);
}

void AppTest::WriteBranding(const BrandingRecord& record) {
  ASSERT_TRUE(WriteBrandingRecord(GbkName(dir_ / "OEM.edb"), record));
}

void AppTest::WriteDefaultBranding() {
  BrandingRecord record;
  record.caption = "测试采集器";
  record.homePage = "home.html";
  record.logo = MakePng(100, 40);
  record.noticePage = "notice.html";
  WriteBranding(record);
}

void AppTest::CreateDatabase() {
  ASSERT_TRUE(CreateTaskDatabase(GbkName(dir_ / "User/MDB.mdb")));
}

Text AppTest::AddTaskRow(const TaskRecord& task, const std::vector<TagRecord>& tags) {
  TaskStore store;
  EXPECT_TRUE(store.Open(GbkName(dir_ / "User/MDB.mdb")));
  // EXPECT rather than ASSERT, so a failure is recorded and the id is still returned.
  EXPECT_TRUE(store.Execute(InsertTask(task)));
  const Text id = store.LastInsertId();
  for (const TagRecord& tag : tags) EXPECT_TRUE(store.Execute(InsertTag(id, tag)));
  return id;
}

void AppTest::WriteRunLog(std::string_view bytes) {
  ASSERT_TRUE(WriteWholeFile(GbkName(dir_ / "日志.log"), {bytes}));
}

Bytes AppTest::ReadRunLog() const {
  return ReadWholeFile(GbkName(dir_ / "日志.log"));
}

MainWindow* AppTest::Open(bool browsers) {
  MessageSeam seam = [this](wxWindow*, const wxString& text, const wxString& title) {
    messages_.push_back({text, title});
    // Called after the push, so the callback sees the stored copy.
    if (onMessage_) onMessage_(messages_.back());
  };
  window_ = OpenMainWindow(*state_, seam, MainWindow::Options{browsers});
  if (window_) {
    // The seams are set before WaitForRunLog, so anything said during that wait is recorded.
    window_->endProcess = [this] { ++endProcessCalls_; };
    window_->askQuestion = [this](wxWindow*, const wxString& text, const wxString& title) {
      questions_.push_back({text, title});
      return answer_;
    };
    window_->announce = [this](const wxString& text) { announced_.push_back(text); };
    window_->WaitForRunLog();
    Pump(20);
  }
  return window_;
}

void AppTest::CloseWindow() {
  if (!window_) return;
  // Gone for good before the test's process state is: the window's
  // destructor still speaks to the state's web session.
  wxWeakRef<MainWindow> window(window_);
  // Destroy only schedules deletion; the weak reference turns null once the window is actually
  // deleted.
  window_->Destroy();
  window_ = nullptr;
  PumpUntil([&] { return !window; }, 10000);
  Pump(10);
}

void AppTest::FocusRow(int row) {
  window_->超级列表框1->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                     wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

void AppTest::ClickTool(int index) {
  // Tool ids are kToolBase + index; ChooseMenu uses the same base but sends the event to the
  // window, not the toolbar.
  wxCommandEvent click(wxEVT_TOOL, MainWindow::kToolBase + index);
  click.SetEventObject(window_->工具条1);
  window_->工具条1->ProcessWindowEvent(click);
}

void AppTest::ChooseMenu(int index) {
  wxCommandEvent choice(wxEVT_MENU, MainWindow::kToolBase + index);
  choice.SetEventObject(window_);
  window_->ProcessWindowEvent(choice);
}

std::vector<wxString> AppTest::ListColumn(int column) const {
  std::vector<wxString> texts;
  for (int i = 0; i < window_->超级列表框1->GetItemCount(); ++i) {
    texts.push_back(window_->超级列表框1->GetItemText(i, column));
  }
  return texts;
}

}  // namespace xl::testing

int main(int argc, char** argv) {
  // Scroll bars that fade in and out would make two captures of the same
  // text differ.
  setenv("GTK_OVERLAY_SCROLLING", "0", 1);
  // Where Chinese labels are hardest: GTK's own texts follow the locale, C.
  setenv("LC_ALL", "C.UTF-8", 1);
  // LANGUAGE could otherwise take precedence over LC_ALL when gettext picks a translation.
  unsetenv("LANGUAGE");
  return xl::testing::RunGuiTests(argc, argv, [] { xl::UseChineseTranslations(); });
}
