#!/usr/bin/python3
"""vsftpd for the tests: the C server hosting providers run, started without
systemd on 127.0.0.1 with a configuration of its own.

Anonymous log-in (user "anonymous" or "ftp", any password), read only, the
site folder as its root (a chroot: started as root, the sessions run as the
user "ftp", so the folder is made readable for others); no MLST, so clients
list with LIST. Prints the
port as its first line once the server greets, then serves until standard
input closes or the time limit runs out, and stops vsftpd.

  --root DIR          the folder served as "/"
  --port N            0 (default): a free port is chosen
  --pasv-ports A-B    passive data ports (default: any free port)
  --log FILE          vsftpd's protocol log (commands and replies)
  --time-limit SEC    stop after SEC seconds (default 600)
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from server_life import wait_for_end

VSFTPD = "/usr/sbin/vsftpd"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def greets(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            return s.recv(64).startswith(b"220")
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--pasv-ports")
    parser.add_argument("--log")
    parser.add_argument("--time-limit", type=float, default=600)
    args = parser.parse_args()

    if not os.access(VSFTPD, os.X_OK):
        print("vsftpd is missing (Debian package vsftpd)", file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        # Started by another user, vsftpd can only run as that user and
        # without chroot: "/" would be the whole machine, not the site.
        print("vsftpd needs to be started as root to lock its sessions into the site", file=sys.stderr)
        return 2
    # The user "ftp" reads the site.
    os.chmod(args.root, 0o755)

    work = tempfile.mkdtemp(prefix="vsftpd-")
    try:
        # vsftpd wants an empty folder, not writable by the user, for its
        # unprivileged parts.
        empty = os.path.join(work, "empty")
        os.mkdir(empty, 0o555)
        port = args.port or free_port()
        lines = [
            "listen=YES",
            "listen_ipv6=NO",
            "listen_address=127.0.0.1",
            "listen_port=%d" % port,
            "background=NO",
            # Anonymous sessions run as the user "ftp", locked into the site
            # (chroot); that takes a start as root.
            "secure_chroot_dir=%s" % empty,
            "anonymous_enable=YES",
            "no_anon_password=YES",
            "anon_root=%s" % os.path.abspath(args.root),
            "anon_world_readable_only=NO",
            "local_enable=NO",
            "write_enable=NO",
            "pasv_enable=YES",
            "pasv_address=127.0.0.1",
            "port_enable=YES",
            "connect_from_port_20=NO",
            "seccomp_sandbox=NO",
            "isolate=NO",
            "isolate_network=NO",
            "use_localtime=NO",
            "hide_ids=YES",
            "max_clients=50",
            "max_per_ip=50",
            "idle_session_timeout=120",
            "data_connection_timeout=120",
        ]
        if args.pasv_ports:
            low, high = args.pasv_ports.split("-")
            lines += ["pasv_min_port=%d" % int(low), "pasv_max_port=%d" % int(high)]
        if args.log:
            lines += ["xferlog_enable=YES", "xferlog_std_format=NO", "log_ftp_protocol=YES",
                      "vsftpd_log_file=%s" % os.path.abspath(args.log)]
        config = os.path.join(work, "vsftpd.conf")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(config, 0o600)  # vsftpd refuses a configuration others may write

        server = subprocess.Popen([VSFTPD, config], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, start_new_session=True)
        try:
            deadline = time.monotonic() + 10
            while not greets(port):
                if server.poll() is not None or time.monotonic() > deadline:
                    print("vsftpd did not start: %s" % server.stderr.read().decode(errors="replace"),
                          file=sys.stderr)
                    return 1
                time.sleep(0.05)
            print(port, flush=True)
            wait_for_end(args.time_limit)
        finally:
            if server.poll() is None:
                os.killpg(server.pid, signal.SIGTERM)
                try:
                    server.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(server.pid, signal.SIGKILL)
                    server.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
