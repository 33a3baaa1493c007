#!/usr/bin/python3
"""A web site for the tests: Apache 2.4 with mod_php and a MariaDB server,
started in a work folder, on 127.0.0.1 only.

  --work DIR          folder for everything the servers write (data, socket,
                      configuration, logs, certificates); created when missing
  --docroot DIR       the site's document root (usually the FTP test root)
  --database NAME     the database created for the site
  --user NAME         the database user (granted all on that database); its
                      password comes from the environment variable
                      WEB_TEST_DB_PASSWORD (not visible in ps)
  --time-limit SEC    stop after SEC seconds at the latest (default 600)

Apache listens on four ports of 127.0.0.1:
  http      the document root with PHP
  https     the same over TLS; the certificate is signed by a small CA made
            here, whose certificate is written to DIR/tls/ca.pem
  redirect  answers every request with "301" to the same path on https
  nophp     the same document root with PHP switched off (sources as text)
and on the standard ports of a loopback address of its own (a random
127.x.y.z, "site_address"): 80 as http and 443 as https, a site whose https
address follows from its http address. The certificate is valid for that
address too.

When everything answers, one line of JSON goes to standard output:
  {"mysql_port", "socket", "database", "user", "http_port", "https_port",
   "redirect_port", "nophp_port", "site_address", "ca_file",
   "apache_error_log", "apache_access_log", "mysql_error_log"}
The access log's lines end with the address and port that took the request.
Then the script waits until standard input is closed, the time limit passes
or a SIGTERM/SIGINT/SIGHUP arrives, stops Apache and MariaDB and exits.
A start that fails prints the reason on standard error, stops whatever was
already running and exits with 1 (2 when a program is missing).

Apache starts as root and runs PHP as www-data, so the script makes the
document root, the work folder and all their parents traversable for others
(o+x; the document root also o+r). PHP's own limits are left as they are.
"""

import argparse
import ctypes
import http.client
import json
import os
import select
import shutil
import signal
import random
import socket
import ssl
import stat
import subprocess
import sys
import time

APACHE = "/usr/sbin/apache2"
APACHE_MODULES = "/usr/lib/apache2/modules"
PHP_MODULE = "libphp8.2.so"
MIME_TYPES = "/etc/mime.types"
PROGRAMS = ["mariadb-install-db", "mariadbd", "mariadb", "mariadb-admin", "openssl"]

START_TIMEOUT = 30.0  # seconds for each server to answer


class StartError(Exception):
    pass


class Stop(Exception):
    """Raised by the signal handler to leave whatever the script is doing."""


def on_signal(signum, frame):
    raise Stop()


def die_with_parent():
    """Runs in the child before exec: it gets SIGTERM when this script dies,
    even by SIGKILL, so no server outlives it."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def free_ports(count):
    """Free ports below the system's ephemeral range (where the FTP data
    connections of the tests take theirs), all held at once so they
    differ."""
    socks = []
    try:
        while len(socks) < count:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                s.bind(("127.0.0.1", random.randint(20000, 32000)))
            except OSError:
                s.close()
                continue
            socks.append(s)
        return [s.getsockname()[1] for s in socks]
    finally:
        for s in socks:
            s.close()


def free_site_address():
    """A loopback address other than 127.0.0.1 whose ports 80 and 443 are
    free, for a site on the standard ports."""
    for attempt in range(50):
        address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255),
                                    random.randint(1, 254))
        socks = []
        try:
            for port in (80, 443):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                socks.append(s)
                s.bind((address, port))
            return address
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise StartError("no loopback address with free ports 80 and 443")


def make_traversable(path, readable=False):
    """Adds o+x (and o+r for the folder itself when readable) to path and
    every parent; never removes a permission."""
    path = os.path.abspath(path)
    first = True
    while True:
        mode = os.stat(path).st_mode
        wanted = mode | stat.S_IXOTH | (stat.S_IROTH if (first and readable) else 0)
        if wanted != mode:
            os.chmod(path, stat.S_IMODE(wanted))
        first = False
        parent = os.path.dirname(path)
        if parent == path:
            break
        path = parent


def run(args, what, input_text=None, env=None, timeout=60):
    try:
        p = subprocess.run(args, input=input_text, capture_output=True, text=True,
                           env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise StartError("%s did not finish within %d s" % (what, timeout))
    except OSError as e:
        raise StartError("%s: %s" % (what, e))
    if p.returncode != 0:
        raise StartError("%s failed (exit %d): %s" % (what, p.returncode,
                                                       (p.stderr or p.stdout).strip()))
    return p.stdout


def tail(path, lines=20):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return "".join(f.readlines()[-lines:]).strip()
    except OSError:
        return ""


def sql_string(text):
    """A MariaDB string literal (default sql_mode: backslash escapes on)."""
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'").replace("\0", "\\0") + "'"


def sql_identifier(text):
    return "`" + text.replace("`", "``") + "`"


# ---------------------------------------------------------------- TLS

def make_certificates(folder, site_address):
    """A test CA and a server certificate for 127.0.0.1, localhost and
    site_address."""
    os.makedirs(folder, exist_ok=True)
    ca_key = os.path.join(folder, "ca.key")
    ca_cert = os.path.join(folder, "ca.pem")
    key = os.path.join(folder, "server.key")
    csr = os.path.join(folder, "server.csr")
    cert = os.path.join(folder, "server.pem")
    ext = os.path.join(folder, "server.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509"] + ec +
        ["-keyout", ca_key, "-out", ca_cert, "-days", "30",
         "-subj", "/CN=Tessaryn Test CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"], "openssl (CA)")
    run(["openssl", "req", "-new"] + ec +
        ["-keyout", key, "-out", csr, "-subj", "/CN=localhost"], "openssl (request)")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,IP:%s,DNS:localhost\n" % site_address)
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
         "-CAcreateserial", "-days", "30", "-sha256", "-extfile", ext, "-out", cert],
        "openssl (sign)")
    return ca_cert, cert, key


# ---------------------------------------------------------------- MariaDB

class MariaDB:
    def __init__(self, folder):
        self.folder = folder
        self.datadir = os.path.join(folder, "data")
        self.socket = os.path.join(folder, "mysqld.sock")
        self.pidfile = os.path.join(folder, "mysqld.pid")
        self.log = os.path.join(folder, "error.log")
        self.port = 0
        self.process = None

    def client(self, extra=()):
        return ["mariadb", "--no-defaults", "--socket=" + self.socket, "-uroot",
                "--default-character-set=utf8mb4", "--batch"] + list(extra)

    def start(self):
        os.makedirs(self.folder, exist_ok=True)
        if len(self.socket.encode()) > 100:
            raise StartError("socket path too long for a Unix socket: " + self.socket)
        run(["mariadb-install-db", "--no-defaults", "--datadir=" + self.datadir,
             "--user=root", "--auth-root-authentication-method=normal",
             "--skip-test-db", "--skip-name-resolve"],
            "mariadb-install-db", timeout=120)
        for attempt in range(5):
            self.port = free_ports(1)[0]
            self.process = subprocess.Popen(
                ["mariadbd", "--no-defaults", "--datadir=" + self.datadir,
                 "--socket=" + self.socket, "--port=%d" % self.port,
                 "--bind-address=127.0.0.1", "--user=root",
                 "--pid-file=" + self.pidfile, "--log-error=" + self.log,
                 "--skip-log-bin", "--skip-name-resolve",
                 "--character-set-server=utf8mb4",
                 "--collation-server=utf8mb4_unicode_ci",
                 "--innodb-buffer-pool-size=32M",
                 "--innodb-flush-log-at-trx-commit=2"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
            if self.wait_ready():
                return
            port_taken = "Address already in use" in tail(self.log, 40)
            self.stop()
            if not port_taken:
                break
        raise StartError("mariadbd did not start:\n" + tail(self.log))

    def wait_ready(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            p = subprocess.run(["mariadb-admin", "--no-defaults", "--socket=" + self.socket,
                                "-uroot", "--connect-timeout=2", "ping"],
                               capture_output=True, timeout=10)
            if p.returncode == 0:
                return True
            time.sleep(0.1)
        return False

    def create_site(self, database, user, password):
        db = sql_identifier(database)
        statements = ["CREATE DATABASE %s CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;" % db]
        # 'localhost' is the socket, '127.0.0.1' TCP (no name resolution).
        for host in ("localhost", "127.0.0.1"):
            account = "%s@%s" % (sql_string(user), sql_string(host))
            statements.append("CREATE USER %s IDENTIFIED BY %s;" % (account, sql_string(password)))
            statements.append("GRANT ALL PRIVILEGES ON %s.* TO %s;" % (db, account))
        run(self.client(), "creating the database and its user",
            input_text="\n".join(statements) + "\n")
        # The account must work with exactly this password over TCP.
        env = dict(os.environ, MYSQL_PWD=password)
        out = run(["mariadb", "--no-defaults", "--protocol=tcp", "-h127.0.0.1",
                   "-P%d" % self.port, "-u" + user, "--batch", "--skip-column-names",
                   "-e", "SELECT DATABASE()", database],
                  "logging in as %s over TCP" % user, env=env)
        if out.strip() != database:
            raise StartError("unexpected answer when logging in as %s: %r" % (user, out))

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            subprocess.run(["mariadb-admin", "--no-defaults", "--socket=" + self.socket,
                            "-uroot", "--connect-timeout=2", "--shutdown-timeout=20",
                            "shutdown"],
                           capture_output=True, timeout=30)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.terminate()
                try:
                    self.process.wait(10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait(5)
        self.process = None


# ---------------------------------------------------------------- Apache

APACHE_CONFIG = """\
# Written by web_stack.py for one test run.
ServerRoot "{root}"
ServerName 127.0.0.1
PidFile "{root}/run/apache2.pid"
Mutex file:{root}/run default
DefaultRuntimeDir "{root}/run"
ErrorLog "{root}/logs/error.log"
LogLevel warn
LogFormat "%h %l %u %t \\"%r\\" %>s %b %A:%{{local}}p" common
CustomLog "{root}/logs/access.log" common
User www-data
Group www-data
Timeout 60
KeepAlive On

LoadModule mpm_prefork_module {modules}/mod_mpm_prefork.so
LoadModule authz_core_module {modules}/mod_authz_core.so
LoadModule authz_host_module {modules}/mod_authz_host.so
LoadModule access_compat_module {modules}/mod_access_compat.so
LoadModule mime_module {modules}/mod_mime.so
LoadModule dir_module {modules}/mod_dir.so
LoadModule alias_module {modules}/mod_alias.so
LoadModule rewrite_module {modules}/mod_rewrite.so
LoadModule socache_shmcb_module {modules}/mod_socache_shmcb.so
LoadModule ssl_module {modules}/mod_ssl.so
LoadModule php_module {modules}/{php}

StartServers 2
MinSpareServers 2
MaxSpareServers 4
MaxRequestWorkers 16

TypesConfig {mime_types}
DirectoryIndex index.php index.html
AccessFileName .htaccess
SSLSessionCache "shmcb:{root}/run/ssl_scache(512000)"

Listen 127.0.0.1:{http}
Listen 127.0.0.1:{https}
Listen 127.0.0.1:{redirect}
Listen 127.0.0.1:{nophp}
Listen {site}:80
Listen {site}:443

<Directory />
    AllowOverride None
    Require all denied
</Directory>
<Directory "{docroot}">
    Options FollowSymLinks
    AllowOverride All
    Require all granted
</Directory>
<Files ".ht*">
    Require all denied
</Files>

<VirtualHost 127.0.0.1:{http} {site}:80>
    DocumentRoot "{docroot}"
    <FilesMatch "\\.php$">
        SetHandler application/x-httpd-php
    </FilesMatch>
</VirtualHost>

<VirtualHost 127.0.0.1:{https} {site}:443>
    DocumentRoot "{docroot}"
    SSLEngine on
    SSLCertificateFile "{cert}"
    SSLCertificateKeyFile "{key}"
    <FilesMatch "\\.php$">
        SetHandler application/x-httpd-php
    </FilesMatch>
</VirtualHost>

# A site that moved to https: every request goes there, path and query kept.
<VirtualHost 127.0.0.1:{redirect}>
    DocumentRoot "{root}/empty"
    Redirect permanent / https://127.0.0.1:{https}/
</VirtualHost>

# A server without PHP: scripts come back as their source text.
<VirtualHost 127.0.0.1:{nophp}>
    DocumentRoot "{docroot}"
    php_admin_flag engine off
    <FilesMatch "\\.(php|phtml)$">
        SetHandler default-handler
        ForceType text/plain
    </FilesMatch>
</VirtualHost>
"""


class Apache:
    def __init__(self, folder, docroot, cert, key, ca_cert, site_address):
        self.folder = folder
        self.site = site_address
        self.docroot = docroot
        self.cert = cert
        self.key = key
        self.ca_cert = ca_cert
        self.config = os.path.join(folder, "apache2.conf")
        self.error_log = os.path.join(folder, "logs", "error.log")
        self.access_log = os.path.join(folder, "logs", "access.log")
        self.ports = {}
        self.process = None

    def start(self):
        for name in ("run", "logs", "empty"):
            os.makedirs(os.path.join(self.folder, name), exist_ok=True)
        for attempt in range(5):
            http_port, https_port, redirect_port, nophp_port = free_ports(4)
            self.ports = {"http": http_port, "https": https_port,
                          "redirect": redirect_port, "nophp": nophp_port}
            with open(self.config, "w") as f:
                f.write(APACHE_CONFIG.format(
                    root=self.folder, modules=APACHE_MODULES, php=PHP_MODULE,
                    mime_types=MIME_TYPES, docroot=self.docroot, cert=self.cert,
                    key=self.key, site=self.site, **self.ports))
            # Own process group, so that the workers can be found at the end.
            self.process = subprocess.Popen(
                [APACHE, "-f", self.config, "-k", "start", "-DFOREGROUND"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=open(os.path.join(self.folder, "logs", "startup.log"), "w"),
                start_new_session=True, preexec_fn=die_with_parent)
            if self.wait_ready():
                return
            log = tail(os.path.join(self.folder, "logs", "startup.log")) + "\n" + tail(self.error_log)
            self.stop()
            if "Address already in use" not in log:
                raise StartError("apache2 did not start:\n" + log.strip())
        raise StartError("apache2 found no free ports:\n" + log.strip())

    def answers(self, host, port, tls):
        try:
            if tls:
                context = ssl.create_default_context(cafile=self.ca_cert)
                conn = http.client.HTTPSConnection(host, port, timeout=2, context=context)
            else:
                conn = http.client.HTTPConnection(host, port, timeout=2)
            conn.request("HEAD", "/")
            conn.getresponse().read()
            conn.close()
            return True
        except ssl.SSLCertVerificationError as e:
            raise StartError("https port %d: %s" % (port, e))
        except (OSError, http.client.HTTPException):
            return False

    def wait_ready(self):
        deadline = time.monotonic() + START_TIMEOUT
        waiting = {name: ("127.0.0.1", port, name == "https") for name, port in self.ports.items()}
        waiting["site http"] = (self.site, 80, False)
        waiting["site https"] = (self.site, 443, True)
        while waiting and time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            for name, (host, port, tls) in list(waiting.items()):
                if self.answers(host, port, tls):
                    del waiting[name]
            if waiting:
                time.sleep(0.1)
        return not waiting

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            subprocess.run([APACHE, "-f", self.config, "-k", "stop"],
                           capture_output=True, timeout=20)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                pass
        # Workers left behind (the parent was killed) are in its group.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            pass
        self.process = None


# ---------------------------------------------------------------- main

def wait_for_end(time_limit, started):
    """Until stdin is closed (or reaches its end) or the time limit passes."""
    while True:
        left = time_limit - (time.monotonic() - started)
        if left <= 0:
            return
        readable, _, _ = select.select([sys.stdin], [], [], min(left, 1.0))
        if readable:
            if not os.read(sys.stdin.fileno(), 4096):
                return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--docroot", required=True)
    parser.add_argument("--database", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--time-limit", type=float, default=600)
    args = parser.parse_args()
    started = time.monotonic()
    # The servers live in sbin, which a test's PATH may lack.
    path = os.environ.get("PATH", "").split(os.pathsep)
    os.environ["PATH"] = os.pathsep.join(path + [d for d in ("/usr/sbin", "/usr/bin", "/sbin", "/bin")
                                                  if d not in path])

    missing = [p for p in PROGRAMS if shutil.which(p) is None]
    missing += [p for p in (APACHE, os.path.join(APACHE_MODULES, PHP_MODULE),
                            os.path.join(APACHE_MODULES, "mod_ssl.so"), MIME_TYPES)
                if not os.path.exists(p)]
    if missing:
        print("web_stack.py: missing: " + ", ".join(missing), file=sys.stderr)
        return 2
    password = os.environ.get("WEB_TEST_DB_PASSWORD")
    if password is None:
        print("web_stack.py: WEB_TEST_DB_PASSWORD is not set", file=sys.stderr)
        return 1
    if os.geteuid() != 0:
        print("web_stack.py: must run as root (Apache switches to www-data)", file=sys.stderr)
        return 1

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, on_signal)

    work = os.path.abspath(args.work)
    docroot = os.path.abspath(args.docroot)
    mariadb = None
    apache = None
    code = 0
    try:
        if not os.path.isdir(docroot):
            raise StartError("document root is not a folder: " + docroot)
        if any(c in docroot + work for c in '"\n\\'):
            raise StartError("the Apache configuration cannot name a folder with a "
                             "double quote, backslash or line break: " + docroot)
        os.makedirs(work, exist_ok=True)
        make_traversable(docroot, readable=True)
        make_traversable(work)
        site_address = free_site_address()
        ca_cert, cert, key = make_certificates(os.path.join(work, "tls"), site_address)

        mariadb = MariaDB(os.path.join(work, "mysql"))
        mariadb.start()
        make_traversable(mariadb.folder)  # PHP (www-data) reaches the socket
        mariadb.create_site(args.database, args.user, password)

        apache = Apache(os.path.join(work, "apache"), docroot, cert, key, ca_cert, site_address)
        apache.start()

        print(json.dumps({
            "mysql_port": mariadb.port, "socket": mariadb.socket,
            "database": args.database, "user": args.user,
            "http_port": apache.ports["http"], "https_port": apache.ports["https"],
            "redirect_port": apache.ports["redirect"], "nophp_port": apache.ports["nophp"],
            "site_address": site_address,
            "ca_file": ca_cert, "apache_error_log": apache.error_log,
            "apache_access_log": apache.access_log,
            "mysql_error_log": mariadb.log,
        }), flush=True)
        wait_for_end(args.time_limit, started)
    except Stop:
        pass
    except StartError as e:
        print("web_stack.py: " + str(e), file=sys.stderr)
        code = 1
    finally:
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, signal.SIG_IGN)
        if apache:
            apache.stop()
        if mariadb:
            mariadb.stop()
    return code


if __name__ == "__main__":
    sys.exit(main())
