#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include <chrono>
#include <thread>

#include "app/wx_text.hpp"
#include "app_fixture.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl::testing {
namespace fs = std::filesystem;

void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
    wxTheApp->ProcessIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

Bytes MakePng(int w, int h) {
  wxImage image(w, h);
  image.SetRGB(wxRect(0, 0, w, h), 30, 120, 200);
  wxMemoryOutputStream out;
  image.SaveFile(out, wxBITMAP_TYPE_PNG);
  Bytes bytes(out.GetLength(), '\0');
  out.CopyTo(bytes.data(), bytes.size());
  return bytes;
}

void AppTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  dir_ = fs::temp_directory_path() / (std::string("xl_app_") + info->test_suite_name() + "_" +
                                      info->name() + "_" + std::to_string(::getpid()));
  fs::remove_all(dir_);
  fs::create_directories(dir_ / "User");
  oldDir_ = fs::current_path();
  fs::current_path(dir_);  // the program makes the run directory current
  state_ = std::make_unique<ProcessState>(GbkName(dir_));
}

void AppTest::TearDown() {
  CloseWindow();
  state_.reset();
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
    if (onMessage_) onMessage_(messages_.back());
  };
  window_ = OpenMainWindow(*state_, seam, MainWindow::Options{browsers});
  if (window_) Pump(20);
  return window_;
}

void AppTest::CloseWindow() {
  if (!window_) return;
  window_->Destroy();
  window_ = nullptr;
  Pump(10);
}

void AppTest::FocusRow(int row) {
  window_->超级列表框1->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                     wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

void AppTest::ClickTool(int index) {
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

// A GUI application object for the whole test program, with an active event
// loop so that the window host's event pumping works as in the program.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv)) {
    fprintf(stderr, "cannot initialise wxWidgets (no display?)\n");
    return 1;
  }
  wxTheApp->CallOnInit();
  wxInitAllImageHandlers();
  // A failed wx assertion would open a dialog and hang the run: it fails the
  // test instead.
  wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                        const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "wx assertion " << cond.utf8_string() << " in " << func.utf8_string() << ": "
        << msg.utf8_string();
  });
  int result = 0;
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    result = RUN_ALL_TESTS();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
