#pragma once
// vdi_db: the one connection to the platform database on an installation's controller, and
// every statement the program sends through it as a named operation. Used from the GUI
// thread and from worker threads: one lock serialises connect, disconnect, every statement,
// commit and rollback, and a write action holds it from its first statement to its commit,
// so nothing of another thread lands inside its transaction.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vdi/db_types.h"

struct st_mysql;

namespace harbix::vdi {

// The seven values of get_inst_info, in the order the pages show them. A NULL column is
// empty text; an instance with one volume has "Null" for both data-disk values.
struct InstInfo {
  std::string name, uuid, host, system_volume, data_volume, system_image, data_image;
  std::array<std::string, 7> values() const {
    return {name, uuid, host, system_volume, data_volume, system_image, data_image};
  }
  friend bool operator==(const InstInfo&, const InstInfo&) = default;
};

class vdi_db {
 public:
  struct Account {
    unsigned port = 3306;
    std::string user = "deskora";
    // Read at every connect, so a changed setting takes effect at the next one. The default
    // reads the shared state's MySQL password (vdi_mysql_pwd).
    std::function<std::string()> password;
    // Seconds; 0 takes the shared state's login timeout (10 s when that is unset).
    unsigned connect_timeout = 0;
    // Seconds for one read or write on the socket: a server that stops answering mid-statement
    // fails the statement instead of holding the lock (and every page) for ever.
    unsigned io_timeout = 60;
  };

  vdi_db();
  explicit vdi_db(Account account);
  ~vdi_db();
  vdi_db(const vdi_db&) = delete;
  vdi_db& operator=(const vdi_db&) = delete;

  void set_host(std::string host);
  std::string host() const;

  // Opens a new connection (character set utf8, autocommit off), dropping one that was open.
  // Throws DbError with the client library's text; afterwards nothing is open.
  void connect();
  // Closes the connection; does nothing when none is open.
  void disconnect();
  bool connected() const;

  // Runs one fixed statement with `params` bound to its "?" marks and returns all its rows
  // (none for an update). Never commits. Throws DbError; std::logic_error when not connected.
  Rows cmd(std::string_view statement, const Params& params = {});
  void commit();
  void rollback();

  // Runs `action` (its statements through cmd) as one transaction: commit once at the end;
  // when anything in it throws, rollback, then the error goes on to the caller unchanged.
  void write_action(const std::function<void()>& action);

  // Called before each statement of a write with its text and values (the pages log them);
  // not for reset_user_password, whose values include the password hash.
  using WriteLog = std::function<void(std::string_view statement, const Params& params)>;
  void set_write_log(WriteLog log);

  // ---- reads
  InstInfo get_inst_info(std::string_view inst_id);
  Rows get_inst_UUID_from_userID(std::int64_t user_id);
  Rows get_base_from_imageID(std::string_view image_id);
  Rows get_bcache_info();
  Rows get_gfs_volume_info();
  Rows get_gfs_node();
  // No count: every job, newest first; a count (at least 1, else std::invalid_argument): the
  // newest that many.
  Rows get_jobs(std::optional<std::int64_t> n = std::nullopt);
  Rows get_controller_as_compute();
  Rows get_controllers();
  Rows get_compute_nodes();
  Rows get_node_names();
  Rows get_compute_hostnames();
  Rows get_images();
  Rows get_template_instance(std::int64_t image_id);
  Rows get_personal_users();
  Rows get_teaching_scenes();
  Rows get_scene_instances(std::int64_t scene_id);
  Rows get_pool_names();
  Rows get_pool_id(std::string_view pool_name);
  Rows get_subnets();

  // ---- writes: each is one action, committed once, rolled back whole when a statement fails
  void reset_image_status(std::string_view template_name);
  // Moves the scene (by name) to the pool of that name; a pool that does not exist (any more)
  // fails the action with DbError and writes nothing.
  void set_scene_pool(std::string_view scene_name, std::string_view pool_name);
  // Both user tables for every user, in order, then one commit for the whole batch. A hash
  // that is not 32 lower-case hexadecimal digits is refused (std::invalid_argument) before
  // anything is sent.
  void reset_user_password(const std::vector<std::string>& user_names, std::string_view reset_hash);
  // Gives the subnet (by uuid) the mask and the CIDR subnet_cidr_for_mask(old_cidr, mask), in
  // the platform's table and in neutron's, and returns that CIDR. A mask it refuses is
  // std::invalid_argument, and nothing is sent.
  std::string set_subnet_mask(std::string_view subnet_uuid, std::string_view old_cidr, std::string_view mask);

 private:
  struct Closer {
    void operator()(st_mysql* m) const;
  };
  void disconnect_locked();
  void log_write(std::string_view statement, const Params& params);

  mutable std::recursive_mutex mutex_;
  Account account_;
  std::string host_;
  std::unique_ptr<st_mysql, Closer> conn_;
  WriteLog write_log_;
};

// The CIDR a subnet gets with a new mask: the old CIDR's address part exactly as it was, "/",
// and the mask's prefix length. Empty when the mask is not four parts 0..255 whose bits are
// ones followed only by zeros, or is 0.0.0.0.
std::optional<std::string> subnet_cidr_for_mask(std::string_view old_cidr, std::string_view mask);

// The stored form the platform gives a password: 32 lower-case hexadecimal digits.
bool is_reset_hash(std::string_view hash);

}  // namespace harbix::vdi
