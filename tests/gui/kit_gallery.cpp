// The kit gallery: every kit control in its states in one window, so that a person can look
// at the whole kit at once. `kit_gallery --screenshot FILE` writes the window as a PNG and
// exits (on a private Xvfb display when none is set); without it the window stays open.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <wx/wx.h>

#include "gui/harness.h"
#include "kit/CheckIntCtrl.h"
#include "kit/DirBrowseButton.h"
#include "kit/FoldPanel.h"
#include "kit/Images.h"
#include "kit/SSH_ULC.h"
#include "kit/look.h"
#include "kit/mBitmapButton.h"
#include "kit/mButton.h"
#include "kit/mChoice.h"
#include "kit/mFocusButton.h"
#include "kit/mGauge.h"
#include "kit/mHyperTreeList.h"
#include "kit/mInput.h"
#include "kit/mLabelBook.h"
#include "kit/mLine.h"
#include "kit/mListCtrl.h"
#include "kit/mPanel.h"
#include "kit/mPlateButton.h"
#include "kit/mRadio.h"
#include "kit/mSTC.h"
#include "kit/mStaticBox.h"
#include "kit/mULC_Report.h"
#include "kit/mtooltip.h"
#include "kit/popups.h"
#include "kit/switch_.h"

using namespace harbix::kit;

namespace {

wxString u(const char* s) { return wxString::FromUTF8(s); }

wxStaticText* heading(wxWindow* parent, const char* text) {
  auto* t = new wxStaticText(parent, wxID_ANY, u(text));
  t->SetFont(program_font(9));
  t->SetForegroundColour(wxColour(41, 128, 185));
  return t;
}

void buttons(wxWindow* p, wxSizer* s) {
  s->Add(heading(p, "mButton 各配色（第二行：悬停/焦点色）"), 0, wxTOP | wxLEFT, 4);
  const char* names[] = {"green", "red", "blue", "yellow", "purple", "deepgreen", "grey",
                         "pink", "deepgrey", "deepyellow", "deepblue", "white"};
  for (int hover = 0; hover < 2; ++hover) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* def = new mButton(p, "Button", wxColour(1, 155, 219), wxSize(78, 26));
    if (hover) def->SetBackgroundColour(def->focusColor);
    row->Add(def, 0, wxALL, 2);
    for (const char* n : names) {
      auto* b = new mButton(p, n, n, wxSize(78, 26), wxID_ANY, 8, std::string(n) == "white" ? "black" : "white");
      if (hover) b->SetBackgroundColour(b->focusColor);
      row->Add(b, 0, wxALL, 2);
    }
    s->Add(row, 0, wxLEFT, 4);
  }
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* icon = new mButton(p, u("连接"), "deepgreen", wxSize(90, 28));
  icon->setBmp("ssh");
  row->Add(icon, 0, wxALL, 2);
  row->Add(new mFocusButton(p, "ls -l /root", wxSize(110, 26), get_image("cmd")), 0, wxALL, 2);
  auto* focused = new mFocusButton(p, u("焦点状态"), wxSize(110, 26), get_image("cmd"));
  focused->SetBackgroundColour(mFocusButton::highlight());
  row->Add(focused, 0, wxALL, 2);
  for (const char* key : {"refresh", "disconnect", "download", "upload", "ssh_back", "file_showall"})
    row->Add(new mBitmapButton(p, key, key), 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
  auto* plate = new mPlateButton(p, "gfs", u("分布式存储"), wxSize(-1, 23));
  plate->set_menu({u("分布式存储检测"), u("bcache监控")});
  row->Add(plate, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
  auto* hovered = new mPlateButton(p, "cluster", u("集群监控"), wxSize(-1, 23));
  hovered->hover = true;
  row->Add(hovered, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
  auto* toggle = new mToggleButton(p, u("自动刷新"));
  toggle->SetPressed(true);
  row->Add(toggle, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
  row->Add(new mToggleButton(p, u("暂停")), 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
  row->Add(new switch_(p, false), 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
  row->Add(new switch_(p, true), 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
  s->Add(row, 0, wxLEFT, 4);
}

void bars(wxWindow* p, wxSizer* s) {
  s->Add(heading(p, "mBitmapButton 竖排：按钮栏 60x40（第三、四个：悬停、按下）与工具箱 60x60"), 0, wxTOP | wxLEFT, 4);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  const std::pair<const char*, const char*> bar[] = {
      {"ssh", "SSH"}, {"sftp", "文件传输"}, {"deskora", "云桌面"}, {"bt_moniter", "系统监控"}, {"split", "分屏显示"},
      {"ssh_only", "精简模式"}, {"tools", "工具箱"}, {"config", "设置"}, {"showlog", "错误日志"}, {"ipmi", "IPMI"},
      {"vdi_refresh", "刷新"}, {"vdi_disconnect", "断开连接"}};
  int i = 0;
  for (const auto& [key, caption] : bar) {
    auto* b = new mBitmapButton(p, key, u(caption), "vertical", wxSize(60, 40));
    b->hover = i == 2;
    b->pressed = i == 3;
    row->Add(b, 0, wxALL, 1);
    ++i;
  }
  row->AddSpacer(12);
  const std::pair<const char*, const char*> tools[] = {
      {"dhcp", "DHCP"}, {"networkscan", "网络扫描"}, {"ftp", "FTP"}, {"md5", "MD5校验"}};
  for (const auto& [key, caption] : tools) row->Add(new mBitmapButton(p, key, u(caption), "vertical", wxSize(60, 60)), 0, wxALL, 1);
  s->Add(row, 0, wxLEFT, 4);
}

void inputs(wxWindow* p, wxSizer* s) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* left = new wxBoxSizer(wxVERTICAL);
  left->Add(heading(p, "mInput / mChoice / mRadio / CheckIntCtrl / DirBrowseButton"), 0, wxBOTTOM, 2);
  left->Add(new mInput(p, wxID_ANY, u("主机"), "192.168.10.11", wxSize(70, -1), wxSize(200, -1)), 0, wxEXPAND | wxBOTTOM, 3);
  left->Add(new mInput(p, wxID_ANY, u("密码"), "secret", wxSize(70, -1), wxSize(200, -1), 12, "#95a5a6", true), 0,
            wxEXPAND | wxBOTTOM, 3);
  auto* disabled = new mInput(p, wxID_ANY, u("端口"), "22", wxSize(70, -1), wxSize(200, -1), 12, "#2980b9");
  disabled->Disable();
  left->Add(disabled, 0, wxEXPAND | wxBOTTOM, 3);
  left->Add(new mChoice(p, u("场景"), {u("教学"), u("办公")}, wxSize(70, -1)), 0, wxEXPAND | wxBOTTOM, 3);
  left->Add(new mRadio(p, {u("传统部署"), u("容器部署")}, std::nullopt, wxDefaultSize, 10), 0, wxEXPAND | wxBOTTOM, 3);
  left->Add(new CheckIntCtrl(p, u("仅查询最近"), u("个任务"), 50), 0, wxBOTTOM, 3);
  auto* dir = new DirBrowseButton(p);
  dir->SetValue("/home/me/Downloads");
  left->Add(dir, 0, wxEXPAND);
  row->Add(left, 0, wxALL, 4);

  auto* mid = new wxBoxSizer(wxVERTICAL);
  mid->Add(heading(p, "mStaticBox / mPanel / mLine"), 0, wxBOTTOM, 2);
  auto* box = new mStaticBox(p, u("连接设置"));
  mid->Add(box, 0, wxEXPAND | wxBOTTOM, 4);
  auto* panel = new mPanel(p, u("服务器信息"));
  panel->Add(new wxStaticText(panel, wxID_ANY, u("CPU：8 核  内存：32G")), 0, wxALL, 4);
  mid->Add(panel, 0, wxEXPAND | wxBOTTOM, 4);
  auto* plain = new mLine(p);
  plain->SetMinSize(wxSize(260, 9));
  mid->Add(plain, 0, wxBOTTOM, 2);
  auto* taper = new mLine(p, wxHORIZONTAL, wxColour(52, 152, 219), wxColour(231, 76, 60), true);
  taper->SetMinSize(wxSize(260, 9));
  mid->Add(taper, 0, wxBOTTOM, 2);
  auto* lines = new wxBoxSizer(wxHORIZONTAL);
  for (bool t : {false, true}) {
    auto* v = new mLine(p, wxVERTICAL, wxColour(22, 160, 133), wxColour(142, 68, 173), t);
    v->SetMinSize(wxSize(9, 60));
    lines->Add(v, 0, wxRIGHT, 6);
  }
  auto* gauges = new wxBoxSizer(wxVERTICAL);
  for (int per : {0, 50, 100}) {
    auto* g = new mGauge(p);
    g->SetValue(per, wxString::Format("%d%%", per), per == 100 ? u("完成") : wxString());
    gauges->Add(g, 0, wxBOTTOM, 3);
  }
  lines->Add(gauges);
  mid->Add(lines);
  row->Add(mid, 0, wxALL, 4);

  auto* right = new wxBoxSizer(wxVERTICAL);
  right->Add(heading(p, "mSTC（Python）"), 0, wxBOTTOM, 2);
  auto* stc = new mSTC(p, mSTC::python);
  stc->SetText("# monitor\nclass Node:\n    def load(self):\n        return \"%.1f\" % 3.25\n");
  stc->SetMinSize(wxSize(300, 120));
  right->Add(stc, 0, wxBOTTOM, 4);
  row->Add(right, 0, wxALL, 4);
  auto* icons = new wxBoxSizer(wxVERTICAL);
  icons->Add(heading(p, "图标目录 Images（全部键）"), 0, wxBOTTOM, 2);
  auto* grid = new wxGridSizer(10, 2, 2);
  for (const auto& key : Images::keys()) {
    auto* bmp = new wxStaticBitmap(p, wxID_ANY, get_image(key));
    bmp->SetToolTip(key);
    grid->Add(bmp, 0, wxALIGN_CENTER);
  }
  icons->Add(grid);
  row->Add(icons, 0, wxALL, 4);
  s->Add(row);
}

void lists(wxWindow* p, wxSizer* s) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* col1 = new wxBoxSizer(wxVERTICAL);
  col1->Add(heading(p, "mListCtrl（搜索框、排序）"), 0, wxBOTTOM, 2);
  auto* list = new mListCtrl(p, {u("名称"), u("状态"), u("IP")}, wxSize(270, 130), true, false, true);
  list->SetColumnWidth(0, 90);
  list->SetColumnWidth(1, 60);
  list->addRow({"vm-001", u("运行"), "10.0.0.21"});
  list->addRow({"vm-002", u("关机"), "10.0.0.22"}, wxColour(192, 57, 43));
  list->addRow({"vm-003", u("运行"), "10.0.0.23"});
  col1->Add(list->search_ctrl, 0, wxEXPAND | wxBOTTOM, 2);
  col1->Add(list);
  row->Add(col1, 0, wxALL, 4);

  auto* col2 = new wxBoxSizer(wxVERTICAL);
  col2->Add(heading(p, "mHyperTreeList（图标、mGauge 单元格）"), 0, wxBOTTOM, 2);
  auto* tree = new mHyperTreeList(p, {u("主机"), u("任务")}, true, wxBORDER_SIMPLE);
  tree->SetMinSize(wxSize(280, 160));
  tree->setImageList({get_image("greenball"), get_image("redball"), get_image("yellowball")});
  tree->AddRoot("root");
  const std::pair<const char*, int> hosts[] = {{"192.168.10.11", 0}, {"192.168.10.12", 1}, {"192.168.10.13", 2}};
  int n = 0;
  for (const auto& [host, image] : hosts) {
    auto* g = new mGauge(tree, wxSize(100, 18), 100, *wxWHITE, wxColour(230, 230, 230), wxColour(96, 96, 96), *wxWHITE);
    g->SetLeftString(n == 1 ? u("连接失败") : u("无"));
    tree->SetItemImage(tree->addItem({host, g}), image);
    ++n;
  }
  auto* job = new mGauge(tree, wxSize(100, 18));
  job->SetValue(62, "62.0%");
  CellNode* parent = tree->addItem({u("上传任务"), job});
  tree->addItem({"a.iso", "1.2G"}, parent);
  tree->Expand(parent);
  tree->setColumnWidth({150, 120});
  col2->Add(tree);
  row->Add(col2, 0, wxALL, 4);

  auto* col3 = new wxBoxSizer(wxVERTICAL);
  col3->Add(heading(p, "mULC_Report（复选框、操作按钮）"), 0, wxBOTTOM, 2);
  auto* report = new mULC_Report(p);
  report->SetMinSize(wxSize(300, 160));
  report->create({u("主机名"), u("状态"), u("操作")});
  for (const char* host : {"controller", "compute-1", "compute-2"}) {
    auto* op = new mBitmapButton(report, "caozuo");
    report->insert({host, std::string(host) == "compute-2" ? u("离线") : u("在线"), op});
  }
  report->set_check(report->row(0), wxCHK_CHECKED);
  report->disable(2);
  report->setColumnWidth({130, 70, 60}, 1);
  col3->Add(report);
  row->Add(col3, 0, wxALL, 4);

  auto* col4 = new wxBoxSizer(wxVERTICAL);
  col4->Add(heading(p, "SSH_ULC（FileRenderer 0% / 50% / 100%）"), 0, wxBOTTOM, 2);
  auto* ulc = new SSH_ULC(p, wxID_ANY, wxDefaultPosition, wxSize(340, 160));
  const std::tuple<const char*, int, double, const char*> records[] = {
      {"/root/logs/nova.log", 1, 0, "0"}, {"/tmp/upload.tar.gz", 0, 50, "50.0%  1.2M/s"}, {"/etc/hosts", 1, 100, "完成"}};
  for (const auto& [path, down, per, status] : records) {
    const long i = ulc->addItem(path, down);
    ulc->map_klass[i]->progress = per;
    ulc->map_klass[i]->done = u(status);
    ulc->refresh_row(i);
  }
  col4->Add(ulc);
  row->Add(col4, 0, wxALL, 4);
  s->Add(row);
}

void books(wxWindow* p, wxSizer* s) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  const std::vector<wxString> labels{u("服务器"), u("模板"), u("桌面"), u("网络"), u("日志")};
  for (bool with_images : {true, false}) {
    auto* col = new wxBoxSizer(wxVERTICAL);
    col->Add(heading(p, with_images ? "mLabelBook（图标）" : "mLabelBook（纯文字）"), 0, wxBOTTOM, 2);
    std::vector<wxWindow*> pages;
    for (const auto& l : labels) {
      auto* page = new wxPanel(p);
      page->SetBackgroundColour(bgcolor());
      new wxStaticText(page, wxID_ANY, l + u(" 页面"), wxPoint(10, 10));
      pages.push_back(page);
    }
    std::vector<std::string> images;
    if (with_images) images = {"node", "image", "vm", "vdi_network", "vdi_log"};
    auto* book = new mLabelBook(p, labels, pages, images);
    book->SetMinSize(wxSize(250, 200));
    if (!with_images) book->SetSelection(3);
    col->Add(book);
    row->Add(col, 0, wxALL, 4);
  }
  auto* col = new wxBoxSizer(wxVERTICAL);
  col->Add(heading(p, "FoldPanel（第一项展开）"), 0, wxBOTTOM, 2);
  auto* fold = new FoldPanel(p, {u("快速查询"), u("自定义查询"), u("高级查询")});
  fold->SetMinSize(wxSize(230, 200));
  fold->Add(u("快速查询"), new mChoice(fold->panels.at(u("快速查询")), u("日志"), {"nova-compute.log"}), {4, 4});
  fold->Add(u("快速查询"), new mButton(fold->panels.at(u("快速查询")), u("查询"), "deepgreen", wxSize(80, 26)), {4, 4}, "left");
  fold->Expand(u("快速查询"));
  col->Add(fold);
  row->Add(col, 0, wxALL, 4);

  s->Add(row);
}

class GalleryApp : public wxApp {
 public:
  std::string screenshot;
  bool OnInit() override {
    use_chinese();
    wxInitAllImageHandlers();
    auto* frame = new wxFrame(nullptr, wxID_ANY, u("Harbix 控件库"), wxPoint(0, 0), wxSize(1280, 1000));
    auto* p = new wxPanel(frame);
    p->SetBackgroundColour(bgcolor());
    auto* s = new wxBoxSizer(wxVERTICAL);
    buttons(p, s);
    bars(p, s);
    inputs(p, s);
    lists(p, s);
    books(p, s);
    p->SetSizer(s);
    frame->Show();
    auto* popup = new SSHPopupWindow(frame);
    popup->st_path->SetLabel("/home/me/Downloads");
    popup->ulc_ssh->addItem("/root/anaconda-ks.cfg", 1);
    const long half = popup->ulc_ssh->addItem("/var/log/messages", 1);
    popup->ulc_ssh->map_klass[half]->progress = 50;
    popup->ulc_ssh->map_klass[half]->done = "50.0%";
    auto* tip = new mtooltip(frame);
    tip->SetLabel(u("mtooltip：/root/anaconda-ks.cfg  2.1K"));
    if (!screenshot.empty()) {
      CallAfter([this, frame, popup, tip] {
        harbix::gui::settle(frame);
        popup->Position(frame->ClientToScreen(wxPoint(1275 - popup->GetSize().x, 640)), wxSize(0, 0));
        popup->Popup();
        tip->SetPosition(frame->ClientToScreen(wxPoint(760, 930)));
        tip->ShowWithoutActivating();
        harbix::gui::settle(popup);
        harbix::gui::settle(tip);
        harbix::gui::save_png(frame, screenshot);
        popup->Dismiss();
        tip->Destroy();
        frame->Destroy();
      });
    }
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string screenshot;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--screenshot") == 0) screenshot = argv[i + 1];
  std::unique_ptr<harbix::gui::Xvfb> display;
  if (!screenshot.empty() && !std::getenv("DISPLAY")) display = std::make_unique<harbix::gui::Xvfb>();
  auto* app = new GalleryApp;
  app->screenshot = screenshot;
  wxApp::SetInstance(app);
  int one = 1;
  char* args[] = {argv[0], nullptr};
  return wxEntry(one, args);
}
