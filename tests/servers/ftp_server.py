#!/usr/bin/python3
"""A small FTP server for the tests (pyftpdlib), on 127.0.0.1 only.

Prints the port it listens on as the first line on standard output, then
serves until it is killed, its parent goes away or the time limit passes.

  --root DIR          the folder served as "/" (one user, full rights)
  --user NAME         the user; the password comes from the environment
                      variable FTP_TEST_PASSWORD (not visible in ps)
  --port N            0 (default) lets the system choose a free port
  --cert F --key F    explicit TLS (AUTH TLS) with this certificate
  --cut-after BYTES   once: when a transfer passes BYTES, its data and
                      control connections are reset
  --cut-every         with --cut-after: every transfer is cut, not only
                      the first
  --gone-after-cut    with --cut-after: the server exits at the cut (what
                      it received so far stays in the file)
  --refuse-rename-over  RNTO onto an existing file is refused ("553")
  --refuse-rename     every RNTO is refused ("550")
  --no-mlst           no MLST/MLSD: clients list with LIST
  --refuse-list-options  LIST with an option ("-a") is refused ("501"), as
                      some servers take it for a name
  --drop-on CMD       once per CMD: answer "421" and close the session
  --log FILE          one line per command: "<session> <command> <argument>"
  --time-limit SEC    exit after SEC seconds (default 600)
"""

import argparse
import fnmatch
import os
import socket
import struct
import sys
import time

from pyftpdlib import handlers as ftp_handlers
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

try:
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
except ImportError:  # python3-openssl missing
    TLS_DTPHandler = TLS_FTPHandler = None


class Settings:
    cut_after = 0
    cut_every = False
    gone_after_cut = False
    cut_done = False
    refuse_rename_over = False
    refuse_rename = False
    refuse_list_options = False
    drop_on = set()
    dropped = set()
    log_file = None
    sessions = 0
    alter_on_retr = None


def ascii_lines(producer, chunk):
    """Text mode (TYPE A): a line feed without a carriage return before it
    gets one. pyftpdlib's own version inserts byte by byte into the chunk,
    which takes quadratic time; this gives the same bytes in linear time,
    as a server written in C would."""
    chunk = bytes(chunk)
    head = b""
    if producer._prev_chunk_endswith_cr and chunk.startswith(b"\n"):
        head, chunk = b"\n", chunk[1:]
    out = head + chunk.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    producer._prev_chunk_endswith_cr = out.endswith(b"\r")
    return out


ftp_handlers.FileProducer._posix_ascii_data_wrapper = ascii_lines


def log_line(text):
    if Settings.log_file is None:
        return
    with open(Settings.log_file, "a", encoding="utf-8", errors="backslashreplace") as f:
        f.write(text + "\n")


def hard_close(handler):
    """Closes a channel with a TCP reset, skipping any TLS shutdown."""
    sock = getattr(handler, "socket", None)
    raw = getattr(sock, "_socket", sock)  # pyOpenSSL wraps the socket
    try:
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except Exception:
        pass
    handler._error = True  # no TLS close_notify
    handler.close()


class CutMixin:
    """Resets data and control connection once a transfer passes the limit."""

    _cut_scheduled = False

    def _check_cut(self):
        if (Settings.cut_after and (Settings.cut_every or not Settings.cut_done) and not self._cut_scheduled
                and self.get_transmitted_bytes() >= Settings.cut_after):
            Settings.cut_done = True
            self._cut_scheduled = True
            self.ioloop.call_later(0, self._cut)

    def _cut(self):
        log_line("%s CUT %d" % (getattr(self.cmd_channel, "session_id", "?"),
                                self.get_transmitted_bytes()))
        cmd = self.cmd_channel
        self._resp = ()
        if Settings.gone_after_cut:
            # The server goes away: what reached the file stays there.
            file_obj = getattr(self, "file_obj", None)
            if file_obj is not None and not file_obj.closed:
                file_obj.flush()
            log_line("%s GONE" % getattr(cmd, "session_id", "?"))
            hard_close(self)
            hard_close(cmd)
            os._exit(0)
        try:
            hard_close(self)
        finally:
            hard_close(cmd)

    def send(self, data):
        result = super().send(data)
        self._check_cut()
        return result

    def handle_read_event(self):
        super().handle_read_event()
        self._check_cut()


class TlsDataHandler(TLS_DTPHandler if TLS_DTPHandler else object):
    # pyftpdlib 1.5.7 stops polling a TLS data channel for reading while its
    # handshake is still running; the client then waits for nothing.
    def readable(self):
        if getattr(self, "_ssl_accepting", False):
            return True
        return super().readable()


class PlainData(CutMixin, DTPHandler):
    pass


if TLS_DTPHandler:
    class TlsData(CutMixin, TlsDataHandler):
        pass


class SessionMixin:
    def on_connect(self):
        Settings.sessions += 1
        self.session_id = Settings.sessions
        log_line("%d CONNECT" % self.session_id)

    def pre_process_command(self, line, cmd, arg):
        shown = "****" if cmd == "PASS" else arg
        log_line("%s %s %s" % (getattr(self, "session_id", "?"), cmd, shown))
        if cmd in Settings.drop_on and cmd not in Settings.dropped:
            Settings.dropped.add(cmd)
            log_line("%s DROP %s" % (getattr(self, "session_id", "?"), cmd))
            self.respond("421 Service not available, closing control connection.")
            self.close_when_done()
            return
        if cmd == "RNTO" and (Settings.refuse_rename or (
                Settings.refuse_rename_over and os.path.exists(self.fs.ftp2fs(self.fs.ftpnorm(arg))))):
            self._rnfr = None
            if Settings.refuse_rename:
                self.respond("550 Renaming is not allowed.")
            else:
                self.respond("553 File exists.")
            return
        if cmd == "LIST" and Settings.refuse_list_options and arg.startswith("-"):
            self.respond("501 No options allowed.")
            return
        if cmd == "RETR" and Settings.alter_on_retr and \
                fnmatch.fnmatchcase(arg.rsplit("/", 1)[-1], Settings.alter_on_retr):
            # The file changes on the server after whoever wrote it computed
            # its checksum (one byte, the size stays): the download no
            # longer matches.
            with open(self.fs.ftp2fs(arg), "r+b") as f:
                first = f.read(1)
                if first:
                    f.seek(0)
                    f.write(bytes([first[0] ^ 0x20]))
            log_line("%s ALTER %s" % (getattr(self, "session_id", "?"), arg))
        return super().pre_process_command(line, cmd, arg)


class PlainHandler(SessionMixin, FTPHandler):
    dtp_handler = PlainData


if TLS_FTPHandler:
    class TlsHandler(SessionMixin, TLS_FTPHandler):
        dtp_handler = TlsData


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--cut-after", type=int, default=0)
    parser.add_argument("--cut-every", action="store_true")
    parser.add_argument("--gone-after-cut", action="store_true")
    parser.add_argument("--refuse-rename-over", action="store_true")
    parser.add_argument("--refuse-rename", action="store_true")
    parser.add_argument("--no-mlst", action="store_true")
    parser.add_argument("--refuse-list-options", action="store_true")
    parser.add_argument("--drop-on", action="append", default=[])
    parser.add_argument("--log")
    parser.add_argument("--no-chmod", action="store_true")
    parser.add_argument("--alter-on-retr")
    parser.add_argument("--time-limit", type=float, default=600)
    args = parser.parse_args()

    Settings.cut_after = args.cut_after
    Settings.cut_every = args.cut_every
    Settings.gone_after_cut = args.gone_after_cut
    Settings.refuse_rename_over = args.refuse_rename_over
    Settings.refuse_rename = args.refuse_rename
    Settings.refuse_list_options = args.refuse_list_options
    Settings.drop_on = {c.upper() for c in args.drop_on}
    Settings.log_file = args.log
    Settings.alter_on_retr = args.alter_on_retr

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, os.environ.get("FTP_TEST_PASSWORD", ""),
                        args.root, perm="elradfmwT" if args.no_chmod else "elradfmwMT")

    if args.cert:
        if TLS_FTPHandler is None:
            print("python3-openssl is missing", file=sys.stderr)
            return 2
        handler = TlsHandler
        handler.certfile = args.cert
        handler.keyfile = args.key
    else:
        handler = PlainHandler
    if args.no_mlst:
        handler.proto_cmds = {k: v for k, v in handler.proto_cmds.items() if k not in ("MLST", "MLSD")}
    handler.authorizer = authorizer
    handler.use_sendfile = False  # every byte passes send(), so the cut can count
    handler.banner = "tessaryn test server ready."
    handler.timeout = 120
    handler.auth_failed_timeout = 0.1  # answer a wrong password at once

    import logging
    logging.basicConfig(level=logging.ERROR, stream=sys.stderr)

    server = FTPServer(("127.0.0.1", args.port), handler)
    print(server.address[1], flush=True)

    started = time.monotonic()
    parent = os.getppid()

    def watchdog():
        if time.monotonic() - started > args.time_limit or os.getppid() != parent:
            os._exit(0)

    server.ioloop.call_every(0.5, watchdog)
    server.serve_forever(timeout=0.5, handle_exit=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
