#!/usr/bin/env python3
"""Test side of the hosted-bank tests (never shipped).

  https_bank_fixture.py serve ROOT CERT KEY
      An HTTPS server on 127.0.0.1 (a free port, printed on the first line)
      until its standard input closes:
        /files/NAME             ROOT/NAME with 200, else 404
        /no-credentials/NAME    the same, but 403 for a request with credentials
        /status/N               status N, no body
        /redirect/SCHEME/NAME   302 to SCHEME://127.0.0.1:PORT/files/NAME
        /stall                  headers for 1000 bytes, 10 bytes, then silence
        /declared-huge          a declared length of 3 GiB, then at most 1 MiB
        /chunked/N              N bytes in chunks, no declared length
  https_bank_fixture.py zip OUT ENTRY...
      Writes a zip archive and prints its SHA-256. ENTRY is one of
        f:NAME=TEXT  a file      d:NAME  a folder     c:NAME  a character device
        l:NAME=TARGET  a symbolic link                z:NAME=N  N zero bytes
        p:NAME=PATH  a file with the bytes of PATH
"""
import hashlib
import http.server
import os
import ssl
import sys
import threading
import time
import zipfile


def serve(root, cert, key):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body=b"", headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            if status not in (204, 304):
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            parts = self.path.split("/", 3)[1:]
            kind = parts[0] if parts else ""
            if kind == "files" and len(parts) == 2:
                path = os.path.join(root, os.path.basename(parts[1]))
                if os.path.isfile(path):
                    with open(path, "rb") as f:
                        return self.answer(200, f.read())
                return self.answer(404)
            if kind == "no-credentials" and len(parts) == 2:
                # Only for a request that carries no credentials.
                if self.headers.get("Authorization") is not None:
                    return self.answer(403)
                path = os.path.join(root, os.path.basename(parts[1]))
                if os.path.isfile(path):
                    with open(path, "rb") as f:
                        return self.answer(200, f.read())
                return self.answer(404)
            if kind == "status":
                return self.answer(int(parts[1]))
            if kind == "redirect":
                port = self.server.server_port
                target = f"{parts[1]}://127.0.0.1:{port}/files/{parts[2]}"
                return self.answer(302, headers=[("Location", target)])
            if kind == "stall":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b"x" * 10)
                self.wfile.flush()
                time.sleep(30)
                return
            if kind == "declared-huge":
                self.send_response(200)
                self.send_header("Content-Length", str(3 << 30))
                self.end_headers()
                self.wfile.write(b"\0" * (1 << 20))
                self.close_connection = True
                return
            if kind == "chunked":
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                left = int(parts[1])
                while left > 0:
                    n = min(left, 65536)
                    self.wfile.write(b"%x\r\n" % n + b"y" * n + b"\r\n")
                    left -= n
                self.wfile.write(b"0\r\n\r\n")
                return
            return self.answer(404)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_port, flush=True)
    # Our input closes when the test that started us ends, even by a crash.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


def write_zip(out, entries):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry in entries:
            kind, _, rest = entry.partition(":")
            name, _, value = rest.partition("=")
            info = zipfile.ZipInfo(name + ("/" if kind == "d" else ""))
            info.create_system = 3  # Unix, so the mode bits below are read
            info.compress_type = zipfile.ZIP_DEFLATED
            modes = {"f": 0o100644, "p": 0o100644, "z": 0o100644, "d": 0o040755, "l": 0o120777, "c": 0o020644}
            info.external_attr = modes[kind] << 16
            if kind == "z":
                data = b"\0" * int(value)
            elif kind in ("f", "l"):
                data = value.encode()
            elif kind == "p":
                with open(value, "rb") as f:
                    data = f.read()
            else:
                data = b""
            archive.writestr(info, data)
    with open(out, "rb") as f:
        print(hashlib.sha256(f.read()).hexdigest())


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(*sys.argv[2:5])
    else:
        write_zip(sys.argv[2], sys.argv[3:])
