#pragma once
// Connections: the engine of the SSH workspace's session tree. It owns what the registry holds
// for the workspace (the only writer of `multi_ssh_conn`), runs the logins, keeps the online
// count and decides refresh, close-all, reconnect, disconnect and delete; the panel (ssh_panel)
// only draws what it reports and shows the pages.
//
// How the panel uses it, on the GUI thread (add_session excepted):
//  - build one with the panel's Post (kit::WindowLife::poster()) and its Events; every event
//    arrives on the GUI thread, in the order the work happened, and none after the panel is gone;
//  - "连接": start_connect(form values). Events: rows_added (append the rows, give each session
//    its gauge, show the tree), then per host ball/task ("连接中", then "无" or "连接失败") and
//    online; at the batch's end batch_done(current session: open its primary tab, clearing the
//    notebook first when no primary page exists) or, with nothing online, closed_all;
//  - quick connect: add_session(conn) on the page's own thread (it throws the login's error);
//    then rows_added and quick_connected (open its primary tab);
//  - tree menu: alive(host) for "控制台" and activation, reconnect, disconnect, remove (shows the
//    returned text, e.g. "不能删除连接中的会话"); refresh and close_all for the two buttons;
//  - command panel: sessions() (taken here, before the send thread starts) for the walk of
//    broadcast.h, whose ball reports the panel posts to the tree; then apply_broadcast with a
//    "全部会话" result (set_all_yellow is the tree's setTreeYellow, for a walk of its own);
//  - disconnect: on `disconnected`, delete the host's primary page if it has one (clearing its
//    console flag, ssh::release_console); on `closed_all` the reset has happened already;
//  - closed_all means: remove every page, add one default page, empty shellpage_dic, drop the
//    tree, show the form, clear the file browser.
// A row whose host was removed meanwhile (close-all, "删除") gets no more events.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/delivery.h"
#include "app/globals.h"
#include "workspace/ball.h"
#include "workspace/connect_info.h"

namespace harbix::ssh {
class sshClient;
class HostKeyBatch;
}

namespace harbix::app {
class WorkerPool;
}  // namespace harbix::app

namespace harbix::workspace {

struct BroadcastResult;

inline constexpr std::string_view kTaskConnecting = "连接中";
inline constexpr std::string_view kTaskOnline = "无";
inline constexpr std::string_view kTaskFailed = "连接失败";
inline constexpr std::string_view kDeleteLiveRefused = "不能删除连接中的会话";
inline constexpr std::string_view kLinkBroken = "连接状态异常！";
inline constexpr std::string_view kTreeRoot = "连接列表";

// The login choice of `info` (password, key file with its passphrase, or agent) for `session`.
void set_login(ssh::sshClient& session, const ConnectInfo& info);

class Connections {
 public:
  using Session = std::shared_ptr<ssh::sshClient>;
  struct Row {
    std::string host;
    Session session;
  };
  // Each is optional; all run on the GUI thread.
  struct Events {
    std::function<void(const std::vector<Row>& rows)> rows_added;
    std::function<void(const std::string& host, Ball ball)> ball;
    std::function<void(const std::string& host, std::string_view task)> task;
    std::function<void(int online)> online;
    std::function<void(const Session& current)> batch_done;
    std::function<void(const Session& session)> quick_connected;
    std::function<void()> closed_all;
    // A batch whose logins failed for its key (a wrong or missing passphrase): the text to
    // show, once, at the batch's end (the rows are gone when nothing came online).
    std::function<void(const std::string& text)> notice;
    // A session whose row was red is logged in again ("重连", the setting that reconnects by
    // itself, or a terminal page that brought it back): its pages take the new shell.
    std::function<void(const std::string& host, const Session& session)> reconnected;
  };
  enum class Disconnect {
    skipped,       // no such row, or the session is not alive
    disconnected,  // closed; its row is red; delete its primary page (console flag) if it has one
    closed_all,    // it was the last one online: the workspace was reset (closed_all ran)
  };

  // The workspace passes the shared registry and current session (the defaults); the
  // connection limits are read from globals (max_thread, timeout) at each use.
  Connections(app::Post post, Events events, app::SessionRegistry& registry = app::globals.multi_ssh_conn,
              app::Shared<Session>& current = app::globals.cur_conn);
  // Stops the batches' pools on a daemon thread; sessions stay in the registry.
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // The batch connect. Returns the new hosts in address order (empty: all were registered,
  // nothing happens), or nullopt when the count, port or start address is not usable.
  std::optional<std::vector<std::string>> start_connect(const ConnectInfo& info);
  // Any thread but the GUI thread: logs `conn` in (its default timeout) and registers it
  // under its host. Throws the login's error (nothing registered then), or
  // std::runtime_error when the host has a session already.
  void add_session(const Session& conn);

  // change_online_count: nullopt resets to 0; otherwise adds n and runs close-all at 0.
  void change_online_count(std::optional<int> n = std::nullopt);
  // The liveness test of every row, off the GUI thread; the verdicts arrive as ball and online
  // events (close-all when none is alive).
  void refresh();
  void close_all();
  // What is known of a row's session without asking its host (is_connected); a dead one gets the
  // red ball when `mark_dead`.
  bool alive(const std::string& host, bool mark_dead = true);
  void reconnect(const std::string& host);
  // The setting "on" reconnects a lost session by itself: `tries` logins, `interval` apart
  // (the first one `interval` after the loss). Tests shorten the interval.
  void set_auto_reconnect(int tries, std::chrono::milliseconds interval);
  Disconnect disconnect(const std::string& host);
  // "删除": nullopt when the row is gone (or never was), else the text to show.
  std::optional<std::string> remove(const std::string& host);

  // setTreeYellow.
  void set_all_yellow();
  // After a walk over every session: its count becomes the online count (close-all at 0).
  void apply_broadcast(const BroadcastResult& result);

  // The rows in tree order, each with its session.
  std::vector<Row> sessions() const;
  int online() const;
  bool empty() const;  // no row: the workspace shows the batch form

  // GUI thread: waits for the closes and reconnects started so far (an orderly end, tests).
  void wait_background();

 private:
  struct State;
  struct Waiting;
  static void log_in(const std::shared_ptr<State>& state, const std::string& host, const Session& session,
                     std::optional<int> timeout, ssh::HostKeyBatch* keys, Waiting* waiting);
  std::shared_ptr<State> state_;
};

}  // namespace harbix::workspace
