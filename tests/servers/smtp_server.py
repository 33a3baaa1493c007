#!/usr/bin/python3
"""An SMTP server for the tests (aiosmtpd), on 127.0.0.1 and a free port.

Prints the port as its first line once it listens. Every message it accepts
is written to OUT/NNN.eml with the envelope in front:
    X-Envelope-From: <address>
    X-Envelope-To: <address>      (one line per recipient)
followed by the message as it arrived. Stops when stdin closes or after
--time-limit seconds.

  --tls implicit|starttls   TLS from the first byte (SMTPS) or by STARTTLS,
                            which is then required before MAIL
  --cert/--key              the server's certificate and key
  --user NAME               AUTH required; the password is in the
                            environment variable SMTP_TEST_PASSWORD
  --refuse ADDRESS          RCPT TO this address gets "550 No such user"
"""

import argparse
import os
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

from server_life import wait_for_end


class Handler:
    def __init__(self, out, refused):
        self.out = out
        self.refused = {r.lower() for r in refused}
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = os.path.join(self.out, "%03d.eml" % self.count)
        head = "X-Envelope-From: %s\r\n" % envelope.mail_from
        head += "".join("X-Envelope-To: %s\r\n" % r for r in envelope.rcpt_tos)
        with open(name + ".part", "wb") as f:
            f.write(head.encode("utf-8") + envelope.original_content)
        os.rename(name + ".part", name)
        return "250 Message accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--tls", choices=["implicit", "starttls"])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--time-limit", type=float, default=300)
    args = parser.parse_args()

    context = None
    if args.tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    password = os.environ.get("SMTP_TEST_PASSWORD", "")

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode("utf-8") == args.user
              and auth_data.password.decode("utf-8") == password)
        # handled=False: the server itself answers (235 or 535).
        return AuthResult(success=ok, handled=False)

    kwargs = {}
    if args.user:
        kwargs.update(authenticator=authenticator, auth_required=True,
                      auth_require_tls=args.tls is not None)
    if args.tls == "implicit":
        kwargs["ssl_context"] = context
    elif args.tls == "starttls":
        kwargs.update(tls_context=context, require_starttls=True)

    handler = Handler(args.out, args.refuse)
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    controller = Controller(handler, hostname="127.0.0.1", port=port, ready_timeout=10, **kwargs)
    controller.start()
    print(port, flush=True)

    wait_for_end(args.time_limit)
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
