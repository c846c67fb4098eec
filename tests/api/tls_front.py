"""A stand-in for an agent that serves TLS and plain HTTP on one port: it listens on a port of
its own, looks at each connection's first byte as the agent does, and relays plain HTTP to the
real agent unchanged; a TLS connection it ends itself with the test's certificate and relays
the request inside. Its `tls` mode plays two other agents instead: "stall" holds every TLS
connection without a word, like an agent stuck in its handshake, and "none" answers the TLS
greeting as an agent without TLS does, with a plain-text 400. Certificates come from
`openssl req`.
"""

import socket
import ssl
import subprocess
import threading

TLS_HANDSHAKE = 0x16  # the first byte of a TLS handshake record
# What an agent without TLS answers to a TLS greeting, which is no HTTP request.
NO_TLS_ANSWER = (b"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 19\r\n"
                 b"Connection: close\r\n\r\n400 Bad Request (/)")


def make_certificate(folder, name, days=825, alt_names="IP:127.0.0.1,DNS:localhost"):
    """A self-signed EC P-256 server certificate like the agent's own; returns (crt, key)."""
    crt, key = folder / f"{name}.crt", folder / f"{name}.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", key, "-out", crt, "-days", str(days), "-subj", "/CN=MorvexHostlet local",
                    "-addext", f"subjectAltName={alt_names}", "-addext", "basicConstraints=critical,CA:FALSE",
                    "-addext", "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=serverAuth"],
                   check=True, capture_output=True)
    return crt, key


class TlsFront:
    def __init__(self, upstream_port, certificate, tls="serve"):
        assert tls in ("serve", "stall", "none")
        self.upstream_port = upstream_port
        self.tls = tls
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(*certificate)
        self.context.set_alpn_protocols(["http/1.1"])
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.stopped = threading.Event()
        self.connections = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.stopped.is_set():
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def serve(self, connection):
        try:
            first = connection.recv(1, socket.MSG_PEEK)
            if first and first[0] == TLS_HANDSHAKE:
                self.serve_tls(connection)
            elif first:
                self.relay_plain(connection)
        except OSError:
            pass
        finally:
            connection.close()

    def serve_tls(self, connection):
        if self.tls == "stall":
            self.stopped.wait()
            return
        if self.tls == "none":
            connection.recv(4096)
            connection.sendall(NO_TLS_ANSWER)
            return
        with self.context.wrap_socket(connection, server_side=True) as secure:
            head = b""
            while b"\r\n\r\n" not in head and (chunk := secure.recv(4096)):
                head += chunk
            with socket.create_connection(("127.0.0.1", self.upstream_port)) as upstream:
                upstream.sendall(head)
                while chunk := upstream.recv(65536):
                    secure.sendall(chunk)

    def relay_plain(self, connection):
        with socket.create_connection(("127.0.0.1", self.upstream_port)) as upstream:
            back = threading.Thread(target=pipe, args=(upstream, connection), daemon=True)
            back.start()
            pipe(connection, upstream)
            back.join()

    def stop(self):
        self.stopped.set()
        self.listener.close()
        for connection in self.connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def pipe(source, sink):
    """Copies until `source` ends, then ends `sink`'s direction."""
    try:
        while chunk := source.recv(65536):
            sink.sendall(chunk)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass
