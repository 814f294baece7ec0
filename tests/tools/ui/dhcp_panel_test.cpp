// The DHCP tool's panel in its dialog under Xvfb, in the lab's DHCP server namespace (main
// moves the test there, display server included): the adapter's values, the pool check, and
// the server switched on and off by clicks while udhcpc asks for leases from the client side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include "gui/harness.h"
#include "gui/typing.h"
#include "kit/DirBrowseButton.h"
#include "kit/mListCtrl.h"
#include "kit/mChoice.h"
#include "kit/mInput.h"
#include "kit/switch_.h"
#include "tools/dhcp_lab.h"
#include "tools/ui/dhcp_panel.h"

namespace harbix::tools::ui {
namespace {

using test::DhcpLab;
using namespace std::chrono_literals;

const DhcpLab& lab() { return DhcpLab::get(); }
wxString u(const char* text) { return wxString::FromUTF8(text); }
wxString w(const std::string& text) { return wxString::FromUTF8(text); }

// The panel as the main window holds it: alone in a resizable 600 x 400 dialog.
class DhcpPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog = new wxDialog(nullptr, wxID_ANY, u("DHCP工具"), wxPoint(0, 0), wxSize(600, 400),
                          wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    panel = new dhcp_panel(dialog);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, 1, wxEXPAND);
    dialog->SetSizer(sizer);
    dialog->Show();
    dialog->Layout();
    gui::settle(dialog);
  }
  void TearDown() override {
    wxUIActionSimulator().MouseMove(wxPoint(1279, 1023));
    dialog->Destroy();
    gui::settle();
  }

  void click_switch() {
    gui::click(panel->bt_switch, wxPoint(25, 10));
    gui::settle(dialog);
  }
  void click_pxe_box() { click_box(panel->cb); }
  void click_box(wxCheckBox* box) {
    const wxSize size = box->GetSize();
    gui::click(box, wxPoint(8, size.y / 2));
    gui::settle(dialog);
  }
  void show_page(int page) {
    for (int x = 2; x < panel->pages->GetClientSize().x; x += 4) {
      long flags = 0;
      if (panel->pages->HitTest(wxPoint(x, 10), &flags) == page) {
        gui::click(panel->pages, wxPoint(x + 8, 10));
        break;
      }
    }
    gui::settle(dialog);
  }

  wxDialog* dialog = nullptr;
  dhcp_panel* panel = nullptr;
};

TEST_F(DhcpPanelTest, TheLabAdapterFillsThePool) {
  ASSERT_EQ(panel->cb_nic->choice->GetCount(), 1u);
  EXPECT_EQ(panel->cb_nic->GetStringSelection(), w(lab()["LAB_DHCP_SERVER_IF"]));
  EXPECT_EQ(panel->dhcpd->ip, lab()["LAB_DHCP_SERVER_ADDR"]);
  EXPECT_EQ(panel->line1->GetValue(), w(lab().host(101)));
  EXPECT_EQ(panel->line2->GetValue(), w(lab().host(200)));
  EXPECT_EQ(panel->line3->GetValue(), w(lab()["LAB_DHCP_SERVER_MASK"]));
  // No default gateway on the lab's adapter: its own address stands in.
  EXPECT_EQ(panel->line4->GetValue(), w(lab()["LAB_DHCP_SERVER_ADDR"]));
  EXPECT_EQ(panel->line5->GetValue(), "114.114.114.114");
  EXPECT_FALSE(panel->pxe_server->tc->IsEnabled());
  EXPECT_FALSE(panel->bt_switch->key);
  EXPECT_FALSE(panel->isDHCP);
}

TEST_F(DhcpPanelTest, AnEmptyGatewayKeepsTheServerOff) {
  panel->line4->SetValue("");
  // The click as the switch delivers it, so that the message shows (and is answered) within.
  const wxString shown = gui::answer_message_dialog([&] {
    wxCommandEvent press(wxEVT_BUTTON, panel->bt_switch->GetId());
    press.SetEventObject(panel->bt_switch);
    panel->bt_switch->ProcessWindowEvent(press);
  });
  EXPECT_EQ(shown, u("请完善地址池信息！"));
  EXPECT_FALSE(panel->isDHCP);
  EXPECT_FALSE(panel->bt_switch->key);
  EXPECT_FALSE(panel->dhcpd->running());
}

TEST_F(DhcpPanelTest, ClicksStartAndStopTheServerForARealClient) {
  const std::string server = lab()["LAB_DHCP_SERVER_ADDR"];
  panel->line5->SetValue(w(server));
  click_pxe_box();
  ASSERT_TRUE(panel->cb->GetValue());
  EXPECT_TRUE(panel->pxe_server->tc->IsEnabled());
  panel->pxe_server->SetValue(w(server));

  click_switch();
  ASSERT_TRUE(panel->isDHCP);
  EXPECT_TRUE(panel->bt_switch->key);
  EXPECT_TRUE(panel->dhcpd->running());
  const auto with_pxe = lab().udhcpc();
  ASSERT_FALSE(with_pxe.empty()) << "no lease from the panel's server";
  EXPECT_EQ(with_pxe.at("ip"), lab().host(101));
  EXPECT_EQ(with_pxe.at("router"), server);
  EXPECT_EQ(with_pxe.at("dns"), server);
  EXPECT_EQ(with_pxe.at("tftp"), server);
  EXPECT_EQ(with_pxe.at("bootfile"), "uefi/ipxe.efi");
  if (const char* shots = std::getenv("HARBIX_SHOTS")) {
    std::filesystem::create_directories(shots);
    gui::save_png(dialog, std::filesystem::path(shots) / "tool-dhcp.png");
  }

  // Unticked while it runs: the next lease comes without the boot options.
  click_pxe_box();
  ASSERT_FALSE(panel->cb->GetValue());
  EXPECT_FALSE(panel->pxe_server->tc->IsEnabled());
  const auto plain = lab().udhcpc();
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain.at("ip"), lab().host(101));
  EXPECT_EQ(plain.at("tftp"), "");
  EXPECT_EQ(plain.at("bootfile"), "");

  click_switch();
  EXPECT_FALSE(panel->isDHCP);
  EXPECT_FALSE(panel->bt_switch->key);
  EXPECT_FALSE(panel->dhcpd->running());
  EXPECT_TRUE(lab().udhcpc().empty()) << "a lease from a server switched off";

  // On again: the socket binds anew and the lease table kept the client's address.
  click_switch();
  ASSERT_TRUE(panel->isDHCP);
  const auto again = lab().udhcpc();
  ASSERT_FALSE(again.empty()) << "no lease after switching on again";
  EXPECT_EQ(again.at("ip"), lab().host(101));
  click_switch();
  EXPECT_FALSE(panel->dhcpd->running());
}

// The panel's own TFTP server behind the PXE options, the lease page listing what the client
// got (with its name), and a release through the row's menu.
TEST_F(DhcpPanelTest, ItsOwnTftpServerBehindPxeAndTheLeasePageWithARelease) {
  const std::string server = lab()["LAB_DHCP_SERVER_ADDR"];
  char folder[] = "/tmp/harbix-pxe-ui-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder));
  panel->line5->SetValue(w(server));
  click_pxe_box();
  click_box(panel->cb_tftp);
  ASSERT_TRUE(panel->cb_tftp->GetValue());
  // The PXE server is this machine now, and its folder is asked for.
  EXPECT_EQ(panel->pxe_server->GetValue(), w(server));
  EXPECT_FALSE(panel->pxe_server->tc->IsEnabled());
  EXPECT_TRUE(panel->tftp_dir->text->IsEnabled());
  gui::type_into(panel->tftp_dir->text, w(folder));

  click_switch();
  ASSERT_TRUE(panel->isDHCP);
  EXPECT_TRUE(panel->tftpd->running());
  EXPECT_EQ(panel->tftpd->port(), 69);
  const auto lease = lab().udhcpc({"-x", "0x5d:0000", "-x", "hostname:pxe-node"});
  ASSERT_FALSE(lease.empty());
  EXPECT_EQ(lease.at("tftp"), server);
  EXPECT_EQ(lease.at("bootfile"), "undionly.kpxe");

  show_page(1);
  ASSERT_EQ(panel->pages->GetSelection(), 1);
  for (int i = 0; i < 100 && panel->lease_list->GetItemCount() == 0; ++i) {
    gui::settle();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(panel->lease_list->GetItemCount(), 1);
  EXPECT_EQ(panel->lease_list->GetItemText(0, 0), w(lab()["LAB_DHCP_CLIENT_MAC"]));
  EXPECT_EQ(panel->lease_list->GetItemText(0, 1), w(lab().host(101)));
  EXPECT_EQ(panel->lease_list->GetItemText(0, 2), "pxe-node");
  EXPECT_EQ(panel->lease_list->GetItemText(0, 4), u("已分配"));
  if (const char* shots = std::getenv("HARBIX_SHOTS")) {
    std::filesystem::create_directories(shots);
    gui::save_png(dialog, std::filesystem::path(shots) / "tool-dhcp-leases.png");
  }
  // "设为固定地址" writes the row into the fixed list; "释放租约" ends the lease.
  gui::right_click_row(panel->lease_list, 0, 2);
  EXPECT_EQ(panel->fixed_text->GetValue(), w(lab()["LAB_DHCP_CLIENT_MAC"] + " " + lab().host(101) + "\n"));
  gui::right_click_row(panel->lease_list, 0, 1);
  EXPECT_EQ(panel->lease_list->GetItemCount(), 0);
  EXPECT_TRUE(panel->dhcpd->lease_rows().empty());

  show_page(0);
  click_switch();
  EXPECT_FALSE(panel->dhcpd->running());
  EXPECT_FALSE(panel->tftpd->running());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace harbix::tools::ui

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
  if (!listing) harbix::test::enter_dhcp_server_namespace(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();
  harbix::gui::Xvfb display;
  harbix::gui::wx_start(argc, argv);
  const int result = RUN_ALL_TESTS();
  harbix::gui::wx_stop();
  return result;
}
