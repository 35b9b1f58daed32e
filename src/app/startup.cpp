// The start-up sequence, run once the main window's controls exist and
// before it is shown. There is no skin library, so its step is skipped.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>

#include "app/main_window.hpp"
#include "app/schedule_page.hpp"
#include "store/branding.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"
#include "widgets/wx_text.hpp"

namespace xl {
namespace {

// The last lines of the run log file (up to about 64 KB, from a line's
// start). A pipe or a device in its place is not waited on: the full read
// that follows says why it cannot serve.
Text RunLogTail(const Text& fileName) {
  constexpr off_t kTail = 64 * 1024;
  const int fd = OpenRegularFile(OsPath(fileName), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Text();
  struct stat st {};
  const off_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  const off_t from = std::max<off_t>(0, size - kTail);
  Text tail(static_cast<std::size_t>(size - from), '\0');
  std::size_t got = 0;
  while (got < tail.size()) {
    const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, from + off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  tail.resize(got);
  if (from > 0) {
    const std::size_t lineStart = tail.find('\n');
    tail.erase(0, lineStart == Text::npos ? tail.size() : lineStart + 1);
  }
  return tail;
}

// The logo's picture box is 127 x 49; larger pictures are scaled down.
wxBitmap LogoBitmap(const Bytes& bytes) {
  if (bytes.empty()) return wxNullBitmap;
  wxMemoryInputStream in(bytes.data(), bytes.size());
  wxImage image;
  {
    wxLogNull quiet;  // an undecodable picture just leaves the logo area empty
    if (!image.LoadFile(in, wxBITMAP_TYPE_ANY) || !image.IsOk()) return wxNullBitmap;
  }
  const double scale = std::min({1.0, 127.0 / image.GetWidth(), 49.0 / image.GetHeight()});
  if (scale < 1.0) {
    image.Rescale(std::max(1, int(image.GetWidth() * scale)),
                  std::max(1, int(image.GetHeight() * scale)), wxIMAGE_QUALITY_HIGH);
  }
  return wxBitmap(image);
}

}  // namespace

bool MainWindow::RunStartup() {
  return RunStartup(ReadBrandingRecord(state_.BrandingPath()));
}

bool MainWindow::RunStartup(const std::optional<BrandingRecord>& branding) {
  if (!branding) {
    Message(L"无法打开品牌记录文件：" + ToWx(state_.BrandingPath()) + L"\n程序将退出。");
    return false;
  }
  图片框1->SetBitmap(LogoBitmap(branding->logo));
  SetTitle(ToWx(branding->caption));
  state_.homePage = branding->homePage;
  state_.noticePage = branding->noticePage;
  updateService = branding->updateService;
  updateKey = branding->updateKey;
  超文本浏览框1->Navigate(ToWx(state_.homePage));

  // User/ holds the back-end passwords and cookies: its owner's alone, also
  // when an older version made it readable (before SQLite makes a journal).
  std::string ignored;
  NarrowUserFolder(state_.runDir, &ignored);
  if (!state_.store.Open(state_.DatabasePath())) {
    Message(L"连接数据库失败！");
    编辑框1->ShowLog();  // the history is not read: the box starts empty
    return true;
  }
  LoadTaskList();
  LoadRunLog();
  schedulePage->Load();
  NoticeWindow::Options notice;
  notice.browser = noticeBrowser;
  noticeWindow = new NoticeWindow(this, ToWx(state_.noticePage), notice);
  return true;
}

MainWindow* OpenMainWindow(ProcessState& state, MessageSeam message, MainWindow::Options options) {
  // Deriving the record's key takes a noticeable moment: it is done while
  // the window's controls are being made. Nothing of the record is applied
  // before the controls exist, so the order of the start-up is unchanged.
  std::future<std::optional<BrandingRecord>> branding = std::async(
      std::launch::async, [path = state.BrandingPath()] { return ReadBrandingRecord(path); });
  auto* window = new MainWindow(state, std::move(message), options);
  if (!window->RunStartup(branding.get())) {
    window->Destroy();
    return nullptr;
  }
  window->Show();
  window->ShowRunLogWhenRead();
  // The web engine takes a few hundred milliseconds to start: the welcome
  // page's browser is made right after the window is on screen.
  window->CallAfter([window] { window->超文本浏览框1->Window(); });
  return window;
}

void MainWindow::LoadRunLog() {
  // Reading a long history takes a while: it runs on its own thread while
  // the window appears. Meanwhile the box shows the last lines of the file,
  // which is what it shows at the end once the whole history is in. Nothing
  // else touches the history or the journal until WaitForRunLog has shown
  // it; the box takes no typing before.
  编辑框1->ShowTail(RunLogTail(state_.log.FileName()));
  runLog_ = std::async(std::launch::async,
                       [&log = state_.log, &journal = state_.journal, &cancel = cancelRunLog_] {
                         return ReadRunLog(log, journal, cancel);
                       });
}

MainWindow::RunLogRead MainWindow::ReadRunLog(ProgressLog& log, PublishJournal& journal,
                                              const std::atomic<bool>& cancel) {
  RunLogRead read;
  read.loaded = log.Load(&cancel);
  if (cancel || !read.loaded) return read;  // nothing is written over a history not read
  // Articles an earlier run published or left in doubt when it ended
  // abruptly: their published lines join the history before it is shown.
  read.reconciled = journal.Reconcile(log, true);
  // Indexed in steps, so a close meanwhile is not kept waiting.
  const std::string_view text = log.WholeText();
  constexpr std::size_t kStep = 8 << 20;
  for (std::size_t upTo = 0; upTo < text.size() && !cancel;) {
    upTo = std::min(text.size(), upTo + kStep);
    read.lines.Grew(text.substr(0, upTo));
  }
  // What reading and indexing left with the allocator goes back to the
  // system rather than staying beside a history of hundreds of megabytes.
  if (!cancel) malloc_trim(0);
  return read;
}

void MainWindow::ShowRunLogWhenRead() {
  // Polled, so the window stays responsive while the history is read.
  runLogPoll_.SetOwner(this);
  Bind(
      wxEVT_TIMER,
      [this](wxTimerEvent&) {
        if (!runLog_.valid() ||
            runLog_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
          runLogPoll_.Stop();
          WaitForRunLog();
        }
      },
      runLogPoll_.GetId());
  runLogPoll_.Start(20);
}

void MainWindow::WaitForRunLog() {
  if (!runLog_.valid()) return;
  RunLogRead read = runLog_.get();
  historyRead_ = read.loaded;
  编辑框1->ShowLog(std::move(read.lines));
  if (!read.loaded) {
    Message(L"运行记录无法读取，任务不能开始：" + ToWx(state_.log.LoadError()) +
            L"\n请让本程序能读取该文件后重新启动。");
  }
  if (read.loaded && !state_.journal.LoadError().empty()) {
    // The doubts are unknown: a run would stop at its first article.
    Message(L"运行记录无法读取，任务不能开始：" + ToWx(state_.journal.LoadError()) +
            L"\n请让本程序能读取该文件后重新启动。");
  } else if (read.loaded && !read.reconciled) {
    Message(L"运行记录无法保存：" + ToWx(state_.journal.LastError()));
  }
}

}  // namespace xl
