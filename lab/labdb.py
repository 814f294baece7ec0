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
    with open(os.path.join(STATE, "fixture"), "w") as f:
        f.write(which.upper() + "\n")


def current_fixture():
    try:
        with open(os.path.join(STATE, "fixture")) as f:
            return f.read().strip()
    except OSError:
        return None
