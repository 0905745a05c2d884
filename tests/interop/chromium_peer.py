#!/usr/bin/python3
"""Headless Chromium as a controller of our host's direct-LAN endpoint: serves
chromium_page.html on 127.0.0.1, opens it in Chromium and prints the JSON object the page posts
back (the same findings as aiortc_peer.py).

usage: chromium_peer.py PORT PASSWORD FILE_SIZE
"""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 120  # seconds for the whole page


class Handler(http.server.BaseHTTPRequestHandler):
    result = None
    done = threading.Event()

    def do_GET(self):
        if not self.path.startswith("/page"):
            self.send_error(404)
            return
        with open(os.path.join(HERE, "chromium_page.html"), "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        Handler.result = self.rfile.read(n).decode("utf-8")
        self.send_response(204)
        self.end_headers()
        Handler.done.set()

    def log_message(self, *args):
        pass


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def main():
    port, pwd, size = sys.argv[1], sys.argv[2], sys.argv[3]
    binary = chromium()
    if binary is None:
        print('{"failure": "no chromium"}')
        return 2
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    page = "http://127.0.0.1:%d/page?port=%s&pwd=%s&size=%s" % (
        server.server_address[1], port, pwd, size)
    with tempfile.TemporaryDirectory(prefix="zarvo-chromium-") as profile:
        args = [binary, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                # Host candidates on loopback, as plain addresses (no mDNS names).
                "--allow-loopback-in-peer-connection",
                "--disable-features=WebRtcHideLocalIpsWithMdns",
                "--autoplay-policy=no-user-gesture-required", page]
        # Headless Chromium stays on the page until it is ended here.
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            finished = Handler.done.wait(TIMEOUT)
        finally:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        server.shutdown()
    print(Handler.result if finished else '{"failure": "the page did not report in time"}',
          flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
