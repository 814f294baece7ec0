#include "vdi/vdi_db.h"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "app/globals.h"
#include "app/gui_thread.h"
#include "app/ipv4.h"
#include "app/utils.h"
#include "vdi/catalogue.h"

namespace harbix::vdi {
namespace {

struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using Stmt = std::unique_ptr<MYSQL_STMT, StmtCloser>;

struct ResultCloser {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

[[noreturn]] void fail(MYSQL* m) { throw DbError(mysql_error(m), mysql_errno(m)); }
[[noreturn]] void fail(MYSQL_STMT* s) { throw DbError(mysql_stmt_error(s), mysql_stmt_errno(s)); }

bool integer_column(enum_field_types t) {
  return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_LONGLONG ||
         t == MYSQL_TYPE_INT24 || t == MYSQL_TYPE_YEAR;
}
bool time_column(enum_field_types t) {
  return t == MYSQL_TYPE_DATETIME || t == MYSQL_TYPE_TIMESTAMP || t == MYSQL_TYPE_DATE;
}

// Where one column of the current row lands; the binds point into these.
struct Slot {
  enum class Kind { integer, time, text } kind = Kind::text;
  long long integer = 0;
  MYSQL_TIME time{};
  std::string text;
  unsigned long length = 0;
  my_bool null = 0;
  my_bool error = 0;
};

// The parameter binds point into `ints` and the strings of `params`, which outlive the call.
void bind_params(MYSQL_STMT* stmt, const Params& params, std::vector<MYSQL_BIND>& binds, std::vector<long long>& ints) {
  if (mysql_stmt_param_count(stmt) != params.size())
    throw std::logic_error("statement takes " + std::to_string(mysql_stmt_param_count(stmt)) + " values, got " +
                           std::to_string(params.size()));
  binds.assign(params.size(), MYSQL_BIND{});
  ints.assign(params.size(), 0);
  for (std::size_t i = 0; i < params.size(); ++i) {
    MYSQL_BIND& b = binds[i];
    if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
      ints[i] = *n;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &ints[i];
    } else {
      const std::string& s = std::get<std::string>(params[i]);
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = const_cast<char*>(s.data());
      b.buffer_length = s.size();
    }
  }
  if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data())) fail(stmt);
}

Rows fetch_all(MYSQL_STMT* stmt) {
  std::unique_ptr<MYSQL_RES, ResultCloser> meta(mysql_stmt_result_metadata(stmt));
  if (!meta) {
    if (mysql_stmt_errno(stmt)) fail(stmt);
    return {};  // an update: no result set
  }
  // Stored whole (fetch-all), with each text column's longest value known before the binds.
  my_bool update_max = 1;
  mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
  if (mysql_stmt_store_result(stmt)) fail(stmt);
  const unsigned columns = mysql_num_fields(meta.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  std::vector<Slot> slots(columns);
  std::vector<MYSQL_BIND> binds(columns, MYSQL_BIND{});
  for (unsigned i = 0; i < columns; ++i) {
    Slot& s = slots[i];
    MYSQL_BIND& b = binds[i];
    if (integer_column(fields[i].type)) {
      s.kind = Slot::Kind::integer;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &s.integer;
      b.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
    } else if (time_column(fields[i].type)) {
      s.kind = Slot::Kind::time;
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &s.time;
    } else {
      s.text.resize(fields[i].max_length + 1);
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = s.text.data();
      b.buffer_length = s.text.size();
    }
    b.length = &s.length;
    b.is_null = &s.null;
    b.error = &s.error;
  }
  if (mysql_stmt_bind_result(stmt, binds.data())) fail(stmt);
  Rows rows;
  rows.reserve(mysql_stmt_num_rows(stmt));
  for (;;) {
    int r = mysql_stmt_fetch(stmt);
    if (r == MYSQL_NO_DATA) break;
    if (r == 1) fail(stmt);
    // MYSQL_DATA_TRUNCATED cannot happen for text (buffers hold the longest value); an
    // unsigned value above 2^63 - 1 would be one, and is not in any column the program reads.
    Row row;
    row.reserve(columns);
    for (unsigned i = 0; i < columns; ++i) {
      const Slot& s = slots[i];
      if (s.null) {
        row.emplace_back(Null{});
      } else if (s.kind == Slot::Kind::integer) {
        row.emplace_back(static_cast<std::int64_t>(s.integer));
      } else if (s.kind == Slot::Kind::time) {
        row.emplace_back(DateTime{static_cast<int>(s.time.year), static_cast<int>(s.time.month),
                                  static_cast<int>(s.time.day), static_cast<int>(s.time.hour),
                                  static_cast<int>(s.time.minute), static_cast<int>(s.time.second)});
      } else {
        row.emplace_back(std::string(s.text.data(), std::min<std::size_t>(s.length, s.text.size() - 1)));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string text_or_empty(const Cell& c) { return cell_text(c); }

}  // namespace

std::string DateTime::text() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return buf;
}

std::string cell_text(const Cell& cell) {
  struct Visitor {
    std::string operator()(const Null&) const { return {}; }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const DateTime& t) const { return t.text(); }
  };
  return std::visit(Visitor{}, cell);
}

bool is_null(const Cell& cell) { return std::holds_alternative<Null>(cell); }

void vdi_db::Closer::operator()(st_mysql* m) const { mysql_close(m); }

vdi_db::vdi_db() : vdi_db(Account{}) {}

vdi_db::vdi_db(Account account) : account_(std::move(account)) {
  // mysql_init would do it on first use, but not safely when two threads connect first at once.
  static std::once_flag library;
  std::call_once(library, [] { mysql_library_init(0, nullptr, nullptr); });
  if (!account_.password) account_.password = [] { return app::globals.vdi_mysql_pwd.get(); };
}

vdi_db::~vdi_db() = default;

void vdi_db::set_host(std::string host) {
  std::lock_guard lock(mutex_);
  host_ = std::move(host);
}

std::string vdi_db::host() const {
  std::lock_guard lock(mutex_);
  return host_;
}

bool vdi_db::connected() const {
  std::lock_guard lock(mutex_);
  return conn_ != nullptr;
}

void vdi_db::connect() {
  app::forbid_gui_wait("vdi_db::connect");
  std::lock_guard lock(mutex_);
  disconnect_locked();
  std::unique_ptr<st_mysql, Closer> m(mysql_init(nullptr));
  if (!m) throw DbError("out of memory", CR_OUT_OF_MEMORY);
  unsigned connect_timeout = account_.connect_timeout;
  if (connect_timeout == 0) {
    int t = app::globals.timeout.load();
    connect_timeout = t > 0 ? static_cast<unsigned>(t) : 10;
  }
  mysql_options(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_options(m.get(), MYSQL_OPT_READ_TIMEOUT, &account_.io_timeout);
  mysql_options(m.get(), MYSQL_OPT_WRITE_TIMEOUT, &account_.io_timeout);
  mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8");
  const std::string password = account_.password();
  if (!mysql_real_connect(m.get(), host_.c_str(), account_.user.c_str(), password.c_str(), nullptr, account_.port,
                          nullptr, 0))
    fail(m.get());
  if (mysql_autocommit(m.get(), 0)) fail(m.get());
  // Reads run inside the open transaction too; under the server's default isolation they would
  // keep seeing the snapshot of the first one until the next write, so "刷新" would show the
  // installation as it was. Each statement sees what is committed when it runs.
  if (mysql_query(m.get(), "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED")) fail(m.get());
  conn_ = std::move(m);
}

void vdi_db::disconnect() {
  std::lock_guard lock(mutex_);
  disconnect_locked();
}

void vdi_db::disconnect_locked() { conn_.reset(); }

Rows vdi_db::cmd(std::string_view statement, const Params& params) {
  app::forbid_gui_wait("vdi_db::cmd");
  std::lock_guard lock(mutex_);
  if (!conn_) throw std::logic_error("the database is not connected");
  Stmt stmt(mysql_stmt_init(conn_.get()));
  if (!stmt) fail(conn_.get());
  if (mysql_stmt_prepare(stmt.get(), statement.data(), statement.size())) fail(stmt.get());
  std::vector<MYSQL_BIND> binds;
  std::vector<long long> ints;
  bind_params(stmt.get(), params, binds, ints);
  if (mysql_stmt_execute(stmt.get())) fail(stmt.get());
  return fetch_all(stmt.get());
}

void vdi_db::commit() {
  app::forbid_gui_wait("vdi_db::commit");
  std::lock_guard lock(mutex_);
  if (!conn_) throw std::logic_error("the database is not connected");
  if (mysql_commit(conn_.get())) fail(conn_.get());
}

void vdi_db::rollback() {
  app::forbid_gui_wait("vdi_db::rollback");
  std::lock_guard lock(mutex_);
  if (!conn_) throw std::logic_error("the database is not connected");
  if (mysql_rollback(conn_.get())) fail(conn_.get());
}

void vdi_db::write_action(const std::function<void()>& action) {
  app::forbid_gui_wait("vdi_db::write_action");
  std::lock_guard lock(mutex_);
  try {
    action();
    commit();
  } catch (...) {
    // The statement's own error is what the caller reports; a rollback that fails as well
    // (the connection is gone, and the transaction with it) adds nothing to it.
    try {
      if (conn_) rollback();
    } catch (const std::exception&) {
    }
    throw;
  }
}

void vdi_db::set_write_log(WriteLog log) {
  std::lock_guard lock(mutex_);
  write_log_ = std::move(log);
}

void vdi_db::log_write(std::string_view statement, const Params& params) {
  if (write_log_) write_log_(statement, params);
}

// ---- reads

InstInfo vdi_db::get_inst_info(std::string_view inst_id) {
  app::forbid_gui_wait("vdi_db::get_inst_info");
  std::lock_guard lock(mutex_);
  const Params id{std::string(inst_id)};
  Rows where = cmd(sql::inst_name_and_host, id);
  Rows volumes = cmd(sql::inst_volumes, id);
  if (where.empty() || volumes.empty()) throw DbError("没有这个实例: " + std::string(inst_id), 0);
  InstInfo info;
  info.name = text_or_empty(where[0][0]);
  info.uuid = std::string(inst_id);
  info.host = text_or_empty(where[0][1]);
  info.system_volume = text_or_empty(volumes[0][0]);
  info.system_image = text_or_empty(volumes[0][1]);
  if (volumes.size() == 1) {
    info.data_volume = info.data_image = "Null";
  } else {
    info.data_volume = text_or_empty(volumes[1][0]);
    info.data_image = text_or_empty(volumes[1][1]);
  }
  return info;
}

Rows vdi_db::get_inst_UUID_from_userID(std::int64_t user_id) { return cmd(sql::get_inst_UUID_from_userID, {user_id}); }
Rows vdi_db::get_base_from_imageID(std::string_view image_id) {
  return cmd(sql::get_base_from_imageID, {std::string(image_id)});
}
Rows vdi_db::get_bcache_info() { return cmd(sql::get_bcache_info); }
Rows vdi_db::get_gfs_volume_info() { return cmd(sql::get_gfs_volume_info); }
Rows vdi_db::get_gfs_node() { return cmd(sql::get_gfs_node); }

Rows vdi_db::get_jobs(std::optional<std::int64_t> n) {
  if (!n) return cmd(sql::get_jobs);
  if (*n < 1) throw std::invalid_argument("the job count must be at least 1");
  return cmd(sql::get_jobs_limited, {*n});
}

Rows vdi_db::get_controller_as_compute() { return cmd(sql::get_controller_as_compute); }
Rows vdi_db::get_controllers() { return cmd(sql::get_controllers); }
Rows vdi_db::get_compute_nodes() { return cmd(sql::get_compute_nodes); }
Rows vdi_db::get_node_names() { return cmd(sql::get_node_names); }
Rows vdi_db::get_compute_hostnames() { return cmd(sql::get_compute_hostnames); }
Rows vdi_db::get_images() { return cmd(sql::get_images); }
Rows vdi_db::get_template_instance(std::int64_t image_id) { return cmd(sql::get_template_instance, {image_id}); }
Rows vdi_db::get_personal_users() { return cmd(sql::get_personal_users); }
Rows vdi_db::get_teaching_scenes() { return cmd(sql::get_teaching_scenes); }
Rows vdi_db::get_scene_instances(std::int64_t scene_id) { return cmd(sql::get_scene_instances, {scene_id}); }
Rows vdi_db::get_pool_names() { return cmd(sql::get_pool_names); }
Rows vdi_db::get_pool_id(std::string_view pool_name) { return cmd(sql::get_pool_id, {std::string(pool_name)}); }
Rows vdi_db::get_subnets() { return cmd(sql::get_subnets); }

// ---- writes

void vdi_db::reset_image_status(std::string_view template_name) {
  write_action([&] {
    const Params p{std::string(template_name)};
    log_write(sql::reset_image_status, p);
    cmd(sql::reset_image_status, p);
  });
}

void vdi_db::set_scene_pool(std::string_view scene_name, std::string_view pool_name) {
  write_action([&] {
    Rows pool = get_pool_id(pool_name);
    if (pool.empty() || !std::holds_alternative<std::int64_t>(pool[0][0]))
      throw DbError("教室不存在: " + std::string(pool_name), 0);
    const Params p{std::get<std::int64_t>(pool[0][0]), std::string(scene_name)};
    log_write(sql::set_scene_pool, p);
    cmd(sql::set_scene_pool, p);
  });
}

bool is_reset_hash(std::string_view hash) {
  return hash.size() == 32 &&
         std::all_of(hash.begin(), hash.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void vdi_db::reset_user_password(const std::vector<std::string>& user_names, std::string_view reset_hash) {
  // The platform compares the stored value with the MD5 of what the user types; anything else
  // here would lock every user of the batch out.
  if (!is_reset_hash(reset_hash))
    throw std::invalid_argument("the reset password hash is not 32 lower-case hexadecimal digits");
  if (user_names.empty()) return;
  write_action([&] {
    for (const std::string& name : user_names) {
      cmd(sql::reset_user_edu_password, {std::string(reset_hash), name});
      cmd(sql::reset_vemu_user_password, {std::string(reset_hash), name});
    }
  });
}

std::string vdi_db::set_subnet_mask(std::string_view subnet_uuid, std::string_view old_cidr, std::string_view mask) {
  std::optional<std::string> cidr = subnet_cidr_for_mask(old_cidr, mask);
  if (!cidr) throw std::invalid_argument("not a subnet mask: " + std::string(mask));
  write_action([&] {
    const Params console{std::string(mask), *cidr, std::string(subnet_uuid)};
    log_write(sql::set_console_subnet, console);
    cmd(sql::set_console_subnet, console);
    const Params neutron{*cidr, std::string(subnet_uuid)};
    log_write(sql::set_neutron_subnet, neutron);
    cmd(sql::set_neutron_subnet, neutron);
  });
  return *cidr;
}

std::optional<std::string> subnet_cidr_for_mask(std::string_view old_cidr, std::string_view mask) {
  if (!app::checkmask(mask)) return std::nullopt;
  const std::string_view address = old_cidr.substr(0, old_cidr.find('/'));
  return std::string(address) + "/" + std::to_string(app::mask_to_int(mask));
}

}  // namespace harbix::vdi
