#!/usr/bin/python3
"""A real SMTP server for the hand-off and scheduler tests: Debian's aiosmtpd on loopback, with
STARTTLS required (a throwaway certificate made with openssl), that keeps every message it
accepts as one file in a folder and refuses any recipient whose address starts with "refused".
Usage: smtp_peer.py FOLDER. Prints "PORT CERTIFICATE" once it listens, then serves until its
standard input closes."""
import os
import socket
import ssl
import subprocess
import sys

from aiosmtpd.controller import Controller


class Keeper:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith('refused'):
            return '550 5.1.1 no such user here'
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(self.folder, 'message-%03d.eml' % self.count)
        with open(path + '.part', 'wb') as f:
            f.write(envelope.original_content or envelope.content)
        os.rename(path + '.part', path)
        return '250 Message accepted for delivery'


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def main(folder):
    os.makedirs(folder, exist_ok=True)
    key = os.path.join(folder, 'server.key')
    cert = os.path.join(folder, 'server.pem')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key,
                    '-out', cert, '-days', '1', '-subj', '/CN=localhost',
                    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost'],
                   check=True, capture_output=True)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    port = free_port()
    controller = Controller(Keeper(os.path.join(folder, 'mailbox')), hostname='127.0.0.1',
                            port=port, tls_context=context, require_starttls=True)
    os.makedirs(os.path.join(folder, 'mailbox'), exist_ok=True)
    controller.start()
    print(port, cert, flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == '__main__':
    main(sys.argv[1])
