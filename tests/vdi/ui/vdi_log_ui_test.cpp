// The VDI view's log page through the real main window under Xvfb, reading the lab
// controller's logs over a root session: the catalogue's order and kinds, the tail and cat
// forms, the request-id filter and its refusal, the URL trace, the export, the catalogue
// download from a local HTTP server, the job list and the traced job's terminal.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/activityindicator.h>
#include <wx/choice.h>
#include <wx/fdrepdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/listctrl.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include "app/globals.h"
#include "app/gui_thread.h"
#include "app/ui/MyMainPnl.h"
#include "app/ui/Myframe.h"
#include "gui/harness.h"
#include "kit/CheckIntCtrl.h"
#include "kit/mButton.h"
#include "kit/mChoice.h"
#include "kit/mLabelBook.h"
#include "kit/mListCtrl.h"
#include "kit/mPlateButton.h"
#include "kit/mSTC.h"
#include "kit/questions.h"
#include "ssh/lab_env.h"
#include "ssh/ssh_client.h"
#include "support/local_port.h"
#include "support/temp_dir.h"
#include "vdi/ui/api_trace_dlg.h"
#include "vdi/ui/vdi_log_panel.h"
#include "vdi/ui/vdi_panel.h"
#include "vdi/vdi_db.h"
#include "workspace/ui/file_viewer.h"
#include "workspace/ui/scp_panel.h"

namespace harbix::vdi::ui {
namespace {

using namespace std::chrono_literals;
using test::LabEnv;

const LabEnv& env() { return LabEnv::get(); }
wxString u8(const char* s) { return wxString::FromUTF8(s); }

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    gui::settle();
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Answers every message dialog (the kit's boxes and the warning) with OK, keeping their texts.
class Messages : public wxTimer {
 public:
  Messages() { Start(20); }
  void Notify() override {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<wxGenericMessageDialog*>(w); d && d->IsModal() && !d->IsBeingDeleted()) {
        shown.push_back(std::string(d->GetMessage().utf8_str()));
        d->EndModal(wxID_OK);
      }
  }
  std::vector<std::string> shown;
};

// Answers the first modal dialog of type D with `answer` after `fill` ran on it.
template <class D>
class Answer : public wxTimer {
 public:
  explicit Answer(std::function<void(D&)> fill, int answer = wxID_OK) : fill_(std::move(fill)), answer_(answer) {
    Start(20);
  }
  void Notify() override {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<D*>(w); d && d->IsModal()) {
        fill_(*d);
        d->EndModal(answer_);
        Stop();
        return;
      }
  }

 private:
  std::function<void(D&)> fill_;
  int answer_;
};

// python3's own HTTP server on 127.0.0.1 serving `root`, ended by its pid.
class LocalHttp {
 public:
  explicit LocalHttp(const std::filesystem::path& root) : port_(test::free_local_port()) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string port = std::to_string(port_), dir = root.string();
      ::execlp("python3", "python3", "-m", "http.server", port.c_str(), "--bind", "127.0.0.1", "--directory",
               dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !accepts(); ++i) std::this_thread::sleep_for(25ms);
  }
  ~LocalHttp() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  bool accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }
  int port_;
  pid_t pid_ = -1;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class VdiLogUi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env().up()) GTEST_SKIP() << "the lab is not up";
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    test::write_file("config.ini", "[ssh]\ntimeout = 10\nmax_thread = 4\n\n[deskora]\nwssh_port = " +
                                       std::to_string(test::free_local_port()) + "\n\n");
    test::write_file("loglist.json", catalogue_);
    frame = new app::ui::Myframe(start_server_);
    frame->SetSize(0, 0, 1260, 900);  // the whole tool row on screen, for the pointer
    frame->Show();
    gui::settle(frame);
    app::globals.vdi_mysql_pwd = env()["LAB_MYSQL_PWD"];
    app::globals.catalogue_server = "";
    view = dynamic_cast<vdi_panel*>(frame->mainPnl->panel_vdi);
    ASSERT_NE(view, nullptr);
    page = view->log_panel;
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(view->pages.at(4), page) << "the page sits in the \"日志\" slot";
    // The page change checks the database: the lab's, so the view stays.
    view->vdi_db->set_host(env()["LAB_MYSQL_HOST"]);
    frame->mainPnl->SwitchToVDI();
    view->lb->SetSelection(4);
    gui::settle(frame);
  }
  void TearDown() override {
    if (view) {
      view->vdi_conn->close();
      view->vdi_db->disconnect();
    }
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    gui::settle();
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
  }

  // A root session on the controller's container port, and every command the page sends.
  void connect() {
    auto& c = *view->vdi_conn;
    c.host = env()["LAB_CONTROLLER"];
    c.port = ssh::Port(env().port("LAB_DOCKER_PORT"));
    c.username = std::string("root");
    c.password = env()["LAB_ROOT_PWD"];
    app::GuiWaitAllowed set_up;  // the test's own login, before it drives the page
    c.connect();
    view->vdi_db->set_host(env()["LAB_MYSQL_HOST"]);
    page->run = [this, conn = view->vdi_conn](const std::string& command) {
      {
        std::lock_guard lock(sent_mutex_);
        sent_.push_back(command);
      }
      return conn->recv(command);
    };
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(sent_mutex_);
    return sent_;
  }
  std::string remote(const std::string& command) {
    app::GuiWaitAllowed check;  // the test reading the controller for itself
    return view->vdi_conn->recv(command);
  }
  std::string shown() const {
    const wxCharBuffer raw = page->stc->GetTextRaw();
    return std::string(raw.data(), raw.length());
  }
  void click(wxWindow* w) {
    gui::click(w, wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2));
    gui::settle();
  }
  void click_row(kit::mListCtrl* list, long row) {
    wxRect r;
    ASSERT_TRUE(list->GetItemRect(row, r));
    gui::click(list, r.GetPosition() + wxPoint(20, r.height / 2));
    gui::settle();
  }
  std::vector<std::string> choices() const {
    std::vector<std::string> out;
    for (unsigned i = 0; i < page->log_choice->choice->GetCount(); ++i)
      out.emplace_back(page->log_choice->choice->GetString(i).utf8_str());
    return out;
  }
  void query() {
    click(page->bt_query);
    ASSERT_TRUE(wait_until([&] { return !page->fetching(); }));
  }

  bool start_server_ = false;  // the web terminal server, for the job terminal
  std::string catalogue_ =
      R"({"z 存储": ["/var/log/vdi/compute.log", "/var/log/vdi/db.log"], "a 空": [], "m": ["/x/1.log"]})";
  test::TempDir dir_;
  test::ScopedEnv data_{"HARBIX_DATA_DIR", (dir_ / "keys").string()};
  std::filesystem::path old_cwd_;
  app::ui::Myframe* frame = nullptr;
  vdi_panel* view = nullptr;
  vdi_log_panel* page = nullptr;
  std::mutex sent_mutex_;
  std::vector<std::string> sent_;
};

TEST_F(VdiLogUi, KindsInFileOrderAndChoosingOneOffersItsLogs) {
  auto* list = page->kind_list;
  ASSERT_EQ(list->GetItemCount(), 3);
  EXPECT_EQ(list->GetItemText(0), u8("z 存储"));
  EXPECT_EQ(list->GetItemText(1), u8("a 空"));
  EXPECT_EQ(list->GetItemText(2), u8("m"));
  click_row(list, 0);
  EXPECT_EQ(choices(), (std::vector<std::string>{"/var/log/vdi/compute.log", "/var/log/vdi/db.log"}));
  EXPECT_EQ(page->log_choice->GetStringSelection(), u8("/var/log/vdi/compute.log"));
  click_row(list, 1);
  EXPECT_TRUE(choices().empty()) << "a kind without logs leaves the choice empty";

  // A broken file empties the list on refresh; the page still works.
  test::write_file("loglist.json", "{\"a\": [");
  click(page->bt_refresh);
  EXPECT_EQ(list->GetItemCount(), 0);
}

TEST_F(VdiLogUi, TailAndCatFormsShowTheControllersLogStyled) {
  connect();
  const std::string whole = remote("cat /var/log/vdi/db.log");
  ASSERT_GT(lines_of(whole).size(), 30u);
  click_row(page->kind_list, 0);
  page->log_choice->choice->SetSelection(1);  // db.log: ends in ERROR without a line end

  struct Case {
    bool tail;
    long lines;
    std::string command;
    std::string text;
  } cases[] = {
      {true, 200, "tail -n 200 '/var/log/vdi/db.log'", whole},
      {false, 200, "cat '/var/log/vdi/db.log'", whole},
      {true, 2, "tail -n 2 '/var/log/vdi/db.log'", whole.substr(whole.rfind("桌面 ERROR"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    page->tail_lines->cb->SetValue(c.tail);
    page->tail_lines->int_->SetValue(std::to_string(c.lines));
    sent_.clear();
    query();
    EXPECT_EQ(sent(), std::vector<std::string>{c.command});
    ASSERT_EQ(shown(), c.text);
    EXPECT_TRUE(page->bt_query->IsEnabled());
    EXPECT_FALSE(page->ai->IsShown());
    // The Chinese line: its ERROR starts at byte 7 of the line and spans 5 bytes.
    const int line = int(shown().find("桌面 ERROR"));
    EXPECT_EQ(page->stc->GetStyleAt(line + 6), 0);
    for (int i = 7; i < 12; ++i) EXPECT_EQ(page->stc->GetStyleAt(line + i), kErrorStyle) << i;
    EXPECT_EQ(page->stc->GetStyleAt(line + 12), 0);
    // The last word of the text, without a line end.
    const int end = int(shown().size());
    for (int i = end - 5; i < end; ++i) EXPECT_EQ(page->stc->GetStyleAt(i), kErrorStyle) << i;
    EXPECT_EQ(page->stc->GetStyleAt(end - 6), 0);
  }
  const auto warning = shown().find("WARNING");
  if (warning != std::string::npos) {
    EXPECT_EQ(page->stc->GetStyleAt(int(warning)), kWarningStyle);
  }

  // A path typed into the custom field, with Enter.
  sent_.clear();
  page->tail_lines->cb->SetValue(false);
  page->custom_path->SetValue("/var/log/vdi/kelpa-agent.log");
  wxCommandEvent enter(wxEVT_TEXT_ENTER, page->custom_path->GetId());
  page->custom_path->GetEventHandler()->ProcessEvent(enter);
  ASSERT_TRUE(wait_until([&] { return !page->fetching(); }));
  EXPECT_EQ(sent(), std::vector<std::string>{"cat '/var/log/vdi/kelpa-agent.log'"});
  EXPECT_EQ(shown(), remote("cat /var/log/vdi/kelpa-agent.log"));
}

TEST_F(VdiLogUi, RequestIdFilterShowsItsLinesAndRefusesAQuoteWithoutSending) {
  connect();
  click_row(page->kind_list, 0);
  const std::string log = remote("cat /var/log/vdi/compute.log");
  const auto at = log.find("[req-");
  ASSERT_NE(at, std::string::npos);
  const std::string req = log.substr(at + 1, log.find(']', at) - at - 1);

  {
    Answer<workspace::ui::mInputDlg> fill([&](workspace::ui::mInputDlg& d) {
      EXPECT_EQ(d.GetTitle(), u8("筛选seq"));
      d.input->SetValue(wxString::FromUTF8(req));
    });
    click(page->bt_filter);
    ASSERT_TRUE(wait_until([&] { return !page->fetching(); }));
  }
  EXPECT_EQ(sent(), std::vector<std::string>{"grep --text '" + req + "' '/var/log/vdi/compute.log'"});
  const auto lines = lines_of(shown());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(req), std::string::npos);

  const std::string before = shown();
  for (const char* bad : {"req-1' /etc/shadow '", "req 1"}) {
    SCOPED_TRACE(bad);
    sent_.clear();
    Messages messages;
    Answer<workspace::ui::mInputDlg> fill([&](workspace::ui::mInputDlg& d) { d.input->SetValue(bad); });
    click(page->bt_filter);
    ASSERT_TRUE(wait_until([&] { return !messages.shown.empty(); }, 5s));
    EXPECT_NE(messages.shown[0].find(bad), std::string::npos) << messages.shown[0];
    wait_until([] { return false; }, 1s);
    EXPECT_TRUE(sent().empty()) << "nothing is sent";
    EXPECT_EQ(shown(), before);
    EXPECT_TRUE(page->bt_query->IsEnabled());
  }
  // Cancel does nothing.
  sent_.clear();
  Answer<workspace::ui::mInputDlg> cancel([](workspace::ui::mInputDlg& d) { d.input->SetValue("req-2"); }, wxID_CANCEL);
  click(page->bt_filter);
  wait_until([] { return false; }, 1s);
  EXPECT_TRUE(sent().empty());
}

TEST_F(VdiLogUi, InitTraceOffersThreeLogsAndFetchesTheFirst) {
  connect();
  page->tail_lines->int_->SetValue("200");
  Answer<api_trace_dlg> pick([](api_trace_dlg& d) {
    EXPECT_EQ(d.GetTitle(), u8("url请求错误追踪"));
    EXPECT_EQ(d.list->GetItemCount(), 7);
    EXPECT_EQ(d.list->GetItemText(5), "/init");
    d.list->SetItemState(5, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  });
  gui::click(page->bt_url_trace, wxPoint(10, 8));
  ASSERT_TRUE(wait_until([&] { return !sent().empty() && !page->fetching(); }));
  EXPECT_EQ(choices(), (std::vector<std::string>{"/etc/brann/log/init.log", "/etc/brann/log/console_init.log",
                                                 "/var/log/vdi/db.log"}));
  EXPECT_EQ(page->log_choice->GetStringSelection(), "/etc/brann/log/init.log");
  EXPECT_EQ(sent(), std::vector<std::string>{"tail -n 200 '/etc/brann/log/init.log'"});
  EXPECT_EQ(shown(), remote("cat /etc/brann/log/init.log"));

  // Nothing chosen: nothing happens.
  sent_.clear();
  Answer<api_trace_dlg> none([](api_trace_dlg&) {});
  gui::click(page->bt_url_trace, wxPoint(10, 8));
  wait_until([] { return false; }, 1s);
  EXPECT_TRUE(sent().empty());

  if (const char* shots = std::getenv("HARBIX_SHOTS")) {
    gui::settle(frame);
    gui::save_png(frame, std::filesystem::path(shots) / "vdi-log.png");
  }
}

TEST_F(VdiLogUi, ExportWritesTheShownText) {
  connect();
  page->custom_path->SetValue("/var/log/vdi/compute.log");
  wxCommandEvent enter(wxEVT_TEXT_ENTER, page->custom_path->GetId());
  page->custom_path->GetEventHandler()->ProcessEvent(enter);
  ASSERT_TRUE(wait_until([&] { return !page->fetching(); }));
  ASSERT_FALSE(shown().empty());
  ASSERT_TRUE(page->export_to(dir_ / "out.txt"));
  EXPECT_EQ(test::read_file(dir_ / "out.txt"), shown()) << "the locale's encoding here is UTF-8";
}

TEST_F(VdiLogUi, WrapFindAndTheCatalogueEditorWorkOnTheirTargets) {
  EXPECT_EQ(page->stc->GetWrapMode(), wxSTC_WRAP_NONE);
  click(page->bt_wrap);
  EXPECT_EQ(page->stc->GetWrapMode(), wxSTC_WRAP_WORD);
  click(page->bt_wrap);
  EXPECT_EQ(page->stc->GetWrapMode(), wxSTC_WRAP_NONE);

  auto find_dialogs = [] {
    int n = 0;
    for (wxWindow* w : wxTopLevelWindows) n += dynamic_cast<wxFindReplaceDialog*>(w) && w->IsShown();
    return n;
  };
  click(page->bt_find);
  EXPECT_EQ(find_dialogs(), 1) << "\"查找\" opens the find dialog";

  // The editor shows loglist.json and saves back into it.
  click(page->bt_edit);
  workspace::ui::file_viewer* editor = nullptr;
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* v = dynamic_cast<workspace::ui::file_viewer*>(w)) editor = v;
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->GetTitle(), "loglist.json");
  EXPECT_EQ(std::string(editor->stc->GetText().utf8_str()), catalogue_);
  editor->stc->SetText(wxString::FromUTF8(R"({"改过": ["/var/log/vdi/db.log"]})"));
  editor->save();
  EXPECT_EQ(test::read_file("loglist.json"), R"({"改过": ["/var/log/vdi/db.log"]})");
  EXPECT_EQ(page->kind_list->GetItemCount(), 3) << "reloaded only on refresh";
  click(page->bt_refresh);
  ASSERT_EQ(page->kind_list->GetItemCount(), 1);
  EXPECT_EQ(page->kind_list->GetItemText(0), u8("改过"));
}

TEST_F(VdiLogUi, DownloadReplacesTheCatalogueOnlyWithACatalogue) {
  test::TempDir served;
  std::filesystem::create_directories(served / "harbix");
  LocalHttp http(served.path());
  Messages messages;

  // No server set: refused with a message, file unchanged.
  click(page->bt_download);
  ASSERT_TRUE(wait_until([&] { return messages.shown.size() == 2; }, 5s));
  EXPECT_EQ(messages.shown[0], "是否用线上配置替换本地配置？");
  EXPECT_NE(messages.shown[1].find("日志库服务器"), std::string::npos) << messages.shown[1];
  EXPECT_EQ(test::read_file("loglist.json"), catalogue_);

  app::globals.catalogue_server = http.url();
  struct Case {
    const char* body;  // nullptr: no file on the server
    bool replaces;
    const char* message;
  } cases[] = {
      {nullptr, false, "HTTP 404"},
      {"<html>maintenance</html>", false, ""},
      {R"({"x": "/var/log/vdi/db.log"})", false, ""},
      {"{\"新的\": [\"/var/log/vdi/db.log\"], \"b\": []}\n", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body ? c.body : "404");
    test::write_file("loglist.json", catalogue_);
    std::filesystem::remove(served / "harbix/loglist.json");
    if (c.body) test::write_file(served / "harbix/loglist.json", c.body);
    messages.shown.clear();
    page->download_catalogue();
    EXPECT_TRUE(page->downloading()) << "the download runs on a worker";
    ASSERT_TRUE(wait_until([&] { return !page->downloading() && !kit::questions().open(); }, 20s));
    gui::settle();
    if (c.replaces) {
      EXPECT_TRUE(messages.shown.empty());
      EXPECT_EQ(test::read_file("loglist.json"), c.body);
      ASSERT_EQ(page->kind_list->GetItemCount(), 2) << "reloaded";
      EXPECT_EQ(page->kind_list->GetItemText(0), u8("新的"));
    } else {
      EXPECT_EQ(test::read_file("loglist.json"), catalogue_) << "unchanged";
      ASSERT_EQ(messages.shown.size(), 1u);
      if (*c.message) {
        EXPECT_EQ(messages.shown[0], c.message);
      }
      EXPECT_EQ(page->kind_list->GetItemCount(), 3);
    }
  }
}

TEST_F(VdiLogUi, JobListWithAndWithoutTheRecentLimit) {
  connect();
  click(page->bt_job_trace);
  EXPECT_FALSE(page->log_panel->IsShown());
  EXPECT_TRUE(page->job_panel->IsShown());
  EXPECT_TRUE(page->recent->IsChecked());
  auto listed = [&] { return wait_until([&] { return !page->jobs_loading(); }, 20s); };
  ASSERT_TRUE(listed());
  ASSERT_EQ(page->job_list->GetItemCount(), 50);
  EXPECT_EQ(page->job_list->GetItemText(0, 0), "60");
  EXPECT_EQ(page->job_list->GetItemText(49, 0), "11");
  EXPECT_EQ(page->job_list->GetItemText(0, 2), "2026-12-14 18:00:00");

  page->recent->cb->SetValue(false);
  click(page->bt_job_refresh);
  ASSERT_TRUE(listed());
  ASSERT_EQ(page->job_list->GetItemCount(), 60);
  for (long i = 0; i < 60; ++i) EXPECT_EQ(page->job_list->GetItemText(i, 0), wxString::Format("%ld", 60 - i));

  page->recent->cb->SetValue(true);
  page->recent->int_->SetValue("5");
  click(page->bt_job_refresh);
  ASSERT_TRUE(listed());
  EXPECT_EQ(page->job_list->GetItemCount(), 5);

  click(page->bt_back);
  EXPECT_TRUE(page->log_panel->IsShown());
  EXPECT_FALSE(page->job_panel->IsShown());
}

class VdiLogTerminal : public VdiLogUi {
 protected:
  VdiLogTerminal() { start_server_ = true; }
};

TEST_F(VdiLogTerminal, TraceShowsTheJobsSchedulerLinesInTheTerminal) {
  connect();
  EXPECT_EQ(page->web, nullptr) << "no web engine before the first trace";
  click(page->bt_job_trace);
  ASSERT_GT(page->job_list->GetItemCount(), 0);
  EXPECT_TRUE(
      page->job_url(7).Contains("&totp=clear%3Btl%20/var/log/vdi/vdi-scheduler.log%20%7C%20grep%20job-7#secret="))
      << page->job_url(7);
  page->trace_job(7);
  ASSERT_NE(page->web, nullptr);
  const char* script =
      "(function(){var t=window.velnorTerminal;if(!t)return '';var b=t.buffer.active,o=[];"
      "for(var i=0;i<b.length;i++)o.push(b.getLine(i).translateToString(true));return o.join('\\n');})()";
  wxString screen;
  ASSERT_TRUE(wait_until(
      [&] {
        screen.clear();
        return page->web->RunScript(script, &screen) && screen.Contains("job-7 ") && screen.Contains("finished");
      },
      30s))
      << screen << [&] {
           wxString where;
           page->web->RunScript("location.href + ' | ' + document.body.innerText.slice(0, 300)", &where);
           return std::string(where.utf8_str());
         }();
  EXPECT_TRUE(screen.Contains("job-7 ")) << screen;
  EXPECT_FALSE(screen.Contains("job-8 ")) << "only the traced job's lines";
}

}  // namespace
}  // namespace harbix::vdi::ui
