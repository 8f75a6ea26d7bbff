#!/usr/bin/env python3
"""A loopback web server for the web tests: nginx in front of fcgiwrap,
serving one CGI program on 127.0.0.1.

    with CgiHarness(cgi_program) as web:
        status, headers, body = web.get("?page=Hello")

Everything lives in a temporary directory: nginx's configuration, pid file,
logs and temporary paths (nginx runs with that directory as its prefix and
"daemon off"), and fcgiwrap's Unix socket. nginx listens on a free port found
by binding port 0; both servers are children of this process, their workers
run as the current user, and leaving the block stops both by their process
IDs and removes the directory.

As a program it serves one request list and prints each answer framed, for
tests written in other languages:

    cgi_harness.py --cgi PROGRAM [--env NAME=VALUE ...] TARGET [TARGET ...]

TARGET is "GET /path?query" or "POST /path?query BODY-FILE CONTENT-TYPE", or
"CURL<TAB>/path?query<TAB>curl argument..." to have curl send the request
(in its arguments "@SITE@" stands for the server's own "http://host:port").
For each answer it prints "status N", the header lines, a line "body N" and
then the N bytes of the body, and a newline.
"""

import argparse
import ctypes
import os
import pwd
import grp
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

START_TIMEOUT = 20.0

NGINX_CONF = """\
{user}
worker_processes 1;
daemon off;
master_process on;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {dir}/client_body;
    proxy_temp_path {dir}/proxy;
    fastcgi_temp_path {dir}/fastcgi;
    uwsgi_temp_path {dir}/uwsgi;
    scgi_temp_path {dir}/scgi;
    client_max_body_size 64m;
    server {{
        listen 127.0.0.1:{port};
        server_name localhost;
        location / {{
            fastcgi_pass unix:{dir}/fcgiwrap.sock;
            fastcgi_read_timeout 60s;
            fastcgi_param SCRIPT_FILENAME {cgi};
            fastcgi_param SCRIPT_NAME /qorin.cgi;
            fastcgi_param QUERY_STRING $query_string;
            fastcgi_param REQUEST_METHOD $request_method;
            fastcgi_param CONTENT_TYPE $content_type;
            fastcgi_param CONTENT_LENGTH $content_length;
            fastcgi_param REQUEST_URI $request_uri;
            fastcgi_param DOCUMENT_URI $document_uri;
            fastcgi_param SERVER_PROTOCOL $server_protocol;
            fastcgi_param GATEWAY_INTERFACE CGI/1.1;
            fastcgi_param REMOTE_ADDR $remote_addr;
            fastcgi_param REMOTE_PORT $remote_port;
            fastcgi_param SERVER_ADDR $server_addr;
            fastcgi_param SERVER_PORT $server_port;
            fastcgi_param SERVER_NAME $server_name;
{extra}
        }}
    }}
}}
"""


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _stop(process):
    """Ends a child started in its own process group, with the workers it
    forked (fcgiwrap's and nginx's workers would outlive their parent)."""
    if process is None:
        return
    for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            break
        try:
            process.wait(timeout=wait)
            # The group may still hold workers after the leader ended.
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            break
        except subprocess.TimeoutExpired:
            continue
    if process.poll() is None:
        process.wait(timeout=5)


def _become_subreaper():
    """Orphaned workers of the servers become our children, so that they are
    reaped here instead of staying behind as zombies."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        pass


def _reap_orphans():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


class CgiHarness:
    """nginx and fcgiwrap serving `cgi` (an absolute path) on loopback.
    `env` holds extra variables handed to the program with each request."""

    def __init__(self, cgi, env=None):
        self.cgi = os.path.abspath(cgi)
        self.env = dict(env or {})
        self.dir = None
        self.port = None
        self._nginx = None
        self._fcgiwrap = None
        self._opener = urllib.request.build_opener(_NoRedirect)

    @staticmethod
    def available():
        return shutil.which("nginx", path=os.environ.get("PATH", "") + ":/usr/sbin") is not None \
            and shutil.which("fcgiwrap", path=os.environ.get("PATH", "") + ":/usr/sbin") is not None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _start(self):
        search = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
        nginx = shutil.which("nginx", path=search)
        fcgiwrap = shutil.which("fcgiwrap", path=search)
        if nginx is None or fcgiwrap is None:
            raise RuntimeError("nginx and fcgiwrap are needed (scripts/deps installs them)")
        _become_subreaper()
        self.dir = tempfile.mkdtemp(prefix="qorin-web-")
        self.port = _free_port()
        socket_path = os.path.join(self.dir, "fcgiwrap.sock")
        user = ""
        if os.geteuid() == 0:
            # A master started by root would hand its workers to "nobody".
            user = "user %s %s;" % (pwd.getpwuid(os.getuid()).pw_name,
                                    grp.getgrgid(os.getgid()).gr_name)
        extra = "\n".join("            fastcgi_param %s %s;" % (k, _quote(v))
                          for k, v in sorted(self.env.items()))
        text = NGINX_CONF.format(user=user, dir=self.dir, port=self.port, cgi=self.cgi,
                                 extra=extra)
        # A variable given with the environment replaces nginx's own (the
        # program would see the first of two), so that a test can show the
        # program another client address while nginx listens on loopback.
        text = "".join(line for line in text.splitlines(True)
                       if not any(line.strip().startswith("fastcgi_param %s $" % k)
                                  for k in self.env))
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(text)
        errors = open(os.path.join(self.dir, "children.log"), "wb")
        self._fcgiwrap = subprocess.Popen(
            [fcgiwrap, "-c", "2", "-s", "unix:" + socket_path],
            stdin=subprocess.DEVNULL, stdout=errors, stderr=errors,
            start_new_session=True)
        self._nginx = subprocess.Popen(
            [nginx, "-p", self.dir + "/", "-e", self.dir + "/error.log", "-c", conf],
            stdin=subprocess.DEVNULL, stdout=errors, stderr=errors,
            start_new_session=True)
        errors.close()
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            for name, child in (("nginx", self._nginx), ("fcgiwrap", self._fcgiwrap)):
                if child.poll() is not None:
                    raise RuntimeError("%s ended at start:\n%s" % (name, self.logs()))
            if os.path.exists(socket_path):
                try:
                    with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                        return
                except OSError:
                    pass
            if time.monotonic() > deadline:
                raise RuntimeError("the web server did not answer:\n" + self.logs())
            time.sleep(0.05)

    def logs(self):
        text = ""
        for name in ("error.log", "children.log"):
            try:
                with open(os.path.join(self.dir, name), "rb") as f:
                    text += f.read().decode("utf-8", "replace")
            except OSError:
                pass
        return text

    def url(self, target=""):
        if target and not target.startswith("/"):
            target = "/qorin.cgi" + target
        return "http://127.0.0.1:%d%s" % (self.port, target or "/qorin.cgi")

    def request(self, target="", body=None, content_type=None, headers=None):
        """Answers (status, [(name, value)...], body bytes); redirects are
        answers, not followed."""
        request = urllib.request.Request(self.url(target), data=body, headers=dict(headers or {}))
        if content_type is not None:
            request.add_header("Content-Type", content_type)
        try:
            with self._opener.open(request, timeout=60) as answer:
                return answer.status, list(answer.getheaders()), answer.read()
        except urllib.error.HTTPError as answer:
            return answer.code, list(answer.headers.items()), answer.read()

    def get(self, target="", headers=None):
        return self.request(target, headers=headers)

    def post(self, target, body, content_type="application/x-www-form-urlencoded", headers=None):
        return self.request(target, body=body, content_type=content_type, headers=headers)

    def close(self):
        _stop(self._nginx)
        _stop(self._fcgiwrap)
        self._nginx = self._fcgiwrap = None
        time.sleep(0.05)
        _reap_orphans()
        if self.dir is not None:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None


def _quote(value):
    return '"' + str(value).replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cgi", required=True)
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("targets", nargs="+")
    args = parser.parse_args()
    env = dict(item.split("=", 1) for item in args.env)
    out = sys.stdout.buffer
    with CgiHarness(args.cgi, env) as web:
        for target in args.targets:
            words = target.split(" ")
            if target.startswith("CURL\t"):
                # "CURL<TAB>?query<TAB>curl argument<TAB>...": the request is
                # sent by curl (its own multipart encoder for -F); "@SITE@"
                # is the server's own origin, whose port is known only now.
                site = "http://127.0.0.1:%d" % web.port
                parts = [part.replace("@SITE@", site) for part in target.split("\t")]
                with tempfile.TemporaryDirectory() as scratch:
                    head_file = os.path.join(scratch, "head")
                    body_file = os.path.join(scratch, "body")
                    subprocess.run(["curl", "-s", "-o", body_file, "-D", head_file]
                                   + parts[2:] + [web.url(parts[1])], check=True, timeout=60)
                    with open(head_file, "rb") as f:
                        head = f.read().decode("latin-1").split("\r\n")
                    with open(body_file, "rb") as f:
                        body = f.read()
                status = int(head[0].split(" ")[1])
                headers = [tuple(line.split(": ", 1)) for line in head[1:] if ": " in line]
            elif words[0] == "POST":
                with open(words[2], "rb") as f:
                    status, headers, body = web.post(words[1], f.read(), words[3])
            else:
                status, headers, body = web.get(words[1] if len(words) > 1 else "")
            out.write(b"status %d\n" % status)
            for name, value in headers:
                out.write(("%s: %s\n" % (name, value)).encode("latin-1"))
            out.write(b"body %d\n" % len(body))
            out.write(body)
            out.write(b"\n")
    out.flush()


if __name__ == "__main__":
    main()
