"""A local HTTPS server on 127.0.0.1 for the network clients' tests.

The server answers every request through a handler the test gives (a `Request` in, a `Reply`
out), logs every request it saw, and can be hostile on demand: a certificate from an unknown
CA or for another host name, a body cut short, a stall, a drip, an answer without length.

    with LoopbackServer(handler) as server:
        env = server.client_environment()   # VANTU_CA_BUNDLE and NO_PROXY for the engine
        ...
        server.log                          # [Request, ...] in arrival order

Certificates are made once per process with `cryptography`: a test CA, a server certificate it
signed for 127.0.0.1 and localhost, one for another host name, and one from a second CA that
nobody trusts.
"""

import dataclasses
import datetime
import http.server
import ipaddress
import os
import socket
import ssl
import tempfile
import threading
import time
import urllib.parse

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


@dataclasses.dataclass
class Request:
    method: str
    path: str
    headers: dict
    body: bytes
    arrived: float  # time.monotonic()

    @property
    def form(self):
        """The form fields of the body, in order, as (name, value) pairs."""
        return urllib.parse.parse_qsl(self.body.decode(), keep_blank_values=True)


@dataclasses.dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    content_type: str = "text/plain; charset=utf-8"
    location: str | None = None
    headers: dict = dataclasses.field(default_factory=dict)
    stall: float = 0.0  # seconds between the head and the first body byte
    drip: tuple[int, float] | None = None  # (bytes per piece, seconds between pieces)
    declared_length: int | None = None  # a Content-Length other than the body's: cut short
    no_length: bool = False  # no Content-Length; the body ends when the connection closes


def text_reply(text, status=200, **kwargs):
    return Reply(status=status, body=text.encode(), **kwargs)


def redirect(location, status=303):
    return Reply(status=status, location=location)


class _Certificates:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="vantu-loopback-")
        now = datetime.datetime.now(datetime.timezone.utc)
        self._valid = (now - datetime.timedelta(days=1), now + datetime.timedelta(days=30))
        ca_key, ca = self._authority("vantu test CA")
        stranger_key, stranger = self._authority("unknown test CA")
        self.ca_file = self._write("ca.pem", ca.public_bytes(serialization.Encoding.PEM))
        local = [x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]
        self.server = {
            "trusted": self._leaf("trusted", ca_key, ca, local),
            "wrong_host": self._leaf("wrong_host", ca_key, ca, [x509.DNSName("wrong.example")]),
            "unknown_ca": self._leaf("unknown_ca", stranger_key, stranger, local),
        }

    def _write(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def _builder(self, subject, issuer, key):
        return (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(key.public_key())
                .serial_number(x509.random_serial_number()).not_valid_before(self._valid[0])
                .not_valid_after(self._valid[1]))

    def _authority(self, name):
        key = ec.generate_private_key(ec.SECP256R1())
        subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
        certificate = (self._builder(subject, subject, key)
                       .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                       .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                                    content_commitment=False, key_encipherment=False,
                                                    data_encipherment=False, key_agreement=False,
                                                    encipher_only=False, decipher_only=False), critical=True)
                       .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
                       .sign(key, hashes.SHA256()))
        return key, certificate

    def _leaf(self, name, ca_key, ca, names):
        key = ec.generate_private_key(ec.SECP256R1())
        subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
        certificate = (self._builder(subject, ca.subject, key)
                       .add_extension(x509.SubjectAlternativeName(names), critical=False)
                       .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                       .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]),
                                      critical=False)
                       .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()),
                                      critical=False)
                       .sign(ca_key, hashes.SHA256()))
        certificate_file = self._write(f"{name}.pem", certificate.public_bytes(serialization.Encoding.PEM))
        key_file = self._write(f"{name}.key", key.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
        return certificate_file, key_file


_certificates = None


def certificates():
    global _certificates
    if _certificates is None:
        _certificates = _Certificates()
    return _certificates


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        request = Request(self.command, self.path, dict(self.headers), body, time.monotonic())
        server = self.server.loopback
        with server.lock:
            server.log.append(request)
        reply = server.handler(request)
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type)
        if reply.location is not None:
            self.send_header("Location", reply.location)
        for name, value in reply.headers.items():
            self.send_header(name, value)
        if reply.no_length:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            declared = len(reply.body) if reply.declared_length is None else reply.declared_length
            self.send_header("Content-Length", str(declared))
            if reply.declared_length is not None:
                self.close_connection = True
        self.end_headers()
        self.wfile.flush()
        if reply.stall:
            time.sleep(reply.stall)
        if reply.drip is None:
            self.wfile.write(reply.body)
        else:
            size, gap = reply.drip
            for start in range(0, len(reply.body), size):
                self.wfile.write(reply.body[start:start + size])
                self.wfile.flush()
                time.sleep(gap)

    def _serve_quietly(self):
        try:
            self._serve()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    do_GET = do_POST = do_DELETE = _serve_quietly


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, loopback, context):
        self.loopback = loopback
        self.context = context
        super().__init__(("127.0.0.1", 0), _Handler)

    def get_request(self):
        sock, address = super().get_request()
        # As real servers do: with Nagle's rule, the body waits for the client's delayed
        # acknowledgement of the head, some 40 ms a request.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.context is not None:
            # The handshake runs on the request's own thread, on its first read.
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped connections are what the hostile tests make


class LoopbackServer:
    """A threaded HTTPS (or, with tls=None, plain HTTP) server on 127.0.0.1."""

    def __init__(self, handler, *, tls="trusted"):
        self.handler = handler
        self.log = []
        self.lock = threading.Lock()
        context = None
        if tls is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*certificates().server[tls])
        self._server = _Server(self, context)
        self.scheme = "https" if tls is not None else "http"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def origin(self):
        return f"{self.scheme}://127.0.0.1:{self.port}"

    @staticmethod
    def ca_file():
        return certificates().ca_file

    def client_environment(self):
        return {"VANTU_CA_BUNDLE": self.ca_file(), "NO_PROXY": "*", "no_proxy": "*"}

    def requests(self, method=None, path_prefix=""):
        with self.lock:
            return [r for r in self.log if (method is None or r.method == method) and r.path.startswith(path_prefix)]

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
