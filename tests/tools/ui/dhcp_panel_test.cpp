// The DHCP tool's panel in its dialog under Xvfb, in the lab's DHCP server namespace (main
// moves the test there, display server included): the adapter's values, the pool check, and
// the server switched on and off by clicks while udhcpc asks for leases from the client side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include "gui/harness.h"
#include "kit/mChoice.h"
#include "kit/mInput.h"
#include "kit/switch_.h"
#include "tools/dhcp_lab.h"
#include "tools/ui/dhcp_panel.h"

namespace harbix::tools::ui {
namespace {

using test::DhcpLab;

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
  void click_pxe_box() {
    const wxSize size = panel->cb->GetSize();
    gui::click(panel->cb, wxPoint(8, size.y / 2));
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
