#!/usr/bin/python3
"""A scripted HTTP server on 127.0.0.1 for the faults real servers do not make.

  fake_http.py SCENARIO [--transcript PATH] [--timeout SECONDS]

Prints its port on the first line of standard output, answers the requests it receives, one
scenario block per request (on whichever connection it comes), records each request head byte
for byte, and exits: 0 when every expectation held, 1 when one did not, a step failed or the
global timeout ran out, 2 when the scenario cannot be read. README.md describes the scenario.
"""

import argparse
import hashlib
import os
import re
import select
import socket
import struct
import sys
import time

MAX_HEAD = 1 << 20
# Longer answers are shown cut in the transcript.
SHOWN_BYTES = 4096


class ScenarioError(Exception):
    pass


class Timeout(Exception):
    pass


class ClientGone(Exception):
    def __init__(self, how):
        super().__init__(how)
        self.how = how


def unescape(text):
    out = bytearray()
    i = 0
    simple = {"r": b"\r", "n": b"\n", "t": b"\t", "0": b"\0", "\\": b"\\"}
    while i < len(text):
        ch = text[i]
        if ch == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            if nxt in simple:
                out += simple[nxt]
                i += 2
                continue
            if nxt == "x" and re.fullmatch(r"[0-9a-fA-F]{2}", text[i + 2 : i + 4]):
                out.append(int(text[i + 2 : i + 4], 16))
                i += 4
                continue
        out += ch.encode("utf-8")
        i += 1
    return bytes(out)


def show(data):
    out = []
    for byte in data:
        if byte == 0x5C:
            out.append("\\\\")
        elif byte == 0x0D:
            out.append("\\r")
        elif byte == 0x0A:
            out.append("\\n")
        elif byte == 0x09:
            out.append("\\t")
        elif 0x20 <= byte < 0x7F:
            out.append(chr(byte))
        else:
            out.append("\\x%02x" % byte)
    return "".join(out)


ANSWER_STEPS = {"status", "header", "body", "body-text", "body-file", "no-content-length"}
ACTION_STEPS = {"send", "send-raw", "stall", "truncate", "close", "reset", "trickle", "stream"}
CHECK_STEPS = {
    "expect-method",
    "expect-path",
    "expect-header",
    "expect-no-header",
    "expect-body-length",
    "expect-body-sha256",
}
FLAG_STEPS = {"no-continue"}


def parse_scenario(path):
    """Returns a list of blocks; each block is a list of (step, argument)."""
    base = os.path.dirname(os.path.abspath(path))
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().split("\n")
    blocks = []
    current = None
    index = 0
    while index < len(lines):
        line = lines[index].rstrip("\r")
        index += 1
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        step, _, argument = stripped.partition(" ")
        if step == "request":
            current = []
            blocks.append(current)
            continue
        if current is None:
            raise ScenarioError("line %d: a step before the first 'request'" % index)
        if step == "body":
            # body <<MARK ... MARK: the lines between, joined with LF (CRLF with <<MARK crlf).
            match = re.fullmatch(r"<<(\S+)(?: (crlf|lf))?", argument)
            if not match:
                raise ScenarioError("line %d: body needs <<MARK" % index)
            mark = match.group(1)
            newline = "\r\n" if match.group(2) == "crlf" else "\n"
            collected = []
            while True:
                if index >= len(lines):
                    raise ScenarioError("body ends without its mark %s" % mark)
                text = lines[index].rstrip("\r")
                index += 1
                if text == mark:
                    break
                collected.append(text + newline)
            current.append(("body", "".join(collected).encode("utf-8")))
            continue
        if step == "body-file":
            file_path = argument if os.path.isabs(argument) else os.path.join(base, argument)
            if not os.path.isfile(file_path):
                raise ScenarioError("line %d: no file %s" % (index, file_path))
            current.append((step, file_path))
            continue
        if step in ("expect-method", "expect-path", "expect-header", "expect-no-header"):
            try:
                re.compile(argument)
            except re.error as error:
                raise ScenarioError("line %d: bad regex: %s" % (index, error))
        if step == "stall" and not re.fullmatch(r"\d+(\.\d+)?", argument):
            raise ScenarioError("line %d: stall needs seconds" % index)
        if step == "trickle" and not re.fullmatch(r"\d+(\.\d+)?", argument):
            raise ScenarioError("line %d: trickle needs seconds" % index)
        if step == "stream" and not re.fullmatch(r"\d+ \S.*", argument):
            raise ScenarioError("line %d: stream needs a count and a pattern" % index)
        if step in ("truncate", "expect-body-length") and not re.fullmatch(r"\d+", argument):
            raise ScenarioError("line %d: %s needs a number" % (index, step))
        if step not in ANSWER_STEPS | ACTION_STEPS | CHECK_STEPS | FLAG_STEPS:
            raise ScenarioError("line %d: unknown step %s" % (index, step))
        current.append((step, argument))
    if not blocks:
        raise ScenarioError("no 'request' block")
    return blocks


class Transcript:
    def __init__(self, path):
        self.handle = open(path, "w", encoding="utf-8") if path else None

    def write(self, connection, event, detail=""):
        if self.handle:
            self.handle.write(("%s %s %s" % (connection, event, detail)).rstrip() + "\n")
            self.handle.flush()


class Server:
    def __init__(self, blocks, transcript, deadline, timeout):
        self.blocks = blocks
        self.transcript = transcript
        self.deadline = deadline
        self.timeout = timeout
        self.failed = False
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.connection = None
        self.connection_number = 0
        self.pending = b""

    def remaining(self):
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise Timeout()
        return left

    def mismatch(self, text):
        self.failed = True
        self.transcript.write(self.connection_number, "mismatch", text)

    def substitute(self, data):
        return data.replace(b"{port}", str(self.port).encode()).replace(b"{host}", b"127.0.0.1")

    # --- connections -----------------------------------------------------------------------

    def accept(self):
        self.listener.settimeout(self.remaining())
        try:
            sock, address = self.listener.accept()
        except socket.timeout:
            raise Timeout()
        self.connection_number += 1
        self.connection = sock
        self.pending = b""
        self.transcript.write(self.connection_number, "accept", "%s:%d" % address)

    def drop_connection(self, how):
        if self.connection is None:
            return
        if how == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        try:
            if how == "close":
                self.connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        self.connection.close()
        self.connection = None
        self.pending = b""

    def recv_some(self):
        self.connection.settimeout(self.remaining())
        try:
            chunk = self.connection.recv(65536)
        except socket.timeout:
            raise Timeout()
        except ConnectionResetError:
            raise ClientGone("client-reset")
        if not chunk:
            raise ClientGone("client-closed")
        return chunk

    def read_head(self):
        while b"\r\n\r\n" not in self.pending and b"\n\n" not in self.pending:
            if len(self.pending) > MAX_HEAD:
                raise ClientGone("head-too-long")
            try:
                self.pending += self.recv_some()
            except ClientGone as gone:
                if self.pending:
                    self.transcript.write(self.connection_number, "recv-partial", show(self.pending))
                raise gone
        # The head ends at the first empty line, CRLF or bare LF.
        ends = [i for i in (self.pending.find(b"\r\n\r\n"), self.pending.find(b"\n\n")) if i >= 0]
        end = min(ends)
        end += 4 if self.pending[end : end + 4] == b"\r\n\r\n" else 2
        head, self.pending = self.pending[:end], self.pending[end:]
        return head

    def read_exact(self, count):
        while len(self.pending) < count:
            self.pending += self.recv_some()
        data, self.pending = self.pending[:count], self.pending[count:]
        return data

    def read_line(self):
        while b"\n" not in self.pending:
            self.pending += self.recv_some()
        line, _, self.pending = self.pending.partition(b"\n")
        return line

    def read_body(self, headers):
        digest = hashlib.sha256()
        length = 0
        encoding = headers.get("transfer-encoding", "").lower()
        if "chunked" in encoding:
            while True:
                size = int(self.read_line().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.read_line().strip():
                        pass
                    break
                chunk = self.read_exact(size)
                digest.update(chunk)
                length += size
                self.read_line()
        elif "content-length" in headers:
            count = int(headers["content-length"])
            while count > 0:
                chunk = self.read_exact(min(count, 1 << 16))
                digest.update(chunk)
                length += len(chunk)
                count -= len(chunk)
        return length, digest.hexdigest()

    def send(self, data):
        self.connection.settimeout(self.remaining())
        try:
            self.connection.sendall(data)
        except socket.timeout:
            raise Timeout()
        except OSError as error:
            raise ClientGone("send-failed %s" % error.strerror)
        shown = show(data[:SHOWN_BYTES])
        if len(data) > SHOWN_BYTES:
            shown += " ...(%d bytes in all)" % len(data)
        self.transcript.write(self.connection_number, "send", shown)

    def stall(self, seconds):
        """Sends nothing for SECONDS; ends early when the client closes."""
        self.transcript.write(self.connection_number, "stall", seconds)
        end = time.monotonic() + float(seconds)
        while True:
            left = min(end - time.monotonic(), self.remaining())
            if left <= 0:
                break
            readable, _, _ = select.select([self.connection], [], [], left)
            if readable:
                try:
                    chunk = self.connection.recv(65536)
                except ConnectionResetError:
                    chunk = b""
                if not chunk:
                    self.transcript.write(self.connection_number, "client-closed", "during stall")
                    self.drop_connection("close")
                    return False
                self.pending += chunk
        if time.monotonic() >= self.deadline:
            raise Timeout()
        return True

    def send_or_stop(self, data):
        """Sends DATA; False when the client has closed the connection."""
        self.connection.settimeout(self.remaining())
        try:
            self.connection.sendall(data)
        except socket.timeout:
            raise Timeout()
        except OSError:
            return False
        return True

    def trickle(self, head, body, seconds):
        """Sends the head, then the body one byte every SECONDS; False when the client closed first."""
        self.send(head)
        for sent in range(len(body)):
            if sent > 0:
                readable, _, _ = select.select([self.connection], [], [], min(seconds, self.remaining()))
                if readable and not self.peek_open():
                    self.transcript.write(self.connection_number, "client-closed",
                                          "during trickle after %d of %d body bytes" % (sent, len(body)))
                    return False
            if not self.send_or_stop(body[sent:sent + 1]):
                self.transcript.write(self.connection_number, "client-closed",
                                      "during trickle after %d of %d body bytes" % (sent, len(body)))
                return False
        self.transcript.write(self.connection_number, "trickled", "%d body bytes" % len(body))
        return True

    def peek_open(self):
        """After select said readable: keeps what the client sent, False when it closed."""
        try:
            chunk = self.connection.recv(65536)
        except OSError:
            chunk = b""
        self.pending += chunk
        return bool(chunk)

    def stream(self, head, count, pattern):
        """Sends the head and COUNT body bytes of PATTERN, made as they go; False when the client closed first."""
        self.send(head)
        block = 1 << 20
        repeated = pattern * (block // len(pattern) + 2)
        for start in range(0, count, block):
            offset = start % len(pattern)
            if not self.send_or_stop(repeated[offset:offset + min(block, count - start)]):
                self.transcript.write(self.connection_number, "client-closed",
                                      "during stream after %d of %d body bytes" % (start, count))
                return False
        self.transcript.write(self.connection_number, "streamed", "%d body bytes" % count)
        return True

    # --- requests --------------------------------------------------------------------------

    def next_request(self, number):
        """Reads the next request head, on this connection or on the next one accepted."""
        while True:
            if self.connection is None:
                self.accept()
            try:
                head = self.read_head()
            except ClientGone as gone:
                self.transcript.write(self.connection_number, gone.how)
                self.drop_connection("close")
                continue
            self.transcript.write(self.connection_number, "request", str(number))
            for line in head.splitlines(keepends=True):
                self.transcript.write(self.connection_number, "head", show(line))
            return head

    def play(self, number, block):
        head = self.next_request(number)
        text = head.decode("latin-1")
        lines = re.split(r"\r?\n", text)
        request_line = lines[0]
        parts = request_line.split(" ")
        method = parts[0]
        target = parts[1] if len(parts) > 1 else ""
        header_lines = [line for line in lines[1:] if line]
        headers = {}
        for line in header_lines:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        steps = [step for step, _ in block]
        length, sha = 0, hashlib.sha256().hexdigest()
        if "no-continue" not in steps:
            if headers.get("expect", "").lower() == "100-continue":
                self.send(b"HTTP/1.1 100 Continue\r\n\r\n")
            length, sha = self.read_body(headers)
            self.transcript.write(self.connection_number, "body", "%d sha256=%s" % (length, sha))

        status = None
        answer_headers = []
        body = b""
        auto_length = True
        sent = False
        open_connection = True

        def build():
            out = (status or "HTTP/1.1 200 OK").encode("utf-8") + b"\r\n"
            given = [h.split(b":")[0].strip().lower() for h in answer_headers]
            extra = list(answer_headers)
            code = (status or "HTTP/1.1 200").split(" ")[1:2]
            # These answers have no body, and no length.
            bodiless = bool(code) and (code[0] in ("204", "304") or code[0].startswith("1"))
            if (auto_length and not bodiless and b"content-length" not in given
                    and b"transfer-encoding" not in given):
                extra.append(b"Content-Length: %d" % len(body))
            out += b"".join(h + b"\r\n" for h in extra) + b"\r\n"
            return out

        for step, argument in block:
            if step == "expect-method" and not re.fullmatch(argument, method):
                self.mismatch("method: expected %r, got %s" % (argument, show(method.encode("latin-1"))))
            elif step == "expect-path" and not re.fullmatch(argument, target):
                self.mismatch("path: expected %r, got %s" % (argument, show(target.encode("latin-1"))))
            elif step == "expect-header" and not any(re.fullmatch(argument, line) for line in header_lines):
                self.mismatch("no header line matches %r" % argument)
            elif step == "expect-no-header":
                for line in header_lines:
                    if re.fullmatch(argument, line):
                        self.mismatch("header line %s matches %r" % (show(line.encode("latin-1")), argument))
            elif step == "expect-body-length" and length != int(argument):
                self.mismatch("body length: expected %s, got %d" % (argument, length))
            elif step == "expect-body-sha256" and sha != argument.lower():
                self.mismatch("body sha256: expected %s, got %s" % (argument, sha))
            elif step == "status":
                status = self.substitute(argument.encode("utf-8")).decode("utf-8")
            elif step == "header":
                answer_headers.append(self.substitute(argument.encode("utf-8")))
            elif step == "body":
                body = self.substitute(argument)
            elif step == "body-text":
                body = self.substitute(unescape(argument))
            elif step == "body-file":
                with open(argument, "rb") as handle:
                    body = handle.read()
            elif step == "no-content-length":
                auto_length = False
            elif step == "send":
                self.send(build() + body)
                sent = True
            elif step == "send-raw":
                self.send(self.substitute(unescape(argument)))
                sent = True
            elif step == "stall":
                if not self.stall(argument):
                    open_connection = False
                    break
            elif step == "trickle":
                sent = True
                if not self.trickle(build(), body, float(argument)):
                    self.drop_connection("close")
                    open_connection = False
                    break
            elif step == "stream":
                count_text, _, pattern_text = argument.partition(" ")
                count = int(count_text)
                given = [h.split(b":")[0].strip().lower() for h in answer_headers]
                if b"content-length" not in given:
                    answer_headers.append(b"Content-Length: %d" % count)
                sent = True
                if not self.stream(build(), count, unescape(pattern_text)):
                    self.drop_connection("close")
                    open_connection = False
                    break
            elif step == "truncate":
                count = int(argument)
                self.send(build() + body[:count])
                self.transcript.write(self.connection_number, "truncated", "%d of %d body bytes" % (min(count, len(body)), len(body)))
                self.drop_connection("close")
                self.transcript.write(self.connection_number, "close")
                sent = True
                open_connection = False
                break
            elif step in ("close", "reset"):
                self.drop_connection(step)
                self.transcript.write(self.connection_number, step)
                open_connection = False
                break
        if open_connection and not sent:
            self.send(build() + body)
        if open_connection and ("no-continue" in steps or not auto_length
                                or headers.get("connection", "").lower() == "close"):
            # The end of the answer, or of a body never read, is marked by closing.
            self.drop_connection("close")
            self.transcript.write(self.connection_number, "close")

    def run(self):
        self.transcript.write(0, "listen", "127.0.0.1:%d" % self.port)
        try:
            for number, block in enumerate(self.blocks, start=1):
                self.play(number, block)
        except Timeout:
            self.failed = True
            self.transcript.write(self.connection_number, "timeout", "global timeout of %g s" % self.timeout)
        except ClientGone as gone:
            self.failed = True
            self.transcript.write(self.connection_number, gone.how)
        self.drop_connection("close")
        self.listener.close()
        status = 1 if self.failed else 0
        self.transcript.write(0, "end", "status=%d" % status)
        return status


def main():
    parser = argparse.ArgumentParser(description="Scripted HTTP server on 127.0.0.1")
    parser.add_argument("scenario")
    parser.add_argument("--transcript")
    parser.add_argument("--timeout", type=float, default=30.0)
    options = parser.parse_args()
    try:
        blocks = parse_scenario(options.scenario)
    except (OSError, UnicodeDecodeError, ScenarioError) as error:
        print("fake_http.py: %s" % error, file=sys.stderr)
        return 2
    transcript = Transcript(options.transcript)
    server = Server(blocks, transcript, time.monotonic() + options.timeout, options.timeout)
    print(server.port, flush=True)
    return server.run()


if __name__ == "__main__":
    sys.exit(main())
