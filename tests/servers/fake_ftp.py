#!/usr/bin/python3
"""A scripted FTP server on 127.0.0.1 for the faults that real servers do not make.

  fake_ftp.py SCENARIO [--transcript PATH] [--timeout SECONDS]

It listens on 127.0.0.1 with a port of the system's choice, prints that port as the first line
of standard output, plays SCENARIO on the control connections it accepts one after the other,
and exits: 0 when every expectation held, 1 when one did not (or a step failed, or the global
timeout ran out), 2 when the scenario cannot be read. README.md in this folder describes the
scenario steps and the transcript.
"""

import argparse
import hashlib
import ipaddress
import os
import re
import select
import socket
import ssl
import struct
import sys
import time

MAX_LINE = 65536
DEFAULT_WAIT = 10.0
DEFAULT_PATTERN = b"0123456789abcdefghijklmnopqrstuvwxyz\n"


class ScenarioError(Exception):
    pass


class GlobalTimeout(Exception):
    pass


def unescape(text):
    """Turns \\r \\n \\t \\0 \\\\ and \\xHH into bytes; every other character stands for itself."""
    out = bytearray()
    i = 0
    raw = text.encode("utf-8")
    while i < len(raw):
        c = raw[i]
        if c != 0x5C:
            out.append(c)
            i += 1
            continue
        if i + 1 >= len(raw):
            raise ScenarioError(f"lone backslash at the end of {text!r}")
        e = chr(raw[i + 1])
        if e in "rnt0\\":
            out += {"r": b"\r", "n": b"\n", "t": b"\t", "0": b"\0", "\\": b"\\"}[e]
            i += 2
        elif e == "x" and i + 3 < len(raw) and re.fullmatch(rb"[0-9A-Fa-f]{2}", raw[i + 2:i + 4]):
            out.append(int(raw[i + 2:i + 4], 16))
            i += 4
        else:
            raise ScenarioError(f"unknown escape \\{e} in {text!r}")
    return bytes(out)


def shown(data):
    """Bytes as one transcript line: printable ASCII as is, the rest escaped."""
    out = []
    for b in data:
        if b == 0x5C:
            out.append("\\\\")
        elif b == 0x0D:
            out.append("\\r")
        elif b == 0x0A:
            out.append("\\n")
        elif b == 0x09:
            out.append("\\t")
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append(f"\\x{b:02x}")
    return "".join(out)


def parse_options(words, allowed, line_number):
    """key=value words; "reply=" takes the rest of the line."""
    options = {}
    i = 0
    while i < len(words):
        key, sep, value = words[i].partition("=")
        if not sep or key not in allowed:
            raise ScenarioError(f"line {line_number}: unknown option {words[i]!r}")
        if key == "reply":
            value = " ".join([value] + words[i + 1:])
            i = len(words)
        else:
            i += 1
        options[key] = value
    return options


def loopback_address(text, line_number):
    try:
        address = ipaddress.IPv4Address(text)
    except ValueError:
        raise ScenarioError(f"line {line_number}: {text!r} is not an IPv4 address") from None
    if not address.is_loopback:
        raise ScenarioError(f"line {line_number}: {text} is outside 127.0.0.0/8")
    return text


def parse_data_spec(argument, line_number):
    """text ESCAPED | bytes N [ESCAPED-PATTERN] | file PATH  ->  bytes"""
    kind, _, rest = argument.partition(" ")
    if kind == "text":
        return unescape(rest)
    if kind == "bytes":
        count_text, _, pattern_text = rest.partition(" ")
        if not count_text.isdigit():
            raise ScenarioError(f"line {line_number}: bytes needs a count")
        pattern = unescape(pattern_text) if pattern_text else DEFAULT_PATTERN
        if not pattern:
            raise ScenarioError(f"line {line_number}: empty pattern")
        count = int(count_text)
        return (pattern * (count // len(pattern) + 1))[:count]
    if kind == "file":
        with open(rest, "rb") as source:
            return source.read()
    raise ScenarioError(f"line {line_number}: data needs text, bytes or file")


def parse_seconds(text, line_number, default=None):
    if not text:
        if default is None:
            raise ScenarioError(f"line {line_number}: seconds missing")
        return default
    try:
        return float(text)
    except ValueError:
        raise ScenarioError(f"line {line_number}: {text!r} is not a number of seconds") from None


def check_template(options, line_number):
    try:
        options.get("reply", "").format(h1=0, h2=0, h3=0, h4=0, p1=0, p2=0, port=0)
    except (KeyError, IndexError, ValueError) as error:
        raise ScenarioError(f"line {line_number}: bad reply template: {error}") from None


def parse_scenario(text):
    """Returns a list of connections, each a list of (line number, step, argument)."""
    connections = [[]]
    simple = {"close", "reset", "data-open", "data-close", "data-reset"}
    for number, raw_line in enumerate(text.splitlines(), 1):
        line = raw_line.lstrip()
        if not line or line.startswith("#"):
            continue
        step, _, argument = line.partition(" ")
        if step == "connection":
            if connections[-1]:
                connections.append([])
            continue
        if step in simple:
            if argument.strip():
                raise ScenarioError(f"line {number}: {step} takes no argument")
            value = None
        elif step in ("send", "send-lf"):
            value = argument.encode("utf-8") + (b"\r\n" if step == "send" else b"\n")
            step = "send"
        elif step == "send-raw":
            value = unescape(argument)
            step = "send"
        elif step == "send-slow":
            seconds, _, payload = argument.partition(" ")
            value = (parse_seconds(seconds, number), unescape(payload))
            if not value[1]:
                raise ScenarioError(f"line {number}: send-slow needs bytes to send")
        elif step == "send-flood":
            count_text, _, pattern_text = argument.partition(" ")
            if not count_text.isdigit() or not pattern_text:
                raise ScenarioError(f"line {number}: send-flood needs a count and a pattern")
            value = (int(count_text), unescape(pattern_text))
        elif step == "expect":
            try:
                value = re.compile(argument)
            except re.error as error:
                raise ScenarioError(f"line {number}: bad regular expression: {error}") from None
        elif step in ("expect-close", "wait-data-close"):
            value = parse_seconds(argument.strip(), number, DEFAULT_WAIT)
        elif step == "sleep":
            value = parse_seconds(argument.strip(), number)
        elif step == "pasv":
            value = parse_options(argument.split(), {"host", "reply"}, number)
            if "host" in value:
                try:
                    ipaddress.IPv4Address(value["host"])
                except ValueError:
                    raise ScenarioError(f"line {number}: {value['host']!r} is not an IPv4 address") from None
            check_template(value, number)
        elif step == "epsv":
            value = parse_options(argument.split(), {"reply"}, number)
            check_template(value, number)
        elif step == "port":
            value = parse_options(argument.split(), {"source", "reply"}, number)
            if "source" in value:
                loopback_address(value["source"], number)
        elif step == "data":
            value = parse_data_spec(argument, number)
        elif step == "data-stall":
            seconds, _, payload = argument.partition(" ")
            value = (parse_seconds(seconds, number), parse_data_spec(payload, number) if payload else b"")
        elif step == "data-slow":
            seconds, _, payload = argument.partition(" ")
            value = (parse_seconds(seconds, number), parse_data_spec(payload, number))
        elif step == "data-flood":
            count_text, _, pattern_text = argument.partition(" ")
            if not count_text.isdigit() or not pattern_text:
                raise ScenarioError(f"line {number}: data-flood needs a count and a pattern")
            value = (int(count_text), unescape(pattern_text))
        elif step == "data-recv":
            value = parse_options(argument.split(), {"length", "sha256"}, number)
        elif step == "tls":
            value = argument.strip()
            if not value:
                raise ScenarioError(f"line {number}: tls needs the folder of server.crt and server.key")
        else:
            raise ScenarioError(f"line {number}: unknown step {step!r}")
        connections[-1].append((number, step, value))
    return [steps for steps in connections if steps] or [[]]


class Transcript:
    def __init__(self, path):
        self.file = open(path, "w", encoding="utf-8") if path else None
        self.failures = 0

    def write(self, connection, event, detail=""):
        if self.file:
            self.file.write(f"{connection} {event}{' ' if detail else ''}{detail}\n")
            self.file.flush()

    def fail(self, connection, detail, event="mismatch"):
        self.failures += 1
        self.write(connection, event, detail)
        print(f"fake_ftp: connection {connection}: {detail}", file=sys.stderr)


def abort_socket(sock):
    """Closes with RST instead of FIN."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


class Session:
    """One control connection and its data connection."""

    def __init__(self, number, control, transcript, deadline):
        self.number = number
        self.control = control
        self.transcript = transcript
        self.deadline = deadline
        self.buffer = b""
        self.control_open = True
        self.listener = None
        self.active_target = None
        self.active_source = "127.0.0.1"
        self.data = None

    # -- time

    def remaining(self, limit=None):
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise GlobalTimeout()
        return left if limit is None else min(left, limit)

    def log(self, event, detail=""):
        self.transcript.write(self.number, event, detail)

    def fail(self, detail):
        self.transcript.fail(self.number, detail)

    # -- control connection

    def send(self, data):
        if not self.control_open:
            self.fail(f"send after the control connection was closed: {shown(data)}")
            return
        self.control.settimeout(self.remaining())
        try:
            self.control.sendall(data)
            self.log("send", shown(data))
        except socket.timeout:
            raise GlobalTimeout() from None
        except OSError as error:
            self.fail(f"send failed ({error.strerror}): {shown(data)}")

    def send_slow(self, seconds, payload):
        """Sends the bytes one at a time, SECONDS apart; stops when the client closes."""
        for sent in range(len(payload)):
            if sent > 0 and not self.wait_while_open(seconds):
                self.log("client-closed", f"after {sent} of {len(payload)} bytes")
                return
            if not self.send_or_stop(payload[sent:sent + 1]):
                self.log("client-closed", f"after {sent} of {len(payload)} bytes")
                return
        self.log("send-slow", f"{len(payload)} bytes")

    def send_flood(self, count, pattern):
        """Sends COUNT bytes of the pattern in large blocks, made as they go; stops when the client closes."""
        block = 1 << 20
        repeated = pattern * (block // len(pattern) + 2)
        for start in range(0, count, block):
            offset = start % len(pattern)
            if not self.send_or_stop(repeated[offset:offset + min(block, count - start)]):
                self.log("client-closed", f"after {start} of {count} bytes")
                return
        self.log("send-flood", f"{count} bytes")

    def send_or_stop(self, data):
        """Sends on the control connection; False when the client has closed it."""
        self.control.settimeout(self.remaining())
        try:
            self.control.sendall(data)
        except socket.timeout:
            raise GlobalTimeout() from None
        except OSError:
            self.control_open = False
            return False
        return True

    def wait_while_open(self, seconds):
        """Waits SECONDS; False as soon as the client closes. What it sends meanwhile is kept for expect."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return True
            ready, _, _ = select.select([self.control], [], [], self.remaining(left))
            if not ready:
                continue
            try:
                chunk = self.control.recv(4096)
            except OSError:
                chunk = b""
            if not chunk:
                self.control_open = False
                return False
            self.buffer += chunk

    def read_line(self, limit=None):
        """The next command with its line end, b"" when the client closed, None on timeout."""
        while b"\n" not in self.buffer:
            if len(self.buffer) > MAX_LINE:
                break
            try:
                self.control.settimeout(self.remaining(limit))
                chunk = self.control.recv(4096)
            except socket.timeout:
                if limit is not None and self.deadline - time.monotonic() > 0:
                    return None
                raise GlobalTimeout() from None
            except OSError as error:
                self.log("client-reset", error.strerror or "")
                chunk = b""
            if not chunk:
                line, self.buffer = self.buffer, b""
                if line:
                    self.log("recv-partial", shown(line))
                self.control_open = False
                self.log("client-closed")
                return b""
            self.buffer += chunk
        end = self.buffer.find(b"\n")
        end = len(self.buffer) if end < 0 else end + 1
        line, self.buffer = self.buffer[:end], self.buffer[end:]
        self.log("recv", shown(line))
        return line

    def expect(self, pattern, what=None):
        """Reads one command and checks it; returns the command text or None."""
        if not self.control_open:
            self.fail(f"expected {what or pattern.pattern!r} after the client closed")
            return None
        line = self.read_line()
        if not line:
            self.fail(f"expected {what or pattern.pattern!r}, the client closed instead")
            return None
        command = line.rstrip(b"\r\n").decode("utf-8", "replace")
        if not pattern.fullmatch(command):
            self.fail(f"expected {what or pattern.pattern!r}, got {shown(line)}")
            return None
        return command

    def expect_close(self, seconds):
        if not self.control_open:
            return
        while True:
            line = self.read_line(seconds)
            if line is None:
                self.fail(f"the client did not close within {seconds:g} s")
                return
            if not line:
                return
            self.fail(f"expected the client to close, got {shown(line)}")

    def start_tls(self, folder):
        """Takes the client's TLS handshake on the control connection (after a 234 reply to AUTH TLS)."""
        if self.buffer:
            self.fail(f"the client sent {shown(self.buffer)} before its TLS handshake")
            return
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(folder, "server.crt"), os.path.join(folder, "server.key"))
        self.control.settimeout(self.remaining())
        try:
            self.control = context.wrap_socket(self.control, server_side=True)
        except socket.timeout:
            raise GlobalTimeout() from None
        except (ssl.SSLError, OSError) as error:
            self.control_open = False
            self.fail(f"TLS handshake on the control connection failed: {error}")
            return
        self.log("tls", self.control.version())

    # -- data connection

    def open_listener(self):
        self.close_data()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        port = self.listener.getsockname()[1]
        self.log("data-listen", f"127.0.0.1:{port}")
        return port

    def pasv(self, options):
        self.expect(re.compile(r"(?i)PASV"), "PASV")
        port = self.open_listener()
        h = options.get("host", "127.0.0.1").split(".")
        fields = {"h1": h[0], "h2": h[1], "h3": h[2], "h4": h[3],
                  "p1": port // 256, "p2": port % 256, "port": port}
        template = options.get("reply", "227 Entering Passive Mode ({h1},{h2},{h3},{h4},{p1},{p2}).")
        self.send(template.format(**fields).encode("utf-8") + b"\r\n")

    def epsv(self, options):
        self.expect(re.compile(r"(?i)EPSV( .*)?"), "EPSV")
        port = self.open_listener()
        template = options.get("reply", "229 Entering Extended Passive Mode (|||{port}|)")
        self.send(template.format(port=port).encode("utf-8") + b"\r\n")

    def port(self, options):
        self.close_data()
        command = self.expect(re.compile(r"(?i)(PORT|EPRT) .*"), "PORT or EPRT")
        target = None
        if command:
            target = parse_port_command(command)
            if target is None:
                self.fail(f"cannot read the address in {command!r}")
            elif not ipaddress.IPv4Address(target[0]).is_loopback:
                self.fail(f"refusing to connect outside 127.0.0.0/8: {target[0]}")
                target = None
        self.active_target = target
        self.active_source = options.get("source", "127.0.0.1")
        self.send(options.get("reply", "200 PORT command successful.").encode("utf-8") + b"\r\n")

    def open_data(self):
        """Accepts the passive data connection or connects to the client's PORT address."""
        if self.data is not None:
            return True
        if self.listener is not None:
            self.listener.settimeout(self.remaining())
            try:
                self.data, peer = self.listener.accept()
            except socket.timeout:
                raise GlobalTimeout() from None
            self.listener.close()
            self.listener = None
            self.log("data-accept", f"{peer[0]}:{peer[1]}")
            return True
        if self.active_target is not None:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.bind((self.active_source, 0))
            sock.settimeout(self.remaining())
            try:
                sock.connect(self.active_target)
            except socket.timeout:
                sock.close()
                raise GlobalTimeout() from None
            except OSError as error:
                sock.close()
                self.fail(f"data connection to {self.active_target[0]}:{self.active_target[1]} "
                          f"failed: {error.strerror}")
                self.active_target = None
                return False
            self.log("data-connect", f"{self.active_target[0]}:{self.active_target[1]} "
                                     f"from {self.active_source}")
            self.active_target = None
            self.data = sock
            return True
        self.fail("a data step without pasv, epsv or port before it")
        return False

    def send_data(self, payload):
        if not self.open_data():
            return
        self.data.settimeout(self.remaining())
        try:
            self.data.sendall(payload)
            self.log("data-send", str(len(payload)))
        except socket.timeout:
            raise GlobalTimeout() from None
        except OSError as error:
            self.log("data-send-failed", f"{error.strerror}")

    def wait_data_eof(self, seconds):
        """Reads until the client closes the data connection; returns (closed, bytes, sha256)."""
        digest = hashlib.sha256()
        count = 0
        limit = None if seconds is None else time.monotonic() + seconds
        while True:
            wait = self.remaining(None if limit is None else max(0.0, limit - time.monotonic()))
            ready, _, _ = select.select([self.data], [], [], wait)
            if not ready:
                if limit is not None and time.monotonic() >= limit:
                    return False, count, digest.hexdigest()
                continue
            try:
                chunk = self.data.recv(262144)
            except OSError:
                chunk = b""
            if not chunk:
                return True, count, digest.hexdigest()
            digest.update(chunk)
            count += len(chunk)

    def data_stall(self, seconds, payload):
        self.send_data(payload)
        if self.data is None:
            return
        closed, count, _ = self.wait_data_eof(seconds)
        if closed:
            self.log("data-client-closed", f"after {count} bytes")
        else:
            self.log("data-stalled", f"{seconds:g} s")

    def data_slow(self, seconds, payload):
        """Sends the data bytes one at a time, SECONDS apart; stops when the client closes."""
        if not self.open_data():
            return
        for sent in range(len(payload)):
            try:
                if sent > 0:
                    ready, _, _ = select.select([self.data], [], [], self.remaining(seconds))
                    if ready and not self.data.recv(4096):
                        raise ConnectionResetError()
                self.data.sendall(payload[sent:sent + 1])
            except OSError:
                self.log("data-client-closed", f"after {sent} bytes")
                self.close_data()
                return
        self.log("data-send", str(len(payload)))

    def data_flood(self, count, pattern):
        """Sends COUNT data bytes of the pattern in large blocks, made as they go; stops when the client closes."""
        if not self.open_data():
            return
        block = 1 << 20
        repeated = pattern * (block // len(pattern) + 2)
        self.data.settimeout(self.remaining())
        for start in range(0, count, block):
            offset = start % len(pattern)
            try:
                self.data.sendall(repeated[offset:offset + min(block, count - start)])
            except socket.timeout:
                raise GlobalTimeout() from None
            except OSError:
                self.log("data-client-closed", f"after {start} of {count} bytes")
                self.close_data()
                return
        self.log("data-flood", f"{count} bytes")

    def data_recv(self, options):
        if not self.open_data():
            return
        _, count, sha256 = self.wait_data_eof(None)
        self.log("data-recv", f"{count} sha256={sha256}")
        if "length" in options and str(count) != options["length"]:
            self.fail(f"received {count} data bytes, expected {options['length']}")
        if "sha256" in options and sha256 != options["sha256"].lower():
            self.fail(f"received data with sha256 {sha256}, expected {options['sha256']}")
        self.close_data()

    def wait_data_close(self, seconds):
        if not self.open_data():
            return
        closed, count, _ = self.wait_data_eof(seconds)
        if closed:
            self.log("data-client-closed", f"after {count} bytes")
            self.close_data()
        else:
            self.fail(f"the client kept the data connection open for {seconds:g} s")

    def close_data(self, reset=False):
        if self.data is not None:
            if reset:
                abort_socket(self.data)
            else:
                try:
                    self.data.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                self.data.close()
            self.log("data-reset" if reset else "data-close")
            self.data = None
        if self.listener is not None:
            self.listener.close()
            self.listener = None

    def close_control(self, reset=False):
        if self.control.fileno() >= 0:
            if reset:
                abort_socket(self.control)
            else:
                self.control.close()
        self.control_open = False

    # -- steps

    def play(self, steps):
        for _, step, value in steps:
            if step == "send":
                self.send(value)
            elif step == "send-slow":
                self.send_slow(*value)
            elif step == "send-flood":
                self.send_flood(*value)
            elif step == "expect":
                self.expect(value)
            elif step == "expect-close":
                self.expect_close(value)
            elif step == "sleep":
                self.log("sleep", f"{value:g}")
                time.sleep(self.remaining(value))
                self.remaining()
            elif step == "close":
                self.close_data()
                self.close_control()
                self.log("close")
            elif step == "reset":
                self.close_data(reset=True)
                self.close_control(reset=True)
                self.log("reset")
            elif step == "pasv":
                self.pasv(value)
            elif step == "epsv":
                self.epsv(value)
            elif step == "port":
                self.port(value)
            elif step == "data-open":
                self.open_data()
            elif step == "data":
                self.send_data(value)
            elif step == "data-stall":
                self.data_stall(*value)
            elif step == "data-slow":
                self.data_slow(*value)
            elif step == "data-flood":
                self.data_flood(*value)
            elif step == "data-close":
                self.close_data()
            elif step == "data-reset":
                self.close_data(reset=True)
            elif step == "data-recv":
                self.data_recv(value)
            elif step == "wait-data-close":
                self.wait_data_close(value)
            elif step == "tls":
                self.start_tls(value)

    def finish(self):
        self.close_data()
        was_open = self.control_open
        self.close_control()
        if was_open:
            self.log("close", "end of scenario")


def parse_port_command(command):
    """(host, port) from "PORT h1,h2,h3,h4,p1,p2" or "EPRT |1|host|port|", else None."""
    verb, _, argument = command.partition(" ")
    argument = argument.strip()
    if verb.upper() == "PORT":
        numbers = argument.split(",")
        if len(numbers) != 6 or not all(n.strip().isdigit() for n in numbers):
            return None
        values = [int(n) for n in numbers]
        if any(v > 255 for v in values):
            return None
        return ".".join(str(v) for v in values[:4]), values[4] * 256 + values[5]
    if len(argument) < 2:
        return None
    fields = argument[1:].split(argument[0])
    if len(fields) < 3 or fields[0] != "1" or not fields[2].isdigit():
        return None
    try:
        ipaddress.IPv4Address(fields[1])
    except ValueError:
        return None
    return fields[1], int(fields[2])


def main():
    parser = argparse.ArgumentParser(description="Scripted FTP server on 127.0.0.1 for tests.")
    parser.add_argument("scenario")
    parser.add_argument("--transcript", help="file that records every event")
    parser.add_argument("--timeout", type=float, default=30.0,
                        help="seconds after which the server gives up and exits 1 (default 30)")
    args = parser.parse_args()

    try:
        with open(args.scenario, encoding="utf-8") as source:
            connections = parse_scenario(source.read())
    except (OSError, ScenarioError, ValueError) as error:
        print(f"fake_ftp: {error}", file=sys.stderr)
        return 2

    transcript = Transcript(args.transcript)
    deadline = time.monotonic() + args.timeout
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    transcript.write(0, "listen", f"127.0.0.1:{listener.getsockname()[1]}")

    session = None
    try:
        for number, steps in enumerate(connections, 1):
            listener.settimeout(max(0.001, deadline - time.monotonic()))
            try:
                control, peer = listener.accept()
            except socket.timeout:
                raise GlobalTimeout() from None
            session = Session(number, control, transcript, deadline)
            session.log("accept", f"{peer[0]}:{peer[1]}")
            session.play(steps)
            session.finish()
            session = None
    except GlobalTimeout:
        transcript.fail(session.number if session else 0, f"global timeout of {args.timeout:g} s",
                        event="timeout")
        if session:
            session.finish()
    finally:
        listener.close()

    status = 0 if transcript.failures == 0 else 1
    transcript.write(0, "end", f"status={status}")
    return status


if __name__ == "__main__":
    sys.exit(main())
