"""The controller's database: a MariaDB server of the lab's own, its data folder in the run folder."""
import os
import shutil
import subprocess
import time

from hostfiles import jobs_sql
from labcommon import E, LAB, LOGS, MYSQL, STATE, LabError
from labprocs import check_free, read_pid, spawn, wait_open


def mysql_paths():
    return {"data": os.path.join(MYSQL, "data"), "sock": os.path.join(MYSQL, "mysqld.sock"),
            "pid": os.path.join(MYSQL, "mysqld.pid"), "log": os.path.join(LOGS, "mysqld.log"),
            "statements": os.path.join(LOGS, "mysql-statements.log")}


def fresh_datadir():
    """A new data folder, copied from an empty server's that is created once and kept."""
    m = mysql_paths()
    pristine = os.path.join(MYSQL, "pristine")
    if not os.path.isdir(os.path.join(pristine, "mysql")):
        staging = pristine + ".new"
        shutil.rmtree(staging, ignore_errors=True)
        os.makedirs(staging)
        os.makedirs(LOGS, exist_ok=True)
        with open(os.path.join(LOGS, "mysql-install.log"), "wb") as out:
            r = subprocess.run(["mariadb-install-db", "--no-defaults", f"--datadir={staging}", "--user=root",
                                "--auth-root-authentication-method=socket", "--skip-name-resolve"],
                               stdout=out, stderr=out, cwd=MYSQL)
        if r.returncode != 0:
            raise LabError("mariadb-install-db failed; see " + os.path.join(LOGS, "mysql-install.log"))
        shutil.rmtree(pristine, ignore_errors=True)
        os.rename(staging, pristine)
    shutil.rmtree(m["data"], ignore_errors=True)
    shutil.copytree(pristine, m["data"], symlinks=True)


def start_db():
    if read_pid("mysql"):
        return False
    m = mysql_paths()
    check_free([(E["LAB_CONTROLLER"], int(E["LAB_MYSQL_PORT"]))])
    os.makedirs(MYSQL, exist_ok=True)
    if current_fixture() is None or not os.path.isdir(os.path.join(m["data"], "mysql")):
        fresh_datadir()
    argv = ["mariadbd", "--no-defaults", f"--datadir={m['data']}", f"--socket={m['sock']}",
            f"--pid-file={m['pid']}", f"--bind-address={E['LAB_CONTROLLER']}", f"--port={E['LAB_MYSQL_PORT']}",
            "--user=root", f"--log-error={m['log']}", "--skip-name-resolve", "--innodb-buffer-pool-size=64M",
            "--character-set-server=utf8mb4", "--collation-server=utf8mb4_general_ci",
            "--max-connections=400", "--skip-log-bin", "--innodb-flush-log-at-trx-commit=2",
            # The statement log is off until `scripts/lab db log on`.
            "--log-output=FILE", f"--general-log-file={m['statements']}", "--general-log=0"]
    spawn("mysql", argv, "mysqld.out")
    return True


def wait_db():
    if not wait_open(E["LAB_CONTROLLER"], int(E["LAB_MYSQL_PORT"]), 30.0):
        raise LabError("the database did not come up; see " + mysql_paths()["log"])
    deadline = time.monotonic() + 15
    while not os.path.exists(mysql_paths()["sock"]) and time.monotonic() < deadline:
        time.sleep(0.05)


def sql_text(name):
    with open(os.path.join(LAB, "sql", name), encoding="utf-8") as f:
        text = f.read()
    subst = {"@CTL@": E["LAB_CONTROLLER"], "@CN1@": E["LAB_COMPUTE1"], "@CN2@": E["LAB_COMPUTE2"],
             "@CN3@": E["LAB_COMPUTE3"], "@CTL_NAME@": E["LAB_CONTROLLER_NAME"],
             "@CN1_NAME@": E["LAB_COMPUTE1_NAME"], "@CN2_NAME@": E["LAB_COMPUTE2_NAME"],
             "@CN3_NAME@": E["LAB_COMPUTE3_NAME"], "@MYSQL_USER@": E["LAB_MYSQL_USER"].replace("'", "''"),
             "@MYSQL_PWD@": E["LAB_MYSQL_PWD"].replace("\\", "\\\\").replace("'", "''")}
    for k, v in subst.items():
        text = text.replace(k, v)
    return text


def db_exec(sql):
    r = subprocess.run(["mysql", "--no-defaults", f"--socket={mysql_paths()['sock']}", "-u", "root",
                        "--default-character-set=utf8mb4"], input=sql.encode(), capture_output=True)
    if r.returncode != 0:
        raise LabError("loading SQL failed: " + r.stderr.decode(errors="replace").strip())


def sql_string(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "''") + "'"


def statement_log(on):
    """Turns the server's general query log on (emptied first) or off; it names every statement
    the server receives, with the connection's id, COMMITs included."""
    path = mysql_paths()["statements"]
    db_exec("SET GLOBAL general_log = 0;")
    if on:
        os.makedirs(LOGS, exist_ok=True)
        with open(path, "w"):
            pass
        db_exec(f"SET GLOBAL log_output = 'FILE'; SET GLOBAL general_log_file = {sql_string(path)}; "
                "SET GLOBAL general_log = 1;")
    return path


def load_fixture(which):
    db_exec(sql_text("schema.sql") + sql_text("fixture.sql") + jobs_sql()
            + sql_text(f"nodes_{which.lower()}.sql"))
    os.makedirs(STATE, exist_ok=True)
    with open(os.path.join(STATE, "fixture"), "w") as f:
        f.write(which.upper() + "\n")
    forget_large()


# The large fixture: an installation of the size the desktop page must cope with, added to the
# small one on demand (`scripts/lab db large on`) and removed again (`off`). Its rows all have
# ids above LARGE_BASE, so the small fixture's rows and their ids stay as they are.
LARGE_BASE = 100000
LARGE_USERS, LARGE_SCENES, LARGE_INSTANCES = 20000, 2000, 5000
LARGE_TABLES = ("brann_console.user_edu", "vemu.vemu_user", "brann_console.mode", "nova.instances",
                "nova.block_device_mapping", "brann_console.instance_extra")


def _inserts(table, columns, rows, chunk=2000):
    out = []
    for at in range(0, len(rows), chunk):
        values = ",\n".join("(" + ", ".join(v if isinstance(v, str) and v.startswith("'") or v == "NULL"
                                             else str(v) for v in row) + ")" for row in rows[at:at + chunk])
        out.append(f"INSERT INTO {table} ({', '.join(columns)}) VALUES\n{values};\n")
    return "".join(out)


def large_uuid(n):
    return f"{n:08x}-5ca1-4e00-8000-{n:012x}"


def large_sql():
    b = LARGE_BASE
    hosts = [E["LAB_COMPUTE1_NAME"], E["LAB_COMPUTE2_NAME"], E["LAB_COMPUTE3_NAME"]]
    pwd = "'e10adc3949ba59abbe56e057f20f883e'"
    users = [(b + i, f"'lg{i:05d}'", f"'学生{i:05d}'", pwd, i % 3, 0) for i in range(1, LARGE_USERS + 1)]
    vemu = [(b + i, f"'lg{i:05d}'", pwd, 0) for i in range(1, LARGE_USERS + 1)]
    scenes = [(b + i, f"'场景{i:04d}'", "'vdi'", i % 3 + 1, 0) for i in range(1, LARGE_SCENES + 1)]
    inst, disks, extra = [], [], []
    for i in range(1, LARGE_INSTANCES + 1):
        u = sql_string(large_uuid(b + i))
        inst.append((b + i, u, f"'large-desk{i:05d}'", sql_string(hosts[i % 3]), "'active'",
                     "'2026-11-30 08:00:00'", 0))
        disks.append((2 * (b + i), u, sql_string(large_uuid(2 * (b + i))),
                      "'73c4d5e6-cccc-4f70-a182-93a4b526c703'", 0, "'image'", 0))
        if i % 2 == 0:
            disks.append((2 * (b + i) + 1, u, sql_string(large_uuid(2 * (b + i) + 1)), "NULL", 1, "'blank'", 0))
        # The first 3,000 desktops belong to users (lg00001 ...), the rest to the scenes.
        owner = (b + i, "NULL") if i <= 3000 else ("NULL", b + i - 3000)
        extra.append((b + i, u, owner[0], 2, owner[1], "'spice'", 0))
    return (_inserts("brann_console.user_edu", ("id", "name", "real_name", "password", "role", "deleted"), users)
            + _inserts("vemu.vemu_user", ("id", "account", "password", "deleted"), vemu)
            + _inserts("brann_console.mode", ("id", "name", "product_type", "pool_id", "deleted"), scenes)
            + _inserts("nova.instances", ("id", "uuid", "display_name", "host", "vm_state", "created_at",
                                          "deleted"), inst)
            + _inserts("nova.block_device_mapping", ("id", "instance_uuid", "volume_id", "image_id", "boot_index",
                                                     "source_type", "deleted"), disks)
            + _inserts("brann_console.instance_extra", ("id", "instance_id", "user_id", "image_id", "mode_id",
                                                        "graphic_type", "deleted"), extra))


def large_loaded():
    return os.path.exists(os.path.join(STATE, "large"))


def forget_large():
    try:
        os.unlink(os.path.join(STATE, "large"))
    except FileNotFoundError:
        pass


def set_large(on):
    """Adds the large fixture's rows (on) or removes them (off); both leave the small fixture alone."""
    remove = "".join(f"DELETE FROM {t} WHERE id > {LARGE_BASE};\n" for t in LARGE_TABLES)
    db_exec("SET autocommit=0;\n" + remove + (large_sql() if on else "") + "COMMIT;\n")
    if on:
        os.makedirs(STATE, exist_ok=True)
        with open(os.path.join(STATE, "large"), "w") as f:
            f.write(f"{LARGE_USERS} {LARGE_SCENES} {LARGE_INSTANCES}\n")
    else:
        forget_large()


def current_fixture():
    try:
        with open(os.path.join(STATE, "fixture")) as f:
            return f.read().strip()
    except OSError:
        return None
